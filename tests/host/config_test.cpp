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

class ConfigLoader : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
		// string literal.
		char tmpl[] = "/tmp/vesk-host-config-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		// Relative names given to load resolve in this directory, as the file check at the end of
		// the first test shows.
		standin::set_config_dir(dir_);
		standin::log_clear();
	}
	void TearDown() override
	{
		// The two status values compared here are returned in place of a configuration, so only a
		// real configuration reaches ast_config_destroy.
		if (cfg_ && cfg_ != CONFIG_STATUS_FILEINVALID && cfg_ != CONFIG_STATUS_FILEUNCHANGED) {
			ast_config_destroy(cfg_);
		}
		// The single quotes hold because the mkdtemp name contains none; a failed removal fails
		// the test.
		std::string cmd = "rm -rf '" + dir_ + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}
	void write(const std::string &name, const std::string &text)
	{
		// The temporary stream is flushed and closed at the end of this statement, so the file is
		// complete before any load.
		std::ofstream(dir_ + "/" + name) << text;
	}
	struct ast_config *load(const std::string &name, unsigned flags = 0)
	{
		struct ast_flags f = {flags};
		// cfg_ keeps every result, status value or not, so TearDown can release it.
		cfg_ = ast_config_load2(name.c_str(), "host_test", f);
		return cfg_;
	}
	std::vector<std::string> categories()
	{
		std::vector<std::string> out;
		// Each call gets the previous name back, starting from NULL, so repeated names come out
		// once per occurrence in file order.
		for (char *c = ast_category_browse(cfg_, NULL); c; c = ast_category_browse(cfg_, c)) {
			out.push_back(c);
		}
		return out;
	}
	std::vector<std::pair<std::string, std::string>> keys(const char *category)
	{
		std::vector<std::pair<std::string, std::string>> out;
		// The category name is matched without regard to case, since the first test reads "Club"
		// through "club".
		for (struct ast_variable *v = ast_variable_browse(cfg_, category); v; v = v->next) {
			out.emplace_back(v->name, v->value);
		}
		return out;
	}

	std::string dir_;
	struct ast_config *cfg_ = nullptr;
};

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
	"[Club](template)\n"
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
	// Names keep their case, lose the "(template)" suffix and lose the tabs around "[last]".
	EXPECT_EQ(categories(), (std::vector<std::string>{"general", "empty", "Club", "last"}));

	using KV = std::vector<std::pair<std::string, std::string>>;
	// The file holds a\;b, so the backslash keeps the semicolon out of comment handling and the
	// value becomes a;b; the trailing comment and the spaces are dropped.
	EXPECT_EQ(keys("general"), (KV{{"host", "reflector.example"}, {"port", "5300"}, {"password", "a;b"}}));
	// Duplicates keep their order and their case, and "=>" yields the same name and value as "=".
	EXPECT_EQ(keys("club"), (KV{{"allow", "100"}, {"allow", "200"}, {"Allow", "300"}, {"blank", ""}}));
	// Only the first '=' splits the line: "x = y = z" gives name x and value "y = z".
	EXPECT_EQ(keys("last"), (KV{{"x", "y = z"}}));
	EXPECT_EQ(ast_variable_browse(cfg_, "empty"), nullptr);
	EXPECT_EQ(ast_variable_browse(cfg_, "nosuch"), nullptr);

	// Category and key both match without regard to case, and the first of the duplicates wins:
	// "100", not 200 or 300.
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "CLUB", "ALLOW"), "100");
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "general", "password"), "a;b");
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "club", "blank"), "");
	EXPECT_EQ(ast_variable_retrieve(cfg_, "general", "allow"), nullptr);
	EXPECT_EQ(ast_variable_retrieve(cfg_, "nosuch", "host"), nullptr);
	EXPECT_TRUE(standin::log_lines().empty());

	struct ast_variable *v = ast_variable_browse(cfg_, "club");
	ASSERT_NE(v, nullptr);
	// The "=>" form sets object to 1, and file holds the full path of the loaded file.
	EXPECT_EQ(v->object, 1);
	EXPECT_EQ(v->lineno, 11);
	EXPECT_EQ(std::string(v->file), dir_ + "/test.conf");
}

TEST_F(ConfigLoader, RepeatedCategoryNamesStaySeparate)
{
	// The second [a] stays its own category: k is found as "1" in the first one, j only in the
	// second one, and a NULL category searches them all.
	write("twice.conf", "[a]\nk=1\n[b]\n[a]\nk=2\nj=3\n");
	ASSERT_NE(load("twice.conf"), nullptr);
	EXPECT_EQ(categories(), (std::vector<std::string>{"a", "b", "a"}));
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "a", "k"), "1");
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "a", "j"), "3");
	EXPECT_STREQ(ast_variable_retrieve(cfg_, NULL, "j"), "3");
}

TEST_F(ConfigLoader, AbsolutePathIsUsedAsIs)
{
	write("abs.conf", "[x]\ny=1\n");
	ASSERT_NE(load(dir_ + "/abs.conf"), nullptr);
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "x", "y"), "1");
}

struct Outcome {
	const char *name;
	const char *text;  /* nullptr: no file at all */
	enum { kLoaded, kMissing, kInvalid } result;
	const char *logged; /* part of the error line, or nullptr for none */
};

// The fixture is reused, so each case gets its own directory and its own cleanup.
class ConfigOutcome : public ConfigLoader, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ConfigOutcome, TellsLoadedMissingAndInvalidApart)
{
	const Outcome &c = GetParam();
	if (c.text) {
		write("case.conf", c.text);
	}
	struct ast_config *cfg = load("case.conf");
	switch (c.result) {
	case Outcome::kLoaded:
		// Even an empty file or one with only comments yields a configuration, not a status value.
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
	if (c.logged) {
		auto lines = standin::log_lines();
		ASSERT_FALSE(lines.empty());
		// The error must be the last log line, and it names the line at fault, counted from 1.
		EXPECT_EQ(lines.back().level, __LOG_ERROR);
		EXPECT_NE(lines.back().text.find(c.logged), std::string::npos) << lines.back().text;
	}
}

// The lambda names each case after Outcome::name, so every name must be a unique identifier that
// gtest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigOutcome,
	::testing::Values(
		Outcome{"Missing", nullptr, Outcome::kMissing, nullptr},
		Outcome{"EmptyFile", "", Outcome::kLoaded, nullptr},
		Outcome{"OnlyComments", "; a\n;; [disabled]\n;;host=x\n", Outcome::kLoaded, nullptr},
		Outcome{"NoNewlineAtEnd", "[a]\nb=c", Outcome::kLoaded, nullptr},
		Outcome{"CrLfLines", "[a]\r\nb = c\r\n", Outcome::kLoaded, nullptr},
		Outcome{"LineWithoutEquals", "[a]\nb=c\njunk line\n", Outcome::kInvalid, "line 3"},
		Outcome{"KeyBeforeCategory", "b=c\n[a]\n", Outcome::kInvalid, "line 1"},
		Outcome{"UnterminatedHeader", "[a]\n[broken\nb=c\n", Outcome::kInvalid, "line 2"},
		Outcome{"EmptyKey", "[a]\n= value\n", Outcome::kInvalid, "line 2"}),
	[](const ::testing::TestParamInfo<Outcome> &info) { return std::string(info.param.name); });

TEST_F(ConfigLoader, CrLfValuesCarryNoCarriageReturn)
{
	write("crlf.conf", "[a]\r\nb = c\r\n");
	ASSERT_NE(load("crlf.conf"), nullptr);
	EXPECT_STREQ(ast_variable_retrieve(cfg_, "a", "b"), "c");
}

TEST_F(ConfigLoader, DirectoryIsNotAFile)
{
	// A directory with the file's name counts as missing, not as invalid.
	ASSERT_EQ(mkdir((dir_ + "/sub.conf").c_str(), 0700), 0);
	EXPECT_EQ(load("sub.conf"), CONFIG_STATUS_FILEMISSING);
}

TEST_F(ConfigLoader, UnchangedFileIsReportedOnlyWhenAsked)
{
	write("u.conf", "[a]\nb=c\n");
	struct ast_config *first = load("u.conf");
	ASSERT_NE(first, nullptr);
	ast_config_destroy(first);
	// first is already destroyed, so cfg_ is cleared to keep TearDown from destroying it twice.
	cfg_ = nullptr;
	// With CONFIG_FLAG_FILEUNCHANGED an unchanged file yields only the status value; without the
	// flag the next load parses the file again.
	EXPECT_EQ(load("u.conf", CONFIG_FLAG_FILEUNCHANGED), CONFIG_STATUS_FILEUNCHANGED);
	struct ast_config *again = load("u.conf");
	EXPECT_NE(again, CONFIG_STATUS_FILEUNCHANGED);
	EXPECT_NE(again, nullptr);
}

TEST_F(ConfigLoader, StatusValuesAreSafeToBrowseAndDestroy)
{
	// Status values and NULL are accepted by browse, retrieve and destroy, and the lookups return
	// null.
	EXPECT_EQ(ast_category_browse(CONFIG_STATUS_FILEINVALID, NULL), nullptr);
	EXPECT_EQ(ast_variable_retrieve(CONFIG_STATUS_FILEMISSING, "a", "b"), nullptr);
	EXPECT_EQ(ast_variable_browse(CONFIG_STATUS_FILEINVALID, "a"), nullptr);
	ast_config_destroy(CONFIG_STATUS_FILEINVALID);
	ast_config_destroy(NULL);
}

}  // namespace
