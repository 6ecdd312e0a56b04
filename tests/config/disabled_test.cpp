/* Sections switched off with ";;" in the raw file. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "support/conf_dir.h"

namespace {

// Writes text as a fresh config file through conf_dir and returns every disabled section the
// scanner reports, in the order the callback receives them.
std::vector<svx_disabled_section> scan(const std::string &text)
{
	conf_dir dir;
	std::string path = dir.conf(text);
	std::vector<svx_disabled_section> found;
	svx_config_scan_disabled(path.c_str(),
		[](const svx_disabled_section *s, void *arg) {
			// Copies the reported record by value into the vector passed through arg, so the
			// result holds its own data once the scan returns.
			static_cast<std::vector<svx_disabled_section> *>(arg)->push_back(*s);
		},
		&found);
	return found;
}

TEST(DisabledSections, CommentedOutSectionIsListed)
{
	// The live [live] section is not listed. Leading spaces before ";;", a trailing "\r" and the
	// capitalised key "Standing" are still read, so [old] gets host relay4, port 5311 and standing
	// yes.
	auto found = scan("[live]\nhost = a\n;;[old]\n;; host = relay4\n  ;;port= 5311\r\n;;Standing = yes\n");
	ASSERT_EQ(found.size(), 1u);
	EXPECT_STREQ(found[0].name, "old");
	EXPECT_STREQ(found[0].host, "relay4");
	EXPECT_EQ(found[0].port, 5311);
	EXPECT_STREQ(found[0].standing, "yes");
}

TEST(DisabledSections, DefaultsAndSeveralSections)
{
	// [a] has no keys, so it gets the defaults: empty host, port 5300 and empty standing. For [b],
	// the tab before "=" and the space inside "x y" are handled, and the unknown key and the line
	// without "=" are skipped.
	auto found = scan(";;[a]\n;;[b]\n;;HOST\t= x y\n;;other = 1\n;;no equals sign\n");
	ASSERT_EQ(found.size(), 2u);
	EXPECT_STREQ(found[0].name, "a");
	EXPECT_STREQ(found[0].host, "");
	EXPECT_EQ(found[0].port, 5300);
	EXPECT_STREQ(found[0].standing, "");
	EXPECT_STREQ(found[1].name, "b");
	EXPECT_STREQ(found[1].host, "x y");
}

TEST(DisabledSections, SingleSemicolonReservedNamesAndKeysOutsideIgnored)
{
	// A single semicolon does not disable a section, and a reserved name such as Settings is never
	// listed. A key before any header and a header without its closing bracket give no section
	// either.
	EXPECT_TRUE(scan(";[old]\n; host = relay4\n").empty());
	EXPECT_TRUE(scan(";;[Settings]\n;;host = x\n").empty());
	EXPECT_TRUE(scan(";;host = x\n;;[broken\n").empty());
}

TEST(DisabledSections, LiveHeaderEndsTheDisabledSection)
{
	// After [live], the ";;" lines belong to no disabled section, so previous.example and standing
	// = yes are not added to [old].
	auto found = scan(";;[old]\n;;host = old.example\n[live]\nhost = a\n;;host = previous.example\n"
		";;standing = yes\n");
	ASSERT_EQ(found.size(), 1u);
	EXPECT_STREQ(found[0].name, "old");
	EXPECT_STREQ(found[0].host, "old.example");
	EXPECT_STREQ(found[0].standing, "");

	/* Also an indented live header, and the disabled section after it. */
	found = scan(";;[a]\n  [live]\n;;port = 1\n;;[b]\n;;port = 2\n");
	ASSERT_EQ(found.size(), 2u);
	EXPECT_EQ(found[0].port, 5300);
	EXPECT_STREQ(found[1].name, "b");
	EXPECT_EQ(found[1].port, 2);
}

TEST(DisabledSections, ValuesAndNamesAreTrimmed)
{
	// The name inside the brackets is trimmed. Each value is cut at its ";" comment and trimmed,
	// so "5311\t;x" reads as 5311. The trailing [ settings ] is reserved and adds nothing.
	auto found = scan(";; [ relay ] \n;;standing = yes \n;;host = relay4 ; the old one\n;;port = 5311\t;x\n"
		";; [ settings ]\n;;host = nope\n");
	ASSERT_EQ(found.size(), 1u);
	EXPECT_STREQ(found[0].name, "relay");
	EXPECT_STREQ(found[0].standing, "yes");
	EXPECT_STREQ(found[0].host, "relay4");
	EXPECT_EQ(found[0].port, 5311);
}

TEST(DisabledSections, LongLinesAreReadWhole)
{
	/* A long value whose 512th character starts a bracketed text must not
	 * be taken for a header of its own. */
	std::string filler(600, 'x');
	// ";;comment = " is 12 characters, and the filler adds 499, so ";;[phantom]" starts at
	// character 512. A reader working in 511-byte pieces would see it as a header.
	std::string tail = filler.substr(0, 511 - 12) + ";;[phantom]";
	auto found = scan(";;[real]\n;;comment = " + tail + "\n;;host = " + filler + "\n;;port = 7\n");
	ASSERT_EQ(found.size(), 1u);
	EXPECT_STREQ(found[0].name, "real");
	// The 600-character host is cut to fill the field, leaving one byte for the terminator.
	EXPECT_EQ(strlen(found[0].host), sizeof(found[0].host) - 1);
	EXPECT_EQ(found[0].port, 7);
}

TEST(DisabledSections, MissingFileGivesNothing)
{
	int calls = 0;
	// An unreadable path makes no callback; calls stays 0.
	svx_config_scan_disabled("/nonexistent/vesk.conf",
		[](const svx_disabled_section *, void *arg) { ++*static_cast<int *>(arg); }, &calls);
	EXPECT_EQ(calls, 0);
}

TEST(ConfigNames, ReservedCategories)
{
	// Reserved names match regardless of case. A prefix such as "setting" and the empty name do
	// not match.
	for (const char *n : {"settings", "CALLSIGNS", "talkgroups", "sip_to_tg", "Tg_To_Sip"}) {
		EXPECT_EQ(svx_config_reserved(n), 1) << n;
	}
	for (const char *n : {"club", "setting", ""}) {
		EXPECT_EQ(svx_config_reserved(n), 0) << n;
	}
}

}  // namespace
