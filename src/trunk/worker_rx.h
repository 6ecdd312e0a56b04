/*
 * The worker's receive side: a buffer that assembles frames from the byte
 * stream, and the dispatch of each complete frame.  Driven by the worker's
 * socket reads, and by tests and the fuzzer directly with bytes.
 */
#ifndef VESK_TRUNK_WORKER_RX_H
#define VESK_TRUNK_WORKER_RX_H

#include <stddef.h>
#include <stdint.h>

#include "proto/satellite.h"
#include "trunk/trunk.h"

#define SVX_RX_INITIAL 65536u   /* receive buffer at start; it grows for a larger frame */

/*! Bytes received and not yet taken as frames: buf[start, fill). */
typedef struct svx_rx {
	uint8_t *buf;
	size_t cap;
	size_t start;
	size_t fill;
	size_t front;           /*!< size of the front frame once svx_rx_frame found it */
	uint32_t limit;         /*!< largest length field taken for a frame */
	ss_peer_node *nodes;    /*!< SVX_REMOTE_NODES entries for NodeList parsing */
} svx_rx;

/*! 0, or -1 when out of memory (nothing to free then). */
int svx_rx_init(svx_rx *rx);
void svx_rx_free(svx_rx *rx);
/*! Forgets every byte held (a new connection); frames up to SVX_FRAME_MAX
 * are taken until svx_rx_linked. */
void svx_rx_reset(svx_rx *rx);
/*! The Hellos are exchanged: frames up to SVX_FRAME_MAX_LINKED are taken
 * from now on.  Memory grows only while such a frame is pending. */
void svx_rx_linked(svx_rx *rx);
/*! Where the next bytes go: at least one byte of room, growing the buffer
 * so that a pending frame up to the limit fits, and giving the memory back
 * once it is gone.  NULL when memory is short. */
uint8_t *svx_rx_space(svx_rx *rx, size_t *room);
void svx_rx_commit(svx_rx *rx, size_t n);
/*! The front frame: 1 when complete (type and payload set), 0 while more
 * bytes are needed, -1 when its length field can never be a frame. */
int svx_rx_frame(svx_rx *rx, uint16_t *type, const uint8_t **payload, size_t *len);
/*! Drops the front frame found by svx_rx_frame. */
void svx_rx_consume(svx_rx *rx);

/*! Handles every complete frame held (dispatch while connected).  Returns
 * 0, or -1 on a frame that ends the connection. */
int worker_rx_drain(svx_trunk *t, svx_rx *rx);
/*! Appends n received bytes and drains; as worker_rx_drain. */
int worker_receive(svx_trunk *t, svx_rx *rx, const uint8_t *data, size_t n);

/*! Acts on one frame received while connected. */
void worker_dispatch(svx_trunk *t, svx_rx *rx, uint16_t type, const uint8_t *payload, size_t len);
/*! Audio: queues the packet to every channel on its TG or on TG 0. */
void worker_queue_opus(svx_trunk *t, const uint8_t *payload, size_t len);
/*! Enters tg into the origination list when a TalkerStart on it should
 * ring: standing trunk, tg monitored and not 0, no channel on it, not
 * ringing yet and room in the list.  Returns 1 when the caller is to ring.
 * The caller holds nodes_lock. */
int worker_ring_claim_locked(svx_trunk *t, uint32_t tg);
/*! Clears rx_talker on every attached channel. */
void trunk_clear_talkers(svx_trunk *t);

#endif
