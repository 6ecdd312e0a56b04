// Chain texts: parsing into entries and printing them back.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "audio/ladspa.h"

namespace {

// Owns copies of a parsed spec's label and values, so results outlive the spec array and compare
// field by field.
struct Entry {
	std::string label;
	int enabled;
	std::vector<float> values;
};

std::vector<Entry> parse(const char *text, int max = SVX_LADSPA_MAX_CHAIN)
{
	svx_ladspa_spec specs[SVX_LADSPA_MAX_CHAIN];
	// The 0x55 bytes make any field or terminator the parser leaves unset show up as a wrong label
	// or value.
	memset(specs, 0x55, sizeof(specs)); // garbage the parser must overwrite
	// Only the first n specs are read back; max below SVX_LADSPA_MAX_CHAIN tests the entry limit.
	int n = svx_audio_parse_ladspa(text, specs, max);
	std::vector<Entry> out;
	for (int i = 0; i < n; i++) {
		out.push_back({specs[i].label, specs[i].enabled,
			std::vector<float>(specs[i].controls, specs[i].controls + specs[i].ncontrols)});
	}
	return out;
}

bool same(const std::vector<Entry> &a, const std::vector<Entry> &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		// Floats compare exactly: the parsed values are expected bit for bit, so 0.5 must give
		// 0.5f.
		if (a[i].label != b[i].label || a[i].enabled != b[i].enabled || a[i].values != b[i].values)
			return false;
	}
	return true;
}

TEST(ChainText, DisabledBlankAndValues)
{
	// The blank middle piece takes no entry, and the leading "!" disables b while keeping its
	// label.
	std::vector<Entry> e = parse("!b| |a:1,2");
	ASSERT_EQ(e.size(), 2u);
	EXPECT_EQ(e[0].label, "b");
	EXPECT_EQ(e[0].enabled, 0);
	EXPECT_TRUE(e[0].values.empty());
	EXPECT_EQ(e[1].label, "a");
	EXPECT_EQ(e[1].enabled, 1);
	EXPECT_EQ(e[1].values, (std::vector<float>{1, 2}));
}

TEST(ChainText, ParsesTable)
{
	struct Case {
		const char *text;
		std::vector<Entry> want;
	} cases[] = {
		{"", {}},
		{"|||", {}},
		{"  ! lbl  :0.5, -3,abc,1e2", {{"lbl", 0, {0.5f, -3, 0, 100}}}},
		{"x:", {{"x", 1, {}}}},
		{":1,2|y", {{"y", 1, {}}}},          // a piece without a label fills nothing
		{"!|z", {{"z", 1, {}}}},             // a lone "!" fills nothing either
		{"a b:1", {{"a b", 1, {1}}}},        // inner spaces stay
		{"\tt:1", {{"\tt", 1, {1}}}},        // tabs are no blanks
		{"p:1,,2", {{"p", 1, {1, 2}}}},      // empty values are skipped
	};
	for (const Case &c : cases) {
		EXPECT_TRUE(same(parse(c.text), c.want)) << "text \"" << c.text << "\"";
	}
}

TEST(ChainText, LimitsOfLabelValuesAndEntries)
{
	// An 80-character label and 17 values: the label is cut to 63 characters and only values 1 to
	// 16 are kept, so values[15] is 16.
	std::string longlabel(80, 'L');
	std::string text = longlabel + ":";
	for (int i = 1; i <= 17; i++)
		text += std::to_string(i) + (i < 17 ? "," : "");
	std::vector<Entry> e = parse(text.c_str());
	ASSERT_EQ(e.size(), 1u);
	EXPECT_EQ(e[0].label, std::string(63, 'L'));
	ASSERT_EQ(e[0].values.size(), 16u);
	EXPECT_EQ(e[0].values[15], 16.0f);

	// With max 1 the blank first piece takes no slot, so "first" is the one entry read.
	e = parse(" |first|second", 1);
	ASSERT_EQ(e.size(), 1u);
	EXPECT_EQ(e[0].label, "first");

	std::string many;
	for (int i = 0; i < 12; i++)
		many += "p" + std::to_string(i) + "|";
	// Twelve entries with the default limit: only the first 8 are read.
	EXPECT_EQ(parse(many.c_str()).size(), 8u);

	svx_ladspa_spec spec;
	// A null text, a null spec array or a max of 0 each read nothing and return 0.
	EXPECT_EQ(svx_audio_parse_ladspa(nullptr, &spec, 1), 0);
	EXPECT_EQ(svx_audio_parse_ladspa("a", nullptr, 1), 0);
	EXPECT_EQ(svx_audio_parse_ladspa("a", &spec, 0), 0);
}

TEST(ChainText, TheWholeTextCounts)
{
	// A label far beyond character 1023 is read as written.
	std::string text = std::string(3000, ' ') + "|abcdef:1,2";
	// 3000 blanks before the separator: the label is found however far into the text it starts.
	std::vector<Entry> e = parse(text.c_str());
	ASSERT_EQ(e.size(), 1u);
	EXPECT_EQ(e[0].label, "abcdef");
	EXPECT_EQ(e[0].values, (std::vector<float>{1, 2}));
}

// Whether the entries hold a text whole, and if not what would be lost.
TEST(ChainText, CheckSaysWhatParsingWouldLose)
{
	std::string sixteen, seventeen;
	for (int i = 1; i <= 17; i++) {
		(i <= 16 ? sixteen : seventeen) += std::to_string(i) + ",";
	}
	// sixteen is "1,…,16," and seventeen becomes "1,…,17,"; the trailing comma is an empty value
	// and does not count.
	seventeen = sixteen + seventeen;
	std::string eight, nine;
	for (int i = 0; i < 9; i++) {
		(i < 8 ? eight : nine) += "p" + std::to_string(i) + "|";
	}
	// eight holds p0 to p7, each followed by "|"; nine adds p8.
	nine = eight + nine;
	const struct {
		std::string text;
		int max;
		const char *why; // empty: held whole
	} cases[] = {
		{"", 8, ""},
		{"a:" + sixteen, 8, ""},
		{"a:" + seventeen, 8, "gives a 17 control values where at most 16 are read"},
		{"a:1,,2,,,3," + std::string(14, ','), 8, ""}, // empty values are no values
		{std::string(63, 'L'), 8, ""},
		{std::string(64, 'L') + "  :1", 8, "names a plug-in of 64 characters where labels end at 63"},
		{eight + " | |", 8, ""}, // blank pieces fill nothing
		{nine, 8, "holds 9 plug-ins where at most 8 are read"},
		{"a|b", 1, "holds 2 plug-ins where at most 1 are read"},
	};
	for (const auto &c : cases) {
		// "untouched" shows that check writes an empty message when the text is held whole; it
		// returns 1 then and 0 when something would be lost.
		char why[160] = "untouched";
		EXPECT_EQ(svx_audio_ladspa_check(c.text.c_str(), c.max, why, sizeof why), *c.why ? 0 : 1) << c.text;
		EXPECT_STREQ(why, c.why) << c.text;
	}
	// A null text counts as held whole, and a null message buffer of size 0 is not written.
	EXPECT_EQ(svx_audio_ladspa_check(nullptr, 8, nullptr, 0), 1);
}

std::string print(const svx_ladspa_spec *specs, int count, int size = 1024)
{
	// One 'X' past size must survive, proving the printer writes at most size bytes, terminator
	// included.
	std::vector<char> buf(size + 1, 'X');
	svx_audio_ladspa_to_str(specs, count, buf.data(), size);
	EXPECT_EQ(buf[size], 'X') << "wrote past the buffer";
	return buf.data();
}

TEST(ChainText, PrintsAndParsesBack)
{
	const char *texts[] = {
		"!b| |a:1,2",
		"amp_mono:2 | lpf:440.5 | !hpf:-0.001,1e+06,3.14159",
		"x:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
		"a|b|c|d|e|f|g|h",
	};
	for (const char *t : texts) {
		svx_ladspa_spec specs[SVX_LADSPA_MAX_CHAIN];
		int n = svx_audio_parse_ladspa(t, specs, SVX_LADSPA_MAX_CHAIN);
		std::string printed = print(specs, n);
		// Both sides are parsed, so blank pieces and spacing in the source text do not matter,
		// only the entries.
		EXPECT_TRUE(same(parse(printed.c_str()), parse(t))) << t << " printed as " << printed;
	}

	svx_ladspa_spec specs[3];
	ASSERT_EQ(svx_audio_parse_ladspa("!b|a:1,2.5", specs, 3), 2);
	// Entries are joined by " | " and values by ",", with 2.5 printed as written.
	EXPECT_EQ(print(specs, 2), "!b | a:1,2.5");
	// Entries without a label are passed over, and separators go between
	// written entries only.
	specs[2] = specs[1];
	// An empty label makes this entry one the printer passes over.
	specs[1].label[0] = '\0';
	EXPECT_EQ(print(specs, 3), "!b | a:1,2.5");
}

TEST(ChainText, PrintCutsAndAlwaysTerminates)
{
	svx_ladspa_spec specs[2];
	ASSERT_EQ(svx_audio_parse_ladspa("abcdef:1,2|ghi", specs, 2), 2);
	// Size 4 leaves 3 characters and the terminator, cutting inside the label; size 9 gives the 8
	// characters "abcdef:1".
	EXPECT_EQ(print(specs, 2, 4), "abc");
	EXPECT_EQ(print(specs, 2, 9), "abcdef:1");
	EXPECT_EQ(print(specs, 2, 1), "");
	EXPECT_EQ(print(specs, 0), "");

	char buf[4] = "zzz";
	// Size 0 writes nothing, not even a terminator, so "zzz" stays.
	svx_audio_ladspa_to_str(specs, 2, buf, 0);
	EXPECT_STREQ(buf, "zzz");
	svx_audio_ladspa_to_str(specs, 2, nullptr, 10); // must not crash
}

} // namespace
