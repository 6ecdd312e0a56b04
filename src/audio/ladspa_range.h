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

/*! 1 when the hint declares a lower or an upper bound: the control's range
 * is then the plug-in's word and values are held inside it.  A range
 * without either is only the catalogue's suggestion. */
int svx_ladspa_control_bounded(const LADSPA_PortRangeHint *hint);

/*! The value an input control port runs with when v is given for it: v
 * held inside the declared range (a NaN at the default) with one warning
 * naming plug-in, control, value and range when it was outside; v as it is
 * for a control without bounds.  Some plug-ins size buffers from a control
 * in activate, and loop for ever or blow up on a value far beyond it. */
float svx_ladspa_held_value(const LADSPA_Descriptor *d, unsigned long port, float v);

#ifdef __cplusplus
}
#endif

#endif
