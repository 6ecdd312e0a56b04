/*
 * Plug-in instances: found by label in the label index, instantiated at
 * 8000 Hz with every port connected, run over blocks in place, destroyed.
 * All buffers are allocated at load time; running allocates nothing.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "audio/ladspa.h"
#include "audio/ladspa_index.h"
#include "audio/ladspa_path.h"
#include "audio/ladspa_range.h"


namespace {

/* Connects every port; false without both an audio input and output. */
bool connect_ports(svx_ladspa_inst *inst, const svx_ladspa_spec *spec)
{
	// Each port's control value lives at values[j], indexed by port number, so values must hold
	// PortCount floats; output controls are connected there too and keep the zero from calloc
	// until the plug-in writes them.
	const LADSPA_Descriptor *d = inst->desc;
	if (!d->PortDescriptors || !d->connect_port) {
		return false;
	}
	int given = spec->ncontrols;
	if (given > SVX_LADSPA_MAX_CONTROLS) {
		given = SVX_LADSPA_MAX_CONTROLS;
	}
	int next = 0;
	// Input control values are taken in port order: with ports audio-in, control, audio-out,
	// control and controls {0.5}, port 1 runs at 0.5 held in its range and port 3 at its range
	// default.
	for (unsigned long j = 0; j < d->PortCount; j++) {
		LADSPA_PortDescriptor pd = d->PortDescriptors[j];
		if (LADSPA_IS_PORT_CONTROL(pd)) {
			/* Controls the entry gives no value for run at the default the
			 * catalogue shows for them: 0.0 would silence many plug-ins. */
			if (LADSPA_IS_PORT_INPUT(pd)) {
				inst->values[j] = next < given ? svx_ladspa_held_value(d, j, spec->controls[next++])
					: svx_ladspa_control_range(d->PortRangeHints ? &d->PortRangeHints[j] : nullptr).def;
			}
			d->connect_port(inst->handle, j, &inst->values[j]);
		} else if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_INPUT(pd)) {
			// Only the first audio input and output are recorded, but every audio input shares
			// inbuf and every audio output shares outbuf.
			if (inst->in_port < 0) {
				inst->in_port = (int)j;
			}
			d->connect_port(inst->handle, j, inst->inbuf);
		} else if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_OUTPUT(pd)) {
			if (inst->out_port < 0) {
				inst->out_port = (int)j;
			}
			d->connect_port(inst->handle, j, inst->outbuf);
		}
	}
	return inst->in_port >= 0 && inst->out_port >= 0;
}

} // namespace

extern "C" svx_ladspa_inst *svx_ladspa_load(const svx_ladspa_spec *spec)
{
	if (!spec || !spec->label[0]) {
		return nullptr;
	}
	svx_ladspa_inst *inst = (svx_ladspa_inst *)calloc(1, sizeof(*inst));
	if (!inst) {
		return nullptr;
	}
	inst->in_port = -1;
	inst->out_port = -1;

	char label[SVX_LADSPA_LABEL_LEN];
	// The copy is terminated even when spec->label fills its whole field, so the lookup always
	// gets a terminated label.
	memcpy(label, spec->label, sizeof(label));
	label[sizeof(label) - 1] = '\0';
	// On success the lookup leaves a library reference of its own in inst->lib; each later failure
	// goes through svx_ladspa_free, which closes it.
	if (!svx_ladspa_lookup(label, &inst->lib, &inst->desc)) {
		svx_ladspa_free(inst);
		return nullptr;
	}
	if (!inst->desc->instantiate) {
		svx_ladspa_free(inst);
		return nullptr;
	}
	inst->handle = inst->desc->instantiate(inst->desc, SVX_LADSPA_RATE);
	if (!inst->handle) {
		svx_ladspa_free(inst);
		return nullptr;
	}

	// At least one slot, since calloc of zero may return NULL and would read as a failed
	// allocation.
	unsigned long slots = inst->desc->PortCount ? inst->desc->PortCount : 1;
	inst->values = (float *)calloc(slots, sizeof(float));
	inst->inbuf = (float *)calloc(SVX_LADSPA_BUF, sizeof(float));
	inst->outbuf = (float *)calloc(SVX_LADSPA_BUF, sizeof(float));
	if (!inst->values || !inst->inbuf || !inst->outbuf || !connect_ports(inst, spec)) {
		svx_ladspa_free(inst);
		return nullptr;
	}

	if (inst->desc->activate) {
		inst->desc->activate(inst->handle);
	}
	// Set even when the plug-in has no activate, because run and deactivate test this flag.
	inst->activated = 1;
	return inst;
}

extern "C" void svx_ladspa_run(svx_ladspa_inst *inst, float *x, int n)
{
	if (!inst || !x || !inst->activated || !inst->desc->run || n <= 0) {
		return;
	}
	// Samples past SVX_LADSPA_BUF are left in x as they were.
	if (n > SVX_LADSPA_BUF) {
		n = SVX_LADSPA_BUF;
	}
	for (int i = 0; i < n; i++) {
		// Samples on a 16-bit scale become floats around plus or minus 1.0 and are scaled back:
		// 16384 goes in as 0.5 and returns as 16384; the result is not clamped.
		inst->inbuf[i] = x[i] * (1.0f / 32768.0f);
	}
	inst->desc->run(inst->handle, (unsigned long)n);
	for (int i = 0; i < n; i++) {
		x[i] = inst->outbuf[i] * 32768.0f;
	}
}

extern "C" void svx_ladspa_free(svx_ladspa_inst *inst)
{
	if (!inst) {
		return;
	}
	if (inst->desc && inst->handle) {
		// Deactivate only follows a completed load; a handle from a load that failed before
		// activation is only cleaned up.
		if (inst->activated && inst->desc->deactivate) {
			inst->desc->deactivate(inst->handle);
		}
		if (inst->desc->cleanup) {
			inst->desc->cleanup(inst->handle);
		}
	}
	if (inst->lib) {
		// Closed after cleanup, since cleanup is code inside the library.
		dlclose(inst->lib);
	}
	free(inst->values);
	free(inst->inbuf);
	free(inst->outbuf);
	free(inst);
}
