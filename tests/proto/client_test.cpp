/* Reflector client-protocol messages: byte layouts and parsers. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "proto/client.h"
#include "proto_bytes.h"

// Builders write only the payload, and each one starts t.b over, so every expectation holds just
// that message. frame_of adds the TCP header to the version payload.
TEST(ClientBytes, BuildersMatchTheReferenceVectors)
{
	test_buf t;
	svx_build_proto_ver(&t.b, 2, 0);
	EXPECT_EQ(frame_of(SVX_MSG_PROTO_VER, t.get()),
		(bytes{0x00, 0x00, 0x00, 0x06, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00}));

	svx_build_select_tg(&t.b, 24016);
	// 24016 written as a big-endian u32 is 00 00 5D D0.
	EXPECT_EQ(t.get(), (bytes{0x00, 0x00, 0x5D, 0xD0}));

	const uint8_t audio[] = {0xDE, 0xAD, 0xBE};
	svx_build_udp_audio(&t.b, 42, 7, audio, sizeof audio);
	// The datagram is a leading u16 that differs per message, two u16 fields (42 and 7 here), and
	// for audio a u16 length and the data. Heartbeat and flush carry no data.
	EXPECT_EQ(t.get(), (bytes{0x00, 0x65, 0x00, 0x2A, 0x00, 0x07, 0x00, 0x03, 0xDE, 0xAD, 0xBE}));
	svx_build_udp_heartbeat(&t.b, 42, 7);
	EXPECT_EQ(t.get(), (bytes{0x00, 0x01, 0x00, 0x2A, 0x00, 0x07}));
	svx_build_udp_flush(&t.b, 0x1234, 0xFFFF);
	EXPECT_EQ(t.get(), (bytes{0x00, 0x66, 0x12, 0x34, 0xFF, 0xFF}));

	const uint8_t digest[] = {0xAA, 0xBB};
	// The callsign goes out as a length-prefixed string and the digest as length-prefixed bytes. A
	// null digest of length 0 becomes 0, 0.
	svx_build_auth_response(&t.b, "QX1", digest, sizeof digest);
	EXPECT_EQ(t.get(), (bytes{0, 3, 'Q', 'X', '1', 0, 2, 0xAA, 0xBB}));
	svx_build_auth_response(&t.b, "Q", nullptr, 0);
	EXPECT_EQ(t.get(), (bytes{0, 1, 'Q', 0, 0}));
	svx_build_node_info(&t.b, "{}");
	EXPECT_EQ(t.get(), (bytes{0, 2, '{', '}'}));
	svx_build_talker_start(&t.b, 24016, "AB");
	EXPECT_EQ(t.get(), (bytes{0, 0, 0x5D, 0xD0, 0, 2, 'A', 'B'}));
	// Stop has the same layout as start: a u32 talk group, then the callsign.
	svx_build_talker_stop(&t.b, 24016, "AB");
	EXPECT_EQ(t.get(), (bytes{0, 0, 0x5D, 0xD0, 0, 2, 'A', 'B'}));
}

TEST(ClientBytes, TgMonitorIsSortedAndDistinct)
{
	struct {
		std::vector<uint32_t> tgs;
		bytes want;
	} cases[] = {
		{{24016, 9, 24016}, {0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x5D, 0xD0}},
		{{}, {0x00, 0x00}},
		{{0xFFFFFFFF, 1, 1, 1}, {0x00, 0x02, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
	};
	// The builder sorts ascending and drops repeats before writing a u16 count and each talk group
	// as a u32. {24016, 9, 24016} becomes count 2: 9, 24016. Three 1s and 0xFFFFFFFF also give
	// count 2.
	for (const auto &c : cases) {
		test_buf t;
		svx_build_tg_monitor(&t.b, c.tgs.data(), c.tgs.size());
		EXPECT_EQ(t.get(), c.want);
	}
}

TEST(ClientBytes, TgMonitorNeverAnnouncesFewerTgsThanItWrites)
{
	std::vector<uint32_t> tgs(70000);
	for (size_t i = 0; i < tgs.size(); i++)
		tgs[i] = static_cast<uint32_t>(tgs.size() - i);
	test_buf t;
	// 70000 distinct values, from 70000 down to 1. The count is capped at 65535 and exactly 65535
	// values follow, 2 + 4·65535 bytes. Byte 5 is the low byte of the first value, so the smallest
	// comes first.
	svx_build_tg_monitor(&t.b, tgs.data(), tgs.size());
	ASSERT_EQ(t.b.len, 2u + 4u * 65535u);
	EXPECT_EQ(t.b.data[0], 0xFF);
	EXPECT_EQ(t.b.data[1], 0xFF);
	EXPECT_EQ(t.b.data[5], 1); /* lowest first */
}

TEST(ClientBytes, TgMonitorThatCannotBeBuiltIsNotSent)
{
	const uint32_t tg = 9;
	test_buf t;
	svx_build_tg_monitor(&t.b, &tg, SIZE_MAX); /* no temporary array that large */
	EXPECT_TRUE(svx_buf_failed(&t.b));
	EXPECT_EQ(t.b.len, 0u);
	// A null array with a nonzero count fails the build instead of being read.
	svx_build_tg_monitor(&t.b, nullptr, 3);
	EXPECT_TRUE(svx_buf_failed(&t.b));
	svx_build_tg_monitor(&t.b, &tg, 1); /* the next build starts clean */
	EXPECT_FALSE(svx_buf_failed(&t.b));
	EXPECT_EQ(t.get(), (bytes{0, 1, 0, 0, 0, 9}));
}

TEST(ClientParse, TalkerMessageIsLenientAboutTheCallsign)
{
	test_buf t;
	svx_build_talker_start(&t.b, 1, "QX7ABC");
	uint32_t tg = 0;
	char cs[32] = "junk";
	ASSERT_EQ(svx_parse_talker_msg(t.b.data, t.b.len, &tg, cs, sizeof cs), 1);
	EXPECT_EQ(tg, 1u);
	EXPECT_STREQ(cs, "QX7ABC");

	struct {
		size_t len;
		const char *want;
	} cases[] = {{4, ""}, {5, ""}, {6, ""}, {11, ""}, {12, "QX7ABC"}};
	for (const auto &c : cases) {
		strcpy(cs, "junk");
		tg = 0;
		EXPECT_EQ(svx_parse_talker_msg(t.b.data, c.len, &tg, cs, sizeof cs), 1) << c.len;
		EXPECT_EQ(tg, 1u);
		EXPECT_STREQ(cs, c.want) << c.len;
	}
	EXPECT_EQ(svx_parse_talker_msg(t.b.data, 3, &tg, cs, sizeof cs), 0);
	char tiny[3];
	// The callsign is cut to fit: 3 bytes hold "QX". A null destination of size 0 skips the
	// callsign but still returns the talk group.
	ASSERT_EQ(svx_parse_talker_msg(t.b.data, t.b.len, &tg, tiny, sizeof tiny), 1);
	EXPECT_STREQ(tiny, "QX");
	EXPECT_EQ(svx_parse_talker_msg(t.b.data, t.b.len, &tg, nullptr, 0), 1);
}

TEST(ClientParse, UdpAudio)
{
	test_buf t;
	const uint8_t audio[] = {0xDE, 0xAD, 0xBE};
	svx_build_udp_audio(&t.b, 42, 7, audio, sizeof audio);
	const uint8_t *got = nullptr;
	size_t n = 0;
	// got points into the datagram itself, not a copy.
	ASSERT_EQ(svx_parse_udp_audio(t.b.data, t.b.len, &got, &n), 1);
	EXPECT_EQ(bytes(got, got + n), bytes(audio, audio + 3));

	/* Length field 10, four audio bytes present: cut to what arrived. */
	const uint8_t short_dgram[] = {0x00, 0x65, 0, 1, 0, 2, 0x00, 0x0A, 1, 2, 3, 4};
	// The 12 bytes are an 8-byte header and 4 data bytes. The declared 10 is cut to those 4,
	// starting at offset 8.
	ASSERT_EQ(svx_parse_udp_audio(short_dgram, sizeof short_dgram, &got, &n), 1);
	EXPECT_EQ(n, 4u);
	EXPECT_EQ(got, short_dgram + 8);

	svx_build_udp_heartbeat(&t.b, 42, 7);
	// A heartbeat's leading u16 is not the audio one, so it is refused. Seven bytes fall one short
	// of the 8-byte audio header.
	EXPECT_EQ(svx_parse_udp_audio(t.b.data, t.b.len, &got, &n), 0);
	const uint8_t header_only[] = {0x00, 0x65, 0, 1, 0, 2, 0};
	EXPECT_EQ(svx_parse_udp_audio(header_only, sizeof header_only, &got, &n), 0);
}

TEST(ClientParse, AuthChallengeMustFitWhole)
{
	const uint8_t p[] = {0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
	uint8_t dst[64];
	size_t n = 0;
	// The challenge must fit dst whole: room for 3 refuses 4 bytes and room for 4 accepts them.
	// Any cut of the 6-byte payload fails.
	ASSERT_EQ(svx_parse_auth_challenge(p, sizeof p, dst, sizeof dst, &n), 1);
	EXPECT_EQ(n, 4u);
	EXPECT_EQ(bytes(dst, dst + 4), (bytes{1, 2, 3, 4}));
	EXPECT_EQ(svx_parse_auth_challenge(p, sizeof p, dst, 3, &n), 0);
	EXPECT_EQ(svx_parse_auth_challenge(p, sizeof p, dst, 4, &n), 1);
	for (size_t len = 0; len < sizeof p; len++)
		EXPECT_EQ(svx_parse_auth_challenge(p, len, dst, sizeof dst, &n), 0) << len;
}

TEST(ClientParse, ServerInfoAndError)
{
	const uint8_t info[] = {0x00, 0x00, 0x12, 0x34, 0xFF};
	uint16_t id = 0;
	// The id is the u16 at bytes 2 and 3. With only 3 bytes the parse fails and leaves id as it
	// was. The fifth byte is ignored.
	EXPECT_EQ(svx_parse_server_info(info, 3, &id), 0);
	EXPECT_EQ(id, 0);
	ASSERT_EQ(svx_parse_server_info(info, sizeof info, &id), 1);
	EXPECT_EQ(id, 0x1234);

	const uint8_t err[] = {0x00, 0x05, 'o', 'o', 'p', 's', '!'};
	char text[16] = "junk";
	// The text is cut to fit dst, so 3 bytes hold "oo". Any truncated payload writes an empty
	// string rather than leaving the old contents.
	svx_parse_error(err, sizeof err, text, sizeof text);
	EXPECT_STREQ(text, "oops!");
	char tiny[3];
	svx_parse_error(err, sizeof err, tiny, sizeof tiny);
	EXPECT_STREQ(tiny, "oo");
	for (size_t len = 0; len < sizeof err; len++) {
		strcpy(text, "junk");
		svx_parse_error(err, len, text, sizeof text);
		EXPECT_STREQ(text, "") << len;
	}
	svx_parse_error(err, sizeof err, nullptr, 0); /* nothing to write into */
}
