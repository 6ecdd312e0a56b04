/*
 * The audio keys of an endpoint section and the values each accepts: the
 * one table both the module's loader and the web panel check values with.
 * Host-free: it says whether a value is accepted and why not, and leaves
 * logging to its caller (the loader logs through the host, see
 * config/real_keys.h).
 */
#ifndef VESK_CONFIG_KEYS_H
#define VESK_CONFIG_KEYS_H

#include <stddef.h>

#include "audio/audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/*! The kinds of real-valued keys; each has one row in the bounds table. */
typedef enum svx_real_kind {
	SVX_REAL_GAIN,        /*!< rx_gain, tx_gain (dB) */
	SVX_REAL_EQ_BAND,     /*!< one item of rx_eq, tx_eq (dB) */
	SVX_REAL_AGC_TARGET,  /*!< rx_agc_target, tx_agc_target (sample units) */
	SVX_REAL_LIM_CEIL_DB, /*!< rx_lim_ceil_db, tx_lim_ceil_db (dB full scale) */
	SVX_REAL_LIM_CEIL,    /*!< rx_lim_ceil, tx_lim_ceil (sample units) */
} svx_real_kind;

/*! The values a real-valued key accepts, both ends included. */
typedef struct svx_real_bounds {
	float lo;
	float hi;
	const char *unit;     /*!< "dB" or "" for sample units */
} svx_real_bounds;

/*! How a key's value is read. */
typedef enum svx_key_type {
	SVX_KEY_REAL,   /*!< a real number within the bounds of its kind */
	SVX_KEY_FLAG,   /*!< the host's truth test (svx_cfg_true) */
	SVX_KEY_EQ,     /*!< up to SVX_EQ_BANDS reals of kind SVX_REAL_EQ_BAND (svx_cfg_read_eq) */
	SVX_KEY_CHAIN,  /*!< a plug-in chain text (svx_audio_ladspa_check) */
} svx_key_type;

/*! One audio key of a direction. */
typedef struct svx_audio_key {
	const char *name;     /*!< after the direction's "rx_" or "tx_" */
	svx_key_type type;
	svx_real_kind kind;   /*!< for SVX_KEY_REAL and the bands of SVX_KEY_EQ */
} svx_audio_key;

/*! Every audio key of one direction, in the order vesk.conf.sample lists
 * them; svx_audio_key_count rows. */
extern const svx_audio_key svx_audio_keys[];
extern const int svx_audio_key_count;

/*! The row of name (without its "rx_"/"tx_"), or NULL. */
const svx_audio_key *svx_audio_key_find(const char *name);

/*! The bounds of kind. */
const svx_real_bounds *svx_cfg_real_bounds(svx_real_kind kind);

/*! 1 with the value in *out when text is a finite decimal number within the
 * bounds of kind (text after the leading number is ignored, as for every
 * numeric key); 0 otherwise, *out left alone.  NULL reads as refused. */
int svx_cfg_real_in_bounds(svx_real_kind kind, const char *text, float *out);

/*! The values kind accepts as text, "<lo> to <hi>" and the unit if it has
 * one ("-60 to 40 dB"), into out of size bytes. */
void svx_cfg_real_range_text(svx_real_kind kind, char *out, size_t size);

/*! The words the host's truth test (ast_true) takes for yes, compared
 * ignoring case; NULL-terminated. */
extern const char *const svx_cfg_truth_words[];
/*! 1 when text is one of svx_cfg_truth_words, else 0 (NULL too). */
int svx_cfg_true(const char *text);

/*! Characters of an equaliser list that are read; the rest is ignored. */
#define SVX_EQ_TEXT_MAX 127

/*! Reads an equaliser list: the first SVX_EQ_TEXT_MAX characters split at
 * commas, blanks and tabs (empty items skipped); item i sets eq[i] for the
 * first SVX_EQ_BANDS items.  An item outside the band bounds leaves its band
 * as it was and is reported to refused (when not NULL) with its band index.
 * NULL text reads as empty. */
void svx_cfg_read_eq(const char *text, float eq[SVX_EQ_BANDS],
	void (*refused)(int band, const char *item, void *arg), void *arg);

#ifdef __cplusplus
}
#endif

#endif
