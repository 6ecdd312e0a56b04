/* TG switches and reverts, the TG lists the parent reads, and which
 * TalkerStarts ring on a standing trunk. */
#include <gtest/gtest.h>

#include "link_fixture.h"
#include "support/case_name.h"
#include "proto/tg_list.h"
#include "trunk/filter.h"
#include "trunk/standing.h"
#include "trunk/worker_rx.h"

namespace {

using Revert = link_test;

// Copies the trunk's current filter into a local buffer and returns it as a string, so the tests
// can compare it with EXPECT_EQ.
std::string trunk_filter(svx_trunk *t)
{
	char f[256];
	trunk_filter_copy(t, f, sizeof(f));
	return f;
}

TEST_F(Revert, SwitchAndRevertRestoreTheConfiguredFilterAndName)
{
	int peer;
	svx_trunk *t = socket_trunk(ep, &peer);
	svx_pvt *p = channel("club", 240);
	ast_copy_string(p->filter, "91,240,262", sizeof(p->filter));
	// filter_cfg holds the configured list; the revert below must bring filter back to exactly
	// this '91,240,262'.
	ast_copy_string(p->filter_cfg, p->filter, sizeof(p->filter_cfg));
	ASSERT_EQ(trunk_attach(p, &ep, "club"), 0);
	ASSERT_EQ(p->trunk, t);
	EXPECT_EQ(trunk_filter(t), "91,240,262");

	// Both are set to known values first, so the switch visibly clears rx_talker and marks the
	// node list dirty.
	p->rx_talker = 1;
	t->nodes_dirty = 0;
	svx_set_tg(p, 2620);
	EXPECT_STREQ(p->node, "sip-tg2620");
	EXPECT_EQ(trunk_filter(t), "2620");
	EXPECT_EQ(p->rx_talker.load(), 0) << "the old TG's talker is not the new one's";
	EXPECT_TRUE(t->nodes_dirty);

	/* A talk in progress holds the automatic revert off. */
	struct {
		const char *what;
		void (*set)(svx_pvt *, int);
	} busy[] = {
		{"keyed", [](svx_pvt *q, int v) { q->keyed = v; }},
		{"talking", [](svx_pvt *q, int v) { q->tx_talker = v; }},
		{"holding", [](svx_pvt *q, int v) { q->hold_pending = v; }},
	};
	// Each busy flag is raised on its own, the locked revert must refuse (return 0) and leave TG
	// 2620, and the flag is cleared so the next case tests only its own flag.
	for (const auto &b : busy) {
		b.set(p, 1);
		{
			// The _locked revert is called with the trunk's nodes_lock held, as the guard
			// provides.
			svx_mutex_guard g(&t->nodes_lock);
			EXPECT_EQ(svx_revert_tg_locked(p), 0) << b.what;
		}
		EXPECT_EQ(p->tg, 2620u) << b.what;
		b.set(p, 0);
	}

	/* The operator's revert does not wait for the talk to end. */
	t->nodes_dirty = 0;
	// keyed is set only around the call, to show the operator's svx_revert_tg restores TG, node
	// name and filter even mid-talk.
	p->keyed = 1;
	svx_revert_tg(p);
	p->keyed = 0;
	EXPECT_EQ(p->tg, 240u);
	EXPECT_STREQ(p->node, "sip-tg240");
	EXPECT_STREQ(p->filter, "91,240,262");
	EXPECT_EQ(trunk_filter(t), "91,240,262");
	EXPECT_TRUE(t->nodes_dirty);
	EXPECT_TRUE(t->filter_dirty);
}

// With the clock frozen, time moves only by the test's steps: 50 s linked plus 20 s held down
// makes 70 s past the 60 s timeout, yet the TG stays 2620 until the link is back.
TEST_F(Revert, TemporaryTgRevertsAfterItsTimeoutOnlyWhileConnected)
{
	standin::clock_freeze();
	svx_pvt *p = channel("club", 240);
	p->tg_timeout = 60;
	ASSERT_EQ(trunk_attach(p, &ep, "club"), 0);
	svx_trunk *t = p->trunk;
	ASSERT_TRUE(wait_up(t));
	svx_set_tg(p, 2620);
	ASSERT_TRUE(wait_log("VESK[sat1]: FILTER updated to '2620'\n"));

	/* Held down over the deadline: nothing reverts without a link. */
	advance_live(50000);
	t->held_down = 1;
	ASSERT_TRUE(wait([&] { return !t->connected; }));
	standin::clock_advance_ms(20000);
	settle();
	EXPECT_EQ(locked(t, [&] { return (uint32_t) p->tg; }), 2620u);

	standin::log_clear();
	t->held_down = 0;
	trunk_wake(t);
	const char *notice = "VESK/club: TG auto-revert to default 240 (60 s timeout)\n";
	ASSERT_TRUE(wait_log(notice));
	EXPECT_EQ(locked(t, [&] { return (uint32_t) p->tg; }), 240u);
	EXPECT_TRUE(wait([&] {
		for (const auto &s : parent.satellites()) {
			if (s.authed && s.filter == "240") {
				return true;
			}
		}
		return false;
	}));
	// Only one revert notice: the revert after reconnecting does not repeat.
	EXPECT_EQ(standin::log_count("TG auto-revert"), 1u);
}

// One svx_tg_list_has case: the TG list text, the TG, and the expected 1 or 0.
struct ListCase {
	const char *what;
	const char *list;
	uint32_t tg;
	int has;
};

class TgList : public ::testing::TestWithParam<ListCase> {};

TEST_P(TgList, MatchesAsTheParentReadsIt)
{
	EXPECT_EQ(svx_tg_list_has(GetParam().list, GetParam().tg), GetParam().has);
}

// For example, '24*' matches 24 and 2499 but '240*' does not match 24; ranges include both ends;
// 4294967296 is one past the largest uint32_t and matches nothing.
INSTANTIATE_TEST_SUITE_P(Tokens, TgList,
	::testing::Values(ListCase{"exact", "91,240", 240, 1}, ListCase{"exact_other", "91,240", 24, 0},
		ListCase{"prefix", "24*", 2499, 1}, ListCase{"prefix_is_itself", "24*", 24, 1},
		ListCase{"prefix_shorter_tg", "240*", 24, 0}, ListCase{"range_low", "2427-2438", 2427, 1},
		ListCase{"range_high", "2427-2438", 2438, 1}, ListCase{"range_out", "2427-2438", 2439, 0},
		ListCase{"blanks", " 91 , 240 ", 240, 1}, ListCase{"empty", "", 240, 0},
		ListCase{"not_a_number", "abc,-,*x", 0, 0}, ListCase{"too_big", "4294967296", 0, 0}),
	case_name());

/* vesk-parent reads a satellite's filter as the real parent's TgFilter
 * does: tokens it cannot read are left out, and a filter left with none
 * passes every TG. */
struct ParentFilterCase {
	const char *what;
	const char *filter;
	uint32_t tg;
	bool passes;
};

class ParentFilter : public ::testing::TestWithParam<ParentFilterCase> {};

TEST_P(ParentFilter, PassesAsTheRealParentReadsIt)
{
	EXPECT_EQ(vesk_parent::TgFilter(GetParam().filter).passes(GetParam().tg), GetParam().passes);
}

// Unlike svx_tg_list_has, an empty filter here passes every TG; '240x' reads as 240 from its
// leading digits, and '0' is a real TG that blocks 240.
INSTANTIATE_TEST_SUITE_P(Filters, ParentFilter,
	::testing::Values(ParentFilterCase{"empty_passes_all", "", 4711, true},
		ParentFilterCase{"blank_tokens_pass_all", " , ", 4711, true},
		ParentFilterCase{"exact", "91,240", 240, true}, ParentFilterCase{"exact_other", "91,240", 24, false},
		ParentFilterCase{"zero_is_a_tg", "0", 240, false}, ParentFilterCase{"prefix", "24*", 2499, true},
		ParentFilterCase{"prefix_longer_than_the_tg", "240*", 24, false},
		ParentFilterCase{"range", "2427-2438", 2430, true}, ParentFilterCase{"range_out", "2427-2438", 2439, false},
		ParentFilterCase{"leading_digits_count", "240x", 240, true},
		ParentFilterCase{"unreadable_left_out", "abc,91", 240, false},
		ParentFilterCase{"only_unreadable_passes_all", "abc", 240, true}),
	case_name());

// A socket trunk monitoring 91, every TG starting with 26, and 2427 to 2438.
class Ringing : public link_test {
protected:
	void SetUp() override
	{
		link_test::SetUp();
		t = socket_trunk(ep, &peer);
		ast_copy_string(t->monitor, "91,26*,2427-2438", sizeof(t->monitor));
	}

	// worker_ring_claim_locked expects nodes_lock held, so the helper takes it for each claim.
	int claim(uint32_t tg)
	{
		svx_mutex_guard g(&t->nodes_lock);
		return worker_ring_claim_locked(t, tg);
	}

	svx_trunk *t = nullptr;
	int peer = -1;
};

// Trace: 240 is not monitored; 91 rings once and again only after svx_orig_clear; 2620 matches 26*
// but a channel carries it; 2430 falls in the range; 262 matches 26* but the trunk is not
// standing.
TEST_F(Ringing, OnlyMonitoredTgsThatNobodyCarriesRingOnce)
{
	EXPECT_EQ(claim(240), 0) << "not monitored";
	EXPECT_EQ(claim(0), 0);
	EXPECT_EQ(claim(91), 1);
	EXPECT_EQ(claim(91), 0) << "still ringing";
	svx_orig_clear(t, 91);
	EXPECT_EQ(claim(91), 1) << "after its TalkerStop";

	svx_pvt *p = channel("club", 2620);
	ASSERT_EQ(trunk_attach(p, &ep, "club"), 0);
	EXPECT_EQ(claim(2620), 0) << "carried by a channel";
	EXPECT_EQ(claim(2430), 1);

	t->standing = 0;
	EXPECT_EQ(claim(262), 0) << "only standing trunks ring";
	t->standing = 1;

	// Claims TGs from 2600 upward until orig_count reaches SVX_MAX_ORIG, so the next claim finds
	// the list full.
	for (uint32_t tg = 2600; t->orig_count < SVX_MAX_ORIG; tg++) {
		claim(tg);
	}
	EXPECT_EQ(claim(2699), 0) << "the list is full";
}

}  // namespace
