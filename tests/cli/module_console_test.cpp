/* The loaded module: standing sections come up at load and the console
 * reaches them through the commands the module registered. */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "asterisk.h"
#include "asterisk/cli.h"
#include "standin/host.h"
#include "support/conf_dir.h"

namespace {

TEST(ModuleConsole, StandingSectionUpAtLoadAndSteeredThroughTheConsole)
{
	standin::reset();
	// Raised verbosity with a fresh host state, so the load-time log line checked below is
	// compared against a clean log.
	standin::set_verbosity(2);
	conf_dir conf;
	// One standing section with a monitor list and no channel; the module must bring its trunk up
	// during load.
	conf.conf("[watch]\nstanding = yes\nhost = localhost\nport = 1\nsatellite_id = pbx\nmonitor = 91, 240\n"
		"[tg_to_sip]\n240 = 1001\n");
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), standin::ModuleResult::Success);
	EXPECT_TRUE(standin::log_has("VESK[watch]: standing trunk up (TGs '91,240')\n"));

	standin::CliResult r = standin::cli("vesk status");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	// Parsing with exceptions off returns a discarded value on bad JSON, checked next.
	nlohmann::json doc = nlohmann::json::parse(r.output, nullptr, false);
	ASSERT_FALSE(doc.is_discarded()) << r.output;
	EXPECT_EQ(doc["channels"], 0);
	ASSERT_EQ(doc["trunks"].size(), 1u);
	EXPECT_EQ(doc["trunks"][0]["section"], "watch");
	EXPECT_EQ(doc["trunks"][0]["standing"], true);
	EXPECT_EQ(doc["trunks"][0]["live"], true);
	// Live trunk with no nodes: its filter comes from the monitor text, with the blank after the
	// comma dropped.
	EXPECT_EQ(doc["trunks"][0]["nodes"], 0);
	EXPECT_EQ(doc["trunks"][0]["filter"], "91,240");

	EXPECT_EQ(standin::cli("vesk down watch").output, "VESK/watch: link DOWN (held)\n");
	EXPECT_EQ(standin::cli("vesk up watch").output, "VESK/watch: link UP (standing, TGs '91,240')\n");
	// Show lists channels only, so a standing trunk with none prints nothing.
	EXPECT_EQ(standin::cli("vesk show").output, "");

	EXPECT_EQ(standin::module_unload("chan_vesk"), standin::ModuleResult::Success);
	standin::reset();
}

}  // namespace
