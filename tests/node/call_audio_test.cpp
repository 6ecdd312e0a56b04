/* A real call through vesk-node: caller A speaks a file on TG 2620 through a
 * satellite parent on loopback, caller B on another section records what it
 * hears, and the recording holds what A said. */
#include <gtest/gtest.h>

#include <cmath>

#include "common/audio_file.h"
#include "node/node_run.h"
#include "node/parent_process.h"

namespace {

/* The recordings keep the talks only, no silence between. */
const char kTalksOnly[] = "idle_audio = no\n";

/* Loudness that changes every 200 ms in no repeating order, as speech does. */
std::vector<int16_t> speech_like(double seconds)
{
	std::vector<int16_t> pcm(size_t(8000 * seconds));
	for (size_t i = 0; i < pcm.size(); i++) {
		const int step = int(i / 1600);
		const double level = 1200.0 * ((step * 7919 + 13) % 11);
		pcm[i] = int16_t(level * std::sin(2 * M_PI * (300 + 40 * (step % 5)) * double(i) / 8000));
	}
	return pcm;
}

TEST(NodeCall, RecordingHoldsWhatTheOtherCallerSaid)
{
	Parent parent("--sat alpha:s3cret --sat bravo:s3cret");
	ASSERT_GT(parent.port(), 0) << "vesk-parent did not start";
	NodeDir dir;
	dir.write("vesk.conf",
		parent_section("alpha", parent.port(), kTalksOnly) + parent_section("bravo", parent.port(), kTalksOnly));
	std::string err;
	const std::vector<int16_t> said = speech_like(4);
	ASSERT_TRUE(audio_file::write_wav(dir.path() + "/said.wav", said, &err)) << err;

	NodeRun r = run_node(dir.path(),
		"dial VESK/alpha\n"
		"dial VESK/bravo\n"
		"record bravo heard.wav\n"
		"sleep 2\n"
		"key alpha\n"
		"play alpha said.wav\n"
		"wait alpha\n"
		"sleep 0.5\n"
		"unkey alpha\n"
		"sleep 1.5\n"
		"record bravo stop\n"
		"vesk show\n");
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_NE(r.out.find(": a talker on the TG starts (the caller hears)"), std::string::npos) << r.out;

	std::vector<int16_t> heard;
	ASSERT_TRUE(audio_file::read_audio(dir.path() + "/heard.wav", &heard, &err)) << err << "\n" << r.out;
	const audio_file::Likeness l = audio_file::compare(said, heard);
	/* Opus keeps the loudness contour: likeness 0.8 or better (an unrelated
	 * take scores about 0.5), and the level within 6 dB.  The recording
	 * keeps heard frames only, so it starts with the talk: no delay. */
	EXPECT_GE(l.envelope_corr, 0.8) << r.out;
	EXPECT_NEAR(l.received_dbfs, l.sent_dbfs, 6.0);
	EXPECT_LE(std::abs(l.lag_ms), 200);
	/* All of it arrived, give or take the jitter fill and the hold. */
	EXPECT_GE(heard.size(), said.size() * 9 / 10);
}

}  // namespace

namespace {

TEST(NodeCall, StandingSectionRingsTheDialPlanExtension)
{
	/* The parent talks a 440 Hz tone on TG 9 once the standing link is up. */
	Parent parent("--sat lobby:s3cret --talk 9:2");
	ASSERT_GT(parent.port(), 0) << "vesk-parent did not start";
	NodeDir dir;
	dir.write("vesk.conf", "[tg_to_sip]\n9 = 100\n\n[lobby]\nstanding = yes\nhost = 127.0.0.1\nport = " +
		std::to_string(parent.port()) + "\nsatellite_id = lobby\nsecret = s3cret\ntg = 9\nmonitor = 9\n"
		"pbx_context = test\n");
	dir.write("dialplan.conf", "100@test record rung.wav 4\n");
	NodeRun r = run_node(dir.path(), "sleep 6\n");
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_NE(r.out.find("rung 100@test"), std::string::npos) << r.out;
	std::vector<int16_t> heard;
	std::string err;
	ASSERT_TRUE(audio_file::read_audio(dir.path() + "/rung.wav", &heard, &err)) << err << "\n" << r.out;
	/* Most of the two seconds arrived, and loud: a tone, not silence. */
	EXPECT_GE(heard.size(), size_t(8000 * 3 / 2)) << r.out;
	EXPECT_GT(audio_file::voiced_dbfs(heard), -30.0) << r.out;
}

}  // namespace
