/* Standing trunks and TG-to-SIP origination. */
#include "host_api.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "mutex_guard.h"
#include "chan_vesk.h"
#include "config/access.h"
#include "config/config.h"
#include "config/numbers.h"
#include "trunk/filter.h"
#include "trunk/registry_internal.h"
#include "trunk/standing.h"

namespace {

#define SVX_DEFAULT_CONTEXT "from-internal"
#define SVX_RING_TIMEOUT_MS 30000

/* The monitor list as the filter wants it: tokens split at commas, blanks
 * and tabs, joined with ","; a token that does not fit whole is left out. */
void monitor_list(const char *value, char out[256])
{
	char buf[256];
	ast_copy_string(buf, value ? value : "", sizeof(buf));
	out[0] = '\0';
	size_t len = 0;
	char *save = NULL;
	for (char *tok = strtok_r(buf, ", \t", &save); tok; tok = strtok_r(NULL, ", \t", &save)) {
		int n = snprintf(out + len, 256 - len, "%s%s", len ? "," : "", tok);
		if (n < 0 || (size_t) n >= 256 - len) {
			out[len] = '\0';
			continue;
		}
		len += (size_t) n;
	}
}

/* The endpoint of a standing section: satellite_id wins over login and
 * secret over password whenever they are present, even empty.  False when
 * host or login is missing. */
bool standing_endpoint(struct ast_config *cfg, const char *cat, svx_endpoint *e)
{
	*e = svx_endpoint();
	const char *host = ast_variable_retrieve(cfg, cat, "host");
	const char *login = svx_config_either(cfg, cat, "satellite_id", "login");
	const char *password = svx_config_either(cfg, cat, "secret", "password");
	if (!host || !*host || !login || !*login) {
		return false;
	}
	const char *port = ast_variable_retrieve(cfg, cat, "port");
	const char *priority = ast_variable_retrieve(cfg, cat, "priority");
	ast_copy_string(e->host, host, sizeof(e->host));
	e->port = port ? svx_cfg_int(port) : SVX_DEFAULT_PORT;
	ast_copy_string(e->login, login, sizeof(e->login));
	ast_copy_string(e->password, password ? password : "", sizeof(e->password));
	e->priority = priority ? svx_cfg_uint(priority) : 0;
	return true;
}

void start_section(struct ast_config *cfg, const char *cat)
{
	svx_endpoint e;
	if (!standing_endpoint(cfg, cat, &e)) {
		ast_log(LOG_WARNING, "VESK[%s]: standing trunk needs host + satellite_id\n", cat);
		return;
	}
	const char *monitor_value = ast_variable_retrieve(cfg, cat, "monitor");
	char monitor[256];
	monitor_list(monitor_value, monitor);
	if (!monitor[0]) {
		/* The link comes up, but no talker can ever ring an extension. */
		ast_log(LOG_WARNING, "VESK[%s]: standing trunk has no 'monitor' TGs; it will ring nothing\n", cat);
	}

	svx_mutex_guard g(&svx_trunks_lock);
	svx_trunk *t = trunk_lookup(&e);
	const bool created = !t;
	if (created && !(t = trunk_create(&e))) {
		return; /* the table full has been logged */
	}
	t->standing = 1;
	ast_copy_string(t->section, cat, sizeof(t->section));
	{
		svx_mutex_guard n(&t->nodes_lock);
		ast_copy_string(t->monitor, monitor, sizeof(t->monitor));
		trunk_rebuild_filter_locked(t);
	}
	if (!created) {
		return;
	}
	if (trunk_start_worker(t)) {
		/* Started before anyone can find the trunk: without a worker it
		 * goes again, and no call is left on it. */
		trunk_unlist_locked(t);
		trunk_free(t);
		ast_log(LOG_ERROR, "VESK[%s]: cannot start standing worker\n", cat);
		return;
	}
	ast_verb(2, "VESK[%s]: standing trunk up (TGs '%s')\n", cat, monitor);
}

}  // namespace

void svx_standing_up(void)
{
	struct ast_config *cfg = svx_config_load();
	if (!cfg) {
		return;
	}
	for (char *cat = ast_category_browse(cfg, NULL); cat; cat = ast_category_browse(cfg, cat)) {
		if (svx_config_reserved(cat)) {
			continue;
		}
		const char *standing = ast_variable_retrieve(cfg, cat, "standing");
		if (standing && ast_true(standing)) {
			start_section(cfg, cat);
		}
	}
	ast_config_destroy(cfg);
}

int svx_standing_endpoint(const char *section, svx_endpoint *e)
{
	if (!section) {
		return -1;
	}
	svx_mutex_guard g(&svx_trunks_lock);
	for (svx_trunk *t : svx_trunks) {
		if (t && t->standing && !strcasecmp(t->section, section)) {
			*e = svx_endpoint();
			ast_copy_string(e->host, t->host, sizeof(e->host));
			e->port = t->port;
			ast_copy_string(e->login, t->login, sizeof(e->login));
			ast_copy_string(e->password, t->password, sizeof(e->password));
			e->priority = t->priority;
			return 0;
		}
	}
	return -1;
}

void svx_originate_tg2sip(svx_trunk *t, uint32_t tg, const char *talker)
{
	char tgtext[16];
	snprintf(tgtext, sizeof(tgtext), "%u", tg);

	struct ast_config *cfg = svx_config_load();
	if (!cfg) {
		svx_orig_clear(t, tg);
		return;
	}
	const char *mapped = ast_variable_retrieve(cfg, "tg_to_sip", tgtext);
	if (!mapped || !*mapped) {
		ast_config_destroy(cfg);
		svx_orig_clear(t, tg);
		return;
	}
	char exten[64];
	ast_copy_string(exten, mapped, sizeof(exten));
	if (!svx_access_check(cfg, t->section, "tg2sip", exten, tg)) {
		ast_log(LOG_NOTICE, "VESK[%s]: TG %u -> %s denied by access list\n", t->section, tg, exten);
		ast_config_destroy(cfg);
		svx_orig_clear(t, tg);
		return;
	}
	char context[80];
	const char *ctx = ast_variable_retrieve(cfg, t->section, "pbx_context");
	ast_copy_string(context, ctx && *ctx ? ctx : SVX_DEFAULT_CONTEXT, sizeof(context));
	ast_config_destroy(cfg);

	/* A typing error in tg_to_sip or pbx_context would otherwise make the
	 * host answer the leg and drop it, over and over, without a word. */
	if (!ast_exists_extension(NULL, context, exten, 1, NULL)) {
		ast_log(LOG_WARNING, "VESK[%s]: TG %u -> %s@%s: no such extension in the dial plan\n", t->section, tg,
			exten, context);
		svx_orig_clear(t, tg);
		return;
	}

	char addr[160];
	snprintf(addr, sizeof(addr), "%s/%u/svxin", t->section, tg);
	char name[64];
	ast_copy_string(name, talker && *talker ? talker : "SVX", sizeof(name));
	ast_verb(3, "VESK[%s]: TG %u active ('%s') -> ringing %s@%s\n", t->section, tg, name, exten, context);

	const struct ast_channel_tech *tech = ast_get_channel_tech(SVX_TECH_TYPE);
	int reason = 0;
	int res = ast_pbx_outgoing_exten(SVX_TECH_TYPE, tech ? tech->capabilities : NULL, addr, SVX_RING_TIMEOUT_MS,
		context, exten, 1, &reason, 0, tgtext, name, NULL, NULL, NULL, 0, NULL);
	if (res) {
		ast_log(LOG_WARNING, "VESK[%s]: originate TG %u -> %s failed\n", t->section, tg, exten);
		svx_orig_clear(t, tg);
	}
}
