/* Unload while a call is up is refused and leaves the module whole. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>

#include "standin/host.h"
#include "support/conf_dir.h"

struct ast_channel_tech;

/* Unload unregisters the technology after it has looked for calls.  The
 * executable exports this definition, so the module binds here: a test can
 * act at that moment, then the host's own runs. */
static std::function<void()> at_unregister;

extern "C" void ast_channel_unregister(const struct ast_channel_tech *tech)
{
	std::function<void()> f;
	f.swap(at_unregister);
	if (f) {
		f();
	}
	using unregister_fn = void (*)(const struct ast_channel_tech *);
	static unregister_fn host = reinterpret_cast<unregister_fn>(dlsym(RTLD_NEXT, "ast_channel_unregister"));
	host(tech);
}

namespace {

using standin::ModuleResult;

struct svx_pvt;

/* A call's record refuses the unload whether it has a table slot or, as
 * a call beyond the table's size, none. */
class ModuleUnload : public ::testing::TestWithParam<bool> {};

TEST_P(ModuleUnload, RefusedWhileACallRecordExists)
{
	const bool listed = GetParam();
	standin::reset();
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	void *mod = dlopen(CHAN_VESK_SO, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(mod, nullptr);
	auto alloc = reinterpret_cast<svx_pvt *(*)(void)>(dlsym(mod, "svx_pvt_alloc"));
	auto add = reinterpret_cast<int (*)(svx_pvt *)>(dlsym(mod, "svx_channel_table_add"));
	auto remove = reinterpret_cast<void (*)(svx_pvt *)>(dlsym(mod, "svx_channel_table_remove"));
	auto release = reinterpret_cast<void (*)(svx_pvt *)>(dlsym(mod, "svx_pvt_free"));
	ASSERT_TRUE(alloc && add && remove && release);

	svx_pvt *p = alloc();
	if (listed) {
		ASSERT_GE(add(p), 0);
	}
	EXPECT_EQ(standin::module_unload("chan_vesk"), ModuleResult::Failure);
	EXPECT_TRUE(standin::log_has("VESK: 1 call(s) up, refusing to unload\n"));
	EXPECT_TRUE(standin::tech_registered("VESK"));
	EXPECT_TRUE(standin::module_running("chan_vesk"));

	remove(p);
	release(p);
	dlclose(mod);
	EXPECT_EQ(standin::module_unload("chan_vesk"), ModuleResult::Success);
	EXPECT_FALSE(standin::tech_registered("VESK"));
	standin::reset();
}

/* A standing section's worker rings an extension at any moment; its leg
 * must not attach to a trunk that unload is about to free. */
TEST(ModuleUnloadWindow, ALegRequestedAfterTheCheckForCallsIsRefused)
{
	standin::reset();
	conf_dir conf;
	conf.conf("[lobby]\nstanding=yes\nhost=127.0.0.1\nport=1\nsatellite_id=pbx\nsecret=s\nmonitor=91\ntg=91\n");
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	void *mod = dlopen(CHAN_VESK_SO, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(mod, nullptr);
	auto alloc = reinterpret_cast<svx_pvt *(*)(const char *, const char *, int *)>(dlsym(mod, "svx_alloc"));
	ASSERT_TRUE(alloc);

	bool asked = false;
	svx_pvt *leg = nullptr;
	at_unregister = [&] {
		int cause = 0;
		asked = true;
		leg = alloc("lobby", nullptr, &cause);
	};
	EXPECT_EQ(standin::module_unload("chan_vesk"), ModuleResult::Success);
	EXPECT_TRUE(asked);
	EXPECT_EQ(leg, nullptr) << "a leg on a trunk the unload frees";
	dlclose(mod);
	standin::reset();
}

INSTANTIATE_TEST_SUITE_P(Records, ModuleUnload, ::testing::Values(true, false),
	[](const ::testing::TestParamInfo<bool> &i) { return std::string(i.param ? "in_the_table" : "beyond_the_table"); });

}  // namespace
