/* A section's audio settings: read from vesk.conf as the module reads
 * them, checked from the browser's JSON, and written as eq words and keys.
 * The bounds are the module's key table's, never numbers of the test's own. */
#include <gtest/gtest.h>

#include <sstream>

#include "audio/ladspa.h"
#include "config/keys.h"
#include "vesk-panel/audio.h"

namespace {

using nlohmann::json;
using namespace vesk_panel;

double lo(svx_real_kind kind)
{
	// Bounds come from the module's key table, so the tests follow it if the table changes.
	return svx_cfg_real_bounds(kind)->lo;
}

double hi(svx_real_kind kind)
{
	return svx_cfg_real_bounds(kind)->hi;
}

/* The one section of a configuration text. */
IniSection only_section(const std::string &text)
{
	IniFile f;
	std::string err;
	EXPECT_TRUE(ini_read("vesk.conf", text, ".", &f, &err)) << err;
	// If parsing found no section, an empty one is returned instead of indexing an empty vector,
	// so the test fails on the values rather than crashing.
	return f.sections.empty() ? IniSection() : f.sections[0];
}

Catalogue two_plugins()
{
	// A catalogue of two mono plug-ins: amp_mono with one Gain control from 0 to 10, and hpf with
	// none. Labels and control ranges are checked against it.
	return catalogue_from_json(json::parse(R"([
		{"label":"amp_mono","name":"Amp","mono":true,"controls":[{"name":"Gain","min":0,"max":10,"def":1}]},
		{"label":"hpf","name":"HPF","mono":true,"controls":[]}])"));
}

json good_direction()
{
	// A direction that passes every check: seven eq bands, amp_mono switched off with Gain 2.25,
	// and hpf switched on with no controls.
	return json::parse(R"({"gain":-3.5,"agc":1,"agc_target":9000,"lim_ceil_db":-1,"eq_on":true,
		"eq":[1,2,3,4,5,6,-20],"ladspa":[{"label":"amp_mono","enabled":false,"controls":[2.25]},
		{"label":"hpf","enabled":true,"controls":[]}]})");
}

TEST(Audio, BrowserSettingsBecomeEqWordsAndConfKeys)
{
	Audio a;
	std::string err;
	json tx = good_direction();
	tx["lim_ceil_db"] = nullptr;
	tx["ladspa"] = json::array();
	ASSERT_TRUE(audio_from_json({{"rx", good_direction()}, {"tx", tx}}, two_plugins(), &a, &err)) << err;
	// 1013 is the longest line allowed. The tx words have no tx_lim because its ceiling is null,
	// and no tx_ladspa because its chain is empty. The plug-in that is switched off is written
	// with a leading "!".
	EXPECT_EQ(audio_eq_commands("s", a, 1013), std::vector<std::string>{
		"vesk eq s set rx_gain=-3.5 rx_agc=1 rx_agc_target=9000 rx_lim=-1 rx_eq_on=1 rx_eq=1,2,3,4,5,6,-20 "
		"tx_gain=-3.5 tx_agc=1 tx_agc_target=9000 tx_eq_on=1 tx_eq=1,2,3,4,5,6,-20 "
		"rx_ladspa=!amp_mono:2.25|hpf"});

	/* Written as keys and read back, the settings are the same. */
	const std::string before = "[s]\ntx_lim_ceil_db = -6\n";
	IniFile file;
	std::string text;
	ASSERT_TRUE(ini_read("vesk.conf", before, ".", &file, &err)) << err;
	ASSERT_TRUE(ini_set_keys(file, before, "s", audio_conf_keys(a), &text, &err)) << err;
	// The file already holds tx_lim_ceil_db = -6; the tx ceiling is unset, so ini_set_keys must
	// remove that key rather than keep it.
	EXPECT_EQ(text.find("tx_lim_ceil_db"), std::string::npos) << "an unset ceiling removes its key\n" << text;
	EXPECT_EQ(audio_to_json(audio_from_section(only_section(text))), audio_to_json(a)) << text;
}

TEST(Audio, ConfValuesTheLoaderRefusesReadAsItsDefaults)
{
	const auto n = [](double v) { return number_text(v); };
	// Each rx value is one the loader refuses or bends: a gain above its bound, a hex agc_target,
	// a ceiling above its bound, eq bands beyond their bound or not numbers, and a control "abc".
	// The tx values sit exactly on the lower bounds.
	const IniSection s = only_section("[s]\nrx_gain = " + n(hi(SVX_REAL_GAIN) + 1) +
		"\nrx_agc = on\nrx_agc_target = 0x100\nrx_lim_ceil_db = " + n(hi(SVX_REAL_LIM_CEIL_DB) + 1) +
		"\nrx_eq_on = yes\nrx_eq = 3, " + n(lo(SVX_REAL_EQ_BAND) - 1) + " ,\t" + n(hi(SVX_REAL_EQ_BAND)) +
		",x\nrx_ladspa = ! hpf | amp_mono:1,abc\ntx_gain = " + n(lo(SVX_REAL_GAIN)) +
		"\ntx_lim_ceil_db = " + n(lo(SVX_REAL_LIM_CEIL_DB)) + "\n");
	const json got = audio_to_json(audio_from_section(s));
	// Refused values read as 0, or as null for the ceiling. The "abc" control reads as 0 while its
	// plug-in stays. "!" before hpf switches it off even with spaces around it. Bands not given
	// read as 0.
	json want = json::parse(R"({"gain":0,"agc":1,"agc_target":0,"lim_ceil_db":null,"eq_on":1,
		"eq":[3,0,0,0,0,0,0],"ladspa":[{"label":"hpf","enabled":false,"controls":[]},
		{"label":"amp_mono","enabled":true,"controls":[1,0]}]})");
	// Band 2 holds exactly the upper bound, which is kept, so the bounds are inclusive.
	want["eq"][2] = hi(SVX_REAL_EQ_BAND);
	EXPECT_EQ(got["rx"], want);
	EXPECT_EQ(got["tx"]["gain"], lo(SVX_REAL_GAIN));
	EXPECT_EQ(got["tx"]["lim_ceil_db"], lo(SVX_REAL_LIM_CEIL_DB));

	/* A chain the loader would not read whole reads as none, as there. */
	std::string nine;
	// Writes SVX_LADSPA_MAX_CHAIN + 1 plug-ins, one more than a chain may hold.
	for (int i = 0; i <= SVX_LADSPA_MAX_CHAIN; i++) {
		nine += "hpf|";
	}
	EXPECT_TRUE(audio_from_section(only_section("[s]\nrx_ladspa = " + nine + "\n")).rx.ladspa.empty());
}

TEST(Audio, EveryOddValueIsRefusedNamingItsField)
{
	struct Case {
		const char *pointer; /* into the rx direction */
		json value;
		const char *field;
	} cases[] = {
		{"/gain", hi(SVX_REAL_GAIN) + 0.5, "audio.rx.gain"},
		{"/gain", lo(SVX_REAL_GAIN) - 0.0001, "audio.rx.gain"},
		{"/gain", "3", "audio.rx.gain"},
		{"/gain", nullptr, "audio.rx.gain"},
		{"/agc", 2, "audio.rx.agc"},
		{"/agc_target", lo(SVX_REAL_AGC_TARGET) - 1, "audio.rx.agc_target"},
		{"/lim_ceil_db", hi(SVX_REAL_LIM_CEIL_DB) + 0.5, "audio.rx.lim_ceil_db"},
		{"/eq_on", "1", "audio.rx.eq_on"},
		{"/eq", json::array({1, 2, 3}), "audio.rx.eq"},
		{"/eq/3", hi(SVX_REAL_EQ_BAND) + 0.01, "audio.rx.eq[3]"},
		{"/ladspa/0/label", "amp_mono extra", "audio.rx.ladspa[0].label"},
		{"/ladspa/0/label", "amp_mono\nvesk down alpha", "audio.rx.ladspa[0].label"},
		{"/ladspa/0/label", "not_installed", "audio.rx.ladspa[0].label"},
		{"/ladspa/0/enabled", 1, "audio.rx.ladspa[0].enabled"},
		{"/ladspa/0/controls", json::array({1, 2}), "audio.rx.ladspa[0].controls"},
		{"/ladspa/0/controls/0", "1 rx_gain=40", "audio.rx.ladspa[0].controls[0]"},
		{"/ladspa/0/controls/0", 10.01, "audio.rx.ladspa[0].controls[0]"},
		{"/ladspa/0/controls/0", -0.5, "audio.rx.ladspa[0].controls[0]"},
		{"/ladspa/0/controls/0", 1e300, "audio.rx.ladspa[0].controls[0]"},
	};
	for (const Case &c : cases) {
		json rx = good_direction();
		rx[json::json_pointer(c.pointer)] = c.value;
		Audio a;
		std::string err;
		// Each case breaks one field of an otherwise good rx direction; the error must begin with
		// that field's path followed by " must be".
		EXPECT_FALSE(audio_from_json({{"rx", rx}, {"tx", good_direction()}}, two_plugins(), &a, &err))
			<< c.pointer << " = " << c.value.dump();
		EXPECT_EQ(err.rfind(std::string(c.field) + " must be", 0), 0u) << c.pointer << ": " << err;
	}
	Audio a;
	std::string err;
	json loud = good_direction();
	loud["ladspa"][0]["controls"][0] = 1e9;
	EXPECT_FALSE(audio_from_json({{"rx", good_direction()}, {"tx", loud}}, two_plugins(), &a, &err));
	EXPECT_EQ(err, "audio.tx.ladspa[0].controls[0] must be a number from 0 to 10 (Gain of amp_mono).")
		<< "a control out of the catalogue's range is named, with its range";
	// A settings object with no tx direction is refused as well.
	EXPECT_FALSE(audio_from_json({{"rx", good_direction()}}, two_plugins(), &a, &err));
	json nine = good_direction();
	nine["ladspa"] = json::array();
	// One plug-in over the limit makes the whole list refused, with the limit named in the
	// message.
	for (int i = 0; i <= SVX_LADSPA_MAX_CHAIN; i++) {
		nine["ladspa"].push_back({{"label", "hpf"}, {"enabled", true}, {"controls", json::array()}});
	}
	EXPECT_FALSE(audio_from_json({{"rx", nine}, {"tx", good_direction()}}, two_plugins(), &a, &err));
	EXPECT_EQ(err, "audio.rx.ladspa must be a list of at most " + std::to_string(SVX_LADSPA_MAX_CHAIN) + " plug-ins.");
}

TEST(Audio, APreviewTooLongForOneManagerLineIsSplitIntoSetAndAdd)
{
	Audio a;
	const std::string label(63, 'p');
	for (Direction *d : {&a.rx, &a.tx}) {
		// Eight plug-ins with 63-character labels and 16 long controls each, in both directions,
		// are far too long for one 1013-character line. Plug-ins 0, 3 and 6 are switched off, so
		// "!" markers are part of the split too.
		for (int i = 0; i < 8; i++) {
			Plugin p;
			p.label = label.substr(0, 62) + char('0' + i);
			p.enabled = i % 3 != 0;
			p.controls.assign(16, -123456789.1234);
			d->ladspa.push_back(p);
		}
	}
	const std::vector<std::string> lines = audio_eq_commands("alpha", a, 1013);
	ASSERT_GT(lines.size(), 2u);
	/* Every line fits; the chains read in order from all of them are the whole chains. */
	std::string chain[2];
	for (size_t i = 0; i < lines.size(); i++) {
		EXPECT_LE(lines[i].size(), 1013u) << i;
		// The first line is a set that starts with rx_gain; every later line is an add for the
		// same section.
		EXPECT_EQ(lines[i].rfind(i ? "vesk eq alpha add " : "vesk eq alpha set rx_gain=0 ", 0), 0u) << lines[i];
		std::istringstream words(lines[i]);
		for (std::string w; words >> w;) {
			for (int d = 0; d < 2; d++) {
				const std::string key = d ? "tx_ladspa=" : "rx_ladspa=";
				if (w.rfind(key, 0) == 0) {
					// Rejoins the pieces of each chain with "|" in line order; they must add up to
					// the value audio_conf_keys writes for vesk.conf.
					chain[d] += (chain[d].empty() ? "" : "|") + w.substr(key.size());
				}
			}
		}
	}
	std::vector<IniKey> keys = audio_conf_keys(a);
	auto key = [&](const std::string &name) {
		for (const IniKey &k : keys) {
			if (k.key == name) {
				return *k.value;
			}
		}
		// A key that is missing gives an empty string, which cannot equal a chain made of sixteen
		// plug-ins.
		return std::string();
	};
	EXPECT_EQ(chain[0], key("rx_ladspa"));
	EXPECT_EQ(chain[1], key("tx_ladspa"));
}

TEST(Audio, NumbersAreWrittenPlainly)
{
	const std::pair<double, const char *> cases[] = {
		{0, "0"}, {-0.0, "0"}, {6, "6"}, {-3.5, "-3.5"}, {0.00001, "0"}, {1e9, "1000000000"}, {0.125, "0.125"}};
	for (const auto &c : cases) {
		EXPECT_EQ(number_text(c.first), c.second) << c.first;
	}
}

}  // namespace
