/*
 * Plug-in instances: found by label on the search path, instantiated at
 * 8000 Hz with every port connected, run over blocks in place, destroyed.
 * All buffers are allocated at load time; running allocates nothing.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "audio/ladspa.h"
#include "audio/ladspa_path.h"


namespace {

struct find_ctx {
	const char *label;
	void *lib;
	const LADSPA_Descriptor *desc;
};

/* Keeps the first library holding a descriptor with the wanted label. */
int find_label(void *lib, LADSPA_Descriptor_Function fn, void *ctx)
{
	find_ctx *f = (find_ctx *)ctx;
	for (unsigned long i = 0;; i++) {
		const LADSPA_Descriptor *d = fn(i);
		if (!d) {
			return 0;
		}
		if (d->Label && strcmp(d->Label, f->label) == 0) {
			f->lib = lib;
			f->desc = d;
			return 1;
		}
	}
}

/* Connects every port; false without both an audio input and output. */
bool connect_ports(svx_ladspa_inst *inst, const svx_ladspa_spec *spec)
{
	const LADSPA_Descriptor *d = inst->desc;
	if (!d->PortDescriptors || !d->connect_port) {
		return false;
	}
	int given = spec->ncontrols;
	if (given > SVX_LADSPA_MAX_CONTROLS) {
		given = SVX_LADSPA_MAX_CONTROLS;
	}
	int next = 0;
	for (unsigned long j = 0; j < d->PortCount; j++) {
		LADSPA_PortDescriptor pd = d->PortDescriptors[j];
		if (LADSPA_IS_PORT_CONTROL(pd)) {
			if (LADSPA_IS_PORT_INPUT(pd) && next < given) {
				inst->values[j] = spec->controls[next++];
			}
			d->connect_port(inst->handle, j, &inst->values[j]);
		} else if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_INPUT(pd)) {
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
	memcpy(label, spec->label, sizeof(label));
	label[sizeof(label) - 1] = '\0';
	find_ctx f = {label, nullptr, nullptr};
	if (!svx_ladspa_walk(find_label, &f)) {
		svx_ladspa_free(inst);
		return nullptr;
	}
	inst->lib = f.lib;
	inst->desc = f.desc;
	if (!inst->desc->instantiate) {
		svx_ladspa_free(inst);
		return nullptr;
	}
	inst->handle = inst->desc->instantiate(inst->desc, SVX_LADSPA_RATE);
	if (!inst->handle) {
		svx_ladspa_free(inst);
		return nullptr;
	}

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
	inst->activated = 1;
	return inst;
}

extern "C" void svx_ladspa_run(svx_ladspa_inst *inst, float *x, int n)
{
	if (!inst || !x || !inst->activated || !inst->desc->run || n <= 0) {
		return;
	}
	if (n > SVX_LADSPA_BUF) {
		n = SVX_LADSPA_BUF;
	}
	for (int i = 0; i < n; i++) {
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
		if (inst->activated && inst->desc->deactivate) {
			inst->desc->deactivate(inst->handle);
		}
		if (inst->desc->cleanup) {
			inst->desc->cleanup(inst->handle);
		}
	}
	if (inst->lib) {
		dlclose(inst->lib);
	}
	free(inst->values);
	free(inst->inbuf);
	free(inst->outbuf);
	free(inst);
}
