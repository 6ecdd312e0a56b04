// Growable text and JSON string quoting.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdint.h>
#include <stdlib.h>
#include <string>

#include "text/json_text.h"

namespace {

struct Strbuf {
	svx_strbuf sb{};
	~Strbuf() { free(sb.data); }
	std::string str() const { return sb.data ? std::string(sb.data, sb.len) : std::string(); }
};

std::string quoted(const char *text)
{
	Strbuf b;
	svx_json_str(&b.sb, text);
	return b.str();
}

TEST(JsonStr, EscapesExactly)
{
	struct Case {
		const char *in;
		const char *out;
	} cases[] = {
		{"plain", "\"plain\""},
		{"", "\"\""},
		{"a\"b", "\"a\\\"b\""},
		{"back\\slash", "\"back\\\\slash\""},
		{"line\nfeed", "\"line\\nfeed\""},
		{"tab\there", "\"tab\\there\""},
		{"\r\x01\x1f", "\"\\u000d\\u0001\\u001f\""},
		{"\x7f", "\"\x7f\""},
		{"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(quoted(c.in), c.out) << "input " << c.in;
	}
	EXPECT_EQ(quoted(nullptr), "\"\"");
}

TEST(JsonStr, EveryControlByteParsesBack)
{
	std::string all;
	for (int c = 1; c < 128; c++) {
		all += (char)c;
	}
	all += std::string(600, '"'); // longer than any internal chunk
	std::string q = quoted(all.c_str());
	EXPECT_EQ(nlohmann::json::parse(q).get<std::string>(), all);
}

TEST(Strbuf, GrowsByDoublingFrom4096)
{
	Strbuf b;
	svx_strbuf_append(&b.sb, "abc");
	EXPECT_EQ(b.sb.cap, 4096u);
	EXPECT_EQ(b.sb.len, 3u);
	std::string big(5000, 'x');
	svx_strbuf_append(&b.sb, big.c_str());
	EXPECT_EQ(b.sb.cap, 8192u);
	std::string huge(20000, 'y');
	svx_strbuf_append(&b.sb, huge.c_str());
	EXPECT_EQ(b.sb.cap, 32768u);
	EXPECT_EQ(b.sb.len, 25003u);
	EXPECT_EQ(b.str(), "abc" + big + huge);
	EXPECT_EQ(b.sb.data[b.sb.len], '\0');
}

TEST(Strbuf, FirstAllocationCoversALongText)
{
	Strbuf b;
	std::string big(4096, 'z'); // needs 4097 bytes with the terminator
	svx_strbuf_append(&b.sb, big.c_str());
	EXPECT_EQ(b.sb.cap, 8192u);
	EXPECT_EQ(b.str(), big);
}

/* A buffer that cannot grow gives the whole text up and says so: a JSON text
 * with a piece missing must never go out.  The fixture fakes a length that
 * no storage can follow: one that makes the size wrap, and one that makes
 * the reallocation fail. */
TEST(Strbuf, CannotGrowMarksFailedAndDropsEverything)
{
	const size_t fake_lengths[] = {SIZE_MAX - 2, SIZE_MAX / 4};
	for (size_t fake : fake_lengths) {
		Strbuf b;
		svx_strbuf_append(&b.sb, "{\"a\":");
		ASSERT_EQ(b.sb.failed, 0);
		size_t real_len = b.sb.len;
		b.sb.len = fake;
		svx_strbuf_append(&b.sb, "0123456789");
		if (!b.sb.failed) {
			b.sb.len = real_len; /* let the fixture clean up */
		}
		EXPECT_EQ(b.sb.failed, 1) << fake;
		EXPECT_EQ(b.sb.data, nullptr) << fake;
		EXPECT_EQ(b.sb.len, 0u) << fake;
		svx_strbuf_append(&b.sb, "}");
		svx_json_str(&b.sb, "x");
		EXPECT_EQ(b.sb.data, nullptr) << "appends after a failure add nothing";
		EXPECT_EQ(b.sb.failed, 1);
	}
}

} // namespace

/* The reallocation case asks for more than the sanitiser allows; it must
 * see NULL there too, as from the C library. */
extern "C" const char *__asan_default_options()
{
	return "allocator_may_return_null=1";
}
