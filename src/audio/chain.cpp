/*
 * One direction's audio chain: gain, equaliser, plug-ins, AGC, limiter and
 * saturation, in place on 16-bit blocks.  Processing allocates nothing.
 */
#include "audio/audio.h"

#include <math.h>
#include <string.h>

#include "audio/eq_design.h"

enum { WORK_SAMPLES = 2048 };

static const float default_agc_target = 8000.0f;
static const float default_lim_ceil = 30000.0f;
static const float agc_max_gain = 8.0f;
static const float agc_min_gain = 0.1f;
static const double agc_floor_rms = 200.0;  /* below this the AGC holds */
static const float agc_fall_step = 0.3f;
static const float agc_rise_step = 0.02f;
static const float lim_release_step = 0.05f;

extern "C" void svx_audio_free(svx_audio *st)
{
	if (!st)
		return;
	for (int i = 0; i < SVX_LADSPA_MAX_CHAIN; i++) {
		svx_ladspa_free(st->plugins[i]);
		st->plugins[i] = NULL;
	}
	st->plugin_count = 0;
}

static int eq_wanted(const svx_audio_cfg *cfg)
{
	if (!cfg->eq_on)
		return 0;
	for (int b = 0; b < SVX_EQ_BANDS; b++)
		if (cfg->eq[b] != 0.0f)
			return 1;
	return 0;
}

static void load_plugins(svx_audio *st, const svx_audio_cfg *cfg)
{
	int count = cfg->ladspa_count;
	if (count > SVX_LADSPA_MAX_CHAIN)
		count = SVX_LADSPA_MAX_CHAIN;
	for (int i = 0; i < count && st->plugin_count < SVX_LADSPA_MAX_CHAIN; i++) {
		const svx_ladspa_spec *spec = &cfg->ladspa[i];
		if (!spec->enabled || !spec->label[0])
			continue;
		/* An entry that cannot be loaded is dropped; the chain goes on. */
		svx_ladspa_inst *inst = svx_ladspa_load(spec);
		if (inst)
			st->plugins[st->plugin_count++] = inst;
	}
}

extern "C" void svx_audio_init_cfg(svx_audio *st, const svx_audio_cfg *cfg)
{
	if (!st)
		return;
	static const svx_audio_cfg zero_cfg = {};
	if (!cfg)
		cfg = &zero_cfg;

	st->gain_lin = powf(10.0f, cfg->gain / 20.0f);
	st->agc = cfg->agc != 0;
	st->agc_target = cfg->agc_target > 0 ? cfg->agc_target : default_agc_target;
	st->agc_max = agc_max_gain;
	st->agc_gain = 1.0f;
	st->lim_ceil = cfg->lim_ceil > 0 ? cfg->lim_ceil : default_lim_ceil;
	st->lim_gain = 1.0f;
	st->eq_on = eq_wanted(cfg);
	for (int b = 0; b < SVX_EQ_BANDS; b++) {
		if (!st->eq_on || cfg->eq[b] == 0.0f)
			svx_eq_identity(&st->bands[b]);
		else
			svx_eq_design(&st->bands[b], b, cfg->eq[b]);
	}

	svx_audio_free(st);
	load_plugins(st, cfg);

	st->active = !(st->gain_lin == 1.0f) || st->agc || st->eq_on || st->plugin_count > 0;
}

extern "C" void svx_audio_init(svx_audio *st, int agc, float gain_db)
{
	svx_audio_cfg cfg;
	memset(&cfg, 0, sizeof(cfg));
	cfg.gain = gain_db;
	cfg.agc = agc != 0;
	svx_audio_init_cfg(st, &cfg);
}

static void run_eq(svx_audio *st, float *x, int n)
{
	for (int i = 0; i < n; i++) {
		float v = x[i];
		for (int b = 0; b < SVX_EQ_BANDS; b++) {
			svx_biquad *s = &st->bands[b];
			float y = s->b0 * v + s->z1;
			s->z1 = s->b1 * v - s->a1 * y + s->z2;
			s->z2 = s->b2 * v - s->a2 * y;
			v = y;
		}
		x[i] = v;
	}
}

static void run_plugins(svx_audio *st, float *x, int n)
{
	/* svx_ladspa_run passes over instances that are not active or cannot run. */
	for (int p = 0; p < st->plugin_count; p++)
		svx_ladspa_run(st->plugins[p], x, n);
}

static int16_t saturate(float v)
{
	if (v > 32767.0f)
		return 32767;
	if (v < -32768.0f)
		return -32768;
	if (v != v) /* a NaN (from a NaN or infinite setting) plays as silence */
		return 0;
	return (int16_t) lrintf(v); /* ties to even */
}

/*
 * AGC, limiter and output over n samples whose pre-AGC value is sample(i):
 * the work buffer on the normal path, pcm × gain on the long-block path.
 */
template <typename Sample>
static void finish_block(svx_audio *st, int16_t *pcm, int n, Sample sample)
{
	float agc_factor = 1.0f;
	if (st->agc) {
		double sum = 0.0;
		for (int i = 0; i < n; i++) {
			double v = sample(i);
			sum += v * v;
		}
		double rms = sqrt(sum / n);
		if (rms > agc_floor_rms) {
			float want = st->agc_target / (float) rms;
			if (want > st->agc_max)
				want = st->agc_max;
			if (want < agc_min_gain)
				want = agc_min_gain;
			float step = st->agc_gain > want ? agc_fall_step : agc_rise_step;
			st->agc_gain += (want - st->agc_gain) * step;
		}
		agc_factor = st->agc_gain;
	}

	float peak = 0.0f;
	for (int i = 0; i < n; i++) {
		float a = fabsf(sample(i) * agc_factor);
		if (a > peak)
			peak = a;
	}
	float r = (peak > st->lim_ceil && peak > 0.0f) ? st->lim_ceil / peak : 1.0f;
	if (st->lim_gain > r)
		st->lim_gain = r; /* attack at once */
	else
		st->lim_gain += (r - st->lim_gain) * lim_release_step;

	float out_gain = agc_factor * st->lim_gain;
	for (int i = 0; i < n; i++)
		pcm[i] = saturate(sample(i) * out_gain);
}

extern "C" void svx_audio_process(svx_audio *st, int16_t *pcm, int count)
{
	if (!st || !pcm || count <= 0 || !st->active)
		return;
	const float gain = st->gain_lin;

	if (count > WORK_SAMPLES) {
		/* Too long for the work buffer: gain, AGC and limiter only; the
		 * equaliser memories and plug-ins are left as they are. */
		finish_block(st, pcm, count, [pcm, gain](int i) { return pcm[i] * gain; });
		return;
	}

	float x[WORK_SAMPLES];
	for (int i = 0; i < count; i++)
		x[i] = pcm[i] * gain;
	if (st->eq_on)
		run_eq(st, x, count);
	run_plugins(st, x, count);
	finish_block(st, pcm, count, [&x](int i) { return x[i]; });
}
