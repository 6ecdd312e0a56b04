/* Loading one endpoint section of vesk.conf for a call. */
#include "host_api.h"

#include <climits>
#include <cmath>
#include <stdio.h>
#include <string.h>

#include "audio/audio.h"
#include "audio/ladspa.h"
#include "config/access.h"
#include "config/config.h"
#include "config/numbers.h"
#include "config/real_keys.h"

namespace {

/* Read access to one category of a loaded configuration. */
struct section_reader {
	struct ast_config *cfg;
	const char *cat;

	const char *get(const char *key) const { return ast_variable_retrieve(cfg, cat, key); }
	bool has(const char *key) const { return get(key) != NULL; }

	/* Copies a present key into dst (cut to fit); absent keys leave dst. */
	bool text(const char *key, char *dst, size_t size) const
	{
		const char *v = get(key);
		if (v) {
			ast_copy_string(dst, v, size);
		}
		return v != NULL;
	}
	int integer(const char *key, int dflt) const
	{
		const char *v = get(key);
		return v ? svx_cfg_int(v) : dflt;
	}
	uint32_t uinteger(const char *key, uint32_t dflt) const
	{
		const char *v = get(key);
		return v ? svx_cfg_uint(v) : dflt;
	}
	/* A real within the bounds of its kind; an absent or refused value
	 * gives dflt. */
	float real(svx_real_kind kind, const char *key, float dflt = 0.0f) const
	{
		float v = dflt;
		svx_cfg_real_checked(kind, cat, key, get(key), &v);
		return v;
	}
	int truth(const char *key) const
	{
		const char *v = get(key);
		return v && ast_true(v) ? 1 : 0;
	}
};

int clamp(int v, int lo, int hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

/* The equaliser list: up to seven dB values split at commas and blanks; a
 * refused item leaves its band at 0 dB. */
void read_eq(const section_reader &r, const char *key, float eq[SVX_EQ_BANDS])
{
	struct where {
		const char *section;
		const char *key;
	} w = {r.cat, key};
	svx_cfg_read_eq(r.get(key), eq, [](int, const char *item, void *arg) {
		const where *at = (const where *) arg;
		svx_cfg_real_refused(SVX_REAL_EQ_BAND, at->section, at->key, item);
	}, &w);
}

/* A plug-in chain is used whole or not at all: a chain the entries cannot
 * hold would otherwise lose plug-ins or controls without a word. */
int read_chain(const section_reader &r, const char *key, svx_ladspa_spec *specs)
{
	const char *text = r.get(key);
	char why[160];
	if (!svx_audio_ladspa_check(text, SVX_LADSPA_MAX_CHAIN, why, sizeof(why))) {
		ast_log(LOG_WARNING, "VESK/%s: %s %s; none of its plug-ins is used\n", r.cat, key, why);
		return 0;
	}
	return svx_audio_parse_ladspa(text, specs, SVX_LADSPA_MAX_CHAIN);
}

/* One direction's audio settings; prefix is "rx_" or "tx_". */
void read_audio(const section_reader &r, const char *prefix, float gain, int agc, svx_audio_cfg *cfg)
{
	char key[32];
	auto k = [&](const char *name) {
		snprintf(key, sizeof(key), "%s%s", prefix, name);
		return key;
	};

	*cfg = svx_audio_cfg();
	cfg->gain = gain;
	cfg->agc = agc;
	cfg->agc_target = r.real(SVX_REAL_AGC_TARGET, k("agc_target"));
	/* A refused dB ceiling counts as absent, so the linear key applies. */
	float db;
	if (svx_cfg_real_checked(SVX_REAL_LIM_CEIL_DB, r.cat, k("lim_ceil_db"), r.get(k("lim_ceil_db")), &db)) {
		cfg->lim_ceil = 32767.0f * powf(10.0f, db / 20.0f);
	} else {
		cfg->lim_ceil = r.real(SVX_REAL_LIM_CEIL, k("lim_ceil"));
	}
	cfg->eq_on = r.truth(k("eq_on"));
	read_eq(r, k("eq"), cfg->eq);
	cfg->ladspa_count = read_chain(r, k("ladspa"), cfg->ladspa);
}

/* A key's value when present and not empty, else NULL. */
const char *non_empty(const char *v)
{
	return (v && *v) ? v : NULL;
}

}  // namespace

int svx_load_section(const char *section, uint32_t dial_tg, int svxin, const char *caller,
	svx_pvt *p, svx_endpoint *e, int *max_dialout, int *access_ok)
{
	struct ast_config *cfg = svx_config_load();
	if (!cfg) {
		ast_log(LOG_ERROR, "VESK: cannot load vesk.conf\n");
		return -1;
	}
	if (!section || !ast_variable_browse(cfg, section)) {
		ast_log(LOG_ERROR, "VESK: no [%s] section in vesk.conf\n", section ? section : "");
		ast_config_destroy(cfg);
		return -1;
	}
	const section_reader r = {cfg, section};
	const char *who = non_empty(caller);

	ast_copy_string(p->section, section, sizeof(p->section));
	*e = svx_endpoint();

	/* Link and node identity. */
	r.text("host", e->host, sizeof(e->host));
	const char *login = svx_config_either(cfg, section, "satellite_id", "login");
	const char *password = svx_config_either(cfg, section, "secret", "password");
	ast_copy_string(e->login, login ? login : "", sizeof(e->login));
	ast_copy_string(e->password, password ? password : "", sizeof(e->password));
	r.text("suffix", p->suffix, sizeof(p->suffix));
	r.text("nodeinfo", p->nodeinfo, sizeof(p->nodeinfo));
	r.text("filter", p->filter, sizeof(p->filter));
	e->priority = r.uinteger("priority", 0);
	/* A port the link could never reach fails the call here, with a reason,
	 * rather than as endless connection failures. */
	char port_text[32] = "";
	r.text("port", port_text, sizeof(port_text));
	e->port = r.integer("port", SVX_DEFAULT_PORT);

	/* Talk group: dial argument, then the caller's sip_to_tg entry (not on
	 * TG-to-SIP legs), then tg, then default_tg. */
	uint32_t tg = dial_tg;
	const char *mapped = who ? non_empty(ast_variable_retrieve(cfg, "sip_to_tg", who)) : NULL;
	if (!tg && !svxin && mapped) {
		tg = svx_cfg_uint(mapped);
	} else if (!tg) {
		tg = r.has("tg") ? r.uinteger("tg", 0) : r.uinteger("default_tg", 0);
	}

	/* Codec, timing and audio chains. */
	p->bitrate = r.integer("bitrate", 16000);
	p->jitter = r.integer("jitter", 40);
	p->idle_audio = non_empty(r.get("idle_audio")) ? r.truth("idle_audio") : 1;
	p->tx_hold = r.integer("tx_hold", 1500);
	/* Minutes to seconds; a negative value means never, and no product may
	 * wrap round into a positive delay. */
	long long timeout = (long long) r.integer("tg_timeout", 0) * 60;
	p->tg_timeout = timeout > INT_MAX ? INT_MAX : (timeout < 0 ? 0 : (int) timeout);
	p->rx_gain = r.real(SVX_REAL_GAIN, "rx_gain");
	p->tx_gain = r.real(SVX_REAL_GAIN, "tx_gain");
	p->rx_agc = r.truth("rx_agc");
	p->tx_agc = r.truth("tx_agc");
	read_audio(r, "rx_", p->rx_gain, p->rx_agc, &p->rx_cfg);
	read_audio(r, "tx_", p->tx_gain, p->tx_agc, &p->tx_cfg);

	/* DTMF and push-to-talk: a present empty value disables a sequence. */
	ast_copy_string(p->ptt_up, "*99", sizeof(p->ptt_up));
	ast_copy_string(p->ptt_dn, "#99", sizeof(p->ptt_dn));
	ast_copy_string(p->cmd_select_tg, "91", sizeof(p->cmd_select_tg));
	r.text("ptt_up", p->ptt_up, sizeof(p->ptt_up));
	r.text("ptt_dn", p->ptt_dn, sizeof(p->ptt_dn));
	p->tot_seconds = r.integer("tot_seconds", 180);
	r.text("cmd_select_tg", p->cmd_select_tg, sizeof(p->cmd_select_tg));

	/* Callsign and location: a callsigns entry for the caller wins. */
	char location[64] = "";
	r.text("node_location", location, sizeof(location));
	const char *entry = who ? non_empty(ast_variable_retrieve(cfg, "callsigns", who)) : NULL;
	if (entry) {
		ast_copy_string(p->callsign, entry, sizeof(p->callsign));
		if (location[0]) {
			/* Cut to the field like every text of the record. */
			const int wanted = snprintf(p->node_location, sizeof(p->node_location), "%s via %s", entry, location);
			(void) wanted;
		} else {
			ast_copy_string(p->node_location, entry, sizeof(p->node_location));
		}
	} else {
		ast_copy_string(p->node_location, location, sizeof(p->node_location));
		r.text("callsign", p->callsign, sizeof(p->callsign));
	}

	*max_dialout = svx_cfg_int(ast_variable_retrieve(cfg, "settings", "max_dialout"));
	*access_ok = svxin ? 1 : svx_access_check(cfg, section, "sip2tg", who, tg);
	ast_config_destroy(cfg);

	if (!p->filter[0] && tg) {
		snprintf(p->filter, sizeof(p->filter), "%u", tg);
	}
	ast_copy_string(p->filter_cfg, p->filter, sizeof(p->filter_cfg));
	p->tg = tg;
	p->default_tg = tg;
	snprintf(p->node, sizeof(p->node), "sip-tg%u", tg);
	p->jitter = clamp(p->jitter, 0, 500);
	p->jitter_frames = p->jitter / 20;
	p->tx_hold = clamp(p->tx_hold, 0, 5000);

	if (!e->host[0] || !e->login[0] || !tg) {
		ast_log(LOG_ERROR, "VESK/%s: host, satellite_id and tg are required\n", p->section);
		return -1;
	}
	if (e->port < 1 || e->port > 65535) {
		ast_log(LOG_ERROR, "VESK/%s: port must be a number from 1 to 65535, not '%s'\n", p->section, port_text);
		return -1;
	}
	return 0;
}
