/* Built with the module's key table edited so that gains end at 12 dB
 * (keys_narrow_gain.cpp, made from src/config/keys.cpp by CMakeLists.txt),
 * and otherwise from the same sources: the panel and the module's loader
 * both move with the one edited row. */
#include <gtest/gtest.h>

extern "C" {
#include "asterisk.h"
}

#include "channel/pvt.h"
#include "config/config.h"
#include "config/keys.h"
#include "standin/host.h"
#include "support/conf_dir.h"
#include "trunk/trunk.h"
#include "vesk-panel/audio.h"

namespace {

using nlohmann::json;

json direction_with_gain(double gain)
{
	return {{"gain", gain}, {"agc", 0}, {"agc_target", 0}, {"lim_ceil_db", nullptr}, {"eq_on", 0},
		{"eq", {0, 0, 0, 0, 0, 0, 0}}, {"ladspa", json::array()}};
}

TEST(EditedKeyTable, OneBoundMovesWhatThePanelAcceptsAndWhatTheLoaderReads)
{
	ASSERT_EQ(svx_cfg_real_bounds(SVX_REAL_GAIN)->hi, 12.0f) << "built with the edited table";

	/* 20 dB, which the shipped table allows, is now refused by the panel... */
	vesk_panel::Audio a;
	std::string err;
	EXPECT_TRUE(vesk_panel::audio_from_json({{"rx", direction_with_gain(12)}, {"tx", direction_with_gain(0)}},
		vesk_panel::Catalogue(), &a, &err)) << err;
	EXPECT_FALSE(vesk_panel::audio_from_json({{"rx", direction_with_gain(20)}, {"tx", direction_with_gain(0)}},
		vesk_panel::Catalogue(), &a, &err));
	EXPECT_EQ(err, "audio.rx.gain must be a number from -60 to 12.");

	/* ...read from a file as the default by the panel... */
	const std::string conf = "[club]\nhost = reflector.example\nsatellite_id = pbx1\ntg = 240\nrx_gain = 20\n";
	vesk_panel::IniFile f;
	ASSERT_TRUE(vesk_panel::ini_read("vesk.conf", conf, ".", &f, &err)) << err;
	EXPECT_EQ(vesk_panel::audio_from_section(f.sections.at(0)).rx.gain, 0);

	/* ...and refused by the module's loader with its warning. */
	conf_dir dir;
	dir.conf(conf);
	standin::log_clear();
	svx_pvt *p = svx_pvt_alloc();
	svx_endpoint e;
	int maxd, ok;
	ASSERT_EQ(svx_load_section("club", 0, 0, nullptr, p, &e, &maxd, &ok), 0);
	EXPECT_EQ(p->rx_cfg.gain, 0.0f);
	EXPECT_TRUE(standin::log_has("VESK/club: rx_gain = 20 is not a number from -60 to 12 dB, using the default\n"));
	svx_pvt_free(p);
}

}  // namespace
