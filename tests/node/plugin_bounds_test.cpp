/* Plug-in controls far outside the range a plug-in declares, given by
 * vesk.conf or by "vesk eq set", in a real call through vesk-node with
 * Debian's plug-ins: swh's delay_n loops for ever in activate on a huge
 * maximum delay, and the SDK's amp_mono would lift a quiet caller to full
 * scale.  The module holds each value at the plug-in's bound with one
 * warning, and the call goes on as if the bound had been given. */
#include <gtest/gtest.h>

#include <cmath>

#include "common/audio_file.h"
#include "node/node_run.h"
#include "node/parent_process.h"

namespace {

const char kChain[] = "delay_n:1000000,0|amp_mono:1000000000";
const char kDelayWarning[] =
	"VESK: plug-in delay_n: control \"Max Delay (s)\" = 1e+06 is outside its range 0 to 1; using 1";
const char kGainWarning[] = "VESK: plug-in amp_mono: control \"Gain\" = 1e+09 is outside its range 0 to 1; using 1";

/* A quiet 1 kHz tone, -43 dBFS at its peak. */
std::vector<int16_t> quiet_tone(double seconds)
{
	std::vector<int16_t> pcm(size_t(8000 * seconds));
	for (size_t i = 0; i < pcm.size(); i++) {
		pcm[i] = int16_t(232 * std::sin(2 * M_PI * 1000 * double(i) / 8000));
	}
	return pcm;
}

TEST(PluginBounds, ControlsFarOutOfRangeInVeskConfOrEqSetAreHeldAtTheBoundAndTheCallFlows)
{
	Parent parent("--sat alpha:s3cret --sat bravo:s3cret");
	ASSERT_GT(parent.port(), 0) << "vesk-parent did not start";
	struct Case {
		const char *source;
		std::string alpha_keys;  /* added to alpha's section */
		std::string before_talk; /* script lines once both calls are up */
	} cases[] = {
		{"vesk.conf", std::string("tx_ladspa = ") + kChain + "\n", ""},
		{"vesk eq set", "", std::string("vesk eq alpha set tx_ladspa=") + kChain + "\n"},
	};
	const std::vector<int16_t> said = quiet_tone(3);
	for (const Case &c : cases) {
		NodeDir dir;
		/* bravo records the talk alone, without the silence around it. */
		dir.write("vesk.conf", parent_section("alpha", parent.port(), c.alpha_keys) +
			parent_section("bravo", parent.port(), "idle_audio = no\n"));
		std::string err;
		ASSERT_TRUE(audio_file::write_wav(dir.path() + "/said.wav", said, &err)) << err;
		NodeRun r = run_node(dir.path(),
			"dial VESK/alpha\n"
			"dial VESK/bravo\n"
			"record bravo heard.wav\n"
			"sleep 2\n" +
			c.before_talk +
			"key alpha\n"
			"play alpha said.wav\n"
			"wait alpha\n"
			"sleep 0.5\n"
			"unkey alpha\n"
			"sleep 1.5\n"
			"record bravo stop\n"
			"vesk show\n",
			"", 120);
		EXPECT_FALSE(r.signalled) << c.source << ": vesk-node hung\n" << r.out;
		ASSERT_EQ(r.status, 0) << c.source << "\n" << r.out;
		/* One warning for each value held, naming plug-in, control, value and bound. */
		EXPECT_EQ(count_of(r.out, kDelayWarning), 1u) << c.source << "\n" << r.out;
		EXPECT_EQ(count_of(r.out, kGainWarning), 1u) << c.source << "\n" << r.out;

		std::vector<int16_t> heard;
		ASSERT_TRUE(audio_file::read_audio(dir.path() + "/heard.wav", &heard, &err)) << c.source << ": " << err;
		EXPECT_GE(heard.size(), said.size() * 9 / 10) << c.source;
		/* The gain held at 1 passes the tone as it was said; at 1e9 the
		 * limiter would have sent it near full scale. */
		const audio_file::Likeness l = audio_file::compare(said, heard);
		EXPECT_NEAR(l.received_dbfs, l.sent_dbfs, 6.0) << c.source;
	}
}

}  // namespace
