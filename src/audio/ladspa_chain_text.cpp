/*
 * Chain texts "[!]label[:v1,v2,...] | ...": parsing into entries, checking
 * that an entry list holds the whole text, and printing entries back.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/ladspa.h"

namespace {

/* One "|"-separated piece of a chain text, as it stands in the text. */
struct piece {
	const char *label;   /* after blanks and "!" */
	size_t label_len;    /* trailing blanks cut; 0 = the piece fills no entry */
	int enabled;
	const char *values;  /* after the ":", or NULL when there is none */
	const char *end;     /* the piece's "|" or terminator */
};

const char *skip_spaces(const char *s, const char *end)
{
	while (s < end && *s == ' ') {
		s++;
	}
	return s;
}

/* Reads the piece that starts at s.  Only spaces count as blanks. */
piece read_piece(const char *s)
{
	piece p = {};
	p.end = s + strcspn(s, "|");
	s = skip_spaces(s, p.end);
	p.enabled = 1;
	if (s < p.end && *s == '!') {
		p.enabled = 0;
		s = skip_spaces(s + 1, p.end);
	}
	const char *colon = (const char *) memchr(s, ':', (size_t) (p.end - s));
	const char *label_end = colon ? colon : p.end;
	while (label_end > s && label_end[-1] == ' ') {
		label_end--;
	}
	p.label = s;
	p.label_len = (size_t) (label_end - s);
	p.values = colon ? colon + 1 : NULL;
	return p;
}

/* Calls f(value) for each non-empty ","-separated value of p; stops when f
 * returns false. */
template <typename F>
void each_value(const piece &p, F f)
{
	for (const char *v = p.values; v && v < p.end;) {
		const char *comma = (const char *) memchr(v, ',', (size_t) (p.end - v));
		const char *value_end = comma ? comma : p.end;
		/* strtod stops at the "," or "|" that ends the value, so it reads the
		 * value in place. */
		if (value_end > v && !f(v)) {
			return;
		}
		v = comma ? comma + 1 : p.end;
	}
}

/* Calls f(piece) for each piece of text; stops when f returns false. */
template <typename F>
void each_piece(const char *text, F f)
{
	for (const char *s = text; *s;) {
		const piece p = read_piece(s);
		if (!f(p)) {
			return;
		}
		s = *p.end ? p.end + 1 : p.end;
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
	int filled = 0;
	each_piece(text, [&](const piece &p) {
		if (p.label_len == 0) {
			return true; /* no label: the next piece takes this entry */
		}
		svx_ladspa_spec *spec = &specs[filled];
		memset(spec, 0, sizeof(*spec));
		spec->enabled = p.enabled;
		snprintf(spec->label, sizeof(spec->label), "%.*s", (int) p.label_len, p.label);
		each_value(p, [&](const char *v) {
			spec->controls[spec->ncontrols++] = (float) strtod(v, NULL);
			return spec->ncontrols < SVX_LADSPA_MAX_CONTROLS;
		});
		return ++filled < max;
	});
	return filled;
}

extern "C" int svx_audio_ladspa_check(const char *text, int max, char *why, size_t why_size)
{
	char reason[160] = "";
	int entries = 0;
	each_piece(text ? text : "", [&](const piece &p) {
		if (p.label_len == 0) {
			return true;
		}
		entries++;
		if (p.label_len > SVX_LADSPA_LABEL_LEN - 1) {
			snprintf(reason, sizeof(reason), "names a plug-in of %zu characters where labels end at %d",
				p.label_len, SVX_LADSPA_LABEL_LEN - 1);
			return false;
		}
		int values = 0;
		each_value(p, [&](const char *) {
			values++;
			return true;
		});
		if (values > SVX_LADSPA_MAX_CONTROLS) {
			snprintf(reason, sizeof(reason), "gives %.*s %d control values where at most %d are read",
				(int) p.label_len, p.label, values, SVX_LADSPA_MAX_CONTROLS);
			return false;
		}
		return true;
	});
	if (!reason[0] && entries > max) {
		snprintf(reason, sizeof(reason), "holds %d plug-ins where at most %d are read", entries, max);
	}
	if (why && why_size) {
		snprintf(why, why_size, "%s", reason);
	}
	return reason[0] ? 0 : 1;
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
