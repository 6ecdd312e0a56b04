/* Reading a configuration text as the host reads it, and writing a
 * section's keys where the host reads them: only those keys of that
 * section change, every other byte stays, and a key that lives elsewhere
 * (an included file, a template) is refused with where it is. */
#include <gtest/gtest.h>

#include "node/node_run.h"
#include "vesk-panel/ini.h"

namespace {

using vesk_panel::IniFile;
using vesk_panel::IniKey;
using vesk_panel::ini_read;

// One edit: the text before, the section to edit, the keys to set, and the exact text expected
// after.
struct EditCase {
	const char *what;
	const char *before;
	const char *section;
	std::vector<IniKey> keys;
	const char *after;
};

/* Reads text as dir's vesk.conf and writes keys into section. */
bool set_keys(const std::string &dir, const std::string &text, const std::string &section,
	const std::vector<IniKey> &keys, std::string *out, std::string *err)
{
	// The edit runs only if the read succeeds. dir is also handed to ini_read as the directory,
	// and the refusal test's "#include more.conf" is resolved to dir's more.conf.
	IniFile file;
	return ini_read(dir + "/vesk.conf", text, dir, &file, err) &&
		vesk_panel::ini_set_keys(file, text, section, keys, out, err);
}

TEST(IniSetKeys, ChangesOnlyTheSectionsKeys)
{
	// An IniKey with std::nullopt removes the key, while an empty string writes "key =". Lines
	// between ";--" and "--;" are a block comment. "[a](+)" adds to [a], and its copies of a key
	// are changed with the rest.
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
		{"a block-commented copy of the section is left as it is",
			";-- the old one:\n[a]\nrx_gain = 1\n--;\n[a]\nhost = h\n;-- rx_gain = 2 --; rx_gain = 4\n", "a",
			{{"rx_gain", "3"}, {"tx_gain", "1"}},
			";-- the old one:\n[a]\nrx_gain = 1\n--;\n[a]\nhost = h\n;-- rx_gain = 2 --; rx_gain = 3\ntx_gain = 1\n"},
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
		{"key and section matched ignoring case: the first [a] of any case is the one the host reads",
			"[A]\nRX_GAIN = 1\n[a]\nRX_GAIN = 1\n", "a", {{"rx_gain", "2"}},
			"[A]\nRX_GAIN = 2\n[a]\nRX_GAIN = 1\n"},
		{"every copy of a key in the section's own lines, additions included",
			"[a]\nrx_gain = 1\nrx_gain = 2\n[b]\n[a](+)\nrx_gain = 3\n", "a", {{"rx_gain", "4"}},
			"[a]\nrx_gain = 4\nrx_gain = 4\n[b]\n[a](+)\nrx_gain = 4\n"},
		{"empty value with a comment right after '='",
			"[a]\nrx_ladspa =;none yet\n", "a", {{"rx_ladspa", "amp_mono:2"}},
			"[a]\nrx_ladspa =amp_mono:2 ;none yet\n"},
		{"header with a template and blanks; section with no settings",
			"[tpl](!)\nhost = h\n  [a](tpl)  ; first\n[b]\n", "a", {{"rx_gain", "1"}, {"rx_ladspa", ""}},
			"[tpl](!)\nhost = h\n  [a](tpl)  ; first\nrx_gain = 1\nrx_ladspa =\n[b]\n"},
	};
	// One directory serves all cases, since none of their texts include another file.
	NodeDir dir;
	for (const EditCase &c : cases) {
		std::string out, err;
		// Failing to edit stops the test at that case, printing the error given.
		ASSERT_TRUE(set_keys(dir.path(), c.before, c.section, c.keys, &out, &err)) << c.what << ": " << err;
		EXPECT_EQ(out, c.after) << c.what;
	}
}

TEST(IniSetKeys, RefusesWhatWouldNotTakeEffectSayingWhere)
{
	NodeDir dir;
	dir.write("more.conf", "[c]\nhost = h\n[a](+)\ntx_gain = 1\n");
	const std::string conf = dir.path() + "/vesk.conf";
	const std::string text =
		"[a]\nhost = h\n;[b]\n"
		"[tpl](!)\nrx_gain = 2\n"
		"[d](tpl)\nrx_gain = 5\n"
		"#include more.conf\n"
		"[e]\nrx_gain = 1 ;-- a comment\nthat goes on --;\n"
		"[f]\nrx_gain = 1\nrx_gain += 2\n";
	// Each case pairs one key to write into one section with the exact refusal message expected.
	struct Case {
		const char *section;
		IniKey key;
		std::string error;
	} cases[] = {
		{"b", {"rx_gain", "1"}, "there is no section [b]"},
		{"tpl", {"rx_gain", "1"}, "there is no section [tpl]"},
		{"a", {"rx_gain", "1\n[c]"}, "the value of rx_gain holds a line break or a semicolon"},
		{"a", {"rx_gain", "1\rx"}, "the value of rx_gain holds a line break or a semicolon"},
		{"a", {"rx_gain", "1 ; x"}, "the value of rx_gain holds a line break or a semicolon"},
		{"a", {"rx_gain", std::string(vesk_conf::kMaxLine, '1')},
			"rx_gain of [a] would be a line longer than the host reads (8191 characters)"},
		{"c", {"rx_gain", "1"}, "[c] is in " + dir.path() + "/more.conf line 1, a file Save does not change; change it there"},
		{"a", {"tx_gain", "2"}, "tx_gain of [a] is set in " + dir.path() + "/more.conf line 4, a file Save does not change; change it there"},
		{"d", {"rx_gain", "1"}, "rx_gain of [d] comes from the template [tpl] (" + conf +
			" line 5), which Save does not change; change it there"},
		{"d", {"rx_gain", std::nullopt}, "rx_gain of [d] comes from the template [tpl] (" + conf +
			" line 5), which Save does not change; change it there"},
		{"e", {"rx_gain", std::nullopt}, "cannot remove rx_gain of [e]: " + conf +
			" line 10 shares its line with a block comment; remove it by hand"},
		{"e", {"tx_gain", "1"}, "cannot add tx_gain to [e]: " + conf + " line 10 opens a block comment; add it by hand"},
		{"f", {"rx_gain", "3"}, "rx_gain of [f] is joined from several lines (" + conf + " line 13); edit it by hand"},
	};
	for (const Case &c : cases) {
		// out starts as "untouched" so that a refusal can be shown to write nothing to it.
		std::string out = "untouched", err;
		// Each case writes a single key, so its error names only that key.
		EXPECT_FALSE(set_keys(dir.path(), text, c.section, {c.key}, &out, &err)) << c.section << " " << c.key.key;
		EXPECT_EQ(err, c.error);
		EXPECT_EQ(out, "untouched");
	}
}

TEST(IniRead, ReadsSectionsAndValuesAsTheHostDoes)
{
	NodeDir dir;
	dir.write("more.conf", "[c]\nhost = i\n");
	IniFile f;
	std::string err;
	// The text covers an escaped "\;" kept as ";", a commented ";[gone]", a block comment hiding
	// [hidden], a template [t](!), "=>" read as "=", an include, and a later [A].
	ASSERT_TRUE(ini_read(dir.path() + "/vesk.conf",
		"; top\n[a]\nhost = h  ; where\nname = x\\;y\n;[gone]\n;;[old]\n;--\n[hidden]\nhost = x\n--;\n"
		"[t](!)\nrx_eq => 1,2\nrx_gain = 3\n[b](t)\nrx_gain = 4\n#include \"more.conf\"\n[A]\nhost = second\n",
		dir.path(), &f, &err)) << err;
	// Three sections, a, b and c: the template, the block-commented section and the later [A] make
	// none of their own.
	ASSERT_EQ(f.sections.size(), 3u);
	EXPECT_EQ(f.sections[0].name, "a");
	// Keys are looked up ignoring case, and the later [A] does not replace [a]'s host.
	EXPECT_EQ(f.sections[0].get("HOST").value_or("?"), "h");
	EXPECT_EQ(f.sections[0].get("name").value_or("?"), "x;y");
	EXPECT_FALSE(f.sections[0].get("rx_eq"));
	EXPECT_EQ(f.sections[1].name, "b");
	// [b] inherits rx_eq from its template [t], while [a] has none.
	EXPECT_EQ(f.sections[1].get("rx_eq").value_or("?"), "1,2");
	EXPECT_EQ(f.sections[1].get("rx_gain").value_or("?"), "3") << "the template's key comes first";
	EXPECT_EQ(f.sections[2].name, "c");

	// Inheriting from a category that does not exist fails. The message follows the host's wording
	// and names the line and file.
	EXPECT_FALSE(ini_read(dir.path() + "/vesk.conf", "[a](missing)\n", dir.path(), &f, &err));
	EXPECT_EQ(err, dir.path() + "/vesk.conf is not valid: Inheritance requested, but category 'missing' does not "
		"exist, line 1 of " + dir.path() + "/vesk.conf");
}

}  // namespace
