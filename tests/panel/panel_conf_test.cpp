/* vesk-panel over HTTP on a vesk.conf written the way operators write
 * them: an old copy of a section kept in a block comment, a section that
 * comes from an included file, a section built on a template, and chains
 * longer than a thousand characters.  The panel reads the file as the host
 * does, Save writes where the host reads or says where it cannot, and
 * never writes a chain the module would read only in part. */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "panel/panel_rig.h"

namespace {

using nlohmann::json;

const char kConf[] =
	"[alpha]\nhost = 127.0.0.1\nport = 9\nsatellite_id = alpha\nsecret = x\ntg = 2620\n\n"
	";-- the old bravo, kept for a while:\n"
	"[bravo]\nhost = 127.0.0.1\nport = 9\nsatellite_id = bravo\nsecret = x\ntg = 2620\nrx_gain = 1\n"
	"--;\n"
	"[bravo]\nhost = 127.0.0.1\nport = 9\nsatellite_id = bravo\nsecret = x\ntg = 2620\nrx_gain = 5\n\n"
	"[radio](!)\nhost = 127.0.0.1\nport = 9\nsecret = x\ntg = 2620\nrx_gain = 3\n\n"
	"[delta](radio)\nsatellite_id = delta\n\n"
	"#include vesk-more.conf\n";
const char kMore[] = "[charlie]\nhost = 127.0.0.1\nport = 9\nsatellite_id = charlie\nsecret = x\ntg = 2620\n";

std::string slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PanelConf : public ::testing::Test {
protected:
	void SetUp() override
	{
		rig_ = std::make_unique<PanelRig>(kConf, "sleep 3600\n",
			std::vector<std::pair<std::string, std::string>>{{"vesk-more.conf", kMore}});
		ASSERT_GT(rig_->port, 0) << rig_->panel->output();
		ASSERT_EQ(rig_->login().status, 200);
	}
	std::string more_path() const { return rig_->dir.path() + "/vesk-more.conf"; }
	std::unique_ptr<PanelRig> rig_;
};

TEST_F(PanelConf, SectionsAreTheHostsIncludedOnesTooTemplatesNot)
{
	EXPECT_EQ(rig_->get("/api/sections").body["sections"], json::parse(R"(["alpha","bravo","delta","charlie"])"));
	/* Values as the host reads them: the live bravo, the template's gain
	 * in delta, the included charlie. */
	EXPECT_EQ(rig_->get("/api/audio?section=bravo").body["audio"]["rx"]["gain"], 5);
	EXPECT_EQ(rig_->get("/api/audio?section=delta").body["audio"]["rx"]["gain"], 3);
	EXPECT_EQ(rig_->get("/api/audio?section=charlie").status, 200);
	EXPECT_EQ(rig_->get("/api/audio?section=radio").status, 400);
}

TEST_F(PanelConf, SaveWritesTheLiveSectionNeverABlockCommentedCopy)
{
	const std::string before = slurp(rig_->conf_path());
	json rx = flat_direction();
	rx["gain"] = 7;
	Answer a = rig_->post("/api/eq/save", audio_body("bravo", rx));
	ASSERT_EQ(a.status, 200) << a.text;
	const std::string after = slurp(rig_->conf_path());
	const std::string comment = before.substr(before.find(";--"), before.find("--;\n") + 4 - before.find(";--"));
	EXPECT_NE(after.find(comment), std::string::npos) << "the commented copy is untouched:\n" << after;
	EXPECT_NE(after.find("satellite_id = bravo\nsecret = x\ntg = 2620\nrx_gain = 7\nrx_agc = no"), std::string::npos)
		<< after;

	/* The module's next call on bravo runs with the saved gain. */
	NodeRun r = run_node(rig_->dir.path(), "dial VESK/bravo\nvesk show\n");
	EXPECT_NE(r.out.find("rx[gain=7dB"), std::string::npos) << r.out;
}

TEST_F(PanelConf, SaveRefusesASectionOfAnIncludedFileSayingWhereItIs)
{
	const std::string before = slurp(rig_->conf_path());
	Answer a = rig_->post("/api/eq/save", audio_body("charlie"));
	EXPECT_EQ(a.status, 409) << a.text;
	EXPECT_EQ(a.body["error"], "Cannot save: [charlie] is in " + more_path() +
		" line 1, a file Save does not change; change it there.");
	EXPECT_EQ(slurp(rig_->conf_path()), before);
	EXPECT_EQ(slurp(more_path()), kMore);
}

TEST_F(PanelConf, SaveRefusesKeysATemplateGivesSayingWhereTheyAre)
{
	const std::string before = slurp(rig_->conf_path());
	Answer a = rig_->post("/api/eq/save", audio_body("delta"));
	EXPECT_EQ(a.status, 409) << a.text;
	EXPECT_EQ(a.body["error"], "Cannot save: rx_gain of [delta] comes from the template [radio] (" +
		rig_->conf_path() + " line 30), which Save does not change; change it there.");
	EXPECT_EQ(slurp(rig_->conf_path()), before);
}

/* The longest chains the panel takes (every plug-in slot, every control
 * slot, of the installed plug-in with most controls) are written whole and
 * read back whole; one plug-in or one control more is refused. */
TEST_F(PanelConf, LongChainsAreSavedAndReadBackWholeAndLongerOnesRefused)
{
	const json catalogue = rig_->get("/api/ladspa").body["catalogue"];
	const json *widest = nullptr;
	for (const json &p : catalogue) {
		if (!widest || p["controls"].size() > (*widest)["controls"].size()) {
			widest = &p;
		}
	}
	if (!widest || (*widest)["controls"].size() < 17) {
		GTEST_SKIP() << "no installed plug-in with 17 or more controls";
	}
	json plugin = {{"label", (*widest)["label"]}, {"enabled", true}, {"controls", json::array()}};
	for (size_t k = 0; k < 16; k++) {
		const json &c = (*widest)["controls"][k];
		const double lo = c["min"], hi = c["max"];
		/* In range, and with digits enough to make the text long. */
		const double share = 0.1234567 + 0.0370371 * double(k);
		plugin["controls"].push_back(c.value("toggled", false) ? c["def"].get<double>() : lo + (hi - lo) * share);
	}
	json tx = flat_direction();
	for (int i = 0; i < 8; i++) {
		tx["ladspa"].push_back(plugin);
	}
	Answer a = rig_->post("/api/eq/save", audio_body("alpha", flat_direction(), tx));
	ASSERT_EQ(a.status, 200) << a.text;
	const std::string saved = slurp(rig_->conf_path());
	const size_t at = saved.find("\ntx_ladspa = ");
	ASSERT_NE(at, std::string::npos) << saved;
	const std::string line = saved.substr(at + 1, saved.find('\n', at + 1) - at - 1);
	EXPECT_GT(line.size(), 1100u) << line;
	const json back = rig_->get("/api/audio?section=alpha").body["audio"]["tx"]["ladspa"];
	ASSERT_EQ(back.size(), 8u) << line;
	for (const json &p : back) {
		ASSERT_EQ(p["controls"].size(), 16u) << line;
		for (size_t k = 0; k < 16; k++) {
			EXPECT_NEAR(p["controls"][k].get<double>(), plugin["controls"][k].get<double>(), 1e-3) << k;
		}
	}
	/* The module takes it whole: no refusal when a call loads it. */
	NodeRun r = run_node(rig_->dir.path(), "dial VESK/alpha\nvesk show\n");
	EXPECT_EQ(r.out.find("tx_ladspa"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("VESK/alpha"), std::string::npos) << r.out;

	json nine = tx;
	nine["ladspa"].push_back(plugin);
	json seventeen = tx;
	seventeen["ladspa"][3]["controls"].push_back(plugin["controls"][0]);
	for (const json &bad : {nine, seventeen}) {
		Answer refused = rig_->post("/api/eq/save", audio_body("alpha", flat_direction(), bad));
		EXPECT_EQ(refused.status, 400) << refused.text;
		EXPECT_EQ(slurp(rig_->conf_path()), saved);
	}
}

}  // namespace
