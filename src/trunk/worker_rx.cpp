/* Frame assembly for the worker: frames of any size up to the limit of
 * the link's state are waited for; only a length field no frame can have
 * ends the connection. */
#include "host_api.h"

#include <string.h>

#include "proto/buf.h"
#include "trunk/worker_rx.h"

// Reads the 4-byte big-endian length field that opens each frame.
static uint32_t be32(const uint8_t *p)
{
	return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
}

int svx_rx_init(svx_rx *rx)
{
	memset(rx, 0, sizeof(*rx));
	rx->buf = static_cast<uint8_t *>(ast_malloc(SVX_RX_INITIAL));
	/* The NodeList entries are large (4 KB each): never on a stack. */
	rx->nodes = static_cast<ss_peer_node *>(ast_calloc(SVX_REMOTE_NODES, sizeof(ss_peer_node)));
	// Both pointers start NULL after the memset, so one failed allocation lets svx_rx_free release
	// the other.
	if (!rx->buf || !rx->nodes) {
		svx_rx_free(rx);
		return -1;
	}
	rx->cap = SVX_RX_INITIAL;
	// Until the Hello exchange succeeds, frames are capped at SVX_FRAME_MAX; svx_rx_linked raises
	// the cap.
	rx->limit = SVX_FRAME_MAX;
	return 0;
}

void svx_rx_free(svx_rx *rx)
{
	ast_free(rx->buf);
	ast_free(rx->nodes);
	memset(rx, 0, sizeof(*rx));
}

void svx_rx_reset(svx_rx *rx)
{
	// Buffered bytes from an earlier connection are dropped, and the cap goes back to its
	// pre-Hello value.
	rx->start = rx->fill = rx->front = 0;
	rx->limit = SVX_FRAME_MAX;
}

void svx_rx_linked(svx_rx *rx)
{
	rx->limit = SVX_FRAME_MAX_LINKED;
}

uint8_t *svx_rx_space(svx_rx *rx, size_t *room)
{
	size_t avail = rx->fill - rx->start;
	if (rx->start) {
		// Unread bytes move to the front, so payload pointers from svx_rx_frame are invalid after
		// this call.
		memmove(rx->buf, rx->buf + rx->start, avail);
		rx->start = 0;
		rx->fill = avail;
	}
	size_t want = SVX_RX_INITIAL;
	if (avail >= 4) {
		const uint32_t len = be32(rx->buf);
		// A valid header asks for room for the whole frame: a length of 10000 gives want 10004.
		if (len >= 2 && len <= rx->limit && 4 + (size_t) len > want) {
			want = 4 + (size_t) len;
		}
	}
	/* Grow for a large frame; give the memory back once it is gone. */
	if (want > rx->cap || (want < rx->cap && avail <= want)) {
		void *bigger = ast_realloc(rx->buf, want);
		if (!bigger) {
			// A failed shrink keeps the larger buffer; only a failed grow returns NULL.
			if (want > rx->cap) {
				return NULL;
			}
		} else {
			rx->buf = static_cast<uint8_t *>(bigger);
			rx->cap = want;
		}
	}
	*room = rx->cap - rx->fill;
	return *room ? rx->buf + rx->fill : NULL;
}

void svx_rx_commit(svx_rx *rx, size_t n)
{
	rx->fill += n;
}

int svx_rx_frame(svx_rx *rx, uint16_t *type, const uint8_t **payload, size_t *len)
{
	const size_t avail = rx->fill - rx->start;
	if (avail < 4) {
		return 0;
	}
	const uint32_t flen = be32(rx->buf + rx->start);
	// A length no frame can have ends the connection with -1, rather than waiting for bytes that
	// never make a frame.
	if (flen < 2 || flen > rx->limit) {
		return -1;
	}
	const size_t used = svx_parse_tcp_max(rx->buf + rx->start, avail, rx->limit, type, payload, len);
	if (!used) {
		return 0;
	}
	// The frame's size is recorded so that svx_rx_consume can step past it once the payload has
	// been used.
	rx->front = used;
	return 1;
}

void svx_rx_consume(svx_rx *rx)
{
	rx->start += rx->front;
	rx->front = 0;
	// An empty buffer rewinds to offset 0, so the next svx_rx_space moves nothing.
	if (rx->start == rx->fill) {
		rx->start = rx->fill = 0;
	}
}

int worker_rx_drain(svx_trunk *t, svx_rx *rx)
{
	uint16_t type;
	const uint8_t *payload;
	size_t len;
	int r;
	while ((r = svx_rx_frame(rx, &type, &payload, &len)) == 1) {
		worker_dispatch(t, rx, type, payload, len);
		svx_rx_consume(rx);
	}
	// A partial frame stays buffered and is not an error; only a bad length returns -1.
	return r < 0 ? -1 : 0;
}

int worker_receive(svx_trunk *t, svx_rx *rx, const uint8_t *data, size_t n)
{
	while (n) {
		size_t room;
		uint8_t *space = svx_rx_space(rx, &room);
		if (!space) {
			return -1;
		}
		const size_t k = n < room ? n : room;
		memcpy(space, data, k);
		svx_rx_commit(rx, k);
		data += k;
		n -= k;
		// Draining after each chunk frees room before more bytes are copied in.
		if (worker_rx_drain(t, rx)) {
			return -1;
		}
	}
	return 0;
}
