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

extern "C" {

/*! Polls fd for events together with t's wake-up (fd -1: the wake-up only)
 * for at most timeout_ms.  Returns fd's revents, 0 on time-out or wake-up,
 * -1 when poll fails. */
int worker_wait(svx_trunk *t, int fd, short events, int timeout_ms);
/*! Sleeps up to ms on the monotonic clock in short slices; returns early
 * (0) when running is cleared or held_down set, else 1. */
int worker_pause(svx_trunk *t, int64_t ms);
/*! 1 while the worker should keep its link: running and not held down. */
int worker_wanted(const svx_trunk *t);
/*! Closes t's socket under tcp_lock. */
void worker_close_sock(svx_trunk *t);
/*! Connects to the addresses of list in turn, each within the connect
 * wait; the first that answers gives the socket (published in t->sock,
 * blocking, with a send timeout).  -1 when none does or the worker was
 * told to stop. */
int worker_connect_addrs(svx_trunk *t, const struct addrinfo *list);
/*! Resolves, connects and exchanges Hellos, then sends Filter,
 * ClientStatus and NodeList.  Frames that came with the parent's Hello
 * stay in rx for the connected loop. */
enum worker_connect_result worker_connect(svx_trunk *t, svx_rx *rx);

}

#endif
