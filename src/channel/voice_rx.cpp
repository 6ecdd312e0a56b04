/* Voice path, TG to caller: the jitter buffer, decoding with FEC and
 * concealment, play-out as voice frames with radio key indications, in-band
 * DTMF detection, and the read callback that services the wake pipe and
 * the play-out timer. */
#include "host_api.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "mutex_guard.h"
#include "audio/audio.h"
#include "audio/codec.h"
#include "audio/override.h"
#include "channel/channel.h"
#include "channel/clock.h"
#include "channel/internal.h"

namespace {

/* Catching up more than this many blocks at once would only burst audio
 * after a stall; the rest is skipped. */
constexpr int kMaxCatchUp = 5;
/* Blocks concealed in a row before play-out stops and the buffer fills
 * again. */
constexpr int kMaxConcealed = 5;
/* Silent blocks before the un-key indication goes to the caller: once the
 * talker has stopped, and at the latest while one is still reported. */
constexpr int kUnkeyAfterIdle = 10;
constexpr int kUnkeyAfterIdleTalker = 100;

/* The timer's lead counts a second at most: a caller's frames later than
 * that play like fresh ones. */
constexpr int kMaxLead = 1000 / SVX_BLOCK_MS;

/* A sequence gap this wide or wider is a jump (or an old packet), not a
 * run of lost ones to conceal. */
constexpr uint16_t kMaxGap = 50;

enum class rx_action { none, decode, fec, plc, end };

/* Under rxq_lock: what the next block is made of; a packet to decode or
 * rebuild from is copied into pkt. */
rx_action pick(svx_pvt *p, uint8_t *pkt, int *len)
{
	svx_mutex_guard g(&p->rxq_lock);
	int n = svx_rxq_count(p);
	if (!n) {
		if (!p->rx_playing) {
			return rx_action::none;
		}
		if (p->rx_talk_over) {
			/* Nothing more will come: conceal only the packets known
			 * lost at the talk's end, and invent nothing after it. */
			const uint16_t lost = (uint16_t) (p->rx_talk_end_seq - p->rx_next_seq);
			if (lost > 0 && lost < kMaxGap) {
				p->rx_next_seq++;
				return rx_action::plc;
			}
			p->rx_playing = 0;
			return rx_action::end;
		}
		if (p->plc_run >= kMaxConcealed) {
			/* Concealment is over: the next packets fill the buffer again. */
			p->rx_playing = 0;
			return rx_action::none;
		}
		p->plc_run++;
		return rx_action::plc;
	}
	const int limit = std::max(SVX_OVERFLOW_MIN, p->jitter_frames + SVX_JITTER_MARGIN);
	if (n > limit) {
		/* Too far behind: keep the newest jitter_frames and play on from there. */
		for (; n > p->jitter_frames; n--) {
			svx_rxq_recycle(p, svx_rxq_pop(p));
		}
		if (n) {
			p->rx_next_seq = reinterpret_cast<svx_rxq_entry *>(p->rxq.next)->seq;
		} else {
			p->rx_playing = 0;
		}
		return rx_action::none;
	}
	if (!p->rx_playing && n < p->jitter_frames && !p->rx_talk_over) {
		return rx_action::none; /* filling; a talk shorter than the fill plays once it is over */
	}
	auto *head = reinterpret_cast<svx_rxq_entry *>(p->rxq.next);
	if (!p->rx_playing) {
		p->rx_playing = 1;
		p->rx_next_seq = head->seq;
	}
	p->plc_run = 0;
	const uint16_t d = (uint16_t) (head->seq - p->rx_next_seq);
	if (d == 0) {
		svx_rxq_pop(p);
		memcpy(pkt, head->data, head->len);
		*len = head->len;
		p->rx_next_seq = (uint16_t) (head->seq + 1);
		svx_rxq_recycle(p, head);
		return rx_action::decode;
	}
	if (d == 1) {
		memcpy(pkt, head->data, head->len);
		*len = head->len;
		p->rx_next_seq++;
		return rx_action::fec;
	}
	if (d < kMaxGap) {
		p->rx_next_seq++;
		return rx_action::plc;
	}
	p->rx_next_seq = head->seq;
	return rx_action::none;
}

/* Queues one frame to the caller; the frame starts zeroed, so no field the
 * host copies is left undefined. */
void queue_control(struct ast_channel *chan, int control)
{
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_CONTROL;
	f.subclass.integer = control;
	f.src = "svx_xwrite";
	ast_queue_frame(chan, &f);
}

void detect_dtmf(struct ast_channel *chan, svx_pvt *p, const struct ast_frame *voice)
{
	struct ast_frame *copy = ast_frdup(voice);
	if (!copy) {
		return;
	}
	/* No channel: with one, the host would queue the voice a second time. */
	struct ast_frame *out = ast_dsp_process(NULL, p->dsp, copy);
	if (out && out != copy &&
		(out->frametype == AST_FRAME_DTMF_BEGIN || out->frametype == AST_FRAME_DTMF_END)) {
		ast_queue_frame(chan, out);
	}
	/* Either the copy itself, or the event that replaced (and freed) it. */
	if (out) {
		ast_frfree(out);
	}
}

/* The room a voice frame of one block needs: the host's friendly offset
 * in front of the samples. */
typedef unsigned char voice_buf[AST_FRIENDLY_OFFSET + SVX_FRAME_SAMPLES * 2];

/* pcm as a voice frame whose data lives in buf. */
struct ast_frame voice_frame(voice_buf &buf, const int16_t *pcm)
{
	memcpy(buf + AST_FRIENDLY_OFFSET, pcm, SVX_FRAME_SAMPLES * 2);
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_VOICE;
	f.subclass.format = ast_format_slin;
	f.samples = SVX_FRAME_SAMPLES;
	f.datalen = SVX_FRAME_SAMPLES * 2;
	f.offset = AST_FRIENDLY_OFFSET;
	f.data.ptr = buf + AST_FRIENDLY_OFFSET;
	f.src = "svx_xwrite";
	return f;
}

void play(struct ast_channel *chan, svx_pvt *p, int16_t *pcm)
{
	p->rx_idle = 0;
	p->last_rx = svx_clock_now();
	if (!p->rx_keyed) {
		queue_control(chan, AST_CONTROL_RADIO_KEY);
		p->rx_keyed = 1;
	}
	if (svx_audio_ovr_pick_up(p->section, 0, &p->rx_audio, &p->rx_cfg, &p->rx_ovr_seen, &p->rx_ovr_gen,
			&p->rx_ovr_expires)) {
		p->rx_eq_in_force = p->rx_audio.eq_on;
	}
	svx_audio_process(&p->rx_audio, pcm, SVX_FRAME_SAMPLES);
	voice_buf buf;
	struct ast_frame f = voice_frame(buf, pcm);
	ast_queue_frame(chan, &f); /* the host copies it */
	p->rxframes++;
	if (p->dtmf_detect && p->dsp) {
		detect_dtmf(chan, p, &f);
	}
}

/* A block with nothing to play: media keeps flowing to the caller, as a
 * conference bridge keeps it flowing between talkers, since carriers and
 * border controllers end calls that carry none for a while.  Plain
 * silence: the host tells a driver nothing of comfort noise the caller's
 * side may have negotiated, and drops comfort-noise frames on the way to
 * a SIP caller. */
void idle(struct ast_channel *chan, const svx_pvt *p)
{
	static const int16_t silence[SVX_FRAME_SAMPLES] = {0};
	if (p->idle_audio) {
		voice_buf buf;
		struct ast_frame f = voice_frame(buf, silence);
		ast_queue_frame(chan, &f);
	}
}

/* Play-out of a talk has ended: the caller is un-keyed at once, before any
 * idle audio, so a bridged radio link carries the talk and nothing after. */
void unkey_now(struct ast_channel *chan, svx_pvt *p)
{
	if (p->rx_keyed) {
		queue_control(chan, AST_CONTROL_RADIO_UNKEY);
		p->rx_keyed = 0;
	}
}

void silent(struct ast_channel *chan, svx_pvt *p)
{
	if (p->rx_idle < kUnkeyAfterIdleTalker) {
		p->rx_idle++;
	}
	if (p->rx_keyed && ((!p->rx_talker && p->rx_idle >= kUnkeyAfterIdle) || p->rx_idle >= kUnkeyAfterIdleTalker)) {
		queue_control(chan, AST_CONTROL_RADIO_UNKEY);
		p->rx_keyed = 0;
		p->rx_playing = 0;
		p->rx_talker = 0;
	}
}

/* Keeps the tail of a packet longer than one block for the next calls. */
int16_t *take_block(svx_pvt *p, int16_t *decoded, int n)
{
	if (n == SVX_FRAME_SAMPLES) {
		return decoded;
	}
	if (n < SVX_FRAME_SAMPLES || n % SVX_FRAME_SAMPLES || n > SVX_DECODE_MAX) {
		return NULL;
	}
	memcpy(p->rx_pcm, decoded + SVX_FRAME_SAMPLES, (n - SVX_FRAME_SAMPLES) * sizeof(int16_t));
	p->rx_pcm_len = n - SVX_FRAME_SAMPLES;
	p->rx_pcm_pos = 0;
	return decoded;
}

}  // namespace

int svx_rx_next_frame(struct ast_channel *chan, svx_pvt *p)
{
	int16_t pcm[SVX_DECODE_MAX];
	if (p->rx_pcm_pos < p->rx_pcm_len) {
		memcpy(pcm, p->rx_pcm + p->rx_pcm_pos, SVX_FRAME_SAMPLES * sizeof(int16_t));
		p->rx_pcm_pos += SVX_FRAME_SAMPLES;
		play(chan, p, pcm);
		return 1;
	}
	uint8_t pkt[SVX_RXQ_PAYLOAD];
	int len = 0;
	int16_t *block = NULL;
	switch (pick(p, pkt, &len)) {
	case rx_action::none:
		break;
	case rx_action::decode:
		block = take_block(p, pcm, svx_decode(p->dec, pkt, len, pcm, SVX_DECODE_MAX));
		break;
	case rx_action::fec:
		if (svx_decode_fec(p->dec, pkt, len, pcm, SVX_FRAME_SAMPLES) == SVX_FRAME_SAMPLES) {
			p->fec++;
			block = pcm;
		} else if (svx_decode_plc(p->dec, pcm, SVX_FRAME_SAMPLES) == SVX_FRAME_SAMPLES) {
			p->plc++;
			block = pcm;
		}
		break;
	case rx_action::plc:
		if (svx_decode_plc(p->dec, pcm, SVX_FRAME_SAMPLES) == SVX_FRAME_SAMPLES) {
			p->plc++;
			block = pcm;
		}
		break;
	case rx_action::end:
		unkey_now(chan, p);
		break;
	}
	if (!block) {
		silent(chan, p);
		idle(chan, p);
		return 0;
	}
	play(chan, p, block);
	return 1;
}

void svx_timer_tick(struct ast_channel *chan, svx_pvt *p)
{
	if (ast_channel_state(chan) != AST_STATE_UP) {
		return;
	}
	const struct timeval now = svx_clock_now();
	if (!ast_tvzero(p->last_write) && ast_tvdiff_ms(now, p->last_write) <= SVX_WRITE_CLOCK_MS) {
		return; /* the caller's writes are the clock */
	}
	if (!p->timer_pacing) {
		/* The writes stopped: tick every block from now on. */
		ast_timer_set_rate(p->timer, SVX_TIMER_PACE_RATE);
		p->timer_pacing = 1;
	}
	svx_tx_timers(chan, p);
	if (ast_tvzero(p->last_step)) {
		p->last_step = now;
		return;
	}
	/* The ticks come a block apart, but the clock they are read on counts
	 * whole milliseconds and a tick may run late: counted down to the
	 * block, a tick a hair early would play nothing and every later one
	 * would play a block a whole tick late.  A tick plays the blocks
	 * within half a block of their time. */
	int64_t due = (ast_tvdiff_ms(now, p->last_step) + SVX_BLOCK_MS / 2) / SVX_BLOCK_MS;
	if (due <= 0) {
		return;
	}
	if (due > kMaxCatchUp) {
		p->last_step = now;
		due = kMaxCatchUp;
	} else {
		p->last_step = ast_tvadd(p->last_step, ast_tv(0, (suseconds_t) due * SVX_BLOCK_MS * 1000));
	}
	for (int64_t i = 0; i < due; i++) {
		svx_rx_next_frame(chan, p);
	}
	p->timer_lead = std::min(p->timer_lead + (int) due, kMaxLead);
}

struct ast_frame *svx_read(struct ast_channel *chan)
{
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan));
	if (!p) {
		return &ast_null_frame;
	}
	/* A read shorter than the buffer has emptied the pipe: one more would
	 * only come back empty-handed, a system call on every wake. */
	char buf[256];
	ssize_t got = (ssize_t) sizeof(buf);
	while (got == (ssize_t) sizeof(buf) && p->pipe[0] >= 0) {
		got = read(p->pipe[0], buf, sizeof(buf));
	}
	if (p->timer && ast_channel_fdno(chan) == 1) {
		ast_timer_ack(p->timer, 1);
		svx_timer_tick(chan, p);
	}
	return &ast_null_frame;
}
