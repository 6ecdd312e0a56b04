/* Channel request: the dial argument, the record and the host channel. */
#include "host_api.h"

#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>

#include "chan_vesk.h"
#include "mutex_guard.h"
#include "audio/audio.h"
#include "audio/codec.h"
#include "channel/channel.h"
#include "channel/internal.h"
#include "config/config.h"
#include "trunk/standing.h"
#include "trunk/trunk.h"

namespace {

/* The parts of a dial argument section[/tg[/svxin]]. */
struct dial_arg {
	char section[80];
	uint32_t tg;
	int svxin;
};

/* Splits data; 0 when its TG part does not fit 32 bits. */
int parse_dial(const char *data, dial_arg *out)
{
	*out = dial_arg();
	const char *slash = strchr(data, '/');
	size_t seclen = slash ? (size_t) (slash - data) : strlen(data);
	if (seclen >= sizeof(out->section)) {
		seclen = sizeof(out->section) - 1;
	}
	memcpy(out->section, data, seclen);
	out->section[seclen] = '\0';
	if (!slash) {
		return 1;
	}
	const char *tg = slash + 1;
	size_t digits = strspn(tg, "0123456789");
	if (digits && !svx_parse_tg(tg, digits, &out->tg)) {
		return 0;
	}
	const char *word = strchr(tg, '/');
	out->svxin = word && !strcasecmp(word + 1, "svxin");
	return 1;
}

/* True when section's standing trunk is ringing tg right now: the only
 * origin a "svxin" leg may claim. */
int standing_rings(const char *section, uint32_t tg)
{
	svx_mutex_guard trunks(&svx_trunks_lock);
	for (svx_trunk *t : svx_trunks) {
		if (!t || !t->standing || strcasecmp(t->section, section)) {
			continue;
		}
		svx_mutex_guard nodes(&t->nodes_lock);
		for (int i = 0; i < t->orig_count && i < SVX_MAX_ORIG; i++) {
			if ((uint32_t) t->orig_tgs[i] == tg) {
				return 1;
			}
		}
	}
	return 0;
}

int make_pipe(int fds[2])
{
	if (pipe(fds)) {
		fds[0] = fds[1] = -1;
		return -1;
	}
	for (int i = 0; i < 2; i++) {
		fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
	}
	return 0;
}

/* Channel names must be unique; a counter from a random start makes them so. */
unsigned next_name_tag()
{
	static std::atomic<unsigned> tag{(unsigned) (ast_tvnow().tv_usec * 2654435761u) ^ (unsigned) getpid()};
	return tag.fetch_add(1);
}

}  // namespace

int svx_parse_tg(const char *text, size_t len, uint32_t *tg)
{
	if (!len) {
		return 0;
	}
	uint64_t v = 0;
	for (size_t i = 0; i < len; i++) {
		if (text[i] < '0' || text[i] > '9') {
			return 0;
		}
		v = v * 10 + (uint64_t) (text[i] - '0');
		if (v > UINT32_MAX) {
			return 0;
		}
	}
	*tg = (uint32_t) v;
	return 1;
}

svx_pvt *svx_alloc(const char *data, const char *caller, int *cause)
{
	return svx_alloc_for(data, caller, caller != NULL, cause);
}

svx_pvt *svx_alloc_for(const char *data, const char *caller, int from_channel, int *cause)
{
	int unused_cause = 0;
	if (!cause) {
		cause = &unused_cause;
	}
	dial_arg arg;
	if (!parse_dial(data, &arg)) {
		ast_log(LOG_ERROR, "VESK/%s: TG out of range\n", data);
		return NULL;
	}
	if (arg.svxin && (from_channel || !standing_rings(arg.section, arg.tg))) {
		/* Only our own ringing may skip the access rules and the cap. */
		ast_log(LOG_NOTICE, "VESK/%s: svxin not from a ringing TG — dialled as an ordinary call\n", data);
		arg.svxin = 0;
	}

	svx_pvt *p = svx_pvt_alloc();
	if (!p) {
		return NULL;
	}
	svx_endpoint e;
	int max_dialout = 0;
	int access_ok = 0;
	if (svx_load_section(arg.section, arg.tg, arg.svxin, caller, p, &e, &max_dialout, &access_ok)) {
		svx_pvt_free(p);
		return NULL;
	}
	if (arg.svxin) {
		/* The leg joins the very trunk that rang it, whatever the file
		 * says now. */
		svx_standing_endpoint(arg.section, &e);
	}
	ast_copy_string(p->caller, caller ? caller : "", sizeof(p->caller));
	svx_audio_init_cfg(&p->rx_audio, &p->rx_cfg);
	svx_audio_init_cfg(&p->tx_audio, &p->tx_cfg);
	p->rx_eq_in_force = p->rx_audio.eq_on;
	p->tx_eq_in_force = p->tx_audio.eq_on;

	if (!access_ok) {
		ast_log(LOG_NOTICE, "VESK/%s: SIP->TG denied by access list (ext '%s', tg %u)\n", p->section,
			p->caller[0] ? p->caller : "?", (uint32_t) p->tg);
		*cause = AST_CAUSE_CALL_REJECTED;
		svx_destroy(p);
		return NULL;
	}
	if (!arg.svxin && max_dialout > 0) {
		int active = svx_active_channels();
		if (active >= max_dialout) {
			ast_log(LOG_NOTICE, "VESK: global dial-out cap reached (%d active) — returning busy\n", active);
			*cause = AST_CAUSE_USER_BUSY;
			svx_destroy(p);
			return NULL;
		}
	}
	if (make_pipe(p->pipe)) {
		ast_log(LOG_ERROR, "VESK/%s: pipe() failed\n", data);
		svx_destroy(p);
		return NULL;
	}
	p->enc = svx_encoder_new(p->bitrate, 5);
	p->dec = svx_decoder_new();
	if (!p->enc || !p->dec) {
		ast_log(LOG_ERROR, "VESK/%s: codec init failed\n", data);
		svx_destroy(p);
		return NULL;
	}
	if (svx_channel_table_add(p) < 0) {
		ast_log(LOG_WARNING, "VESK: no free channel slot\n");
	}
	if (trunk_attach(p, &e, data)) {
		svx_destroy(p);
		return NULL;
	}
	return p;
}

struct ast_channel *svx_new(svx_pvt *p, const struct ast_assigned_ids *assignedids,
	const struct ast_channel *requestor)
{
	/* Both before the channel, so that a failure has only the record to
	 * undo: the smoother cuts the caller's audio into blocks, the timer
	 * paces play-out, hold expiry and the time-out when the caller's
	 * writes stop.  A call without either would go quietly wrong. */
	p->smoother = ast_smoother_new(SVX_FRAME_SAMPLES * 2);
	if (!p->smoother) {
		ast_log(LOG_ERROR, "VESK/%s: cannot create a smoother\n", p->section);
		svx_destroy(p);
		return NULL;
	}
	p->timer = ast_timer_open();
	if (!p->timer) {
		ast_log(LOG_ERROR, "VESK/%s: cannot open a timer\n", p->section);
		svx_destroy(p);
		return NULL;
	}
	struct ast_channel *chan = ast_channel_alloc(1, AST_STATE_DOWN, NULL, NULL, "", "s", "default",
		assignedids, requestor, AST_AMA_NONE, "VESK/%s-%08x", p->section, next_name_tag());
	if (!chan) {
		ast_log(LOG_ERROR, "VESK/%s: unable to allocate channel\n", p->section);
		svx_destroy(p);
		return NULL;
	}
	ast_channel_tech_set(chan, &svx_tech);
	ast_channel_internal_fd_set(chan, 0, p->pipe[0]);
	ast_channel_internal_fd_set(chan, 1, ast_timer_fd(p->timer));
	ast_channel_nativeformats_set(chan, svx_tech.capabilities);
	ast_channel_set_rawreadformat(chan, ast_format_slin);
	ast_channel_set_rawwriteformat(chan, ast_format_slin);
	ast_channel_set_readformat(chan, ast_format_slin);
	ast_channel_set_writeformat(chan, ast_format_slin);
	ast_channel_tech_pvt_set(chan, p);
	ast_channel_context_set(chan, "default");
	ast_channel_exten_set(chan, "s");
	ast_channel_language_set(chan, "");
	p->owner = chan;
	p->module_ref = ast_module_user_add(chan);
	p->dsp = ast_dsp_new();
	if (p->dsp) {
		ast_dsp_set_features(p->dsp, DSP_FEATURE_DIGIT_DETECT);
		ast_dsp_set_digitmode(p->dsp, DSP_DIGITMODE_DTMF | DSP_DIGITMODE_MUTECONF | DSP_DIGITMODE_RELAXDTMF);
	}
	/* Visible to every thread from its allocation on: let go of it only
	 * once everything its callbacks use is in place. */
	ast_channel_unlock(chan);
	return chan;
}

struct ast_channel *svx_request(const char *type, struct ast_format_cap *cap,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor,
	const char *data, int *cause)
{
	if (!ast_format_cap_iscompatible(cap, svx_tech.capabilities)) {
		struct ast_str *names = ast_str_create(384);
		ast_log(LOG_NOTICE, SVX_TECH_TYPE " requested with unsupported format(s): '%s'\n",
			names ? ast_format_cap_get_names(cap, &names) : "");
		ast_free(names);
		return NULL;
	}
	if (ast_strlen_zero(data)) {
		ast_log(LOG_ERROR, SVX_TECH_TYPE " requires a section name: " SVX_TECH_TYPE "/<section>\n");
		return NULL;
	}
	const char *caller = NULL;
	if (requestor) {
		struct ast_party_caller *c = ast_channel_caller(const_cast<struct ast_channel *>(requestor));
		if (c->id.number.valid && !ast_strlen_zero(c->id.number.str)) {
			caller = c->id.number.str;
		}
	}
	svx_pvt *p = svx_alloc_for(data, caller, requestor != NULL, cause);
	if (!p) {
		return NULL;
	}
	return svx_new(p, assignedids, requestor);
}
