// Plug-ins from the installed Debian packages (cmt, swh-plugins,
// tap-plugins, the SDK's examples): loaded, run on signals, catalogued.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "ladspa/ladspa_test_util.h"

namespace {

using Inst = std::unique_ptr<svx_ladspa_inst, vt::InstFree>;

class RealPlugins : public ::testing::Test {
protected:
	vt::PathEnv env{nullptr}; // the default directories only
};

TEST_F(RealPlugins, AmplifierScalesTheLevelWithinItsCatalogueRange)
{
	// Its gain is bounded below (0) only: the catalogue, and the loader,
	// take 0 to 1, so a gain of 1e9 cannot lift a call to full scale.
	const std::pair<const char *, float> cases[] = {
		{"amp_mono:0.25", 0.25f}, {"amp_mono:2", 1.0f}, {"amp_mono:1e9", 1.0f}, {"amp_mono:-3", 0.0f}};
	for (const auto &c : cases) {
		Inst amp(vt::load(c.first));
		ASSERT_NE(amp, nullptr) << "cmt or ladspa-sdk amp_mono not installed";
		std::vector<float> x = vt::tone(1000, 1000, 160);
		std::vector<float> y = x;
		svx_ladspa_run(amp.get(), y.data(), (int)y.size());
		for (size_t i = 0; i < x.size(); i++)
			ASSERT_NEAR(y[i], c.second * x[i], 1e-3) << c.first << " sample " << i;
	}
}

TEST_F(RealPlugins, LowPassCutsAHighToneAndKeepsALowOne)
{
	struct Case {
		const char *text;
		double hz;
		double min_ratio, max_ratio;
	} cases[] = {
		{"lpf:400", 100, 0.9, 1.1},
		{"lpf:400", 3000, 0.0, 0.25},
		// Without a value the cut-off is the catalogue's default (440 Hz),
		// not 0 Hz, which would silence everything.
		{"lpf", 100, 0.9, 1.1},
		{"lpf", 3000, 0.0, 0.25},
	};
	for (const Case &c : cases) {
		Inst lpf(vt::load(c.text));
		ASSERT_NE(lpf, nullptr) << "cmt lpf not installed";
		std::vector<float> x = vt::tone(c.hz, 10000, 1600);
		std::vector<float> y = x;
		// 20 ms blocks, as the voice path runs them.
		for (size_t off = 0; off < y.size(); off += 160)
			svx_ladspa_run(lpf.get(), y.data() + off, 160);
		// Measure after the filter has settled.
		double ratio = vt::rms(y.data() + 800, 800) / vt::rms(x.data() + 800, 800);
		EXPECT_GE(ratio, c.min_ratio) << c.text << " at " << c.hz << " Hz";
		EXPECT_LE(ratio, c.max_ratio) << c.text << " at " << c.hz << " Hz";
	}
}

TEST_F(RealPlugins, AmplifierWithoutAValueRunsAtItsDefaultGain)
{
	Inst amp(vt::load("amp_mono"));
	ASSERT_NE(amp, nullptr);
	std::vector<float> y(160, 3000.0f);
	svx_ladspa_run(amp.get(), y.data(), 160);
	EXPECT_FLOAT_EQ(y.back(), 3000.0f); // the catalogue's default gain is 1
}

TEST_F(RealPlugins, BlocksUpTo2048SamplesPass)
{
	Inst amp(vt::load("amp_mono:0.5"));
	ASSERT_NE(amp, nullptr);
	std::vector<float> y(SVX_LADSPA_BUF, 3000.0f);
	svx_ladspa_run(amp.get(), y.data(), SVX_LADSPA_BUF);
	EXPECT_FLOAT_EQ(y.front(), 1500.0f);
	EXPECT_FLOAT_EQ(y.back(), 1500.0f);
}

// label -> every Name it has, and whether some copy has audio in and out,
// read straight from the installed libraries.
struct Installed {
	std::map<std::string, std::set<std::string>> names;
	std::set<std::string> runnable;
};

Installed scan_installed(const char *dir)
{
	Installed in;
	DIR *d = opendir(dir);
	if (!d)
		return in;
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0)
			continue;
		void *lib = dlopen((std::string(dir) + "/" + name).c_str(), RTLD_NOW);
		if (!lib)
			continue;
		auto fn = (LADSPA_Descriptor_Function)dlsym(lib, "ladspa_descriptor");
		for (unsigned long i = 0; fn && fn(i); i++) {
			const LADSPA_Descriptor *desc = fn(i);
			if (!desc->Label)
				continue;
			in.names[desc->Label].insert(desc->Name ? desc->Name : desc->Label);
			int ain = 0, aout = 0;
			for (unsigned long p = 0; p < desc->PortCount; p++) {
				LADSPA_PortDescriptor pd = desc->PortDescriptors[p];
				ain += LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_INPUT(pd);
				aout += LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_OUTPUT(pd);
			}
			if (ain && aout)
				in.runnable.insert(desc->Label);
		}
		dlclose(lib);
	}
	closedir(d);
	return in;
}

TEST_F(RealPlugins, CatalogueIsValidJsonListingEachRunnableLabelOnce)
{
	std::string text = vt::catalogue_text();
	nlohmann::json cat = nlohmann::json::parse(text); // throws on invalid JSON
	ASSERT_TRUE(cat.is_array());
	Installed installed = scan_installed("/usr/lib/ladspa");
	ASSERT_GT(installed.runnable.size(), 50u) << "plug-in packages missing";
	ASSERT_LE(installed.runnable.size(), 512u);

	std::set<std::string> listed;
	for (const auto &p : cat) {
		std::string label = p.at("label");
		EXPECT_TRUE(listed.insert(label).second) << label << " listed twice";
		// Names come back from the parser exactly as the plug-in gives them.
		ASSERT_TRUE(installed.names.count(label)) << label;
		EXPECT_TRUE(installed.names[label].count(p.at("name").get<std::string>())) << label;
		EXPECT_TRUE(p.at("mono").is_boolean());
		for (const auto &c : p.at("controls")) {
			EXPECT_TRUE(c.at("name").is_string());
			EXPECT_LT(c.at("min").get<double>(), c.at("max").get<double>()) << label;
			EXPECT_TRUE(c.at("def").is_number());
			EXPECT_TRUE(c.at("integer").is_boolean());
			EXPECT_TRUE(c.at("toggled").is_boolean());
		}
	}
	EXPECT_EQ(listed, installed.runnable);
}

TEST_F(RealPlugins, CatalogueScalesSampleRateBounds)
{
	nlohmann::json cat = nlohmann::json::parse(vt::catalogue_text());
	// cmt "lpf": cutoff 0 to 0.5 x sample rate, default 440; mono.
	nlohmann::json lpf = vt::find_plugin(cat, "lpf");
	ASSERT_FALSE(lpf.is_null());
	EXPECT_EQ(lpf.at("mono"), true);
	ASSERT_EQ(lpf.at("controls").size(), 1u);
	EXPECT_EQ(lpf["controls"][0].at("min"), 0);
	EXPECT_EQ(lpf["controls"][0].at("max"), 4000);
	EXPECT_EQ(lpf["controls"][0].at("def"), 440);
	// "amp_stereo" has two inputs and two outputs.
	nlohmann::json st = vt::find_plugin(cat, "amp_stereo");
	ASSERT_FALSE(st.is_null());
	EXPECT_EQ(st.at("mono"), false);
}

} // namespace
