/*
 * Trunk registry: shared links to reflector endpoints.
 *
 * Lock order: svx_trunks_lock, then a trunk's nodes_lock, then that trunk's
 * tcp_lock or a channel's rxq_lock (innermost).  svx_channels_lock is never
 * held while svx_trunks_lock or a nodes_lock is taken.  No lock is held
 * while a worker is joined.
 */
#ifndef VESK_TRUNK_H
#define VESK_TRUNK_H

#include "host_api.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

struct svx_pvt;

#define SVX_MAX_TRUNKS 16       /* endpoints at once */
#define SVX_TRUNK_NODES 32      /* channels per trunk */
#define SVX_MAX_ORIG 16         /* concurrent TG-to-SIP originations per trunk */
#define SVX_REMOTE_NODES 64     /* remembered names of the reflector's nodes */
#define SVX_DEFAULT_PORT 5300

/*! The key of a trunk: host, port and login select it; the password must
 * match the trunk's. */
typedef struct svx_endpoint {
	char host[128];
	int port;
	char login[64];
	char password[128];
	unsigned int priority;
} svx_endpoint;

typedef struct svx_trunk {
	char host[128];
	int port;
	char login[64];
	char password[128];         /*!< shared secret: never logged or shown */
	unsigned int priority;
	char filter[256];           /*!< guarded by tcp_lock */
	int standing;
	char monitor[256];
	char section[80];
	int orig_tgs[SVX_MAX_ORIG]; /*!< guarded by nodes_lock */
	int orig_count;
	pthread_t thread;           /*!< valid while thread_started */
	int thread_started;
	std::atomic<int> running;
	int sock;                   /*!< -1 while closed; closed only under tcp_lock */
	ast_mutex_t tcp_lock;
	std::atomic<int> connected;
	std::atomic<unsigned> conn_id; /*!< counts established connections; 0 before the first */
	std::atomic<int> filter_dirty;
	std::atomic<int> nodes_dirty;
	std::atomic<int> held_down;
	struct svx_pvt *nodes[SVX_TRUNK_NODES]; /*!< guarded by nodes_lock */
	int node_count;
	ast_mutex_t nodes_lock;
	int refs;
	int rx_node_count;
	char remote_nodes[SVX_REMOTE_NODES][64];
	int remote_count;
} svx_trunk;

extern "C" {

/*! The trunk table; NULL marks a free slot.  Guarded by svx_trunks_lock. */
extern svx_trunk *svx_trunks[SVX_MAX_TRUNKS];
extern ast_mutex_t svx_trunks_lock;

/*! The trunk with e's port, host and login (case-sensitive), or NULL.
 * The caller holds svx_trunks_lock. */
svx_trunk *trunk_lookup(const svx_endpoint *e);
/*! A new trunk for e in the first free slot, without a worker; NULL when the
 * table is full (logged) or out of memory.  The caller holds
 * svx_trunks_lock. */
svx_trunk *trunk_create(const svx_endpoint *e);

/*! Attaches channel p to the trunk of e, creating the trunk (and starting
 * its worker) when it is the first.  dialarg names the call in messages.
 * Returns 0, or -1 after logging why (p->trunk then stays NULL). */
int trunk_attach(struct svx_pvt *p, const svx_endpoint *e, const char *dialarg);
/*! Detaches p from its trunk (nothing when p->trunk is NULL).  The last
 * channel of a non-standing trunk stops, joins and frees it. */
void trunk_detach(struct svx_pvt *p);

/*! Starts t's worker: sets running and creates the joinable thread.
 * Returns 0, or -1 with running cleared. */
int trunk_start_worker(svx_trunk *t);
/*! Stops a trunk that is no longer in the table: clears running, shuts the
 * socket down, joins the worker and frees the trunk.  Call with no lock
 * held. */
void trunk_stop_free(svx_trunk *t);

/*! Empties the trunk table under its lock, then stops, joins and frees
 * every removed trunk outside it (module unload). */
void trunk_stop_all(void);

/*! Frames one message and writes it to t's socket under tcp_lock; dropped
 * silently while the socket is closed.  Any thread. */
void svx_tcp_send(svx_trunk *t, uint16_t type, const void *payload, size_t len);

}  // extern "C"

#endif
