/* The host's configuration loader (".conf" files). */
#ifndef _ASTERISK_CONFIG_H
#define _ASTERISK_CONFIG_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

AST_STANDIN_BEGIN_C

struct ast_config;

struct ast_flags {
	unsigned int flags;
};

/*! One key = value line of a category; lines come in file order. */
struct ast_variable {
	const char *name;
	const char *value;
	struct ast_variable *next;
	const char *file;
	int lineno;
	int object;
	int blanklines;
	int inherited;
};

enum {
	CONFIG_FLAG_WITHCOMMENTS = (1 << 0),
	CONFIG_FLAG_FILEUNCHANGED = (1 << 1),
	CONFIG_FLAG_NOCACHE = (1 << 2),
	CONFIG_FLAG_NOREALTIME = (1 << 3),
};

/* Results of a load besides a configuration. */
#define CONFIG_STATUS_FILEMISSING (struct ast_config *)0
#define CONFIG_STATUS_FILEUNCHANGED (struct ast_config *)-1
#define CONFIG_STATUS_FILEINVALID (struct ast_config *)-2

/*! Loads filename (relative names are taken from the configuration
 * directory).  Returns the configuration, CONFIG_STATUS_FILEMISSING or
 * CONFIG_STATUS_FILEINVALID. */
struct ast_config *ast_config_load2(const char *filename, const char *who_asked, struct ast_flags flags);
#define ast_config_load(filename, flags) ast_config_load2(filename, AST_MODULE, flags)
void ast_config_destroy(struct ast_config *config);

/*! The category after prev (the first one for NULL), or NULL at the end. */
char *ast_category_browse(struct ast_config *config, const char *prev_name);
/*! The first value of variable in category, or NULL. */
const char *ast_variable_retrieve(struct ast_config *config, const char *category, const char *variable);
/*! The first line of a category, or NULL for an unknown or empty one. */
struct ast_variable *ast_variable_browse(const struct ast_config *config, const char *category_name);

AST_STANDIN_END_C

#endif
