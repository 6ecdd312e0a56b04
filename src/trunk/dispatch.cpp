/* What the worker does with each frame the parent sends while the link is
 * up: audio to the channels, talker flags and ringing, the parent's node
 * names, heartbeat answers. */
#include "host_api.h"

#include <strings.h>

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "proto/tg_list.h"
#include "trunk/standing.h"
#include "trunk/talks.h"
#include "trunk/worker_link.h"
#include "trunk/worker_rx.h"

static bool on_tg(const svx_pvt *p, uint32_t tg)
{
	return p->tg == 0 || p->tg == tg;
}

void trunk_clear_talkers(svx_trunk *t)
{
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_pvt *p : t->nodes) {
		if (p) {
			p->rx_talker = 0;
		}
	}
}

void worker_queue_opus(svx_trunk *t, const uint8_t *payload, size_t len)
{
	uint32_t tg;
	const uint8_t *opus;
	size_t opus_len;
	if (!ss_parse_peer_tg(payload, len, &tg) || !ss_parse_peer_audio(payload, len, &opus, &opus_len)) {
		return;
	}
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_pvt *p : t->nodes) {
		if (p && on_tg(p, tg)) {
			svx_rxq_push(p, opus, opus_len);
		}
	}
}

int worker_ring_claim_locked(svx_trunk *t, uint32_t tg)
{
	if (!t->standing || !tg || !svx_tg_list_has(t->monitor, tg) || t->orig_count >= SVX_MAX_ORIG) {
		return 0;
	}
	for (const svx_pvt *p : t->nodes) {
		if (p && p->tg == tg) {
			return 0;
		}
	}
	for (int i = 0; i < t->orig_count; i++) {
		if ((uint32_t) t->orig_tgs[i] == tg) {
			return 0;
		}
	}
	t->orig_tgs[t->orig_count++] = (int) tg;
	return 1;
}

/* A remote talker on tg: its channels hear a talker, and a standing trunk
 * rings a monitored TG nobody carries.  The parent's echo of one of our
 * own TalkerStarts is neither. */
static void talker_start(svx_trunk *t, const uint8_t *payload, size_t len)
{
	uint32_t tg;
	char talker[64];
	if (!ss_parse_peer_talker_start(payload, len, &tg, talker, sizeof(talker))) {
		return;
	}
	int ring = 0;
	{
		svx_mutex_guard g(&t->nodes_lock);
		if (trunk_echo_take_locked(t, tg, talker)) {
			return;
		}
		for (svx_pvt *p : t->nodes) {
			if (p && on_tg(p, tg)) {
				p->rx_talker = 1;
			}
		}
		ring = worker_ring_claim_locked(t, tg);
	}
	/* No lock held: the host may create the rung channel on this thread,
	 * and it attaches to this trunk. */
	if (ring) {
		svx_originate_tg2sip(t, tg, talker);
	}
}

static void talker_stop(svx_trunk *t, const uint8_t *payload, size_t len)
{
	uint32_t tg;
	if (!ss_parse_peer_tg(payload, len, &tg)) {
		return;
	}
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_pvt *p : t->nodes) {
		if (p && on_tg(p, tg)) {
			p->rx_talker = 0;
			svx_rxq_talk_over(p);
		}
	}
	svx_orig_clear_locked(t, tg);
}

/* The talk on tg is over: its channels play out what they hold and stop,
 * with nothing made up after it. */
static void flush(svx_trunk *t, const uint8_t *payload, size_t len)
{
	uint32_t tg;
	if (!ss_parse_peer_tg(payload, len, &tg)) {
		return;
	}
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_pvt *p : t->nodes) {
		if (p && on_tg(p, tg)) {
			svx_rxq_talk_over(p);
		}
	}
}

/* Keeps the names of the parent's nodes; a change is answered with our own
 * NodeList, since our names depend on theirs. */
static void node_list(svx_trunk *t, svx_rx *rx, const uint8_t *payload, size_t len)
{
	int n = ss_parse_peer_node_list(payload, len, rx->nodes, SVX_REMOTE_NODES);
	if (n < 0) {
		n = 0;
	}
	bool changed;
	{
		svx_mutex_guard g(&t->nodes_lock);
		if (n == 0) {
			if (t->remote_count) {
				t->remote_count = 0;
				t->nodes_dirty = 1;
			}
		} else {
			char names[SVX_REMOTE_NODES][64];
			int count = 0;
			for (int i = 0; i < n && count < SVX_REMOTE_NODES; i++) {
				if (rx->nodes[i].callsign[0]) {
					ast_copy_string(names[count++], rx->nodes[i].callsign, sizeof(names[0]));
				}
			}
			bool same = count == t->remote_count;
			for (int i = 0; same && i < count; i++) {
				same = !strcasecmp(names[i], t->remote_nodes[i]);
			}
			if (!same) {
				memcpy(t->remote_nodes, names, sizeof(names[0]) * count);
				t->remote_count = count;
				t->nodes_dirty = 1;
			}
		}
		changed = n != t->rx_node_count;
		t->rx_node_count = n;
	}
	if (changed) {
		ast_verb(3, "VESK[%s]: NodeList RX %d node(s)\n", t->login, n);
	}
}

void worker_dispatch(svx_trunk *t, svx_rx *rx, uint16_t type, const uint8_t *payload, size_t len)
{
	switch (type) {
	case SS_MSG_HEARTBEAT:
		worker_answer_heartbeat(t);
		break;
	case SS_MSG_AUDIO:
		worker_queue_opus(t, payload, len);
		break;
	case SS_MSG_NODE_LIST:
		node_list(t, rx, payload, len);
		break;
	case SS_MSG_CLIENT_STATUS: {
		char callsign[64];
		char status[512];
		if (ss_parse_peer_client_status(payload, len, callsign, sizeof(callsign), status, sizeof(status))) {
			ast_verb(4, "VESK[%s]: ClientStatus RX cs='%s' status='%s'\n", t->login, callsign, status);
		}
		break;
	}
	case SS_MSG_TALKER_START:
		talker_start(t, payload, len);
		break;
	case SS_MSG_TALKER_STOP:
		talker_stop(t, payload, len);
		break;
	case SS_MSG_FLUSH:
		flush(t, payload, len);
		break;
	default:
		break;
	}
}
