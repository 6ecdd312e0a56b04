/*
 * Loading and unloading the channel driver in the stand-in host: what is
 * registered, what a declined load leaves behind, and module references.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/channel.h"
#include "asterisk/format_cache.h"
#include "asterisk/logger.h"
#include "asterisk/module.h"
}
#include "standin/host.h"
#include "support/case_name.h"
#include "support/conf_dir.h"

namespace {

using standin::ModuleResult;

const char *const kModule = "chan_vesk";

const std::vector<std::string> kCommands = {
	"vesk show", "vesk ladspa list", "vesk status", "vesk settg",
	"vesk revert", "vesk down", "vesk up", "vesk eq",
};

class ModuleLifecycle : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::reset();
		standin::set_verbosity(2);
		caps_before_ = standin::live_format_caps();
	}
	void TearDown() override
	{
		if (standin::module_running(kModule)) {
			EXPECT_EQ(standin::module_unload(kModule), ModuleResult::Success);
		}
		EXPECT_EQ(standin::live_format_caps(), caps_before_);
		standin::reset();
	}
	void expect_nothing_registered()
	{
		EXPECT_FALSE(standin::tech_registered("VESK"));
		EXPECT_TRUE(standin::cli_commands().empty());
		EXPECT_EQ(standin::live_format_caps(), caps_before_);
	}
	int caps_before_ = 0;
};

TEST_F(ModuleLifecycle, LoadRegistersTechnologyAndCommandsThenUnloadRemovesThem)
{
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		standin::log_clear();
		ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
		EXPECT_TRUE(standin::tech_registered("VESK"));
		EXPECT_EQ(standin::cli_commands(), kCommands);
		EXPECT_EQ(standin::live_format_caps(), caps_before_ + 1);
		EXPECT_TRUE(standin::log_has("VESK: SVXReflector channel driver loaded\n"));

		ASSERT_EQ(standin::module_unload(kModule), ModuleResult::Success);
		expect_nothing_registered();
		/* Really gone: a module the loader must keep mapped would come
		 * back with the static state of its last run. */
		EXPECT_EQ(dlopen(CHAN_VESK_SO, RTLD_NOW | RTLD_NOLOAD), nullptr);
	}
}

/* The module's host-free core has no host header: the module hands it the
 * host's logger when it loads. */
TEST_F(ModuleLifecycle, TheCoreLogsThroughTheHostsLogger)
{
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	void *self = dlopen(CHAN_VESK_SO, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(self, nullptr);
	using core_log = void (*)(int, const char *, int, const char *, const char *, ...);
	auto log = reinterpret_cast<core_log>(dlsym(self, "svx_core_log"));
	ASSERT_NE(log, nullptr) << dlerror();
	standin::log_clear();
	log(1 /* SVX_LOG_WARNING */, "core.cpp", 7, "f", "VESK: from the core, %d\n", 42);
	dlclose(self);
	const std::vector<standin::LogLine> lines = standin::log_lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, __LOG_WARNING);
	EXPECT_EQ(lines[0].text, "VESK: from the core, 42\n");
}

TEST_F(ModuleLifecycle, TechnologyRecordAsRegistered)
{
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	const struct ast_channel_tech *tech = ast_get_channel_tech("VESK");
	ASSERT_NE(tech, nullptr);
	EXPECT_STREQ(tech->type, "VESK");
	EXPECT_STREQ(tech->description, "PBX <-> SVXReflector bridge (chan_vesk)");
	EXPECT_EQ(tech->properties, 0);
	ASSERT_NE(tech->capabilities, nullptr);
	EXPECT_EQ(ast_format_cap_count(tech->capabilities), 1u);
	EXPECT_EQ(ast_format_cap_get_format(tech->capabilities, 0), ast_format_slin);
	ao2_cleanup(ast_format_cap_get_format(tech->capabilities, 0));

	EXPECT_NE(tech->requester, nullptr);
	EXPECT_NE(tech->send_digit_begin, nullptr);
	EXPECT_NE(tech->send_digit_end, nullptr);
	EXPECT_NE(tech->call, nullptr);
	EXPECT_NE(tech->hangup, nullptr);
	EXPECT_NE(tech->read, nullptr);
	EXPECT_NE(tech->write, nullptr);
	EXPECT_NE(tech->send_text, nullptr);
	EXPECT_NE(tech->indicate, nullptr);
	EXPECT_NE(tech->setoption, nullptr);
	EXPECT_EQ(tech->requester_with_stream_topology, nullptr);
	EXPECT_EQ(tech->answer, nullptr);
	EXPECT_EQ(tech->fixup, nullptr);
	EXPECT_EQ(tech->queryoption, nullptr);
	EXPECT_EQ(tech->exception, nullptr);
	EXPECT_EQ(tech->send_text_data, nullptr);
	EXPECT_EQ(tech->send_digit_begin(nullptr, '1'), 0);
	EXPECT_EQ(tech->send_text(nullptr, "hello"), 0);
}

TEST_F(ModuleLifecycle, CapabilitiesSlotIsEmptyAfterUnload)
{
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	/* A reference of our own keeps the object mapped after the host
	 * closes it, so the record can be read after unload. */
	void *keep = dlopen(CHAN_VESK_SO, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(keep, nullptr);
	const struct ast_channel_tech *tech = ast_get_channel_tech("VESK");
	ASSERT_NE(tech, nullptr);
	ASSERT_NE(tech->capabilities, nullptr);

	ASSERT_EQ(standin::module_unload(kModule), ModuleResult::Success);
	EXPECT_EQ(tech->capabilities, nullptr);
	dlclose(keep);
}

TEST_F(ModuleLifecycle, ModuleInformationRecord)
{
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	void *keep = dlopen(CHAN_VESK_SO, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(keep, nullptr);
	auto self = reinterpret_cast<struct ast_module *(*)(void)>(dlsym(keep, "__internal_chan_vesk_self"));
	ASSERT_NE(self, nullptr);
	EXPECT_NE(self(), nullptr);
	EXPECT_TRUE(standin::module_registered(kModule));
	dlclose(keep);
}

/* The three gate self-tests, replaced by ones a test can make fail. */
class LoadGate : public ModuleLifecycle, public ::testing::WithParamInterface<int> {
protected:
	void SetUp() override
	{
		ModuleLifecycle::SetUp();
		interposer_ = dlopen(SELFTEST_INTERPOSER_SO, RTLD_NOW | RTLD_GLOBAL);
		ASSERT_NE(interposer_, nullptr) << dlerror();
		fail_mask_ = static_cast<int *>(dlsym(interposer_, "interposer_fail_mask"));
		calls_ = static_cast<int *>(dlsym(interposer_, "interposer_calls"));
		ASSERT_NE(fail_mask_, nullptr);
		ASSERT_NE(calls_, nullptr);
	}
	void TearDown() override
	{
		ModuleLifecycle::TearDown();
		if (interposer_) {
			dlclose(interposer_);
		}
	}
	void *interposer_ = nullptr;
	int *fail_mask_ = nullptr;
	int *calls_ = nullptr;
};

/* Parameter: which self-test fails (0 protocol, 1 codec, 2 audio).  The
 * gate runs them in that order and stops at the first failure. */
TEST_P(LoadGate, FailingSelfTestDeclinesAndRegistersNothing)
{
	const int failing = GetParam();
	*fail_mask_ = 1 << failing;
	calls_[0] = calls_[1] = calls_[2] = 0;

	EXPECT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Declined);
	EXPECT_TRUE(standin::log_has("VESK: internal self-test failed — refusing to load\n"));
	EXPECT_FALSE(standin::log_has("VESK: SVXReflector channel driver loaded\n"));
	expect_nothing_registered();
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(calls_[i], i <= failing ? 1 : 0) << "self-test " << i;
	}

	/* A second attempt runs the self-tests again; passing, it loads. */
	*fail_mask_ = 0;
	EXPECT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	EXPECT_EQ(calls_[failing], 2);
	EXPECT_TRUE(standin::tech_registered("VESK"));
}

std::string self_test_name(const ::testing::TestParamInfo<int> &info)
{
	static const char *const names[] = {"Protocol", "Codec", "Audio"};
	return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachSelfTest, LoadGate, ::testing::Values(0, 1, 2), self_test_name);

TEST_F(ModuleLifecycle, TechnologyAlreadyRegisteredDeclinesWithoutLeakingCapabilities)
{
	static const struct ast_channel_tech other = {.type = "VESK", .description = "someone else's"};
	ASSERT_EQ(ast_channel_register(&other), 0);

	EXPECT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Declined);
	EXPECT_TRUE(standin::log_has("VESK: unable to register channel class VESK\n"));
	EXPECT_EQ(standin::live_format_caps(), caps_before_);
	EXPECT_TRUE(standin::cli_commands().empty());
	EXPECT_EQ(ast_get_channel_tech("VESK"), &other);

	ast_channel_unregister(&other);
	EXPECT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
}

TEST_F(ModuleLifecycle, UserReferenceKeepsModuleLoaded)
{
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	void *keep = dlopen(CHAN_VESK_SO, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(keep, nullptr);
	auto self = reinterpret_cast<struct ast_module *(*)(void)>(dlsym(keep, "__internal_chan_vesk_self"));
	ASSERT_NE(self, nullptr);

	/* What a channel of the module holds while its call lasts. */
	struct ast_channel *chan = ast_channel_alloc(1, AST_STATE_DOWN, NULL, NULL, "", "s", "default",
		NULL, NULL, AST_AMA_NONE, "VESK/test-%d", 1);
	ASSERT_NE(chan, nullptr);
	ast_channel_unlock(chan);
	struct ast_module_user *ref = __ast_module_user_add(self(), chan);
	ASSERT_NE(ref, nullptr);
	EXPECT_EQ(standin::module_usecount(kModule), 1);

	EXPECT_EQ(standin::module_unload(kModule), ModuleResult::Busy);
	EXPECT_TRUE(standin::tech_registered("VESK"));
	EXPECT_EQ(standin::cli_commands(), kCommands);

	__ast_module_user_remove(self(), ref);
	ao2_cleanup(chan);
	dlclose(keep);
	EXPECT_EQ(standin::module_unload(kModule), ModuleResult::Success);
	expect_nothing_registered();
}

/* The release gate: the module built for the stand-in's release (22) runs
 * in that release only, and says so in one line naming the releases it
 * supports; nothing is registered before the refusal. */
struct ReleaseCase {
	const char *what;    /* the version the host reports */
	bool loads;
	const char *line;    /* the one error line of a refusal */
};

class ReleaseGate : public ModuleLifecycle, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseGate, LoadsOnlyIntoTheReleaseItIsBuiltFor)
{
	const ReleaseCase &c = GetParam();
	standin::set_version(c.what);
	if (c.loads) {
		EXPECT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
		EXPECT_TRUE(standin::tech_registered("VESK"));
		return;
	}
	EXPECT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Declined);
	expect_nothing_registered();
	std::vector<standin::LogLine> lines;
	for (const standin::LogLine &l : standin::log_lines()) {
		if (l.file != "host") { /* the host's own "declined to load" */
			lines.push_back(l);
		}
	}
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, __LOG_ERROR);
	EXPECT_EQ(lines[0].text, c.line);

	/* The same object loads once the host is of its release. */
	standin::reset_version();
	EXPECT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
}

INSTANTIATE_TEST_SUITE_P(HostVersions, ReleaseGate, ::testing::Values(
	ReleaseCase{"22.10.1", true, ""},
	ReleaseCase{"22.0.0-rc1", true, ""},
	ReleaseCase{"GIT-22-1a2b3c4", true, ""},
	ReleaseCase{"20.20.1", false,
		"VESK: this chan_vesk.so is built for Asterisk 22 and cannot run in Asterisk 20.20.1; "
		"build it against that release's headers (supported: Asterisk 20, 22 and 23)\n"},
	ReleaseCase{"23.4.1", false,
		"VESK: this chan_vesk.so is built for Asterisk 22 and cannot run in Asterisk 23.4.1; "
		"build it against that release's headers (supported: Asterisk 20, 22 and 23)\n"},
	ReleaseCase{"20.7-cert5", false,
		"VESK: this chan_vesk.so is built for Asterisk 22 and cannot run in Asterisk 20.7-cert5; "
		"build it against that release's headers (supported: Asterisk 20, 22 and 23)\n"},
	ReleaseCase{"21.5.0", false, "VESK: Asterisk 21.5.0 is not supported; chan_vesk runs in Asterisk 20, 22 and 23\n"},
	ReleaseCase{"2.2.1", false, "VESK: Asterisk 2.2.1 is not supported; chan_vesk runs in Asterisk 20, 22 and 23\n"},
	ReleaseCase{"220.1", false, "VESK: Asterisk 220.1 is not supported; chan_vesk runs in Asterisk 20, 22 and 23\n"},
	ReleaseCase{"UNKNOWN__and_probably_unsupported", false,
		"VESK: Asterisk UNKNOWN__and_probably_unsupported is not supported; chan_vesk runs in Asterisk 20, 22 and 23\n"},
	ReleaseCase{"", false, "VESK: Asterisk (no version) is not supported; chan_vesk runs in Asterisk 20, 22 and 23\n"}),
	case_name());

/* Log lines name the module's source files relative to its source tree, as
 * the host's own modules do, never by a path of the machine that built it. */
TEST_F(ModuleLifecycle, LogLinesNameSourceFilesRelativeToTheTree)
{
	conf_dir conf;
	conf.conf("[general]\n");
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	int cause = 0;
	EXPECT_FALSE(standin::request("VESK/nosuch", "", {}, &cause));

	bool banner = false, section = false;
	for (const standin::LogLine &l : standin::log_lines()) {
		SCOPED_TRACE(l.text);
		EXPECT_TRUE(std::regex_match(l.file, std::regex("([a-z_]+/)?[a-z_]+\\.cpp"))) << l.file;
		banner |= l.text == "VESK: SVXReflector channel driver loaded\n" && l.file == "chan_vesk.cpp";
		section |= l.text == "VESK: no [nosuch] section in vesk.conf\n" && l.file == "config/section.cpp";
	}
	EXPECT_TRUE(banner);
	EXPECT_TRUE(section);
}

}  // namespace
