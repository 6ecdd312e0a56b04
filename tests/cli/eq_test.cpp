/* Audio commands: "vesk eq" set and clear as stored live overrides, the
 * words it ignores or refuses, a full override table; "vesk ladspa list"
 * as JSON. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/override.h"
#include "cli/cli_fixture.h"
#include "support/case_name.h"

namespace {

// Each test starts from an empty override table, wiped under its lock, so no override set by
// another test is seen.
class Eq : public cli_test {
protected:
	void SetUp() override
	{
		cli_test::SetUp();
		svx_mutex_guard g(&svx_ovr_lock);
		std::memset(svx_ovr, 0, sizeof(svx_ovr));
	}
	/* The override in force for section; false when there is none. */
	static bool stored(const char *section, svx_audio_cfg *rx, svx_audio_cfg *tx)
	{
		// Only a return of 1 counts as an override in force; the generation written to gen is
		// discarded.
		int gen = 0;
		return svx_audio_ovr_get(section, &gen, rx, tx) == 1;
	}
};

TEST_F(Eq, SetStoresBothDirectionsFromZeroDefaults)
{
	// rx_eq is given twice: the second, "1,2", overwrites bands 0 and 1 only, so the -3 in band 6
	// from the first survives. rx_lim=-1 dB becomes a ceiling of 32767·10^(-1/20) ≈ 29204.
	// tx_agc=on is not a number and leaves tx.agc at 0.
	standin::CliResult r = standin::cli(
		"vesk eq Club set rx_gain=6 rx_agc=1 rx_agc_target=4000 rx_lim=-1 rx_eq=3,0,0,0,0,0,-3 rx_eq=1,2 "
		"tx_eq_on=1 tx_ladspa=amp_mono:2 tx_agc=on");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "vesk eq: applied live override for [Club]\n");

	svx_audio_cfg rx, tx;
	// Set as "Club" and read as "club".
	ASSERT_TRUE(stored("club", &rx, &tx)) << "override names match ignoring case";
	EXPECT_FLOAT_EQ(rx.gain, 6);
	EXPECT_EQ(rx.agc, 1);
	EXPECT_FLOAT_EQ(rx.agc_target, 4000);
	EXPECT_FLOAT_EQ(rx.lim_ceil, 32767.0f * std::pow(10.0f, -1.0f / 20));
	EXPECT_EQ(rx.eq_on, 0) << "bands without rx_eq_on=1 stay off";
	const float bands[SVX_EQ_BANDS] = {1, 2, 0, 0, 0, 0, -3};
	for (int i = 0; i < SVX_EQ_BANDS; i++) {
		EXPECT_FLOAT_EQ(rx.eq[i], bands[i]) << "band " << i;
	}
	EXPECT_FLOAT_EQ(tx.gain, 0);
	EXPECT_EQ(tx.agc, 0) << "only numbers switch on";
	EXPECT_EQ(tx.eq_on, 1);
	ASSERT_EQ(tx.ladspa_count, 1);
	EXPECT_STREQ(tx.ladspa[0].label, "amp_mono");
	EXPECT_EQ(rx.ladspa_count, 0);
}

TEST_F(Eq, IgnoredWordsAreReportedAndTheRestApplied)
{
	// Ignored words are an upper-case key, a key without rx_/tx_, the halves of "rx_gain =5" split
	// at the space, and an unknown key. They are reported but do not fail the command, and the
	// last rx_gain=2 is the one kept.
	standin::CliResult r = standin::cli("vesk eq club set RX_GAIN=6 gain=3 rx_gain =5 rx_bogus=1 rx_gain=2");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output,
		"vesk eq: ignored 'RX_GAIN=6'\n"
		"vesk eq: ignored 'gain=3'\n"
		"vesk eq: ignored 'rx_gain'\n"
		"vesk eq: ignored '=5'\n"
		"vesk eq: ignored 'rx_bogus=1'\n"
		"vesk eq: applied live override for [club]\n");
	svx_audio_cfg rx, tx;
	ASSERT_TRUE(stored("club", &rx, &tx));
	EXPECT_FLOAT_EQ(rx.gain, 2);
}

struct refused_case {
	const char *what;  /* the offending word */
	const char *range; /* what the configuration loader accepts for its key */
};

// Eq's fixture, parameterised with one refused word per instance.
class OutOfBounds : public Eq, public ::testing::WithParamInterface<refused_case> {};

/* The console takes what vesk.conf may hold, no more: a value the loader
 * would refuse is refused here too, and nothing of the line is applied. */
TEST_P(OutOfBounds, IsRefusedAndNothingIsStored)
{
	// A valid rx_gain=3 comes before the bad word, so the empty store shows that even the valid
	// part is dropped.
	std::string line = std::string("vesk eq club set rx_gain=3 ") + GetParam().what;
	standin::CliResult r = standin::cli(line);
	EXPECT_EQ(r.result, RESULT_FAILURE);
	// After RESULT_FAILURE the console appends its own "Command '…' failed." line.
	EXPECT_EQ(r.output, std::string("vesk eq: '") + GetParam().what + "' is not a number from " + GetParam().range +
		"; nothing applied\n" + "Command '" + line + "' failed.\n");
	EXPECT_FALSE(stored("club", nullptr, nullptr));
}

// The cases cover nan, inf and -infinity text, a float overflow (1e39), values just past each
// bound, a hex form, and a bad value in the third and seventh EQ band. Cases are named by index
// because the words hold characters a test name cannot.
INSTANTIATE_TEST_SUITE_P(Words, OutOfBounds,
	::testing::Values(refused_case{"rx_gain=nan", "-60 to 40 dB"}, refused_case{"tx_gain=inf", "-60 to 40 dB"},
		refused_case{"rx_gain=1e39", "-60 to 40 dB"}, refused_case{"rx_gain=100", "-60 to 40 dB"},
		refused_case{"tx_gain=-61", "-60 to 40 dB"}, refused_case{"rx_gain=0x10", "-60 to 40 dB"},
		refused_case{"tx_agc_target=-infinity", "0 to 32767"}, refused_case{"tx_agc_target=40000", "0 to 32767"},
		refused_case{"rx_lim=1e30", "-40 to 6 dB"}, refused_case{"rx_lim=800", "-40 to 6 dB"},
		refused_case{"rx_lim=-90", "-40 to 6 dB"}, refused_case{"tx_eq=1,2,nan", "-24 to 24 dB"},
		refused_case{"tx_eq=0,0,0,0,0,0,25", "-24 to 24 dB"}),
	[](const ::testing::TestParamInfo<refused_case> &i) { return "case" + std::to_string(i.index); });

TEST_F(Eq, ValuesAtTheBoundsAreTaken)
{
	// Bounds are inclusive. rx_lim=6 gives a ceiling of 32767·10^(6/20) ≈ 65380, above 16-bit full
	// scale. tx_eq=-24,24 sets bands 0 and 1 only.
	ASSERT_EQ(standin::cli("vesk eq club set rx_gain=-60 tx_gain=40 rx_lim=6 tx_lim=-40 rx_agc_target=32767 "
			       "tx_eq=-24,24")
			  .result,
		RESULT_SUCCESS);
	svx_audio_cfg rx, tx;
	ASSERT_TRUE(stored("club", &rx, &tx));
	EXPECT_FLOAT_EQ(rx.gain, -60);
	EXPECT_FLOAT_EQ(tx.gain, 40);
	EXPECT_FLOAT_EQ(rx.lim_ceil, 32767.0f * std::pow(10.0f, 6.0f / 20));
	EXPECT_FLOAT_EQ(tx.eq[1], 24);
}

/* A chain the override cannot hold whole is refused, as vesk.conf refuses
 * it, rather than run in part; one that fits is taken however long. */
TEST_F(Eq, AChainThatWouldBeCutIsRefusedAndALongOneTaken)
{
	std::string nine, long_one;
	// Builds "p0|p1|…" with one plug-in more than the chain holds; the expected message names 9
	// against at most 8.
	for (int i = 0; i <= SVX_LADSPA_MAX_CHAIN; i++) {
		nine += "p" + std::to_string(i) + (i < SVX_LADSPA_MAX_CHAIN ? "|" : "");
	}
	// A full chain, each plug-in with the full count of controls "1000.125" upward. The last
	// control is 1000+15 = 1015.125 when the count is 16.
	for (int i = 0; i < SVX_LADSPA_MAX_CHAIN; i++) {
		long_one += (i ? "|" : "") + std::string("plugin_label_") + std::to_string(i) + ":";
		for (int k = 0; k < SVX_LADSPA_MAX_CONTROLS; k++) {
			long_one += (k ? "," : "") + std::to_string(1000 + k) + ".125";
		}
	}
	// This checks that the word really exceeds 1023 characters, so the test covers a value of that
	// length.
	ASSERT_GT(long_one.size(), 1023u);

	const std::string line = "vesk eq club set rx_gain=3 tx_ladspa=" + nine;
	standin::CliResult r = standin::cli(line);
	EXPECT_EQ(r.result, RESULT_FAILURE);
	EXPECT_EQ(r.output, "vesk eq: the chain holds 9 plug-ins where at most 8 are read; nothing applied\n"
		"Command '" + line + "' failed.\n");
	EXPECT_FALSE(stored("club", nullptr, nullptr));

	r = standin::cli("vesk eq club set rx_ladspa=" + long_one);
	EXPECT_EQ(r.result, RESULT_SUCCESS) << r.output;
	svx_audio_cfg rx, tx;
	ASSERT_TRUE(stored("club", &rx, &tx));
	ASSERT_EQ(rx.ladspa_count, SVX_LADSPA_MAX_CHAIN);
	EXPECT_EQ(rx.ladspa[SVX_LADSPA_MAX_CHAIN - 1].ncontrols, SVX_LADSPA_MAX_CONTROLS);
	EXPECT_FLOAT_EQ(rx.ladspa[SVX_LADSPA_MAX_CHAIN - 1].controls[SVX_LADSPA_MAX_CONTROLS - 1], 1015.125f);
}

TEST_F(Eq, ClearEndsTheOverrideAndSaysSoEvenWithoutOne)
{
	// Clear matches the section ignoring case and echoes the name as typed. Clearing a section
	// that was never set still succeeds.
	ASSERT_EQ(standin::cli("vesk eq club set rx_gain=6").result, RESULT_SUCCESS);
	standin::CliResult r = standin::cli("vesk eq CLUB CLEAR");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "vesk eq: cleared live override for [CLUB]\n");
	EXPECT_FALSE(stored("club", nullptr, nullptr));
	EXPECT_EQ(standin::cli("vesk eq nowhere clear").output, "vesk eq: cleared live override for [nowhere]\n");
}

TEST_F(Eq, AddAppendsPluginsToTheChainsOfTheOverrideInForceUpToEight)
{
	const std::string no_override = "vesk eq club add tx_ladspa=hpf";
	standin::CliResult none = standin::cli(no_override);
	EXPECT_EQ(none.result, RESULT_FAILURE);
	EXPECT_EQ(none.output, "vesk eq: no live override in force for [club]; nothing added\nCommand '" + no_override +
		"' failed.\n");
	EXPECT_FALSE(stored("club", nullptr, nullptr));

	// Six plug-ins first, so the add below brings tx to exactly 8.
	ASSERT_EQ(standin::cli("vesk eq club set rx_gain=6 tx_ladspa=p0|p1|p2|p3|p4|p5").result, RESULT_SUCCESS);
	// The "!" on p7 makes it disabled with two controls. add takes only ladspa keys, so rx_gain=9
	// is reported as ignored.
	standin::CliResult r = standin::cli("vesk eq club add tx_ladspa=p6|!p7:1,2 rx_ladspa=q0 rx_gain=9");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "vesk eq: ignored 'rx_gain=9'\nvesk eq: added to live override for [club]\n");
	svx_audio_cfg rx, tx;
	ASSERT_TRUE(stored("club", &rx, &tx));
	EXPECT_FLOAT_EQ(rx.gain, 6) << "the rest of the override stays as set";
	ASSERT_EQ(rx.ladspa_count, 1);
	EXPECT_STREQ(rx.ladspa[0].label, "q0");
	ASSERT_EQ(tx.ladspa_count, 8);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(tx.ladspa[i].label, "p" + std::to_string(i));
	}
	EXPECT_EQ(tx.ladspa[7].enabled, 0);
	EXPECT_EQ(tx.ladspa[7].ncontrols, 2);

	/* A word the chain reader would cut is refused whole, as set refuses it. */
	std::string seventeen = "q1:";
	// Seventeen controls, numbered 0 to 16: one more than the 16 the reader takes.
	for (int k = 0; k <= SVX_LADSPA_MAX_CONTROLS; k++) {
		seventeen += (k ? "," : "") + std::to_string(k);
	}
	const std::string cut = "vesk eq club add rx_ladspa=" + seventeen;
	standin::CliResult refused = standin::cli(cut);
	EXPECT_EQ(refused.result, RESULT_FAILURE);
	EXPECT_EQ(refused.output, "vesk eq: the chain gives q1 17 control values where at most 16 are read; nothing "
		"added\nCommand '" + cut + "' failed.\n");
	ASSERT_TRUE(stored("club", &rx, &tx));
	EXPECT_EQ(rx.ladspa_count, 1) << "nothing of a refused word is added";

	// The rx chain has room but tx is full, and the whole line is refused, so rx stays at one
	// plug-in.
	const std::string ninth = "vesk eq club add rx_ladspa=q1 tx_ladspa=p8";
	standin::CliResult full = standin::cli(ninth);
	EXPECT_EQ(full.result, RESULT_FAILURE);
	EXPECT_EQ(full.output, "vesk eq: a chain of [club] would hold more than 8 plug-ins; nothing added\nCommand '" +
		ninth + "' failed.\n");
	ASSERT_TRUE(stored("club", &rx, &tx));
	EXPECT_EQ(rx.ladspa_count, 1) << "nothing changes when one chain is full";
	EXPECT_EQ(tx.ladspa_count, 8);

	ASSERT_EQ(standin::cli("vesk eq club clear").result, RESULT_SUCCESS);
	EXPECT_EQ(standin::cli("vesk eq club add rx_ladspa=q1").result, RESULT_FAILURE) << "a cleared override takes none";
}

TEST_F(Eq, AFullOverrideTableIsReportedAsAFailure)
{
	// A bare "set" with no words still takes a slot; s0 to s31 fill all 32.
	for (int i = 0; i < SVX_OVR_SLOTS; i++) {
		ASSERT_EQ(standin::cli("vesk eq s" + std::to_string(i) + " set").result, RESULT_SUCCESS);
	}
	standin::CliResult r = standin::cli("vesk eq one_more set rx_gain=1");
	EXPECT_EQ(r.result, RESULT_FAILURE);
	EXPECT_EQ(r.output, "vesk eq: no free override slot for [one_more] (all 32 in use); nothing applied\n"
		"Command 'vesk eq one_more set rx_gain=1' failed.\n");
	EXPECT_FALSE(stored("one_more", nullptr, nullptr));
	/* A section that has a slot can still be set. */
	EXPECT_EQ(standin::cli("vesk eq S5 set rx_gain=1").result, RESULT_SUCCESS);
}

TEST_F(Eq, LadspaListPrintsTheCatalogueAsJson)
{
	/* The system's plug-in directories only, LADSPA_PATH put back after. */
	struct unset_path {
		// A copy is kept because the pointer from getenv may not stay valid after unsetenv. A
		// variable that was unset stays unset.
		const char *old = getenv("LADSPA_PATH");
		std::string saved = old ? old : "";
		unset_path() { unsetenv("LADSPA_PATH"); }
		~unset_path()
		{
			if (old) {
				setenv("LADSPA_PATH", saved.c_str(), 1);
			}
		}
	} path;
	// Extra words after "list" are accepted.
	standin::CliResult r = standin::cli("vesk ladspa list extra words");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	ASSERT_FALSE(r.output.empty());
	EXPECT_EQ(r.output.back(), '\n');
	// Passing false for exceptions makes invalid JSON come back as a discarded value instead of
	// throwing.
	nlohmann::json doc = nlohmann::json::parse(r.output, nullptr, false);
	ASSERT_FALSE(doc.is_discarded()) << r.output;
	ASSERT_TRUE(doc.is_array());
	// Only each entry's label type is checked, so an empty array passes where no plug-ins are
	// installed.
	for (const auto &plugin : doc) {
		EXPECT_TRUE(plugin["label"].is_string());
	}
}

}  // namespace
