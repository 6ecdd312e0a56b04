// The test build's own plug-ins (plugins/*.c), for what no packaged plug-in
// shows: stereo, no audio output, odd port names and range hints, one label
// in two directories, short control lists, instance lifecycle.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

#include "core_log_to_host.h"
#include "ladspa/ladspa_test_util.h"
#include "standin/host.h"

namespace {

// Labels of 63 and 64 characters, as in plugins/vt_first.c.
#define VT_FITS "vt_fits_" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define VT_TOOLONG "vt_toolong_" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"

using Inst = std::unique_ptr<svx_ladspa_inst, vt::InstFree>;

class OwnPlugins : public ::testing::Test {
protected:
	vt::PathEnv env{(std::string(VT_DIR_FIRST) + ":" + VT_DIR_SECOND).c_str()};

	/* The plug-in host logs as it does in the module: into the host's log. */
	void SetUp() override { svx_log_hook_set(svx_core_log_to_host); }
	void TearDown() override { svx_log_hook_set(nullptr); }

	// Runs one block of a constant level through the entry's plug-in.
	static float run_level(const char *text, float level)
	{
		Inst inst(vt::load(text));
		EXPECT_NE(inst, nullptr) << text;
		if (!inst)
			return NAN;
		float x[160];
		for (float &v : x)
			v = level;
		svx_ladspa_run(inst.get(), x, 160);
		return x[159];
	}
};

TEST_F(OwnPlugins, LoadsTheFirstCopyOnThePathAndRunsIt)
{
	struct Case {
		const char *text;
		float in, out;
	} cases[] = {
		{"vt_dup", 1000, 2000},          // first directory's copy: gain 2 (second: -1)
		{"vt_late", 1000, 3000},         // only in the second directory
		{"vt_stereo", 1000, 500},        // both channels fed the mono signal, both write it back
		// Controls without a value run at their catalogue default (1 for
		// c0, c1 and c2), not at 0.
		{"vt_ctl:0.5", 1000, 500 + 32768 + 32768},
		{"vt_ctl:0.5,0.25", 1000, 500 + 8192 + 32768},
		{"vt_ctl:0.5,0.25,0.125,9,9", 1000, 500 + 8192 + 4096},
		{"vt_ctl", 1000, 1000 + 32768 + 32768},
		// The first copy with audio output, as the catalogue lists it.
		{"vt_shadow", 1000, -1000},
		{VT_FITS, 1000, 2000},
	};
	for (const Case &c : cases) {
		EXPECT_FLOAT_EQ(run_level(c.text, c.in), c.out) << c.text;
	}
}

TEST_F(OwnPlugins, PortsOfAStereoPlugin)
{
	Inst st(vt::load("vt_stereo"));
	ASSERT_NE(st, nullptr);
	EXPECT_EQ(st->in_port, 0);
	EXPECT_EQ(st->out_port, 2);
	EXPECT_EQ(st->activated, 1);
}

TEST_F(OwnPlugins, EntriesThatCannotLoadGiveNull)
{
	const char *texts[] = {
		"vt_meter",     // no audio output
		"vt_noinst",    // instantiate fails
		"vt_missing",   // not installed
		"VT_DUP",       // labels match case-sensitively
		VT_TOOLONG,     // cut to 63 characters by the chain text: another label
	};
	for (const char *t : texts) {
		Inst inst(vt::load(t));
		EXPECT_EQ(inst, nullptr) << t;
	}
	svx_ladspa_free(nullptr);
	svx_ladspa_run(nullptr, nullptr, 160);
}

TEST_F(OwnPlugins, InstanceLifecycleAt8000Hz)
{
	// Keep our own reference to the library to read its counters.
	void *lib = dlopen(VT_DIR_FIRST "/vt_first.so", RTLD_NOW);
	ASSERT_NE(lib, nullptr);
	int *activated = (int *)dlsym(lib, "vt_activated");
	int *deactivated = (int *)dlsym(lib, "vt_deactivated");
	int *cleaned = (int *)dlsym(lib, "vt_cleaned");
	float *rate = (float *)dlsym(lib, "vt_last_rate");
	ASSERT_TRUE(activated && deactivated && cleaned && rate);
	// The library stays loaded between tests (plug-ins are kept by label):
	// count from here.
	const int activated0 = *activated, deactivated0 = *deactivated, cleaned0 = *cleaned;

	svx_ladspa_inst *inst = vt::load("vt_ctl:1");
	ASSERT_NE(inst, nullptr);
	EXPECT_EQ(*activated - activated0, 1);
	EXPECT_EQ(*rate, 8000.0f);
	EXPECT_EQ(*deactivated - deactivated0, 0);
	float x[4] = {1, 2, 3, 4};
	svx_ladspa_run(inst, x, 4);
	EXPECT_EQ(inst->values[2], 123.0f) << "output control not connected to its slot";
	svx_ladspa_free(inst);
	EXPECT_EQ(*deactivated - deactivated0, 1);
	EXPECT_EQ(*cleaned - cleaned0, 1);
	dlclose(lib);
}

TEST_F(OwnPlugins, GivenValuesAreHeldInsideTheCataloguesRangeWhereTheHintsGiveABound)
{
	struct Case {
		const char *given;
		float used;        /* what the port runs with */
		const char *range; /* the warning's, when the value was held */
	} cases[] = {
		{"1e6", 1e6f, nullptr},     /* no hint: any value, as ever */
		{"-5", -1, "-1 to 1"},      /* bounded both ways */
		{"100", 6, "5 to 6"},       /* bounded below only: the catalogue's lo + 1 above */
		{"0", 800, "800 to 2000"},  /* bounds times the sample rate */
		{"nan", 1, "0 to 4"},       /* not a number: the default (low) */
		{"2", 2, nullptr},
		{"4", 4, nullptr},          /* the bound itself */
		{"-1", 0, "0 to 4"},        /* bounded above only: 0 below, as listed */
		{"-7", -7, nullptr},        /* a default hint alone is no bound */
		{"inf", 2000, "20 to 2000"},
		{"3", 3, nullptr},          /* toggled and integer hints alone are no bound */
		{"10", 4, "3 to 4"},        /* inverted bounds: the catalogue's 3 to 4 */
	};
	std::string chain = "vt_ports:";
	for (const Case &c : cases) {
		chain += std::string(&c == cases ? "" : ",") + c.given;
	}
	standin::log_clear();
	svx_ladspa_inst *inst = vt::load(chain.c_str());
	ASSERT_NE(inst, nullptr);
	const char *const names[] = {"say \"hi\"\x01\t\\", "ctl", "below5", "rate", "low", "middle", "high",
		"maximum", "hundred", "a440", "flags", "inverted"};
	size_t warned = 0;
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const Case &c = cases[i];
		EXPECT_EQ(inst->values[2 + i], c.used) << "control " << i << " given " << c.given;
		if (c.range) {
			char want[256];
			snprintf(want, sizeof(want), "VESK: plug-in vt_ports: control \"%s\" = %s is outside its range %s; using %g",
				names[i], c.given, c.range, (double)c.used);
			EXPECT_EQ(standin::log_count(want), 1u) << want;
			warned++;
		}
	}
	EXPECT_EQ(standin::log_count("is outside its range"), warned) << "one warning for each value held, no more";
	svx_ladspa_free(inst);
}

class OwnCatalogue : public OwnPlugins {
protected:
	void SetUp() override
	{
		OwnPlugins::SetUp();
		text = vt::catalogue_text();
		cat = nlohmann::json::parse(text);
	}
	std::string text;
	nlohmann::json cat;
};

TEST_F(OwnCatalogue, ListsWhatCanRunOnceFromTheFirstDirectory)
{
	EXPECT_TRUE(vt::find_plugin(cat, "vt_meter").is_null());
	int dups = 0;
	for (const auto &p : cat)
		dups += p.at("label") == "vt_dup";
	EXPECT_EQ(dups, 1);
	EXPECT_EQ(vt::find_plugin(cat, "vt_dup").at("name"), "Dup (first)");
	EXPECT_EQ(vt::find_plugin(cat, "vt_late").at("name"), "Late triple");
	// Listed from where the loader loads it: the first copy with audio out.
	EXPECT_EQ(vt::find_plugin(cat, "vt_shadow").at("name"), "Shadow (second)");
	// A label no chain entry can hold is neither listed nor loadable.
	EXPECT_EQ(vt::find_plugin(cat, VT_FITS).at("name"), "Fits");
	EXPECT_TRUE(vt::find_plugin(cat, VT_TOOLONG).is_null());
	EXPECT_EQ(vt::find_plugin(cat, "vt_stereo").at("mono"), false);
	EXPECT_EQ(vt::find_plugin(cat, "vt_ctl").at("mono"), true);
	// A plug-in without a name is listed under its label.
	EXPECT_EQ(vt::find_plugin(cat, "vt_ports").at("name"), "vt_ports");
	// Only input controls are listed.
	nlohmann::json ctl = vt::find_plugin(cat, "vt_ctl").at("controls");
	ASSERT_EQ(ctl.size(), 3u);
	EXPECT_EQ(ctl[1].at("name"), "c1");
}

TEST_F(OwnCatalogue, ControlRangesDefaultsAndNames)
{
	struct Want {
		const char *name;
		double min, max, def;
		bool integer, toggled;
	} want[] = {
		{"say \"hi\"\x01\t\\", 0, 1, 0, false, false}, // unbounded
		{"ctl", -1, 1, -1, false, false},              // unnamed port
		{"below5", 5, 6, 5, false, false},             // bounded below only
		{"rate", 800, 2000, 1400, false, false},       // 0.1..0.25 x 8000, middle
		{"low", 0, 4, 1, false, false},
		{"middle", 0, 4, 2, false, false},
		{"high", 0, 4, 3, false, false},
		{"maximum", 0, 4, 4, false, false},            // bounded above only
		{"hundred", 0, 1, 100, false, false},
		{"a440", 20, 2000, 440, false, false},         // logarithmic is ignored
		{"flags", 0, 1, 0, true, true},
		{"inverted", 3, 4, 3, false, false},           // lower >= upper
	};
	nlohmann::json controls = vt::find_plugin(cat, "vt_ports").at("controls");
	ASSERT_EQ(controls.size(), sizeof(want) / sizeof(want[0]));
	for (size_t i = 0; i < controls.size(); i++) {
		const nlohmann::json &c = controls[i];
		const Want &w = want[i];
		EXPECT_EQ(c.at("name"), w.name) << i;
		EXPECT_EQ(c.at("min").get<double>(), w.min) << w.name;
		EXPECT_EQ(c.at("max").get<double>(), w.max) << w.name;
		EXPECT_EQ(c.at("def").get<double>(), w.def) << w.name;
		EXPECT_EQ(c.at("integer"), w.integer) << w.name;
		EXPECT_EQ(c.at("toggled"), w.toggled) << w.name;
	}
	// The exact bytes of the escaped name and of one whole control object.
	EXPECT_NE(text.find("{\"name\":\"say \\\"hi\\\"\\u0001\\t\\\\\",\"min\":0,\"max\":1,\"def\":0,"
			    "\"integer\":false,\"toggled\":false}"),
		std::string::npos);
}

} // namespace
