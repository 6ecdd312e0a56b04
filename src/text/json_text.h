/*
 * A growable text and JSON string quoting: how the module builds the JSON
 * it prints (the plug-in catalogue, vesk status, node information).
 */
#ifndef VESK_TEXT_JSON_TEXT_H
#define VESK_TEXT_JSON_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*! A growable NUL-terminated text.  When it cannot grow it drops its
 * text and is marked failed; a failed text must not be sent or printed. */
typedef struct svx_strbuf {
	char *data;   /*!< heap text (free with the C library's free), NULL until the first append */
	size_t len;   /*!< characters used, terminator not counted */
	size_t cap;   /*!< bytes allocated */
	int failed;   /*!< set when growing failed: data is NULL, appends do nothing */
} svx_strbuf;

/*! Appends text.  When the storage cannot grow, the buffer drops what it
 * holds and is marked failed, and later appends do nothing. */
void svx_strbuf_append(svx_strbuf *sb, const char *text);
/*! Gives the build up: drops the text and marks sb failed. */
void svx_strbuf_fail(svx_strbuf *sb);
/*! Appends text as a quoted, escaped JSON string ("" for NULL). */
void svx_json_str(svx_strbuf *sb, const char *text);

#ifdef __cplusplus
}
#endif

#endif
