/*
 * Link control from the console: settg, revert, down and up steer the
 * first live channel of a section; down and up fall back to the section's
 * standing trunk when no channel has the section.
 */
#include "host_api.h"

#include <stdint.h>

#include "mutex_guard.h"
#include "cli/cli.h"
#include "cli/cli_entry.h"
#include "cli/held.h"
#include "cli/usage.h"
#include "config/config.h"
#include "trunk/filter.h"

namespace {

const char *const kShared = "  [shared trunk \xE2\x80\x94 affects ALL its nodes]";

/* Nothing to steer: say whether vesk.conf has no such section or has one
 * with neither a call nor a standing link up. */
char *no_section(int fd, const char *section)
{
	if (svx_config_has_section(section)) {
		ast_cli(fd, "VESK/%s: no call and no standing link, nothing to steer\n", section);
	} else {
		ast_cli(fd, "No such VESK section: %s\n", section);
	}
	return CLI_FAILURE;
}

/* settg and revert steer a call: a standing link without one has no TG of
 * its own to switch. */
char *not_a_call(int fd, const char *section)
{
	char name[sizeof(((svx_trunk *) 0)->section)] = "";
	{
		/* Printed only after the locks are gone. */
		svx_trunk_hold hold(NULL);
		const svx_trunk *t = hold.standing(section);
		if (t) {
			ast_copy_string(name, t->section, sizeof(name));
		}
	}
	if (!name[0]) {
		return no_section(fd, section);
	}
	ast_cli(fd, "VESK/%s: no call up; a standing link has no TG of its own to switch\n", name);
	return CLI_FAILURE;
}

/* Breaks t's link and holds it down; the worker closes the socket.  The
 * caller holds t. */
void hold_down(svx_trunk *t)
{
	t->held_down = 1;
	trunk_kick(t);
}

}  // namespace

/* A TG word: decimal digits only, non-zero.  Returns 1 with *tg set, 0
 * for anything else, -1 for a number above 4294967295. */
static int svx_cli_parse_tg(const char *word, uint32_t *tg)
{
	if (!word || !*word) {
		return 0;
	}
	uint64_t v = 0;
	for (const char *c = word; *c; c++) {
		if (*c < '0' || *c > '9') {
			return 0;
		}
		v = v * 10 + (uint64_t) (*c - '0');
		if (v > UINT32_MAX) {
			return -1;
		}
	}
	*tg = (uint32_t) v;
	return v != 0;
}

char *handle_svx_settg(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *r = svx_cli_setup_argc(e, cmd, a, SVX_CMD_SETTG, SVX_USAGE_SETTG, 4);
	if (r != CLI_NOT_RUN) {
		return r;
	}
	uint32_t tg = 0;
	int parsed = svx_cli_parse_tg(a->argv[3], &tg);
	if (parsed < 0) {
		ast_cli(a->fd, "TG %s is above 4294967295\n", a->argv[3]);
		return CLI_FAILURE;
	}
	if (parsed == 0) {
		ast_cli(a->fd, "TG must be a non-zero number\n");
		return CLI_FAILURE;
	}
	svx_held_channel p(a->argv[2]);
	if (!p) {
		return not_a_call(a->fd, a->argv[2]);
	}
	{
		svx_trunk_hold hold(p.get());
		svx_set_tg(p.get(), tg);
	}
	ast_cli(a->fd, "VESK/%s: TG -> %u\n", p.get()->section, tg);
	return CLI_SUCCESS;
}

char *handle_svx_revert(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *r = svx_cli_setup_argc(e, cmd, a, SVX_CMD_REVERT, SVX_USAGE_REVERT, 3);
	if (r != CLI_NOT_RUN) {
		return r;
	}
	svx_held_channel p(a->argv[2]);
	if (!p) {
		return not_a_call(a->fd, a->argv[2]);
	}
	uint32_t tg;
	{
		svx_trunk_hold hold(p.get());
		svx_revert_tg(p.get());
		tg = p.get()->default_tg;
	}
	ast_cli(a->fd, "VESK/%s: TG -> default %u\n", p.get()->section, tg);
	return CLI_SUCCESS;
}

char *handle_svx_down(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *r = svx_cli_setup_argc(e, cmd, a, SVX_CMD_DOWN, SVX_USAGE_DOWN, 3);
	if (r != CLI_NOT_RUN) {
		return r;
	}
	svx_held_channel p(a->argv[2]);
	char section[sizeof(p.get()->section)];
	bool missing = false;
	bool attached = false;
	bool shared = false;
	{
		/* Printed only after the locks are gone: a slow console must not
		 * hold up calls. */
		svx_trunk_hold hold(p.get());
		svx_trunk *t = p ? hold.trunk() : hold.standing(a->argv[2]);
		missing = !p && !t;
		if (!missing) {
			ast_copy_string(section, p ? p.get()->section : t->section, sizeof(section));
		}
		if (t) {
			hold_down(t);
			attached = true;
			shared = t->node_count > 1;
		}
	}
	if (missing) {
		return no_section(a->fd, a->argv[2]);
	}
	if (!attached) {
		ast_cli(a->fd, "VESK/%s: no trunk attached\n", section);
		return CLI_FAILURE;
	}
	ast_cli(a->fd, "VESK/%s: link DOWN (held)%s\n", section, shared ? kShared : "");
	return CLI_SUCCESS;
}

char *handle_svx_up(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *r = svx_cli_setup_argc(e, cmd, a, SVX_CMD_UP, SVX_USAGE_UP, 3);
	if (r != CLI_NOT_RUN) {
		return r;
	}
	svx_held_channel p(a->argv[2]);
	char section[sizeof(p.get()->section)];
	char monitor[sizeof(((svx_trunk *) 0)->monitor)] = "";
	bool shared = false;
	bool found;
	{
		svx_trunk_hold hold(p.get());
		svx_trunk *t = hold.trunk();
		if (p) {
			svx_revert_tg(p.get());
			ast_copy_string(section, p.get()->section, sizeof(section));
		} else {
			/* A standing trunk with no channel has no TG of its own to restore. */
			t = hold.standing(a->argv[2]);
			if (t) {
				ast_copy_string(section, t->section, sizeof(section));
				ast_copy_string(monitor, t->monitor, sizeof(monitor));
			}
		}
		if (t) {
			/* At once, also when the link is only waiting to dial again. */
			t->held_down = 0;
			t->dial_now = 1;
			trunk_wake(t);
			shared = t->node_count > 1;
		}
		found = p || t;
	}
	if (!found) {
		return no_section(a->fd, a->argv[2]);
	}
	const char *marker = shared ? "  [shared trunk]" : "";
	if (p) {
		ast_cli(a->fd, "VESK/%s: link UP (default TG %u)%s\n", section, p.get()->default_tg, marker);
	} else {
		ast_cli(a->fd, "VESK/%s: link UP (standing, TGs '%s')%s\n", section, monitor, marker);
	}
	return CLI_SUCCESS;
}
