/* Check of the satellite messages and the Hello proof. */
#include <string.h>

#include <memory>
#include <new>

#include "proto/satellite.h"
#include "proto/selftest.h"
#include "proto/wire.h"

namespace {

// Check 2 needs verification to pass with this secret and fail with OTHER_SECRET, so the two must
// differ.
const char TEST_SECRET[] = "sat-check";  /* nine letters; a local test value */
const char OTHER_SECRET[] = "wrong";

/* The Hello of check 1, parsed again by check 2.  A frame of the wrong
 * type fails check 1 only; its payload is still check 2's to judge. */
struct hello_frame {
	scoped_buf payload, frame;
	// Points into frame's storage, so it is valid only while this struct lives and frame is not
	// rebuilt.
	const uint8_t *body = nullptr;
	size_t body_len = 0;
	bool framed = false; /* svx_parse_tcp returned a frame, of any type */
};

bool check_hello_frame(hello_frame &h)
{
	uint8_t nonce[SS_NONCE_LEN];
	// A fixed nonce: byte k is 1 + 7k, giving 1, 8, 15 and so on, so every run builds the same
	// Hello.
	for (size_t k = 0; k < sizeof nonce; k++)
		nonce[k] = static_cast<uint8_t>(1 + 7 * k);
	ss_build_peer_hello(&h.payload.b, "dmr", "240", 5, TEST_SECRET, nonce, sizeof nonce, 1);
	if (h.payload.b.failed)
		return false;
	svx_serialize_tcp(&h.frame.b, SS_MSG_HELLO, h.payload.b.data, h.payload.b.len);
	if (h.frame.b.failed)
		return false;
	uint16_t type = 0;
	size_t used = svx_parse_tcp(h.frame.b.data, h.frame.b.len, &type, &h.body, &h.body_len);
	h.framed = used != 0;
	// Passes only when the parser consumed the whole frame and reported the Hello type.
	return used == h.frame.b.len && type == SS_MSG_HELLO;
}

bool check_hello_auth(const hello_frame &h)
{
	// No frame was parsed, so body and body_len still hold their defaults. The check fails without
	// reading them.
	if (!h.framed)
		return false;
	ss_peer_hello hello;
	// The id and flag must match what check 1 built. The proof must verify with the right secret
	// and not with the wrong one.
	return ss_parse_peer_hello(h.body, h.body_len, &hello) == 1 && strcmp(hello.id, "dmr") == 0 &&
		hello.flag == 1 && ss_verify_peer_hello(TEST_SECRET, &hello) == 1 &&
		ss_verify_peer_hello(OTHER_SECRET, &hello) == 0;
}

bool check_talker_start()
{
	scoped_buf msg;
	ss_build_peer_talker_start(&msg.b, 24016, "QX7ABC");
	uint32_t tg = 0;
	char callsign[64];
	return !msg.b.failed &&
		ss_parse_peer_talker_start(msg.b.data, msg.b.len, &tg, callsign, sizeof callsign) == 1 &&
		tg == 24016 && strcmp(callsign, "QX7ABC") == 0;
}

bool check_talker_stop()
{
	scoped_buf msg;
	ss_build_peer_talker_stop(&msg.b, 24016);
	uint32_t tg = 0;
	// The stop is read back with the shared TG parser, not a stop-specific one.
	return !msg.b.failed && ss_parse_peer_tg(msg.b.data, msg.b.len, &tg) == 1 && tg == 24016;
}

bool check_audio()
{
	static const uint8_t packet[] = {1, 2, 3, 4, 5};
	scoped_buf msg;
	ss_build_peer_audio(&msg.b, 240, packet, sizeof packet);
	const uint8_t *got = nullptr;
	size_t n = 0;
	return !msg.b.failed && ss_parse_peer_audio(msg.b.data, msg.b.len, &got, &n) == 1 && n == 5 &&
		memcmp(got, packet, 5) == 0;
}

bool check_client_status()
{
	scoped_buf msg;
	ss_build_peer_client_status(&msg.b, "QX4DEF-A", "{\"system\":\"DMR\"}");
	char callsign[64], status[128];
	return !msg.b.failed &&
		ss_parse_peer_client_status(msg.b.data, msg.b.len, callsign, sizeof callsign, status, sizeof status) ==
		1 &&
		strcmp(callsign, "QX4DEF-A") == 0 && strstr(status, "DMR") != nullptr;
}

bool check_node_list()
{
	/* Node records are large (4 KiB of node info each): keep them off the stack. */
	std::unique_ptr<ss_peer_node[]> nodes(new (std::nothrow) ss_peer_node[6]());
	if (!nodes)
		return false;
	// Records 0 and 1 are sent. Records 2 to 5 receive, which gives the parser room for four.
	ss_peer_node *sent = nodes.get(), *got = nodes.get() + 2;
	strcpy(sent[0].callsign, "QX2GHJ");
	sent[0].tg = 24016;
	sent[0].lat = 59.33f;
	sent[0].lon = 18.07f;
	strcpy(sent[0].location, "STHLM");
	strcpy(sent[0].node_info, "{\"system\":\"DMR/YSF\"}");
	strcpy(sent[1].callsign, "QX7ABC");
	sent[1].tg = 24016;
	strcpy(sent[1].sat_id, "dmr");

	scoped_buf msg;
	ss_build_peer_node_list(&msg.b, sent, 2);
	// Latitude is checked within a small window rather than for equality. sat_id must stay empty
	// where none was sent.
	return !msg.b.failed && ss_parse_peer_node_list(msg.b.data, msg.b.len, got, 4) == 2 &&
		strcmp(got[0].callsign, "QX2GHJ") == 0 && got[0].tg == 24016 && got[0].lat >= 59.32f &&
		got[0].lat <= 59.34f && strstr(got[0].node_info, "DMR/YSF") != nullptr && got[0].sat_id[0] == '\0' &&
		strcmp(got[1].callsign, "QX7ABC") == 0 && strcmp(got[1].sat_id, "dmr") == 0;
}

bool check_empty_node_list()
{
	scoped_buf msg;
	ss_build_peer_node_list(&msg.b, nullptr, 0);
	ss_peer_node none[1];
	return !msg.b.failed && ss_parse_peer_node_list(msg.b.data, msg.b.len, none, 0) == 0;
}

} // namespace

extern "C" int ss_sat_proto_self_test(void)
{
	int failed = 0;
	hello_frame hello;
	// The two Hello checks run in this order and share hello. Check 2 still runs when check 1
	// fails.
	failed += check_hello_frame(hello) ? 0 : 1;
	failed += check_hello_auth(hello) ? 0 : 1;
	static bool (*const checks[])() = {check_talker_start, check_talker_stop, check_audio,
		check_client_status, check_node_list, check_empty_node_list};
	// Failures are only counted here. No log line names the failed check.
	for (auto check : checks)
		failed += check() ? 0 : 1;
	return failed;
}
