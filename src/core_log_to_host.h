/*
 * The host's logger as the core's log hook (log_hook.h): the module sets it
 * at load; tests that run core units in the stand-in host set it too, so
 * that the core's lines land in the host's log like the module's own.
 */
#ifndef VESK_CORE_LOG_TO_HOST_H
#define VESK_CORE_LOG_TO_HOST_H

#include "log_hook.h"

/*! Logs text through the host's logger at the host level matching level,
 * under the core's own file, line and function. */
void svx_core_log_to_host(svx_log_level level, const char *file, int line, const char *function,
	const char *text);

#endif
