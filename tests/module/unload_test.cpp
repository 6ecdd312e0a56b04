/* Unload while a call is up is refused and leaves the module whole. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "standin/host.h"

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

INSTANTIATE_TEST_SUITE_P(Records, ModuleUnload, ::testing::Values(true, false),
	[](const ::testing::TestParamInfo<bool> &i) { return std::string(i.param ? "in_the_table" : "beyond_the_table"); });

}  // namespace
