/* Host allocator: the C library's, with a log line when memory runs out
 * (the callers see NULL, as with malloc). */
#include <stdlib.h>
#include <string.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/utils.h"
}
#include "host_log.h"

using standin_impl::host_log;

namespace {

// Passes p through, and logs only when a request for a nonzero size returned NULL, because
// malloc(0) may return NULL without having failed.
void *checked(void *p, size_t size, const char *file, int lineno, const char *func)
{
	if (!p && size) {
		host_log(__LOG_ERROR, "Memory allocation of %zu bytes failed at %s:%d (%s)\n", size,
			file ? file : "?", lineno, func ? func : "?");
	}
	return p;
}

}  // namespace

extern "C" void *__ast_malloc(size_t size, const char *file, int lineno, const char *func)
{
	return checked(malloc(size), size, file, lineno, func);
}

extern "C" void *__ast_calloc(size_t nmemb, size_t size, const char *file, int lineno, const char *func)
{
	// The size logged on failure is the product nmemb * size.
	return checked(calloc(nmemb, size), nmemb * size, file, lineno, func);
}

extern "C" void *__ast_realloc(void *ptr, size_t size, const char *file, int lineno, const char *func)
{
	return checked(realloc(ptr, size), size, file, lineno, func);
}

extern "C" char *__ast_strdup(const char *s, const char *file, int lineno, const char *func)
{
	// A null source returns NULL without any log line.
	if (!s) {
		return NULL;
	}
	// The logged size is the string length plus its terminator.
	return static_cast<char *>(checked(strdup(s), strlen(s) + 1, file, lineno, func));
}

extern "C" void __ast_free(void *ptr, const char *file, int lineno, const char *func)
{
	// The file, lineno and func arguments are ignored here, so this behaves the same as
	// ast_std_free.
	free(ptr);
}

extern "C" void ast_std_free(void *ptr)
{
	free(ptr);
}
