/* Media formats.  Formats are host objects compared by identity. */
#ifndef _ASTERISK_FORMAT_H
#define _ASTERISK_FORMAT_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

struct ast_format;

/*! What kind of media a format carries. */
enum ast_media_type {
	AST_MEDIA_TYPE_UNKNOWN = 0,
	AST_MEDIA_TYPE_AUDIO,
	AST_MEDIA_TYPE_VIDEO,
	AST_MEDIA_TYPE_IMAGE,
	AST_MEDIA_TYPE_TEXT,
	AST_MEDIA_TYPE_END,
};

enum ast_format_cmp_res {
	AST_FORMAT_CMP_EQUAL = 0,
	AST_FORMAT_CMP_NOT_EQUAL,
	AST_FORMAT_CMP_SUBSET,
};

const char *ast_format_get_name(const struct ast_format *format);
unsigned int ast_format_get_sample_rate(const struct ast_format *format);
enum ast_media_type ast_format_get_type(const struct ast_format *format);
enum ast_format_cmp_res ast_format_cmp(const struct ast_format *format1, const struct ast_format *format2);

#endif
