/* Access rules: rule texts against extensions and TGs. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/config.h"
}

#include "config/access.h"
#include "support/case_name.h"
#include "support/conf_dir.h"

namespace {

// One row of the rule table: the rules of [club], the direction checked, the caller extension, the
// TG and the expected result (1 allow, 0 deny).
struct access_case {
	const char *what;
	std::vector<std::string> rules; /* values of access_ keys, in file order */
	const char *direction;
	// A null extension stands for a call with no caller number.
	const char *ext;                /* NULL: no caller number */
	unsigned tg;
	int allowed;
};

/* Shown in place of the raw bytes of a case in test listings. */
void PrintTo(const access_case &c, std::ostream *os)
{
	*os << c.what;
}

class AccessRules : public ::testing::TestWithParam<access_case> {};

TEST_P(AccessRules, FirstMatchingRuleDecides)
{
	const access_case &c = GetParam();
	conf_dir dir;
	// Keys are access_0, access_1 and so on, in vector order, so file order matches the order the
	// case lists.
	std::string text = "[club]\nhost = h\n";
	for (size_t i = 0; i < c.rules.size(); i++) {
		text += "access_" + std::to_string(i) + " = " + c.rules[i] + "\n";
	}
	// A deny-all rule in another section; the allowing cases show that [other]'s rules never apply
	// to [club].
	text += "[other]\naccess_x = both any any deny\n";
	dir.conf(text);

	struct ast_flags flags = {0};
	struct ast_config *cfg = ast_config_load2("vesk.conf", "chan_vesk", flags);
	ASSERT_NE(cfg, nullptr);
	ASSERT_NE(cfg, CONFIG_STATUS_FILEINVALID);
	// The rules are read straight from the loaded config for section "club".
	EXPECT_EQ(svx_access_check(cfg, "club", c.direction, c.ext, c.tg), c.allowed) << c.what;
	ast_config_destroy(cfg);
}

// Rule fields are direction, extension pattern, TG pattern and action; any missing action allows,
// and a reversed range like 300-200 matches between its bounds.
const access_case access_cases[] = {
	{"no rules allow everything", {}, "sip2tg", "100", 91, 1},
	{"range denies inside", {"sip2tg 100-199 any deny", "both any any"}, "sip2tg", "150", 5, 0},
	{"range leaves outside to next rule", {"sip2tg 100-199 any deny", "both any any"}, "sip2tg", "200", 5, 1},
	{"sip2tg rule ignored for tg2sip", {"sip2tg 100-199 any deny"}, "tg2sip", "150", 5, 1},
	{"both denies TG in sip2tg", {"both any 2620 deny"}, "sip2tg", "1", 2620, 0},
	{"both denies TG in tg2sip", {"both any 2620 deny"}, "tg2sip", "1", 2620, 0},
	{"both leaves other TGs", {"both any 2620 deny"}, "sip2tg", "1", 2621, 1},
	{"reversed range, missing action allows", {"tg2sip 300-200 91", "tg2sip any any deny"}, "tg2sip", "250", 91, 1},
	{"reversed range excludes outside", {"tg2sip 300-200 91", "tg2sip any any deny"}, "tg2sip", "301", 91, 0},
	{"only extension given: matching caller", {"sip2tg 100", "sip2tg any any deny"}, "sip2tg", "100", 7, 1},
	{"only extension given: other caller", {"sip2tg 100", "sip2tg any any deny"}, "sip2tg", "101", 7, 0},
	{"absent caller not matched by pattern", {"sip2tg 100-199 any deny"}, "sip2tg", nullptr, 7, 1},
	{"absent caller matched by any", {"sip2tg any any deny"}, "sip2tg", nullptr, 7, 0},
	{"absent caller matched by missing pattern", {"sip2tg"}, "sip2tg", nullptr, 7, 1},
	{"direction alone matches everything", {"Sip2TG"}, "sip2tg", nullptr, 7, 1},
	{"two blanks give an empty field", {"sip2tg  any deny"}, "sip2tg", "100", 7, 1},
	{"caller without digits reads 0 in a range", {"sip2tg 0-9 any deny"}, "sip2tg", "alice", 7, 0},
	{"first match wins", {"sip2tg any any deny", "sip2tg 100"}, "sip2tg", "100", 7, 0},
	{"direction and action ignore case", {"BOTH ANY 5 DENY"}, "sip2tg", "1", 5, 0},
	{"exact text is case-sensitive", {"sip2tg Alice any deny"}, "sip2tg", "alice", 5, 1},
	{"other action word allows", {"sip2tg any any permit", "sip2tg any any deny"}, "sip2tg", "1", 5, 1},
	{"rule without direction skipped", {" any any deny"}, "sip2tg", "1", 5, 1},
	{"unknown direction skipped", {"inbound any any deny"}, "sip2tg", "1", 5, 1},
	{"text after the fourth field ignored", {"sip2tg any any deny trailing words"}, "sip2tg", "1", 5, 0},
	{"tab separates fields", {"sip2tg\t100\t5\tdeny"}, "sip2tg", "100", 5, 0},
	{"doubled blank before deny still denies", {"sip2tg any any  deny", "both any any"}, "sip2tg", "1", 5, 0},
	{"mixed run of blanks and tabs is one separator", {"sip2tg \t100\t 5 \t deny"}, "sip2tg", "100", 5, 0},
	{"doubled blanks keep a denying range rule", {"tg2sip  200-300   91  deny", "both any any"}, "tg2sip", "250",
		91, 0},
};

// case_name builds each test name from the case's "what" text.
INSTANTIATE_TEST_SUITE_P(Cases, AccessRules, ::testing::ValuesIn(access_cases), case_name());

/* A misspelt action keeps allowing but is reported, naming the rule; the
 * two proper words and a missing action are not. */
TEST(AccessRules, UnknownActionWordIsWarnedAbout)
{
	const struct {
		const char *rule;
		const char *warning; /* expected warning, or NULL for none */
	} cases[] = {
		{"sip2tg any any denny",
			"VESK: [club] access_typo = sip2tg any any denny: unknown action 'denny' read as allow\n"},
		{"sip2tg 100 any permit",
			"VESK: [club] access_typo = sip2tg 100 any permit: unknown action 'permit' read as allow\n"},
		{"sip2tg any any ALLOW", nullptr},
		{"sip2tg any any deny", nullptr},
		{"sip2tg any any", nullptr},
	};
	for (const auto &c : cases) {
		conf_dir dir;
		dir.conf(std::string("[club]\nhost = h\naccess_typo = ") + c.rule + "\n");
		struct ast_flags flags = {0};
		struct ast_config *cfg = ast_config_load2("vesk.conf", "chan_vesk", flags);
		ASSERT_NE(cfg, nullptr);
		ASSERT_NE(cfg, CONFIG_STATUS_FILEINVALID);
		// Cleared after loading so only warnings from the check itself are seen.
		standin::log_clear();
		int allowed = svx_access_check(cfg, "club", "sip2tg", "100", 5);
		// Only a rule containing "deny" denies; "denny" has no "deny" inside, so it allows.
		EXPECT_EQ(allowed, strstr(c.rule, "deny") ? 0 : 1) << c.rule;
		if (c.warning) {
			EXPECT_TRUE(standin::log_has(c.warning)) << c.rule;
		} else {
			// Correctly spelt actions, in any case, and a missing action must log nothing at all.
			EXPECT_TRUE(standin::log_lines().empty()) << c.rule;
		}
		ast_config_destroy(cfg);
	}
}

// An empty pattern never matches; "any" in any case matches null and empty; ranges are inclusive
// and read leading digits, so "15abc" is 15; a bound that is not a number reads 0, so "5-" covers
// 0 to 5 and "x-y" only 0; "-5" and "2620" compare as exact text.
TEST(AccessMatch, PatternForms)
{
	struct {
		const char *pattern;
		const char *value;
		int match;
	} cases[] = {
		{"", "100", 0},       {"any", nullptr, 1},  {"ANY", "", 1},      {"100", nullptr, 0},
		{"100", "", 0},       {"100-199", "100", 1}, {"100-199", "199", 1}, {"100-199", "99", 0},
		{"-5", "-5", 1},      {"-5", "5", 0},       {"5-", "7", 0},      {"5-", "0", 1},
		{"x-y", "0", 1},      {"10-20", "15abc", 1}, {"2620", "02620", 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(svx_access_match(c.pattern, c.value), c.match)
			<< "'" << c.pattern << "' vs '" << (c.value ? c.value : "(null)") << "'";
	}
}

}  // namespace
