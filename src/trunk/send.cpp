/* The one way any thread writes a message to a reflector. */
#include "host_api.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "mutex_guard.h"
#include "proto/buf.h"
#include "trunk/trunk.h"

extern "C" void svx_tcp_send_frame(svx_trunk *t, const void *frame, size_t len)
{
	svx_mutex_guard g(&t->tcp_lock);
	if (t->sock == -1) {
		return;
	}
	/* The socket's send timeout bounds this.  A frame not sent whole leaves
	 * the stream mid-frame: nothing may follow it, so the link is shut down
	 * and the worker reconnects. */
	const ssize_t r = send(t->sock, frame, len, MSG_NOSIGNAL);
	if (r != (ssize_t) len) {
		if (r >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
			ast_log(LOG_WARNING, "VESK[%s]: parent is not reading, dropping the link\n", t->login);
		}
		shutdown(t->sock, SHUT_RDWR);
	}
}

extern "C" void svx_tcp_send(svx_trunk *t, uint16_t type, const void *payload, size_t len)
{
	svx_buf frame = {};
	svx_serialize_tcp(&frame, type, payload, len);
	if (!svx_buf_failed(&frame)) {
		svx_tcp_send_frame(t, frame.data, frame.len);
	}
	svx_buf_free(&frame);
}
