/* Category names, the file's path, and sections switched off with ";;". */
#include "host_api.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "config/config.h"
#include "config/numbers.h"

extern "C" int svx_config_reserved(const char *name)
{
	static const char *const reserved[] = {"settings", "callsigns", "talkgroups", "sip_to_tg", "tg_to_sip"};
	for (const char *r : reserved) {
		if (name && !strcasecmp(name, r)) {
			return 1;
		}
	}
	return 0;
}

extern "C" void svx_config_path(char *out, size_t size)
{
	snprintf(out, size, "%s/%s", ast_config_AST_CONFIG_DIR ? ast_config_AST_CONFIG_DIR : ".",
		SVX_CONFIG_FILE);
}

namespace {

const char *skip_blanks(const char *s)
{
	while (*s == ' ' || *s == '\t') {
		s++;
	}
	return s;
}

void emit_pending(const svx_disabled_section &s,
	void (*emit)(const svx_disabled_section *, void *), void *arg)
{
	if (s.name[0] && !svx_config_reserved(s.name)) {
		emit(&s, arg);
	}
}

/* Applies one "key = value" line of a disabled section. */
void read_key(char *line, svx_disabled_section *s)
{
	char *eq = strchr(line, '=');
	if (!eq) {
		return;
	}
	char *end = eq;
	while (end > line && (end[-1] == ' ' || end[-1] == '\t')) {
		end--;
	}
	*end = '\0';
	const char *value = skip_blanks(eq + 1);
	if (!strcasecmp(line, "host")) {
		ast_copy_string(s->host, value, sizeof(s->host));
	} else if (!strcasecmp(line, "port")) {
		s->port = svx_cfg_int(value);
	} else if (!strcasecmp(line, "standing")) {
		ast_copy_string(s->standing, value, sizeof(s->standing));
	}
}

}  // namespace

extern "C" void svx_config_scan_disabled(const char *path,
	void (*emit)(const svx_disabled_section *s, void *arg), void *arg)
{
	FILE *f = path ? fopen(path, "r") : NULL;
	if (!f) {
		return;
	}
	svx_disabled_section pending = {};
	bool inside = false;
	char buf[512];
	while (fgets(buf, sizeof(buf), f)) {
		const char *s = skip_blanks(buf);
		if (s[0] != ';' || s[1] != ';') {
			continue;
		}
		char line[512];
		ast_copy_string(line, skip_blanks(s + 2), sizeof(line));
		line[strcspn(line, "\r\n")] = '\0';

		if (line[0] == '[') {
			char *close = strchr(line, ']');
			if (!close) {
				continue;
			}
			emit_pending(pending, emit, arg);
			*close = '\0';
			pending = svx_disabled_section();
			ast_copy_string(pending.name, line + 1, sizeof(pending.name));
			pending.port = SVX_DEFAULT_PORT;
			inside = true;
		} else if (inside) {
			read_key(line, &pending);
		}
	}
	fclose(f);
	emit_pending(pending, emit, arg);
}
