/* Satellite peer messages (all but NodeList) built and parsed from their
 * field lists. */
#include <string.h>

#include "proto/messages.h"

extern "C" {

void ss_build_peer_hello(svx_buf *b, const char *id, const char *extra, uint32_t priority,
	const char *secret, const uint8_t *nonce, size_t nonce_len, int flag)
{
	uint8_t digest[SS_DIGEST_LEN];
	// The digest is computed before anything is written. A NULL nonce with a non-zero length or an
	// OpenSSL failure yields no Hello at all.
	if (!svx_hmac_sha1(secret, nonce, nonce_len, digest)) {
		/* A Hello without a valid proof is worthless: send nothing. */
		svx_buf_fail(b);
		return;
	}
	// The cast keeps only flag's low byte, which matches the W_U8 field of SS_HELLO.
	wire_build(b, SS_HELLO, {wstr(id), wstr(extra), wnum(priority), wbytes(nonce, nonce_len),
		wbytes(digest, sizeof digest), wnum(static_cast<uint8_t>(flag))});
}

void ss_build_peer_talker_start(svx_buf *b, uint32_t tg, const char *callsign)
{
	wire_build(b, SS_TALKER_START, {wnum(tg), wstr(callsign)});
}

void ss_build_peer_talker_stop(svx_buf *b, uint32_t tg)
{
	wire_build(b, SS_TALKER_STOP, {wnum(tg)});
}

void ss_build_peer_audio(svx_buf *b, uint32_t tg, const uint8_t *packet, size_t packet_len)
{
	wire_build(b, SS_AUDIO, {wnum(tg), wbytes(packet, packet_len)});
}

void ss_frame_peer_audio(svx_buf *b, uint32_t tg, const uint8_t *packet, size_t packet_len)
{
	// Uses the same values as ss_build_peer_audio, so the framed and unframed forms of Audio carry
	// the same fields.
	wire_frame(b, SS_AUDIO, {wnum(tg), wbytes(packet, packet_len)});
}

void ss_build_peer_flush(svx_buf *b, uint32_t tg)
{
	wire_build(b, SS_FLUSH, {wnum(tg)});
}

void ss_build_peer_heartbeat(svx_buf *b)
{
	// SS_HEARTBEAT lists no fields, so the payload is empty.
	wire_build(b, SS_HEARTBEAT, {});
}

void ss_build_peer_filter(svx_buf *b, const char *filter)
{
	wire_build(b, SS_FILTER, {wstr(filter)});
}

void ss_build_peer_client_status(svx_buf *b, const char *callsign, const char *status)
{
	wire_build(b, SS_CLIENT_STATUS, {wstr(callsign), wstr(status)});
}

int ss_parse_peer_hello(const uint8_t *p, size_t len, ss_peer_hello *out)
{
	// Zeroing first means every field not reached on a short payload reads as zero or "", and
	// nonce_len and digest_len stay 0.
	memset(out, 0, sizeof *out);
	uint32_t flag = 0;
	int ok = wire_parse(p, len, SS_HELLO,
		{wout_text(out->id, sizeof out->id), wout_text(out->extra, sizeof out->extra),
			wout_num(&out->priority), wout_copy(out->nonce, sizeof out->nonce, &out->nonce_len),
			wout_copy(out->digest, sizeof out->digest, &out->digest_len), wout_num(&flag)});
	// The flag is stored even when ok is 0, as 0 if it was never reached.
	out->flag = static_cast<uint8_t>(flag);
	return ok;
}

int ss_parse_peer_talker_start(const uint8_t *p, size_t len, uint32_t *tg, char *callsign, size_t callsign_size)
{
	return wire_parse(p, len, SS_TALKER_START, {wout_num(tg), wout_text(callsign, callsign_size)});
}

int ss_parse_peer_tg(const uint8_t *p, size_t len, uint32_t *tg)
{
	// Uses SS_TALKER_STOP's single W_U32 field, which SS_FLUSH also has, so any payload that
	// starts with a TG parses here.
	return wire_parse(p, len, SS_TALKER_STOP, {wout_num(tg)});
}

int ss_parse_peer_audio(const uint8_t *p, size_t len, const uint8_t **packet, size_t *packet_len)
{
	// The leading TG is skipped, and the packet is returned as a pointer into p without copying.
	return wire_parse(p, len, SS_AUDIO, {wout_skip(), wout_ref(packet, packet_len)});
}

int ss_parse_peer_client_status(const uint8_t *p, size_t len, char *callsign, size_t callsign_size,
	char *status, size_t status_size)
{
	return wire_parse(p, len, SS_CLIENT_STATUS,
		{wout_text(callsign, callsign_size), wout_text(status, status_size)});
}

} // extern "C"
