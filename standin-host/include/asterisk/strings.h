/* Host string helpers: truth tests, bounded copies and growable strings. */
#ifndef _ASTERISK_STRINGS_H
#define _ASTERISK_STRINGS_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include <alloca.h>
#include <sys/types.h>
#include <stddef.h>
#include <string.h>

#include "asterisk/compat.h"

static inline int ast_strlen_zero(const char *s)
{
	return !s || *s == '\0';
}

/*! Copies at most size-1 characters and always terminates (size > 0). */
static inline void ast_copy_string(char *dst, const char *src, size_t size)
{
	if (!size) {
		return;
	}
	while (--size && *src) {
		*dst++ = *src++;
	}
	*dst = '\0';
}

/*! Non-zero for "yes", "true", "y", "t", "1" and "on" (any letter case). */
int ast_true(const char *val);
/*! Non-zero for "no", "false", "n", "f", "0" and "off" (any letter case). */
int ast_false(const char *val);

/*! A string buffer that knows its capacity. */
struct ast_str {
	size_t __AST_STR_LEN;
	size_t __AST_STR_USED;
	struct ast_str *__AST_STR_TS;
	char __AST_STR_STR[0];
};

#define DS_MALLOC ((struct ast_str *)1)
#define DS_ALLOCA ((struct ast_str *)2)
#define DS_STATIC ((struct ast_str *)3)

/*! A string buffer of init_len characters on the caller's stack. */
#define ast_str_alloca(init_len)                                                   \
	({                                                                             \
		struct ast_str *__ast_str_buf;                                             \
		__ast_str_buf = ast_alloca(sizeof(*__ast_str_buf) + init_len);           \
		__ast_str_buf->__AST_STR_LEN = init_len;                                   \
		__ast_str_buf->__AST_STR_USED = 0;                                         \
		__ast_str_buf->__AST_STR_TS = DS_ALLOCA;                                   \
		__ast_str_buf->__AST_STR_STR[0] = '\0';                                    \
		(__ast_str_buf);                                                           \
	})

/*! A growable string; free it with ast_free. */
struct ast_str *ast_str_create(size_t init_len);
char *ast_str_buffer(const struct ast_str *buf);
size_t ast_str_strlen(const struct ast_str *buf);
size_t ast_str_size(const struct ast_str *buf);
void ast_str_reset(struct ast_str *buf);
/*! Appends formatted text; an alloca or static buffer is cut at its size. */
int ast_str_append(struct ast_str **buf, ssize_t max_len, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
int ast_str_set(struct ast_str **buf, ssize_t max_len, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));

#endif
