/*
 * Test plug-ins of the first directory on the path:
 *   vt_dup      gain 2 (the second directory's copy has gain -1)
 *   vt_stereo   two inputs, two outputs, each output = 0.5 * its input
 *   vt_meter    audio input and a control output only (an analyser)
 *   vt_ctl      controls c0, c1, c2 around an output control:
 *               out = c0 * in + c1 + c2 (c1 and c2 default to 1 if asked)
 *   vt_ports    odd port names and every kind of range hint, for the catalogue
 *   vt_noinst   instantiate fails
 *   vt_shadow   no audio output here; the second directory's copy runs
 *   VT_FITS     a label of 63 characters (fits a chain entry), gain 2
 *   VT_TOOLONG  a label of 64 characters: can never be named, so never listed
 * plus event counters the tests read through dlsym.
 */
#define VT_DUP_GAIN 2
#define VT_DUP_NAME "Dup (first)"
#include "vt_gain.h"

/* Calls seen by vt_ctl instances, read by the tests. */
int vt_activated, vt_deactivated, vt_cleaned;
float vt_last_rate;

/* ---- vt_stereo ---- */
static void stereo_run(LADSPA_Handle h, unsigned long n)
{
	vt_inst *in = (vt_inst *)h;
	/* Both outputs may share one buffer with both inputs' buffer: read
	 * before writing. */
	for (unsigned long i = 0; i < n; i++) {
		LADSPA_Data l = in->port[0][i], r = in->port[1][i];
		in->port[2][i] = 0.5f * l;
		in->port[3][i] = 0.5f * r;
	}
}
static const LADSPA_PortDescriptor stereo_ports[] = {
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
};
static const char *const stereo_names[] = {"In L", "In R", "Out L", "Out R"};
static const LADSPA_PortRangeHint stereo_hints[4];

/* ---- vt_meter ---- */
static void meter_run(LADSPA_Handle h, unsigned long n)
{
	vt_inst *in = (vt_inst *)h;
	LADSPA_Data peak = 0;
	for (unsigned long i = 0; i < n; i++)
		if (in->port[0][i] > peak)
			peak = in->port[0][i];
	*in->port[1] = peak;
}
static const LADSPA_PortDescriptor meter_ports[] = {
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
};
static const char *const meter_names[] = {"In", "Peak"};
static const LADSPA_PortRangeHint meter_hints[2];

/* ---- vt_ctl ---- */
static void ctl_activate(LADSPA_Handle h)
{
	vt_activated++;
	vt_last_rate = (float)((vt_inst *)h)->rate;
}
static void ctl_deactivate(LADSPA_Handle h) { vt_deactivated++; }
static void ctl_cleanup(LADSPA_Handle h)
{
	vt_cleaned++;
	free(h);
}
static void ctl_run(LADSPA_Handle h, unsigned long n)
{
	vt_inst *in = (vt_inst *)h;
	LADSPA_Data c0 = *in->port[1], c1 = *in->port[3], c2 = *in->port[5];
	for (unsigned long i = 0; i < n; i++)
		in->port[4][i] = c0 * in->port[0][i] + c1 + c2;
	*in->port[2] = 123.0f; /* output control: must be connected */
}
static const LADSPA_PortDescriptor ctl_ports[] = {
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
	LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
};
static const char *const ctl_names[] = {"In", "c0", "meter", "c1", "Out", "c2"};
static const LADSPA_PortRangeHint ctl_hints[] = {
	{0, 0, 0},
	{LADSPA_HINT_DEFAULT_1, 0, 0},
	{0, 0, 0},
	{LADSPA_HINT_DEFAULT_1, 0, 0},
	{0, 0, 0},
	{LADSPA_HINT_DEFAULT_1, 0, 0},
};

/* ---- vt_ports: catalogue cases ---- */
static void copy_run(LADSPA_Handle h, unsigned long n)
{
	vt_inst *in = (vt_inst *)h;
	for (unsigned long i = 0; i < n; i++)
		in->port[1][i] = in->port[0][i];
}
#define BB LADSPA_HINT_BOUNDED_BELOW
#define BA LADSPA_HINT_BOUNDED_ABOVE
#define CTL (LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL)
static const LADSPA_PortDescriptor ports_ports[] = {
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
	CTL, CTL, CTL, CTL, CTL, CTL, CTL, CTL, CTL, CTL, CTL, CTL,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
};
static const char *const ports_names[] = {
	"In", "Out",
	"say \"hi\"\x01\t\\",  /* 2: quote, control byte, tab, backslash */
	NULL,                  /* 3: unnamed */
	"below5",              /* 4 */
	"rate",                /* 5 */
	"low", "middle", "high", "maximum", "hundred", "a440",
	"flags",               /* 12 */
	"inverted",            /* 13: lo >= hi */
	"out meter",           /* 14: output control, not listed */
};
static const LADSPA_PortRangeHint ports_hints[] = {
	{0, 0, 0},
	{0, 0, 0},
	{0, 0, 0},
	{BB | BA, -1, 1},
	{BB, 5, 0},
	{BB | BA | LADSPA_HINT_SAMPLE_RATE | LADSPA_HINT_DEFAULT_MIDDLE, 0.1f, 0.25f},
	{BB | BA | LADSPA_HINT_DEFAULT_LOW, 0, 4},
	{BB | BA | LADSPA_HINT_DEFAULT_MIDDLE, 0, 4},
	{BB | BA | LADSPA_HINT_DEFAULT_HIGH, 0, 4},
	{BA | LADSPA_HINT_DEFAULT_MAXIMUM, 0, 4},
	{LADSPA_HINT_DEFAULT_100, 0, 0},
	{BB | BA | LADSPA_HINT_DEFAULT_440 | LADSPA_HINT_LOGARITHMIC, 20, 2000},
	{LADSPA_HINT_INTEGER | LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_0, 0, 0},
	{BB | BA, 3, 2},
	{0, 0, 0},
};

/* ---- vt_noinst ---- */
static LADSPA_Handle noinst_instantiate(const LADSPA_Descriptor *d, unsigned long rate)
{
	return NULL;
}

/* ---- labels at the length limit ---- */
#define VT_FITS "vt_fits_" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define VT_TOOLONG "vt_toolong_" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"

static const LADSPA_Descriptor descs[] = {
	{
		.UniqueID = 990010, .Label = "vt_stereo", .Name = "Stereo half",
		.PortCount = 4, .PortDescriptors = stereo_ports, .PortNames = stereo_names,
		.PortRangeHints = stereo_hints, .instantiate = vt_instantiate,
		.connect_port = vt_connect, .run = stereo_run, .cleanup = vt_cleanup,
	},
	{
		.UniqueID = 990011, .Label = "vt_meter", .Name = "Meter",
		.PortCount = 2, .PortDescriptors = meter_ports, .PortNames = meter_names,
		.PortRangeHints = meter_hints, .instantiate = vt_instantiate,
		.connect_port = vt_connect, .run = meter_run, .cleanup = vt_cleanup,
	},
	{
		.UniqueID = 990012, .Label = "vt_ctl", .Name = "Controls",
		.PortCount = 6, .PortDescriptors = ctl_ports, .PortNames = ctl_names,
		.PortRangeHints = ctl_hints, .instantiate = vt_instantiate,
		.connect_port = vt_connect, .activate = ctl_activate, .run = ctl_run,
		.deactivate = ctl_deactivate, .cleanup = ctl_cleanup,
	},
	{
		.UniqueID = 990013, .Label = "vt_ports", .Name = NULL,
		.PortCount = 15, .PortDescriptors = ports_ports, .PortNames = ports_names,
		.PortRangeHints = ports_hints, .instantiate = vt_instantiate,
		.connect_port = vt_connect, .run = copy_run, .cleanup = vt_cleanup,
	},
	{
		.UniqueID = 990014, .Label = "vt_noinst", .Name = "No instance",
		.PortCount = 2, .PortDescriptors = vt_gain_ports, .PortNames = vt_gain_names,
		.PortRangeHints = vt_gain_hints, .instantiate = noinst_instantiate,
		.connect_port = vt_connect, .run = copy_run, .cleanup = vt_cleanup,
	},
	{
		.UniqueID = 990015, .Label = "vt_shadow", .Name = "Shadow (first, no output)",
		.PortCount = 2, .PortDescriptors = meter_ports, .PortNames = meter_names,
		.PortRangeHints = meter_hints, .instantiate = vt_instantiate,
		.connect_port = vt_connect, .run = meter_run, .cleanup = vt_cleanup,
	},
	{
		.UniqueID = 990016, .Label = VT_FITS, .Name = "Fits",
		.PortCount = 2, .PortDescriptors = vt_gain_ports, .PortNames = vt_gain_names,
		.PortRangeHints = vt_gain_hints, .instantiate = vt_instantiate,
		.connect_port = vt_connect, .run = vt_gain_run, .cleanup = vt_cleanup,
	},
	{
		.UniqueID = 990017, .Label = VT_TOOLONG, .Name = "Too long",
		.PortCount = 2, .PortDescriptors = vt_gain_ports, .PortNames = vt_gain_names,
		.PortRangeHints = vt_gain_hints, .instantiate = vt_instantiate,
		.connect_port = vt_connect, .run = vt_gain_run, .cleanup = vt_cleanup,
	},
};

const LADSPA_Descriptor *ladspa_descriptor(unsigned long index)
{
	if (index == 0)
		return &vt_gain_desc;
	if (index - 1 < sizeof(descs) / sizeof(descs[0]))
		return &descs[index - 1];
	return NULL;
}
