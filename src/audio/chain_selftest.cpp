/* Load-time checks of the audio chain over short test tones. */
#include "audio/audio.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

enum { BLOCK = 160 };

static void tone(int16_t *s, float freq, float amp)
{
	for (int i = 0; i < BLOCK; i++)
		s[i] = (int16_t) (amp * sin(2 * M_PI * freq * i / 8000));
}

static int peak_of(const int16_t *s)
{
	int peak = 0;
	for (int i = 0; i < BLOCK; i++)
		if (abs(s[i]) > peak)
			peak = abs(s[i]);
	return peak;
}

/* Runs blocks of the same tone through st; out holds the last output. */
static void run_tone(svx_audio *st, float freq, float amp, int blocks, int16_t *out)
{
	for (int b = 0; b < blocks; b++) {
		tone(out, freq, amp);
		svx_audio_process(st, out, BLOCK);
	}
}

/* True when sample 40 of a one-block tone moves by more than 2. */
static int sample40_moved(svx_audio *st, float freq, float amp)
{
	int16_t in[BLOCK], out[BLOCK];
	tone(in, freq, amp);
	memcpy(out, in, sizeof(in));
	svx_audio_process(st, out, BLOCK);
	return abs(out[40] - in[40]) > 2;
}

extern "C" int svx_audio_self_test(void)
{
	int failed = 0;
	int16_t out[BLOCK];
	svx_audio st;

	/* Unity gain leaves the signal alone. */
	memset(&st, 0, sizeof(st));
	svx_audio_init(&st, 0, 0.0f);
	failed += sample40_moved(&st, 1000, 4000);
	svx_audio_free(&st);

	/* +24 dB on a loud tone is limited, never wrapped to full negative scale. */
	memset(&st, 0, sizeof(st));
	svx_audio_init(&st, 0, 24.0f);
	run_tone(&st, 1000, 20000, 1, out);
	for (int i = 0; i < BLOCK; i++) {
		if (out[i] == -32768) {
			failed++;
			break;
		}
	}
	svx_audio_free(&st);

	/* The AGC lifts a quiet tone. */
	memset(&st, 0, sizeof(st));
	svx_audio_init(&st, 1, 0.0f);
	run_tone(&st, 1000, 1000, 40, out);
	failed += peak_of(out) < 1201;
	svx_audio_free(&st);

	/* Band 2 at +12 dB boosts 900 Hz; with the equaliser off it does not. */
	svx_audio_cfg cfg;
	memset(&cfg, 0, sizeof(cfg));
	cfg.eq_on = 1;
	cfg.eq[2] = 12.0f;
	memset(&st, 0, sizeof(st));
	svx_audio_init_cfg(&st, &cfg);
	run_tone(&st, 900, 3000, 20, out);
	failed += peak_of(out) < 3201;
	svx_audio_free(&st);

	cfg.eq_on = 0;
	memset(&st, 0, sizeof(st));
	svx_audio_init_cfg(&st, &cfg);
	failed += sample40_moved(&st, 900, 3000);
	svx_audio_free(&st);

	return failed;
}
