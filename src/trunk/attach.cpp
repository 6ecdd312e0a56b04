/* Attaching channels to the trunk of their endpoint and detaching them;
 * the trunks' reference counting lives here. */
#include "host_api.h"

#include <string.h>

#include "channel/pvt.h"
#include "trunk/filter.h"
#include "trunk/registry_internal.h"
#include "trunk/trunk.h"

/* First free node slot, or -1. The caller holds nodes_lock. */
static int free_node_slot(const svx_trunk *t)
{
	for (int i = 0; i < SVX_TRUNK_NODES; i++) {
		if (!t->nodes[i]) {
			return i;
		}
	}
	return -1;
}

extern "C" int trunk_attach(svx_pvt *p, const svx_endpoint *e, const char *dialarg)
{
	int created = 0;

	trunk_reap(0);
	ast_mutex_lock(&svx_trunks_lock);
	svx_trunk *t = trunk_lookup(e);
	if (t && strcmp(t->password, e->password)) {
		ast_mutex_unlock(&svx_trunks_lock);
		ast_log(LOG_ERROR,
			"VESK/%s: endpoint %s:%d login '%s' already in use with a different password — refusing\n",
			dialarg, e->host, e->port, e->login);
		return -1;
	}
	if (!t) {
		t = trunk_create(e);
		if (!t) {
			ast_mutex_unlock(&svx_trunks_lock);
			ast_log(LOG_ERROR, "VESK/%s: cannot create trunk\n", dialarg);
			return -1;
		}
		created = 1;
	}

	ast_mutex_lock(&t->nodes_lock);
	int slot = free_node_slot(t);
	if (slot < 0) {
		ast_mutex_unlock(&t->nodes_lock);
		if (created) {
			/* Nobody else has seen it: no worker, no channel. */
			trunk_unlist_locked(t);
			trunk_free(t);
		}
		ast_mutex_unlock(&svx_trunks_lock);
		ast_log(LOG_ERROR, "VESK/%s: trunk node table full\n", dialarg);
		return -1;
	}
	t->nodes[slot] = p;
	t->node_count++;
	t->refs++;
	p->trunk = t;
	trunk_rebuild_filter_locked(t);
	t->nodes_dirty = 1;
	ast_mutex_unlock(&t->nodes_lock);
	ast_mutex_unlock(&svx_trunks_lock);

	if (created && trunk_start_worker(t)) {
		/* A trunk without a worker would leave the call silent until its
		 * end: undo the attach and refuse the call instead. */
		ast_log(LOG_ERROR, "VESK/%s: cannot start worker thread\n", dialarg);
		trunk_detach(p);
		return -1;
	}
	return 0;
}

extern "C" void trunk_detach(svx_pvt *p)
{
	svx_trunk *t = p->trunk;
	if (!t) {
		return;
	}

	ast_mutex_lock(&svx_trunks_lock);
	ast_mutex_lock(&t->nodes_lock);
	for (svx_pvt *&slot : t->nodes) {
		if (slot == p) {
			slot = NULL;
			t->node_count--;
			break;
		}
	}
	t->refs--;
	/* Written under both locks: a console command reads it under them. */
	p->trunk = NULL;

	if (t->refs > 0 || t->standing) {
		trunk_rebuild_filter_locked(t);
		t->nodes_dirty = 1;
		ast_mutex_unlock(&t->nodes_lock);
		ast_mutex_unlock(&svx_trunks_lock);
		return;
	}

	/* Last channel of a non-standing trunk: nobody can find it any more.
	 * The host holds the channel lock here and the worker may sit in a
	 * resolver call for many seconds, so it is only told to stop; the
	 * reaper frees the trunk once the worker has returned. */
	trunk_unlist_locked(t);
	ast_mutex_unlock(&t->nodes_lock);
	ast_mutex_unlock(&svx_trunks_lock);
	trunk_retire(t);
}
