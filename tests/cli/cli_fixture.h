/*
 * Console-command tests: the module's eight commands registered with the
 * stand-in console, a private vesk.conf, and channels listed in the
 * channel table the way the requester lists them (the trunk fixture does
 * the attaching and the clean-up).
 */
#ifndef VESK_TEST_CLI_FIXTURE_H
#define VESK_TEST_CLI_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_api.h"

#include "cli/cli.h"
#include "support/conf_dir.h"
#include "trunk/trunk_fixture.h"

class cli_test : public trunk_test {
protected:
	static void SetUpTestSuite()
	{
		__ast_cli_register_multiple(svx_cli, svx_cli_count, NULL);
	}
	static void TearDownTestSuite()
	{
		ast_cli_unregister_multiple(svx_cli, svx_cli_count);
	}

	void TearDown() override
	{
		for (svx_pvt *p : listed_) {
			svx_channel_table_remove(p);
		}
		listed_.clear();
		trunk_test::TearDown();
	}

	/* A channel on section and tg, listed in the channel table. */
	svx_pvt *listed(const char *section, uint32_t tg)
	{
		svx_pvt *p = channel(section, tg);
		EXPECT_GE(svx_channel_table_add(p), 0);
		listed_.push_back(p);
		return p;
	}

	/* Hangs a listed channel up: out of the table, off its trunk, freed. */
	void hang_up(svx_pvt *p)
	{
		svx_channel_table_remove(p);
		for (auto it = listed_.begin(); it != listed_.end(); ++it) {
			if (*it == p) {
				listed_.erase(it);
				break;
			}
		}
		drop(p);
	}

	conf_dir conf_;

private:
	std::vector<svx_pvt *> listed_;
};

#endif
