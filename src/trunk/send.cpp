/* The one way any thread writes a message to a reflector. */
#include "host_api.h"

#include <sys/socket.h>
#include <sys/types.h>

#include "mutex_guard.h"
#include "proto/buf.h"
#include "trunk/trunk.h"

extern "C" void svx_tcp_send(svx_trunk *t, uint16_t type, const void *payload, size_t len)
{
	svx_buf frame = {};
	svx_serialize_tcp(&frame, type, payload, len);
	if (!svx_buf_failed(&frame)) {
		svx_mutex_guard g(&t->tcp_lock);
		if (t->sock != -1) {
			/* A failure ends the connection; the worker notices that. */
			ssize_t r = send(t->sock, frame.data, frame.len, MSG_NOSIGNAL);
			(void) r;
		}
	}
	svx_buf_free(&frame);
}
