/* Bounds of the real-valued configuration keys. */
#include "host_api.h"

#include <cmath>
#include <cstdlib>
#include <ctype.h>
#include <stdio.h>

#include "config/real_keys.h"

namespace {

struct real_bounds {
	float lo;
	float hi;
	const char *unit;
};

/* One row per kind, in the order of svx_real_kind.  Wider than any sane
 * setting, narrow enough that no accepted value silences a direction,
 * overflows the filters or switches the limiter off:
 *   gain         -60..+40 dB: +40 dB already drives speech into the limiter
 *   EQ band      -24..+24 dB: a boost beyond that turns a band into a tone
 *   AGC target   0..32767:    an RMS above full scale cannot be reached
 *                             (0 selects the built-in 8000)
 *   ceiling dB   -40..+6 dBFS: -40 dB is a whisper, above +6 dB the 16-bit
 *                             clamp limits before the limiter could
 *   ceiling      0..65534:    twice full scale, as +6 dB
 *                             (0 selects the built-in 30000) */
const real_bounds bounds_table[] = {
	{-60.0f, 40.0f, "dB"},   /* SVX_REAL_GAIN */
	{-24.0f, 24.0f, "dB"},   /* SVX_REAL_EQ_BAND */
	{0.0f, 32767.0f, ""},    /* SVX_REAL_AGC_TARGET */
	{-40.0f, 6.0f, "dB"},    /* SVX_REAL_LIM_CEIL_DB */
	{0.0f, 65534.0f, ""},    /* SVX_REAL_LIM_CEIL */
};

/* strtof also reads hexadecimal floats, "inf" and "nan"; only decimal
 * numbers are meant here. */
bool is_hex(const char *text)
{
	while (isspace((unsigned char) *text)) {
		text++;
	}
	if (*text == '+' || *text == '-') {
		text++;
	}
	return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

int svx_cfg_real_in_range(svx_real_kind kind, const char *text, float *out)
{
	if (!text) {
		return 0;
	}
	const real_bounds &b = bounds_table[kind];
	const float v = strtof(text, NULL);
	if (is_hex(text) || !std::isfinite(v) || v < b.lo || v > b.hi) {
		return 0;
	}
	*out = v;
	return 1;
}

void svx_cfg_real_range_text(svx_real_kind kind, char *out, size_t size)
{
	const real_bounds &b = bounds_table[kind];
	snprintf(out, size, "%g to %g%s%s", b.lo, b.hi, *b.unit ? " " : "", b.unit);
}

int svx_cfg_real_checked(svx_real_kind kind, const char *section, const char *key, const char *text,
	float *out)
{
	if (!text) {
		return 0;
	}
	if (svx_cfg_real_in_range(kind, text, out)) {
		return 1;
	}
	char range[64];
	svx_cfg_real_range_text(kind, range, sizeof(range));
	ast_log(LOG_WARNING, "VESK/%s: %s = %s is not a number from %s, using the default\n", section ? section : "",
		key, text, range);
	return 0;
}
