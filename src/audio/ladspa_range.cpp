/* Control ranges and defaults from LADSPA range hints. */
#include "audio/ladspa_range.h"

#include "audio/ladspa_path.h"

extern "C" svx_ladspa_range svx_ladspa_control_range(const LADSPA_PortRangeHint *hint)
{
	LADSPA_PortRangeHintDescriptor h = hint ? hint->HintDescriptor : 0;
	float lower = hint ? hint->LowerBound : 0.0f;
	float upper = hint ? hint->UpperBound : 0.0f;
	// Bounds with the sample-rate hint are fractions of the rate: an upper bound of 0.5 becomes
	// 4000.
	float m = LADSPA_IS_HINT_SAMPLE_RATE(h) ? (float)SVX_LADSPA_RATE : 1.0f;
	bool below = LADSPA_IS_HINT_BOUNDED_BELOW(h);
	bool above = LADSPA_IS_HINT_BOUNDED_ABOVE(h);

	svx_ladspa_range r;
	if (below) {
		r.lo = lower * m;
		// With only a lower bound the range is one unit wide: a lower bound of 20 gives 20..21.
		r.hi = above ? upper * m : r.lo + 1.0f;
	} else {
		r.lo = 0.0f;
		r.hi = above ? upper * m : 1.0f;
	}
	// A declared range that is empty or inverted is widened to one unit above lo: 5..5 becomes
	// 5..6.
	if ((below || above) && r.lo >= r.hi) {
		r.hi = r.lo + 1.0f;
	}
	switch (h & LADSPA_HINT_DEFAULT_MASK) {
	case LADSPA_HINT_DEFAULT_LOW:
		r.def = 0.75f * r.lo + 0.25f * r.hi;
		break;
	case LADSPA_HINT_DEFAULT_MIDDLE:
		r.def = (r.lo + r.hi) * 0.5f;
		break;
	case LADSPA_HINT_DEFAULT_HIGH:
		r.def = 0.25f * r.lo + 0.75f * r.hi;
		break;
	case LADSPA_HINT_DEFAULT_MAXIMUM:
		r.def = r.hi;
		break;
	case LADSPA_HINT_DEFAULT_0:
		r.def = 0.0f;
		break;
	case LADSPA_HINT_DEFAULT_1:
		r.def = 1.0f;
		break;
	case LADSPA_HINT_DEFAULT_100:
		r.def = 100.0f;
		break;
	case LADSPA_HINT_DEFAULT_440:
		r.def = 440.0f;
		break;
	default:
		// With no default hint, or one not listed, the control starts at the lower end.
		r.def = r.lo;
		break;
	}
	return r;
}

extern "C" int svx_ladspa_control_bounded(const LADSPA_PortRangeHint *hint)
{
	LADSPA_PortRangeHintDescriptor h = hint ? hint->HintDescriptor : 0;
	return LADSPA_IS_HINT_BOUNDED_BELOW(h) || LADSPA_IS_HINT_BOUNDED_ABOVE(h);
}
