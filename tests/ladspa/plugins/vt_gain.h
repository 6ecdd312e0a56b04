/*
 * A fixed-gain mono plug-in "vt_dup" with no controls; each of the two test
 * directories builds it with its own gain, so tests can tell which copy ran.
 */
#ifndef VT_GAIN_H
#define VT_GAIN_H

#include "vt_common.h"

static void vt_gain_run(LADSPA_Handle h, unsigned long n)
{
	vt_inst *in = (vt_inst *)h;
	for (unsigned long i = 0; i < n; i++)
		in->port[1][i] = in->port[0][i] * (LADSPA_Data)VT_DUP_GAIN;
}

static const LADSPA_PortDescriptor vt_gain_ports[] = {
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
};
static const char *const vt_gain_names[] = {"In", "Out"};
static const LADSPA_PortRangeHint vt_gain_hints[] = {{0, 0, 0}, {0, 0, 0}};

static const LADSPA_Descriptor vt_gain_desc = {
	.UniqueID = 990001,
	.Label = "vt_dup",
	.Name = VT_DUP_NAME,
	.Maker = "vesk tests",
	.Copyright = "None",
	.PortCount = 2,
	.PortDescriptors = vt_gain_ports,
	.PortNames = vt_gain_names,
	.PortRangeHints = vt_gain_hints,
	.instantiate = vt_instantiate,
	.connect_port = vt_connect,
	.run = vt_gain_run,
	.cleanup = vt_cleanup,
};

#endif
