/* TG filters: token joining, duplicates, the length limit, TG switching. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/time.h"
}

#include "support/case_name.h"
#include "trunk/filter.h"
#include "trunk_fixture.h"

namespace {

struct filter_case {
	const char *what;
	std::vector<std::string> lists; /* added in order */
	std::string want;
};

/* Shown in place of the raw bytes of a case in test listings. */
void PrintTo(const filter_case &c, std::ostream *os)
{
	*os << c.what;
}

class FilterAdd : public ::testing::TestWithParam<filter_case> {};

TEST_P(FilterAdd, JoinsTokensOnce)
{
	const filter_case &c = GetParam();
	char out[SVX_FILTER_SIZE] = "";
	char seen[SVX_FILTER_SEEN][SVX_FILTER_TOKEN];
	int seen_count = 0, pos = 0;
	for (const std::string &l : c.lists) {
		pos = trunk_filter_add(l.c_str(), out, pos, seen, &seen_count);
	}
	EXPECT_EQ(std::string(out), c.want);
	EXPECT_EQ(pos, (int) c.want.size());
}

/* n tokens "1000", "1001", ... joined by commas. */
std::string tokens(int from, int n)
{
	std::string s;
	for (int i = 0; i < n; i++) {
		s += (i ? "," : "") + std::to_string(from + i);
	}
	return s;
}

const filter_case filter_cases[] = {
	{"single TG", {"240"}, "240"},
	{"duplicate across lists", {"240", "240"}, "240"},
	{"monitor list then channels", {"91,240", "240", "240"}, "91,240"},
	{"compared as text", {"0240", "240"}, "0240,240"},
	{"comma, blank and tab separate", {"91, 240\t262"}, "91,240,262"},
	{"empty items skipped", {",,91,,  ,240,"}, "91,240"},
	{"nothing to add", {"", " , "}, ""},
	/* Two channels' lists: after 254 characters the next token does not fit
	 * and is left out whole (no cut-off TG at the end), as is every later one. */
	{"cut at 255 keeps whole tokens", {tokens(1000, 30), tokens(2000, 30), "7"},
		tokens(1000, 30) + "," + tokens(2000, 21)},
	/* 254 characters plus ",7" would need 256: left out. */
	{"one character too many", {tokens(1000, 51), "7"}, tokens(1000, 51)},
	/* 251 characters plus ",123" is exactly 255: kept. */
	{"exactly 255 characters", {tokens(1000, 50) + ",9", "123"}, tokens(1000, 50) + ",9,123"},
	{"token longer than a remembered entry is still a duplicate",
		{"123456789012345678901234567", "123456789012345678901234567"}, "123456789012345678901234567"},
	/* 249 characters, then 115 tokens (in lists of 23) that do not fit must
	 * not fill the duplicate table: the second 7 is still recognised. */
	{"tokens left out are not remembered",
		{tokens(100000000, 25), tokens(1000000000, 23), tokens(1000000023, 23), tokens(1000000046, 23),
			tokens(1000000069, 23), tokens(1000000092, 23), "7", "7"},
		tokens(100000000, 25) + ",7"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FilterAdd, ::testing::ValuesIn(filter_cases), case_name());

using Filter = trunk_test;

const svx_endpoint sat = make_endpoint("localhost", 1, "pbx", "s");

TEST_F(Filter, RebuiltFromMonitorListAndChannels)
{
	int peer;
	svx_trunk *t = socket_trunk(sat, &peer);
	ast_copy_string(t->monitor, "91,240", sizeof(t->monitor));
	ASSERT_EQ(trunk_attach(channel("a", 240), &sat, "a"), 0);
	ASSERT_EQ(trunk_attach(channel("b", 240), &sat, "b"), 0);
	char f[256];
	trunk_filter_copy(t, f, sizeof(f));
	EXPECT_STREQ(f, "91,240");

	svx_pvt *c = channel("c", 262);
	ast_copy_string(c->filter, "91 240\t262", sizeof(c->filter));
	t->filter_dirty = 0;
	ASSERT_EQ(trunk_attach(c, &sat, "c"), 0);
	trunk_filter_copy(t, f, sizeof(f));
	EXPECT_STREQ(f, "91,240,262");
	EXPECT_TRUE(t->filter_dirty);

	/* Rebuilt and marked even when nothing changed. */
	t->filter_dirty = 0;
	trunk_rebuild_filter(t);
	EXPECT_TRUE(t->filter_dirty);
	drop(c);
	trunk_filter_copy(t, f, sizeof(f));
	EXPECT_STREQ(f, "91,240");
}

TEST_F(Filter, SetTgRenamesNodeAndRebuilds)
{
	standin::clock_freeze();
	int peer;
	svx_trunk *t = socket_trunk(sat, &peer);
	svx_pvt *p = channel("club", 240);
	ASSERT_EQ(trunk_attach(p, &sat, "club"), 0);

	svx_set_tg(p, 262);
	const struct timeval switched = ast_tvnow();
	EXPECT_EQ(p->tg, 262u);
	EXPECT_STREQ(p->node, "sip-tg262");
	EXPECT_STREQ(p->filter, "262");
	EXPECT_EQ(ast_tvcmp(p->tg_changed, switched), 0);
	char f[256];
	trunk_filter_copy(t, f, sizeof(f));
	EXPECT_STREQ(f, "262");

	/* Back to the default: the revert clock keeps the last switch. */
	standin::clock_advance_ms(5000);
	svx_set_tg(p, 240);
	EXPECT_STREQ(p->node, "sip-tg240");
	EXPECT_STREQ(p->filter, "240");
	EXPECT_EQ(ast_tvcmp(p->tg_changed, switched), 0);
	trunk_filter_copy(t, f, sizeof(f));
	EXPECT_STREQ(f, "240");
	standin::clock_real();
}

TEST_F(Filter, SetTgWithoutTrunk)
{
	svx_pvt *p = channel("club", 240);
	svx_set_tg(p, 91);
	EXPECT_STREQ(p->node, "sip-tg91");
	EXPECT_STREQ(p->filter, "91");
	EXPECT_FALSE(ast_tvzero(p->tg_changed));
}

}  // namespace
