/*
 * Test plug-ins of the second directory on the path: another "vt_dup"
 * (gain -1, shadowed by the first directory's) and "vt_late", found only
 * here, and the "vt_shadow" that runs (gain -1) because the first
 * directory's has no audio output.
 */
#define VT_DUP_GAIN (-1)
#define VT_DUP_NAME "Dup (second)"
#include "vt_gain.h"

static void late_run(LADSPA_Handle h, unsigned long n)
{
	vt_inst *in = (vt_inst *)h;
	for (unsigned long i = 0; i < n; i++)
		in->port[1][i] = in->port[0][i] * 3.0f;
}

static const LADSPA_Descriptor late_desc = {
	.UniqueID = 990020, .Label = "vt_late", .Name = "Late triple",
	.PortCount = 2, .PortDescriptors = vt_gain_ports, .PortNames = vt_gain_names,
	.PortRangeHints = vt_gain_hints, .instantiate = vt_instantiate,
	.connect_port = vt_connect, .run = late_run, .cleanup = vt_cleanup,
};

static const LADSPA_Descriptor shadow_desc = {
	.UniqueID = 990021, .Label = "vt_shadow", .Name = "Shadow (second)",
	.PortCount = 2, .PortDescriptors = vt_gain_ports, .PortNames = vt_gain_names,
	.PortRangeHints = vt_gain_hints, .instantiate = vt_instantiate,
	.connect_port = vt_connect, .run = vt_gain_run, .cleanup = vt_cleanup,
};

const LADSPA_Descriptor *ladspa_descriptor(unsigned long index)
{
	switch (index) {
	case 0:
		return &vt_gain_desc;
	case 1:
		return &late_desc;
	case 2:
		return &shadow_desc;
	default:
		return NULL;
	}
}
