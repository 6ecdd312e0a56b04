/* Category names, the file's path, and sections switched off with ";;". */
#include "host_api.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "config/config.h"
#include "config/numbers.h"

int svx_config_reserved(const char *name)
{
	static const char *const reserved[] = {"settings", "callsigns", "talkgroups", "sip_to_tg", "tg_to_sip"};
	for (const char *r : reserved) {
		if (name && !strcasecmp(name, r)) {
			return 1;
		}
	}
	return 0;
}

void svx_config_path(char *out, size_t size)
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

/* Cuts trailing blanks and tabs off s in place. */
char *trim_end(char *s)
{
	size_t n = strlen(s);
	while (n && (s[n - 1] == ' ' || s[n - 1] == '\t')) {
		s[--n] = '\0';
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

/* Applies one "key = value" line of a disabled section.  The value ends at
 * a ";" comment, and blanks around key and value do not count, as in the
 * live file. */
void read_key(char *line, svx_disabled_section *s)
{
	char *eq = strchr(line, '=');
	if (!eq) {
		return;
	}
	*eq = '\0';
	trim_end(line);
	char *value = (char *) skip_blanks(eq + 1);
	value[strcspn(value, ";")] = '\0';
	trim_end(value);
	if (!strcasecmp(line, "host")) {
		ast_copy_string(s->host, value, sizeof(s->host));
	} else if (!strcasecmp(line, "port")) {
		s->port = svx_cfg_int(value);
	} else if (!strcasecmp(line, "standing")) {
		ast_copy_string(s->standing, value, sizeof(s->standing));
	}
}

/* The name of a "[name]" line (blanks inside the brackets do not count),
 * or NULL when line is no header.  Cuts line in place. */
char *header_name(char *line)
{
	if (line[0] != '[') {
		return NULL;
	}
	char *close = strchr(line, ']');
	if (!close) {
		return NULL;
	}
	*close = '\0';
	return trim_end((char *) skip_blanks(line + 1));
}

}  // namespace

void svx_config_scan_disabled(const char *path,
	void (*emit)(const svx_disabled_section *s, void *arg), void *arg)
{
	FILE *f = path ? fopen(path, "r") : NULL;
	if (!f) {
		return;
	}
	svx_disabled_section pending = {};
	bool inside = false;
	/* Whole lines, however long: a line read in pieces could start a
	 * phantom section in the middle of a value. */
	char *buf = NULL;
	size_t cap = 0;
	while (getline(&buf, &cap, f) != -1) {
		buf[strcspn(buf, "\r\n")] = '\0';
		char *s = (char *) skip_blanks(buf);
		if (s[0] != ';' || s[1] != ';') {
			/* A live header ends a disabled section: the ";;" keys below
			 * it belong to the live one. */
			if (header_name(s)) {
				emit_pending(pending, emit, arg);
				pending = svx_disabled_section();
				inside = false;
			}
			continue;
		}
		char *line = (char *) skip_blanks(s + 2);
		if (line[0] == '[') {
			char *name = header_name(line);
			if (!name) {
				continue;
			}
			emit_pending(pending, emit, arg);
			pending = svx_disabled_section();
			ast_copy_string(pending.name, name, sizeof(pending.name));
			pending.port = SVX_DEFAULT_PORT;
			inside = true;
		} else if (inside) {
			read_key(line, &pending);
		}
	}
	ast_std_free(buf);
	fclose(f);
	emit_pending(pending, emit, arg);
}
