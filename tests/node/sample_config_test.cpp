/* The shipped sample configuration: the module takes it as it is, and it
 * names every key the loaders read. */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "node/node_run.h"

namespace {

std::string slurp(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

/* The names the loaders read, taken from their source so the list cannot
 * drift: every quoted lower-case word they pass to a key lookup.  A
 * per-direction key ("eq" read as k("eq")) stands for rx_eq and tx_eq. */
std::set<std::string> keys_the_loaders_read()
{
	std::set<std::string> keys;
	const std::regex plain(R"((?:\.(?:text|has|integer|uinteger|real|truth|get)|ast_variable_retrieve)\s*\((?:[^,()]*,\s*)*\"([a-z_]+)\")");
	const std::regex direction(R"(\bk\(\"([a-z_]+)\"\))");
	const std::regex either(R"(svx_config_either\s*\([^"]*\"([a-z_]+)\",\s*\"([a-z_]+)\")");
	for (const char *file : {"src/config/section.cpp", "src/trunk/standing.cpp"}) {
		const std::string text = slurp(source_dir() + "/" + file);
		EXPECT_FALSE(text.empty()) << file;
		for (std::sregex_iterator it(text.begin(), text.end(), plain), end; it != end; ++it) {
			keys.insert((*it)[1]);
		}
		for (std::sregex_iterator it(text.begin(), text.end(), either), end; it != end; ++it) {
			keys.insert((*it)[1]);
			keys.insert((*it)[2]);
		}
		for (std::sregex_iterator it(text.begin(), text.end(), direction), end; it != end; ++it) {
			keys.insert("rx_" + (*it)[1].str());
			keys.insert("tx_" + (*it)[1].str());
		}
	}
	return keys;
}

TEST(SampleConfig, NamesEveryKeyTheLoadersRead)
{
	const std::string sample = slurp(source_dir() + "/configs/vesk.conf.sample");
	ASSERT_FALSE(sample.empty());
	const std::set<std::string> keys = keys_the_loaders_read();
	/* The extraction itself must have found the loaders' keys. */
	for (const char *known : {"host", "satellite_id", "monitor", "pbx_context", "rx_eq", "tx_lim_ceil_db",
		     "max_dialout", "tg_to_sip"}) {
		EXPECT_TRUE(keys.count(known)) << "the key list misses " << known;
	}
	for (const std::string &k : keys) {
		/* A key line (maybe commented out) or a category header. */
		const std::regex line("(^|\\n)\\s*;?\\s*(" + k + "\\s*=|\\[" + k + "\\])");
		EXPECT_TRUE(std::regex_search(sample, line)) << "the sample does not name '" << k << "'";
	}
	EXPECT_TRUE(std::regex_search(sample, std::regex("\\naccess_[a-z_]+\\s*="))) << "no access rule";
}

TEST(SampleConfig, TheModuleTakesItAsItIs)
{
	NodeDir conf;
	conf.write("vesk.conf", slurp(source_dir() + "/configs/vesk.conf.sample"));
	NodeRun r = run_node(conf.path(),
		"vesk status\n"
		"dial VESK/club\n"
		"dial VESK/club/2621 as 1001\n"
		"channels\n"
		"hangup 1\n"
		"hangup 2\n");
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.out.find("[ERROR]"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("error:"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("\"club\""), std::string::npos) << "status lists the dial-out section\n" << r.out;
	EXPECT_NE(r.out.find("\"watch\""), std::string::npos) << "status lists the standing section\n" << r.out;
	EXPECT_NE(r.out.find("\"old-club\""), std::string::npos) << "status lists the switched-off section\n" << r.out;
	EXPECT_EQ(count_of(r.out, " is up (dialled VESK/club"), 2u) << r.out;
}

}  // namespace
