/*
 * Audio processing chain: gain, seven-band equaliser, LADSPA plug-ins, AGC,
 * peak limiter and saturation, in place on 8 kHz mono 16-bit blocks.
 */
#ifndef VESK_AUDIO_AUDIO_H
#define VESK_AUDIO_AUDIO_H

#include <stdint.h>

#include "audio/ladspa.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SVX_EQ_BANDS 7

/*! One direction's settings.  All-zero means unity gain, everything off. */
typedef struct svx_audio_cfg {
	float gain;          /*!< dB; 0 = unity */
	int agc;             /*!< AGC on */
	float agc_target;    /*!< RMS in sample units; <= 0 selects 8000 */
	float lim_ceil;      /*!< sample units; <= 0 selects 30000 */
	int eq_on;           /*!< equaliser wanted */
	float eq[SVX_EQ_BANDS]; /*!< band gains in dB */
	svx_ladspa_spec ladspa[SVX_LADSPA_MAX_CHAIN];
	int ladspa_count;    /*!< entries of ladspa in use, 0..8 */
} svx_audio_cfg;

/*! One equaliser section, transposed direct form II, normalised by a0. */
typedef struct svx_biquad {
	float b0, b1, b2, a1, a2;
	float z1, z2;
} svx_biquad;

/*! One direction's processing state.  Zero-fill before the first use. */
typedef struct svx_audio {
	float gain_lin;
	int agc;
	float agc_target;
	float agc_max;
	float agc_gain;
	float lim_ceil;
	float lim_gain;
	int eq_on;
	svx_biquad bands[SVX_EQ_BANDS];
	svx_ladspa_inst *plugins[SVX_LADSPA_MAX_CHAIN];
	int plugin_count;
	int active;          /*!< 0: blocks are left untouched */
} svx_audio;

/*! (Re)configures a state from cfg (NULL counts as all-zero); resets the
 * adaptive gains and filter memories and rebuilds the plug-ins. */
void svx_audio_init_cfg(svx_audio *st, const svx_audio_cfg *cfg);
/*! Configures from gain (dB) and agc only. */
void svx_audio_init(svx_audio *st, int agc, float gain_db);
/*! Processes count samples in place; nothing for NULL, count <= 0 or an
 * inactive state. */
void svx_audio_process(svx_audio *st, int16_t *pcm, int count);
/*! Destroys the state's plug-in instances. */
void svx_audio_free(svx_audio *st);
/*! The seven band centre frequencies in Hz. */
const float *svx_audio_band_freqs(void);
/*! Runs the chain over test signals; returns the number of failed checks. */
int svx_audio_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
