/*
 * The JSON catalogue of installed plug-ins for the web panel's chain
 * editor: every plug-in with audio in and out, its input controls with
 * ranges and defaults, each label once (the first on the search path wins).
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/ladspa.h"
#include "audio/ladspa_path.h"

#define SVX_LADSPA_CATALOGUE_LABELS 512

namespace {

struct catalogue {
	svx_strbuf out;
	int plugins;    /* plug-in objects written */
	char seen[SVX_LADSPA_CATALOGUE_LABELS][SVX_LADSPA_LABEL_LEN];
	int nseen;
};

bool remembered(const catalogue *c, const char *label)
{
	for (int i = 0; i < c->nseen; i++) {
		if (strncmp(c->seen[i], label, SVX_LADSPA_LABEL_LEN - 1) == 0) {
			return true;
		}
	}
	return false;
}

void remember(catalogue *c, const char *label)
{
	if (c->nseen < SVX_LADSPA_CATALOGUE_LABELS) {
		snprintf(c->seen[c->nseen++], SVX_LADSPA_LABEL_LEN, "%s", label);
	}
}

/* A number for JSON; "%g" of an infinity or NaN is not JSON, so those are null. */
void append_num(svx_strbuf *sb, float v)
{
	char num[32];
	if (isfinite(v)) {
		snprintf(num, sizeof(num), "%g", (double)v);
	} else {
		snprintf(num, sizeof(num), "null");
	}
	svx_strbuf_append(sb, num);
}

struct range {
	float lo, hi, def;
};

/* The control's range and default from its hints, as the panel shows them. */
range control_range(const LADSPA_PortRangeHint *hint)
{
	LADSPA_PortRangeHintDescriptor h = hint ? hint->HintDescriptor : 0;
	float lower = hint ? hint->LowerBound : 0.0f;
	float upper = hint ? hint->UpperBound : 0.0f;
	float m = LADSPA_IS_HINT_SAMPLE_RATE(h) ? (float)SVX_LADSPA_RATE : 1.0f;
	bool below = LADSPA_IS_HINT_BOUNDED_BELOW(h);
	bool above = LADSPA_IS_HINT_BOUNDED_ABOVE(h);

	range r;
	if (below) {
		r.lo = lower * m;
		r.hi = above ? upper * m : r.lo + 1.0f;
	} else {
		r.lo = 0.0f;
		r.hi = above ? upper * m : 1.0f;
	}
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
		r.def = r.lo;
		break;
	}
	return r;
}

void append_control(svx_strbuf *sb, bool first, const char *name, const LADSPA_PortRangeHint *hint)
{
	LADSPA_PortRangeHintDescriptor h = hint ? hint->HintDescriptor : 0;
	range r = control_range(hint);
	svx_strbuf_append(sb, first ? "{\"name\":" : ",{\"name\":");
	svx_json_str(sb, name);
	svx_strbuf_append(sb, ",\"min\":");
	append_num(sb, r.lo);
	svx_strbuf_append(sb, ",\"max\":");
	append_num(sb, r.hi);
	svx_strbuf_append(sb, ",\"def\":");
	append_num(sb, r.def);
	svx_strbuf_append(sb, ",\"integer\":");
	svx_strbuf_append(sb, LADSPA_IS_HINT_INTEGER(h) ? "true" : "false");
	svx_strbuf_append(sb, ",\"toggled\":");
	svx_strbuf_append(sb, LADSPA_IS_HINT_TOGGLED(h) ? "true" : "false");
	svx_strbuf_append(sb, "}");
}

/* Lists one descriptor when it has audio in and out and a new label. */
void list_plugin(catalogue *c, const LADSPA_Descriptor *d)
{
	if (!d->Label || remembered(c, d->Label) || d->PortCount == 0) {
		return;
	}
	int ain = 0, aout = 0, ncontrols = 0;
	svx_strbuf controls = {};
	svx_strbuf_append(&controls, "[");
	for (unsigned long j = 0; d->PortDescriptors && j < d->PortCount; j++) {
		LADSPA_PortDescriptor pd = d->PortDescriptors[j];
		if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_INPUT(pd)) {
			ain++;
		} else if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_OUTPUT(pd)) {
			aout++;
		}
		if (LADSPA_IS_PORT_INPUT(pd) && LADSPA_IS_PORT_CONTROL(pd)) {
			const char *name = d->PortNames && d->PortNames[j] ? d->PortNames[j] : "ctl";
			const LADSPA_PortRangeHint *hint = d->PortRangeHints ? &d->PortRangeHints[j] : nullptr;
			append_control(&controls, ncontrols == 0, name, hint);
			ncontrols++;
		}
	}
	svx_strbuf_append(&controls, "]");

	if (ain > 0 && aout > 0) {
		remember(c, d->Label);
		svx_strbuf *sb = &c->out;
		svx_strbuf_append(sb, c->plugins ? ",{\"label\":" : "{\"label\":");
		svx_json_str(sb, d->Label);
		svx_strbuf_append(sb, ",\"name\":");
		svx_json_str(sb, d->Name ? d->Name : d->Label);
		svx_strbuf_append(sb, ",\"mono\":");
		svx_strbuf_append(sb, ain == 1 && aout == 1 ? "true" : "false");
		svx_strbuf_append(sb, ",\"controls\":");
		if (controls.failed) {
			/* A plug-in listed without its controls would mislead the panel. */
			svx_strbuf_fail(sb);
		}
		svx_strbuf_append(sb, controls.data);
		svx_strbuf_append(sb, "}");
		c->plugins++;
	}
	free(controls.data);
}

int list_library(void *lib, LADSPA_Descriptor_Function fn, void *ctx)
{
	catalogue *c = (catalogue *)ctx;
	for (unsigned long i = 0;; i++) {
		const LADSPA_Descriptor *d = fn(i);
		if (!d) {
			return 0; /* listed: close the library and go on */
		}
		list_plugin(c, d);
	}
}

} // namespace

extern "C" char *svx_audio_ladspa_enumerate_json(void)
{
	/* The label table is 32 KiB: keep it off the console thread's stack. */
	catalogue *c = (catalogue *)calloc(1, sizeof(catalogue));
	if (!c) {
		return nullptr;
	}
	svx_strbuf_append(&c->out, "[");
	if (!c->out.data) {
		free(c);
		return nullptr;
	}
	svx_ladspa_walk(list_library, c);
	svx_strbuf_append(&c->out, "]");
	char *text = c->out.failed ? nullptr : c->out.data;
	free(c);
	return text;
}
