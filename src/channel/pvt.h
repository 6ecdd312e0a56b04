/*
 * The per-channel record, the received-frame queue and the channel table.
 *
 * What guards each field (the table lock, the record's rxq_lock, its
 * trunk's nodes_lock, the host's one-callback-at-a-time, atomics) and the
 * lock order are in docs/DESIGN.md ("Locks"); the record's lifetime under
 * "Lifetimes".
 */
#ifndef VESK_CHANNEL_PVT_H
#define VESK_CHANNEL_PVT_H

#include "host_api.h"

#include <stdint.h>
#include <sys/time.h>

#include <atomic>

#include "audio/audio.h"
#include "audio/codec.h"
#include "proto/buf.h"

struct ast_channel;
struct ast_dsp;
struct ast_module_user;
struct ast_smoother;
struct ast_timer;
struct svx_trunk;

#define SVX_MAX_CHANNELS 32   /* slots of the channel table */
#define SVX_RXQ_PAYLOAD 512   /* largest Opus payload a queue entry holds */
#define SVX_RXQ_CAP 64        /* entries a channel's queue holds; the oldest go first */
#define SVX_RXQ_SPARE 8       /* played entries a channel keeps for reuse */
#define SVX_FRAME_SAMPLES 160 /* one 20 ms block at 8 kHz */
#define SVX_DECODE_MAX 480    /* samples one decoded packet may hold (60 ms) */

/*! Links of the circular received-frame list, laid out for insque/remque. */
typedef struct svx_rxq_link {
	struct svx_rxq_link *next;
	struct svx_rxq_link *prev;
} svx_rxq_link;

/*! One received Opus frame waiting for play-out. */
typedef struct svx_rxq_entry {
	svx_rxq_link links;                /*!< must stay first */
	uint16_t seq;                      /*!< the channel's rx_seq when queued */
	uint16_t len;                      /*!< payload length, 1..512 */
	uint8_t data[SVX_RXQ_PAYLOAD];
} svx_rxq_entry;

/* A value one thread sets and others read at any moment without a lock
 * (a statistic, the current TG): a relaxed atomic, which orders nothing
 * else.  It converts to T, so pass it to printf-style calls as (T) v. */
template <class T>
struct svx_relaxed {
	std::atomic<T> value{0};

	svx_relaxed &operator++()
	{
		value.fetch_add(1, std::memory_order_relaxed);
		return *this;
	}
	T operator++(int) { return value.fetch_add(1, std::memory_order_relaxed); }
	svx_relaxed &operator=(T v)
	{
		value.store(v, std::memory_order_relaxed);
		return *this;
	}
	operator T() const { return value.load(std::memory_order_relaxed); }
};

template <class T>
using svx_stat = svx_relaxed<T>;

typedef struct svx_pvt {
	std::atomic<int> refs;          /*!< the owner's and each lookup's; freed at 0 */
	struct ast_channel *owner;
	struct svx_trunk *trunk;        /*!< NULL once detached */
	svx_relaxed<uint32_t> tg;       /*!< written under nodes_lock, read by the call without it */
	uint32_t default_tg;
	int32_t tg_timeout;             /*!< seconds, 0 = never revert */
	int32_t bitrate;
	int32_t jitter;                 /*!< ms, 0..500 */
	int32_t tx_hold;                /*!< ms, 0..5000 */
	float rx_gain, tx_gain;         /*!< dB */
	int32_t rx_agc, tx_agc;
	int32_t rx_ovr_gen, tx_ovr_gen;
	int32_t rx_ovr_seen, tx_ovr_seen;
	struct timeval rx_ovr_expires, tx_ovr_expires; /*!< lapse of the override in force; zero when none */
	struct timeval tg_changed;
	int64_t tg_changed_ms;          /*!< monotonic time of the last switch away from default_tg */
	int32_t node_asl;               /*!< announced as "ASL-<section>" until the TG changes or the link reconnects */
	svx_encoder *enc;               /*!< owned; freed in teardown */
	svx_decoder *dec;
	svx_rxq_link rxq;               /*!< links to itself when empty */
	int32_t rxq_len;                /*!< entries in rxq */
	svx_rxq_link rxq_spare;         /*!< played entries kept for the worker to fill again */
	int32_t rxq_spare_len;
	ast_mutex_t rxq_lock;
	int pipe[2];                    /*!< read end, write end; -1 when absent */
	uint16_t rx_seq;
	std::atomic<uint8_t> keyed;     /*!< read by the status command */
	std::atomic<int32_t> tx_talker; /*!< read by the worker and other channels */
	svx_relaxed<int32_t> hold_pending; /*!< read by the worker's TG revert */
	struct timeval hold_until;
	int32_t rx_keyed;
	int32_t rx_key_sent;            /*!< this talk's radio key went to the caller */
	int32_t rx_keys_withheld;       /*!< the bridged peer was last seen not to carry them */
	int32_t peer_check;             /*!< blocks since the peer was last asked */
	int32_t rx_unkey_due;           /*!< the talk has played out; its un-key waits for a gap */
	struct timeval idle_sent_at;    /*!< when idle audio last went to the caller */
	struct timeval unkey_sent_at;   /*!< when the last un-key went to the caller */
	int32_t rx_fill_keyed;          /*!< the caller was keyed for the fill now under way */
	std::atomic<int32_t> rx_talker; /*!< set and cleared by the worker too */
	int32_t rx_idle;
	struct timeval last_rx;
	int32_t tx_blocked;
	struct ast_dsp *dsp;
	struct ast_module_user *module_ref;
	int32_t jitter_frames;
	int32_t idle_audio;             /*!< silence to the caller whenever nothing plays */
	int32_t rx_playing;
	uint16_t rx_next_seq;
	int32_t plc_run;
	int32_t rx_talk_over;           /*!< the talk heard has ended after its last queued packet (under rxq_lock) */
	uint16_t rx_talk_end_seq;       /*!< rx_seq when it ended: numbers short of it were lost (under rxq_lock) */
	svx_audio rx_audio, tx_audio;
	/* Whether each direction's equaliser is in force, as the console shows
	 * it; the states themselves belong to the call's thread. */
	svx_stat<int> rx_eq_in_force, tx_eq_in_force;
	unsigned int dtmf_detect : 1;
	svx_stat<uint64_t> txframes;
	svx_stat<uint64_t> txbadsize;
	svx_stat<int32_t> txbadlen;
	svx_stat<uint64_t> rxframes;
	svx_stat<uint64_t> fec;
	svx_stat<uint64_t> plc;
	svx_stat<uint64_t> starts;
	svx_stat<uint64_t> stops;
	char ptt_up[8];
	char ptt_dn[8];
	int32_t tot_seconds;
	char digits[16];
	struct timeval last_digit;
	struct timeval ptt_time;
	char cmd_select_tg[8];
	uint32_t tx_tg;                 /*!< TG of the outstanding TalkerStart */
	unsigned tx_conn;               /*!< trunk connection it went out on */
	struct ast_smoother *smoother;  /*!< re-frames written audio into 20 ms blocks */
	int smoother_held;              /*!< bytes it holds short of a block */
	svx_buf tx_msg;                 /*!< the Audio frame being sent, its storage kept from block to block */
	struct ast_timer *timer;        /*!< drives play-out while nothing is written */
	int timer_pacing;               /*!< the timer ticks every block (else it waits for writes to stop) */
	struct timeval last_write;      /*!< when written audio last drove a block */
	struct timeval watch_due;       /*!< the watching timer's next tick, at the latest */
	struct timeval last_step;       /*!< when the last block was played, by either clock */
	int32_t rx_pcm_len, rx_pcm_pos; /*!< samples held in rx_pcm, and the next one to play */
	/* Read at set-up, by the console, at a talk's start or seldom: kept
	 * after the fields every block touches, so that those share few cache
	 * lines (32 calls' records do not stay in the cache between blocks). */
	char section[80];
	char node[32];                  /*!< "sip-tg<tg>" */
	char callsign[32];
	char suffix[16];
	char node_location[64];
	char nodeinfo[256];
	char filter[256];
	char filter_cfg[256];           /*!< the section's filter, restored by a revert */
	svx_audio_cfg rx_cfg, tx_cfg;
	char caller[80];                /*!< the caller's number; empty when none */
	char tx_name[64];               /*!< talker name it announced */
	int16_t rx_pcm[SVX_DECODE_MAX]; /*!< a decoded packet longer than one block */
} svx_pvt;

/*! The channel table; empty slots are NULL.  Guarded by svx_channels_lock. */
extern svx_pvt *svx_channels[SVX_MAX_CHANNELS];
extern ast_mutex_t svx_channels_lock;

/*! Number of occupied channel-table slots. */
int svx_active_channels(void);
/* Call records alive, listed in the table or not (a channel beyond the
 * table's slots still runs on a trunk). */
int svx_live_records(void);
/*! The first channel in the table whose section equals section ignoring
 * case, or NULL.  The record comes with a reference taken under the table
 * lock, so a concurrent hang-up cannot free it: drop it with svx_pvt_free
 * when done. */
svx_pvt *svx_find(const char *section);

/* C names (see host_api.h): tests find these in the loaded module. */
extern "C" {

/*! Puts p into the first free table slot; returns the slot, or -1 when all
 * are taken (p then works without being listed). */
int svx_channel_table_add(svx_pvt *p);
/*! Clears p's table slot, if it has one. */
void svx_channel_table_remove(svx_pvt *p);

/*! A zero-filled record with an empty queue, its rxq_lock made, both pipe
 * ends at -1 and one reference (the owner's); NULL when out of memory. */
svx_pvt *svx_pvt_alloc(void);
/*! Drops one reference (NULL is ignored).  The last one frees the queued
 * frames, rxq_lock and the record itself; everything else the record owns
 * is the owner's to release before it drops its reference. */
void svx_pvt_free(svx_pvt *p);

}

/*! Queue operations; the caller holds p->rxq_lock. */
void svx_rxq_append(svx_pvt *p, svx_rxq_entry *e);
/*! Unlinks and returns the oldest entry, or NULL when empty. */
svx_rxq_entry *svx_rxq_pop(svx_pvt *p);
/*! Number of queued entries. */
int svx_rxq_count(const svx_pvt *p);
/*! Takes back an entry that is out of the queue: kept for the next push
 * (the worker then allocates nothing, and no allocator lock is shared
 * between the worker and the channel's thread), or freed when enough are
 * kept.  The caller holds p->rxq_lock. */
void svx_rxq_recycle(svx_pvt *p, svx_rxq_entry *e);
/*! Queues one received Opus packet for p: stamps it with p->rx_seq (which
 * moves on even when the packet is dropped), drops it when len is 0 or
 * above SVX_RXQ_PAYLOAD or memory is short, drops the oldest entry when
 * SVX_RXQ_CAP are already waiting, and writes one byte into p's wake pipe
 * when the queue was empty.
 * The caller holds the nodes_lock of p's trunk (rx_seq and pipe are read
 * under it).  Returns 1 when the packet was queued, else 0. */
int svx_rxq_push(svx_pvt *p, const uint8_t *data, size_t len);
/*! Marks the end of the talk p hears (its Flush, or its talker's
 * TalkerStop): once the packets queued before it have played, and those
 * known lost at its end have been concealed, play-out ends.  The next
 * packet queued starts a new talk.  The caller holds the nodes_lock of
 * p's trunk (rx_seq is read under it); rxq_lock is taken here. */
void svx_rxq_talk_over(svx_pvt *p);
/*! Frees every queued and kept entry, taking rxq_lock itself. */
void svx_rxq_clear(svx_pvt *p);

#endif
