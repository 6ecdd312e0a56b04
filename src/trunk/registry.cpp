/* The trunk table, trunk creation, worker start, and the stop path shared
 * by the last channel's detach and module unload: a stopped trunk goes to
 * the reaper, which frees it once its worker has returned. */
#include "host_api.h"

#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "mutex_guard.h"
#include "trunk/registry_internal.h"
#include "trunk/trunk.h"
#include "trunk/worker.h"

namespace {

/* Set from unload on: no channel may attach to a trunk that unload is
 * about to free, and a worker inside the requester must not start a trunk
 * that nobody would stop.  Written under svx_trunks_lock. */
bool registry_closed;

/* Stopped trunks whose worker may still run, linked by next_reap. */
ast_mutex_t reap_lock = AST_MUTEX_INIT_VALUE;
svx_trunk *reap_list;

}  // namespace

svx_trunk *svx_trunks[SVX_MAX_TRUNKS];
ast_mutex_t svx_trunks_lock = AST_MUTEX_INIT_VALUE;

svx_trunk *trunk_lookup(const svx_endpoint *e)
{
	for (svx_trunk *t : svx_trunks) {
		if (t && t->port == e->port && !strcmp(t->host, e->host) && !strcmp(t->login, e->login)) {
			return t;
		}
	}
	return NULL;
}

svx_trunk *trunk_create(const svx_endpoint *e)
{
	if (registry_closed) {
		return NULL;
	}
	int slot = -1;
	for (int i = 0; i < SVX_MAX_TRUNKS; i++) {
		if (!svx_trunks[i]) {
			slot = i;
			break;
		}
	}
	if (slot < 0) {
		ast_log(LOG_WARNING, "VESK: no free trunk slot (max %d endpoints)\n", SVX_MAX_TRUNKS);
		return NULL;
	}
	const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (wake < 0) {
		return NULL;
	}
	const int flush_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
	if (flush_timer < 0) {
		close(wake);
		return NULL;
	}
	void *mem = ast_calloc(1, sizeof(svx_trunk));
	if (!mem) {
		close(wake);
		close(flush_timer);
		return NULL;
	}
	svx_trunk *t = new (mem) svx_trunk();
	ast_copy_string(t->host, e->host, sizeof(t->host));
	t->port = e->port;
	ast_copy_string(t->login, e->login, sizeof(t->login));
	ast_copy_string(t->password, e->password, sizeof(t->password));
	t->priority = e->priority;
	t->sock = -1;
	t->wake_fd = wake;
	t->flush_timer_fd = flush_timer;
	ast_mutex_init(&t->tcp_lock);
	ast_mutex_init(&t->nodes_lock);
	ast_mutex_init(&t->filter_lock);
	svx_trunks[slot] = t;
	return t;
}

void trunk_free(svx_trunk *t)
{
	if (t->sock != -1) {
		close(t->sock);
	}
	close(t->wake_fd);
	close(t->flush_timer_fd);
	ast_mutex_destroy(&t->tcp_lock);
	ast_mutex_destroy(&t->nodes_lock);
	ast_mutex_destroy(&t->filter_lock);
	/* Scrub the shared secret before the memory goes back. */
	explicit_bzero(t->password, sizeof(t->password));
	t->~svx_trunk();
	ast_free(t);
}

int trunk_start_worker(svx_trunk *t)
{
	t->running = 1;
	t->worker_done = 0;
	if (ast_pthread_create_stack(&t->thread, NULL, svx_worker, t, AST_BACKGROUND_STACKSIZE,
			__FILE__, __FUNCTION__, __LINE__, "svx_worker")) {
		t->running = 0;
		return -1;
	}
	t->thread_started = 1;
	return 0;
}

void trunk_wake(svx_trunk *t)
{
	const uint64_t one = 1;
	ssize_t r = write(t->wake_fd, &one, sizeof(one));
	(void) r;
}

void trunk_kick(svx_trunk *t)
{
	/* The socket is closed only under tcp_lock, so while we hold it the
	 * descriptor is ours to shut down.  A sender holding it gives up within
	 * its send timeout, and the wake-up reaches the worker regardless. */
	if (!ast_mutex_trylock(&t->tcp_lock)) {
		if (t->sock != -1) {
			shutdown(t->sock, SHUT_RDWR);
		}
		ast_mutex_unlock(&t->tcp_lock);
	}
	trunk_wake(t);
}

void trunk_retire(svx_trunk *t)
{
	t->running = 0;
	trunk_kick(t);
	svx_mutex_guard g(&reap_lock);
	t->next_reap = reap_list;
	reap_list = t;
}

void trunk_reap(int wait)
{
	svx_trunk *ready = NULL;
	{
		svx_mutex_guard g(&reap_lock);
		for (svx_trunk **link = &reap_list; *link;) {
			svx_trunk *t = *link;
			if (wait || !t->thread_started || t->worker_done) {
				*link = t->next_reap;
				t->next_reap = ready;
				ready = t;
			} else {
				link = &t->next_reap;
			}
		}
	}
	while (ready) {
		svx_trunk *t = ready;
		ready = t->next_reap;
		if (t->thread_started) {
			pthread_join(t->thread, NULL);
			t->thread_started = 0;
		}
		trunk_free(t);
	}
}

void trunk_stop_all(void)
{
	svx_trunk *removed[SVX_MAX_TRUNKS];
	int n = 0;
	{
		svx_mutex_guard g(&svx_trunks_lock);
		for (svx_trunk *&slot : svx_trunks) {
			if (slot) {
				removed[n++] = slot;
				slot = NULL;
			}
		}
	}
	for (int i = 0; i < n; i++) {
		trunk_retire(removed[i]);
	}
	trunk_reap(1);
}

void trunk_registry_close(void)
{
	svx_mutex_guard g(&svx_trunks_lock);
	registry_closed = true;
}

bool trunk_registry_closed_locked(void)
{
	return registry_closed;
}

void trunk_registry_open(void)
{
	svx_mutex_guard g(&svx_trunks_lock);
	registry_closed = false;
}

void trunk_unlist_locked(svx_trunk *t)
{
	for (svx_trunk *&slot : svx_trunks) {
		if (slot == t) {
			slot = NULL;
		}
	}
}
