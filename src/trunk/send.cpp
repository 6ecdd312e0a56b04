/* The one way any thread writes a message to a reflector, and the audio
 * frames that wait a moment to go out together. */
#include "host_api.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <string.h>
#include <sys/timerfd.h>
#include <sys/uio.h>

#include "mutex_guard.h"
#include "proto/buf.h"
#include "trunk/mono_clock.h"
#include "trunk/trunk.h"

unsigned svx_link_live(const svx_trunk *t)
{
	/* conn_id first: the worker clears connected before it publishes the
	 * next connection, so a connected seen after that connection's id
	 * belongs to it, never to the one before. */
	const unsigned conn = t->conn_id;
	return t->connected ? conn : 0;
}

namespace {

/* Whether conn is the connection on t's socket now.  Waiting frames of a
 * connection that has gone are dropped: they never reach its successor.
 * Under tcp_lock. */
bool link_is(svx_trunk *t, unsigned conn)
{
	if (t->out_len && (t->out_conn != t->conn_id || t->sock == -1)) {
		t->out_len = 0;
		t->out_due_us = 0;
	}
	return conn && t->sock != -1 && t->conn_id == conn;
}

/* Sends the waiting frames, then frame (len may be 0), in one system call.
 * Under tcp_lock.  The socket's send timeout bounds it.  What is not sent
 * whole leaves the stream mid-frame: nothing may follow it, so the link is
 * shut down and the worker reconnects. */
void send_out_and(svx_trunk *t, const void *frame, size_t len, int64_t now)
{
	struct iovec iov[2] = {{t->out, t->out_len}, {const_cast<void *>(frame), len}};
	struct msghdr msg = {};
	msg.msg_iov = t->out_len ? iov : iov + 1;
	msg.msg_iovlen = t->out_len ? (len ? 2 : 1) : 1;
	const size_t total = t->out_len + len;
	t->out_len = 0;
	t->out_due_us = 0;
	t->out_sent_us = now;
	if (!total) {
		return;
	}
	const ssize_t r = sendmsg(t->sock, &msg, MSG_NOSIGNAL);
	if (r != (ssize_t) total) {
		if (r >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
			ast_log(LOG_WARNING, "VESK[%s]: parent is not reading, dropping the link\n", t->login);
		}
		shutdown(t->sock, SHUT_RDWR);
	}
}

/* The worker wakes at due_us (the machine's clock) to send what waits
 * then, or at once if the timer cannot be set. */
void flush_at(svx_trunk *t, int64_t due_us)
{
	struct itimerspec at = {};
	at.it_value.tv_sec = due_us / 1000000;
	at.it_value.tv_nsec = (long) (due_us % 1000000) * 1000;
	if (timerfd_settime(t->flush_timer_fd, TFD_TIMER_ABSTIME, &at, NULL)) {
		trunk_wake(t);
	}
}

}  // namespace

void svx_tcp_send_frame(svx_trunk *t, unsigned conn, const void *frame, size_t len)
{
	svx_mutex_guard g(&t->tcp_lock);
	/* The worker replaces the socket only under this lock: a frame meant
	 * for a connection that has gone never reaches its successor. */
	if (link_is(t, conn)) {
		send_out_and(t, frame, len, svx_machine_us());
	}
}

void svx_tcp_send_audio(svx_trunk *t, unsigned conn, const void *frame, size_t len)
{
	int64_t due = 0;
	{
		svx_mutex_guard g(&t->tcp_lock);
		if (!link_is(t, conn)) {
			return;
		}
		const int64_t now = svx_machine_us();
		const bool window_open = now - t->out_sent_us < SVX_COALESCE_US;
		if (!window_open || t->out_len + len > sizeof(t->out)) {
			/* Past the window (the waiting frames are due) or no room:
			 * everything goes now. */
			send_out_and(t, frame, len, now);
			return;
		}
		memcpy(t->out + t->out_len, frame, len);
		if (!t->out_len) {
			t->out_conn = conn;
			due = t->out_sent_us + SVX_COALESCE_US + SVX_FLUSH_GRACE_US;
			t->out_due_us = due;
		}
		t->out_len += len;
	}
	/* Set outside the lock: a time set late, or one of frames that have
	 * gone since, wakes the worker early at worst, and it then waits for
	 * the frames' own time. */
	if (due) {
		flush_at(t, due);
	}
}

int svx_tcp_flush_due(svx_trunk *t)
{
	if (!t->out_due_us) {
		return -1; /* the common case, without the lock */
	}
	svx_mutex_guard g(&t->tcp_lock);
	const int64_t now = svx_machine_us();
	if (link_is(t, t->out_conn) && t->out_len) {
		if (now < t->out_due_us) {
			return svx_ms_rounded_up(t->out_due_us - now);
		}
		send_out_and(t, NULL, 0, now);
	}
	return -1;
}

void svx_tcp_send(svx_trunk *t, unsigned conn, uint16_t type, const void *payload, size_t len)
{
	svx_buf frame = {};
	svx_serialize_tcp(&frame, type, payload, len);
	if (!svx_buf_failed(&frame)) {
		svx_tcp_send_frame(t, conn, frame.data, frame.len);
	}
	svx_buf_free(&frame);
}
