/* cmake --install puts the module where the host loads modules from and the
 * sample beside the host's configuration, and the installed module loads. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "node/node_run.h"

namespace {

bool is_file(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(Install, PlacesModuleAndSampleWhereTheHostLooks)
{
	NodeDir root;
	const std::string cmd = "DESTDIR=" + quoted(root.path()) + " cmake --install " + quoted(build_dir()) +
		" >/dev/null 2>&1";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	const std::string module = root.path() + NODE_MODULE_DIR + "/chan_vesk.so";
	EXPECT_TRUE(is_file(module)) << module;
	EXPECT_TRUE(is_file(root.path() + NODE_CONFIG_DIR + "/vesk.conf.sample"));
	EXPECT_FALSE(is_file(root.path() + NODE_CONFIG_DIR + "/vesk.conf")) << "an operator's vesk.conf is never written";

	NodeRun r = run_node(root.path(), "vesk show\n", "-m " + quoted(module));
	EXPECT_NE(r.out.find("module loaded"), std::string::npos) << r.out;
}

}  // namespace
