/* The audio keys, their bounds and the host's truth words. */
#include <ctype.h>
#include <stdio.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config/keys.h"

extern "C" {

/* The kind column means something for reals and equaliser bands only. */
const svx_audio_key svx_audio_keys[] = {
	{"gain", SVX_KEY_REAL, SVX_REAL_GAIN},
	{"agc", SVX_KEY_FLAG, SVX_REAL_GAIN},
	{"agc_target", SVX_KEY_REAL, SVX_REAL_AGC_TARGET},
	{"lim_ceil", SVX_KEY_REAL, SVX_REAL_LIM_CEIL},
	{"lim_ceil_db", SVX_KEY_REAL, SVX_REAL_LIM_CEIL_DB},
	{"eq_on", SVX_KEY_FLAG, SVX_REAL_GAIN},
	{"eq", SVX_KEY_EQ, SVX_REAL_EQ_BAND},
	{"ladspa", SVX_KEY_CHAIN, SVX_REAL_GAIN},
};
const int svx_audio_key_count = (int) (sizeof(svx_audio_keys) / sizeof(svx_audio_keys[0]));

/* The host's own list (ast_true); the stand-in's tests hold the two alike. */
const char *const svx_cfg_truth_words[] = {"yes", "true", "y", "t", "1", "on", NULL};

}  // extern "C"

namespace {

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
const svx_real_bounds bounds_table[] = {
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

extern "C" const svx_audio_key *svx_audio_key_find(const char *name)
{
	for (int i = 0; name && i < svx_audio_key_count; i++) {
		if (!strcmp(svx_audio_keys[i].name, name)) {
			return &svx_audio_keys[i];
		}
	}
	return NULL;
}

extern "C" const svx_real_bounds *svx_cfg_real_bounds(svx_real_kind kind)
{
	return &bounds_table[kind];
}

extern "C" int svx_cfg_real_in_bounds(svx_real_kind kind, const char *text, float *out)
{
	if (!text) {
		return 0;
	}
	const svx_real_bounds &b = bounds_table[kind];
	const float v = strtof(text, NULL);
	if (is_hex(text) || !isfinite(v) || v < b.lo || v > b.hi) {
		return 0;
	}
	*out = v;
	return 1;
}

extern "C" void svx_cfg_real_range_text(svx_real_kind kind, char *out, size_t size)
{
	const svx_real_bounds &b = bounds_table[kind];
	snprintf(out, size, "%g to %g%s%s", b.lo, b.hi, *b.unit ? " " : "", b.unit);
}

extern "C" int svx_cfg_true(const char *text)
{
	for (int i = 0; text && svx_cfg_truth_words[i]; i++) {
		if (!strcasecmp(text, svx_cfg_truth_words[i])) {
			return 1;
		}
	}
	return 0;
}

extern "C" void svx_cfg_read_eq(const char *text, float eq[SVX_EQ_BANDS],
	void (*refused)(int band, const char *item, void *arg), void *arg)
{
	char buf[SVX_EQ_TEXT_MAX + 1];
	strncpy(buf, text ? text : "", SVX_EQ_TEXT_MAX);
	buf[SVX_EQ_TEXT_MAX] = '\0';
	char *save = NULL;
	int band = 0;
	for (char *tok = strtok_r(buf, ", \t", &save); tok && band < SVX_EQ_BANDS;
		tok = strtok_r(NULL, ", \t", &save), band++) {
		if (!svx_cfg_real_in_bounds(SVX_REAL_EQ_BAND, tok, &eq[band]) && refused) {
			refused(band, tok, arg);
		}
	}
}
