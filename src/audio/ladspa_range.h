/*
 * The range and default of a plug-in's control port, from its range hints:
 * what the catalogue shows and what a chain entry without a value for that
 * control runs with.
 */
#ifndef VESK_AUDIO_LADSPA_RANGE_H
#define VESK_AUDIO_LADSPA_RANGE_H

#include <ladspa.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct svx_ladspa_range {
	float lo, hi, def;
} svx_ladspa_range;

/*! The range and default of a control at 8000 Hz; a NULL hint counts as
 * no hint (0..1, default 0). */
svx_ladspa_range svx_ladspa_control_range(const LADSPA_PortRangeHint *hint);

#ifdef __cplusplus
}
#endif

#endif
