/* Real-valued keys checked against the key table, refusals logged through
 * the host. */
#include "host_api.h"

#include "config/real_keys.h"

extern "C" void svx_cfg_real_refused(svx_real_kind kind, const char *section, const char *key, const char *text)
{
	char range[64];
	// The range comes from the bounds table, as in "-60 to 40 dB"; snprintf cuts it to the 64
	// bytes.
	svx_cfg_real_range_text(kind, range, sizeof(range));
	ast_log(LOG_WARNING, "VESK/%s: %s = %s is not a number from %s, using the default\n", section ? section : "",
		key, text, range);
}

extern "C" int svx_cfg_real_checked(svx_real_kind kind, const char *section, const char *key, const char *text,
	float *out)
{
	// An absent key returns 0 silently, so *out keeps the caller's default.
	if (!text) {
		return 0;
	}
	if (svx_cfg_real_in_bounds(kind, text, out)) {
		return 1;
	}
	// A refused text is logged, and *out stays at the default.
	svx_cfg_real_refused(kind, section, key, text);
	return 0;
}
