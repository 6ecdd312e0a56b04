/* The part every handler shares: answering the host's set-up requests. */
#ifndef VESK_CLI_ENTRY_H
#define VESK_CLI_ENTRY_H

#include "host_api.h"

/* The value a handler returns for a request that is not an execution. */
#define CLI_NOT_RUN ((char *) -1)

/*! Answers CLI_INIT (fills command and usage) and CLI_GENERATE (offers no
 * completion).  Returns CLI_NOT_RUN when cmd asks the handler to run. */
static inline char *svx_cli_setup(struct ast_cli_entry *e, int cmd, const char *command, const char *usage)
{
	if (cmd == CLI_INIT) {
		e->command = (char *) command;
		e->usage = usage;
		return NULL;
	}
	if (cmd == CLI_GENERATE) {
		return NULL;
	}
	return CLI_NOT_RUN;
}

/*! svx_cli_setup for a command of exactly argc words: CLI_SHOWUSAGE when
 * it is run with another count. */
static inline char *svx_cli_setup_argc(struct ast_cli_entry *e, int cmd, const struct ast_cli_args *a,
	const char *command, const char *usage, int argc)
{
	char *r = svx_cli_setup(e, cmd, command, usage);
	if (r == CLI_NOT_RUN && a->argc != argc) {
		return CLI_SHOWUSAGE;
	}
	return r;
}

#endif
