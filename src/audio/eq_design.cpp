/*
 * Cookbook shelving and peaking sections for the seven equaliser bands.
 * Everything is single precision; the shelf constants are precomputed so
 * that the coefficients do not depend on the maths library's rounding.
 */
#include "audio/eq_design.h"

#include <math.h>

static const float band_freqs[SVX_EQ_BANDS] = {250.0f, 500.0f, 900.0f, 1400.0f, 2000.0f, 2800.0f, 3300.0f};

/* Low shelf at 250 Hz and high shelf at 3300 Hz, Q = 0.707. */
static const float low_shelf_cos = 0.98078525f, low_shelf_alpha = 0.13797052f;
static const float high_shelf_cos = -0.8526402f, high_shelf_alpha = 0.36951801f;

extern "C" const float *svx_audio_band_freqs(void)
{
	return band_freqs;
}

void svx_eq_identity(svx_biquad *sec)
{
	sec->b0 = 1.0f;
	sec->b1 = sec->b2 = sec->a1 = sec->a2 = 0.0f;
	sec->z1 = sec->z2 = 0.0f;
}

static void design_peaking(svx_biquad *sec, float f0, float A)
{
	float w0 = f0 * 6.2831855f / 8000.0f;
	float alpha = sinf(w0) / 2.2f; /* Q = 1.1 */
	float c = cosf(w0);
	float a0 = 1.0f + alpha / A;
	sec->b0 = (1.0f + alpha * A) / a0;
	sec->b1 = -2.0f * c / a0;
	sec->b2 = (1.0f - alpha * A) / a0;
	sec->a1 = -2.0f * c / a0;
	sec->a2 = (1.0f - alpha / A) / a0;
}

static void design_low_shelf(svx_biquad *sec, float A)
{
	const float c = low_shelf_cos;
	float k = 2.0f * sqrtf(A) * low_shelf_alpha;
	float a0 = (A + 1) + (A - 1) * c + k;
	sec->b0 = A * ((A + 1) - (A - 1) * c + k) / a0;
	sec->b1 = 2 * A * ((A - 1) - (A + 1) * c) / a0;
	sec->b2 = A * ((A + 1) - (A - 1) * c - k) / a0;
	sec->a1 = -2 * ((A - 1) + (A + 1) * c) / a0;
	sec->a2 = ((A + 1) + (A - 1) * c - k) / a0;
}

static void design_high_shelf(svx_biquad *sec, float A)
{
	const float c = high_shelf_cos;
	float k = 2.0f * sqrtf(A) * high_shelf_alpha;
	float a0 = (A + 1) - (A - 1) * c + k;
	sec->b0 = A * ((A + 1) + (A - 1) * c + k) / a0;
	sec->b1 = -2 * A * ((A - 1) + (A + 1) * c) / a0;
	sec->b2 = A * ((A + 1) + (A - 1) * c - k) / a0;
	sec->a1 = 2 * ((A - 1) - (A + 1) * c) / a0;
	sec->a2 = ((A + 1) - (A - 1) * c - k) / a0;
}

void svx_eq_design(svx_biquad *sec, int band, float gain_db)
{
	float A = powf(10.0f, gain_db / 40.0f);
	if (band == 0)
		design_low_shelf(sec, A);
	else if (band == SVX_EQ_BANDS - 1)
		design_high_shelf(sec, A);
	else
		design_peaking(sec, band_freqs[band], A);
	sec->z1 = sec->z2 = 0.0f;
}
