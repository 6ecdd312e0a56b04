/* Host string helpers: truth tests and growable strings. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/strings.h"
}

namespace {

// Case-insensitive match of val against a NULL-terminated word list; a null or empty val never
// matches.
bool one_of(const char *val, const char *const *words)
{
	if (ast_strlen_zero(val)) {
		return false;
	}
	for (; *words; ++words) {
		if (!strcasecmp(val, *words)) {
			return true;
		}
	}
	return false;
}

/* Writes formatted text at offset; a heap string grows up to its limit,
 * anything else is cut at its size.  Returns the length the text needed,
 * or -1 when growing failed. */
int str_helper(struct ast_str **buf, ssize_t max_len, bool append, const char *fmt, va_list ap)
{
	if (!buf || !*buf || !fmt) {
		return -1;
	}
	struct ast_str *s = *buf;
	size_t offset = append ? s->__AST_STR_USED : 0;
	// An append offset past the buffer is pulled back to the last byte, where only the terminator
	// fits.
	if (offset >= s->__AST_STR_LEN) {
		offset = s->__AST_STR_LEN ? s->__AST_STR_LEN - 1 : 0;
	}
	for (;;) {
		size_t room = s->__AST_STR_LEN - offset;
		va_list copy;
		// Each pass formats from a fresh copy of ap, since vsnprintf consumes the list and the
		// loop may format a second time after growing.
		va_copy(copy, ap);
		int need = vsnprintf(s->__AST_STR_STR + offset, room, fmt, copy);
		va_end(copy);
		if (need < 0) {
			return -1;
		}
		// vsnprintf reports the full length needed, so the text fit only when that is below room,
		// which leaves space for the terminator.
		if (static_cast<size_t>(need) < room) {
			s->__AST_STR_USED = offset + static_cast<size_t>(need);
			return need;
		}
		/* Does not fit. */
		size_t wanted = offset + static_cast<size_t>(need) + 1;
		size_t limit;
		// Only heap strings with max_len of zero or more may grow: zero means as far as needed,
		// and a positive max_len caps the total size. Example: size 16 with 10 used, appending 10
		// chars wants 21; with max_len 0 the string grows to 21 and the second pass stores all 20.
		if (s->__AST_STR_TS != DS_MALLOC || max_len < 0) {
			limit = s->__AST_STR_LEN;
		} else if (max_len == 0) {
			limit = wanted;
		} else {
			limit = static_cast<size_t>(max_len);
		}
		if (limit <= s->__AST_STR_LEN) {
			// When it cannot grow, the text stays cut at the buffer end and used marks the full
			// buffer less the terminator, while the returned need still tells how much was wanted;
			// with max_len 18 in the example, one regrow to 18 then ends here with used 17.
			s->__AST_STR_USED = s->__AST_STR_LEN ? s->__AST_STR_LEN - 1 : 0;
			return need;
		}
		size_t new_len = wanted < limit ? wanted : limit;
		// realloc may move the string, so *buf is updated; on failure the old string is left in
		// *buf.
		auto *grown = static_cast<struct ast_str *>(realloc(s, sizeof(*s) + new_len));
		if (!grown) {
			return -1;
		}
		grown->__AST_STR_LEN = new_len;
		*buf = s = grown;
	}
}

}  // namespace

extern "C" int ast_true(const char *val)
{
	static const char *const words[] = {"yes", "true", "y", "t", "1", "on", NULL};
	/* The host answers -1 for true. */
	return one_of(val, words) ? -1 : 0;
}

extern "C" int ast_false(const char *val)
{
	static const char *const words[] = {"no", "false", "n", "f", "0", "off", NULL};
	return one_of(val, words) ? -1 : 0;
}

extern "C" struct ast_str *ast_str_create(size_t init_len)
{
	// A zero request becomes one byte so the terminator always fits, and calloc leaves it an empty
	// string.
	if (!init_len) {
		init_len = 1;
	}
	auto *s = static_cast<struct ast_str *>(calloc(1, sizeof(struct ast_str) + init_len));
	if (!s) {
		return NULL;
	}
	s->__AST_STR_LEN = init_len;
	s->__AST_STR_USED = 0;
	s->__AST_STR_TS = DS_MALLOC;
	return s;
}

extern "C" char *ast_str_buffer(const struct ast_str *buf)
{
	// The returned pointer is writable even when the string was passed as const.
	return const_cast<char *>(buf->__AST_STR_STR);
}

extern "C" size_t ast_str_strlen(const struct ast_str *buf)
{
	return buf->__AST_STR_USED;
}

extern "C" size_t ast_str_size(const struct ast_str *buf)
{
	return buf->__AST_STR_LEN;
}

extern "C" void ast_str_reset(struct ast_str *buf)
{
	if (buf) {
		buf->__AST_STR_USED = 0;
		// A zero-size buffer has no byte to hold a terminator.
		if (buf->__AST_STR_LEN) {
			buf->__AST_STR_STR[0] = '\0';
		}
	}
}

extern "C" int ast_str_append(struct ast_str **buf, ssize_t max_len, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// ast_str_append and ast_str_set differ only in starting at the used length or at zero.
	int res = str_helper(buf, max_len, true, fmt, ap);
	va_end(ap);
	return res;
}

extern "C" int ast_str_set(struct ast_str **buf, ssize_t max_len, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int res = str_helper(buf, max_len, false, fmt, ap);
	va_end(ap);
	return res;
}

