/* The one way any thread writes a message to a reflector. */
#include "host_api.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "mutex_guard.h"
#include "proto/buf.h"
#include "trunk/trunk.h"

unsigned svx_link_live(const svx_trunk *t)
{
	/* conn_id first: the worker clears connected before it publishes the
	 * next connection, so a connected seen after that connection's id
	 * belongs to it, never to the one before. */
	const unsigned conn = t->conn_id;
	return t->connected ? conn : 0;
}

void svx_tcp_send(svx_trunk *t, unsigned conn, uint16_t type, const void *payload, size_t len)
{
	svx_buf frame = {};
	svx_serialize_tcp(&frame, type, payload, len);
	if (!svx_buf_failed(&frame) && conn) {
		svx_mutex_guard g(&t->tcp_lock);
		/* The worker replaces the socket only under this lock: a frame meant
		 * for a connection that has gone never reaches its successor. */
		if (t->sock != -1 && t->conn_id == conn) {
			/* The socket's send timeout bounds this.  A frame not sent whole
			 * leaves the stream mid-frame: nothing may follow it, so the link
			 * is shut down and the worker reconnects. */
			const ssize_t r = send(t->sock, frame.data, frame.len, MSG_NOSIGNAL);
			if (r != (ssize_t) frame.len) {
				if (r >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
					ast_log(LOG_WARNING, "VESK[%s]: parent is not reading, dropping the link\n", t->login);
				}
				shutdown(t->sock, SHUT_RDWR);
			}
		}
	}
	svx_buf_free(&frame);
}
