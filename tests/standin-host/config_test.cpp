/* The configuration loader: syntax, order, lookups and the three outcomes. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/config.h"
#include "asterisk/logger.h"
#include "asterisk/paths.h"
}
#include "standin/host.h"

namespace {

// Each test gets a fresh temporary directory as the config directory, so relative names passed to
// load resolve there. TearDown destroys a loaded config and then removes the directory.
class ConfigLoader : public ::testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/vesk-host-config-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		standin::set_config_dir(dir_);
		standin::log_clear();
	}
	void TearDown() override
	{
		// The FILEINVALID and FILEUNCHANGED markers are not passed to ast_config_destroy here.
		if (cfg_ && cfg_ != CONFIG_STATUS_FILEINVALID && cfg_ != CONFIG_STATUS_FILEUNCHANGED) {
			ast_config_destroy(cfg_);
		}
		std::string cmd = "rm -rf '" + dir_ + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}
	void write(const std::string &name, const std::string &text)
	{
		std::ofstream(dir_ + "/" + name) << text;
	}
	// Keeps the result in cfg_ for the helpers and TearDown. flags carries load options such as
	// CONFIG_FLAG_FILEUNCHANGED.
	struct ast_config *load(const std::string &name, unsigned flags = 0)
	{
		struct ast_flags f = {flags};
		cfg_ = ast_config_load2(name.c_str(), "host_test", f);
		return cfg_;
	}
	std::vector<std::string> categories()
	{
		std::vector<std::string> out;
		// NULL starts the walk, and each returned name is passed back to get the next category in
		// file order.
		for (char *c = ast_category_browse(cfg_, NULL); c; c = ast_category_browse(cfg_, c)) {
			out.push_back(c);
		}
		return out;
	}
	std::vector<std::pair<std::string, std::string>> keys(const char *category)
	{
		std::vector<std::pair<std::string, std::string>> out;
		// Lists every key of the named category in file order, duplicates included.
		for (struct ast_variable *v = ast_variable_browse(cfg_, category); v; v = v->next) {
			out.emplace_back(v->name, v->value);
		}
		return out;
	}

	std::string dir_;
	struct ast_config *cfg_ = nullptr;
};

// Covers comments, blank lines, an escaped semicolon, a category holding only a comment, the "=>"
// form, keys differing only by case, an empty value, a tab-indented header, and a value that
// contains '='.
const char kSample[] =
	"; leading comment\n"
	"\n"
	"[general]\n"
	"host = reflector.example ; trailing comment\n"
	"port=5300\n"
	"  password   =  a\\;b  \n"
	"\n"
	"[empty]\n"
	"; nothing here\n"
	"[Club]\n"
	"allow => 100\n"
	"allow = 200\n"
	"Allow = 300\n"
	"blank =\n"
	"\t[last]\t\n"
	"x = y = z\n";

TEST_F(ConfigLoader, ReadsCategoriesAndKeysInFileOrder)
{
	write("test.conf", kSample);
	ASSERT_NE(load("test.conf"), nullptr);
	ASSERT_NE(cfg_, CONFIG_STATUS_FILEINVALID);
	EXPECT_EQ(categories(), (std::vector<std::string>{"general", "empty", "Club", "last"}));

	using KV = std::vector<std::pair<std::string, std::string>>;
	// Spaces around key and value are trimmed and trailing comments dropped, while "\;" stays as a
	// literal semicolon: "  password   =  a\;b  " gives "a;b".
	EXPECT_EQ(keys("general"), (KV{{"host", "reflector.example"}, {"port", "5300"}, {"password", "a;b"}}));
	// "club" finds [Club], so category lookup ignores case; keys keep their case, and every
	// duplicate stays.
	EXPECT_EQ(keys("club"), (KV{{"allow", "100"}, {"allow", "200"}, {"Allow", "300"}, {"blank", ""}}));
	// Only the first '=' splits the line: "x = y = z" gives key x and value "y = z".
	EXPECT_EQ(keys("last"), (KV{{"x", "y = z"}}));
	EXPECT_EQ(ast_variable_browse(cfg_, "empty"), nullptr);
	EXPECT_EQ(ast_variable_browse(cfg_, "nosuch"), nullptr);

	// Retrieval ignores case in both names and returns the first match: "ALLOW" gives "100", not
	// 200 or 300.
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "CLUB", "ALLOW"), "100");
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "general", "password"), "a;b");
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "club", "blank"), "");
	EXPECT_EQ(ast_variable_retrieve(cfg_, "general", "allow"), nullptr);
	EXPECT_EQ(ast_variable_retrieve(cfg_, "nosuch", "host"), nullptr);
	EXPECT_TRUE(standin::log_lines().empty());

	struct ast_variable *v = ast_variable_browse(cfg_, "club");
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->object, 1);
	EXPECT_EQ(v->lineno, 11);
	EXPECT_EQ(std::string(v->file), dir_ + "/test.conf");
}

TEST_F(ConfigLoader, RepeatedCategoryNamesStaySeparate)
{
	write("twice.conf", "[a]\nk=1\n[b]\n[a]\nk=2\nj=3\n");
	ASSERT_NE(load("twice.conf"), nullptr);
	// The second [a] is a separate category, not merged into the first.
	EXPECT_EQ(categories(), (std::vector<std::string>{"a", "b", "a"}));
	/* Lookups by name use the first of them only, as browsing does. */
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "a", "k"), "1");
	EXPECT_EQ(ast_variable_retrieve(cfg_, "a", "j"), nullptr);
	EXPECT_EQ(keys("a").size(), 1u);
	// A NULL category searches every category, so j is found in the second [a].
	EXPECT_STREQ(ast_variable_retrieve(cfg_, NULL, "j"), "3");
	/* The name handed out by browsing reaches the later one. */
	char *second = ast_category_browse(cfg_, ast_category_browse(cfg_, ast_category_browse(cfg_, NULL)));
	ASSERT_NE(second, nullptr);
	EXPECT_STREQ(ast_variable_retrieve(cfg_, second, "j"), "3");
	EXPECT_STREQ(ast_variable_browse(cfg_, second)->value, "2");
}

TEST_F(ConfigLoader, AbsolutePathIsUsedAsIs)
{
	write("abs.conf", "[x]\ny=1\n");
	ASSERT_NE(load(dir_ + "/abs.conf"), nullptr);
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "x", "y"), "1");
}

// One row of the parameterised table; name becomes the test's suffix.
struct Outcome {
	const char *name;
	const char *text;  /* nullptr: no file at all */
	enum { kLoaded, kMissing, kInvalid } result;
	const char *logged; /* part of the last line logged, or nullptr for none */
	int level;          /* the level of that line */
};

class ConfigOutcome : public ConfigLoader, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ConfigOutcome, TellsLoadedMissingAndInvalidApart)
{
	const Outcome &c = GetParam();
	if (c.text) {
		write("case.conf", c.text);
	}
	// When text is nullptr no file is written, so "case.conf" is missing.
	struct ast_config *cfg = load("case.conf");
	switch (c.result) {
	case Outcome::kLoaded:
		EXPECT_NE(cfg, CONFIG_STATUS_FILEMISSING);
		EXPECT_NE(cfg, CONFIG_STATUS_FILEINVALID);
		break;
	case Outcome::kMissing:
		EXPECT_EQ(cfg, CONFIG_STATUS_FILEMISSING);
		break;
	case Outcome::kInvalid:
		EXPECT_EQ(cfg, CONFIG_STATUS_FILEINVALID);
		break;
	}
	// Only the last logged line is checked, and only when the case names one.
	if (c.logged) {
		auto lines = standin::log_lines();
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ(lines.back().level, c.level);
		EXPECT_NE(lines.back().text.find(c.logged), std::string::npos) << lines.back().text;
	}
}

// In this table a missing #tryinclude is silent while a missing #include makes the load invalid.
// Lines without '=' or without a name, #exec, unknown directives and unclosed block comments only
// warn.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigOutcome,
	::testing::Values(
		Outcome{"Missing", nullptr, Outcome::kMissing, nullptr},
		Outcome{"EmptyFile", "", Outcome::kLoaded, nullptr},
		Outcome{"OnlyComments", "; a\n;; [disabled]\n;;host=x\n", Outcome::kLoaded, nullptr},
		Outcome{"NoNewlineAtEnd", "[a]\nb=c", Outcome::kLoaded, nullptr},
		Outcome{"CrLfLines", "[a]\r\nb = c\r\n", Outcome::kLoaded, nullptr},
		Outcome{"LineWithoutEquals", "[a]\nb=c\njunk line\n", Outcome::kLoaded,
			"No '=' (equal sign) in line 3 of", __LOG_WARNING},
		Outcome{"EmptyKey", "[a]\n= value\n", Outcome::kLoaded, "No variable name in line 2 of", __LOG_WARNING},
		Outcome{"KeyBeforeCategory", "b=c\n[a]\n", Outcome::kInvalid, "No category context for line 1",
			__LOG_WARNING},
		Outcome{"UnterminatedHeader", "[a]\n[broken\nb=c\n", Outcome::kInvalid, "no closing ']', line 2",
			__LOG_WARNING},
		Outcome{"UnclosedOptions", "[a](!\n", Outcome::kInvalid, "no closing ')', line 1", __LOG_WARNING},
		Outcome{"MissingBase", "[a](tpl)\n", Outcome::kInvalid,
			"Inheritance requested, but category 'tpl' does not exist, line 1", __LOG_WARNING},
		Outcome{"AdditionToNothing", "[a](+)\nb=c\n", Outcome::kInvalid,
			"Category addition requested, but category 'a' does not exist, line 1", __LOG_WARNING},
		Outcome{"MissingInclude", "[a]\n#include \"nowhere.conf\"\n", Outcome::kInvalid,
			"The file 'nowhere.conf' was listed as a #include but it does not exist.", __LOG_ERROR},
		Outcome{"SelfInclude", "[a]\n#include case.conf\n", Outcome::kInvalid, "does not exist", __LOG_ERROR},
		Outcome{"MissingTryInclude", "[a]\n#tryinclude nowhere.conf\nb=c\n", Outcome::kLoaded, nullptr, 0},
		Outcome{"ExecRefused", "[a]\n#exec /bin/echo k=v\nb=c\n", Outcome::kLoaded,
			"Cannot perform #exec unless execincludes option is enabled", __LOG_WARNING},
		Outcome{"UnknownDirective", "[a]\n#frobnicate x\n", Outcome::kLoaded,
			"Unknown directive '#frobnicate' at line 2", __LOG_WARNING},
		Outcome{"UnterminatedBlockComment", "[a]\n;-- open\nb=c\n", Outcome::kLoaded,
			"Unterminated comment detected beginning on line 2", __LOG_WARNING}),
	[](const ::testing::TestParamInfo<Outcome> &info) { return std::string(info.param.name); });

TEST_F(ConfigLoader, TemplatesAreInheritedAndHidden)
{
	write("t.conf",
		"[tpl](!)\nhost = a\nport = 1\n"
		"[club](tpl)\nport = 2\nlogin = x\n"
		"[copy](club)\n"
		"[club](+)\nextra = 3\n"
		"[both](tpl,!)\n");
	ASSERT_NE(load("t.conf"), nullptr);
	ASSERT_NE(cfg_, CONFIG_STATUS_FILEINVALID);
	// Categories marked (!) are templates and are not browsed, so tpl and both are left out.
	// [club](+) adds to the existing club instead of making another category.
	EXPECT_EQ(categories(), (std::vector<std::string>{"club", "copy"}));

	using KV = std::vector<std::pair<std::string, std::string>>;
	/* Inherited keys come first, so a lookup finds the template's value. */
	EXPECT_EQ(keys("club"), (KV{{"host", "a"}, {"port", "1"}, {"port", "2"}, {"login", "x"}, {"extra", "3"}}));
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "club", "port"), "1");
	/* A copy takes what its base held at that point of the file. */
	EXPECT_EQ(keys("copy"), (KV{{"host", "a"}, {"port", "1"}, {"port", "2"}, {"login", "x"}}));
	/* Templates are found only when every category is searched. */
	EXPECT_EQ(ast_variable_browse(cfg_, "tpl"), nullptr);
	EXPECT_EQ(ast_variable_retrieve(cfg_, "tpl", "host"), nullptr);
	EXPECT_EQ(ast_variable_browse(cfg_, "both"), nullptr);
	// Only the NULL search reaches the template's host.
	EXPECT_STREQ(ast_variable_retrieve(cfg_, NULL, "host"), "a");
	EXPECT_TRUE(standin::log_lines().empty());
}

TEST_F(ConfigLoader, IncludesJoinTheFileWhereTheyStand)
{
	write("keys.conf", "extra = 1 ; from the included file\n[inc]\nk = v\n");
	write("more.conf", "[more]\nm = 1\n");
	write("main.conf",
		"[a]\nfirst = 0\n#include \"keys.conf\"\nafter = 2\n"
		"#include <more.conf>\n#tryinclude nowhere.conf\n[b]\n");
	ASSERT_NE(load("main.conf"), nullptr);
	ASSERT_NE(cfg_, CONFIG_STATUS_FILEINVALID);
	// An included file's categories take the place of its #include line, so inc comes between a
	// and more, and b comes last.
	EXPECT_EQ(categories(), (std::vector<std::string>{"a", "inc", "more", "b"}));
	using KV = std::vector<std::pair<std::string, std::string>>;
	/* Keys of the included file before its first header go to the
	 * including file's category; the including file's next keys too. */
	EXPECT_EQ(keys("a"), (KV{{"first", "0"}, {"extra", "1"}, {"after", "2"}}));
	EXPECT_EQ(keys("inc"), (KV{{"k", "v"}}));
	EXPECT_EQ(keys("more"), (KV{{"m", "1"}}));
	// Keys from an included file record that file's path.
	EXPECT_EQ(std::string(ast_variable_browse(cfg_, "inc")->file), dir_ + "/keys.conf");
	EXPECT_TRUE(standin::log_lines().empty());
}

TEST_F(ConfigLoader, CommentsBlocksEscapesAndAppends)
{
	write("c.conf",
		"[a]\n"
		";-- a block comment\n[hidden]\nk = v\n--; after = 1\n"
		"b = 1 ;-- inline --; 2\n"
		"c = x\\;y ; comment\n"
		";--- three dashes are a plain comment\n"
		"d = 1\nd += , 2 \n"
		"\\#hash = 3\n"
		"[ spaced ]\n"
		"e = 5\n");
	ASSERT_NE(load("c.conf"), nullptr);
	ASSERT_NE(cfg_, CONFIG_STATUS_FILEINVALID);
	// The block from ";--" to "--;" swallows [hidden] and k = v, and the text after "--;" is read
	// as a line, giving after = 1.
	EXPECT_EQ(categories(), (std::vector<std::string>{"a", " spaced "}));
	using KV = std::vector<std::pair<std::string, std::string>>;
	// The inline block leaves "1  2" with two spaces, "+=" appends ", 2" to d's earlier "1", and
	// "\#" keeps "#hash" as a key rather than a directive.
	EXPECT_EQ(keys("a"), (KV{{"after", "1"}, {"b", "1  2"}, {"c", "x;y"}, {"d", "1 , 2"}, {"#hash", "3"}}));
	/* The name between the brackets is taken as written. */
	EXPECT_EQ(ast_variable_browse(cfg_, "spaced"), nullptr);
	EXPECT_STREQ(ast_variable_retrieve(cfg_, " spaced ", "e"), "5");
	EXPECT_TRUE(standin::log_lines().empty());
}

/* The file the real-host phase loads in the real host too: what the stand-in
 * reads from it is written down next to it. */
TEST(ConfigFixture, TemplatesAndIncludeReadAsWrittenDown)
{
	/* Found from this source file when not run by ctest. */
	const char *src = getenv("VESK_SOURCE_DIR");
	std::string here = __FILE__;
	std::string dir = (src ? std::string(src) + "/tests" : here.substr(0, here.rfind("/host/"))) +
		"/realhost/fixtures/templates";
	standin::set_config_dir(dir);
	struct ast_flags flags = {0};
	struct ast_config *cfg = ast_config_load2("vesk.conf", "fixture_test", flags);
	ASSERT_NE(cfg, nullptr);
	ASSERT_NE(cfg, CONFIG_STATUS_FILEINVALID);

	std::ifstream expected(dir + "/expected.txt");
	ASSERT_TRUE(expected);
	int checked = 0;
	// In expected.txt, blank lines and '#' lines are skipped. A "categories" line gives the browse
	// order joined by commas, and every other line is category, key and value, with "(none)" for a
	// missing key.
	for (std::string line; std::getline(expected, line);) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		std::vector<std::string> f;
		// Splits on each tab and keeps empty fields between adjacent tabs.
		for (size_t pos = 0;;) {
			size_t tab = line.find('\t', pos);
			f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
			if (tab == std::string::npos) {
				break;
			}
			pos = tab + 1;
		}
		if (f[0] == "categories") {
			std::string seen;
			for (char *c = ast_category_browse(cfg, NULL); c; c = ast_category_browse(cfg, c)) {
				seen += (seen.empty() ? "" : ",") + std::string(c);
			}
			EXPECT_EQ(seen, f[1]);
		} else {
			ASSERT_EQ(f.size(), 3u) << line;
			const char *v = ast_variable_retrieve(cfg, f[0].c_str(), f[1].c_str());
			EXPECT_EQ(v ? std::string(v) : "(none)", f[2]) << f[0] << " " << f[1];
		}
		checked++;
	}
	// Requiring more than ten checked lines catches an expected.txt that is empty or unread.
	EXPECT_GT(checked, 10);
	ast_config_destroy(cfg);
}

TEST_F(ConfigLoader, CrLfValuesCarryNoCarriageReturn)
{
	write("crlf.conf", "[a]\r\nb = c\r\n");
	ASSERT_NE(load("crlf.conf"), nullptr);
	// The carriage return is not part of the value, so it reads "c".
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "a", "b"), "c");
}

TEST_F(ConfigLoader, DirectoryIsNotAFile)
{
	ASSERT_EQ(mkdir((dir_ + "/sub.conf").c_str(), 0700), 0);
	// A directory under the config's name counts as missing.
	EXPECT_EQ(load("sub.conf"), CONFIG_STATUS_FILEMISSING);
}

TEST_F(ConfigLoader, UnchangedFileIsReportedOnlyWhenAsked)
{
	write("u.conf", "[a]\nb=c\n");
	struct ast_config *first = load("u.conf");
	ASSERT_NE(first, nullptr);
	ast_config_destroy(first);
	// Cleared so that TearDown does not destroy the already freed first config.
	cfg_ = nullptr;
	// With CONFIG_FLAG_FILEUNCHANGED an unmodified file gives the marker; without the flag the
	// same file loads in full again.
	EXPECT_EQ(load("u.conf", CONFIG_FLAG_FILEUNCHANGED), CONFIG_STATUS_FILEUNCHANGED);
	struct ast_config *again = load("u.conf");
	EXPECT_NE(again, CONFIG_STATUS_FILEUNCHANGED);
	EXPECT_NE(again, nullptr);
}

TEST_F(ConfigLoader, StatusValuesAreSafeToBrowseAndDestroy)
{
	// Browse, retrieve and destroy accept the status markers and NULL, giving nullptr or doing
	// nothing.
	EXPECT_EQ(ast_category_browse(CONFIG_STATUS_FILEINVALID, NULL), nullptr);
	EXPECT_EQ(ast_variable_retrieve(CONFIG_STATUS_FILEMISSING, "a", "b"), nullptr);
	EXPECT_EQ(ast_variable_browse(CONFIG_STATUS_FILEINVALID, "a"), nullptr);
	ast_config_destroy(CONFIG_STATUS_FILEINVALID);
	ast_config_destroy(NULL);
}

}  // namespace
