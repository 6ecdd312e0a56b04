/* Voice path, caller to TG: the write callback, the transmit time-out and
 * hold expiry, and one 20 ms block encoded and sent. */
#include "host_api.h"

#include <string.h>

#include "mutex_guard.h"
#include "audio/audio.h"
#include "audio/codec.h"
#include "audio/override.h"
#include "channel/channel.h"
#include "channel/clock.h"
#include "channel/internal.h"
#include "proto/buf.h"
#include "proto/satellite.h"
#include "trunk/trunk.h"

void svx_tx_timers(struct ast_channel *chan, svx_pvt *p)
{
	if (p->keyed && p->tot_seconds > 0 && svx_ms_since(p->ptt_time) >= (int64_t) p->tot_seconds * 1000) {
		ast_log(LOG_NOTICE, "VESK/%s: TOT — forced key-down after %ds\n", p->section, p->tot_seconds);
		svx_indicate(chan, AST_CONTROL_RADIO_UNKEY, NULL, 0);
	}
	if (p->trunk && p->hold_pending && ast_tvcmp(svx_clock_now(), p->hold_until) >= 0) {
		/* A stop for a talk of an earlier connection is never sent, but the
		 * held stop is consumed all the same. */
		svx_talk_end(p);
		p->stops++;
		ast_log(LOG_NOTICE, "VESK/%s: TX TalkerStop (hold expired) tg=%u (stop#%lu)\n", p->section, p->tx_tg,
			(unsigned long) p->stops);
	}
}

void svx_relay_audio(svx_pvt *p, const uint8_t *pkt, size_t len)
{
	svx_trunk *t = p->trunk;
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_pvt *q : t->nodes) {
		if (q && q != p && q->tg == p->tx_tg) {
			svx_rxq_push(q, pkt, len);
		}
	}
}

void svx_tx_block(svx_pvt *p, const int16_t *samples)
{
	svx_trunk *t = p->trunk;
	const unsigned conn = t ? svx_link_live(t) : 0;
	if (!p->keyed || p->tx_blocked || !conn) {
		return;
	}
	/* Audio goes out only inside a talk announced on this connection and
	 * on the channel's TG: a key-up before the link came up, a link that
	 * came back, or a TG changed under the talk gets a fresh start, if the
	 * TG lets it have one. */
	if (p->tx_talker && (p->tx_conn != conn || p->tx_tg != p->tg)) {
		if (svx_talk_end(p)) {
			p->stops++;
		}
	}
	if (!p->tx_talker && !svx_talk_resume(p)) {
		return;
	}

	int16_t pcm[SVX_FRAME_SAMPLES];
	memcpy(pcm, samples, sizeof(pcm));
	if (svx_audio_ovr_pick_up(p->section, 1, &p->tx_audio, &p->tx_cfg, &p->tx_ovr_seen, &p->tx_ovr_gen,
			&p->tx_ovr_expires)) {
		p->tx_eq_in_force = p->tx_audio.eq_on;
	}
	svx_audio_process(&p->tx_audio, pcm, SVX_FRAME_SAMPLES);
	unsigned char pkt[SVX_RXQ_PAYLOAD];
	int len = svx_encode(p->enc, pcm, pkt, sizeof(pkt));
	if (len <= 0) {
		return;
	}
	ss_frame_peer_audio(&p->tx_msg, p->tx_tg, pkt, (size_t) len);
	if (!svx_buf_failed(&p->tx_msg)) {
		svx_tcp_send_audio(t, p->tx_conn, p->tx_msg.data, p->tx_msg.len);
	}
	p->txframes++;
	svx_relay_audio(p, pkt, (size_t) len);
}

/* Whether a block the caller wrote plays one to it.  The caller's writes
 * keep the rate of the talk on average, but a jittery link bunches them,
 * delays them, or stops them while the timer stands in.  Played one a
 * block whatever the clock, a burst would run ahead of it, drain the
 * jitter buffer into concealment, and leave the timer to play the same
 * stretch of time again after it.  So a written block plays one only when
 * one is due on the play-out clock, which the timer shares: none for a
 * frame that came early.  A late one plays one block too: the blocks owed
 * stay due for the next writes (a burst after a stall plays them off a
 * block each) or the timer, so that a talk starting in the middle of them
 * does not run its fill dry at once.  The first write starts the clock. */
static int write_plays(svx_pvt *p, struct timeval now)
{
	if (ast_tvzero(p->last_step)) {
		p->last_step = now;
		return 1;
	}
	return svx_blocks_due(p, now, 1);
}

int svx_xwrite(struct ast_channel *chan, struct ast_frame *f)
{
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan));
	if (!p || ast_channel_state(chan) != AST_STATE_UP) {
		return 0;
	}
	svx_tx_timers(chan, p);
	if (f->frametype != AST_FRAME_VOICE) {
		return 0;
	}
	/* Any packet size is fine; only the format matters.  A frame of one
	 * whole block while the smoother holds nothing is that block: no
	 * re-framing copies (phones send 20 ms packets). */
	if (ast_format_cmp(f->subclass.format, ast_format_slin) != AST_FORMAT_CMP_EQUAL || !p->smoother) {
		p->txbadsize++;
		p->txbadlen = f->datalen;
		return 0;
	}
	const int16_t *whole = NULL;
	if (f->datalen == SVX_FRAME_SAMPLES * 2 && !p->smoother_held && f->data.ptr) {
		whole = static_cast<const int16_t *>(f->data.ptr);
	} else if (ast_smoother_feed(p->smoother, f)) {
		p->txbadsize++;
		p->txbadlen = f->datalen;
		return 0;
	} else {
		p->smoother_held = (p->smoother_held + f->datalen) % (SVX_FRAME_SAMPLES * 2);
	}
	/* One reading of the clock serves the whole write: its blocks arrive
	 * together. */
	const struct timeval now = svx_clock_now();
	int blocks = 0;
	for (;;) {
		const int16_t *samples = whole;
		if (!samples) {
			struct ast_frame *block = ast_smoother_read(p->smoother);
			if (!block) {
				break;
			}
			samples = static_cast<const int16_t *>(block->data.ptr);
		}
		if (blocks++) {
			svx_tx_timers(chan, p);
		}
		if (write_plays(p, now)) {
			svx_rx_next_frame(chan, p);
		}
		svx_tx_block(p, samples);
		if (whole) {
			break;
		}
	}
	p->last_write = now;
	if (p->timer && (p->timer_pacing || ast_tvdiff_us(p->watch_due, now) < (SVX_WRITE_CLOCK_MS + 1) * 1000)) {
		/* While writes come they are the clock: the timer's next tick is
		 * pushed on whenever it would come within the write clock, so it
		 * wakes the channel only once they stop.  Re-arming is a system
		 * call; the longer watch period spares every other write. */
		ast_timer_set_rate(p->timer, SVX_TIMER_WATCH_RATE);
		p->watch_due = ast_tvadd(now, ast_tv(0, SVX_TIMER_WATCH_US));
		p->timer_pacing = 0;
	}
	return 0;
}
