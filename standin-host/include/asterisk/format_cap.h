/* Format capability sets. */
#ifndef _ASTERISK_FORMAT_CAP_H
#define _ASTERISK_FORMAT_CAP_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"
#include "asterisk/format.h"
#include "asterisk/strings.h"

struct ast_format_cap;

enum ast_format_cap_flags {
	AST_FORMAT_CAP_FLAG_DEFAULT = 0,
};

/*! Room for the names of every format in a set. */
#define AST_FORMAT_CAP_NAMES_LEN 384

struct ast_format_cap *__ast_format_cap_alloc(enum ast_format_cap_flags flags,
	const char *tag, const char *file, int line, const char *func);
#define ast_format_cap_alloc(flags) \
	__ast_format_cap_alloc((flags), "ast_format_cap_alloc", __FILE__, __LINE__, __PRETTY_FUNCTION__)

int __ast_format_cap_append(struct ast_format_cap *cap, struct ast_format *format, unsigned int framing,
	const char *tag, const char *file, int line, const char *func);
#define ast_format_cap_append(cap, format, framing) \
	__ast_format_cap_append((cap), (format), (framing), "ast_format_cap_append", __FILE__, __LINE__, __PRETTY_FUNCTION__)

size_t ast_format_cap_count(const struct ast_format_cap *cap);
struct ast_format *ast_format_cap_get_format(const struct ast_format_cap *cap, int position);
/*! Non-zero when the two sets share at least one format. */
int ast_format_cap_iscompatible(const struct ast_format_cap *cap1, const struct ast_format_cap *cap2);
/*! Writes "(name|name)" (or "(nothing)") into buf and returns its text. */
const char *ast_format_cap_get_names(const struct ast_format_cap *cap, struct ast_str **buf);

#endif
