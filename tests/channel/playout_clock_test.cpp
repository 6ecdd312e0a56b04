/*
 * Play-out clocked by the caller's writes and, while they pause, by the
 * channel's timer: when the writes come back late in a burst (a stall of
 * the host's threads, a phone's burst after a network hiccup), the blocks
 * the timer already played are not played again, so play-out keeps to the
 * clock and the jitter buffer is not drained, whatever the burst's phase
 * against the timer's ticks.
 */
#include "call_fixture.h"
#include "test_signal.h"

#include <algorithm>
#include <random>

#include "channel/channel.h"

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

	/* The talk has ended, as the link worker marks it on the parent's
	 * Flush. */
	static void talk_over(standin::Channel &c)
	{
		svx_pvt *p = pvt(c);
		svx_mutex_guard g(&p->trunk->nodes_lock);
		svx_rxq_talk_over(p);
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
		standin::Channel &c = dial("club"); /* jitter 20 ms: two packets (the first waits 20 ms) */
		next_ = 0;
		deliver(c, pkts_[next_++]);
		deliver(c, pkts_[next_++]);
		/* Writes are the clock: one block each. */
		for (int i = 0; i < 5; i++) {
			tick(c);
			write_now(c);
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
		write_now(c, k.late_writes);
		EXPECT_EQ(voice_played(c), 0u);

		/* Back on time: one block per write again, none concealed. */
		for (int i = 0; i < 5; i++) {
			tick(c);
			write_now(c);
			EXPECT_EQ(voice_played(c), 1u) << "write " << i;
		}
		EXPECT_EQ(pvt(c)->plc, 0u);
		channels_.pop_back();
	}
}

/* A call on the host clock stepped a millisecond at a time: the parent's
 * packets keep their 20 ms pace, the channel's timer ticks every 20 ms,
 * and the caller's frames come whenever a test says. */
class PlayoutTimeline : public PlayoutClock {
protected:
	/* The timer's tick as the host delivers it: read() on the timer's
	 * slot, at the host time the test has set. */
	static void timer_tick(standin::Channel &c)
	{
		ast_channel_lock(c.get());
		ast_channel_fdno_set(c.get(), 1);
		svx_read(c.get());
		ast_channel_fdno_set(c.get(), -1);
		ast_channel_unlock(c.get());
	}

	/* Runs the host clock from 0 to the last write, a millisecond at a
	 * time: a packet every 20 ms from packets_from on, a timer tick every
	 * 20 ms, the caller's frames at the times in when (-1: never).  The
	 * times at which voice frames were played, one entry each. */
	std::vector<int> run(standin::Channel &c, const std::vector<int> &when, int packets_from)
	{
		std::vector<int> played_at;
		next_ = 0;
		const int end = *std::max_element(when.begin(), when.end());
		for (int t = 0; t <= end; t++) {
			if (t >= packets_from && t % 20 == 0 && next_ < pkts_.size()) {
				deliver(c, pkts_[next_++]);
				if (next_ == pkts_.size()) {
					talk_over(c); /* the parent's Flush right behind the last */
				}
			}
			if (real_timer_) {
				real_timer_step(c, t);
			} else if (t % 20 == 0) {
				timer_tick(c);
			}
			for (int w : when) {
				if (w == t) {
					write_now(c);
				}
			}
			if (real_timer_) {
				rearmed(c, t);
			}
			for (size_t n = voice_played(c); n > 0; n--) {
				played_at.push_back(t);
			}
			standin::clock_advance_ms(1);
		}
		return played_at;
	}

	/* The timer as the host's ticks it: its first tick a period after each
	 * arming, and every period from then on, on the host clock. */
	bool real_timer_ = false;
	unsigned long rate_sets_ = 0;
	double period_ms_ = 0, next_tick_ = 0;

	/* Notes an arming of the channel's timer at host time t. */
	void rearmed(standin::Channel &c, int t)
	{
		if (standin::timer_rate_sets() == rate_sets_) {
			return;
		}
		rate_sets_ = standin::timer_rate_sets();
		const unsigned rate = standin::timer_rate(pvt(c)->timer);
		period_ms_ = rate ? 1000.0 / rate : 0;
		next_tick_ = t + period_ms_;
	}

	void real_timer_step(standin::Channel &c, int t)
	{
		rearmed(c, t);
		if (period_ms_ > 0 && t >= next_tick_) {
			next_tick_ += period_ms_;
			timer_tick(c);
			rearmed(c, t);
		}
	}

	/* Never ahead of the clock: the i-th block after the first plays no
	 * sooner than i slots after it, give or take one. */
	static void expect_clock_kept(const std::vector<int> &played_at)
	{
		for (size_t i = 0; i < played_at.size(); i++) {
			ASSERT_GE(played_at[i] + 20, played_at[0] + 20 * (int) i) << "block " << i;
		}
	}
};

/* A caller whose frames come every 20 ms, except that some of them stall
 * and then arrive in one burst, or never come. */
TEST_F(PlayoutTimeline, BurstsAtAnyPhaseAgainstTheTimerKeepPlayOutToTheClock)
{
	enum class Gap { late, lost };
	struct Case {
		const char *what;
		Gap gap;          /* what becomes of the stalled frames */
		int extra_ms;     /* how much later than the next on-time frame the burst comes */
	};
	const Case cases[] = {
		{"stalled frames come with the next one", Gap::late, 0},
		{"a burst 7 ms late", Gap::late, 7},
		{"a burst 13 ms late", Gap::late, 13},
		{"a burst 19 ms late", Gap::late, 19},
		{"the caller was silent", Gap::lost, 0},
		{"the caller was silent, then 11 ms late", Gap::lost, 11},
	};
	constexpr int kFrames = 20;                    /* the caller's frames, 20 ms apart */
	constexpr int kStallFirst = 5, kStallLast = 8; /* frames that stall */
	for (const Case &k : cases) {
		for (int phase = 0; phase < 20; phase++) {
			SCOPED_TRACE(std::string(k.what) + ", caller's phase " + std::to_string(phase) + " ms");
			standin::Channel &c = dial("club"); /* jitter 20 ms: two packets (the first waits 20 ms) */
			std::vector<int> when(kFrames);
			for (int i = 0; i < kFrames; i++) {
				when[i] = phase + 20 * i;
			}
			const int burst = when[kStallLast + 1] + k.extra_ms;
			for (int i = kStallFirst; i <= kStallLast + 1; i++) {
				when[i] = (k.gap == Gap::lost && i <= kStallLast) ? -1 : burst;
			}
			const std::vector<int> played_at = run(c, when, 60);
			EXPECT_EQ(pvt(c)->plc, 0u) << "the jitter buffer never ran dry";
			expect_clock_kept(played_at);
			/* And never behind it: every packet but the jitter fill played. */
			EXPECT_GE(played_at.size() + 2, next_);
			channels_.pop_back();
			if (HasFailure()) {
				return;
			}
		}
	}
}

/* The timer's ticks come a block apart, read on a millisecond clock: one
 * read a millisecond short of the block after a late first tick still
 * plays the block due, not a whole tick later. */
TEST_F(PlayoutTimeline, ATickAHairEarlyStillPlaysTheBlockDue)
{
	conf_.conf(base_conf("", "jitter=0\n"));
	standin::Channel &c = dial("club");
	auto at = [&](int ms) {
		standin::clock_advance_ms(ms);
		timer_tick(c);
		return voice_played(c);
	};
	EXPECT_EQ(at(5), 0u);   /* the first tick, late: the clock's start */
	deliver(c, pkts_[0]);
	EXPECT_EQ(at(19), 1u);  /* the next, read 19 ms on */
	deliver(c, pkts_[1]);
	EXPECT_EQ(at(20), 1u);
	EXPECT_EQ(pvt(c)->rxframes, 2u);
}

/* A phone on a jittery link: its frames keep their rate but come bunched
 * or late.  The parent's talk reaches it as steadily as it was sent. */
TEST_F(PlayoutTimeline, ABunchedOrLateCallerHearsTheTalkWithoutDropouts)
{
	struct Case {
		const char *what;
		int bunch;     /* frames that arrive together */
		int late_ms;   /* lateness of each frame, drawn from 0 up to this */
	};
	const Case cases[] = {
		{"steady", 1, 0},
		{"200 ms bursts", 10, 0},
		{"100 ms bursts", 5, 0},
		{"random lateness up to 60 ms", 1, 60},
	};
	constexpr int kFrames = 150;
	pkts_ = encode_blocks(tone(1000, 8000, 160 * kFrames));
	for (const Case &k : cases) {
		for (int phase : {0, 7, 13}) {
			for (bool idle : {false, true}) {
				SCOPED_TRACE(std::string(k.what) + ", caller's phase " + std::to_string(phase) + " ms" +
					(idle ? ", silence while nothing plays" : ""));
				conf_.conf(base_conf("", idle ? "idle_audio=yes\n" : ""));
				standin::Channel &c = dial("club"); /* jitter 20 ms: two packets */
				std::mt19937 rng(phase + 1);
				std::vector<int> when(kFrames);
				for (int i = 0; i < kFrames; i++) {
					const int made = phase + 20 * i;
					const int due = made + 20 * (k.bunch - 1 - i % k.bunch); /* with the last of its bunch */
					const int late = k.late_ms ? (int) (rng() % (k.late_ms + 1)) : 0;
					when[i] = std::max(i ? when[i - 1] : 0, due + late); /* in order */
				}
				const std::vector<int> played_at = run(c, when, 0);
				EXPECT_EQ(pvt(c)->plc, 0u) << "no dropouts";
				expect_clock_kept(played_at);
				EXPECT_GE(pvt(c)->rxframes + 2, next_) << "the whole talk played, but for the jitter fill";
				if (idle) {
					/* A frame in every slot, talk or silence. */
					EXPECT_GE(played_at.size() + 2, (size_t) (when.back() - played_at[0]) / 20 + 1);
				}
				channels_.pop_back();
				if (HasFailure()) {
					return;
				}
			}
		}
	}
}

/* The same callers against the timer as the host runs it: it watches at
 * a slow rate while the writes come, so that its first tick after a burst
 * falls a watch period after the burst's first write, and ticks every
 * block once the writes stopped.  However the bursts fall against those
 * ticks, no block plays twice: the talk plays whole, at the clock's pace,
 * without concealment. */
TEST_F(PlayoutTimeline, BurstsAgainstTheHostsTimerPlayEachBlockOnce)
{
	struct Case {
		const char *what;
		int bunch;     /* frames released together */
		int late_ms;   /* lateness of each frame, drawn from 0 up to this */
		int drift_ms;  /* each bunch this much later in its slot than the one before */
		int held;      /* of every 50 frames, the last this many wait for the next one */
	};
	const Case cases[] = {
		{"steady", 1, 0, 0, 0},
		{"200 ms bursts", 10, 0, 0, 0},
		{"100 ms bursts", 5, 0, 0, 0},
		{"random lateness up to 60 ms", 1, 60, 0, 0},
		{"200 ms bursts at a new phase each", 10, 0, 7, 0},
		{"140 ms held every second", 1, 0, 0, 7},
	};
	constexpr int kFrames = 150;
	pkts_ = encode_blocks(tone(1000, 8000, 160 * kFrames));
	real_timer_ = true;
	for (const Case &k : cases) {
		/* The talk comes with the call, or into a call already under way
		 * (idle audio playing, the clock owing blocks to late writes). */
		for (int phase : {0, 7, 13, 31, 47, 59}) {
			const int talk_from = phase > 20 ? 1000 + phase * 7 : 0;
			SCOPED_TRACE(std::string(k.what) + ", caller's phase " + std::to_string(phase % 20) +
				" ms, the talk from " + std::to_string(talk_from) + " ms");
			conf_.conf(base_conf("", "idle_audio=yes\n"));
			standin::Channel &c = dial("club"); /* jitter 20 ms: two packets */
			rate_sets_ = 0;
			std::mt19937 rng(phase + 1);
			const int first = phase % 20;
			std::vector<int> when(kFrames + talk_from / 20);
			for (int i = 0; i < (int) when.size(); i++) {
				const int made = first + 20 * i;
				int due = made + 20 * (k.bunch - 1 - i % k.bunch) + (i / k.bunch) * k.drift_ms % 20;
				if (k.held && i % 50 >= 50 - k.held) {
					due = first + 20 * (i - i % 50 + 50);
				}
				const int late = k.late_ms ? (int) (rng() % (k.late_ms + 1)) : 0;
				when[i] = std::max(i ? when[i - 1] : 0, due + late); /* in order */
			}
			const std::vector<int> played_at = run(c, when, talk_from);
			EXPECT_EQ(pvt(c)->plc, 0u) << "no dropouts";
			expect_clock_kept(played_at);
			EXPECT_GE(pvt(c)->rxframes + 2, next_) << "the whole talk played, but for the jitter fill";
			channels_.pop_back();
			if (HasFailure()) {
				return;
			}
		}
	}
}

}  // namespace
