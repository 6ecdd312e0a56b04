/* Media formats.  Formats are host objects compared by identity. */
#ifndef _ASTERISK_FORMAT_H
#define _ASTERISK_FORMAT_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

/* Opaque to modules, which hold only pointers and read a format through the accessors below. */
struct ast_format;

/* Only EQUAL and NOT_EQUAL are returned by the host's ast_format_cmp. */
enum ast_format_cmp_res {
	AST_FORMAT_CMP_EQUAL = 0,
	AST_FORMAT_CMP_NOT_EQUAL,
	AST_FORMAT_CMP_SUBSET,
};

const char *ast_format_get_name(const struct ast_format *format);
unsigned int ast_format_get_sample_rate(const struct ast_format *format);
enum ast_format_cmp_res ast_format_cmp(const struct ast_format *format1, const struct ast_format *format2);

#endif
