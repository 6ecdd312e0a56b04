/* Steps of the worker shared by its files: waiting, closing, connecting. */
#ifndef VESK_TRUNK_WORKER_LINK_H
#define VESK_TRUNK_WORKER_LINK_H

#include <netdb.h>
#include <stdint.h>

#include "trunk/trunk.h"
#include "trunk/worker_rx.h"

#define SVX_CONNECT_WAIT_MS 10000  /* connect completion, and each wait for Hello bytes */
#define SVX_WAIT_SLICE_MS 100      /* longest single poll, so a moved clock is seen */

/*! Results of worker_connect. */
enum worker_connect_result {
	WORKER_CONNECTED,   /*!< Hello exchanged, start-up messages sent */
	WORKER_FAILED,      /*!< logged as needed; retry after the wait */
	WORKER_INTERRUPTED, /*!< running or held_down changed: no retry wait */
};

/*! Polls fd for events together with t's wake-up and flush timer (fd -1:
 * those alone) for at most timeout_ms.  Returns fd's revents, 0 on time-out,
 * wake-up or timer, -1 when poll fails. */
int worker_wait(svx_trunk *t, int fd, short events, int timeout_ms);
/*! Sleeps up to ms on the monotonic clock in short slices; returns early
 * when running is cleared or held_down set (0), or when dial_now is set
 * (1, dial_now left for the caller); else 1. */
int worker_pause(svx_trunk *t, int64_t ms);
/*! 1 while the worker should keep its link: running and not held down. */
int worker_wanted(const svx_trunk *t);
/*! Closes t's socket under tcp_lock. */
void worker_close_sock(svx_trunk *t);
/*! Connects to the addresses of list in turn, each within the connect
 * wait, starting with the one that last took our Hello, and exchanges
 * Hellos on each that answers until one takes it: its socket is t's new
 * connection (conn_id moved on, blocking, with a send timeout).  Frames
 * that came with the parent's Hello stay in rx. */
enum worker_connect_result worker_connect_list(svx_trunk *t, svx_rx *rx, const struct addrinfo *list);
/*! Resolves the parent's name and connects (worker_connect_list), then
 * sends Filter, ClientStatus and NodeList and sets connected. */
enum worker_connect_result worker_connect(svx_trunk *t, svx_rx *rx);
/*! Answers a Heartbeat of the parent unless we sent one less than a
 * second ago: a parent that answers ours would otherwise play ping-pong,
 * and the periodic one keeps the link anyway. */
void worker_answer_heartbeat(svx_trunk *t);
/*! Sends a Heartbeat on the worker's connection now and notes the time. */
void worker_send_heartbeat(svx_trunk *t, int64_t now);

#endif
