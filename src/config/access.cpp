/* Access rules of a section; see access.h for the rule format. */
#include "host_api.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "config/access.h"
#include "config/numbers.h"

/* Rule texts are read up to this many characters. */
#define RULE_TEXT 160

int svx_access_match(const char *pattern, const char *value)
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

/* Splits a rule into at most four fields.  A run of blanks and tabs is one
 * separator: a doubled blank must not shift "deny" out of the action field
 * and turn the rule into an allow.  A field the text does not reach stays
 * NULL. */
static void split_rule(char *text, char *fields[4])
{
	char *cur = text + strspn(text, " \t");
	for (int i = 0; i < 4; i++) {
		if (!*cur) {
			fields[i] = NULL;
			continue;
		}
		fields[i] = cur;
		cur += strcspn(cur, " \t");
		if (*cur) {
			*cur++ = '\0';
			cur += strspn(cur, " \t");
		}
	}
}

/* Any action word but "deny" allows; anything other than "allow" is most
 * likely a typo of "deny", so say so. */
static int rule_action(const char *action, const char *section, const struct ast_variable *rule)
{
	if (!action) {
		return 1;
	}
	if (!strcasecmp(action, "deny")) {
		return 0;
	}
	if (strcasecmp(action, "allow")) {
		ast_log(LOG_WARNING, "VESK: [%s] %s = %s: unknown action '%s' read as allow\n",
			section ? section : "", rule->name, rule->value, action);
	}
	return 1;
}

int svx_access_check(struct ast_config *cfg, const char *section, const char *direction,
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
		/* Checked for every rule walked, so a typo shows before it matters. */
		int allow = rule_action(f[3], section, v);
		if (!svx_access_match(f[1] ? f[1] : "any", ext)) {
			continue;
		}
		if (!svx_access_match(f[2] ? f[2] : "any", tgtext)) {
			continue;
		}
		return allow;
	}
	return 1;
}
