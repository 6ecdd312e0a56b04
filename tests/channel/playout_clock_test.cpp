/*
 * Play-out clocked by the caller's writes and, while they pause, by the
 * channel's timer: when the writes come back late in a burst (a stall of
 * the host's threads, a phone's burst after a network hiccup), the blocks
 * the timer already played are not played again, so play-out keeps to the
 * clock and the jitter buffer is not drained.
 */
#include "call_fixture.h"
#include "test_signal.h"

using namespace call_test;

namespace {

class PlayoutClock : public CallTest {
protected:
	void SetUp() override
	{
		CallTest::SetUp();
		standin::clock_freeze();
	}

	/* Voice frames the channel queued to the caller since the last look. */
	static size_t voice_played(standin::Channel &c)
	{
		size_t n = 0;
		for (const standin::Frame &f : standin::take_queued(c)) {
			n += f.is_voice() ? 1 : 0;
		}
		return n;
	}

	/* The parent's packets arrive one per 20 ms of the host clock, whoever
	 * plays them out. */
	void tick(standin::Channel &c)
	{
		ASSERT_LT(next_, pkts_.size());
		deliver(c, pkts_[next_++]);
		standin::clock_advance_ms(20);
	}

	std::vector<std::vector<uint8_t>> pkts_ = encode_blocks(tone(1000, 8000, 160 * 40));
	size_t next_ = 0;
};

TEST_F(PlayoutClock, LateWritesDoNotReplayWhatTheTimerPlayed)
{
	struct Case {
		const char *name;
		int late_writes;    /* written at once after the gap */
	};
	for (const Case &k : {Case{"one late write", 1}, Case{"a burst of the gap's four", 4}}) {
		SCOPED_TRACE(k.name);
		standin::Channel &c = dial("club"); /* jitter 40 ms: two packets */
		next_ = 0;
		deliver(c, pkts_[next_++]);
		deliver(c, pkts_[next_++]);
		/* Writes are the clock: one block each. */
		for (int i = 0; i < 5; i++) {
			tick(c);
			write_silence(c);
			ASSERT_EQ(voice_played(c), 1u) << "write " << i;
		}
		/* The writes pause for 80 ms; the timer plays that time out. */
		size_t by_timer = 0;
		for (int i = 0; i < 4; i++) {
			tick(c);
			/* The packet's wake-up first, then the timer's tick (real
			 * time, 50 a second; its handler reads the host clock). */
			standin::service(c, 1000);
			standin::service(c, 1000);
			by_timer += voice_played(c);
		}
		EXPECT_GE(by_timer, 2u);
		EXPECT_LE(by_timer, 4u);

		/* The gap's frames arrive late, all at once: nothing more to play. */
		write_silence(c, k.late_writes);
		EXPECT_EQ(voice_played(c), 0u);

		/* Back on time: one block per write again, none concealed. */
		for (int i = 0; i < 5; i++) {
			tick(c);
			write_silence(c);
			EXPECT_EQ(voice_played(c), 1u) << "write " << i;
		}
		EXPECT_EQ(pvt(c)->plc, 0u);
		channels_.pop_back();
	}
}

}  // namespace
