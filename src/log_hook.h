/*
 * The core's one need from a host: somewhere to log.
 *
 * The host-free core (wire protocols, audio chain, codec, plug-in host,
 * configuration key table) includes no host header.  The module fills this
 * hook with the host's logger when it loads; a program that links the core
 * without a host may fill it with its own, and until one is set lines go to
 * standard error.
 */
#ifndef VESK_LOG_HOOK_H
#define VESK_LOG_HOOK_H

#ifdef __cplusplus
extern "C" {
#endif

/*! Levels of a core log line; the host maps them to its own. */
typedef enum svx_log_level {
	SVX_LOG_NOTICE,
	SVX_LOG_WARNING,
	SVX_LOG_ERROR,
} svx_log_level;

/*! Receives one finished line (with its trailing newline) and where in the
 * core it was written. */
typedef void (*svx_log_hook)(svx_log_level level, const char *file, int line, const char *function,
	const char *text);

/*! Sets the hook; NULL goes back to standard error.  Set it before any
 * thread that may log starts, or after they have all stopped. */
void svx_log_hook_set(svx_log_hook hook);

/*! Formats a line printf-style (cut at 1023 characters) and hands it to the
 * hook.  Use it through SVX_CORE_LOG. */
void svx_core_log(svx_log_level level, const char *file, int line, const char *function, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));

#define SVX_CORE_LOG(level, ...) svx_core_log(level, __FILE__, __LINE__, __func__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
