/* The channel table and a record's received-frame queue. */
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/utils.h"
}

#include "channel/pvt.h"

namespace {

/* Which record svx_find picks; the reference it took is dropped again. */
svx_pvt *found(const char *section)
{
	svx_pvt *p = svx_find(section);
	svx_pvt_free(p);
	return p;
}

class ChannelTable : public ::testing::Test {
protected:
	void TearDown() override
	{
		for (svx_pvt *p : made_) {
			svx_channel_table_remove(p);
			svx_pvt_free(p);
		}
	}
	svx_pvt *listed(const char *section)
	{
		svx_pvt *p = svx_pvt_alloc();
		ast_copy_string(p->section, section, sizeof(p->section));
		made_.push_back(p);
		last_slot_ = svx_channel_table_add(p);
		return p;
	}
	int last_slot_ = -1;

private:
	std::vector<svx_pvt *> made_;
};

TEST_F(ChannelTable, EmptyTable)
{
	EXPECT_EQ(svx_active_channels(), 0);
	EXPECT_EQ(found("club"), nullptr);
}

TEST_F(ChannelTable, FindIgnoresCaseAndTakesLowestSlot)
{
	listed("other");
	svx_pvt *first = listed("club");
	listed("club");
	EXPECT_EQ(found("CLUB"), first);
	EXPECT_EQ(found("clu"), nullptr);
	EXPECT_EQ(svx_active_channels(), 3);

	/* A freed slot is taken again by the next record. */
	svx_channel_table_remove(first);
	EXPECT_EQ(svx_active_channels(), 2);
	svx_pvt *again = listed("Club");
	EXPECT_EQ(last_slot_, 1);
	EXPECT_EQ(found("club"), again);
}

TEST_F(ChannelTable, ThirtyThirdChannelIsNotListed)
{
	for (int i = 0; i < SVX_MAX_CHANNELS; i++) {
		listed("club");
		ASSERT_EQ(last_slot_, i);
	}
	svx_pvt *extra = listed("extra");
	EXPECT_EQ(last_slot_, -1);
	EXPECT_EQ(svx_active_channels(), SVX_MAX_CHANNELS);
	EXPECT_EQ(found("extra"), nullptr);
	svx_channel_table_remove(extra); /* not listed: nothing happens */
	EXPECT_EQ(svx_active_channels(), SVX_MAX_CHANNELS);
}

TEST(ReceivedQueue, OldestFirstAndClearedOnFree)
{
	svx_pvt *p = svx_pvt_alloc();
	EXPECT_EQ(p->pipe[0], -1);
	EXPECT_EQ(p->pipe[1], -1);
	EXPECT_EQ(svx_rxq_pop(p), nullptr);
	ast_mutex_lock(&p->rxq_lock);
	for (uint16_t s = 7; s < 10; s++) {
		auto *e = static_cast<svx_rxq_entry *>(ast_calloc(1, sizeof(svx_rxq_entry)));
		e->seq = s;
		e->len = 1;
		svx_rxq_append(p, e);
	}
	EXPECT_EQ(svx_rxq_count(p), 3);
	svx_rxq_entry *e = svx_rxq_pop(p);
	ast_mutex_unlock(&p->rxq_lock);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->seq, 7);
	ast_free(e);
	svx_pvt_free(p); /* frees the two left; the leak checker would tell */
}

/* Played entries go back to the channel and the next pushes fill them
 * again, so a talk in steady state allocates nothing; a full queue and
 * a full spare list still free what they drop. */
TEST(ReceivedQueue, PlayedEntriesAreFilledAgainAndAllFreedOnFree)
{
	svx_pvt *p = svx_pvt_alloc();
	const uint8_t pkt[3] = {1, 2, 3};
	ASSERT_EQ(svx_rxq_push(p, pkt, sizeof(pkt)), 1);
	ast_mutex_lock(&p->rxq_lock);
	svx_rxq_entry *played = svx_rxq_pop(p);
	svx_rxq_recycle(p, played);
	ast_mutex_unlock(&p->rxq_lock);

	ASSERT_EQ(svx_rxq_push(p, pkt, 2), 1);
	ast_mutex_lock(&p->rxq_lock);
	EXPECT_EQ(reinterpret_cast<svx_rxq_entry *>(p->rxq.next), played) << "the played entry came back";
	EXPECT_EQ(played->seq, 1);
	EXPECT_EQ(played->len, 2);
	ast_mutex_unlock(&p->rxq_lock);

	/* Past the cap the oldest go; more spares than kept are freed. */
	for (int i = 0; i < SVX_RXQ_CAP + 2 * SVX_RXQ_SPARE; i++) {
		svx_rxq_push(p, pkt, sizeof(pkt));
	}
	ast_mutex_lock(&p->rxq_lock);
	EXPECT_EQ(svx_rxq_count(p), SVX_RXQ_CAP);
	for (int i = 0; i < 2 * SVX_RXQ_SPARE; i++) {
		svx_rxq_recycle(p, svx_rxq_pop(p));
	}
	EXPECT_EQ(p->rxq_spare_len, SVX_RXQ_SPARE);
	ast_mutex_unlock(&p->rxq_lock);
	svx_pvt_free(p); /* queued and kept entries alike; the leak checker would tell */
}

TEST(ChannelRecord, LookupKeepsTheRecordAliveAfterItsOwnerLetsGo)
{
	svx_pvt *p = svx_pvt_alloc();
	ast_copy_string(p->section, "club", sizeof(p->section));
	ASSERT_GE(svx_channel_table_add(p), 0);
	svx_pvt *held = svx_find("club");
	ASSERT_EQ(held, p);
	/* The owner hangs up: out of the table, its reference dropped. */
	svx_channel_table_remove(p);
	svx_pvt_free(p);
	EXPECT_EQ(found("club"), nullptr);
	/* Still writable (the address checker would tell), freed by the last drop. */
	ast_copy_string(held->node, "sip-tg240", sizeof(held->node));
	EXPECT_EQ(held->refs, 1);
	svx_pvt_free(held);
}

}  // namespace
