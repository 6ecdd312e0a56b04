/* Live overrides: the table, lapsing on the host clock, and the voice
 * path's pick-up per channel and direction. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "audio/override.h"
#include "standin/host.h"

namespace {

svx_audio_cfg gain_cfg(float db, int agc = 0)
{
	svx_audio_cfg cfg;
	std::memset(&cfg, 0, sizeof(cfg));
	cfg.gain = db;
	cfg.agc = agc;
	return cfg;
}

/* The audio side of one channel, as the voice path keeps it. */
struct Channel {
	std::string section;
	svx_audio_cfg rx_cfg, tx_cfg;
	svx_audio rx_audio, tx_audio;
	int rx_ovr_seen = 0, rx_ovr_gen = 0, tx_ovr_seen = 0, tx_ovr_gen = 0;
	struct timeval rx_expires = {0, 0}, tx_expires = {0, 0};
	int rx_rebuilds = 0, tx_rebuilds = 0;

	explicit Channel(const char *name) : section(name)
	{
		rx_cfg = gain_cfg(-3);
		tx_cfg = gain_cfg(3);
		std::memset(&rx_audio, 0, sizeof(rx_audio));
		std::memset(&tx_audio, 0, sizeof(tx_audio));
		svx_audio_init_cfg(&rx_audio, &rx_cfg);
		svx_audio_init_cfg(&tx_audio, &tx_cfg);
	}
	~Channel()
	{
		svx_audio_free(&rx_audio);
		svx_audio_free(&tx_audio);
	}
	/* One block in each direction. */
	void block()
	{
		rx_rebuilds += svx_audio_ovr_pick_up(section.c_str(), 0, &rx_audio, &rx_cfg, &rx_ovr_seen,
			&rx_ovr_gen, &rx_expires);
		tx_rebuilds += svx_audio_ovr_pick_up(section.c_str(), 1, &tx_audio, &tx_cfg, &tx_ovr_seen,
			&tx_ovr_gen, &tx_expires);
	}
	float rx_gain() const { return rx_audio.gain_lin; }
	float tx_gain() const { return tx_audio.gain_lin; }
};

const float kConfiguredRx = std::pow(10.0f, -3.0f / 20);
const float kConfiguredTx = std::pow(10.0f, 3.0f / 20);
const float kOverride = std::pow(10.0f, 12.0f / 20);

class Override : public ::testing::Test {
protected:
	void SetUp() override
	{
		/* The table lives for the process; every case starts from a fresh one. */
		ast_mutex_lock(&svx_ovr_lock);
		std::memset(svx_ovr, 0, sizeof(svx_ovr));
		ast_mutex_unlock(&svx_ovr_lock);
		standin::clock_freeze();
	}
	void TearDown() override { standin::clock_real(); }

	static int set(const char *section, float rx_db = 12, float tx_db = 12)
	{
		svx_audio_cfg rx = gain_cfg(rx_db), tx = gain_cfg(tx_db, 1);
		return svx_audio_ovr_set(section, &rx, &tx);
	}
	static int in_force(const char *section)
	{
		int gen = -1;
		return svx_audio_ovr_get(section, &gen, nullptr, nullptr);
	}
};

}  // namespace

TEST_F(Override, ReachesEveryChannelOfItsSectionAtTheNextBlock)
{
	Channel a1("alpha"), a2("alpha"), b("beta");
	for (Channel *c : {&a1, &a2, &b})
		c->block();
	EXPECT_EQ(a1.rx_rebuilds + a2.rx_rebuilds + b.rx_rebuilds, 0);

	ASSERT_EQ(set("alpha", 12, 6), 1);
	for (Channel *c : {&a1, &a2, &b})
		c->block();
	for (Channel *c : {&a1, &a2}) {
		EXPECT_FLOAT_EQ(c->rx_gain(), kOverride);
		EXPECT_FLOAT_EQ(c->tx_gain(), std::pow(10.0f, 6.0f / 20));
		EXPECT_EQ(c->tx_audio.agc, 1);
		EXPECT_EQ(c->rx_audio.agc, 0);
		EXPECT_EQ(c->rx_rebuilds, 1);
		EXPECT_EQ(c->tx_rebuilds, 1);
	}
	/* The other section looked its own entry up and kept its state. */
	EXPECT_EQ(b.rx_rebuilds + b.tx_rebuilds, 0);
	EXPECT_FLOAT_EQ(b.rx_gain(), kConfiguredRx);
	EXPECT_EQ(b.rx_ovr_seen, svx_ovr_gen.load());

	/* Nothing moves without a change. */
	for (Channel *c : {&a1, &a2, &b})
		c->block();
	EXPECT_EQ(a1.rx_rebuilds, 1);
	EXPECT_EQ(a1.tx_rebuilds, 1);
}

TEST_F(Override, NewChannelPicksUpAnOverrideInForce)
{
	ASSERT_EQ(set("alpha"), 1);
	Channel c("alpha");
	c.block();
	EXPECT_FLOAT_EQ(c.rx_gain(), kOverride);
	EXPECT_FLOAT_EQ(c.tx_gain(), kOverride);
}

TEST_F(Override, SectionNamesMatchIgnoringCaseAsTheHostMatchesCategories)
{
	Channel c("alpha");
	ASSERT_EQ(set("Alpha"), 1);
	c.block();
	EXPECT_FLOAT_EQ(c.rx_gain(), kOverride);
	EXPECT_EQ(in_force("ALPHA"), 1);
	svx_audio_ovr_clear("ALPHA");
	EXPECT_EQ(in_force("Alpha"), 0);
	c.block();
	EXPECT_FLOAT_EQ(c.rx_gain(), kConfiguredRx);
}

TEST_F(Override, LapsesThirtySecondsAfterTheLastSet)
{
	Channel c("alpha");
	ASSERT_EQ(set("alpha"), 1);
	c.block();
	ASSERT_FLOAT_EQ(c.rx_gain(), kOverride);
	int gen_before = svx_ovr_gen.load();

	standin::clock_advance_ms(30000);
	c.block();
	EXPECT_FLOAT_EQ(c.rx_gain(), kOverride) << "still in force at exactly 30 s";
	EXPECT_EQ(svx_ovr_gen.load(), gen_before);

	/* No other override activity: the channel notices the lapse itself. */
	standin::clock_advance_ms(1);
	c.block();
	EXPECT_FLOAT_EQ(c.rx_gain(), kConfiguredRx);
	EXPECT_FLOAT_EQ(c.tx_gain(), kConfiguredTx);
	EXPECT_EQ(c.rx_rebuilds, 2);
	EXPECT_EQ(c.tx_rebuilds, 2);
	EXPECT_EQ(svx_ovr_gen.load(), gen_before + 1);
	EXPECT_EQ(in_force("alpha"), 0);

	/* After the lapse the clock no longer matters. */
	standin::clock_advance_ms(60000);
	c.block();
	EXPECT_EQ(c.rx_rebuilds, 2);
}

TEST_F(Override, ASetRestartsThePeriod)
{
	ASSERT_EQ(set("alpha"), 1);
	standin::clock_advance_ms(20000);
	ASSERT_EQ(set("alpha"), 1);
	standin::clock_advance_ms(20000);
	EXPECT_EQ(in_force("alpha"), 1);
	standin::clock_advance_ms(10001);
	EXPECT_EQ(in_force("alpha"), 0);
}

/* An operator or NTP setting the time of day back moves no duration: the
 * preview still lapses thirty seconds after it was set. */
TEST_F(Override, ATimeOfDaySetBackDoesNotStretchTheLapse)
{
	Channel c("alpha");
	ASSERT_EQ(set("alpha"), 1);
	c.block();
	ASSERT_FLOAT_EQ(c.rx_gain(), kOverride);
	standin::clock_advance_ms(-3600 * 1000);
	c.block(); /* the call plays on meanwhile */
	EXPECT_FLOAT_EQ(c.rx_gain(), kOverride);
	standin::clock_advance_ms(30001);
	c.block();
	EXPECT_FLOAT_EQ(c.rx_gain(), kConfiguredRx);
	EXPECT_EQ(in_force("alpha"), 0);
}

/* Plug-ins added to the preview in force keep its lapse on the same clock:
 * with the time of day set back, the addition neither lapses it nor is
 * refused as if it had. */
TEST_F(Override, AnAdditionAfterATimeOfDaySetBackKeepsThePreviewInForce)
{
	Channel c("alpha");
	ASSERT_EQ(set("alpha"), 1);
	standin::clock_advance_ms(-3600 * 1000);
	svx_ladspa_spec none[1] = {};
	ASSERT_EQ(svx_audio_ovr_append("alpha", none, 0, none, 0), 1);
	c.block();
	EXPECT_FLOAT_EQ(c.rx_gain(), kOverride);
	EXPECT_EQ(in_force("alpha"), 1);
	standin::clock_advance_ms(30001);
	c.block();
	EXPECT_EQ(in_force("alpha"), 0);
}

TEST_F(Override, GetStoresTheGenerationAlwaysAndTheRecordsOnlyInForce)
{
	svx_audio_cfg rx = gain_cfg(99), tx = gain_cfg(99);
	int gen = -1;
	EXPECT_EQ(svx_audio_ovr_get("alpha", &gen, &rx, &tx), 0);
	EXPECT_EQ(gen, 0);
	EXPECT_EQ(rx.gain, 99);

	ASSERT_EQ(set("alpha", 12, 6), 1);
	EXPECT_EQ(svx_audio_ovr_get("alpha", &gen, &rx, &tx), 1);
	EXPECT_EQ(gen, 1);
	EXPECT_EQ(rx.gain, 12);
	EXPECT_EQ(tx.gain, 6);
	EXPECT_EQ(tx.agc, 1);

	svx_audio_ovr_clear("alpha");
	rx = gain_cfg(99);
	EXPECT_EQ(svx_audio_ovr_get("alpha", &gen, &rx, &tx), 0);
	EXPECT_EQ(gen, 2);
	EXPECT_EQ(rx.gain, 99);
}

TEST_F(Override, ClearEndsAnOverrideInForceOnly)
{
	Channel c("alpha");
	int start = svx_ovr_gen.load();

	svx_audio_ovr_clear("alpha"); /* no entry */
	EXPECT_EQ(svx_ovr_gen.load(), start);

	ASSERT_EQ(set("alpha"), 1);
	c.block();
	ASSERT_FLOAT_EQ(c.rx_gain(), kOverride);
	svx_audio_ovr_clear("alpha");
	EXPECT_EQ(svx_ovr_gen.load(), start + 2);
	c.block();
	EXPECT_FLOAT_EQ(c.rx_gain(), kConfiguredRx);
	EXPECT_FLOAT_EQ(c.tx_gain(), kConfiguredTx);

	svx_audio_ovr_clear("alpha"); /* no longer in force */
	EXPECT_EQ(svx_ovr_gen.load(), start + 2);

	/* A lapsed override is not in force either. */
	ASSERT_EQ(set("alpha"), 1);
	standin::clock_advance_ms(30001);
	EXPECT_EQ(in_force("alpha"), 0);
	int after_lapse = svx_ovr_gen.load();
	svx_audio_ovr_clear("alpha");
	EXPECT_EQ(svx_ovr_gen.load(), after_lapse);
}

TEST_F(Override, ThirtyThirdSectionNameStoresNothing)
{
	for (int i = 0; i < SVX_OVR_SLOTS; i++)
		ASSERT_EQ(set(("s" + std::to_string(i)).c_str()), 1) << i;
	int gen = svx_ovr_gen.load();
	EXPECT_EQ(set("one-too-many"), 0);
	EXPECT_EQ(svx_ovr_gen.load(), gen);
	EXPECT_EQ(in_force("one-too-many"), 0);

	/* Slots stay taken after a clear; names already in the table still work. */
	svx_audio_ovr_clear("s3");
	EXPECT_EQ(set("one-too-many"), 0);
	EXPECT_EQ(set("s3"), 1);
	EXPECT_EQ(in_force("s3"), 1);
}

/* A name longer than the field is kept cut, and the same long name finds
 * the same slot again instead of taking a new one each time. */
TEST_F(Override, LongNamesShareOneSlot)
{
	std::string longname(120, 'x');
	ASSERT_EQ(set(longname.c_str()), 1);
	ASSERT_EQ(set(longname.c_str()), 1);
	int used = 0;
	for (const svx_audio_ovr &e : svx_ovr)
		used += e.section[0] != '\0';
	EXPECT_EQ(used, 1);
	EXPECT_EQ(std::strlen(svx_ovr[0].section), (size_t) SVX_OVR_SECTION_LEN - 1);
	EXPECT_EQ(in_force(longname.c_str()), 1);
	EXPECT_EQ(in_force(std::string(79, 'x').c_str()), 1);
	EXPECT_EQ(in_force(std::string(78, 'x').c_str()), 0);
}

TEST_F(Override, EmptyOrMissingNamesStoreNothing)
{
	EXPECT_EQ(set(""), 0);
	EXPECT_EQ(set(nullptr), 0);
	EXPECT_EQ(in_force(""), 0);
	svx_audio_ovr_clear(nullptr);
	for (const svx_audio_ovr &e : svx_ovr)
		EXPECT_EQ(e.active, 0);
}

/* The plug-ins of an override are found when it is set, not by the voice
 * path: here the plug-in file is gone from disk by the time the channel
 * picks the override up, and the chain still gets its plug-in. */
TEST_F(Override, PlugInsAreFoundWhenSetNotAtPickUp)
{
	char tmpl[] = "/tmp/vesk-ovr-plugins-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	std::string dir = tmpl, lib = dir + "/vt_second.so";
	std::string copy = "cp '" VT_SECOND_SO "' '" + lib + "'";
	ASSERT_EQ(system(copy.c_str()), 0);
	const char *old_path = getenv("LADSPA_PATH");
	std::string saved = old_path ? old_path : "";
	setenv("LADSPA_PATH", dir.c_str(), 1);

	Channel ch("plugged");
	ch.block();
	svx_audio_cfg rx = gain_cfg(0);
	rx.ladspa_count = svx_audio_parse_ladspa("vt_late", rx.ladspa, SVX_LADSPA_MAX_CHAIN);
	ASSERT_EQ(svx_audio_ovr_set("plugged", &rx, &rx), 1);
	unlink(lib.c_str());
	rmdir(dir.c_str());

	ch.block();
	EXPECT_EQ(ch.rx_rebuilds, 1);
	EXPECT_EQ(ch.rx_audio.plugin_count, 1);
	int16_t pcm[160];
	for (int16_t &v : pcm) {
		v = 1000;
	}
	svx_audio_process(&ch.rx_audio, pcm, 160);
	EXPECT_EQ(pcm[159], 3000); /* vt_late triples */

	if (old_path) {
		setenv("LADSPA_PATH", saved.c_str(), 1);
	} else {
		unsetenv("LADSPA_PATH");
	}
}
