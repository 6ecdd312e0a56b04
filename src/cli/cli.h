/*
 * Console command handlers.  Each is a host CLI handler: on CLI_INIT it
 * fills in its command words and usage, on CLI_GENERATE it offers nothing,
 * otherwise it runs and answers CLI_SUCCESS, CLI_SHOWUSAGE or CLI_FAILURE.
 */
#ifndef VESK_CLI_H
#define VESK_CLI_H

#include "host_api.h"

/* One console-table entry.  Unlike the host's AST_CLI_DEFINE, whose C form
 * names handler before summary, this names the fields in their declaration
 * order, the only order C++ accepts, so it builds against any host header. */
#define SVX_CLI_DEFINE(fn, txt) { .summary = txt, .handler = fn }

#ifdef __cplusplus
/* C linkage: the host calls the handlers through its console records. */
extern "C" {
#endif

char *handle_svx_show(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_svx_ladspa_list(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_svx_status(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_svx_settg(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_svx_revert(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_svx_down(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_svx_up(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_svx_eq(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);

/*! The eight commands above, as registered with the host. */
extern struct ast_cli_entry svx_cli[];
extern const int svx_cli_count;

#ifdef __cplusplus
}
#endif

#endif
