// Loaders and the catalogue walk the search path on several threads at once
// (channels configured in parallel, the console listing plug-ins).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ladspa/ladspa_test_util.h"

// The dynamic loader keeps its own lists under its own lock, which
// ThreadSanitizer cannot see since ld.so is not instrumented: concurrent
// dlopen/dlclose would be reported as races inside ld.so.
extern "C" const char *__tsan_default_suppressions()
{
	return "race:ld-linux\n";
}

namespace {

TEST(LadspaThreads, ParallelLoadsAndCataloguesFindEveryPlugin)
{
	// Several directories, so a shared tokenizer would lose some of them.
	std::string path = std::string("/no/such:") + VT_DIR_FIRST + "::/also/missing:" + VT_DIR_SECOND;
	vt::PathEnv env(path.c_str());
	std::atomic<int> failures{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&failures, t] {
			for (int round = 0; round < 5; round++) {
				if (t == 0) {
					std::string text = vt::catalogue_text();
					if (text.find("\"vt_late\"") == std::string::npos)
						failures++;
					continue;
				}
				svx_ladspa_inst *inst = vt::load(t % 2 ? "vt_late" : "vt_dup");
				float x[160];
				for (float &v : x)
					v = 100.0f;
				svx_ladspa_run(inst, x, 160);
				if (!inst || x[0] != (t % 2 ? 300.0f : 200.0f))
					failures++;
				svx_ladspa_free(inst);
			}
		});
	}
	for (std::thread &th : threads)
		th.join();
	EXPECT_EQ(failures.load(), 0);
}

} // namespace
