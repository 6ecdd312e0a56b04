/* Unload while a call is up is refused and leaves the module whole. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "standin/host.h"

namespace {

using standin::ModuleResult;

struct svx_pvt;

TEST(ModuleUnload, RefusedWhileAChannelExists)
{
	standin::reset();
	ASSERT_EQ(standin::module_load(CHAN_VESK_SO), ModuleResult::Success);
	void *mod = dlopen(CHAN_VESK_SO, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(mod, nullptr);
	auto alloc = reinterpret_cast<svx_pvt *(*)(void)>(dlsym(mod, "svx_pvt_alloc"));
	auto add = reinterpret_cast<int (*)(svx_pvt *)>(dlsym(mod, "svx_channel_table_add"));
	auto remove = reinterpret_cast<void (*)(svx_pvt *)>(dlsym(mod, "svx_channel_table_remove"));
	auto release = reinterpret_cast<void (*)(svx_pvt *)>(dlsym(mod, "svx_pvt_free"));
	ASSERT_TRUE(alloc && add && remove && release);

	/* A call's record in the module's channel table. */
	svx_pvt *p = alloc();
	ASSERT_GE(add(p), 0);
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

}  // namespace
