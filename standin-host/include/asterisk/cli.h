/* Console commands. */
#ifndef _ASTERISK_CLI_H
#define _ASTERISK_CLI_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

AST_STANDIN_BEGIN_C

struct ast_module;

#define RESULT_SUCCESS 0
#define RESULT_SHOWUSAGE 1
#define RESULT_FAILURE 2

#define CLI_SUCCESS (char *)RESULT_SUCCESS
#define CLI_SHOWUSAGE (char *)RESULT_SHOWUSAGE
#define CLI_FAILURE (char *)RESULT_FAILURE

#define AST_MAX_CMD_LEN 16
#define AST_MAX_ARGS 64

/*! Why the host calls a handler: to fill in its entry, to complete a word,
 * or to run the command (the host passes CLI_HANDLER; a handler treats
 * every value other than CLI_INIT and CLI_GENERATE as "run"). */
enum ast_cli_command {
	CLI_INIT = -2,
	CLI_GENERATE = -3,
	CLI_HANDLER = -4,
};

struct ast_cli_args {
	const int fd;
	const int argc;
	const char * const *argv;
	const char *line;   /*!< the current input line */
	const char *word;   /*!< the word being completed */
	const int pos;      /*!< position of the word to complete */
	const int n;        /*!< the iteration count (n-th entry we generate) */
};

struct ast_cli_entry;
typedef char *(*ast_cli_fn)(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);

/*! A console command.  The handler fills in command and usage on CLI_INIT;
 * the host splits command into cmda.  Fields in the host's order. */
struct ast_cli_entry {
	const char * const cmda[AST_MAX_CMD_LEN];
	const char * const summary;
	const char *usage;
	int inuse;
	struct ast_module *module;
	char *_full_cmd;
	int cmdlen;
	char *args;
	char *command;
	char *(*handler)(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
	struct ast_cli_entry *next;
};

#if defined(__cplusplus) || defined(c_plusplus)
/* C++ accepts designated initialisers only in declaration order. */
#define AST_CLI_DEFINE(fn, txt, ...) { .summary = txt, .handler = fn, ##__VA_ARGS__ }
#else
#define AST_CLI_DEFINE(fn, txt, ...) { .handler = fn, .summary = txt, ##__VA_ARGS__ }
#endif

/*! Prints to the console session that runs the command. */
void ast_cli(int fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

int __ast_cli_register_multiple(struct ast_cli_entry *e, int len, struct ast_module *module);
#define ast_cli_register_multiple(e, len) __ast_cli_register_multiple(e, len, AST_MODULE_SELF)
int ast_cli_unregister_multiple(struct ast_cli_entry *e, int len);

AST_STANDIN_END_C

#endif
