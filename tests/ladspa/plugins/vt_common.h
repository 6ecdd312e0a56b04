/*
 * Small helpers for the test plug-ins: a plug-in instance is an array of
 * port pointers plus the sample rate it was made for.
 */
#ifndef VT_COMMON_H
#define VT_COMMON_H

#include <stdlib.h>

#include <ladspa.h>

#define VT_MAX_PORTS 16

typedef struct vt_inst {
	const LADSPA_Descriptor *desc;
	unsigned long rate;
	LADSPA_Data *port[VT_MAX_PORTS];
} vt_inst;

static LADSPA_Handle vt_instantiate(const LADSPA_Descriptor *d, unsigned long rate)
{
	vt_inst *in = (vt_inst *)calloc(1, sizeof(*in));
	if (in) {
		in->desc = d;
		in->rate = rate;
	}
	return in;
}

static void vt_connect(LADSPA_Handle h, unsigned long port, LADSPA_Data *where)
{
	if (port < VT_MAX_PORTS)
		((vt_inst *)h)->port[port] = where;
}

static void vt_cleanup(LADSPA_Handle h)
{
	free(h);
}

#endif
