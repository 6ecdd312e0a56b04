/* Loading an endpoint section: keys, defaults, limits, precedence, errors. */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

extern "C" {
#include "asterisk.h"
#include "asterisk/logger.h"
}

#include "audio/ladspa.h"
#include "channel/pvt.h"
#include "config/config.h"
#include "standin/host.h"
#include "support/case_name.h"
#include "support/conf_dir.h"
#include "trunk/trunk.h"

namespace {

/* What the loader produced for one case. */
struct loaded {
	// Return of svx_load_section: 0 on success, -1 on failure.
	int rc;
	svx_pvt *p;
	svx_endpoint e;
	// Read from [settings]; 0 when that section has no max_dialout.
	int max_dialout;
	// 1 when the access rules allow the call, 0 when they deny it.
	int access_ok;
};

// One row of the parameterised table: the file to write and the arguments passed to the loader.
struct section_case {
	const char *what;
	std::string conf;                          /* vesk.conf, or kNoFile */
	const char *section;
	// A nonzero value outranks both sip_to_tg and the section's tg.
	uint32_t dial_tg;
	// 1 marks the TG-to-SIP leg, which skips sip_to_tg lookup and the access rules.
	int svxin;
	// Key looked up in [sip_to_tg] and [callsigns]; null means no caller.
	const char *caller;
	const char *error;                         /* exact logged error, or NULL for success */
	std::function<void(const loaded &)> check; /* more checks on the result */
};

/* Shown in place of the raw bytes of a case in test listings. */
void PrintTo(const section_case &c, std::ostream *os)
{
	*os << c.what;
}

// Compared by content with section_case::conf to tell the runner to write no file at all.
const char *const kNoFile = "<no file>";
// The smallest section that loads. Tests add keys to it through with().
const char *base = "[club]\nhost = reflector.example\nsatellite_id = pbx1\ntg = 240\n";

std::string with(const char *extra)
{
	return std::string(base) + extra;
}

class SectionLoad : public ::testing::TestWithParam<section_case> {};

TEST_P(SectionLoad, FillsRecordOrFailsWithMessage)
{
	const section_case &c = GetParam();
	conf_dir dir;
	// std::string compared with a C string compares the characters, not the pointers.
	if (c.conf != kNoFile) {
		dir.conf(c.conf);
	}
	// Cleared so that only this load's log lines are inspected below.
	standin::log_clear();

	// Zeroed so the checks see defined values even when the load fails early.
	loaded r = {};
	r.p = svx_pvt_alloc();
	ASSERT_NE(r.p, nullptr);
	r.rc = svx_load_section(c.section, c.dial_tg, c.svxin, c.caller, r.p, &r.e, &r.max_dialout, &r.access_ok);
	if (c.error) {
		EXPECT_EQ(r.rc, -1) << c.what;
		EXPECT_TRUE(standin::log_has(c.error)) << c.what << ": expected " << c.error;
	} else {
		EXPECT_EQ(r.rc, 0) << c.what;
		// A successful load must log nothing, warnings included.
		for (const auto &l : standin::log_lines()) {
			ADD_FAILURE() << c.what << ": unexpected log " << l.text;
		}
	}
	// Runs for failing cases too, so a check can inspect what a failed load left behind.
	if (c.check) {
		c.check(r);
	}
	svx_pvt_free(r.p);
}

// Besides the checks in the lambdas, these rows pin down several rules. jitter is clamped to
// 0..500 and tx_hold to 0..5000. tg_timeout is in minutes (2 gives 120), and any negative value
// gives 0. The satellite_id and secret keys win over login and password even when empty. port must
// be 1..65535.
const section_case section_cases[] = {
	{"defaults", base, "club", 0, 0, nullptr, nullptr, [](const loaded &r) {
		 EXPECT_STREQ(r.p->section, "club");
		 EXPECT_STREQ(r.e.host, "reflector.example");
		 EXPECT_EQ(r.e.port, 5300);
		 EXPECT_STREQ(r.e.login, "pbx1");
		 EXPECT_STREQ(r.e.password, "");
		 EXPECT_EQ(r.e.priority, 0u);
		 EXPECT_EQ(r.p->tg, 240u);
		 EXPECT_EQ(r.p->default_tg, 240u);
		 // node defaults to "sip-tg" followed by the TG, and filter defaults to the TG as text.
		 EXPECT_STREQ(r.p->node, "sip-tg240");
		 EXPECT_STREQ(r.p->filter, "240");
		 EXPECT_EQ(r.p->bitrate, 16000);
		 EXPECT_EQ(r.p->jitter, 40);
		 // jitter_frames is jitter in 20 ms steps, rounded down: 40 gives 2, 30 gives 1, and 1000
		 // is clamped to 500, which gives 25.
		 EXPECT_EQ(r.p->jitter_frames, 2);
		 EXPECT_EQ(r.p->tx_hold, 1500);
		 EXPECT_EQ(r.p->tg_timeout, 0);
		 EXPECT_STREQ(r.p->ptt_up, "*99");
		 EXPECT_STREQ(r.p->ptt_dn, "#99");
		 EXPECT_EQ(r.p->tot_seconds, 180);
		 EXPECT_STREQ(r.p->cmd_select_tg, "91");
		 EXPECT_STREQ(r.p->callsign, "");
		 EXPECT_STREQ(r.p->node_location, "");
		 EXPECT_EQ(r.p->rx_cfg.lim_ceil, 0.0f);
		 EXPECT_EQ(r.p->rx_cfg.ladspa_count, 0);
		 // With no [settings] entry and no access rules, max_dialout is 0 and the call is allowed.
		 EXPECT_EQ(r.max_dialout, 0);
		 EXPECT_EQ(r.access_ok, 1);
	 }},
	{"missing file", kNoFile, "club", 0, 0, nullptr, "VESK: cannot load vesk.conf\n", nullptr},
	{"unknown section", base, "nowhere", 0, 0, nullptr, "VESK: no [nowhere] section in vesk.conf\n", nullptr},
	{"empty section header", "[empty]\n[club]\nhost = h\n", "empty", 0, 0, nullptr,
		"VESK: no [empty] section in vesk.conf\n", nullptr},
	{"tg 0 does not fall back to default_tg", "[club]\nhost = h\nlogin = l\ntg = 0\ndefault_tg = 100\n", "club", 0, 0,
		nullptr, "VESK/club: host, satellite_id and tg are required\n", nullptr},
	{"default_tg when tg absent", "[club]\nhost = h\nlogin = l\ndefault_tg = 100\n", "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tg, 100u); }},
	{"missing host", "[club]\nlogin = l\ntg = 5\n", "club", 0, 0, nullptr,
		"VESK/club: host, satellite_id and tg are required\n", nullptr},
	{"dial TG over sip_to_tg", (with("[sip_to_tg]\n2001 = 91\n")), "club", 2620, 0, "2001", nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tg, 2620u); EXPECT_STREQ(r.p->filter, "2620"); }},
	{"sip_to_tg over section tg", (with("[sip_to_tg]\n2001 = 91\n")), "club", 0, 0, "2001", nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tg, 91u); EXPECT_EQ(r.p->default_tg, 91u); }},
	{"TG-to-SIP leg ignores sip_to_tg", (with("[sip_to_tg]\n2001 = 91\n")), "club", 0, 1, "2001", nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tg, 240u); }},
	{"empty sip_to_tg entry ignored", (with("[sip_to_tg]\n2001 =\n")), "club", 0, 0, "2001", nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tg, 240u); }},
	{"jitter above range", with("jitter = 1000\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->jitter, 500); EXPECT_EQ(r.p->jitter_frames, 25); }},
	{"jitter 30", with("jitter = 30\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->jitter, 30); EXPECT_EQ(r.p->jitter_frames, 1); }},
	{"negative jitter", with("jitter = -5\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->jitter, 0); EXPECT_EQ(r.p->jitter_frames, 0); }},
	{"tx_hold above range", with("tx_hold = 9000\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tx_hold, 5000); }},
	{"negative tx_hold", with("tx_hold = -1\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tx_hold, 0); }},
	{"tg_timeout minutes", with("tg_timeout = 2\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tg_timeout, 120); }},
	{"negative tg_timeout never reverts", with("tg_timeout = -3\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tg_timeout, 0); }},
	{"very negative tg_timeout never reverts", with("tg_timeout = -40000000\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.p->tg_timeout, 0); }},
	{"equaliser list with an empty item", with("rx_eq = 3, -2,,1\nrx_eq_on = yes\n"), "club", 0, 0, nullptr,
		nullptr, [](const loaded &r) {
			// The empty item in "3, -2,,1" is skipped, so 1 lands in band 2. The remaining bands
			// and the whole tx equaliser stay 0.
			const float want[7] = {3, -2, 1, 0, 0, 0, 0};
			for (int i = 0; i < 7; i++) {
				EXPECT_FLOAT_EQ(r.p->rx_cfg.eq[i], want[i]) << "band " << i;
				EXPECT_FLOAT_EQ(r.p->tx_cfg.eq[i], 0.0f) << "band " << i;
			}
			EXPECT_EQ(r.p->rx_cfg.eq_on, 1);
			EXPECT_EQ(r.p->tx_cfg.eq_on, 0);
		}},
	{"equaliser items after the seventh ignored", with("tx_eq = 1 2\t3 4 5 6 7 8 9\n"), "club", 0, 0,
		nullptr, nullptr, [](const loaded &r) {
			// Spaces and tabs separate items as well as commas. Only the first seven bands are
			// read, so 8 and 9 are dropped.
			for (int i = 0; i < 7; i++) {
				EXPECT_FLOAT_EQ(r.p->tx_cfg.eq[i], (float) (i + 1));
			}
		}},
	{"satellite_id over login", "[club]\nhost = h\nlogin = old\nsatellite_id = new\ntg = 1\n", "club", 0, 0, nullptr,
		nullptr, [](const loaded &r) { EXPECT_STREQ(r.e.login, "new"); }},
	{"satellite_id present but empty", "[club]\nhost = h\nlogin = old\nsatellite_id =\ntg = 1\n", "club", 0, 0,
		nullptr, "VESK/club: host, satellite_id and tg are required\n", nullptr},
	{"login alone", "[club]\nhost = h\nlogin = old\ntg = 1\n", "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_STREQ(r.e.login, "old"); }},
	{"secret over password", with("password = pw\nsecret = sc\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_STREQ(r.e.password, "sc"); }},
	{"empty secret over password", with("password = pw\nsecret =\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_STREQ(r.e.password, ""); }},
	{"callsigns entry with node_location",
		(with("callsign = N0CALL\nnode_location = Town\n") + "[callsigns]\n2001 = QX1ABC\n"), "club", 0, 0,
		"2001", nullptr, [](const loaded &r) {
			// The caller's [callsigns] entry replaces the section's callsign. node_location
			// becomes "<callsign> via <node_location>".
			EXPECT_STREQ(r.p->callsign, "QX1ABC");
			EXPECT_STREQ(r.p->node_location, "QX1ABC via Town");
		}},
	{"callsigns entry without node_location", (with("callsign = N0CALL\n") + "[callsigns]\n2001 = QX1ABC\n"),
		"club", 0, 0, "2001", nullptr, [](const loaded &r) {
			// Without node_location, the location is the caller's callsign alone.
			EXPECT_STREQ(r.p->callsign, "QX1ABC");
			EXPECT_STREQ(r.p->node_location, "QX1ABC");
		}},
	{"no callsigns entry for caller",
		(with("callsign = N0CALL\nnode_location = Town\n") + "[callsigns]\n2001 = QX1ABC\n"), "club", 0, 0,
		"2002", nullptr, [](const loaded &r) {
			// A caller with no [callsigns] entry keeps the section's own callsign and location.
			EXPECT_STREQ(r.p->callsign, "N0CALL");
			EXPECT_STREQ(r.p->node_location, "Town");
		}},
	{"empty ptt_up disables key-up", with("ptt_up =\nptt_dn = ##\ntot_seconds = 0\ncmd_select_tg = 7\n"),
		"club", 0, 0, nullptr, nullptr, [](const loaded &r) {
			// A key present with an empty value gives an empty string rather than the default
			// "*99". tot_seconds = 0 is kept rather than defaulted.
			EXPECT_STREQ(r.p->ptt_up, "");
			EXPECT_STREQ(r.p->ptt_dn, "##");
			EXPECT_EQ(r.p->tot_seconds, 0);
			EXPECT_STREQ(r.p->cmd_select_tg, "7");
		}},
	{"limiter in dB wins over linear", with("rx_lim_ceil_db = -6\nrx_lim_ceil = 1000\ntx_lim_ceil = 1000\n"),
		"club", 0, 0, nullptr, nullptr, [](const loaded &r) {
			// A dB ceiling becomes 32767·10^(dB/20): -6 dB gives about 16422, and rx_lim_ceil =
			// 1000 is ignored. tx has no dB key, so its linear 1000 stands.
			EXPECT_NEAR(r.p->rx_cfg.lim_ceil, 32767.0 * std::pow(10.0, -6.0 / 20.0), 0.05);
			EXPECT_FLOAT_EQ(r.p->tx_cfg.lim_ceil, 1000.0f);
		}},
	{"limiter 0 dB is full scale", with("tx_lim_ceil_db = 0\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_FLOAT_EQ(r.p->tx_cfg.lim_ceil, 32767.0f); }},
	{"gains, AGC and targets", with("rx_gain = -3.5\ntx_gain = 6\nrx_agc = yes\ntx_agc_target = 5000\n"),
		"club", 0, 0, nullptr, nullptr, [](const loaded &r) {
			// The rx gain and AGC settings land both in the pvt's own fields and in rx_cfg, and tx
			// keeps its default AGC off.
			EXPECT_FLOAT_EQ(r.p->rx_gain, -3.5f);
			EXPECT_FLOAT_EQ(r.p->rx_cfg.gain, -3.5f);
			EXPECT_FLOAT_EQ(r.p->tx_cfg.gain, 6.0f);
			EXPECT_EQ(r.p->rx_agc, 1);
			EXPECT_EQ(r.p->rx_cfg.agc, 1);
			EXPECT_EQ(r.p->tx_cfg.agc, 0);
			EXPECT_FLOAT_EQ(r.p->tx_cfg.agc_target, 5000.0f);
		}},
	{"LADSPA chain of 8 kept whole", with("rx_ladspa = a|b|c|d|e|f|g|h\ntx_ladspa = !x:1,2\n"), "club", 0,
		0, nullptr, nullptr, [](const loaded &r) {
			// A chain of 8 plug-ins fits whole. A leading "!" loads the entry disabled.
			EXPECT_EQ(r.p->rx_cfg.ladspa_count, 8);
			EXPECT_STREQ(r.p->rx_cfg.ladspa[7].label, "h");
			EXPECT_EQ(r.p->tx_cfg.ladspa_count, 1);
			EXPECT_EQ(r.p->tx_cfg.ladspa[0].enabled, 0);
		}},
	{"link and node keys", with("port = 5301\npriority = 7\nsuffix = -P\nnodeinfo = /x/n.json\nfilter = 91 240\n"
		"bitrate = 24000abc\n"), "club", 0, 0, nullptr, nullptr, [](const loaded &r) {
			// A number followed by text, as in "24000abc", reads its leading digits.
			EXPECT_EQ(r.e.port, 5301);
			EXPECT_EQ(r.e.priority, 7u);
			EXPECT_STREQ(r.p->suffix, "-P");
			EXPECT_STREQ(r.p->nodeinfo, "/x/n.json");
			EXPECT_STREQ(r.p->filter, "91 240");
			EXPECT_EQ(r.p->bitrate, 24000);
		}},
	{"long texts cut to their fields", with("suffix = 0123456789abcdefXYZ\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_STREQ(r.p->suffix, "0123456789abcde"); }},
	{"max_dialout from settings", (with("") + "[settings]\nmax_dialout = 3\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.max_dialout, 3); }},
	{"access verdict for the chosen TG", with("access_a = sip2tg 2001 240 deny\n"), "club", 0, 0, "2001",
		nullptr, [](const loaded &r) { EXPECT_EQ(r.access_ok, 0); }},
	{"port 65535 is the highest", with("port = 65535\n"), "club", 0, 0, nullptr, nullptr,
		[](const loaded &r) { EXPECT_EQ(r.e.port, 65535); }},
	{"port beyond 65535 fails", with("port = 70000\n"), "club", 0, 0, nullptr,
		"VESK/club: port must be a number from 1 to 65535, not '70000'\n", nullptr},
	{"empty port fails", with("port =\n"), "club", 0, 0, nullptr,
		"VESK/club: port must be a number from 1 to 65535, not ''\n", nullptr},
	{"port 0 fails", with("port = 0\n"), "club", 0, 0, nullptr,
		"VESK/club: port must be a number from 1 to 65535, not '0'\n", nullptr},
	{"TG-to-SIP leg skips access rules", with("access_a = both any any deny\n"), "club", 0, 1, "2001",
		nullptr, [](const loaded &r) { EXPECT_EQ(r.access_ok, 1); }},
};

// case_name gives each instance a readable test name.
INSTANTIATE_TEST_SUITE_P(Cases, SectionLoad, ::testing::ValuesIn(section_cases), case_name());

/* Section club loaded from a fresh vesk.conf holding conf, the log
 * cleared first; the record is freed at the end. */
struct club_load {
	conf_dir dir;
	// Allocated in the member initialiser, before the constructor body writes the file, and freed
	// by the destructor.
	svx_pvt *p = svx_pvt_alloc();
	svx_endpoint e;
	int max_dialout = 0, access_ok = 0, rc = -1;

	explicit club_load(const std::string &conf)
	{
		dir.conf(conf);
		standin::log_clear();
		// Loads "club" as a SIP-to-TG call with no dial TG and no caller.
		rc = svx_load_section("club", 0, 0, nullptr, p, &e, &max_dialout, &access_ok);
	}
	~club_load() { svx_pvt_free(p); }
	// Copying is deleted because the destructor frees p: a copy would free it a second time.
	club_load(const club_load &) = delete;
	club_load &operator=(const club_load &) = delete;
};

/* Real values that would silence, blow up or unlimit a direction are
 * refused with a warning naming section and key; the default applies and
 * the call still goes ahead. */
TEST(SectionLoadRealKeys, InsaneValuesAreWarnedAboutAndDefaulted)
{
	// Each row gives one offending line, the key its warning must name, and checks that the
	// default took its place.
	const struct {
		const char *line;
		const char *key;
		std::function<void(const svx_pvt *)> check;
	} cases[] = {
		{"rx_gain = nan", "rx_gain", [](const svx_pvt *p) {
			 EXPECT_EQ(p->rx_gain, 0.0f);
			 EXPECT_EQ(p->rx_cfg.gain, 0.0f);
		 }},
		{"tx_gain = inf", "tx_gain", [](const svx_pvt *p) { EXPECT_EQ(p->tx_cfg.gain, 0.0f); }},
		{"rx_gain = 1e30", "rx_gain", [](const svx_pvt *p) { EXPECT_EQ(p->rx_cfg.gain, 0.0f); }},
		{"rx_gain = 0x10", "rx_gain", [](const svx_pvt *p) { EXPECT_EQ(p->rx_cfg.gain, 0.0f); }},
		{"rx_eq = 3, 1e39, -2", "rx_eq", [](const svx_pvt *p) {
			 EXPECT_FLOAT_EQ(p->rx_cfg.eq[0], 3.0f);
			 EXPECT_EQ(p->rx_cfg.eq[1], 0.0f);
			 EXPECT_FLOAT_EQ(p->rx_cfg.eq[2], -2.0f);
		 }},
		{"tx_eq = -nan", "tx_eq", [](const svx_pvt *p) { EXPECT_EQ(p->tx_cfg.eq[0], 0.0f); }},
		{"rx_lim_ceil_db = -1000", "rx_lim_ceil_db", [](const svx_pvt *p) { EXPECT_EQ(p->rx_cfg.lim_ceil, 0.0f); }},
		{"rx_lim_ceil_db = inf\nrx_lim_ceil = 20000", "rx_lim_ceil_db",
			[](const svx_pvt *p) { EXPECT_FLOAT_EQ(p->rx_cfg.lim_ceil, 20000.0f); }},
		{"tx_lim_ceil = 1e9", "tx_lim_ceil", [](const svx_pvt *p) { EXPECT_EQ(p->tx_cfg.lim_ceil, 0.0f); }},
		{"tx_agc_target = -5", "tx_agc_target", [](const svx_pvt *p) { EXPECT_EQ(p->tx_cfg.agc_target, 0.0f); }},
		{"rx_agc_target = 40000", "rx_agc_target", [](const svx_pvt *p) { EXPECT_EQ(p->rx_cfg.agc_target, 0.0f); }},
	};
	for (const auto &c : cases) {
		club_load r(with((std::string(c.line) + "\n").c_str()));
		EXPECT_EQ(r.rc, 0) << c.line;
		bool warned = false;
		for (const auto &l : standin::log_lines()) {
			// The warning must be at warning level and begin with "VESK/club: <key> = ".
			warned |= l.level == __LOG_WARNING && l.text.find("VESK/club: " + std::string(c.key) + " = ") == 0;
		}
		EXPECT_TRUE(warned) << c.line;
		c.check(r.p);
	}
}

TEST(SectionLoadRealKeys, SaneValuesAtTheBoundsPassSilently)
{
	// The values sit at the accepted limits: gain -60..40, equaliser ±24, ceiling -40..6 dB, and
	// AGC target 0..32767.
	club_load r(with("rx_gain = -60\ntx_gain = 40\nrx_eq = 24 -24\nrx_lim_ceil_db = -40\ntx_lim_ceil_db = 6\n"
		"rx_agc_target = 32767\ntx_agc_target = 0\n"));
	const svx_pvt *p = r.p;
	ASSERT_EQ(r.rc, 0);
	EXPECT_TRUE(standin::log_lines().empty());
	EXPECT_FLOAT_EQ(p->rx_cfg.gain, -60.0f);
	EXPECT_FLOAT_EQ(p->tx_cfg.gain, 40.0f);
	EXPECT_FLOAT_EQ(p->rx_cfg.eq[1], -24.0f);
	// -40 dB gives 32767·0.01 = 327.67; +6 dB gives 32767·10^0.3, about 65379.
	EXPECT_NEAR(p->rx_cfg.lim_ceil, 327.67f, 0.01f);
	EXPECT_NEAR(p->tx_cfg.lim_ceil, 65379.0f, 1.0f);
	EXPECT_FLOAT_EQ(p->rx_cfg.agc_target, 32767.0f);
}

/* Eight plug-ins of sixteen controls each, written as the panel writes
 * them: well over a thousand characters. */
std::string long_chain(int plugins, int controls)
{
	// Builds text such as "plugin_0:1000.1234,1000.1234|plugin_1:1001.1234,…".
	std::string text;
	for (int i = 0; i < plugins; i++) {
		text += (i ? "|" : "") + std::string("plugin_") + std::to_string(i);
		for (int k = 0; k < controls; k++) {
			// The first control follows ":" and the rest follow ",". Every control of plug-in i is
			// 1000+i plus .1234, so a value shows which plug-in it came from.
			text += (k ? "," : ":") + std::to_string(1000 + i) + ".1234";
		}
	}
	return text;
}

/* However long, a chain the entries can hold is read whole: the loader
 * once kept only its first 1023 characters, dropping plug-ins and controls
 * without a word. */
TEST(SectionLoadChains, AChainIsReadWholeHoweverLong)
{
	const std::string chain = long_chain(SVX_LADSPA_MAX_CHAIN, SVX_LADSPA_MAX_CONTROLS);
	// Makes sure the chain is well beyond 1023 characters, so a loader that cut it there would
	// fail this test.
	ASSERT_GT(chain.size(), 1300u);
	club_load r(with(("rx_ladspa = " + chain + "\n").c_str()));
	const svx_pvt *p = r.p;
	ASSERT_EQ(r.rc, 0);
	EXPECT_TRUE(standin::log_lines().empty());
	ASSERT_EQ(p->rx_cfg.ladspa_count, SVX_LADSPA_MAX_CHAIN);
	for (int i = 0; i < SVX_LADSPA_MAX_CHAIN; i++) {
		EXPECT_EQ(std::string(p->rx_cfg.ladspa[i].label), "plugin_" + std::to_string(i));
		ASSERT_EQ(p->rx_cfg.ladspa[i].ncontrols, SVX_LADSPA_MAX_CONTROLS) << i;
		// The last control of plug-in i must be 1000.1234+i.
		EXPECT_FLOAT_EQ(p->rx_cfg.ladspa[i].controls[SVX_LADSPA_MAX_CONTROLS - 1], 1000.1234f + i);
	}
}

/* A chain the entries cannot hold whole is refused with one warning saying
 * what would be lost, and none of it runs: half a chain is not what the
 * operator wrote. */
TEST(SectionLoadChains, AChainThatWouldBeCutIsRefusedWithAWarning)
{
	// The rows go just past each limit: one plug-in too many, one control too many, and a label of
	// SVX_LADSPA_LABEL_LEN characters.
	const struct {
		std::string chain;
		const char *warning;
	} cases[] = {
		{long_chain(SVX_LADSPA_MAX_CHAIN + 1, 1),
			"VESK/club: tx_ladspa holds 9 plug-ins where at most 8 are read; none of its plug-ins is used\n"},
		{long_chain(1, SVX_LADSPA_MAX_CONTROLS + 1),
			"VESK/club: tx_ladspa gives plugin_0 17 control values where at most 16 are read; none of its "
			"plug-ins is used\n"},
		{"amp_mono|" + std::string(SVX_LADSPA_LABEL_LEN, 'x') + ":1",
			"VESK/club: tx_ladspa names a plug-in of 64 characters where labels end at 63; none of its "
			"plug-ins is used\n"},
	};
	for (const auto &c : cases) {
		// A valid rx chain sits beside the refused tx chain to show that the refusal touches only
		// one direction.
		club_load r(with(("tx_ladspa = " + c.chain + "\nrx_ladspa = amp_mono:0.5\n").c_str()));
		ASSERT_EQ(r.rc, 0) << c.warning;
		// Exactly one log line: the warning, and nothing else.
		ASSERT_EQ(standin::log_lines().size(), 1u) << c.warning;
		EXPECT_EQ(standin::log_lines()[0].level, __LOG_WARNING);
		EXPECT_EQ(standin::log_lines()[0].text, c.warning);
		EXPECT_EQ(r.p->tx_cfg.ladspa_count, 0);
		EXPECT_EQ(r.p->rx_cfg.ladspa_count, 1) << "the other direction's chain stands";
	}
}

TEST(SectionLoadDefaults, RemovedKeyBringsDefaultBack)
{
	conf_dir dir;
	svx_pvt *p = svx_pvt_alloc();
	svx_endpoint e;
	int maxd, ok;
	// An empty ptt_up gives "" rather than the default.
	dir.conf(with("ptt_up =\n"));
	ASSERT_EQ(svx_load_section("club", 0, 0, nullptr, p, &e, &maxd, &ok), 0);
	EXPECT_STREQ(p->ptt_up, "");
	svx_pvt_free(p);

	/* The file is read afresh for every call. */
	p = svx_pvt_alloc();
	// Rewrites the file without ptt_up. The next load reads it afresh and brings back "*99".
	dir.conf(base);
	ASSERT_EQ(svx_load_section("club", 0, 0, nullptr, p, &e, &maxd, &ok), 0);
	EXPECT_STREQ(p->ptt_up, "*99");
	svx_pvt_free(p);
}

}  // namespace
