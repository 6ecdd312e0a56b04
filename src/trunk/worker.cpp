/* The link worker: keeps one trunk's connection to its parent, reads
 * everything the parent sends, and sends heartbeats, filter and node-list
 * changes and TG reverts. */
#include "host_api.h"

#include <poll.h>
#include <sys/socket.h>

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "proto/satellite.h"
#include "trunk/filter.h"
#include "trunk/mono_clock.h"
#include "trunk/nodeinfo.h"
#include "trunk/worker.h"
#include "trunk/worker_link.h"

#define SVX_RX_TICK_MS 200        /* receive poll; bounds how late periodic work runs */
#define SVX_BEAT_MS 10000         /* Heartbeat and NodeList */
#define SVX_DEAD_PARENT_MS 15000  /* nothing received for this long: the parent is gone */
#define SVX_RETRY_MS 5000         /* after a failed attempt */
#define SVX_SHORT_LINK_MS 30000   /* a link shorter than this ... */
#define SVX_RECONNECT_GAP_MS 1000 /* ... is not followed by a new one sooner than this */

namespace {

void send_filter_if_dirty(svx_trunk *t)
{
	char filter[256];
	{
		svx_mutex_guard g(&t->filter_lock);
		if (!t->filter_dirty) {
			return;
		}
		ast_copy_string(filter, t->filter, sizeof(filter));
		t->filter_dirty = 0;
	}
	svx_buf msg = {};
	ss_build_peer_filter(&msg, filter);
	if (!svx_buf_failed(&msg)) {
		svx_tcp_send(t, SS_MSG_FILTER, msg.data, msg.len);
		ast_log(LOG_NOTICE, "VESK[%s]: FILTER updated to '%s'\n", t->login, filter);
	}
	svx_buf_free(&msg);
}

/* Temporary TGs whose time is up go back to their default; a channel in
 * the middle of a talk is left until it ends. */
void revert_lapsed_tgs(svx_trunk *t, int64_t now)
{
	svx_mutex_guard g(&t->nodes_lock);
	bool any = false;
	for (svx_pvt *p : t->nodes) {
		if (!p || p->tg_timeout <= 0 || p->tg == p->default_tg ||
				now - p->tg_changed_ms < (int64_t) p->tg_timeout * 1000) {
			continue;
		}
		if (svx_revert_tg_locked(p)) {
			ast_log(LOG_NOTICE, "VESK/%s: TG auto-revert to default %u (%d s timeout)\n", p->section,
				p->default_tg, p->tg_timeout);
			any = true;
		}
	}
	if (any) {
		trunk_rebuild_filter_locked(t);
	}
}

/* Runs one established connection until it ends or the worker is told to
 * stop or hold down. */
void connected_loop(svx_trunk *t, svx_rx *rx)
{
	int64_t last_rx = svx_mono_ms();
	int64_t last_beat = last_rx;
	/* Frames that came with the parent's Hello. */
	if (worker_rx_drain(t, rx)) {
		ast_log(LOG_WARNING, "VESK[%s]: malformed frame from parent, reconnecting\n", t->login);
		return;
	}
	while (worker_wanted(t)) {
		const int ev = worker_wait(t, t->sock, POLLIN, SVX_RX_TICK_MS);
		const int64_t now = svx_mono_ms();
		if (ev < 0) {
			return;
		}
		if (ev) {
			size_t room;
			uint8_t *space = svx_rx_space(rx, &room);
			const ssize_t n = space ? recv(t->sock, space, room, 0) : -1;
			if (n <= 0) {
				return;
			}
			svx_rx_commit(rx, (size_t) n);
			last_rx = now;
			if (worker_rx_drain(t, rx)) {
				ast_log(LOG_WARNING, "VESK[%s]: malformed frame from parent, reconnecting\n", t->login);
				return;
			}
		}
		if (now - last_rx >= SVX_DEAD_PARENT_MS) {
			ast_log(LOG_WARNING, "VESK[%s]: nothing from parent for %d s, reconnecting\n", t->login,
				SVX_DEAD_PARENT_MS / 1000);
			return;
		}
		if (now - last_beat >= SVX_BEAT_MS) {
			last_beat = now;
			svx_tcp_send(t, SS_MSG_HEARTBEAT, NULL, 0);
			t->nodes_dirty = 0;
			trunk_send_node_list(t);
		}
		send_filter_if_dirty(t);
		if (t->nodes_dirty) {
			t->nodes_dirty = 0;
			trunk_send_node_list(t);
		}
		revert_lapsed_tgs(t, now);
	}
}

void link_down(svx_trunk *t)
{
	t->connected = 0;
	trunk_clear_talkers(t);
	worker_close_sock(t);
}

}  // namespace

extern "C" void *svx_worker(void *arg)
{
	svx_trunk *t = static_cast<svx_trunk *>(arg);
	svx_rx rx;
	if (svx_rx_init(&rx)) {
		ast_log(LOG_ERROR, "VESK[%s]: worker rxbuf alloc failed\n", t->login);
		t->worker_done = 1;
		return NULL;
	}

	int64_t link_started = 0;
	bool pace = false;
	while (t->running) {
		if (t->held_down) {
			link_down(t);
			while (t->running && t->held_down) {
				worker_wait(t, -1, 0, SVX_WAIT_SLICE_MS);
			}
			pace = false;
			continue;
		}
		/* A link that keeps dropping soon after it came up is not
		 * redialled in a tight loop. */
		if (pace && !worker_pause(t, link_started + SVX_RECONNECT_GAP_MS - svx_mono_ms())) {
			continue;
		}
		pace = false;
		const enum worker_connect_result r = worker_connect(t, &rx);
		if (r == WORKER_CONNECTED) {
			link_started = svx_mono_ms();
			connected_loop(t, &rx);
			link_down(t);
			pace = svx_mono_ms() - link_started < SVX_SHORT_LINK_MS;
		} else {
			t->connected = 0;
			if (r == WORKER_FAILED) {
				worker_pause(t, SVX_RETRY_MS);
			}
		}
	}
	link_down(t);
	svx_rx_free(&rx);
	t->worker_done = 1;
	return NULL;
}
