/* Sections switched off with ";;" in the raw file. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "support/conf_dir.h"

namespace {

std::vector<svx_disabled_section> scan(const std::string &text)
{
	conf_dir dir;
	std::string path = dir.conf(text);
	std::vector<svx_disabled_section> found;
	svx_config_scan_disabled(path.c_str(),
		[](const svx_disabled_section *s, void *arg) {
			static_cast<std::vector<svx_disabled_section> *>(arg)->push_back(*s);
		},
		&found);
	return found;
}

TEST(DisabledSections, CommentedOutSectionIsListed)
{
	auto found = scan("[live]\nhost = a\n;;[old]\n;; host = relay4\n  ;;port= 5311\r\n;;Standing = yes\n");
	ASSERT_EQ(found.size(), 1u);
	EXPECT_STREQ(found[0].name, "old");
	EXPECT_STREQ(found[0].host, "relay4");
	EXPECT_EQ(found[0].port, 5311);
	EXPECT_STREQ(found[0].standing, "yes");
}

TEST(DisabledSections, DefaultsAndSeveralSections)
{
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
	EXPECT_TRUE(scan(";[old]\n; host = relay4\n").empty());
	EXPECT_TRUE(scan(";;[Settings]\n;;host = x\n").empty());
	EXPECT_TRUE(scan(";;host = x\n;;[broken\n").empty());
}

TEST(DisabledSections, MissingFileGivesNothing)
{
	int calls = 0;
	svx_config_scan_disabled("/nonexistent/vesk.conf",
		[](const svx_disabled_section *, void *arg) { ++*static_cast<int *>(arg); }, &calls);
	EXPECT_EQ(calls, 0);
}

TEST(ConfigNames, ReservedCategories)
{
	for (const char *n : {"settings", "CALLSIGNS", "talkgroups", "sip_to_tg", "Tg_To_Sip"}) {
		EXPECT_EQ(svx_config_reserved(n), 1) << n;
	}
	for (const char *n : {"club", "setting", ""}) {
		EXPECT_EQ(svx_config_reserved(n), 0) << n;
	}
}

}  // namespace
