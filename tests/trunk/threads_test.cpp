/*
 * Concurrency: channels attach and detach on several threads against one
 * shared trunk while the filter is rebuilt, node lists are built and sent,
 * and other trunks are created and freed.  Run under ThreadSanitizer too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "proto/satellite.h"
#include "trunk/filter.h"
#include "trunk/nodeinfo.h"
#include "trunk_fixture.h"

namespace {

using Threads = trunk_test;

TEST_F(Threads, AttachDetachWhileFiltersAndNodeListsAreBuilt)
{
	const svx_endpoint shared = make_endpoint("localhost", 1, "pbx", "s");
	int peer;
	svx_trunk *t = socket_trunk(shared, &peer);

	/* Reads everything the trunk sends until its socket closes. */
	std::atomic<long> frames{0};
	std::thread drain([&] {
		uint16_t type;
		std::string payload;
		while (read_frame(peer, &type, &payload)) {
			frames++;
		}
	});

	svx_pvt *anchor = channel("anchor", 9);
	ASSERT_EQ(trunk_attach(anchor, &shared, "anchor"), 0);

	std::atomic<bool> stop{false};
	std::thread builder([&] {
		while (!stop) {
			trunk_rebuild_filter(t);
			trunk_send_node_list(t, 1);
			svx_tcp_send(t, t->conn_id, SS_MSG_HEARTBEAT, nullptr, 0);
			char f[256];
			trunk_filter_copy(t, f, sizeof(f));
			{
				/* What the worker does on a TalkerStart. */
				svx_mutex_guard g(&t->nodes_lock);
				for (svx_pvt *p : t->nodes) {
					if (p) {
						p->rx_talker = !p->rx_talker;
					}
				}
			}
			std::this_thread::yield();
		}
	});

	const int kThreads = 4, kRounds = 150;
	std::vector<std::thread> callers;
	for (int i = 0; i < kThreads; i++) {
		callers.emplace_back([i, &shared] {
			/* Every other caller also churns a trunk of its own. */
			std::string login = "own" + std::to_string(i);
			const svx_endpoint own = make_endpoint("localhost", 1, login.c_str(), "s");
			for (int r = 0; r < kRounds; r++) {
				svx_pvt *p = svx_pvt_alloc();
				snprintf(p->section, sizeof(p->section), "c%d", i);
				p->tg = p->default_tg = 100 + i;
				snprintf(p->filter, sizeof(p->filter), "%u", p->default_tg);
				snprintf(p->node, sizeof(p->node), "sip-tg%u", p->default_tg);
				int slot = svx_channel_table_add(p);
				const bool mine = (i % 2) && r % 10 == 0;
				if (trunk_attach(p, mine ? &own : &shared, p->section) == 0) {
					svx_set_tg(p, 200 + r % 5);
					p->tx_talker = 1;
					(void) svx_active_channels();
					svx_pvt_free(svx_find("c0"));
					p->tx_talker = 0;
					svx_set_tg(p, p->default_tg);
				}
				if (slot >= 0) {
					svx_channel_table_remove(p);
				}
				trunk_detach(p);
				svx_pvt_free(p);
			}
		});
	}
	for (auto &c : callers) {
		c.join();
	}
	stop = true;
	builder.join();

	EXPECT_EQ(t->refs, 1);
	EXPECT_EQ(t->node_count, 1);
	char f[256];
	trunk_rebuild_filter(t);
	trunk_filter_copy(t, f, sizeof(f));
	EXPECT_STREQ(f, "9");
	EXPECT_EQ(trunk_count(), 1) << "the churned trunks are gone";
	EXPECT_EQ(svx_active_channels(), 0);

	drop(anchor);
	trunk_stop_all(); /* closes the trunk's socket: the reader sees the end */
	drain.join();
	EXPECT_GT(frames.load(), 0);
}

}  // namespace
