/* Console commands racing the hang-up of the very channel they steer:
 * every round a channel of the section comes and goes (on a standing
 * trunk that stays, or on a trunk of its own that goes with it) while the
 * console keeps steering and listing the section.  Run under the thread
 * and address checkers. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cli/cli_fixture.h"

namespace {

using Race = cli_test;

TEST_F(Race, CommandsRacingHangUpsOfTheChannelTheySteer)
{
	conf_.conf("[club]\nhost = localhost\nport = 1\nsatellite_id = pbx\n");
	int peer = -1;
	const svx_endpoint standing = make_endpoint("localhost", 1, "pbx", "s");
	socket_trunk(standing, &peer);
	const svx_endpoint own = make_endpoint("localhost", 1, "solo", "s");

	std::atomic<bool> stop{false};
	std::atomic<int> commands{0};
	std::thread console([&] {
		const char *lines[] = {"vesk settg club 2620", "vesk revert club", "vesk down club", "vesk up club",
			"vesk show", "vesk status", "vesk settg club 91"};
		for (size_t i = 0; !stop; i++) {
			standin::cli(lines[i % (sizeof(lines) / sizeof(lines[0]))]);
			commands++;
		}
	});

	const int kRounds = 300;
	for (int r = 0; r < kRounds; r++) {
		svx_pvt *p = svx_pvt_alloc();
		ast_copy_string(p->section, "club", sizeof(p->section));
		p->tg = p->default_tg = 240;
		snprintf(p->node, sizeof(p->node), "sip-tg240");
		snprintf(p->filter, sizeof(p->filter), "240");
		p->keyed = r % 2;
		/* Listed first and attached after, as the requester does. */
		svx_channel_table_add(p);
		trunk_attach(p, r % 3 ? &standing : &own, "club");
		std::this_thread::yield();
		/* The hang-up: out of the table, off the trunk, the owner's reference gone. */
		svx_channel_table_remove(p);
		trunk_detach(p);
		svx_pvt_free(p);
	}
	/* Make sure the console got some commands in, however the threads ran. */
	while (commands < 50) {
		std::this_thread::yield();
	}
	stop = true;
	console.join();

	EXPECT_EQ(svx_active_channels(), 0);
	EXPECT_EQ(trunk_count(), 1) << "only the standing trunk is left";
	EXPECT_FALSE(standin::log_contains("mutex")) << "no lock misuse was reported";
}

}  // namespace
