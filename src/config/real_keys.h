/*
 * Real-valued configuration keys and the values that make sense for them.
 * A value outside its key's range (or not a finite decimal number) would
 * silence or distort a direction for the whole call, so it is refused with
 * a warning and the key's default is used instead.
 */
#ifndef VESK_CONFIG_REAL_KEYS_H
#define VESK_CONFIG_REAL_KEYS_H

#include <stddef.h>

/*! The kinds of real-valued keys; each has one row in the bounds table. */
typedef enum svx_real_kind {
	SVX_REAL_GAIN,        /*!< rx_gain, tx_gain (dB) */
	SVX_REAL_EQ_BAND,     /*!< one item of rx_eq, tx_eq (dB) */
	SVX_REAL_AGC_TARGET,  /*!< rx_agc_target, tx_agc_target (sample units) */
	SVX_REAL_LIM_CEIL_DB, /*!< rx_lim_ceil_db, tx_lim_ceil_db (dB full scale) */
	SVX_REAL_LIM_CEIL,    /*!< rx_lim_ceil, tx_lim_ceil (sample units) */
} svx_real_kind;

/*! Reads text as a real of the given kind.  Returns 1 and stores the value
 * in *out when it is a finite decimal number within the kind's range;
 * otherwise logs a warning naming section and key and returns 0 (*out is
 * left alone).  Text after the leading number is ignored, as for all
 * numeric keys. */
int svx_cfg_real_checked(svx_real_kind kind, const char *section, const char *key, const char *text,
	float *out);

/*! As svx_cfg_real_checked, without the warning: for callers that report
 * a refusal themselves (the console). */
int svx_cfg_real_in_range(svx_real_kind kind, const char *text, float *out);

/*! The values a kind accepts as text, "<lo> to <hi>" and the unit if it
 * has one ("-60 to 40 dB"), into out of size bytes. */
void svx_cfg_real_range_text(svx_real_kind kind, char *out, size_t size);

#endif
