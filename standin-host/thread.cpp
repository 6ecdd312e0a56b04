/* Host threads.  Like the host's, they are joinable unless the caller's
 * attributes say otherwise, and a stack size can be asked for. */
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/utils.h"
}
#include "host_log.h"

using standin_impl::host_log;

namespace {

/* Sanitizer builds need far deeper stacks than plain ones. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackScale = 4;
#else
constexpr size_t kStackScale = 1;
#endif

}  // namespace

/* The host's default thread stack on a 64-bit machine: 496 KiB.  Sanitizer
 * builds scale it where the thread is made, not here, so callers see the
 * real figure. */
extern "C" int ast_background_stacksize(void)
{
	return (sizeof(void *) * 8 * 8 - 16) * 1024;
}

extern "C" int ast_pthread_create_stack(pthread_t *thread, pthread_attr_t *attr,
	void *(*start_routine)(void *), void *data, size_t stacksize, const char *file, const char *caller,
	int line, const char *start_fn)
{
	if (!thread || !start_routine) {
		return EINVAL;
	}
	pthread_attr_t local;
	pthread_attr_t *use = attr;
	if (!use) {
		pthread_attr_init(&local);
		use = &local;
	}
	if (stacksize) {
		size_t want = stacksize * kStackScale;
		if (want < static_cast<size_t>(PTHREAD_STACK_MIN)) {
			want = PTHREAD_STACK_MIN;
		}
		int res = pthread_attr_setstacksize(use, want);
		if (res) {
			host_log(__LOG_WARNING, "Cannot set stack size %zu for thread %s: %s\n", want,
				start_fn ? start_fn : "?", strerror(res));
		}
	}
	int res = pthread_create(thread, use, start_routine, data);
	if (res) {
		host_log(__LOG_WARNING, "Cannot start thread %s (%s:%d %s): %s\n", start_fn ? start_fn : "?",
			file ? file : "?", line, caller ? caller : "?", strerror(res));
	}
	if (use == &local) {
		pthread_attr_destroy(&local);
	}
	return res;
}
