/* Given control values held inside the range a plug-in declares, with the
 * warning that tells the operator which value was not used. */
#include <math.h>

#include "audio/ladspa_range.h"
#include "log_hook.h"

extern "C" float svx_ladspa_held_value(const LADSPA_Descriptor *d, unsigned long port, float v)
{
	const LADSPA_PortRangeHint *hint = d->PortRangeHints ? &d->PortRangeHints[port] : nullptr;
	if (!svx_ladspa_control_bounded(hint)) {
		return v;
	}
	const svx_ladspa_range r = svx_ladspa_control_range(hint);
	const float held = isnan(v) ? r.def : v < r.lo ? r.lo : v > r.hi ? r.hi : v;
	if (held != v) {
		const char *name = d->PortNames && d->PortNames[port] ? d->PortNames[port] : "ctl";
		SVX_CORE_LOG(SVX_LOG_WARNING, "VESK: plug-in %s: control \"%s\" = %g is outside its range %g to %g; using %g\n",
			d->Label ? d->Label : "", name, (double)v, (double)r.lo, (double)r.hi, (double)held);
	}
	return held;
}
