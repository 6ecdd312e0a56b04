// Growable text and JSON string quoting.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <string>

#include "audio/ladspa.h"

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

} // namespace
