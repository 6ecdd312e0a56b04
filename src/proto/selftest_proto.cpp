/* Load-time check of HMAC, framing and the client-protocol messages. */
#include <string.h>

#include "log_hook.h"
#include "proto/client.h"
#include "proto/satellite.h"
#include "proto/selftest.h"
#include "proto/wire.h"

namespace {

// A failed buffer never matches. The length must equal n exactly, so a longer output with the
// right prefix also fails.
bool bytes_are(const svx_buf &b, const uint8_t *want, size_t n)
{
	return !b.failed && b.len == n && memcmp(b.data, want, n) == 0;
}

bool check_hmac()
{
	/* RFC 2202, HMAC-SHA1 test case 1. */
	char key[21];
	memset(key, 0x0b, 20);
	// The key is passed without a length, so it ends in a NUL right after its twenty 0x0b bytes.
	key[20] = '\0';
	static const uint8_t want[SS_DIGEST_LEN] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
		0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
	uint8_t got[SS_DIGEST_LEN];
	// Passes only if the call returns its output pointer and the digest equals want.
	return svx_hmac_sha1(key, "Hi There", 8, got) == got && memcmp(got, want, sizeof want) == 0;
}

// Both the build and parse checks use this one ten-byte frame, so they judge the same layout.
const uint8_t PROTO_VER_FRAME[] = {0x00, 0x00, 0x00, 0x06, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00};

bool check_frame_build()
{
	scoped_buf msg, frame;
	svx_build_proto_ver(&msg.b, 2, 0);
	svx_serialize_tcp(&frame.b, SVX_MSG_PROTO_VER, msg.b.data, msg.b.len);
	// msg is checked as well as frame, so a failed payload build cannot pass unnoticed.
	return !msg.b.failed && bytes_are(frame.b, PROTO_VER_FRAME, sizeof PROTO_VER_FRAME);
}

bool check_frame_parse()
{
	uint16_t type = 0;
	const uint8_t *payload = nullptr;
	size_t n = 0;
	// All ten bytes must be consumed. The payload must point into the caller's array after a
	// six-byte header, not into a copy, and be four bytes long.
	return svx_parse_tcp(PROTO_VER_FRAME, sizeof PROTO_VER_FRAME, &type, &payload, &n) == 10 &&
		type == SVX_MSG_PROTO_VER && n == 4 && payload == PROTO_VER_FRAME + 6;
}

bool check_frame_incomplete()
{
	scoped_buf frame;
	svx_serialize_tcp(&frame.b, 1, nullptr, 0);
	uint16_t type;
	const uint8_t *payload;
	size_t n;
	// An empty payload gives a six-byte frame. Offered one byte short, the parser must return 0,
	// meaning no whole frame yet.
	return !frame.b.failed && frame.b.len == 6 && svx_parse_tcp(frame.b.data, 5, &type, &payload, &n) == 0;
}

bool check_select_tg()
{
	static const uint8_t want[] = {0x00, 0x00, 0x5d, 0xd0};
	scoped_buf msg;
	svx_build_select_tg(&msg.b, 24016);
	return bytes_are(msg.b, want, sizeof want);
}

bool check_talker_msg()
{
	scoped_buf msg;
	svx_build_talker_start(&msg.b, 1, "QX7ABC");
	uint32_t tg = 0;
	char callsign[32];
	return !msg.b.failed && svx_parse_talker_msg(msg.b.data, msg.b.len, &tg, callsign, sizeof callsign) == 1 &&
		tg == 1 && strcmp(callsign, "QX7ABC") == 0;
}

bool check_udp_audio()
{
	static const uint8_t audio[] = {0xde, 0xad, 0xbe};
	scoped_buf msg;
	svx_build_udp_audio(&msg.b, 42, 7, audio, sizeof audio);
	const uint8_t *got = nullptr;
	size_t n = 0;
	return !msg.b.failed && svx_parse_udp_audio(msg.b.data, msg.b.len, &got, &n) == 1 && n == 3 &&
		memcmp(got, audio, 3) == 0;
}

bool check_udp_heartbeat_is_not_audio()
{
	scoped_buf msg;
	svx_build_udp_heartbeat(&msg.b, 42, 7);
	const uint8_t *got;
	size_t n;
	// A heartbeat is six bytes and carries no audio, so the audio parser must refuse it with 0.
	return !msg.b.failed && msg.b.len == 6 && svx_parse_udp_audio(msg.b.data, msg.b.len, &got, &n) == 0;
}

bool check_auth_challenge()
{
	scoped_buf msg;
	// The payload is assembled by hand with no builder. The parser must return the four bytes that
	// follow the first two.
	svx_buf_reset(&msg.b);
	for (uint8_t byte : {0x00, 0x04, 0x01, 0x02, 0x03, 0x04})
		svx_buf_put_u8(&msg.b, byte);
	uint8_t challenge[64];
	size_t n = 0;
	return !msg.b.failed &&
		svx_parse_auth_challenge(msg.b.data, msg.b.len, challenge, sizeof challenge, &n) == 1 && n == 4 &&
		challenge[0] == 0x01 && challenge[3] == 0x04;
}

bool check_tg_monitor()
{
	// 24016 appears twice. want fixes the exact bytes the builder must produce for this input,
	// including how it handles the repeat and the order.
	static const uint32_t tgs[] = {24016, 9, 24016};
	static const uint8_t want[] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x5d, 0xd0};
	scoped_buf msg;
	svx_build_tg_monitor(&msg.b, tgs, 3);
	return bytes_are(msg.b, want, sizeof want);
}

} // namespace

extern "C" int svx_proto_self_test(void)
{
	static const struct {
		const char *name;
		bool (*run)();
	} checks[] = {{"HMAC-SHA1", check_hmac}, {"frame building", check_frame_build},
		{"frame parsing", check_frame_parse}, {"incomplete frame", check_frame_incomplete},
		{"SelectTG", check_select_tg}, {"talker message", check_talker_msg}, {"UDP audio", check_udp_audio},
		{"UDP heartbeat", check_udp_heartbeat_is_not_audio}, {"auth challenge", check_auth_challenge},
		{"TG monitor", check_tg_monitor}};
	int failed = 0;
	// Every check runs even after a failure, so one load names every broken check.
	for (const auto &check : checks) {
		if (!check.run()) {
			/* The load gate only counts; this says which check to look at. */
			SVX_CORE_LOG(SVX_LOG_ERROR, "VESK: protocol self-test: %s check failed\n", check.name);
			failed++;
		}
	}
	return failed;
}
