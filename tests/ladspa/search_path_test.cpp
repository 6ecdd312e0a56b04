// The plug-in search path and what the walk does with a hostile one.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "audio/ladspa_path.h"
#include "ladspa/ladspa_test_util.h"

namespace {

// Reads the path through a 2048-byte buffer, so a result can hold at most 2047 characters;
// LongValueIsCutAtAWholeDirectory checks against that limit.
std::string search_path()
{
	char buf[2048];
	svx_ladspa_search_path(buf, sizeof(buf));
	return buf;
}

TEST(SearchPath, FromTheEnvironment)
{
	struct Case {
		const char *env;
		const char *want;
	} cases[] = {
		{nullptr, "/usr/lib/ladspa:/usr/local/lib/ladspa"},
		{"", "/usr/lib/ladspa:/usr/local/lib/ladspa"},
		{"/opt/a:/opt/b", "/opt/a:/opt/b:/usr/lib/ladspa:/usr/local/lib/ladspa"},
	};
	// An unset or empty variable gives only the two default directories; a set value comes first,
	// with the defaults appended after it.
	for (const Case &c : cases) {
		vt::PathEnv env(c.env);
		EXPECT_EQ(search_path(), c.want) << (c.env ? c.env : "(unset)");
	}
}

TEST(SearchPath, LongValueIsCutAtAWholeDirectory)
{
	std::string value;
	std::set<std::string> dirs;
	// Builds over 5000 characters of distinct directory names, each followed by ':', which is more
	// than the buffer holds; dirs records every name so a cut piece can be spotted.
	for (int i = 0; value.size() < 5000; i++) {
		std::string d = "/nonexistent/plugins-" + std::to_string(i);
		dirs.insert(d);
		value += d + ":";
	}
	vt::PathEnv env(value.c_str());
	std::string path = search_path();
	EXPECT_LE(path.size(), 2047u);
	// The lower bound shows the cut dropped only the last directory that did not fit, not most of
	// the value.
	EXPECT_GT(path.size(), 1900u);
	std::stringstream ss(path);
	std::string piece;
	while (std::getline(ss, piece, ':')) {
		if (!piece.empty()) {
			EXPECT_TRUE(dirs.count(piece)) << "cut directory name " << piece;
		}
	}
}

TEST(SearchPath, HostilePathsDoNotCrash)
{
	std::string longval(10000, 'x');
	std::string longdirs;
	while (longdirs.size() < 3000)
		longdirs += "/no/such/dir:" + std::string(300, 'd') + ":";
	std::string deep = "/" + std::string(1100, 'y'); // longer than a file path may be
	const std::string values[] = {
		longval, longdirs, deep, ":::", ":", "/dev/null:/etc/passwd:/proc/self",
		std::string(VT_DIR_FIRST) + ":" + VT_DIR_FIRST + "/subdir.so",
	};
	// Each value must still give a non-empty catalogue that parses as JSON, and an unknown label
	// must load as null rather than crash.
	for (const std::string &v : values) {
		vt::PathEnv env(v.c_str());
		std::string text = vt::catalogue_text();
		ASSERT_FALSE(text.empty());
		EXPECT_TRUE(nlohmann::json::accept(text)) << v.substr(0, 60);
		std::unique_ptr<svx_ladspa_inst, vt::InstFree> inst(vt::load("no_such_plugin_label"));
		EXPECT_EQ(inst, nullptr);
	}
}

TEST(SearchPath, NonPluginFilesArePassedOver)
{
	// The first directory also holds garbage.so (text), vt_nodesc.so (no
	// ladspa_descriptor) and subdir.so (a directory); plug-ins on both
	// sides of them are still found.
	std::string path = std::string(VT_DIR_FIRST) + ":" + VT_DIR_SECOND;
	// vt_ctl must come from the first directory and vt_late from the second.
	vt::PathEnv env(path.c_str());
	std::unique_ptr<svx_ladspa_inst, vt::InstFree> a(vt::load("vt_ctl:1"));
	std::unique_ptr<svx_ladspa_inst, vt::InstFree> b(vt::load("vt_late"));
	EXPECT_NE(a, nullptr);
	EXPECT_NE(b, nullptr);
}

} // namespace
