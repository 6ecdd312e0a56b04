/* The chain's plug-in stage with real installed plug-ins, and the exact
 * step sizes of the adaptive stages. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/chain_state.h"
#include "audio/tone.h"

using namespace audio_test;

namespace {

svx_audio_cfg chain_cfg(const char *text)
{
	svx_audio_cfg cfg;
	std::memset(&cfg, 0, sizeof(cfg));
	cfg.ladspa_count = svx_audio_parse_ladspa(text, cfg.ladspa, SVX_LADSPA_MAX_CHAIN);
	return cfg;
}

}  // namespace

/* Which entries become instances: disabled, unknown and empty entries are
 * passed over, the rest load in chain order. */
TEST(AudioChainPlugins, EntriesThatLoad)
{
	struct Case {
		const char *chain;
		int instances;
		double level; /* output peak / input peak */
	} cases[] = {
		{"amp_mono:0.5", 1, 0.5},
		{"amp_mono:0.5|amp_mono:0.25", 2, 0.125},
		{"!amp_mono:0.5", 0, 1.0},
		{"no_such_plugin_label|amp_mono:0.75", 1, 0.75},
		{"!amp_mono:0.5|no_such_plugin_label", 0, 1.0},
	};
	for (const Case &c : cases) {
		svx_audio_cfg cfg = chain_cfg(c.chain);
		State s;
		svx_audio_init_cfg(&s.st, &cfg);
		EXPECT_EQ(s.st.plugin_count, c.instances) << c.chain;
		EXPECT_EQ(s.st.active, c.instances > 0) << c.chain;
		auto in = tone(1000, 3000, kBlock);
		auto out = in;
		svx_audio_process(&s.st, out.data(), kBlock);
		EXPECT_NEAR(peak(out), c.level * peak(in), 2) << c.chain;
	}
}

TEST(AudioChainPlugins, AtMostEightInstances)
{
	svx_audio_cfg cfg = chain_cfg("amp_mono:1|amp_mono:1|amp_mono:1|amp_mono:1|"
				      "amp_mono:1|amp_mono:1|amp_mono:1|amp_mono:0.5");
	ASSERT_EQ(cfg.ladspa_count, 8);
	State s;
	svx_audio_init_cfg(&s.st, &cfg);
	EXPECT_EQ(s.st.plugin_count, 8);
	/* A count beyond the array is not read past its end. */
	cfg.ladspa_count = 1000;
	svx_audio_init_cfg(&s.st, &cfg);
	EXPECT_EQ(s.st.plugin_count, 8);
	cfg.ladspa_count = -3;
	svx_audio_init_cfg(&s.st, &cfg);
	EXPECT_EQ(s.st.plugin_count, 0);
	EXPECT_EQ(s.st.active, 0);
}

TEST(AudioChainPlugins, ReconfiguringReplacesInstances)
{
	svx_audio_cfg two = chain_cfg("amp_mono:0.5|amp_mono:0.5");
	svx_audio_cfg one = chain_cfg("amp_mono:0.75");
	State s;
	svx_audio_init_cfg(&s.st, &two);
	ASSERT_EQ(s.st.plugin_count, 2);
	svx_audio_init_cfg(&s.st, &one);
	EXPECT_EQ(s.st.plugin_count, 1);
	EXPECT_EQ(s.st.plugins[1], nullptr);
	svx_audio_free(&s.st);
	EXPECT_EQ(s.st.plugin_count, 0);
	EXPECT_EQ(s.st.plugins[0], nullptr);
}

/* Blocks longer than the plug-in buffers skip the plug-ins. */
TEST(AudioChainPlugins, LongBlocksSkipPlugins)
{
	svx_audio_cfg cfg = chain_cfg("amp_mono:0.5");
	State s;
	svx_audio_init_cfg(&s.st, &cfg);
	ASSERT_EQ(s.st.plugin_count, 1);
	auto in = tone(1000, 3000, 2049);
	auto out = in;
	svx_audio_process(&s.st, out.data(), 2049);
	EXPECT_EQ(out, in);
	out = tone(1000, 3000, 2048);
	svx_audio_process(&s.st, out.data(), 2048);
	EXPECT_NEAR(peak(out), 1500, 2);
}

/* One block moves the AGC by 2 % of the way up, 30 % of the way down, and
 * the limiter releases by 5 % of the way back to unity. */
TEST(AudioChainAdaptive, StepSizes)
{
	{
		State s;
		svx_audio_init(&s.st, 1, 0);
		auto b = tone(1000, 1000, kBlock); /* rms about 707: want 8000/707 */
		double want = 8000 / rms(b.data(), kBlock);
		svx_audio_process(&s.st, b.data(), kBlock);
		EXPECT_NEAR(s.st.agc_gain, 1 + (std::min(want, 8.0) - 1) * 0.02, 1e-4);
	}
	{
		State s;
		svx_audio_init(&s.st, 1, 0);
		auto b = tone(1000, 30000, kBlock);
		double want = 8000 / rms(b.data(), kBlock);
		svx_audio_process(&s.st, b.data(), kBlock);
		EXPECT_NEAR(s.st.agc_gain, 1 + (want - 1) * 0.3, 1e-4);
	}
	{
		State s;
		svx_audio_init(&s.st, 0, 12);
		auto loud = tone(1000, 20000, kBlock);
		svx_audio_process(&s.st, loud.data(), kBlock);
		float attacked = s.st.lim_gain;
		EXPECT_LT(attacked, 0.4f);
		auto quiet = tone(1000, 100, kBlock);
		svx_audio_process(&s.st, quiet.data(), kBlock);
		EXPECT_NEAR(s.st.lim_gain, attacked + (1 - attacked) * 0.05f, 1e-6);
	}
}
