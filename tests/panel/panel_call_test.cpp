/* The panel steering a running call: link actions and an EQ preview reach
 * the module, as vesk show tells. */
#include <gtest/gtest.h>

#include <cmath>

#include "common/audio_file.h"
#include "node/parent_process.h"
#include "panel/panel_rig.h"

namespace {

using nlohmann::json;

// The fixture starts vesk-parent with one satellite, writes a two-minute tone, then brings up the
// panel rig, whose node dials alpha, keys and plays the tone. It waits for the node to log
// "speaking" and logs the panel in, so every test starts with a live, keyed call. The helpers read
// vesk show through fresh manager sessions.
class PanelCall : public ::testing::Test {
protected:
	void SetUp() override
	{
		// --port 0 lets vesk-parent take any free port; the real port is then read back from its
		// "listening on" line.
		parent_ = std::make_unique<Program>("/", tool("vesk-parent") + " --port 0 --sat alpha:s3cret");
		const int port = parent_->port_after("listening on 127.0.0.1:");
		ASSERT_GT(port, 0) << parent_->output();
		/* The caller keeps talking for the whole test, so blocks flow.  The
		 * recording is there before vesk-node starts, however slowly the
		 * rig comes up. */
		std::vector<int16_t> tone(8000 * 120);
		// 8000 samples a second for 120 s gives 960000 samples of a 440 Hz sine at amplitude 4000;
		// for example, i = 0 gives 0.
		for (size_t i = 0; i < tone.size(); i++) {
			tone[i] = int16_t(4000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
		}
		const std::string wav = sounds_.path() + "/tone.wav";
		std::string err;
		ASSERT_TRUE(audio_file::write_wav(wav, tone, &err)) << err;
		// The script ends with sleep 3600, so the call stays up for the whole test after the
		// recording starts playing.
		rig_ = std::make_unique<PanelRig>(parent_section("alpha", port),
			"dial VESK/alpha\nsleep 1\nkey alpha\nplay alpha " + wav + "\nsleep 3600\n");
		ASSERT_GT(rig_->port, 0) << rig_->panel->output();
		ASSERT_TRUE(rig_->node->program().wait_for("speaking")) << rig_->node->output();
		ASSERT_EQ(rig_->login().status, 200);
	}

	/* Waits (generously) until vesk show holds part, or not. */
	bool show_says(const std::string &part, bool holds = true)
	{
		std::string shown;
		// 300 tries at 100 ms apart wait about 30 s before the test fails.
		for (int i = 0; i < 300; i++) {
			shown = rig_->node->command("vesk show");
			// Comparing the found-or-not result with holds lets one loop wait either for text to
			// appear or for it to go away.
			if ((shown.find(part) != std::string::npos) == holds) {
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		ADD_FAILURE() << "vesk show " << (holds ? "never said " : "kept saying ") << part << ":\n" << shown;
		return false;
	}

	/* Frames the caller has sent so far, as vesk show counts them. */
	long txframes()
	{
		const std::string shown = rig_->node->command("vesk show");
		const size_t at = shown.find("txframes=");
		// 9 is the length of "txframes=", and atol reads the digits after it; -1 means vesk show
		// printed no count.
		return at == std::string::npos ? -1 : std::atol(shown.c_str() + at + 9);
	}

	std::unique_ptr<Program> parent_;
	NodeDir sounds_;
	std::unique_ptr<PanelRig> rig_;
};

TEST_F(PanelCall, LinkActionsReachTheConsole)
{
	ASSERT_TRUE(show_says("— CONNECTED"));
	// Each step pairs a request body with the exact console answer and text that vesk show must
	// come to hold.
	struct Step {
		json body;
		const char *answer;
		const char *shown;
	} steps[] = {
		{{{"section", "alpha"}, {"action", "settg"}, {"tg", "9"}}, "VESK/alpha: TG -> 9", "default_tg=2620 tg_timeout=0s  [temp TG"},
		{{{"section", "alpha"}, {"action", "revert"}}, "VESK/alpha: TG -> default 2620", "default_tg=2620 tg_timeout=0s\r\n"},
		{{{"section", "alpha"}, {"action", "down"}}, "VESK/alpha: link DOWN (held)", "[operator DOWN]"},
		{{{"section", "alpha"}, {"action", "up"}}, "VESK/alpha: link UP (default TG 2620)", "— CONNECTED"},
	};
	// The order matters: revert expects a temporary TG set by settg, and up follows down, so each
	// expected show text depends on the step before.
	for (const Step &s : steps) {
		Answer a = rig_->post("/api/link", s.body);
		EXPECT_EQ(a.status, 200) << a.text;
		EXPECT_EQ(a.body["output"], s.answer);
		EXPECT_TRUE(show_says(s.shown)) << s.body.dump();
	}
	Answer status = rig_->get("/api/status");
	EXPECT_EQ(status.body["status"]["channels"], 1);
	EXPECT_EQ(status.body["status"]["trunks"][0]["connected"], true);
	EXPECT_EQ(status.body["status"]["talkers"][0]["tx"], true) << "the caller is keyed";
}

TEST_F(PanelCall, EqPreviewChangesTheRunningCallUntilCleared)
{
	// Waiting for a flat tx first means the later eq=on can only come from the preview.
	ASSERT_TRUE(show_says("tx[gain=0dB agc=off eq=off]"));
	json tx = {{"gain", 0}, {"agc", 0}, {"agc_target", 0}, {"lim_ceil_db", nullptr}, {"eq_on", 1},
		{"eq", {0, 0, 6, 0, 0, 0, 0}}, {"ladspa", json::array()}};
	// rx differs from tx only in eq_on, so the logged command shows rx_eq_on=0 next to tx_eq_on=1.
	json rx = tx;
	rx["eq_on"] = 0;
	Answer a = rig_->post("/api/eq/preview", {{"section", "alpha"}, {"audio", {{"rx", rx}, {"tx", tx}}}});
	ASSERT_EQ(a.status, 200) << a.text;
	EXPECT_EQ(a.body, json::parse(R"({"ok":true,"output":"vesk eq: applied live override for [alpha]","lapses_in":30})"));
	EXPECT_TRUE(show_says("tx[gain=0dB agc=off eq=on]"));
	EXPECT_TRUE(rig_->node->program().wait_for("AMI: Command: vesk eq alpha set rx_gain=0 rx_agc=0 rx_agc_target=0 "
		"rx_eq_on=0 rx_eq=0,0,6,0,0,0,0 tx_gain=0 tx_agc=0 tx_agc_target=0 tx_eq_on=1 tx_eq=0,0,6,0,0,0,0\n"));

	Answer c = rig_->post("/api/eq/clear", {{"section", "alpha"}});
	EXPECT_EQ(c.body["output"], "vesk eq: cleared live override for [alpha]");
	EXPECT_TRUE(show_says("tx[gain=0dB agc=off eq=off]"));
}

TEST_F(PanelCall, APreviewWithAControlFarOutOfItsRangeIsRefusedNamingItAndTheCallFlowsOn)
{
	/* swh's delay_n loops for ever in activate on a maximum delay of 1e6 s. */
	json flat = {{"gain", 0}, {"agc", 0}, {"agc_target", 0}, {"lim_ceil_db", nullptr}, {"eq_on", 0},
		{"eq", {0, 0, 0, 0, 0, 0, 0}}, {"ladspa", json::array()}};
	json tx = flat;
	tx["ladspa"] = {{{"label", "delay_n"}, {"enabled", true}, {"controls", {1000000, 0.5}}}};
	// Marking the output length here limits the later checks to what the node logged after the
	// refused request.
	const size_t from = rig_->node->output().size();
	Answer a = rig_->post("/api/eq/preview", {{"section", "alpha"}, {"audio", {{"rx", flat}, {"tx", tx}}}});
	EXPECT_EQ(a.status, 400) << a.text;
	EXPECT_EQ(a.body["error"], "audio.tx.ladspa[0].controls[0] must be a number from 0 to 1 (Max Delay (s) of delay_n).");
	/* Nothing reached the module, and the caller's frames go on. */
	const long sent = txframes();
	ASSERT_GT(sent, 0);
	bool flowing = false;
	// Polls for up to about 30 s for the frame count to grow past the count taken after the
	// refusal.
	for (int i = 0; i < 300 && !flowing; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		flowing = txframes() > sent;
	}
	EXPECT_TRUE(flowing) << "the call stopped";
	const std::string since = rig_->node->output().substr(from);
	// No "vesk eq alpha set" in the output shows that the panel refused the request before any
	// command reached the module.
	EXPECT_EQ(since.find("vesk eq alpha set"), std::string::npos) << since;
	EXPECT_EQ(since.find("is outside its range"), std::string::npos) << since;
}

}  // namespace
