/*
 * What the channel callbacks share among themselves: the steps of a call
 * that the Part-named callbacks are made of, and the talk bookkeeping.
 * All run on the channel's own thread unless said otherwise.
 */
#ifndef VESK_CHANNEL_INTERNAL_H
#define VESK_CHANNEL_INTERNAL_H

#include "host_api.h"

#include <stddef.h>
#include <stdint.h>

#include "channel/pvt.h"
#include "trunk/trunk.h"

#define SVX_ANTI_ECHO_MS 1500   /* no key-up this soon after received audio */
#define SVX_DIGIT_GAP_MS 3000   /* a longer pause starts a new digit sequence */
#define SVX_WRITE_CLOCK_MS 40   /* writes older than this hand pacing to the timer */
#define SVX_BLOCK_MS 20
#define SVX_TIMER_PACE_RATE (1000 / SVX_BLOCK_MS)              /* ticks a second while pacing */
/* While writes come the timer only watches for them to stop: its tick is
 * kept more than SVX_WRITE_CLOCK_MS ahead of every write, and a block
 * further still, so that only every other write has to push it on.  (A
 * longer watch would spare more of those system calls but leave a caller
 * whose writes stop waiting longer for the timer's first block.) */
#define SVX_TIMER_WATCH_RATE (1000 / (SVX_WRITE_CLOCK_MS + SVX_BLOCK_MS + 1))
#define SVX_TIMER_WATCH_US (1000000 / SVX_TIMER_WATCH_RATE) /* one watch period */
#define SVX_JITTER_MARGIN 10    /* packets above the jitter depth before overflow */
#define SVX_OVERFLOW_MIN 25     /* never overflow below this many packets */

/*! Builds and registers a record for the dial argument (section[/tg[/svxin]])
 * and the caller's number (may be NULL); NULL on failure, with *cause set
 * for an access denial (21) or the dial-out cap (17).  A C name (see
 * host_api.h): tests find it in the loaded module. */
extern "C" svx_pvt *svx_alloc(const char *data, const char *caller, int *cause);
/*! As svx_alloc; from_channel tells whether a channel asked for the call
 * (then "svxin" is never trusted). */
svx_pvt *svx_alloc_for(const char *data, const char *caller, int from_channel, int *cause);
/*! Wraps p in a host channel; on failure destroys p and returns NULL. */
struct ast_channel *svx_new(svx_pvt *p, const struct ast_assigned_ids *assignedids,
	const struct ast_channel *requestor);
/*! Detaches p from its tables and trunk and releases all it owns. */
void svx_destroy(svx_pvt *p);

/*! DTMF push-to-talk: on non-zero keys up, zero keys down. */
void svx_ptt(struct ast_channel *chan, svx_pvt *p, int on);
/*! True when another channel of t transmits on p's TG.  Takes nodes_lock. */
int svx_tg_busy(svx_trunk *t, svx_pvt *p);
/*! Plays at most one 20 ms block of received audio to the caller; 1 when
 * one was played, 2 when it began play-out (of a talk, or again after the
 * queue ran dry): the play-out clock then owes no blocks from before it. */
int svx_rx_next_frame(struct ast_channel *chan, svx_pvt *p);

/*! Sends TalkerStart for p's TG on the connection its trunk has up (none:
 * nothing happens) and records the talk and the parent's echo of it. */
void svx_talk_start(svx_pvt *p);
/*! Starts the talk of a keyed p later than its key-up (the link came up
 * or back, or the TG changed under it) under the rules of a fresh key-up:
 * a talker on the TG, another of the trunk's channels talking on it, or
 * audio heard a moment ago refuse it (logged) and block p until its next
 * un-key.  Returns 1 when the talk started. */
int svx_talk_resume(svx_pvt *p);
/*! Ends p's talk: TalkerStop and Flush for the talk's TG on the connection
 * it went out on while that is still up (never on a later one), then
 * clears tx_talker and hold_pending.  Returns 1 when the stop was sent. */
int svx_talk_end(svx_pvt *p);
/*! Ends whatever talk p has before its TG changes: a keyed channel keys
 * down, a held talk stops at once.  Returns 1 when something was ended. */
int svx_tx_end_for_tg_change(struct ast_channel *chan, svx_pvt *p);
/*! The talker name: callsign or node, with the suffix. */
void svx_talker_name(const svx_pvt *p, char *out, size_t size);
/*! Hands one sent packet to the trunk's other channels on the talk's TG. */
void svx_relay_audio(svx_pvt *p, const uint8_t *pkt, size_t len);

/*! Time-out and hold expiry; run before every block and on timer ticks. */
void svx_tx_timers(struct ast_channel *chan, svx_pvt *p);
/*! The caller's 20 ms block towards the TG (160 samples). */
void svx_tx_block(svx_pvt *p, const int16_t *samples);
/*! A timer tick: when nothing was written for a while, plays the blocks
 * that are due by the host clock. */
void svx_timer_tick(struct ast_channel *chan, svx_pvt *p);
/*! How many of the blocks due on the play-out clock at now to play, at
 * most most (those within half a block of their time; after a stall of more
 * than a few, only the last few), and the clock moved on by them: it moves
 * a block per block played, whether a write or the timer plays it.  The
 * clock must have started (last_step). */
int svx_blocks_due(svx_pvt *p, struct timeval now, int most);

/*! 1 when the sip2tg rules of p's section let p's caller reach tg. */
int svx_select_allowed(const svx_pvt *p, uint32_t tg);
/*! Reads a decimal TG from text[0..len): 1 with *tg set, 0 when a
 * character is not a digit, the text is empty or the number exceeds
 * 32 bits. */
int svx_parse_tg(const char *text, size_t len, uint32_t *tg);

#endif
