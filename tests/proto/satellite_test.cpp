/* Satellite peer messages: byte layouts, round trips, short payloads and
 * the Hello proof. */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "proto/satellite.h"
#include "proto_bytes.h"

namespace {

const char SECRET[] = "link-secret";

// Twenty bytes start, start + 7, start + 14, and so on, wrapping modulo 256. With the default
// start they begin 1, 8, 15.
bytes nonce20(uint8_t start = 1)
{
	bytes n(20);
	for (size_t k = 0; k < n.size(); k++)
		n[k] = static_cast<uint8_t>(start + 7 * k);
	return n;
}

// The builder gets id, extra "240", priority 5, the secret, the nonce and flag 1. The EXPECT_FALSE
// fails whichever test called this if the build failed.
bytes hello_payload(const char *id, const bytes &nonce, const char *secret = SECRET)
{
	test_buf t;
	ss_build_peer_hello(&t.b, id, "240", 5, secret, nonce.data(), nonce.size(), 1);
	EXPECT_FALSE(svx_buf_failed(&t.b));
	return t.get();
}

/* Heap node arrays: one entry holds 4 KiB of node info. */
std::unique_ptr<ss_peer_node[]> nodes(size_t n)
{
	// The trailing () value-initialises every entry, so all text fields start empty and all
	// numbers zero. Later checks on empty or untouched entries rely on this.
	return std::unique_ptr<ss_peer_node[]>(new ss_peer_node[n]());
}

} // namespace

TEST(SatelliteBytes, FramesMatchTheReferenceVectors)
{
	test_buf t;
	// A heartbeat has an empty payload, so its frame is just length 2 and the type.
	ss_build_peer_heartbeat(&t.b);
	EXPECT_EQ(frame_of(SS_MSG_HEARTBEAT, t.get()), (bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x78}));

	ss_build_peer_talker_stop(&t.b, 24016);
	EXPECT_EQ(frame_of(SS_MSG_TALKER_STOP, t.get()),
		(bytes{0x00, 0x00, 0x00, 0x06, 0x00, 0x75, 0x00, 0x00, 0x5D, 0xD0}));

	const uint8_t packet[] = {1, 2, 3, 4, 5};
	ss_build_peer_audio(&t.b, 240, packet, sizeof packet);
	// The audio payload is the u32 talk group 240 (00 00 00 F0), then a u16 length of 5 and the
	// packet. The frame length 0x0D is 2 type bytes plus 11 payload bytes.
	EXPECT_EQ(frame_of(SS_MSG_AUDIO, t.get()), (bytes{0x00, 0x00, 0x00, 0x0D, 0x00, 0x76, 0x00, 0x00, 0x00, 0xF0,
		0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}));

	ss_build_peer_flush(&t.b, 24016);
	EXPECT_EQ(t.get(), (bytes{0x00, 0x00, 0x5D, 0xD0}));
	ss_build_peer_talker_start(&t.b, 1, "AB");
	EXPECT_EQ(t.get(), (bytes{0, 0, 0, 1, 0, 2, 'A', 'B'}));
	// A null filter writes only a zero length. Client status is two length-prefixed strings.
	ss_build_peer_filter(&t.b, nullptr);
	EXPECT_EQ(t.get(), (bytes{0, 0}));
	ss_build_peer_client_status(&t.b, "N", "s");
	EXPECT_EQ(t.get(), (bytes{0, 1, 'N', 0, 1, 's'}));
}

/* The Audio frame built whole in a kept buffer is byte for byte the framed
 * message, and a buffer reused for a shorter and a longer packet neither
 * keeps stale bytes nor needs to shrink. */
TEST(SatelliteBytes, AudioFrameBuiltWholeMatchesTheFramedMessage)
{
	test_buf kept;
	const bytes packets[] = {bytes(80, 0xAB), bytes{1, 2, 3, 4, 5}, bytes(300, 0x5C), bytes{}};
	for (const bytes &packet : packets) {
		test_buf t;
		ss_build_peer_audio(&t.b, 240, packet.data(), packet.size());
		// kept lives across every packet while t is fresh each time. ss_frame_peer_audio writes
		// header and payload together into kept, which must equal framing the separately built
		// payload.
		ss_frame_peer_audio(&kept.b, 240, packet.data(), packet.size());
		ASSERT_FALSE(svx_buf_failed(&kept.b));
		EXPECT_EQ(kept.get(), frame_of(SS_MSG_AUDIO, t.get())) << packet.size() << "-byte packet";
	}
	const uint8_t *storage = kept.b.data;
	// After the 300-byte packet kept has room to spare, so rebuilding the 5-byte packet must leave
	// the storage pointer unchanged.
	ss_frame_peer_audio(&kept.b, 240, packets[1].data(), packets[1].size());
	EXPECT_EQ(kept.b.data, storage) << "a grown buffer is reused, not reallocated";
}

TEST(SatelliteBytes, HelloLayout)
{
	const bytes nonce = nonce20();
	const bytes p = hello_payload("dmr", nonce);
	uint8_t digest[20];
	// svx_hmac_sha1 returns its output pointer on success and null on failure. Here it makes the
	// expected digest from SECRET and the nonce alone.
	ASSERT_NE(svx_hmac_sha1(SECRET, nonce.data(), nonce.size(), digest), nullptr);
	// The layout is id and extra as strings, priority as a u32, the nonce and the digest each as a
	// u16 length plus bytes, then a one-byte flag.
	bytes want = {0, 3, 'd', 'm', 'r', 0, 3, '2', '4', '0', 0, 0, 0, 5, 0, 20};
	want.insert(want.end(), nonce.begin(), nonce.end());
	want.insert(want.end(), {0, 20});
	want.insert(want.end(), digest, digest + 20);
	want.push_back(1);
	EXPECT_EQ(p, want);
}

TEST(SatelliteBytes, EmptyNodeListIsFourteenZeroBytes)
{
	test_buf t;
	ss_build_peer_node_list(&t.b, nullptr, 0);
	// Each of the seven arrays carries its own u16 count, so an empty list is seven zero counts,
	// 14 bytes, and parsing it yields 0 nodes.
	EXPECT_EQ(t.get(), bytes(14, 0));
	auto out = nodes(1);
	EXPECT_EQ(ss_parse_peer_node_list(t.b.data, t.b.len, out.get(), 1), 0);
}

TEST(SatelliteBytes, NodeListWritesSevenParallelArrays)
{
	auto n = nodes(2);
	strcpy(n[0].callsign, "A");
	n[0].tg = 9;
	n[0].lat = 1.0f; /* 0x3F800000 */
	strcpy(n[1].callsign, "BC");
	n[1].tg = 24016;
	strcpy(n[1].sat_id, "s");
	test_buf t;
	ss_build_peer_node_list(&t.b, n.get(), 2);
	// Each field is a separate array, led by the same count 2. Text fields are length-prefixed
	// strings, and tgs and the coordinates take 4 bytes per node, written big-endian.
	EXPECT_EQ(t.get(), (bytes{0, 2, 0, 1, 'A', 0, 2, 'B', 'C',  /* callsigns */
		0, 2, 0, 0, 0, 9, 0, 0, 0x5D, 0xD0,                    /* tgs */
		0, 2, 0x3F, 0x80, 0, 0, 0, 0, 0, 0,                    /* lat */
		0, 2, 0, 0, 0, 0, 0, 0, 0, 0,                          /* lon */
		0, 2, 0, 0, 0, 0,                                      /* location */
		0, 2, 0, 0, 0, 0,                                      /* node_info */
		0, 2, 0, 0, 0, 1, 's'}));                              /* sat_id */
}

TEST(SatelliteHello, ParsesVerifiesAndRejectsOtherSecrets)
{
	// The Hello is framed and unframed through the real TCP path before being parsed.
	const bytes p = frame_of(SS_MSG_HELLO, hello_payload("dmr", nonce20()));
	uint16_t type = 0;
	const uint8_t *payload = nullptr;
	size_t n = 0;
	ASSERT_EQ(svx_parse_tcp(p.data(), p.size(), &type, &payload, &n), p.size());
	EXPECT_EQ(type, SS_MSG_HELLO);
	ss_peer_hello h;
	ASSERT_EQ(ss_parse_peer_hello(payload, n, &h), 1);
	EXPECT_STREQ(h.id, "dmr");
	EXPECT_STREQ(h.extra, "240");
	EXPECT_EQ(h.priority, 5u);
	EXPECT_EQ(h.flag, 1);
	EXPECT_EQ(h.nonce_len, 20u);
	EXPECT_EQ(h.digest_len, 20u);
	// Verification recomputes the digest from the given secret and the parsed nonce. Another
	// secret, an empty secret, or one flipped bit in the last digest byte all fail.
	EXPECT_EQ(ss_verify_peer_hello(SECRET, &h), 1);
	EXPECT_EQ(ss_verify_peer_hello("other", &h), 0);
	EXPECT_EQ(ss_verify_peer_hello("", &h), 0);
	h.digest[19] ^= 1;
	EXPECT_EQ(ss_verify_peer_hello(SECRET, &h), 0);
}

TEST(SatelliteHello, NonceOfAnyOtherLengthNeverVerifies)
{
	// Parsing succeeds at any nonce length and keeps at most 64 bytes, so 80 reads back as 64.
	// Only a 20-byte nonce ever verifies.
	for (size_t len : {0u, 19u, 21u, 64u, 80u}) {
		bytes nonce(len, 0x42);
		const bytes p = hello_payload("dmr", nonce);
		ss_peer_hello h;
		ASSERT_EQ(ss_parse_peer_hello(p.data(), p.size(), &h), 1) << len;
		EXPECT_EQ(h.nonce_len, len < 64 ? len : 64u);
		EXPECT_EQ(ss_verify_peer_hello(SECRET, &h), 0) << len;
	}
}

TEST(SatelliteHello, LongIdIsCutTo63Bytes)
{
	const std::string id(100, 'i');
	const bytes p = hello_payload(id.c_str(), nonce20());
	ss_peer_hello h;
	ASSERT_EQ(ss_parse_peer_hello(p.data(), p.size(), &h), 1);
	EXPECT_EQ(std::string(h.id), std::string(63, 'i'));
	// The id is cut to 63 characters, yet verification passes because the digest covers only the
	// nonce.
	EXPECT_EQ(ss_verify_peer_hello(SECRET, &h), 1);
}

TEST(SatelliteHello, HmacMatchesRfc2202)
{
	/* RFC 2202 case 2: key "Jefe". */
	uint8_t out[20];
	ASSERT_EQ(svx_hmac_sha1("Jefe", "what do ya want for nothing?", 28, out), out);
	const uint8_t want[] = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74, 0x16, 0xd5, 0xf1, 0x84,
		0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
	EXPECT_EQ(memcmp(out, want, 20), 0);
}

TEST(SatelliteRoundTrip, TalkerStartAudioClientStatus)
{
	test_buf t;
	ss_build_peer_talker_start(&t.b, 24016, "QX7ABC");
	uint32_t tg = 0;
	char callsign[64];
	ASSERT_EQ(ss_parse_peer_talker_start(t.b.data, t.b.len, &tg, callsign, sizeof callsign), 1);
	EXPECT_EQ(tg, 24016u);
	EXPECT_STREQ(callsign, "QX7ABC");
	char small[4];
	// A 4-byte destination holds 3 characters plus the terminator.
	ASSERT_EQ(ss_parse_peer_talker_start(t.b.data, t.b.len, &tg, small, sizeof small), 1);
	EXPECT_STREQ(small, "QX7");

	const uint8_t packet[] = {1, 2, 3, 4, 5};
	ss_build_peer_audio(&t.b, 240, packet, sizeof packet);
	const uint8_t *got = nullptr;
	size_t n = 0;
	ASSERT_EQ(ss_parse_peer_audio(t.b.data, t.b.len, &got, &n), 1);
	EXPECT_EQ(bytes(got, got + n), bytes(packet, packet + 5));
	// The packet starts at offset 6, after the 4-byte talk group and the 2-byte length.
	// ss_parse_peer_tg reads that same leading u32.
	EXPECT_EQ(got, t.b.data + 6);
	ASSERT_EQ(ss_parse_peer_tg(t.b.data, t.b.len, &tg), 1);
	EXPECT_EQ(tg, 240u);

	ss_build_peer_client_status(&t.b, "QX4DEF-A", "{\"system\":\"DMR\"}");
	char cs[64], status[128];
	ASSERT_EQ(ss_parse_peer_client_status(t.b.data, t.b.len, cs, sizeof cs, status, sizeof status), 1);
	EXPECT_STREQ(cs, "QX4DEF-A");
	EXPECT_STREQ(status, "{\"system\":\"DMR\"}");
}

TEST(SatelliteRoundTrip, NodeListOfTwoNodes)
{
	auto sent = nodes(2);
	strcpy(sent[0].callsign, "QX2GHJ");
	sent[0].tg = 24016;
	sent[0].lat = 59.33f;
	sent[0].lon = 18.07f;
	strcpy(sent[0].location, "STHLM");
	strcpy(sent[0].node_info, "{\"system\":\"DMR/YSF\"}");
	strcpy(sent[1].callsign, "QX7ABC");
	sent[1].tg = 24016;
	strcpy(sent[1].sat_id, "dmr");
	test_buf t;
	ss_build_peer_node_list(&t.b, sent.get(), 2);
	auto got = nodes(4);
	// Parsing into 4 slots returns the 2 nodes sent and leaves slots 2 and 3 as value-initialised.
	ASSERT_EQ(ss_parse_peer_node_list(t.b.data, t.b.len, got.get(), 4), 2);
	EXPECT_STREQ(got[0].callsign, "QX2GHJ");
	EXPECT_EQ(got[0].tg, 24016u);
	// The latitude is checked within a range rather than for equality.
	EXPECT_GE(got[0].lat, 59.32f);
	EXPECT_LE(got[0].lat, 59.34f);
	EXPECT_FLOAT_EQ(got[0].lon, 18.07f);
	EXPECT_STREQ(got[0].location, "STHLM");
	EXPECT_STREQ(got[0].node_info, "{\"system\":\"DMR/YSF\"}");
	EXPECT_STREQ(got[0].sat_id, "");
	EXPECT_STREQ(got[1].callsign, "QX7ABC");
	EXPECT_STREQ(got[1].sat_id, "dmr");
	EXPECT_STREQ(got[2].callsign, ""); /* untouched */
}

TEST(SatelliteRoundTrip, NodeListTextFieldsEndAtTheirFieldEvenUnterminated)
{
	auto sent = nodes(1);
	memset(sent[0].callsign, 'A', sizeof sent[0].callsign); /* no terminator */
	sent[0].tg = 0x42424242;                                  /* 'BBBB' right behind it */
	test_buf t;
	ss_build_peer_node_list(&t.b, sent.get(), 1);
	ASSERT_GE(t.b.len, 4u);
	/* count 1, then the callsign's string16 length: the whole field, no more */
	EXPECT_EQ(t.b.data[2], 0);
	// The length written is the full field size, so the builder stops at the field's end instead
	// of reading on into tg.
	EXPECT_EQ(t.b.data[3], sizeof sent[0].callsign);
}

TEST(SatelliteRoundTrip, NodeListBeyondCapacityIsSkipped)
{
	auto sent = nodes(5);
	for (int i = 0; i < 5; i++) {
		snprintf(sent[i].callsign, sizeof sent[i].callsign, "N%d", i);
		sent[i].tg = 100 + i;
	}
	// The last node's node_info is filled to 4095 characters, leaving room for the terminator in
	// its 4 KiB field.
	strcpy(sent[4].node_info, std::string(4095, 'j').c_str());
	test_buf t;
	ss_build_peer_node_list(&t.b, sent.get(), 5);
	auto got = nodes(3);
	// With room for 3, the parse returns 3 and skips the remaining entries in every array. With no
	// room it returns 0. With room for 5 the long node_info comes back whole.
	ASSERT_EQ(ss_parse_peer_node_list(t.b.data, t.b.len, got.get(), 3), 3);
	EXPECT_STREQ(got[2].callsign, "N2");
	EXPECT_EQ(got[2].tg, 102u);
	EXPECT_EQ(ss_parse_peer_node_list(t.b.data, t.b.len, nullptr, 0), 0);
	auto all = nodes(5);
	ASSERT_EQ(ss_parse_peer_node_list(t.b.data, t.b.len, all.get(), 5), 5);
	EXPECT_EQ(strlen(all[4].node_info), 4095u);
}

/* Every proper prefix of a valid payload is rejected; the whole is accepted. */
TEST(SatelliteShort, EveryTruncationIsRejected)
{
	test_buf t;
	struct msg {
		const char *name;
		bytes payload;
		std::function<bool(const uint8_t *, size_t)> parses;
	};
	auto node_list = [] {
		auto n = nodes(1);
		strcpy(n[0].callsign, "QX2GHJ");
		strcpy(n[0].node_info, "{}");
		test_buf b;
		ss_build_peer_node_list(&b.b, n.get(), 1);
		return b.get();
	};
	ss_build_peer_talker_start(&t.b, 24016, "QX7ABC");
	const bytes talker = t.get();
	const uint8_t packet[] = {1, 2, 3, 4, 5};
	ss_build_peer_audio(&t.b, 240, packet, sizeof packet);
	const bytes audio = t.get();
	ss_build_peer_client_status(&t.b, "QX4DEF-A", "on");
	const bytes status = t.get();
	ss_build_peer_talker_stop(&t.b, 24016);
	const bytes stop = t.get();

	// Each entry pairs a valid payload with a wrapper that returns true only when its parser
	// reports success.
	const msg msgs[] = {
		{"hello", hello_payload("dmr", nonce20()),
			[](const uint8_t *p, size_t n) {
				ss_peer_hello h;
				return ss_parse_peer_hello(p, n, &h) == 1;
			}},
		{"talker start", talker,
			[](const uint8_t *p, size_t n) {
				uint32_t tg;
				char cs[64];
				return ss_parse_peer_talker_start(p, n, &tg, cs, sizeof cs) == 1;
			}},
		{"tg", stop,
			[](const uint8_t *p, size_t n) {
				uint32_t tg;
				return ss_parse_peer_tg(p, n, &tg) == 1;
			}},
		{"audio", audio,
			[](const uint8_t *p, size_t n) {
				const uint8_t *pk;
				size_t len;
				return ss_parse_peer_audio(p, n, &pk, &len) == 1;
			}},
		{"client status", status,
			[](const uint8_t *p, size_t n) {
				char a[64], b[64];
				return ss_parse_peer_client_status(p, n, a, sizeof a, b, sizeof b) == 1;
			}},
		{"node list", node_list(),
			[](const uint8_t *p, size_t n) {
				auto out = nodes(2);
				int r = ss_parse_peer_node_list(p, n, out.get(), 2);
				// For the node list, -1 means a malformed payload, so every cut must give -1 and
				// the whole list 1.
				EXPECT_TRUE(r == -1 || r == 1);
				return r == 1;
			}},
	};
	for (const auto &m : msgs) {
		EXPECT_TRUE(m.parses(m.payload.data(), m.payload.size())) << m.name;
		// n stops one short of the size, so only proper prefixes are tried here.
		for (size_t n = 0; n < m.payload.size(); n++) {
			/* An exact-size heap copy, so a read past n is caught by sanitizers. */
			std::unique_ptr<uint8_t[]> cut(new uint8_t[n ? n : 1]);
			memcpy(cut.get(), m.payload.data(), n);
			EXPECT_FALSE(m.parses(cut.get(), n)) << m.name << " cut to " << n;
		}
	}
}

TEST(SatelliteShort, PartialOutputsStayWritten)
{
	const uint8_t tg_only[] = {0x00, 0x00, 0x5D, 0xD0};
	uint32_t tg = 0;
	char cs[8] = "keep";
	// The talk group is written before the missing callsign length is found, so tg holds 24016
	// despite the 0 return.
	EXPECT_EQ(ss_parse_peer_talker_start(tg_only, sizeof tg_only, &tg, cs, sizeof cs), 0);
	EXPECT_EQ(tg, 24016u);
	EXPECT_STREQ(cs, "keep");

	const uint8_t callsign_only[] = {0x00, 0x02, 'Q', 'X', 0x00, 0x05};
	char a[8] = "", b[8] = "keep";
	// The second string declares 5 bytes but has none. The parse fails after writing the callsign,
	// leaving b as it was.
	EXPECT_EQ(ss_parse_peer_client_status(callsign_only, sizeof callsign_only, a, sizeof a, b, sizeof b), 0);
	EXPECT_STREQ(a, "QX");
	EXPECT_STREQ(b, "keep");

	const uint8_t one[] = {0x00};
	auto out = nodes(1);
	EXPECT_EQ(ss_parse_peer_node_list(one, 1, out.get(), 1), -1);

	const uint8_t five[] = {0, 0, 0, 0xF0, 0};
	const uint8_t *pk = nullptr;
	size_t n = 99;
	// Five bytes hold the talk group and one byte of the length, so the parse fails and both
	// outputs keep their values.
	EXPECT_EQ(ss_parse_peer_audio(five, sizeof five, &pk, &n), 0);
	EXPECT_EQ(pk, nullptr);
	EXPECT_EQ(n, 99u);
}

/* Each array has its own count: the result is min(callsigns, tgs, max),
 * elements are stored by index wherever an array has one, and entries an
 * array does not reach keep what the caller put there. */
TEST(SatelliteRoundTrip, NodeListCountsThatDisagree)
{
	struct {
		const char *what;
		bytes payload;
		int want;
		const char *callsign1; /* entry 1 after parsing */
		uint32_t tg1;
		const char *sat_id0;
	} cases[] = {
		{"two callsigns, one tg",
			{0, 2, 0, 1, 'A', 0, 1, 'B', 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 's'}, 1, "B",
			777, "s"},
		{"one callsign, three tgs",
			{0, 1, 0, 1, 'A', 0, 3, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1,
			"keep", 10, "keep"},
		{"no callsigns, two tgs", {0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "keep", 10,
			"keep"},
		{"texts beyond the callsigns",
			{0, 1, 0, 1, 'A', 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 3, 0, 1, 'x', 0, 1, 'y', 0, 1, 'z', 0, 0, 0, 0},
			1, "keep", 777, "keep"},
	};
	for (const auto &c : cases) {
		auto out = nodes(4);
		// Each slot is pre-filled with "keep" and 777 so that writes can be told apart from slots
		// left alone.
		for (size_t i = 0; i < 4; i++) {
			strcpy(out[i].callsign, "keep");
			strcpy(out[i].sat_id, "keep");
			out[i].tg = 777;
		}
		// Two callsigns and one tg give 1, yet callsign 1 "B" is stored and tg 1 stays 777. One
		// callsign and three tgs give 1 with tg 1 set to 10. No callsigns gives 0 while tgs are
		// still stored.
		EXPECT_EQ(ss_parse_peer_node_list(c.payload.data(), c.payload.size(), out.get(), 4), c.want) << c.what;
		EXPECT_STREQ(out[1].callsign, c.callsign1) << c.what;
		EXPECT_EQ(out[1].tg, c.tg1) << c.what;
		EXPECT_STREQ(out[0].sat_id, c.sat_id0) << c.what;
	}
	/* The last case wrote its locations by index, past the callsigns. */
	auto out = nodes(4);
	// Three locations follow one callsign, and each is stored at its own index.
	ASSERT_EQ(ss_parse_peer_node_list(cases[3].payload.data(), cases[3].payload.size(), out.get(), 4), 1);
	EXPECT_STREQ(out[2].location, "z");
}

/* A nonce pointer of NULL with a length is a broken call: no digest is made
 * from bytes that are not there, and no Hello is built from it. */
TEST(SatelliteHello, MissingNonceBytesAreRefused)
{
	uint8_t out[20];
	EXPECT_EQ(svx_hmac_sha1(SECRET, nullptr, 20, out), nullptr);
	// Null data of length 0 is empty input and yields a digest. With a length of 20 it yields
	// null, and the Hello build fails with an empty buffer.
	EXPECT_EQ(svx_hmac_sha1(SECRET, nullptr, 0, out), out); /* empty data is fine */
	test_buf t;
	ss_build_peer_hello(&t.b, "dmr", "", 5, SECRET, nullptr, 20, 1);
	EXPECT_TRUE(svx_buf_failed(&t.b));
	EXPECT_EQ(t.b.len, 0u);
}
