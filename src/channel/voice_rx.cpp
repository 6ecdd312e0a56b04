/* Voice path, TG to caller: the jitter buffer, decoding with FEC and
 * concealment, play-out as voice frames with radio key indications, in-band
 * DTMF detection, and the read callback that services the wake pipe and
 * the play-out timer. */
#include "host_api.h"

#include <string.h>
#include <strings.h>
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

/* A sequence gap this wide or wider is a jump (or an old packet), not a
 * run of lost ones to conceal. */
constexpr uint16_t kMaxGap = 50;

enum class rx_action { none, fill, decode, fec, plc, end };

/* An IAX2 link sends voice at once but indications from a queue of their
 * own, and the far end takes both on whichever of its threads is free:
 * audio and a key or un-key queued close together can swap on the way,
 * and a radio peer then sends silence on as talk, or loses a talk's last
 * frame.  Blocks come in bursts (bunched writes, the timer catching up),
 * so the gaps are kept in time, not in blocks: a key waits this long
 * after idle audio, an un-key this long after the talk's last frame. */
constexpr int64_t kKeyGapMs = SVX_BLOCK_MS / 2;
/* and idle audio waits this long after an un-key. */
constexpr int64_t kQuietAfterUnkeyMs = 2 * SVX_BLOCK_MS;

/* Packets queued before play-out starts: the jitter setting's worth and
 * the one after it, so that the first has waited the whole setting.
 * Counted to the setting's worth alone, it would wait anything from a
 * block less, and a packet late by less than the setting (or a talk's end
 * coming a while after its last packet) could find the queue dry. */
int fill_frames(const svx_pvt *p)
{
	return p->jitter_frames + 1;
}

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
		/* Too far behind: keep the newest fill and play on from there. */
		for (; n > fill_frames(p); n--) {
			svx_rxq_recycle(p, svx_rxq_pop(p));
		}
		if (n) {
			p->rx_next_seq = reinterpret_cast<svx_rxq_entry *>(p->rxq.next)->seq;
		} else {
			p->rx_playing = 0;
		}
		return rx_action::none;
	}
	if (!p->rx_playing && n < fill_frames(p) && !p->rx_talk_over) {
		return rx_action::fill; /* a talk shorter than the fill plays once it is over */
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

/* Technologies that carry radio key indications on: a radio link over
 * IAX2, a radio channel of DAHDI, another VESK channel, a Local channel
 * passing them to its other half.  A telephone's technology has no use
 * for them, and chan_pjsip logs a WARNING for each one it is handed. */
bool carries_radio_keys(const char *type)
{
	static const char *const kTypes[] = {"IAX2", "DAHDI", "VESK", "Local"};
	for (const char *t : kTypes) {
		if (type && !strcasecmp(type, t)) {
			return true;
		}
	}
	return false;
}

/* Learns whether the caller's side takes radio keys: yes, unless the
 * channel is in a two-party bridge with a peer whose technology does not
 * carry them; in no bridge, or in a conference, an application or the
 * mixer reads them and drops them without a word.  Runs with the channel
 * locked (the read callback), where the host takes bridge before channel:
 * the bridge is only tried, and the last answer stands while it is busy;
 * it is asked again between talks, so a talk finds an answer ready.  The
 * peer is not locked: it is referenced, and its technology record stays
 * registered while the peer can be bridged (its own threads hold its lock
 * most of the time, so a try would mostly fail). */
void learn_radio_peer(struct ast_channel *chan, svx_pvt *p)
{
	struct ast_bridge *bridge = ast_channel_get_bridge(chan);
	if (!bridge) {
		p->rx_keys_withheld = 0;
		return;
	}
	if (!ast_bridge_trylock(bridge)) {
		struct ast_channel *peer = ast_bridge_peer_nolock(bridge, chan);
		ast_bridge_unlock(bridge);
		if (!peer) {
			p->rx_keys_withheld = 0;
		} else {
			const struct ast_channel_tech *tech = ast_channel_tech(peer);
			p->rx_keys_withheld = !(tech && carries_radio_keys(tech->type));
			ast_channel_unref(peer);
		}
	}
	ao2_ref(bridge, -1);
}

/* Between talks the peer is asked every this many blocks (200 ms). */
constexpr int kPeerCheckBlocks = 10;

/* The caller hears a talk begin and end: keyed when its first packet
 * arrives, so that a radio peer has the key while the jitter fill lasts
 * (an IAX2 link may deliver it after voice sent behind it), un-keyed when
 * play-out ends. */
void rx_key(struct ast_channel *chan, svx_pvt *p)
{
	p->rx_keyed = 1;
	learn_radio_peer(chan, p);
	p->rx_key_sent = !p->rx_keys_withheld;
	if (p->rx_key_sent) {
		queue_control(chan, AST_CONTROL_RADIO_KEY);
	}
}

void rx_unkey(struct ast_channel *chan, svx_pvt *p)
{
	if (p->rx_key_sent) {
		queue_control(chan, AST_CONTROL_RADIO_UNKEY);
		p->unkey_sent_at = svx_clock_now();
	}
	p->rx_key_sent = 0;
	p->rx_keyed = 0;
	p->rx_unkey_due = 0;
}

/* voice has been queued already (the host copied it), so the detector may
 * have it, and mute it, itself: no copy.  The frame is not the heap's, so
 * the host's freeing of it when an event replaces it does nothing. */
void detect_dtmf(struct ast_channel *chan, svx_pvt *p, struct ast_frame *voice)
{
	/* No channel: with one, the host would queue the voice a second time. */
	struct ast_frame *out = ast_dsp_process(NULL, p->dsp, voice);
	if (out && out != voice) {
		if (out->frametype == AST_FRAME_DTMF_BEGIN || out->frametype == AST_FRAME_DTMF_END) {
			ast_queue_frame(chan, out);
		}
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
	p->rx_fill_keyed = 0;
	p->rx_unkey_due = 0;
	p->last_rx = svx_clock_now();
	if (!p->rx_keyed) {
		rx_key(chan, p);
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
void idle(struct ast_channel *chan, svx_pvt *p, bool filling)
{
	static const int16_t silence[SVX_FRAME_SAMPLES] = {0};
	/* A radio peer keyed, or about to be keyed, for a talk still filling
	 * would send silence on as talk; one just un-keyed could still get
	 * the silence ahead of the un-key. */
	if (!p->idle_audio || p->rx_key_sent || (filling && !p->rx_keys_withheld) ||
		svx_within_ms(p->unkey_sent_at, kQuietAfterUnkeyMs)) {
		return;
	}
	voice_buf buf;
	struct ast_frame f = voice_frame(buf, silence);
	ast_queue_frame(chan, &f);
	p->idle_sent_at = svx_clock_now();
}

/* Play-out of a talk has ended (rx_unkey_due): the caller is un-keyed
 * before any idle audio, so a bridged radio link carries the talk and
 * nothing after; a radio peer's un-key waits until the last frame is a
 * while gone. */
void unkey_when_due(struct ast_channel *chan, svx_pvt *p)
{
	if (p->rx_key_sent && svx_within_ms(p->last_rx, kKeyGapMs)) {
		return;
	}
	p->rx_unkey_due = 0;
	if (p->rx_keyed) {
		rx_unkey(chan, p);
	}
}

/* A block that played nothing.  While the caller is keyed for a fill, its
 * blocks count as idle only once the fill should have ended. */
void silent(struct ast_channel *chan, svx_pvt *p)
{
	const int fill = p->rx_fill_keyed ? fill_frames(p) : 0;
	if (p->rx_idle < kUnkeyAfterIdleTalker + fill) {
		p->rx_idle++;
	}
	const int idle = p->rx_idle - fill;
	if (p->rx_keyed && ((!p->rx_talker && idle >= kUnkeyAfterIdle) || idle >= kUnkeyAfterIdleTalker)) {
		rx_unkey(chan, p);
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
	const bool was_playing = p->rx_playing;
	bool filling = false;
	switch (pick(p, pkt, &len)) {
	case rx_action::none:
		p->rx_fill_keyed = 0;
		break;
	case rx_action::fill:
		/* Once a fill: a fill that stalls and is un-keyed for idleness
		 * is not keyed again until it plays. */
		filling = true;
		if (!p->rx_keyed && !p->rx_fill_keyed && !svx_within_ms(p->idle_sent_at, kKeyGapMs)) {
			rx_key(chan, p);
			p->rx_fill_keyed = 1;
		}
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
		p->rx_unkey_due = 1;
		break;
	}
	if (!block) {
		if (p->rx_unkey_due) {
			unkey_when_due(chan, p);
		}
		silent(chan, p);
		idle(chan, p, filling);
		if (!p->rx_keyed && ++p->peer_check >= kPeerCheckBlocks) {
			p->peer_check = 0;
			learn_radio_peer(chan, p);
		}
		return 0;
	}
	play(chan, p, block);
	if (!was_playing && p->rx_playing) {
		/* Play-out starts with its fill: blocks the clock still owed from
		 * before (late writes) are not played off against it, which would
		 * run it dry at once. */
		const struct timeval now = svx_clock_now();
		if (ast_tvcmp(p->last_step, now) < 0) {
			p->last_step = now;
		}
		return 2;
	}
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
	for (int due = svx_blocks_due(p, now, kMaxCatchUp); due > 0; due--) {
		if (svx_rx_next_frame(chan, p) == 2) {
			break; /* the clock starts again with the talk */
		}
	}
}

int svx_blocks_due(svx_pvt *p, struct timeval now, int most)
{
	/* Ticks and steady writes come a block apart, but the clock they are
	 * read on counts whole milliseconds and either may run late: counted
	 * down to the block, a reading a hair early would play nothing and
	 * every later one would play a block a whole period late.  So the
	 * blocks within a quarter block of their time are due: no more, since
	 * every early block takes from the jitter fill's margin, and a talk's
	 * last packet played early leaves the queue dry before the end of the
	 * talk (which may come a block after it) can arrive. */
	int64_t due = (ast_tvdiff_ms(now, p->last_step) + SVX_BLOCK_MS / 4) / SVX_BLOCK_MS;
	if (due <= 0) {
		return 0;
	}
	if (due > kMaxCatchUp) {
		p->last_step = now;
		return std::min(kMaxCatchUp, most);
	}
	due = std::min<int64_t>(due, most);
	p->last_step = ast_tvadd(p->last_step, ast_tv(0, (suseconds_t) due * SVX_BLOCK_MS * 1000));
	return (int) due;
}

struct ast_frame *svx_read(struct ast_channel *chan)
{
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan));
	if (!p) {
		return &ast_null_frame;
	}
	/* A read shorter than the buffer has emptied the pipe: one more would
	 * only come back empty-handed, a system call on every wake.  A wake by
	 * the timer leaves the pipe alone: the host calls again for the pipe
	 * if it is ready too, and a pacing timer would otherwise pay for an
	 * empty read every block. */
	const bool timer_woke = p->timer && ast_channel_fdno(chan) == 1;
	char buf[256];
	ssize_t got = timer_woke ? 0 : (ssize_t) sizeof(buf);
	while (got == (ssize_t) sizeof(buf) && p->pipe[0] >= 0) {
		got = read(p->pipe[0], buf, sizeof(buf));
	}
	if (timer_woke) {
		ast_timer_ack(p->timer, 1);
		svx_timer_tick(chan, p);
	}
	return &ast_null_frame;
}
