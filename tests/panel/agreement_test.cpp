/* The panel and the module's loader read every audio key of vesk.conf
 * alike: for each key of the module's key table, in both directions, the
 * same value or the same refusal, over values at and beyond every bound
 * and texts no number reader should take. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/strings.h"
}

#include "audio/ladspa.h"
#include "channel/pvt.h"
#include "config/config.h"
#include "config/keys.h"
#include "standin/host.h"
#include "support/conf_dir.h"
#include "trunk/trunk.h"
#include "vesk-panel/audio.h"

namespace {

using vesk_panel::Direction;

const char kBase[] = "[club]\nhost = reflector.example\nsatellite_id = pbx1\ntg = 240\n";

/* A number as a configuration file would hold it. */
std::string text(double v)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "%.6g", v);
	return buf;
}

/* Texts to try for a row of the table. */
std::vector<std::string> samples(const svx_audio_key &key)
{
	std::vector<std::string> out = {"", "abc", "nan", "-inf", "0x10", "1e39", "  5", "5dB", "-0"};
	if (key.type == SVX_KEY_REAL || key.type == SVX_KEY_EQ) {
		const svx_real_bounds *b = svx_cfg_real_bounds(key.kind);
		const double lo = b->lo, hi = b->hi, step = (hi - lo) / 1000;
		for (double v : {lo, hi, lo - step, hi + step, (lo + hi) / 3}) {
			out.push_back(text(v));
		}
		if (key.type == SVX_KEY_EQ) {
			out.push_back(text(b->hi) + ", " + text(b->hi + step) + ",,\t" + text(b->lo) + " 1 2 3 4 5 6");
			out.push_back(std::string(120, ' ') + "1,2,3,4"); /* only the first 127 characters count */
		}
	}
	if (key.type == SVX_KEY_FLAG) {
		for (const char *const *w = svx_cfg_truth_words; *w; w++) {
			out.push_back(*w);
			std::string upper = *w;
			for (char &c : upper) {
				c = (char) toupper((unsigned char) c);
			}
			out.push_back(upper);
		}
		out.insert(out.end(), {"no", "off", "2", "yes please", "ja"});
	}
	if (key.type == SVX_KEY_CHAIN) {
		out.insert(out.end(), {"amp_mono:1.5", "! hpf | amp_mono:1,abc,,2", ":1|x", std::string(63, 'L'),
			std::string(64, 'L')});
		std::string eight, nine, sixteen, seventeen;
		for (int i = 0; i < SVX_LADSPA_MAX_CHAIN + 1; i++) {
			(i < SVX_LADSPA_MAX_CHAIN ? eight : nine) += "p" + std::to_string(i) + ":1.2345|";
		}
		nine = eight + nine;
		for (int i = 0; i < SVX_LADSPA_MAX_CONTROLS + 1; i++) {
			(i < SVX_LADSPA_MAX_CONTROLS ? sixteen : seventeen) += std::to_string(i + 1000) + ".5,";
		}
		seventeen = sixteen + seventeen;
		std::string long_whole;
		for (int i = 0; i < SVX_LADSPA_MAX_CHAIN; i++) {
			long_whole += (i ? "|" : "") + std::string("long_label_") + std::to_string(i) + ":" + sixteen;
		}
		out.insert(out.end(), {eight, nine, "a:" + sixteen, "a:" + seventeen, long_whole});
	}
	return out;
}

struct Loaded {
	svx_audio_cfg cfg;
	bool ok;
};

/* What the module's loader makes of the key in section club. */
Loaded loader_reads(const std::string &line, bool rx)
{
	conf_dir dir;
	dir.conf(std::string(kBase) + line + "\n");
	svx_pvt *p = svx_pvt_alloc();
	svx_endpoint e;
	int maxd, ok;
	Loaded l = {};
	l.ok = svx_load_section("club", 0, 0, nullptr, p, &e, &maxd, &ok) == 0;
	l.cfg = rx ? p->rx_cfg : p->tx_cfg;
	svx_pvt_free(p);
	return l;
}

/* What the panel makes of it. */
Direction panel_reads(const std::string &line, bool rx)
{
	vesk_panel::IniFile f;
	std::string err;
	EXPECT_TRUE(vesk_panel::ini_read("vesk.conf", std::string(kBase) + line + "\n", ".", &f, &err)) << err;
	const vesk_panel::Audio a = vesk_panel::audio_from_section(f.sections.at(0));
	return rx ? a.rx : a.tx;
}

TEST(PanelAndLoader, ReadEveryAudioKeyAlike)
{
	int compared = 0;
	for (int k = 0; k < svx_audio_key_count; k++) {
		const svx_audio_key &key = svx_audio_keys[k];
		for (bool rx : {true, false}) {
			const std::string name = std::string(rx ? "rx_" : "tx_") + key.name;
			for (const std::string &value : samples(key)) {
				const std::string line = name + " = " + value;
				SCOPED_TRACE(line);
				const Loaded m = loader_reads(line, rx);
				ASSERT_TRUE(m.ok);
				const Direction d = panel_reads(line, rx);
				const std::string what = key.name;
				if (what == "gain") {
					EXPECT_EQ(m.cfg.gain, (float) d.gain);
				} else if (what == "agc") {
					EXPECT_EQ(m.cfg.agc != 0, d.agc);
				} else if (what == "agc_target") {
					EXPECT_EQ(m.cfg.agc_target, (float) d.agc_target);
				} else if (what == "lim_ceil_db") {
					EXPECT_NEAR(m.cfg.lim_ceil, d.lim_ceil_db ? 32767 * std::pow(10.0, *d.lim_ceil_db / 20) : 0, 0.01);
				} else if (what == "lim_ceil") {
					/* The panel sets the ceiling in dB, which wins over this
					 * key, and leaves this one as the file has it. */
					EXPECT_FALSE(d.lim_ceil_db);
				} else if (what == "eq_on") {
					EXPECT_EQ(m.cfg.eq_on != 0, d.eq_on);
				} else if (what == "eq") {
					for (int b = 0; b < SVX_EQ_BANDS; b++) {
						EXPECT_EQ(m.cfg.eq[b], (float) d.eq[b]) << "band " << b;
					}
				} else if (what == "ladspa") {
					ASSERT_EQ(m.cfg.ladspa_count, (int) d.ladspa.size());
					for (int i = 0; i < m.cfg.ladspa_count; i++) {
						EXPECT_EQ(m.cfg.ladspa[i].label, d.ladspa[i].label);
						EXPECT_EQ(m.cfg.ladspa[i].enabled != 0, d.ladspa[i].enabled);
						ASSERT_EQ(m.cfg.ladspa[i].ncontrols, (int) d.ladspa[i].controls.size());
						for (int c = 0; c < m.cfg.ladspa[i].ncontrols; c++) {
							EXPECT_EQ(m.cfg.ladspa[i].controls[c], (float) d.ladspa[i].controls[c]);
						}
					}
				} else {
					ADD_FAILURE() << "the key table has " << what << ", which this test does not know";
				}
				compared++;
			}
		}
	}
	EXPECT_GT(compared, 100);
}

/* The panel's truth words are the module's table's; these are the host's. */
TEST(PanelAndLoader, TheTablesTruthWordsAreTheHosts)
{
	for (const char *w : {"yes", "YES", "Yes", "true", "y", "t", "1", "on", "ON", "no", "off", "0", "2", "", "ja",
		     " yes", "yes ", "onn", "tru"}) {
		EXPECT_EQ(svx_cfg_true(w), ast_true(w) ? 1 : 0) << "'" << w << "'";
	}
}

}  // namespace
