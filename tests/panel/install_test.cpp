/* cmake --install of the panel puts vesk-panel, its page and its sample
 * configuration where the installed program finds them. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <httplib.h>

#include "panel/programs.h"

namespace {

bool exists(const std::string &path, mode_t kind)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

std::string slurp_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PanelInstall, ProgramPageAndSampleLandTogether)
{
	NodeDir root;
	const std::string cmd = "DESTDIR=" + quoted(root.path()) + " cmake --install " + quoted(build_dir()) +
		" --component panel >/dev/null 2>&1";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	const std::string program = root.path() + PANEL_BIN_DIR "/vesk-panel";
	EXPECT_TRUE(exists(program, S_IFREG)) << program;
	EXPECT_TRUE(exists(root.path() + NODE_CONFIG_DIR "/vesk-panel.conf.sample", S_IFREG));
	EXPECT_FALSE(exists(root.path() + NODE_CONFIG_DIR "/vesk-panel.conf", S_IFREG));
	if (exists(source_dir() + "/programs/vesk-panel/www/index.html", S_IFREG)) {
		EXPECT_TRUE(exists(root.path() + PANEL_DATA_DIR "/vesk-panel/www/index.html", S_IFREG));
	}
	/* The installed sample starts as it is but for its port, and the
	 * installed program serves the installed page. */
	std::string sample = slurp_file(root.path() + NODE_CONFIG_DIR "/vesk-panel.conf.sample");
	const size_t port = sample.find("port = 8088");
	ASSERT_NE(port, std::string::npos);
	sample.replace(port, 11, "port = 0");
	root.write("panel.conf", sample);
	Program p(root.path(), quoted(program) + " -c panel.conf");
	const int at = p.port_after("panel listening on http://127.0.0.1:");
	ASSERT_GT(at, 0) << p.output();
	const std::string page = source_dir() + "/programs/vesk-panel/www/index.html";
	if (exists(page, S_IFREG)) {
		httplib::Client c("127.0.0.1", at);
		auto res = c.Get("/");
		ASSERT_TRUE(res);
		EXPECT_EQ(res->body, slurp_file(page));
	}
}

}  // namespace
