/* Access rules of a section; see access.h for the rule format. */
#include "host_api.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "config/access.h"
#include "config/numbers.h"

/* Rule texts are read up to this many characters. */
#define RULE_TEXT 160

extern "C" int svx_access_match(const char *pattern, const char *value)
{
	if (!pattern || !*pattern) {
		return 0;
	}
	if (!strcasecmp(pattern, "any")) {
		return 1;
	}
	if (!value || !*value) {
		return 0;
	}
	const char *dash = strchr(pattern, '-');
	if (dash && dash != pattern) {
		long long a = svx_cfg_leading_int(pattern);
		long long b = svx_cfg_leading_int(dash + 1);
		long long v = svx_cfg_leading_int(value);
		long long lo = a < b ? a : b;
		long long hi = a < b ? b : a;
		return v >= lo && v <= hi;
	}
	return strcmp(pattern, value) == 0;
}

/* Splits a rule into at most four fields, each ended by one blank or tab.
 * A field the text does not reach stays NULL; two separators in a row give
 * an empty field. */
static void split_rule(char *text, char *fields[4])
{
	char *cur = text;
	for (int i = 0; i < 4; i++) {
		fields[i] = cur ? strsep(&cur, " \t") : NULL;
	}
}

extern "C" int svx_access_check(struct ast_config *cfg, const char *section, const char *direction,
	const char *ext, unsigned int tg)
{
	char tgtext[16];
	snprintf(tgtext, sizeof(tgtext), "%u", tg);

	for (struct ast_variable *v = ast_variable_browse(cfg, section); v; v = v->next) {
		if (!v->name || strncmp(v->name, "access_", 7) || !v->value) {
			continue;
		}
		char rule[RULE_TEXT];
		ast_copy_string(rule, v->value, sizeof(rule));
		char *f[4];
		split_rule(rule, f);

		if (!f[0] || !*f[0]) {
			continue;
		}
		if (strcasecmp(f[0], "both") && strcasecmp(f[0], direction ? direction : "")) {
			continue;
		}
		if (!svx_access_match(f[1] ? f[1] : "any", ext)) {
			continue;
		}
		if (!svx_access_match(f[2] ? f[2] : "any", tgtext)) {
			continue;
		}
		return (f[3] && !strcasecmp(f[3], "deny")) ? 0 : 1;
	}
	return 1;
}
