/* The core's log hook. */
#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include "log_hook.h"

namespace {

/* Read by any thread that logs; the pointer is swapped whole. */
std::atomic<svx_log_hook> hook{nullptr};

const char *level_name(svx_log_level level)
{
	switch (level) {
	case SVX_LOG_NOTICE:
		return "NOTICE";
	case SVX_LOG_WARNING:
		return "WARNING";
	case SVX_LOG_ERROR:
		return "ERROR";
	}
	// An out-of-range level value still prints, as "LOG".
	return "LOG";
}

}  // namespace

extern "C" void svx_log_hook_set(svx_log_hook h)
{
	// The release store pairs with the acquire load in svx_core_log.
	hook.store(h, std::memory_order_release);
}

extern "C" void svx_core_log(svx_log_level level, const char *file, int line, const char *function,
	const char *fmt, ...)
{
	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	// Longer lines are cut at 1023 characters by vsnprintf.
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	// The hook is loaded once, so the pointer tested is the one called.
	const svx_log_hook h = hook.load(std::memory_order_acquire);
	if (h) {
		h(level, file, line, function, text);
	} else {
		// No newline is added here, because the text brings its own.
		fprintf(stderr, "%s: %s", level_name(level), text);
	}
}
