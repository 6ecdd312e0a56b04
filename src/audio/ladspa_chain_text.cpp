/*
 * Chain texts "[!]label[:v1,v2,...] | ...": parsing into entries and
 * printing entries back.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/ladspa.h"

namespace {

/* Reads the value list "v1,v2,..." into the entry's controls. */
void parse_values(char *list, svx_ladspa_spec *spec)
{
	char *save = nullptr;
	for (char *v = strtok_r(list, ",", &save); v && spec->ncontrols < SVX_LADSPA_MAX_CONTROLS;
	     v = strtok_r(nullptr, ",", &save)) {
		spec->controls[spec->ncontrols++] = (float)strtod(v, nullptr);
	}
}

/* Appends formatted text at *pos, cutting it to what buf can hold. */
void put(char *buf, int size, int *pos, const char *fmt, const char *a, const char *b, const char *c)
{
	if (*pos >= size - 1) {
		return;
	}
	int n = snprintf(buf + *pos, (size_t)(size - *pos), fmt, a, b, c);
	if (n < 0) {
		buf[*pos] = '\0';
		return;
	}
	*pos = (n >= size - *pos) ? size - 1 : *pos + n;
}

} // namespace

extern "C" int svx_audio_parse_ladspa(const char *text, svx_ladspa_spec *specs, int max)
{
	if (!text || !specs || max <= 0) {
		return 0;
	}
	char copy[1024];
	snprintf(copy, sizeof(copy), "%s", text);

	int filled = 0;
	char *save = nullptr;
	for (char *piece = strtok_r(copy, "|", &save); piece && filled < max;
	     piece = strtok_r(nullptr, "|", &save)) {
		svx_ladspa_spec *spec = &specs[filled];
		while (*piece == ' ') {
			piece++;
		}
		memset(spec, 0, sizeof(*spec));
		spec->enabled = 1;
		if (*piece == '!') {
			spec->enabled = 0;
			piece++;
			while (*piece == ' ') {
				piece++;
			}
		}
		char *values = strchr(piece, ':');
		if (values) {
			*values++ = '\0';
		}
		size_t len = strlen(piece);
		while (len > 0 && piece[len - 1] == ' ') {
			piece[--len] = '\0';
		}
		if (len == 0) {
			continue; /* no label: the next piece reuses this entry */
		}
		snprintf(spec->label, sizeof(spec->label), "%s", piece);
		if (values) {
			parse_values(values, spec);
		}
		filled++;
	}
	return filled;
}

extern "C" void svx_audio_ladspa_to_str(const svx_ladspa_spec *specs, int count, char *buf, int size)
{
	if (!buf || size <= 0) {
		return;
	}
	buf[0] = '\0';
	if (!specs || count <= 0) {
		return;
	}
	int pos = 0;
	int written = 0;
	for (int i = 0; i < count; i++) {
		const svx_ladspa_spec *spec = &specs[i];
		if (!spec->label[0]) {
			continue;
		}
		char label[SVX_LADSPA_LABEL_LEN];
		snprintf(label, sizeof(label), "%.*s", SVX_LADSPA_LABEL_LEN - 1, spec->label);
		put(buf, size, &pos, "%s%s%s", written ? " | " : "", spec->enabled ? "" : "!", label);
		written++;
		int n = spec->ncontrols;
		if (n > SVX_LADSPA_MAX_CONTROLS) {
			n = SVX_LADSPA_MAX_CONTROLS;
		}
		for (int k = 0; k < n && pos < size - 1; k++) {
			char num[32];
			snprintf(num, sizeof(num), "%g", (double)spec->controls[k]);
			put(buf, size, &pos, "%s%s%s", k ? "," : ":", num, "");
		}
	}
}
