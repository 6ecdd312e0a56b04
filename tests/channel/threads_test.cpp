/*
 * Calls on several threads at once, as in the host: each channel driven
 * by a thread of its own, a stand-in for the link worker queueing
 * received packets and flipping rx_talker, and the reflector side read by
 * another.  Run under ThreadSanitizer by the test script.
 */
#include "call_fixture.h"
#include "test_signal.h"

#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "channel/internal.h"

using namespace call_test;

namespace {

::testing::Environment *const driver = ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

using Threads = CallTest;

// Two callers on one trunk run side by side: each keys and un-keys every 50 writes, and midway
// dials digits that select a TG. Meanwhile the worker fills every node's queue and the reader
// drains the reflector side. The final checks need audio to have been played and each call to end
// on the TG its own digits chose.
TEST_F(Threads, TwoTalkingChannelsAWorkerAndAReaderShareATrunk)
{
	standin::Channel &a = dial("club");
	standin::Channel &b = dial("club2");
	// 50 blocks of 160 samples, so 50 packets; the worker cycles through them with i % 50.
	const auto pkts = encode_blocks(std::vector<int16_t>(160 * 50, 500));
	std::atomic<bool> done{false};

	std::thread reader([&] {
		while (!done) {
			struct pollfd p = {peer_, POLLIN, 0};
			// The 10 ms timeout makes the reader check done at least that often, even when nothing
			// arrives.
			poll(&p, 1, 10);
			received();
		}
	});
	std::thread worker([&] {
		for (int i = 0; i < 400; i++) {
			// The lock is held across the whole sweep of nodes, so the table cannot change
			// mid-loop; empty entries are skipped.
			svx_mutex_guard g(&trunk_->nodes_lock);
			for (svx_pvt *p : trunk_->nodes) {
				if (p) {
					svx_rxq_push(p, pkts[i % pkts.size()].data(), pkts[i % pkts.size()].size());
					// i 0–49 gives 0, i 50–99 gives 1, and so on: the talker flag flips every 50
					// pushes.
					p->rx_talker = (i / 50) % 2;
				}
			}
		}
	});
	auto caller = [&](standin::Channel &c, const char *select) {
		for (int i = 0; i < 400; i++) {
			// Key at i = 0, 100, 200 and 300, un-key at 50, 150, 250 and 350: four keyed spans of
			// 50 writes each.
			if (i % 100 == 0) {
				standin::radio_key(c);
			}
			if (i % 100 == 50) {
				standin::radio_unkey(c);
			}
			// At i = 200 the caller has just keyed. The final checks expect 2620 from a's digits
			// and 240 from b's.
			if (i == 200) {
				for (const char *d = select; *d; d++) {
					standin::send_digit(c, *d);
				}
			}
			write_silence(c);
			standin::service(c, 0);
			standin::take_queued(c);
		}
	};
	std::thread ta(caller, std::ref(a), "912620#");
	std::thread tb(caller, std::ref(b), "91240#");
	ta.join();
	tb.join();
	worker.join();
	// done is set only after the callers and the worker have finished, so the reader runs through
	// the whole exchange.
	done = true;
	reader.join();

	// Only the sum is checked, so frames may have reached either call.
	EXPECT_GT(pvt(a)->rxframes + pvt(b)->rxframes, 0u);
	EXPECT_EQ(pvt(a)->tg, 2620u);
	EXPECT_EQ(pvt(b)->tg, 240u);
}

TEST_F(Threads, BridgedCallersOnOneTgHearEachOtherAtThePaceOfTheClock)
{
	// With the clock frozen, time moves only through clock_advance_ms, so both bridges pace in
	// lockstep with the loop.
	standin::clock_freeze();
	standin::Channel &a = dial("club");
	standin::Channel &b = dial("club2");
	std::mutex heard_lock;
	std::vector<standin::Frame> at_b;
	standin::Bridge ba(a, [](const standin::Frame &) {});
	standin::Bridge bb(b, [&](const standin::Frame &f) {
		std::lock_guard<std::mutex> g(heard_lock);
		at_b.push_back(f);
	});
	standin::Frame key;
	key.frametype = AST_FRAME_CONTROL;
	key.subclass = AST_CONTROL_RADIO_KEY;
	EXPECT_EQ(standin::deliver(a, key), 0);

	const std::vector<int16_t> sent = tone(1000, 8000, 160 * 30);
	ba.feed(sent);
	ba.pace(true);
	bb.pace(true);
	// Each step waits until both bridges have written n frames before moving the clock 20 ms.
	// There are 32 steps against the tone's 30 blocks.
	for (size_t n = 1; n <= 32; n++) {
		ASSERT_TRUE(ba.wait_written(n));
		ASSERT_TRUE(bb.wait_written(n));
		standin::clock_advance_ms(20);
	}
	ba.stop();
	bb.stop();
	// at_b is filled from bb's callback, so it is read under the same mutex.
	std::lock_guard<std::mutex> g(heard_lock);
	ASSERT_FALSE(at_b.empty());
	EXPECT_TRUE(at_b.front().is_control(AST_CONTROL_RADIO_KEY));
	EXPECT_GT(snr_db(sent, voice_of(at_b), 640), 15.0);
}

}  // namespace
