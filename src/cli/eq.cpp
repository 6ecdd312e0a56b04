/*
 * Audio commands: "vesk eq" puts a live override on a section (or clears
 * it), "vesk ladspa list" prints the installed plug-in catalogue.
 */
#include "host_api.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audio/audio.h"
#include "audio/ladspa.h"
#include "audio/override.h"
#include "cli/cli.h"
#include "cli/cli_entry.h"
#include "cli/usage.h"
#include "config/keys.h"

namespace {

/* What one word did; a refused word names the kind whose range it missed. */
struct word_result {
	enum { applied, ignored, refused, chain_cut } what;
	svx_real_kind kind;
};

/* Up to seven band gains, each within the loader's bounds of a band. */
bool read_bands(const char *value, float eq[SVX_EQ_BANDS])
{
	char buf[128];
	ast_copy_string(buf, value, sizeof(buf));
	char *save = NULL;
	int band = 0;
	for (char *tok = strtok_r(buf, ", \t", &save); tok && band < SVX_EQ_BANDS; tok = strtok_r(NULL, ", \t", &save)) {
		if (!svx_cfg_real_in_bounds(SVX_REAL_EQ_BAND, tok, &eq[band++])) {
			return false;
		}
	}
	return true;
}

/* Applies one key=value word to the record of its direction.  Numbers are
 * taken as vesk.conf takes them: a value the loader would refuse for its
 * key is refused here too; a chain the record cannot hold whole says why
 * in why. */
word_result apply_word(const char *word, svx_audio_cfg *rx, svx_audio_cfg *tx, char *why, size_t why_size)
{
	const word_result applied = {word_result::applied, SVX_REAL_GAIN};
	const word_result ignored = {word_result::ignored, SVX_REAL_GAIN};
	const char *eqsign = strchr(word, '=');
	if (!eqsign || eqsign == word) {
		return ignored;
	}
	char key[24];
	size_t keylen = (size_t) (eqsign - word);
	ast_copy_string(key, word, keylen + 1 < sizeof(key) ? keylen + 1 : sizeof(key));
	const char *value = eqsign + 1;
	svx_audio_cfg *c = !strncmp(key, "rx_", 3) ? rx : !strncmp(key, "tx_", 3) ? tx : NULL;
	if (!c) {
		return ignored;
	}
	const char *name = key + 3;
	float v = 0;
	if (!strcmp(name, "gain")) {
		if (!svx_cfg_real_in_bounds(SVX_REAL_GAIN, value, &v)) {
			return {word_result::refused, SVX_REAL_GAIN};
		}
		c->gain = v;
	} else if (!strcmp(name, "agc")) {
		c->agc = strtol(value, NULL, 10) != 0;
	} else if (!strcmp(name, "agc_target")) {
		if (!svx_cfg_real_in_bounds(SVX_REAL_AGC_TARGET, value, &v)) {
			return {word_result::refused, SVX_REAL_AGC_TARGET};
		}
		c->agc_target = v;
	} else if (!strcmp(name, "lim")) {
		if (!svx_cfg_real_in_bounds(SVX_REAL_LIM_CEIL_DB, value, &v)) {
			return {word_result::refused, SVX_REAL_LIM_CEIL_DB};
		}
		c->lim_ceil = 32767.0f * powf(10.0f, v / 20.0f);
	} else if (!strcmp(name, "eq_on")) {
		c->eq_on = strtol(value, NULL, 10) != 0;
	} else if (!strcmp(name, "eq")) {
		float bands[SVX_EQ_BANDS];
		memcpy(bands, c->eq, sizeof(bands));
		if (!read_bands(value, bands)) {
			return {word_result::refused, SVX_REAL_EQ_BAND};
		}
		memcpy(c->eq, bands, sizeof(bands));
	} else if (!strcmp(name, "ladspa")) {
		if (!svx_audio_ladspa_check(value, SVX_LADSPA_MAX_CHAIN, why, why_size)) {
			return {word_result::chain_cut, SVX_REAL_GAIN};
		}
		c->ladspa_count = svx_audio_parse_ladspa(value, c->ladspa, SVX_LADSPA_MAX_CHAIN);
	} else {
		return ignored;
	}
	return applied;
}

char *eq_set(struct ast_cli_args *a, const char *section)
{
	svx_audio_cfg rx = {}, tx = {};
	char why[160];
	for (int i = 4; i < a->argc; i++) {
		const word_result r = apply_word(a->argv[i], &rx, &tx, why, sizeof(why));
		if (r.what == word_result::ignored) {
			ast_cli(a->fd, "vesk eq: ignored '%s'\n", a->argv[i]);
		} else if (r.what == word_result::refused) {
			/* A value outside what vesk.conf may hold would silence or
			 * distort the direction for the whole preview. */
			char range[64];
			svx_cfg_real_range_text(r.kind, range, sizeof(range));
			ast_cli(a->fd, "vesk eq: '%s' is not a number from %s; nothing applied\n", a->argv[i], range);
			return CLI_FAILURE;
		} else if (r.what == word_result::chain_cut) {
			ast_cli(a->fd, "vesk eq: the chain %s; nothing applied\n", why);
			return CLI_FAILURE;
		}
	}
	if (!svx_audio_ovr_set(section, &rx, &tx)) {
		ast_cli(a->fd, "vesk eq: no free override slot for [%s] (all %d in use); nothing applied\n", section,
			SVX_OVR_SLOTS);
		return CLI_FAILURE;
	}
	ast_cli(a->fd, "vesk eq: applied live override for [%s]\n", section);
	return CLI_SUCCESS;
}

/* "add": more plug-ins at the end of the chains of the override in force,
 * for a preview that does not fit one command line. */
char *eq_add(struct ast_cli_args *a, const char *section)
{
	svx_ladspa_spec rx[SVX_LADSPA_MAX_CHAIN], tx[SVX_LADSPA_MAX_CHAIN];
	int nrx = 0, ntx = 0;
	char why[160];
	for (int i = 4; i < a->argc; i++) {
		const char *w = a->argv[i];
		const bool is_rx = !strncmp(w, "rx_ladspa=", 10);
		if (!is_rx && strncmp(w, "tx_ladspa=", 10)) {
			ast_cli(a->fd, "vesk eq: ignored '%s'\n", w);
			continue;
		}
		/* Taken whole or not at all, as set takes a chain. */
		if (!svx_audio_ladspa_check(w + 10, SVX_LADSPA_MAX_CHAIN, why, sizeof(why))) {
			ast_cli(a->fd, "vesk eq: the chain %s; nothing added\n", why);
			return CLI_FAILURE;
		}
		if (is_rx) {
			nrx = svx_audio_parse_ladspa(w + 10, rx, SVX_LADSPA_MAX_CHAIN);
		} else {
			ntx = svx_audio_parse_ladspa(w + 10, tx, SVX_LADSPA_MAX_CHAIN);
		}
	}
	switch (svx_audio_ovr_append(section, rx, nrx, tx, ntx)) {
	case 1:
		ast_cli(a->fd, "vesk eq: added to live override for [%s]\n", section);
		return CLI_SUCCESS;
	case 0:
		ast_cli(a->fd, "vesk eq: no live override in force for [%s]; nothing added\n", section);
		return CLI_FAILURE;
	default:
		ast_cli(a->fd, "vesk eq: a chain of [%s] would hold more than %d plug-ins; nothing added\n", section,
			SVX_LADSPA_MAX_CHAIN);
		return CLI_FAILURE;
	}
}

}  // namespace

char *handle_svx_eq(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *r = svx_cli_setup(e, cmd, SVX_CMD_EQ, SVX_USAGE_EQ);
	if (r != CLI_NOT_RUN) {
		return r;
	}
	if (a->argc < 4) {
		return CLI_SHOWUSAGE;
	}
	const char *section = a->argv[2];
	const char *action = a->argv[3];
	if (!strcasecmp(action, "clear")) {
		svx_audio_ovr_clear(section);
		ast_cli(a->fd, "vesk eq: cleared live override for [%s]\n", section);
		return CLI_SUCCESS;
	}
	if (!strcasecmp(action, "set")) {
		return eq_set(a, section);
	}
	if (!strcasecmp(action, "add")) {
		return eq_add(a, section);
	}
	return CLI_SHOWUSAGE;
}

char *handle_svx_ladspa_list(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *r = svx_cli_setup(e, cmd, SVX_CMD_LADSPA_LIST, SVX_USAGE_LADSPA_LIST);
	if (r != CLI_NOT_RUN) {
		return r;
	}
	char *json = svx_audio_ladspa_enumerate_json();
	ast_cli(a->fd, "%s\n", json ? json : "[]");
	ast_std_free(json);
	return CLI_SUCCESS;
}
