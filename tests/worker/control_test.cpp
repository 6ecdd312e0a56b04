/* Holding a link down, a parent that stops reading or answering, and
 * stopping: none of it may freeze a caller or leave a trunk behind. */
#include <gtest/gtest.h>

#include <string.h>

#include "link_fixture.h"

namespace {

using Control = link_test;

TEST_F(Control, HeldDownDropsTheLinkWithinATickAndClearingReconnects)
{
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	parent.talker_start(240, "FAR");
	ASSERT_TRUE(wait([&] { return a->rx_talker.load() == 1; }));

	/* The flag alone is enough: the connected loop checks it. */
	t->held_down = 1;
	ASSERT_TRUE(wait([&] { return !t->connected && parent.authenticated() == 0; }));
	EXPECT_EQ(a->rx_talker.load(), 0);
	settle();
	EXPECT_EQ(parent.accepted(), 1) << "no dialling while held down";

	t->held_down = 0;
	trunk_wake(t);
	EXPECT_TRUE(wait_up(t, 2));
}

TEST_F(Control, DownWhileWaitingForTheHelloIsNotLost)
{
	parent.hello_mode(vesk_parent::HelloMode::Stall);
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait([&] { return parent.accepted() == 1; }));
	settle(200); /* our Hello is out */
	t->held_down = 1;
	trunk_kick(t);
	settle();
	parent.hello_mode(vesk_parent::HelloMode::Normal);
	settle();
	EXPECT_FALSE(t->connected);
	EXPECT_EQ(parent.accepted(), 1);
	EXPECT_FALSE(standin::log_contains("expected parent Hello")) << "a hold is no failed handshake";

	t->held_down = 0;
	trunk_wake(t);
	EXPECT_TRUE(wait_up(t, 1, 2));
}

TEST_F(Control, ParentSilentForFifteenSecondsIsDropped)
{
	standin::clock_freeze();
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	parent.stall(true);
	settle(); /* what the parent sent before it went quiet is read at the start time */
	advance_live(14000, 2000);
	EXPECT_TRUE(t->connected);
	/* A loaded machine may read the parent's last frame a clock step late. */
	const char *dropped = "VESK[sat1]: nothing from parent for 15 s, reconnecting\n";
	for (int extra = 0; extra < 3 && !standin::log_has(dropped); extra++) {
		standin::clock_advance_ms(1000);
		wait_log(dropped, 2000);
	}
	EXPECT_TRUE(standin::log_has(dropped));
	EXPECT_TRUE(wait([&] { return !t->connected; }));
}

TEST_F(Control, ParentThatStopsReadingBreaksTheLinkNotTheSender)
{
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	parent.stall(true);

	/* Far more than the socket buffers hold: every send returns, the
	 * first that cannot finish shuts the link. */
	const std::string payload = vesk_parent::be32(240) + std::string(60000, 'a');
	std::atomic<bool> done{false};
	std::thread sender([&] {
		for (int i = 0; i < 400 && !standin::log_contains("not reading"); i++) {
			svx_tcp_send(t, svx_link_live(t), SS_MSG_CLIENT_STATUS, payload.data(), payload.size());
		}
		done = true;
	});
	EXPECT_TRUE(wait([&] { return done.load(); }, 30000));
	sender.join();
	EXPECT_TRUE(standin::log_has("VESK[sat1]: parent is not reading, dropping the link\n"));
	EXPECT_TRUE(wait([&] { return !t->connected; }));
	parent.stall(false);
}

TEST_F(Control, LastHangUpOnlyRetiresTheTrunk)
{
	vesk_parent::BlackHole hole;
	svx_endpoint e = make_endpoint("127.0.0.1", hole.port(), "sat1", "s3cret");
	svx_pvt *a = channel("club", 240);
	ASSERT_EQ(trunk_attach(a, &e, "club"), 0);
	settle(200); /* the connect is under way */
	drop(a);
	EXPECT_EQ(trunk_count(), 0) << "out of the table at once";
	/* A new call to the same endpoint gets a trunk of its own. */
	svx_pvt *b = channel("club", 240);
	ASSERT_EQ(trunk_attach(b, &e, "club"), 0);
	EXPECT_EQ(trunk_count(), 1);
	drop(b);
	trunk_reap(1);
	EXPECT_FALSE(standin::log_contains("connect timeout"));
}

TEST_F(Control, NothingAttachesOnceUnloadHasBegun)
{
	svx_pvt *first = attach("club", 240);
	trunk_registry_close();
	for (const char *section : {"club2", "far"}) {
		const svx_endpoint e = !strcmp(section, "far") ? make_endpoint("127.0.0.2", 1, "x", "y") : ep;
		svx_pvt *p = channel(section, 240);
		EXPECT_EQ(trunk_attach(p, &e, section), -1) << section;
		EXPECT_TRUE(standin::log_has(std::string("VESK/") + section + ": the module is unloading, no new call\n"));
		EXPECT_EQ(p->trunk, nullptr);
	}
	EXPECT_EQ(first->trunk->refs, 1) << "the trunk there gets no channel";
	trunk_registry_open();
	EXPECT_EQ(trunk_attach(channel("club2", 240), &ep, "club2"), 0);
}

}  // namespace
