/* A section's audio settings: read from vesk.conf as the module reads
 * them, checked from the browser's JSON, and written as eq words and keys. */
#include <gtest/gtest.h>

#include <sstream>

#include "vesk-panel/audio.h"

namespace {

using nlohmann::json;
using namespace vesk_panel;

Catalogue two_plugins()
{
	return catalogue_from_json(json::parse(R"([
		{"label":"amp_mono","name":"Amp","mono":true,"controls":[{"name":"Gain","min":0,"max":10,"def":1}]},
		{"label":"hpf","name":"HPF","mono":true,"controls":[]}])"));
}

json good_direction()
{
	return json::parse(R"({"gain":-3.5,"agc":1,"agc_target":9000,"lim_ceil_db":-1,"eq_on":true,
		"eq":[1,2,3,4,5,6,-24],"ladspa":[{"label":"amp_mono","enabled":false,"controls":[2.25]},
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
	EXPECT_EQ(audio_eq_commands("s", a, 1013), std::vector<std::string>{
		"vesk eq s set rx_gain=-3.5 rx_agc=1 rx_agc_target=9000 rx_lim=-1 rx_eq_on=1 rx_eq=1,2,3,4,5,6,-24 "
		"tx_gain=-3.5 tx_agc=1 tx_agc_target=9000 tx_eq_on=1 tx_eq=1,2,3,4,5,6,-24 "
		"rx_ladspa=!amp_mono:2.25|hpf"});

	/* Written as keys and read back, the settings are the same. */
	std::string text;
	ASSERT_TRUE(ini_set_keys("[s]\ntx_lim_ceil_db = -6\n", "s", audio_conf_keys(a), &text, &err)) << err;
	EXPECT_EQ(text.find("tx_lim_ceil_db"), std::string::npos) << "an unset ceiling removes its key\n" << text;
	const std::vector<IniSection> parsed = ini_parse(text);
	ASSERT_EQ(parsed.size(), 1u);
	EXPECT_EQ(audio_to_json(audio_from_section(parsed[0])), audio_to_json(a)) << text;
}

TEST(Audio, ConfValuesTheLoaderRefusesReadAsItsDefaults)
{
	const std::vector<IniSection> s = ini_parse(
		"[s]\nrx_gain = 41\nrx_agc = on\nrx_agc_target = 0x100\nrx_lim_ceil_db = 7\nrx_eq_on = yes\n"
		"rx_eq = 3, -25 ,\t24,x\nrx_ladspa = ! hpf | amp_mono:1,abc\ntx_gain = -60\ntx_lim_ceil_db = -40\n");
	const json got = audio_to_json(audio_from_section(s[0]));
	EXPECT_EQ(got["rx"], json::parse(R"({"gain":0,"agc":1,"agc_target":0,"lim_ceil_db":null,"eq_on":1,
		"eq":[3,0,24,0,0,0,0],"ladspa":[{"label":"hpf","enabled":false,"controls":[]},
		{"label":"amp_mono","enabled":true,"controls":[1,0]}]})"));
	EXPECT_EQ(got["tx"]["gain"], -60);
	EXPECT_EQ(got["tx"]["lim_ceil_db"], -40);
}

TEST(Audio, EveryOddValueIsRefusedNamingItsField)
{
	struct Case {
		const char *pointer; /* into the rx direction */
		json value;
		const char *field;
	} cases[] = {
		{"/gain", 40.5, "audio.rx.gain"},
		{"/gain", "3", "audio.rx.gain"},
		{"/gain", nullptr, "audio.rx.gain"},
		{"/agc", 2, "audio.rx.agc"},
		{"/agc_target", -1, "audio.rx.agc_target"},
		{"/lim_ceil_db", 6.5, "audio.rx.lim_ceil_db"},
		{"/eq_on", "1", "audio.rx.eq_on"},
		{"/eq", json::array({1, 2, 3}), "audio.rx.eq"},
		{"/eq/3", 24.01, "audio.rx.eq[3]"},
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
	EXPECT_FALSE(audio_from_json({{"rx", good_direction()}}, two_plugins(), &a, &err));
	json nine = good_direction();
	nine["ladspa"] = json::array();
	for (int i = 0; i < 9; i++) {
		nine["ladspa"].push_back({{"label", "hpf"}, {"enabled", true}, {"controls", json::array()}});
	}
	EXPECT_FALSE(audio_from_json({{"rx", nine}, {"tx", good_direction()}}, two_plugins(), &a, &err));
	EXPECT_EQ(err, "audio.rx.ladspa must be a list of at most 8 plug-ins.");
}

TEST(Audio, APreviewTooLongForOneManagerLineIsSplitIntoSetAndAdd)
{
	Audio a;
	const std::string label(63, 'p');
	for (Direction *d : {&a.rx, &a.tx}) {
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
		EXPECT_EQ(lines[i].rfind(i ? "vesk eq alpha add " : "vesk eq alpha set rx_gain=0 ", 0), 0u) << lines[i];
		std::istringstream words(lines[i]);
		for (std::string w; words >> w;) {
			for (int d = 0; d < 2; d++) {
				const std::string key = d ? "tx_ladspa=" : "rx_ladspa=";
				if (w.rfind(key, 0) == 0) {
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
