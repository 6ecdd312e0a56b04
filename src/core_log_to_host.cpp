/* The core's log lines through the host's logger. */
#include "host_api.h"

#include "core_log_to_host.h"

void svx_core_log_to_host(svx_log_level level, const char *file, int line, const char *function,
	const char *text)
{
	// Error and warning map to their host levels; every other level, notice included, becomes a
	// host notice.
	const int host_level = level == SVX_LOG_ERROR ? __LOG_ERROR
		: level == SVX_LOG_WARNING                ? __LOG_WARNING
		                                          : __LOG_NOTICE;
	// The finished text goes through "%s", so a "%" in it prints as itself.
	ast_log(host_level, file, line, function, "%s", text);
}
