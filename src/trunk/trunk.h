/*
 * Trunk registry: shared links to reflector endpoints.
 *
 * The lock order, what each lock guards and how long a trunk lives are in
 * docs/DESIGN.md ("Locks", "Lifetimes"); the fields below name their guard.
 */
#ifndef VESK_TRUNK_H
#define VESK_TRUNK_H

#include "host_api.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <atomic>

struct svx_pvt;

#define SVX_MAX_TRUNKS 16       /* endpoints at once */
#define SVX_TRUNK_NODES 32      /* channels per trunk */
#define SVX_MAX_ORIG 16         /* concurrent TG-to-SIP originations per trunk */
#define SVX_REMOTE_NODES 64     /* remembered names of the reflector's nodes */
#define SVX_DEFAULT_PORT 5300
#define SVX_ECHOES_DUE 32       /* our TalkerStarts whose echo has not come back */
#define SVX_OUT_BYTES 8192      /* audio frames waiting to go out together */
#define SVX_COALESCE_US 2000    /* how long an audio frame may wait for others */
/* and how much longer the worker leaves them for a writer to send: frames
 * keep coming while many calls write, and the worker woken for each group
 * of them would cost a wake-up where the next writer's send costs none. */
#define SVX_FLUSH_GRACE_US 1000

/*! A TalkerStart we sent on connection conn; the parent sends it back to
 * us, in order, like any talker's.  Guarded by the trunk's nodes_lock. */
typedef struct svx_echo_due {
	unsigned conn;
	uint32_t tg;
	char talker[64];
} svx_echo_due;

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
	char filter[256];           /*!< guarded by filter_lock */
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
	ast_mutex_t filter_lock;    /*!< filter and filter_dirty; innermost, never held across I/O */
	int wake_fd;                /*!< eventfd the stop and control paths write to wake the worker */
	int flush_timer_fd;         /*!< timerfd (CLOCK_MONOTONIC) a writer sets to when its waiting
	                                 frames are due: the worker wakes then, not at the write */
	std::atomic<int> worker_done; /*!< the worker has returned; joining it no longer waits */
	struct svx_trunk *next_reap; /*!< in the list of stopped trunks awaiting their worker */
	std::atomic<int> connected;    /*!< the Hellos of connection conn_id are exchanged */
	std::atomic<unsigned> conn_id; /*!< counts the connections made, each once its socket is
	                                    published; 0 before the first.  Written by the worker
	                                    under tcp_lock */
	std::atomic<int> filter_dirty;
	std::atomic<int> nodes_dirty;
	std::atomic<int> held_down;
	std::atomic<int> dial_now;     /*!< a new call or the operator wants the link at once */
	struct svx_pvt *nodes[SVX_TRUNK_NODES]; /*!< guarded by nodes_lock */
	int node_count;
	ast_mutex_t nodes_lock;
	int refs;
	int rx_node_count;
	char remote_nodes[SVX_REMOTE_NODES][64];
	int remote_count;
	svx_echo_due echoes[SVX_ECHOES_DUE]; /*!< oldest first; guarded by nodes_lock */
	int echo_count;
	/* The worker's own, touched by no other thread. */
	uint64_t nodes_sent_key;    /*!< what the last NodeList sent carried (talker state aside) */
	int nodes_sent;             /*!< a NodeList went out on this connection */
	int64_t beat_sent_ms;       /*!< our last Heartbeat, periodic or answer (monotonic) */
	struct sockaddr_storage good_addr; /*!< the parent's address that last took our Hello */
	socklen_t good_addr_len;    /*!< 0 while none did */
	/* Audio frames written within SVX_COALESCE_US of the last send wait
	 * here to go out together (send.cpp); guarded by tcp_lock. */
	unsigned char out[SVX_OUT_BYTES];
	size_t out_len;
	unsigned out_conn;            /*!< the connection the waiting frames are for */
	int64_t out_sent_us;          /*!< the last send on the socket (the machine's monotonic clock) */
	std::atomic<int64_t> out_due_us; /*!< when the waiting frames must go; 0 while none wait */
} svx_trunk;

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
 * its worker) when it is the first; a trunk already there dials its parent
 * at once if it is waiting to.  dialarg names the call in messages.
 * Returns 0, or -1 after logging why (p->trunk then stays NULL). */
int trunk_attach(struct svx_pvt *p, const svx_endpoint *e, const char *dialarg);
/*! Detaches p from its trunk (nothing when p->trunk is NULL).  The last
 * channel of a non-standing trunk takes it out of the table and asks its
 * worker to stop; it never waits for the worker (the reaper frees it). */
void trunk_detach(struct svx_pvt *p);

/*! Starts t's worker: sets running and creates the joinable thread.
 * Returns 0, or -1 with running cleared. */
int trunk_start_worker(svx_trunk *t);
/*! Asks the worker of a trunk no longer in the table to stop (running
 * cleared, socket shut down when tcp_lock is free, worker woken) and hands
 * the trunk to the reaper.  Never waits.  Call with no lock held. */
void trunk_retire(svx_trunk *t);
/*! Joins and frees retired trunks whose worker has returned; with wait set,
 * waits for every one of them (unload only).  Call with no lock held. */
void trunk_reap(int wait);
/*! Wakes t's worker from any wait (a control flag or the filter changed). */
void trunk_wake(svx_trunk *t);
/*! Shuts t's socket down if no sender holds tcp_lock (a sender gives up
 * within its send timeout anyway) and wakes the worker; never blocks. */
void trunk_kick(svx_trunk *t);

/*! Empties the trunk table under its lock, retires every removed trunk
 * and waits for all retired workers, then frees them (unload, after
 * trunk_registry_close). */
void trunk_stop_all(void);
/*! Module unload: from now on no channel attaches to a trunk and no trunk
 * is created, not even by a worker ringing an extension.
 * trunk_registry_open undoes it (module load, or an unload refused). */
void trunk_registry_close(void);
void trunk_registry_open(void);

/*! The connection a sender finds up: t's conn_id once its Hellos are
 * exchanged, 0 while the link is down or still being set up.  A sender
 * decides on what it sees here and passes it to svx_tcp_send.  Any
 * thread. */
unsigned svx_link_live(const svx_trunk *t);

/*! Frames one message and writes it on connection conn of t under
 * tcp_lock.  Dropped silently when conn is not t's connection any more
 * (it dropped and another was made meanwhile), when the socket is closed,
 * and for conn 0.  Any thread. */
void svx_tcp_send(svx_trunk *t, unsigned conn, uint16_t type, const void *payload, size_t len);
/*! Writes one whole frame built by the caller (svx_serialize_tcp,
 * ss_frame_peer_audio) on connection conn of t, as svx_tcp_send: at once,
 * after any audio frames still waiting, so nothing overtakes them. */
void svx_tcp_send_frame(svx_trunk *t, unsigned conn, const void *frame, size_t len);
/*! As svx_tcp_send_frame for an Audio frame, which may wait up to
 * SVX_COALESCE_US for others: one sent less than that ago makes it wait,
 * so that many calls' frames share a system call (and the parent's
 * wake-up) instead of each paying for its own.  A lone call's frames, 20 ms
 * apart, never wait.  A frame written past that window sends the waiting
 * ones with it; the writer whose frame starts a wait sets the trunk's
 * flush timer, so that the worker sends them if no such frame has come
 * SVX_FLUSH_GRACE_US later.  Any thread. */
void svx_tcp_send_audio(svx_trunk *t, unsigned conn, const void *frame, size_t len);
/*! The worker: sends the waiting audio frames when they are due.  Returns
 * the milliseconds (rounded up) until they are, or -1 when none wait. */
int svx_tcp_flush_due(svx_trunk *t);

#endif
