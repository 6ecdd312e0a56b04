/* The trunk table, trunk creation, worker start and the one stop path
 * shared by the last channel's detach and module unload. */
#include "host_api.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "mutex_guard.h"
#include "trunk/registry_internal.h"
#include "trunk/trunk.h"
#include "trunk/worker.h"

extern "C" {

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
	void *mem = ast_calloc(1, sizeof(svx_trunk));
	if (!mem) {
		return NULL;
	}
	svx_trunk *t = new (mem) svx_trunk();
	ast_copy_string(t->host, e->host, sizeof(t->host));
	t->port = e->port;
	ast_copy_string(t->login, e->login, sizeof(t->login));
	ast_copy_string(t->password, e->password, sizeof(t->password));
	t->priority = e->priority;
	t->sock = -1;
	ast_mutex_init(&t->tcp_lock);
	ast_mutex_init(&t->nodes_lock);
	svx_trunks[slot] = t;
	return t;
}

void trunk_free(svx_trunk *t)
{
	ast_mutex_destroy(&t->tcp_lock);
	ast_mutex_destroy(&t->nodes_lock);
	/* Scrub the shared secret before the memory goes back. */
	explicit_bzero(t->password, sizeof(t->password));
	t->~svx_trunk();
	ast_free(t);
}

int trunk_start_worker(svx_trunk *t)
{
	t->running = 1;
	if (ast_pthread_create_stack(&t->thread, NULL, svx_worker, t, AST_BACKGROUND_STACKSIZE,
			__FILE__, __FUNCTION__, __LINE__, "svx_worker")) {
		t->running = 0;
		return -1;
	}
	t->thread_started = 1;
	return 0;
}

void trunk_stop_free(svx_trunk *t)
{
	t->running = 0;
	{
		svx_mutex_guard g(&t->tcp_lock);
		if (t->sock != -1) {
			shutdown(t->sock, SHUT_RDWR);
		}
	}
	if (t->thread_started) {
		pthread_join(t->thread, NULL);
		t->thread_started = 0;
	}
	/* The worker closes its own socket on the way out; one that never ran
	 * may still leave a descriptor behind. */
	if (t->sock != -1) {
		close(t->sock);
		t->sock = -1;
	}
	trunk_free(t);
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
		trunk_stop_free(removed[i]);
	}
}

void trunk_unlist_locked(svx_trunk *t)
{
	for (svx_trunk *&slot : svx_trunks) {
		if (slot == t) {
			slot = NULL;
		}
	}
}

}  // extern "C"
