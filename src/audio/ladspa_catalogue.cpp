/*
 * The JSON catalogue of installed plug-ins for the web panel's chain
 * editor: what the label index holds (each label once, the copy the loader
 * loads), with its input controls, their ranges and defaults.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/ladspa.h"
#include "audio/ladspa_index.h"
#include "audio/ladspa_range.h"
#include "text/json_text.h"

namespace {

struct catalogue {
	svx_strbuf out;
	int plugins;    /* plug-in objects written */
};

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

void append_control(svx_strbuf *sb, bool first, const char *name, const LADSPA_PortRangeHint *hint)
{
	LADSPA_PortRangeHintDescriptor h = hint ? hint->HintDescriptor : 0;
	svx_ladspa_range r = svx_ladspa_control_range(hint);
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

/* Lists one plug-in of the index: each can run, and is the copy the loader
 * would load. */
void list_plugin(const LADSPA_Descriptor *d, void *ctx)
{
	catalogue *c = (catalogue *)ctx;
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
	free(controls.data);
}

} // namespace

extern "C" char *svx_audio_ladspa_enumerate_json(void)
{
	catalogue c = {};
	svx_strbuf_append(&c.out, "[");
	if (!c.out.data) {
		return nullptr;
	}
	/* Listing is when newly installed plug-ins are looked for. */
	svx_ladspa_index_rescan();
	svx_ladspa_index_each(list_plugin, &c);
	svx_strbuf_append(&c.out, "]");
	return c.out.failed ? nullptr : c.out.data;
}
