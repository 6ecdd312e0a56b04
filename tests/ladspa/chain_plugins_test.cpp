// Plug-ins inside the audio chain: entries that cannot load are dropped and
// the others run in their order.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "audio/audio.h"
#include "ladspa/ladspa_test_util.h"

namespace {

class ChainPlugins : public ::testing::Test {
protected:
	vt::PathEnv env{(std::string(VT_DIR_FIRST) + ":" + VT_DIR_SECOND).c_str()};
	svx_audio st{};
	~ChainPlugins() override { svx_audio_free(&st); }

	void configure(const char *chain)
	{
		svx_audio_cfg cfg;
		memset(&cfg, 0, sizeof(cfg));
		cfg.ladspa_count = svx_audio_parse_ladspa(chain, cfg.ladspa, SVX_LADSPA_MAX_CHAIN);
		svx_audio_init_cfg(&st, &cfg);
	}

	// One block of a constant level through the chain; the last sample.
	int16_t level_after(int16_t level)
	{
		int16_t pcm[160];
		for (int16_t &v : pcm)
			v = level;
		svx_audio_process(&st, pcm, 160);
		return pcm[159];
	}
};

TEST_F(ChainPlugins, MissingAndDisabledEntriesAreDroppedOthersRunInOrder)
{
	struct Case {
		const char *chain;
		int plugins;
		int16_t in, out;
	} cases[] = {
		// vt_ctl:1,c,0 adds c x 32768; amp_mono (installed cmt/SDK) scales,
		// by at most 1 (its gain is bounded below only: the catalogue's 0 to 1).
		{"vt_ctl:1,0.0625,0 | no_such_plugin | amp_mono:0.5", 2, 1000, (1000 + 2048) / 2},
		{"amp_mono:0.5 | no_such_plugin | vt_ctl:1,0.0625,0", 2, 1000, 1000 / 2 + 2048},
		{"vt_meter | amp_mono:0.25 | !vt_dup | vt_noinst", 1, 1000, 250},
		{"vt_dup | vt_late", 2, 1000, 6000},
	};
	for (const Case &c : cases) {
		configure(c.chain);
		EXPECT_EQ(st.plugin_count, c.plugins) << c.chain;
		EXPECT_EQ(level_after(c.in), c.out) << c.chain;
	}
}

TEST_F(ChainPlugins, ReconfiguringRebuildsTheInstances)
{
	configure("vt_dup");
	ASSERT_EQ(st.plugin_count, 1);
	EXPECT_EQ(level_after(1000), 2000);
	configure("no_such_plugin");
	EXPECT_EQ(st.plugin_count, 0);
	EXPECT_EQ(level_after(1000), 1000);
}

} // namespace
