/* Audio chain: inactive short-cut, gain and limiter, AGC, equaliser,
 * reconfiguration and long blocks. */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio/audio.h"
#include "audio/chain_state.h"
#include "audio/tone.h"

using namespace audio_test;

namespace {

svx_audio_cfg zero_cfg()
{
	svx_audio_cfg cfg;
	std::memset(&cfg, 0, sizeof(cfg));
	return cfg;
}

svx_audio_cfg eq_cfg(int band, float db)
{
	svx_audio_cfg cfg = zero_cfg();
	cfg.eq_on = 1;
	cfg.eq[band] = db;
	return cfg;
}

/* Steady-state gain in dB of st for a tone, from the RMS of late blocks. */
double steady_gain_db(State &s, double freq)
{
	const double amp = 2000;
	auto out = s.run_tone(freq, amp, 60);
	auto in = tone(freq, amp, kBlock, 59L * kBlock);
	return 20 * std::log10(rms(out.data(), kBlock) / rms(in.data(), kBlock));
}

std::vector<int16_t> noise(int n)
{
	std::mt19937 gen(7);
	std::uniform_int_distribution<int> d(-32768, 32767);
	std::vector<int16_t> s(n);
	for (auto &v : s)
		v = (int16_t) d(gen);
	s[0] = -32768;
	s[1] = 32767;
	return s;
}

}  // namespace

TEST(AudioChain, SelfTestPasses)
{
	EXPECT_EQ(svx_audio_self_test(), 0);
}

TEST(AudioChain, BandTable)
{
	const float *f = svx_audio_band_freqs();
	const float want[7] = {250, 500, 900, 1400, 2000, 2800, 3300};
	for (int b = 0; b < 7; b++)
		EXPECT_EQ(f[b], want[b]) << "band " << b;
}

/* Settings that change nothing leave every sample bit-identical: no
 * clamping, no rounding. */
TEST(AudioChain, InactiveSettingsLeaveSamplesUntouched)
{
	struct Case {
		const char *name;
		bool null_record;
		svx_audio_cfg cfg;
	};
	std::vector<Case> cases;
	cases.push_back({"null record", true, zero_cfg()});
	cases.push_back({"all zero", false, zero_cfg()});
	svx_audio_cfg flat_eq = zero_cfg();
	flat_eq.eq_on = 1;
	cases.push_back({"equaliser on, all bands flat", false, flat_eq});
	svx_audio_cfg eq_off = eq_cfg(2, 12);
	eq_off.eq_on = 0;
	cases.push_back({"bands set, equaliser off", false, eq_off});
	svx_audio_cfg levels = zero_cfg();
	levels.lim_ceil = 1000;
	levels.agc_target = 100;
	cases.push_back({"only target and ceiling", false, levels});

	for (const Case &c : cases) {
		State s;
		s.init(c.null_record ? nullptr : &c.cfg);
		EXPECT_EQ(s.st.active, 0) << c.name;
		EXPECT_EQ(s.st.eq_on, 0) << c.name;
		auto in = noise(4000);
		for (int n : {160, 4000}) {
			auto out = in;
			svx_audio_process(&s.st, out.data(), n);
			EXPECT_EQ(out, in) << c.name << ", " << n << " samples";
		}
	}
}

TEST(AudioChain, NullStateAndEmptyBlocksAreIgnored)
{
	svx_audio_init_cfg(nullptr, nullptr);
	svx_audio_init(nullptr, 1, 6);
	svx_audio_free(nullptr);
	auto in = tone(1000, 1000, kBlock);
	auto out = in;
	svx_audio_process(nullptr, out.data(), kBlock);
	State s;
	svx_audio_init(&s.st, 0, 6);
	svx_audio_process(&s.st, out.data(), 0);
	svx_audio_process(&s.st, out.data(), -5);
	svx_audio_process(&s.st, nullptr, kBlock);
	EXPECT_EQ(out, in);
}

TEST(AudioChain, DefaultsForNonPositiveTargetAndCeiling)
{
	for (float bad : {0.0f, -1.0f, -30000.0f}) {
		svx_audio_cfg cfg = zero_cfg();
		cfg.agc_target = bad;
		cfg.lim_ceil = bad;
		State s;
		s.init(&cfg);
		EXPECT_EQ(s.st.agc_target, 8000.0f);
		EXPECT_EQ(s.st.lim_ceil, 30000.0f);
		EXPECT_EQ(s.st.agc_max, 8.0f);
		EXPECT_EQ(s.st.agc_gain, 1.0f);
		EXPECT_EQ(s.st.lim_gain, 1.0f);
	}
}

/* +24 dB on a loud tone: the limiter holds the ceiling from the first
 * block, and nothing wraps to the negative end. */
TEST(AudioChain, LoudGainIsHeldAtTheCeilingFromTheFirstBlock)
{
	for (float ceil : {0.0f, 20000.0f}) {
		svx_audio_cfg cfg = zero_cfg();
		cfg.gain = 24;
		cfg.lim_ceil = ceil;
		const int want = ceil > 0 ? (int) ceil : 30000;
		State s;
		s.init(&cfg);
		for (int b = 0; b < 30; b++) {
			auto out = tone(1000, 20000, kBlock, (long) b * kBlock);
			svx_audio_process(&s.st, out.data(), kBlock);
			EXPECT_LE(peak(out), want) << "block " << b;
			EXPECT_GE(peak(out), want - 1) << "block " << b;
			for (int16_t v : out)
				ASSERT_NE(v, -32768) << "block " << b;
		}
	}
}

/* With a ceiling above 16 bits the output saturates instead of wrapping. */
TEST(AudioChain, OutputSaturatesAtSixteenBits)
{
	svx_audio_cfg cfg = zero_cfg();
	cfg.gain = 24;
	cfg.lim_ceil = 1e6f;
	State s;
	s.init(&cfg);
	auto in = tone(1000, 20000, kBlock);
	auto out = in;
	svx_audio_process(&s.st, out.data(), kBlock);
	for (int i = 0; i < kBlock; i++) {
		if (in[i] > 3000) {
			EXPECT_EQ(out[i], 32767) << i;
		}
		if (in[i] < -3000) {
			EXPECT_EQ(out[i], -32768) << i;
		}
		/* Same sign, never wrapped. */
		EXPECT_GE((int) out[i] * in[i], 0) << i;
	}
}

TEST(AudioChain, AgcLiftsAQuietToneWithin40Blocks)
{
	State s;
	svx_audio_init(&s.st, 1, 0);
	auto out = s.run_tone(1000, 1000, 40);
	EXPECT_GT(peak(out), 1200);
	EXPECT_GT(s.st.agc_gain, 1.2f);
	EXPECT_LE(s.st.agc_gain, 8.0f);
	/* Long enough, it settles at the largest gain (the target is not reached). */
	s.run_tone(1000, 1000, 600);
	EXPECT_NEAR(s.st.agc_gain, 8.0f, 0.01f);
}

TEST(AudioChain, AgcHoldsBelowRms200)
{
	State s;
	svx_audio_init(&s.st, 1, 0);
	s.run_tone(1000, 4000, 20); /* moves the gain away from 1 */
	float held = s.st.agc_gain;
	ASSERT_NE(held, 1.0f);
	/* Amplitude 282 is an RMS of about 199.4 before the AGC. */
	s.run_tone(1000, 282, 30);
	EXPECT_EQ(s.st.agc_gain, held);
	std::vector<int16_t> silence(kBlock, 0);
	svx_audio_process(&s.st, silence.data(), kBlock);
	EXPECT_EQ(s.st.agc_gain, held);
}

TEST(AudioChain, AgcLowersALoudToneTowardsTheTarget)
{
	State s;
	svx_audio_init(&s.st, 1, 0);
	auto out = s.run_tone(1000, 30000, 60);
	/* Target RMS 8000 is a peak of about 11314. */
	EXPECT_NEAR(rms(out.data(), kBlock), 8000, 200);
	EXPECT_GE(s.st.agc_gain, 0.1f);
}

/* Each band at +12 dB: the peaking bands give 12 dB at their centre, the
 * shelves 6 dB at their corner and about 12 dB deep inside the shelf; a cut
 * mirrors a boost. */
TEST(AudioChain, EqualiserBandGains)
{
	struct Case {
		int band;
		float db;
		double freq;
		double want_db;
	} cases[] = {
		{0, 12, 250, 6},   {0, 12, 40, 12},    {1, 12, 500, 12},  {2, 12, 900, 12},
		{3, 12, 1400, 12}, {4, 12, 2000, 12},  {5, 12, 2800, 12}, {6, 12, 3300, 6},
		{6, 12, 3950, 12}, {2, -12, 900, -12}, {4, 6, 2000, 6},
	};
	for (const Case &c : cases) {
		svx_audio_cfg cfg = eq_cfg(c.band, c.db);
		State s;
		s.init(&cfg);
		ASSERT_EQ(s.st.eq_on, 1);
		ASSERT_EQ(s.st.active, 1);
		EXPECT_NEAR(steady_gain_db(s, c.freq), c.want_db, 0.5)
			<< "band " << c.band << " at " << c.db << " dB, tone " << c.freq << " Hz";
	}
}

TEST(AudioChain, EqualiserBoostLeavesOtherBandsAlone)
{
	svx_audio_cfg cfg = eq_cfg(2, 12);
	State s;
	s.init(&cfg);
	for (int b = 0; b < 7; b++) {
		if (b == 2)
			continue;
		const svx_biquad &q = s.st.bands[b];
		EXPECT_EQ(q.b0, 1.0f);
		EXPECT_EQ(q.b1, 0.0f);
		EXPECT_EQ(q.b2, 0.0f);
		EXPECT_EQ(q.a1, 0.0f);
		EXPECT_EQ(q.a2, 0.0f);
	}
	/* 3300 Hz is far from 900 Hz: almost no change. */
	EXPECT_NEAR(steady_gain_db(s, 3300), 0, 1.0);
}

TEST(AudioChain, ReconfiguringResetsTheAdaptiveParts)
{
	svx_audio_cfg cfg = eq_cfg(2, 12);
	cfg.agc = 1;
	cfg.gain = 20;
	State s;
	s.init(&cfg);
	s.run_tone(900, 20000, 10);
	ASSERT_NE(s.st.agc_gain, 1.0f);
	ASSERT_NE(s.st.lim_gain, 1.0f);
	ASSERT_NE(s.st.bands[2].z1, 0.0f);
	s.init(&cfg);
	EXPECT_EQ(s.st.agc_gain, 1.0f);
	EXPECT_EQ(s.st.lim_gain, 1.0f);
	for (int b = 0; b < 7; b++) {
		EXPECT_EQ(s.st.bands[b].z1, 0.0f);
		EXPECT_EQ(s.st.bands[b].z2, 0.0f);
	}
}

/* Blocks longer than the work buffer get gain, AGC and limiter only. */
TEST(AudioChain, LongBlocksSkipTheEqualiser)
{
	svx_audio_cfg cfg = eq_cfg(2, 12);
	State s;
	s.init(&cfg);
	auto in = tone(900, 3000, 2049);
	auto out = in;
	svx_audio_process(&s.st, out.data(), 2049);
	EXPECT_EQ(out, in);
	for (int b = 0; b < 7; b++)
		EXPECT_EQ(s.st.bands[b].z1, 0.0f) << b;

	/* 2048 samples still take the full path. */
	out = tone(900, 3000, 2048);
	svx_audio_process(&s.st, out.data(), 2048);
	EXPECT_GT(peak(out), 9000);

	/* Gain and limiter still apply to long blocks. */
	svx_audio_cfg loud = zero_cfg();
	loud.gain = 24;
	State l;
	l.init(&loud);
	out = tone(1000, 20000, 4000);
	svx_audio_process(&l.st, out.data(), 4000);
	EXPECT_EQ(peak(out), 30000);
}

TEST(AudioChain, GainScalesAndRoundsToNearest)
{
	State s;
	svx_audio_init(&s.st, 0, -6.0206f); /* about one half */
	std::vector<int16_t> in = {0, 1, 2, 3, 5, 100, -100, 1001, -1001, 20000};
	auto out = in;
	svx_audio_process(&s.st, out.data(), (int) out.size());
	for (size_t i = 0; i < in.size(); i++)
		EXPECT_EQ(out[i], (int16_t) std::lrint(in[i] * s.st.gain_lin)) << in[i];
}

/* A gain that is not a number makes no noise: the block plays as silence. */
TEST(AudioChain, NanGainGivesSilence)
{
	svx_audio_cfg cfg = zero_cfg();
	cfg.gain = NAN;
	State s;
	s.init(&cfg);
	EXPECT_EQ(s.st.active, 1);
	auto out = tone(1000, 5000, kBlock);
	svx_audio_process(&s.st, out.data(), kBlock);
	EXPECT_EQ(peak(out), 0);
}
