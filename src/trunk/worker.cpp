/* The link worker: keeps one trunk's connection to its parent, reads
 * everything the parent sends, and sends heartbeats, filter and node-list
 * changes and TG reverts. */
#include "host_api.h"

#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>

#include <algorithm>
#include <random>

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "proto/satellite.h"
#include "trunk/filter.h"
#include "trunk/mono_clock.h"
#include "trunk/nodeinfo.h"
#include "trunk/send.h"
#include "trunk/standing.h"
#include "trunk/worker.h"
#include "trunk/worker_link.h"

#define SVX_RX_TICK_MS 200        /* receive poll; bounds how late periodic work runs */
#define SVX_BEAT_MS 10000         /* our Heartbeat; also when the NodeList is checked for news */
#define SVX_BEAT_ANSWER_MS 1000   /* a parent's Heartbeat is answered at most this often */
#define SVX_DEAD_PARENT_MS 15000  /* nothing received for this long: the parent is gone */
#define SVX_SHORT_LINK_MS 30000   /* a link shorter than this did not last */
/* Waits before dialling again: the first after a failed attempt, the first
 * after a link that did not last, and the longest they double to. */
#define SVX_RETRY_MS 5000
#define SVX_RECONNECT_GAP_MS 1000
#define SVX_RETRY_MAX_MS 60000

namespace {

void send_filter_if_dirty(svx_trunk *t)
{
	if (!t->filter_dirty) {
		return; /* the common case, without the lock */
	}
	char filter[256];
	{
		svx_mutex_guard g(&t->filter_lock);
		if (!t->filter_dirty) {
			return;
		}
		ast_copy_string(filter, t->filter, sizeof(filter));
		t->filter_dirty = 0;
	}
	if (svx_send_built(t, t->conn_id, SS_MSG_FILTER, [&](svx_buf *b) { ss_build_peer_filter(b, filter); })) {
		ast_log(LOG_NOTICE, "VESK[%s]: FILTER updated to '%s'\n", t->login, filter);
	}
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
	int64_t last_revert = last_rx - SVX_RX_TICK_MS; /* a link that comes up looks at once */
	t->beat_sent_ms = last_rx;
	/* Frames that came with the parent's Hello. */
	if (worker_rx_drain(t, rx)) {
		ast_log(LOG_WARNING, "VESK[%s]: malformed frame from parent, reconnecting\n", t->login);
		return;
	}
	while (worker_wanted(t)) {
		/* Audio frames waiting to go out together are sent when due. */
		const int due_ms = svx_tcp_flush_due(t);
		const int ev = worker_wait(t, t->sock, POLLIN, due_ms >= 0 && due_ms < SVX_RX_TICK_MS ? due_ms : SVX_RX_TICK_MS);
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
		/* An answer to the parent's Heartbeat counts as ours. */
		if (now - t->beat_sent_ms >= SVX_BEAT_MS) {
			worker_send_heartbeat(t, now);
			/* A node-info file may have changed on disk. */
			trunk_send_node_list(t, 0);
		}
		send_filter_if_dirty(t);
		if (t->nodes_dirty) {
			t->nodes_dirty = 0;
			trunk_send_node_list(t, 0);
		}
		/* Timeouts count in seconds: a look every tick is enough, not one
		 * for every packet (the look walks every channel under the lock
		 * the callers' writes take). */
		if (now - last_revert >= SVX_RX_TICK_MS) {
			last_revert = now;
			revert_lapsed_tgs(t, now);
		}
	}
}

void link_down(svx_trunk *t)
{
	t->connected = 0;
	trunk_clear_talkers(t);
	{
		/* The TalkerStop that would end a ringing is lost with the link,
		 * and a new link hears of no talk already under way. */
		svx_mutex_guard g(&t->nodes_lock);
		svx_orig_forget_uncarried_locked(t);
	}
	worker_close_sock(t);
}

/* Waits before the next attempt: doubling from first up to the longest,
 * less a random part of up to a quarter, so that satellites dropped
 * together do not dial again in step. */
class back_off {
public:
	explicit back_off(const svx_trunk *t) : rng_((unsigned) svx_mono_ms() ^ (unsigned) (uintptr_t) t) {}

	int64_t next(int64_t first)
	{
		wait_ = wait_ ? std::min<int64_t>(wait_ * 2, SVX_RETRY_MAX_MS) : first;
		return wait_ - std::uniform_int_distribution<int64_t>(0, wait_ / 4)(rng_);
	}
	void reset() { wait_ = 0; }

private:
	int64_t wait_ = 0;
	std::minstd_rand rng_;
};

}  // namespace

void worker_send_heartbeat(svx_trunk *t, int64_t now)
{
	t->beat_sent_ms = now;
	svx_tcp_send(t, t->conn_id, SS_MSG_HEARTBEAT, NULL, 0);
}

void worker_answer_heartbeat(svx_trunk *t)
{
	const int64_t now = svx_mono_ms();
	if (t->beat_sent_ms && now - t->beat_sent_ms < SVX_BEAT_ANSWER_MS) {
		return;
	}
	worker_send_heartbeat(t, now);
}

void *svx_worker(void *arg)
{
	svx_trunk *t = static_cast<svx_trunk *>(arg);
	svx_rx rx;
	if (svx_rx_init(&rx)) {
		ast_log(LOG_ERROR, "VESK[%s]: worker rxbuf alloc failed\n", t->login);
		t->worker_done = 1;
		return NULL;
	}

	back_off backoff(t);
	int64_t wait = 0;
	while (t->running) {
		if (t->held_down) {
			link_down(t);
			while (t->running && t->held_down) {
				worker_wait(t, -1, 0, SVX_WAIT_SLICE_MS);
			}
			/* "up": at once. */
			backoff.reset();
			wait = 0;
			continue;
		}
		if (wait > 0 && !worker_pause(t, wait)) {
			continue;
		}
		if (t->dial_now.exchange(0)) {
			/* A new call wants the link now: it is dialled at once, and
			 * from the first wait again if it fails. */
			backoff.reset();
		}
		wait = 0;
		const enum worker_connect_result r = worker_connect(t, &rx);
		if (r == WORKER_CONNECTED) {
			const int64_t started = svx_mono_ms();
			connected_loop(t, &rx);
			link_down(t);
			if (svx_mono_ms() - started >= SVX_SHORT_LINK_MS) {
				backoff.reset();
			} else {
				wait = backoff.next(SVX_RECONNECT_GAP_MS);
			}
		} else {
			t->connected = 0;
			if (r == WORKER_FAILED) {
				wait = backoff.next(SVX_RETRY_MS);
			}
		}
	}
	link_down(t);
	svx_rx_free(&rx);
	t->worker_done = 1;
	return NULL;
}
