/*
 * Console handlers whose commands are not wired yet: they register with
 * their words and usage and report success without output.
 */
#include "host_api.h"

#include "cli/cli.h"
#include "cli/cli_entry.h"
#include "cli/usage.h"

#define SVX_PENDING_HANDLER(fn, words, usage)                              \
	char *fn(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)     \
	{                                                                      \
		char *r = svx_cli_setup(e, cmd, words, usage);                     \
		return r == CLI_NOT_RUN ? CLI_SUCCESS : r;                         \
	}

extern "C" {
SVX_PENDING_HANDLER(handle_svx_show, SVX_CMD_SHOW, SVX_USAGE_SHOW)
SVX_PENDING_HANDLER(handle_svx_ladspa_list, SVX_CMD_LADSPA_LIST, SVX_USAGE_LADSPA_LIST)
SVX_PENDING_HANDLER(handle_svx_status, SVX_CMD_STATUS, SVX_USAGE_STATUS)
SVX_PENDING_HANDLER(handle_svx_settg, SVX_CMD_SETTG, SVX_USAGE_SETTG)
SVX_PENDING_HANDLER(handle_svx_revert, SVX_CMD_REVERT, SVX_USAGE_REVERT)
SVX_PENDING_HANDLER(handle_svx_down, SVX_CMD_DOWN, SVX_USAGE_DOWN)
SVX_PENDING_HANDLER(handle_svx_up, SVX_CMD_UP, SVX_USAGE_UP)
SVX_PENDING_HANDLER(handle_svx_eq, SVX_CMD_EQ, SVX_USAGE_EQ)
}
