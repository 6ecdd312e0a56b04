/* Host mutexes: recursive, like the host's own.  Misuse (for instance
 * unlocking a mutex this thread does not hold) is logged, not fatal. */
#include <errno.h>
#include <string.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/lock.h"
#include "asterisk/logger.h"
}
#include "host_log.h"
#include "recursive_mutex.h"

using standin_impl::host_log;

namespace {

// Logs a failed mutex call through the host log and returns its result unchanged, so each wrapper
// below can return report(...) directly.
int report(int res, const char *what, const char *filename, int lineno, const char *mutex_name)
{
	// EBUSY is skipped because trylock returns it whenever another thread holds the mutex, which
	// is an ordinary outcome rather than misuse.
	if (res && res != EBUSY) {
		host_log(__LOG_ERROR, "%s:%d: %s of mutex '%s' failed: %s\n", filename ? filename : "?", lineno,
			what, mutex_name ? mutex_name : "?", strerror(res));
	}
	return res;
}

}  // namespace

extern "C" int __ast_pthread_mutex_init(int tracking, const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t)
{
	// A null mutex gets EINVAL without any log line, because report is never reached.
	if (!t) {
		return EINVAL;
	}
	// The mutex is made recursive, so a thread that already holds it can lock it again; each lock
	// then needs its own matching unlock.
	int res = standin::init_recursive_mutex(&t->mutex);
	return report(res, "init", filename, lineno, mutex_name);
}

extern "C" int __ast_pthread_mutex_destroy(const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t)
{
	if (!t) {
		return EINVAL;
	}
	return report(pthread_mutex_destroy(&t->mutex), "destroy", filename, lineno, mutex_name);
}

extern "C" int __ast_pthread_mutex_lock(const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t)
{
	if (!t) {
		return EINVAL;
	}
	return report(pthread_mutex_lock(&t->mutex), "lock", filename, lineno, mutex_name);
}

extern "C" int __ast_pthread_mutex_trylock(const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t)
{
	if (!t) {
		return EINVAL;
	}
	return report(pthread_mutex_trylock(&t->mutex), "trylock", filename, lineno, mutex_name);
}

extern "C" int __ast_pthread_mutex_unlock(const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t)
{
	if (!t) {
		return EINVAL;
	}
	// An unlock the mutex refuses comes back as a nonzero code, which is logged and handed to the
	// caller instead of stopping the process.
	return report(pthread_mutex_unlock(&t->mutex), "unlock", filename, lineno, mutex_name);
}
