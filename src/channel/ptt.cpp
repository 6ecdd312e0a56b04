/* Push-to-talk: key-up and un-key by indication or DTMF, the busy and
 * anti-echo rules, and the TalkerStart/TalkerStop of each talk. */
#include "host_api.h"

#include <ctype.h>
#include <stdio.h>

#include "mutex_guard.h"
#include "channel/channel.h"
#include "channel/clock.h"
#include "channel/internal.h"
#include "proto/buf.h"
#include "proto/satellite.h"
#include "trunk/send.h"
#include "trunk/talks.h"
#include "trunk/trunk.h"

namespace {

/* Sets or clears rx_talker on the trunk's other channels on tg: they hear
 * our talk, and the parent's echo of it sets nothing (it is ours); when
 * it ends, they end their play-out of it too. */
void relay_talker(svx_pvt *p, uint32_t tg, int on)
{
	svx_trunk *t = p->trunk;
	if (!t) {
		return;
	}
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_pvt *q : t->nodes) {
		if (q && q != p && q->tg == tg) {
			q->rx_talker = on;
			if (!on) {
				svx_rxq_talk_over(q);
			}
		}
	}
}

/* p's node name and TG as they are now: the console and the worker
 * change both under the trunk's nodes_lock. */
void node_of(const svx_pvt *p, char (&node)[sizeof(svx_pvt::node)], uint32_t *tg)
{
	svx_trunk *t = p->trunk;
	if (t) {
		ast_mutex_lock(&t->nodes_lock);
	}
	ast_copy_string(node, p->node, sizeof(node));
	*tg = p->tg;
	if (t) {
		ast_mutex_unlock(&t->nodes_lock);
	}
}

/* The talk went out on the link that is up now. */
int talk_is_current(const svx_pvt *p)
{
	const svx_trunk *t = p->trunk;
	return p->tx_talker && t && p->tx_conn == svx_link_live(t);
}

/* The anti-echo rule: a remote talker, audio playing or played a moment
 * ago block a talk until the next un-key. */
bool hears_the_tg(const svx_pvt *p)
{
	return p->rx_talker || p->rx_keyed || svx_within_ms(p->last_rx, SVX_ANTI_ECHO_MS);
}

void block_for_echo(svx_pvt *p)
{
	if (!p->tx_blocked) {
		ast_log(LOG_NOTICE, "VESK/%s: TX blocked (anti-echo, receiving tg=%u)\n", p->section, (uint32_t) p->tg);
	}
	p->tx_blocked = 1;
}

void deny_busy(const svx_pvt *p)
{
	ast_log(LOG_NOTICE, "VESK/%s: PTT denied — TG %u busy, RX only\n", p->section, (uint32_t) p->tg);
}

void key_up(svx_pvt *p)
{
	if (!p->keyed) {
		p->ptt_time = svx_clock_now();
	}
	p->keyed = 1;
	if (p->hold_pending) {
		/* The held talk simply continues. */
		p->hold_pending = 0;
		return;
	}
	if (p->tx_talker) {
		return;
	}
	if (hears_the_tg(p)) {
		block_for_echo(p);
		return;
	}
	if (!p->trunk || !svx_link_live(p->trunk)) {
		return;
	}
	svx_talk_start(p);
}

void radio_unkey(svx_pvt *p)
{
	p->keyed = 0;
	p->tx_blocked = 0;
	if (!p->tx_talker) {
		return;
	}
	if (!talk_is_current(p)) {
		/* Nothing to stop on this link; the talk is simply over. */
		svx_talk_end(p);
		return;
	}
	if (p->tx_hold > 0) {
		p->hold_pending = 1;
		p->hold_until = ast_tvadd(svx_clock_now(), ast_tv(p->tx_hold / 1000, (p->tx_hold % 1000) * 1000));
		return;
	}
	svx_talk_end(p);
	p->stops++;
	ast_log(LOG_NOTICE, "VESK/%s: TX TalkerStop tg=%u (stop#%lu)\n", p->section, p->tx_tg,
		(unsigned long) p->stops);
}

}  // namespace

void svx_talker_name(const svx_pvt *p, char *out, size_t size)
{
	const char *base = p->callsign[0] ? p->callsign : p->node;
	if (!p->suffix[0]) {
		snprintf(out, size, "%s", base);
	} else if (isalnum((unsigned char) p->suffix[0])) {
		snprintf(out, size, "%s-%s", base, p->suffix);
	} else {
		snprintf(out, size, "%s%s", base, p->suffix);
	}
}

void svx_talk_start(svx_pvt *p)
{
	svx_trunk *t = p->trunk;
	const unsigned conn = svx_link_live(t);
	if (!conn) {
		return;
	}
	char name[64];
	uint32_t tg;
	{
		/* The console and the worker rename the node and move the TG
		 * under this lock. */
		svx_mutex_guard g(&t->nodes_lock);
		svx_talker_name(p, name, sizeof(name));
		tg = p->tg;
		trunk_echo_expect_locked(t, conn, tg, name);
	}
	svx_send_built(t, conn, SS_MSG_TALKER_START, [&](svx_buf *b) { ss_build_peer_talker_start(b, tg, name); });
	p->tx_tg = tg;
	p->tx_conn = conn;
	ast_copy_string(p->tx_name, name, sizeof(p->tx_name));
	p->tx_talker = 1;
	p->starts++;
	ast_log(LOG_NOTICE, "VESK/%s: TX TalkerStart tg=%u (start#%lu)\n", p->section, tg, (unsigned long) p->starts);
	relay_talker(p, tg, 1);
}

int svx_talk_resume(svx_pvt *p)
{
	if (p->rx_talker || svx_tg_busy(p->trunk, p)) {
		deny_busy(p);
		p->tx_blocked = 1;
		return 0;
	}
	if (hears_the_tg(p)) {
		block_for_echo(p);
		return 0;
	}
	svx_talk_start(p);
	return p->tx_talker;
}

int svx_talk_end(svx_pvt *p)
{
	svx_trunk *t = p->trunk;
	int sent = 0;
	const int was_talking = p->tx_talker;
	if (talk_is_current(p)) {
		const uint32_t tg = p->tx_tg;
		svx_send_built(t, p->tx_conn, SS_MSG_TALKER_STOP, [&](svx_buf *b) { ss_build_peer_talker_stop(b, tg); });
		svx_send_built(t, p->tx_conn, SS_MSG_FLUSH, [&](svx_buf *b) { ss_build_peer_flush(b, tg); });
		sent = 1;
	}
	p->tx_talker = 0;
	p->hold_pending = 0;
	if (was_talking && t) {
		relay_talker(p, p->tx_tg, 0);
	}
	return sent;
}

int svx_tx_end_for_tg_change(struct ast_channel *chan, svx_pvt *p)
{
	if (p->keyed) {
		svx_ptt(chan, p, 0);
		return 1;
	}
	if (p->tx_talker) {
		svx_talk_end(p);
		p->stops++;
		return 1;
	}
	return 0;
}

int svx_tg_busy(svx_trunk *t, svx_pvt *p)
{
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_pvt *q : t->nodes) {
		if (q && q != p && q->tg == p->tg && q->tx_talker) {
			return 1;
		}
	}
	return 0;
}

void svx_ptt(struct ast_channel *chan, svx_pvt *p, int on)
{
	if (on) {
		if (p->keyed) {
			return;
		}
		if (p->trunk && (p->rx_talker || svx_tg_busy(p->trunk, p))) {
			deny_busy(p);
			return;
		}
		key_up(p);
		char node[sizeof(p->node)];
		uint32_t tg;
		node_of(p, node, &tg);
		ast_verb(3, "VESK/%s: PTT key-up tg=%u ('%s')\n", p->section, tg, node);
		return;
	}
	if (!p->keyed) {
		return;
	}
	p->keyed = 0;
	p->hold_pending = 0;
	p->tx_blocked = 0;
	if (p->tx_talker && svx_talk_end(p)) {
		p->stops++;
	}
	ast_verb(3, "VESK/%s: PTT key-down tg=%u (stop#%lu)\n", p->section, (uint32_t) p->tg, (unsigned long) p->stops);
}

int svx_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen)
{
	if (condition == AST_CONTROL_HANGUP) {
		return -1;
	}
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan));
	if (!p) {
		return 0;
	}
	if (condition == AST_CONTROL_RADIO_KEY) {
		/* A fresh talk must find the TG free, as a DTMF key-up does. */
		if (!p->keyed && !p->hold_pending && !p->tx_talker && p->trunk && svx_tg_busy(p->trunk, p)) {
			deny_busy(p);
			return 0;
		}
		key_up(p);
	} else if (condition == AST_CONTROL_RADIO_UNKEY) {
		radio_unkey(p);
	}
	return 0;
}
