/* Reflector client protocol messages. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "proto/messages.h"

extern "C" {

void svx_build_proto_ver(svx_buf *b, uint16_t major, uint16_t minor)
{
	wire_build(b, SVX_PROTO_VER, {wnum(major), wnum(minor)});
}

void svx_build_auth_response(svx_buf *b, const char *callsign, const uint8_t *digest, size_t digest_len)
{
	wire_build(b, SVX_AUTH_RESPONSE, {wstr(callsign), wbytes(digest, digest_len)});
}

void svx_build_node_info(svx_buf *b, const char *json)
{
	wire_build(b, SVX_NODE_INFO, {wstr(json)});
}

void svx_build_select_tg(svx_buf *b, uint32_t tg)
{
	wire_build(b, SVX_SELECT_TG, {wnum(tg)});
}

// Builds the payload by hand instead of through a field list, because the TG list is sorted and
// has its duplicates removed first. For example, tgs {9, 3, 9, 1} sorts to {1, 3, 9, 9}, keeps 3
// distinct values and writes count 3, then 1, 3 and 9, which is 14 bytes.
void svx_build_tg_monitor(svx_buf *b, const uint32_t *tgs, size_t count)
{
	svx_buf_reset(b);
	// An empty list still sends its count of 0, so tgs may be NULL here.
	if (count == 0) {
		svx_buf_put_u16(b, 0);
		return;
	}
	// A NULL array with a count, or a count whose byte size would overflow malloc's argument,
	// marks the build failed so it is never sent.
	if (!tgs || count > SIZE_MAX / sizeof *tgs) {
		svx_buf_fail(b);
		return;
	}
	// Works on a copy so the caller's array keeps its order.
	uint32_t *sorted = static_cast<uint32_t *>(malloc(count * sizeof *tgs));
	if (!sorted) {
		svx_buf_fail(b);
		return;
	}
	memcpy(sorted, tgs, count * sizeof *tgs);
	std::sort(sorted, sorted + count);
	// std::unique only removes neighbouring repeats, so it depends on the sort just before it.
	size_t distinct = static_cast<size_t>(std::unique(sorted, sorted + count) - sorted);
	/* The count field is 16 bits: never announce fewer TGs than follow. */
	if (distinct > 0xFFFF)
		distinct = 0xFFFF;
	svx_buf_put_u16(b, static_cast<uint16_t>(distinct));
	for (size_t i = 0; i < distinct; i++)
		svx_buf_put_u32(b, sorted[i]);
	// The copy is freed on every path after allocation, and if an append failed the buffer stays
	// marked failed.
	free(sorted);
}

void svx_build_talker_start(svx_buf *b, uint32_t tg, const char *callsign)
{
	wire_build(b, SVX_TALKER_START, {wnum(tg), wstr(callsign)});
}

void svx_build_talker_stop(svx_buf *b, uint32_t tg, const char *callsign)
{
	wire_build(b, SVX_TALKER_STOP, {wnum(tg), wstr(callsign)});
}

void svx_build_udp_heartbeat(svx_buf *b, uint16_t client_id, uint16_t seq)
{
	// For UDP the type is the datagram's first field, so the message's own type is passed as the
	// first value.
	wire_build(b, SVX_UDP_HEARTBEAT, {wnum(SVX_UDP_HEARTBEAT.type), wnum(client_id), wnum(seq)});
}

void svx_build_udp_flush(svx_buf *b, uint16_t client_id, uint16_t seq)
{
	wire_build(b, SVX_UDP_FLUSH, {wnum(SVX_UDP_FLUSH.type), wnum(client_id), wnum(seq)});
}

// Type, client_id and seq come before the bytes16 count, making the 8 bytes SVX_UDP_AUDIO_HEADER
// counts before the audio.
void svx_build_udp_audio(svx_buf *b, uint16_t client_id, uint16_t seq, const uint8_t *audio, size_t audio_len)
{
	wire_build(b, SVX_UDP_AUDIO,
		{wnum(SVX_UDP_AUDIO.type), wnum(client_id), wnum(seq), wbytes(audio, audio_len)});
}

// Leaves dst and *challenge_len untouched when the payload is short or the challenge is longer
// than dst_size.
int svx_parse_auth_challenge(const uint8_t *p, size_t len, uint8_t *dst, size_t dst_size, size_t *challenge_len)
{
	svx_reader r;
	svx_reader_init(&r, p, len);
	const uint8_t *challenge;
	size_t n;
	/* The challenge is a key: it must fit whole, never cut. */
	if (!svx_reader_bytes(&r, &challenge, &n) || n > dst_size)
		return 0;
	// Skips memcpy for an empty challenge, so dst is not read or written.
	if (n)
		memcpy(dst, challenge, n);
	*challenge_len = n;
	return 1;
}

// The first uint16 is skipped, and the second is read into a 32-bit value and narrowed to its low
// 16 bits.
int svx_parse_server_info(const uint8_t *p, size_t len, uint16_t *client_id)
{
	uint32_t id;
	if (!wire_parse(p, len, SVX_SERVER_INFO, {wout_skip(), wout_num(&id)}))
		return 0;
	*client_id = static_cast<uint16_t>(id);
	return 1;
}

int svx_parse_talker_msg(const uint8_t *p, size_t len, uint32_t *tg, char *callsign, size_t callsign_size)
{
	svx_reader r;
	svx_reader_init(&r, p, len);
	if (!svx_reader_u32(&r, tg))
		return 0;
	// With no room for a callsign, success depends on the TG alone.
	if (callsign_size == 0)
		return 1;
	/* Lenient: a missing or truncated callsign leaves "". */
	callsign[0] = '\0';
	// The result is ignored on purpose: svx_reader_str writes dst only after the whole string is
	// present, so a short text leaves the "" set above.
	svx_reader_str(&r, callsign, callsign_size);
	return 1;
}

void svx_parse_error(const uint8_t *p, size_t len, char *text, size_t text_size)
{
	// A zero-size buffer is left untouched.
	if (text_size == 0)
		return;
	text[0] = '\0';
	svx_reader r;
	svx_reader_init(&r, p, len);
	svx_reader_str(&r, text, text_size); /* a truncated text leaves "" */
}

int svx_parse_udp_audio(const uint8_t *dgram, size_t len, const uint8_t **audio, size_t *audio_len)
{
	svx_reader r;
	svx_reader_init(&r, dgram, len);
	uint16_t type, skip, count;
	// The second and third fields are client_id and seq, and both are read into skip and
	// discarded. The reads succeeding proves len is at least 8, so the subtraction below cannot
	// wrap.
	if (!svx_reader_u16(&r, &type) || !svx_reader_u16(&r, &skip) || !svx_reader_u16(&r, &skip) ||
		type != SVX_UDP_MSG_AUDIO || !svx_reader_u16(&r, &count))
		return 0;
	/* A short datagram is taken with its audio cut to what arrived. */
	size_t present = len - SVX_UDP_AUDIO_HEADER;
	*audio = dgram + SVX_UDP_AUDIO_HEADER;
	*audio_len = count < present ? count : present;
	// For example, count 160 in a 100-byte datagram gives present 92, so *audio_len is 92.
	return 1;
}

} // extern "C"
