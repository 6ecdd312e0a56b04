/* Message buffer growth, primitives, readers and TCP framing. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "proto/buf.h"
#include "proto_bytes.h"

// Writing one byte allocates 64. After the free, 65 bytes need more than 64 and get 128. A second
// 65 makes 130, which exceeds 128, so capacity doubles to 256.
TEST(Buf, GrowthDoublesFrom64AndFreeZeroes)
{
	test_buf t;
	svx_buf_put_u8(&t.b, 1);
	EXPECT_EQ(t.b.cap, 64u);
	EXPECT_EQ(t.b.len, 1u);
	// free resets data, len and cap, so the same svx_buf can be built again from empty.
	svx_buf_free(&t.b);
	EXPECT_EQ(t.b.data, nullptr);
	EXPECT_EQ(t.b.len, 0u);
	EXPECT_EQ(t.b.cap, 0u);

	const std::string big(65, 'a');
	svx_buf_append(&t.b, big.data(), big.size());
	EXPECT_EQ(t.b.cap, 128u);
	svx_buf_append(&t.b, big.data(), big.size());
	EXPECT_EQ(t.b.cap, 256u);
	EXPECT_EQ(t.b.len, 130u);
	// The second append lands right after the first, at offset 65.
	EXPECT_EQ(memcmp(t.b.data + 65, big.data(), 65), 0);
}

TEST(Buf, AppendingNothingAllocatesNothing)
{
	test_buf t;
	// A zero-length append, even with a null source, allocates nothing.
	svx_buf_append(&t.b, nullptr, 0);
	EXPECT_EQ(t.b.data, nullptr);
	EXPECT_EQ(t.b.cap, 0u);
}

TEST(Buf, IntegersAreBigEndian)
{
	test_buf t;
	svx_buf_put_u8(&t.b, 0xAB);
	svx_buf_put_u16(&t.b, 0x1234);
	svx_buf_put_u32(&t.b, 0xDEADBEEF);
	// Each integer is written most significant byte first: one byte, then two, then four.
	EXPECT_EQ(t.get(), (bytes{0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(Buf, StringAndBytesCarryTheirLength)
{
	test_buf t;
	svx_buf_put_str(&t.b, nullptr);
	svx_buf_put_str(&t.b, "");
	svx_buf_put_str(&t.b, "ab");
	const uint8_t raw[] = {9, 8, 7};
	svx_buf_put_bytes(&t.b, raw, 3);
	svx_buf_put_bytes(&t.b, nullptr, 0);
	// Each string or byte run is a 16-bit big-endian length followed by its bytes, with no
	// terminator. A null string, an empty string and a null run of length 0 all come out as just
	// 0, 0.
	EXPECT_EQ(t.get(), (bytes{0, 0, 0, 0, 0, 2, 'a', 'b', 0, 3, 9, 8, 7, 0, 0}));
}

TEST(Buf, OverlongRunIsCutSoItsCountStillMatches)
{
	const std::string big(70000, 'z');
	test_buf t;
	svx_buf_put_str(&t.b, big.c_str());
	// A 16-bit length cannot exceed 65535, so only 65535 of the 70000 bytes are written, behind a
	// length of 0xFFFF.
	ASSERT_EQ(t.b.len, 2u + 65535u);
	EXPECT_EQ(t.b.data[0], 0xFF);
	EXPECT_EQ(t.b.data[1], 0xFF);
}

TEST(Buf, FailedGrowthDropsTheMessageUntilTheNextBuild)
{
	test_buf t;
	svx_buf_put_u32(&t.b, 7);
	// After 4 bytes, SIZE_MAX - 2 more cannot fit. The buffer then releases what it held and sets
	// the failed flag.
	svx_buf_append(&t.b, "x", SIZE_MAX - 2); /* cannot be satisfied */
	EXPECT_TRUE(svx_buf_failed(&t.b));
	EXPECT_EQ(t.b.len, 0u);
	EXPECT_EQ(t.b.data, nullptr);
	svx_buf_put_u8(&t.b, 1); /* later appends of the failed build do nothing */
	EXPECT_EQ(t.b.len, 0u);

	// reset clears the failed flag, so appends take effect again.
	svx_buf_reset(&t.b); /* a new build starts clean */
	EXPECT_FALSE(svx_buf_failed(&t.b));
	svx_buf_put_u8(&t.b, 1);
	EXPECT_EQ(t.get(), bytes{1});
}

TEST(Reader, IntegersFailWithoutMovingWhenShort)
{
	const uint8_t in[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
	svx_reader r;
	// The first u32 takes 4 of the 7 bytes. The second needs 4 but only 3 remain, so it fails and
	// pos stays at 4, which lets the u16 and u8 still read the last 3 bytes.
	svx_reader_init(&r, in, sizeof in);
	uint32_t v = 0;
	ASSERT_EQ(svx_reader_u32(&r, &v), 1);
	EXPECT_EQ(v, 0x01020304u);
	EXPECT_EQ(svx_reader_u32(&r, &v), 0);
	EXPECT_EQ(r.pos, 4u);
	uint16_t w = 0;
	ASSERT_EQ(svx_reader_u16(&r, &w), 1);
	EXPECT_EQ(w, 0x0506);
	uint8_t c = 0;
	ASSERT_EQ(svx_reader_u8(&r, &c), 1);
	EXPECT_EQ(c, 7);
	EXPECT_EQ(svx_reader_u8(&r, &c), 0);
}

TEST(Reader, LongStringIsCutButSkippedWhole)
{
	test_buf t;
	const std::string text(100, 'q');
	svx_buf_put_str(&t.b, text.c_str());
	svx_buf_put_u8(&t.b, 0x5A);
	svx_reader r;
	svx_reader_init(&r, t.b.data, t.b.len);
	// 64 bytes hold 63 characters plus the terminator. The reader still moves past the 2-byte
	// length and all 100 characters, to pos 102, so the following byte 0x5A is read in step.
	char dst[64];
	ASSERT_EQ(svx_reader_str(&r, dst, sizeof dst), 1);
	EXPECT_EQ(std::string(dst), std::string(63, 'q'));
	EXPECT_EQ(r.pos, 102u);
	uint8_t after = 0;
	ASSERT_EQ(svx_reader_u8(&r, &after), 1);
	EXPECT_EQ(after, 0x5A);
}

TEST(Reader, TruncatedStringFailsAndLeavesTheDestination)
{
	const uint8_t in[] = {0x00, 0x05, 'a', 'b'};
	char dst[8] = "keep";
	// Lengths 0 and 1 cannot hold the 2-byte length. The full 4 bytes declare 5 characters but
	// carry only 2. All three fail without writing dst.
	for (size_t n : {size_t(0), size_t(1), sizeof in}) {
		svx_reader r;
		svx_reader_init(&r, in, n);
		EXPECT_EQ(svx_reader_str(&r, dst, sizeof dst), 0) << n;
		EXPECT_STREQ(dst, "keep");
	}
}

TEST(Frame, SerializeGivesLengthTypePayload)
{
	// A frame is a 4-byte big-endian length covering type plus payload, then the 2-byte type, then
	// the payload. Four payload bytes give a length of 6 and an empty payload a length of 2.
	EXPECT_EQ(frame_of(5, {0x00, 0x02, 0x00, 0x00}),
		(bytes{0x00, 0x00, 0x00, 0x06, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00}));
	EXPECT_EQ(frame_of(1, {}), (bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x01}));
	test_buf t;
	svx_serialize_tcp(&t.b, 0x0078, nullptr, 0);
	EXPECT_EQ(t.get(), (bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x78}));
}

TEST(Frame, SerializeRefusesWhatCannotBeSent)
{
	test_buf t;
	// A null payload with a nonzero length marks the build failed instead of reading from it.
	svx_serialize_tcp(&t.b, 118, nullptr, 4); /* a failed payload build */
	EXPECT_TRUE(svx_buf_failed(&t.b));
	EXPECT_EQ(t.b.len, 0u);
	// The length field counts the 2-byte type, so the largest payload is SVX_FRAME_MAX - 2. One
	// byte more is refused. The largest makes SVX_FRAME_MAX + 4 bytes once the length field is
	// added.
	bytes too_big(SVX_FRAME_MAX - 1);
	svx_serialize_tcp(&t.b, 118, too_big.data(), too_big.size());
	EXPECT_TRUE(svx_buf_failed(&t.b));
	bytes largest(SVX_FRAME_MAX - 2);
	svx_serialize_tcp(&t.b, 118, largest.data(), largest.size());
	EXPECT_FALSE(svx_buf_failed(&t.b));
	EXPECT_EQ(t.b.len, SVX_FRAME_MAX + 4);
}

TEST(Frame, ParseTakesOneCompleteFrame)
{
	const bytes f = frame_of(5, {0x00, 0x02, 0x00, 0x00});
	uint16_t type = 0;
	const uint8_t *payload = nullptr;
	size_t n = 0;
	// The return is the bytes consumed: 4 length + 2 type + 4 payload = 10. payload points into
	// the input at offset 6 instead of being copied.
	ASSERT_EQ(svx_parse_tcp(f.data(), f.size(), &type, &payload, &n), 10u);
	EXPECT_EQ(type, 5);
	EXPECT_EQ(n, 4u);
	EXPECT_EQ(payload, f.data() + 6);
}

TEST(Frame, BackToBackFramesComeOneByOne)
{
	bytes stream = frame_of(117, {0x00, 0x00, 0x5D, 0xD0});
	const bytes second = frame_of(120, {});
	stream.insert(stream.end(), second.begin(), second.end());
	uint16_t type = 0;
	const uint8_t *payload = nullptr;
	size_t n = 0;
	// Each call takes one frame. The caller advances by the returned count: 10, then 6 for the
	// second frame's empty payload.
	ASSERT_EQ(svx_parse_tcp(stream.data(), stream.size(), &type, &payload, &n), 10u);
	EXPECT_EQ(type, 117);
	ASSERT_EQ(svx_parse_tcp(stream.data() + 10, stream.size() - 10, &type, &payload, &n), 6u);
	EXPECT_EQ(type, 120);
	EXPECT_EQ(n, 0u);
}

/* Inputs that yield no frame: the outputs stay untouched. */
TEST(Frame, ParseRejectsIncompleteAndOutOfRangeFrames)
{
	// Makes total zero bytes whose first four hold l big-endian, so any length field can be tried
	// with any amount of data behind it.
	auto with_length = [](uint32_t l, size_t total) {
		bytes b(total, 0);
		b[0] = static_cast<uint8_t>(l >> 24);
		b[1] = static_cast<uint8_t>(l >> 16);
		b[2] = static_cast<uint8_t>(l >> 8);
		b[3] = static_cast<uint8_t>(l);
		return b;
	};
	const bytes empty_frame = frame_of(1, {});
	struct {
		const char *what;
		bytes in;
		size_t avail;
	} cases[] = {
		{"nothing", {}, 0},
		{"three bytes", {0x00, 0x00, 0x00}, 3},
		{"last byte missing", empty_frame, 5},
		{"length 0", with_length(0, 64), 64},
		{"length 1", with_length(1, 64), 64},
		{"length over the limit", with_length(SVX_FRAME_MAX + 1, SVX_FRAME_MAX + 5), SVX_FRAME_MAX + 5},
		{"length 0xFFFFFFFF", with_length(0xFFFFFFFFu, 64), 64},
	};
	// Lengths 0 and 1 cannot hold the 2-byte type. Lengths above SVX_FRAME_MAX are refused even
	// when every byte is present. The sentinels show that a 0 return leaves all three outputs
	// alone.
	for (const auto &c : cases) {
		uint16_t type = 0xBEEF;
		const uint8_t *payload = reinterpret_cast<const uint8_t *>(1);
		size_t n = 12345;
		EXPECT_EQ(svx_parse_tcp(c.in.data(), c.avail, &type, &payload, &n), 0u) << c.what;
		EXPECT_EQ(type, 0xBEEF) << c.what;
		EXPECT_EQ(payload, reinterpret_cast<const uint8_t *>(1)) << c.what;
		EXPECT_EQ(n, 12345u) << c.what;
	}
	const bytes largest = with_length(SVX_FRAME_MAX, SVX_FRAME_MAX + 4);
	uint16_t type;
	const uint8_t *payload;
	size_t n;
	// A length of exactly SVX_FRAME_MAX with all its bytes is accepted, and the payload is that
	// length minus the 2 type bytes.
	EXPECT_EQ(svx_parse_tcp(largest.data(), largest.size(), &type, &payload, &n), SVX_FRAME_MAX + 4);
	EXPECT_EQ(n, SVX_FRAME_MAX - 2);
}
