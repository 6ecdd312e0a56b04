/*
 * Growable text buffer and JSON string quoting, used to build the plug-in
 * catalogue and other JSON texts.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "text/json_text.h"

/* A text with a piece missing (a closing brace, say) is worse than none:
 * give the whole build up, as svx_buf does. */
extern "C" void svx_strbuf_fail(svx_strbuf *sb)
{
	free(sb->data);
	sb->data = NULL;
	sb->len = 0;
	sb->cap = 0;
	sb->failed = 1;
}

extern "C" void svx_strbuf_append(svx_strbuf *sb, const char *text)
{
	if (!sb || !text || sb->failed) {
		return;
	}
	size_t n = strlen(text);
	size_t need = sb->len + n + 1;
	if (need < n) {
		svx_strbuf_fail(sb); /* size_t wrap: cannot be held */
		return;
	}
	if (need > sb->cap) {
		size_t cap = sb->cap ? sb->cap : 4096;
		while (cap < need) {
			if (cap > ((size_t)-1) / 2) {
				cap = need;
				break;
			}
			cap *= 2;
		}
		char *grown = (char *)realloc(sb->data, cap);
		if (!grown) {
			svx_strbuf_fail(sb);
			return;
		}
		sb->data = grown;
		sb->cap = cap;
	}
	memcpy(sb->data + sb->len, text, n);
	sb->len += n;
	sb->data[sb->len] = '\0';
}

extern "C" void svx_json_str(svx_strbuf *sb, const char *text)
{
	if (!sb) {
		return;
	}
	svx_strbuf_append(sb, "\"");
	if (text) {
		/* Copy runs of plain bytes at once; escape the rest one by one. */
		char run[256];
		size_t used = 0;
		for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
			char esc[8];
			esc[0] = '\0';
			if (*p == '"' || *p == '\\') {
				esc[0] = '\\';
				esc[1] = (char)*p;
				esc[2] = '\0';
			} else if (*p == '\n') {
				strcpy(esc, "\\n");
			} else if (*p == '\t') {
				strcpy(esc, "\\t");
			} else if (*p < 0x20) {
				snprintf(esc, sizeof(esc), "\\u%04x", *p);
			}
			size_t add = esc[0] ? strlen(esc) : 1;
			if (used + add + 1 > sizeof(run)) {
				run[used] = '\0';
				svx_strbuf_append(sb, run);
				used = 0;
			}
			if (esc[0]) {
				memcpy(run + used, esc, add);
			} else {
				run[used] = (char)*p;
			}
			used += add;
		}
		run[used] = '\0';
		svx_strbuf_append(sb, run);
	}
	svx_strbuf_append(sb, "\"");
}
