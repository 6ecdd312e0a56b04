/*
 * The link worker against the real satellite parent (the reflector built
 * from upstream source): both Hellos verify, the link survives a minute
 * idle, audio a second satellite sends reaches a channel's queue, and a
 * wrong secret is tried again every 5 s.  Skips when no real parent can
 * run here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "vesk-parent/parent.h"
#include "proto/satellite.h"
#include "support/real_parent.h"
#include "channel/internal.h"
#include "trunk/trunk_fixture.h"

namespace {

class RealParentLink : public trunk_test {
protected:
	void SetUp() override
	{
		const std::string why = real_parent::unavailable();
		if (!why.empty()) {
			GTEST_SKIP() << why;
		}
		trunk_test::SetUp();
		standin::set_verbosity(4);
		ASSERT_TRUE(parent_.start()) << parent_.why();
	}

	void TearDown() override
	{
		trunk_test::TearDown();
		standin::clock_real();
		standin::set_verbosity(0);
		if (HasFailure()) {
			std::cerr << "--- real parent's log ---\n" << parent_.log();
		}
	}

	svx_endpoint endpoint(const char *id, const char *secret)
	{
		return make_endpoint("127.0.0.1", parent_.port(), id, secret);
	}

	static bool wait(const std::function<bool()> &pred, int timeout_ms = 20000)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		while (!pred()) {
			if (std::chrono::steady_clock::now() >= until) {
				return false;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return true;
	}

	real_parent parent_{{{"SATA", "alpha secret"}, {"SATB", "beta"}}};
};

TEST_F(RealParentLink, ConnectsAndSurvivesAMinuteIdle)
{
	const svx_endpoint e = endpoint("SATA", "alpha secret");
	svx_pvt *p = channel("club", 240);
	ASSERT_EQ(trunk_attach(p, &e, "club"), 0);
	svx_trunk *t = p->trunk;
	ASSERT_TRUE(wait([&] { return t->connected.load() != 0; }));
	EXPECT_TRUE(standin::log_contains("VESK[SATA]: parent id='"));
	EXPECT_TRUE(standin::log_has("VESK[SATA]: CONNECTED (satellite, filter='240', 1 node(s))\n"));

	/* The parent sends its own Heartbeat after 10 s of silence and drops
	 * a satellite silent for 15 s; neither may end this link. */
	std::this_thread::sleep_for(std::chrono::seconds(65));
	EXPECT_TRUE(t->connected);
	EXPECT_EQ(t->conn_id, 1u);
	EXPECT_FALSE(standin::log_contains("reconnecting"));
}

TEST_F(RealParentLink, AudioOfASecondSatelliteReachesTheChannel)
{
	const svx_endpoint a = endpoint("SATA", "alpha secret");
	const svx_endpoint b = endpoint("SATB", "beta");
	svx_pvt *listener = channel("club", 240);
	svx_pvt *talker = channel("far", 240);
	ASSERT_EQ(trunk_attach(listener, &a, "club"), 0);
	ASSERT_EQ(trunk_attach(talker, &b, "far"), 0);
	svx_trunk *ta = listener->trunk, *tb = talker->trunk;
	ASSERT_TRUE(wait([&] { return ta->connected && tb->connected; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(500)); /* filters in force */

	svx_talk_start(talker);
	const std::string audio = vesk_parent::be32(240) + vesk_parent::str16("opus-bytes");
	for (int i = 0; i < 5; i++) {
		svx_tcp_send(tb, svx_link_live(tb), SS_MSG_AUDIO, audio.data(), audio.size());
	}
	EXPECT_TRUE(wait([&] {
		svx_mutex_guard g(&listener->rxq_lock);
		return svx_rxq_count(listener) == 5;
	}));
	EXPECT_EQ(listener->rx_talker.load(), 1);
	EXPECT_EQ(talker->rx_talker.load(), 0) << "the echo of its own TalkerStart";
}

TEST_F(RealParentLink, WrongSecretIsTriedAgainEveryFiveSeconds)
{
	standin::clock_freeze();
	const svx_endpoint e = endpoint("SATA", "not the secret");
	svx_pvt *p = channel("club", 240);
	ASSERT_EQ(trunk_attach(p, &e, "club"), 0);
	const std::string closed = "VESK[SATA]: expected parent Hello, got 0\n";
	ASSERT_TRUE(wait([&] { return standin::log_count(closed) == 1; }));
	EXPECT_TRUE(standin::log_contains("parent closed the link right after our Hello"));
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_EQ(standin::log_count(closed), 1u) << "no attempt before 5 s";
	standin::clock_advance_ms(5000);
	EXPECT_TRUE(wait([&] { return standin::log_count(closed) == 2; }));
	EXPECT_FALSE(p->trunk->connected);
}

}  // namespace
