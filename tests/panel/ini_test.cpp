/* Writing a section's keys into a configuration text: only those keys of
 * that section change, every other byte stays. */
#include <gtest/gtest.h>

#include "vesk-panel/ini.h"

namespace {

using vesk_panel::IniKey;
using vesk_panel::ini_set_keys;

struct EditCase {
	const char *what;
	const char *before;
	const char *section;
	std::vector<IniKey> keys;
	const char *after;
};

TEST(IniSetKeys, ChangesOnlyTheSectionsKeys)
{
	const EditCase cases[] = {
		{"key present: value replaced in place, spacing and comment kept",
			"[a]\nhost = h\nrx_gain=1   ; louder\ntg = 9\n", "a", {{"rx_gain", "6"}},
			"[a]\nhost = h\nrx_gain=6   ; louder\ntg = 9\n"},
		{"key absent: added after the section's last setting, before the next section's comment",
			"[a]\nhost = h\n\n; the next one\n[b]\nhost = i\n", "a", {{"rx_gain", "6"}},
			"[a]\nhost = h\nrx_gain = 6\n\n; the next one\n[b]\nhost = i\n"},
		{"same key in another section untouched",
			"[b]\nrx_gain = 1\n[a]\nrx_gain = 2\n[c]\nrx_gain = 3\n", "a", {{"rx_gain", "-4.5"}},
			"[b]\nrx_gain = 1\n[a]\nrx_gain = -4.5\n[c]\nrx_gain = 3\n"},
		{"commented-out section and commented-out key are not the section or the key",
			";[a]\n;rx_gain = 1\n[a]\n; rx_gain = 2\nhost = h\n", "a", {{"rx_gain", "3"}},
			";[a]\n;rx_gain = 1\n[a]\n; rx_gain = 2\nhost = h\nrx_gain = 3\n"},
		{"CRLF endings kept, new lines get CRLF",
			"[a]\r\nrx_gain = 1\r\n[b]\r\n", "a", {{"rx_gain", "2"}, {"tx_gain", "3"}},
			"[a]\r\nrx_gain = 2\r\ntx_gain = 3\r\n[b]\r\n"},
		{"last section without a trailing newline",
			"[a]\nhost = h", "a", {{"rx_gain", "2"}},
			"[a]\nhost = h\nrx_gain = 2\n"},
		{"last line a key without newline, replaced: still no newline",
			"[a]\nrx_gain = 1", "a", {{"rx_gain", "2"}},
			"[a]\nrx_gain = 2"},
		{"removing a key drops its line; a missing one to remove is nothing",
			"[a]\nrx_lim_ceil_db = -3 ; soft\nhost = h\n", "a", {{"rx_lim_ceil_db", std::nullopt}, {"tx_lim_ceil_db", std::nullopt}},
			"[a]\nhost = h\n"},
		{"key matched ignoring case, as the host reads it; header name exact",
			"[A]\nRX_GAIN = 1\n[a]\nRX_GAIN = 1\n", "a", {{"rx_gain", "2"}},
			"[A]\nRX_GAIN = 1\n[a]\nRX_GAIN = 2\n"},
		{"empty value with a comment right after '='",
			"[a]\nrx_ladspa =;none yet\n", "a", {{"rx_ladspa", "amp_mono:2"}},
			"[a]\nrx_ladspa =amp_mono:2 ;none yet\n"},
		{"header with a template and blanks; section with no settings",
			"  [a](tpl)  ; first\n[b]\n", "a", {{"rx_gain", "1"}, {"rx_ladspa", ""}},
			"  [a](tpl)  ; first\nrx_gain = 1\nrx_ladspa =\n[b]\n"},
	};
	for (const EditCase &c : cases) {
		std::string out, err;
		ASSERT_TRUE(ini_set_keys(c.before, c.section, c.keys, &out, &err)) << c.what << ": " << err;
		EXPECT_EQ(out, c.after) << c.what;
	}
}

TEST(IniSetKeys, RefusesAMissingSectionAndValuesThatWouldBreakTheLine)
{
	const std::string text = "[a]\nhost = h\n;[b]\n";
	struct Case {
		const char *section;
		std::string value;
		const char *error;
	} cases[] = {
		{"b", "1", "no section [b]"},
		{"A", "1", "no section [A]"},
		{"a", "1\n[c]", "line break"},
		{"a", "1\rx", "line break"},
		{"a", "1 ; x", "semicolon"},
	};
	for (const Case &c : cases) {
		std::string out = "untouched", err;
		EXPECT_FALSE(ini_set_keys(text, c.section, {{"rx_gain", c.value}}, &out, &err)) << c.section << c.value;
		EXPECT_NE(err.find(c.error), std::string::npos) << err;
		EXPECT_EQ(out, "untouched");
	}
}

TEST(IniParse, ReadsSectionsAndValuesAsTheHostDoes)
{
	const auto s = vesk_panel::ini_parse(
		"; top\n[a]\nhost = h  ; where\nname = x\\;y\n;[gone]\n;;[old]\n[b](t)\nrx_eq => 1,2\n");
	ASSERT_EQ(s.size(), 2u);
	EXPECT_EQ(s[0].name, "a");
	EXPECT_EQ(s[0].get("HOST").value_or("?"), "h");
	EXPECT_EQ(s[0].get("name").value_or("?"), "x;y");
	EXPECT_FALSE(s[0].get("rx_eq"));
	EXPECT_EQ(s[1].name, "b");
	EXPECT_EQ(s[1].get("rx_eq").value_or("?"), "1,2");
}

}  // namespace
