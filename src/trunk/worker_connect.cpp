/* Connecting to the parent: its resolved addresses in turn, the Hello
 * exchange, then the start-up messages (Filter, one ClientStatus per node,
 * NodeList). */
#include "host_api.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "proto/satellite.h"
#include "trunk/mono_clock.h"
#include "trunk/nodeinfo.h"
#include "trunk/send.h"
#include "trunk/standing.h"
#include "trunk/worker_link.h"

#define SVX_SEND_TIMEOUT_S 1   /* a parent that stops reading breaks the link, not the callers */

namespace {

/* Waits for fd on the monotonic clock: 1 ready, 0 timed out, -1 told to
 * stop (or poll failed). */
int wait_ready(svx_trunk *t, int fd, short events, int64_t ms, short *revents)
{
	const int64_t until = svx_mono_ms() + ms;
	while (worker_wanted(t)) {
		const int64_t left = until - svx_mono_ms();
		if (left <= 0) {
			return 0;
		}
		const int r = worker_wait(t, fd, events, left < SVX_WAIT_SLICE_MS ? (int) left : SVX_WAIT_SLICE_MS);
		if (!worker_wanted(t)) {
			break; /* a stop or hold: no failure to report */
		}
		if (r < 0) {
			return 0;
		}
		if (r) {
			*revents = (short) r;
			return 1;
		}
	}
	return -1;
}

/* One address: a connected socket, published in t->sock as a new
 * connection, or -1.  Until the connect completes the socket is the
 * worker's alone, so no sender can write into a connection that is not
 * there yet; a stop reaches the wait through the wake-up.  *stopped is
 * set when the wait was ended by a stop. */
int connect_one(svx_trunk *t, const struct addrinfo *ai, bool *stopped)
{
	const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
	if (fd < 0) {
		return -1;
	}
	if (connect(fd, ai->ai_addr, ai->ai_addrlen)) {
		if (errno != EINPROGRESS) {
			close(fd);
			return -1;
		}
		short revents = 0;
		const int r = wait_ready(t, fd, POLLOUT, SVX_CONNECT_WAIT_MS, &revents);
		if (r <= 0) {
			if (r == 0) {
				ast_log(LOG_WARNING, "VESK[%s]: connect timeout\n", t->login);
			} else {
				*stopped = true;
			}
			close(fd);
			return -1;
		}
		int err = 0;
		socklen_t elen = sizeof(err);
		if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) || err) {
			close(fd);
			return -1;
		}
	}
	/* Blocking from here on, with sends bounded in time. */
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	const struct timeval send_timeout = {SVX_SEND_TIMEOUT_S, 0};
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
	const int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	svx_mutex_guard g(&t->tcp_lock);
	t->conn_id++;
	t->sock = fd;
	return fd;
}

/* Sends our Hello, signed over a fresh nonce. */
bool send_hello(svx_trunk *t)
{
	uint8_t nonce[SS_NONCE_LEN];
	if (RAND_bytes(nonce, sizeof(nonce)) != 1) {
		ast_log(LOG_WARNING, "VESK[%s]: RAND_bytes failed\n", t->login);
		return false;
	}
	return svx_send_built(t, t->conn_id, SS_MSG_HELLO, [&](svx_buf *b) {
		ss_build_peer_hello(b, t->login, "", t->priority, t->password, nonce, sizeof(nonce), 1);
	});
}

void hello_missing(svx_trunk *t, unsigned type)
{
	ast_log(LOG_WARNING, "VESK[%s]: expected parent Hello, got %u\n", t->login, type);
}

/* Waits for the parent's Hello, answering Heartbeats before it. */
enum worker_connect_result await_hello(svx_trunk *t, svx_rx *rx, int fd)
{
	size_t received = 0;
	for (;;) {
		uint16_t type;
		const uint8_t *payload;
		size_t len;
		const int r = svx_rx_frame(rx, &type, &payload, &len);
		if (r < 0) {
			hello_missing(t, 0);
			return WORKER_FAILED;
		}
		if (r == 0) {
			short revents = 0;
			const int w = wait_ready(t, fd, POLLIN, SVX_CONNECT_WAIT_MS, &revents);
			if (w < 0) {
				return WORKER_INTERRUPTED;
			}
			size_t room;
			uint8_t *space = w ? svx_rx_space(rx, &room) : NULL;
			const ssize_t n = space ? recv(fd, space, room, 0) : -1;
			if (n <= 0) {
				if (n == 0 && !received) {
					/* A real parent closes without a word on a wrong id or
					 * secret; a client port closes too. */
					ast_log(LOG_WARNING,
						"VESK[%s]: parent closed the link right after our Hello: wrong satellite_id or "
						"secret, or port %d is not the parent's [SATELLITE] LISTEN_PORT?\n",
						t->login, t->port);
				}
				hello_missing(t, 0);
				return WORKER_FAILED;
			}
			received += (size_t) n;
			svx_rx_commit(rx, (size_t) n);
			continue;
		}
		if (type == SS_MSG_HEARTBEAT) {
			worker_answer_heartbeat(t);
			svx_rx_consume(rx);
			continue;
		}
		if (type != SS_MSG_HELLO) {
			svx_rx_consume(rx);
			hello_missing(t, type);
			return WORKER_FAILED;
		}
		ss_peer_hello hello;
		const bool ok = ss_parse_peer_hello(payload, len, &hello) && ss_verify_peer_hello(t->password, &hello);
		svx_rx_consume(rx);
		if (!ok) {
			ast_log(LOG_WARNING, "VESK[%s]: parent Hello auth FAILED (bad secret?)\n", t->login);
			return WORKER_FAILED;
		}
		ast_verb(3, "VESK[%s]: parent id='%s' priority=%u\n", t->login, hello.id, hello.priority);
		return WORKER_CONNECTED;
	}
}

/* Our Hello and the parent's over the socket just published. */
enum worker_connect_result exchange_hellos(svx_trunk *t, svx_rx *rx, int fd)
{
	svx_rx_reset(rx);
	enum worker_connect_result r = send_hello(t) ? await_hello(t, rx, fd) : WORKER_FAILED;
	/* A "down" that came while connecting is not lost. */
	if (r == WORKER_CONNECTED && !worker_wanted(t)) {
		r = WORKER_INTERRUPTED;
	}
	if (r == WORKER_CONNECTED) {
		/* Authenticated: the parent may now send what its limit allows. */
		svx_rx_linked(rx);
	}
	return r;
}

bool same_address(const svx_trunk *t, const struct addrinfo *ai)
{
	return t->good_addr_len && ai->ai_addrlen == t->good_addr_len &&
		!memcmp(ai->ai_addr, &t->good_addr, ai->ai_addrlen);
}

void remember_address(svx_trunk *t, const struct addrinfo *ai)
{
	if (ai->ai_addrlen <= sizeof(t->good_addr)) {
		memcpy(&t->good_addr, ai->ai_addr, ai->ai_addrlen);
		t->good_addr_len = ai->ai_addrlen;
	}
}

struct collected_node {
	char name[32];
	char nodeinfo[256];
};

/* Filter, one ClientStatus per attached node, then the NodeList. */
void send_start_up(svx_trunk *t)
{
	const unsigned conn = t->conn_id;
	char filter[256];
	{
		svx_mutex_guard g(&t->filter_lock);
		ast_copy_string(filter, t->filter, sizeof(filter));
		t->filter_dirty = 0;
	}
	svx_send_built(t, conn, SS_MSG_FILTER, [&](svx_buf *b) { ss_build_peer_filter(b, filter); });

	collected_node *nodes = static_cast<collected_node *>(ast_calloc(SVX_TRUNK_NODES, sizeof(collected_node)));
	int n = 0;
	{
		svx_mutex_guard g(&t->nodes_lock);
		/* The parent tells a new link of no talk: a ringing whose
		 * TalkerStop went with the old one ends here. */
		svx_orig_forget_uncarried_locked(t);
		for (svx_pvt *p : t->nodes) {
			if (!p) {
				continue;
			}
			/* A fresh link: names are chosen again against the parent's new list. */
			p->node_asl = 0;
			if (nodes) {
				ast_copy_string(nodes[n].name, p->node, sizeof(nodes[n].name));
				ast_copy_string(nodes[n].nodeinfo, p->nodeinfo, sizeof(nodes[n].nodeinfo));
				n++;
			}
		}
	}
	char *status = static_cast<char *>(ast_malloc(SVX_NODEINFO_SIZE));
	for (int i = 0; i < n && status; i++) {
		if (!nodeinfo_status_json(nodeinfo_path(nodes[i].nodeinfo), nodes[i].name, status)) {
			continue;
		}
		if (svx_send_built(t, conn, SS_MSG_CLIENT_STATUS,
				[&](svx_buf *b) { ss_build_peer_client_status(b, nodes[i].name, status); })) {
			ast_verb(4, "VESK[%s]: sent NodeInfo (ClientStatus) for %s\n", t->login, nodes[i].name);
		}
	}
	ast_free(status);
	ast_free(nodes);

	t->connected = 1;
	ast_verb(3, "VESK[%s]: CONNECTED (satellite, filter='%s', %d node(s))\n", t->login, filter, n);
	t->nodes_dirty = 0;
	t->nodes_sent = 0;
	trunk_send_node_list(t, 1);
}

}  // namespace

enum worker_connect_result worker_connect_list(svx_trunk *t, svx_rx *rx, const struct addrinfo *list)
{
	/* The parent may listen on one family only, and "localhost" may name
	 * ::1 first: every address is tried, starting with the one that last
	 * took our Hello, so an address that never answers costs the connect
	 * wait once rather than at every reconnect, and one that answers but
	 * refuses the Hello does not keep the others from being tried. */
	const struct addrinfo *start = list;
	int count = 0;
	for (const struct addrinfo *ai = list; ai; ai = ai->ai_next, count++) {
		if (same_address(t, ai)) {
			start = ai;
		}
	}
	const struct addrinfo *ai = start;
	for (int tried = 0; tried < count && worker_wanted(t); tried++, ai = ai->ai_next ? ai->ai_next : list) {
		bool stopped = false;
		const int fd = connect_one(t, ai, &stopped);
		if (stopped) {
			return WORKER_INTERRUPTED;
		}
		if (fd < 0) {
			continue;
		}
		const enum worker_connect_result r = exchange_hellos(t, rx, fd);
		if (r == WORKER_CONNECTED) {
			remember_address(t, ai);
			return r;
		}
		worker_close_sock(t);
		if (r == WORKER_INTERRUPTED) {
			return r;
		}
	}
	return worker_wanted(t) ? WORKER_FAILED : WORKER_INTERRUPTED;
}

enum worker_connect_result worker_connect(svx_trunk *t, svx_rx *rx)
{
	char port[16];
	snprintf(port, sizeof(port), "%d", t->port);
	struct addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	struct addrinfo *res = NULL;
	if (getaddrinfo(t->host, port, &hints, &res) || !res) {
		ast_log(LOG_WARNING, "VESK[%s]: resolve %s:%d failed\n", t->login, t->host, t->port);
		if (res) {
			freeaddrinfo(res);
		}
		return WORKER_FAILED;
	}
	enum worker_connect_result r = worker_connect_list(t, rx, res);
	freeaddrinfo(res);
	if (r != WORKER_CONNECTED) {
		return r;
	}
	send_start_up(t);
	if (!worker_wanted(t)) {
		t->connected = 0;
		worker_close_sock(t);
		return WORKER_INTERRUPTED;
	}
	return WORKER_CONNECTED;
}
