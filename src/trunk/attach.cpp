/* Attaching channels to the trunk of their endpoint and detaching them;
 * the trunks' reference counting lives here. */
#include "host_api.h"

#include <string.h>

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "trunk/filter.h"
#include "trunk/registry_internal.h"
#include "trunk/trunk.h"

namespace {

/* Puts p into t's first free node slot; false when the table is full. */
bool add_node(svx_trunk *t, svx_pvt *p)
{
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_pvt *&slot : t->nodes) {
		if (!slot) {
			slot = p;
			t->node_count++;
			t->refs++;
			p->trunk = t;
			trunk_rebuild_filter_locked(t);
			t->nodes_dirty = 1;
			return true;
		}
	}
	return false;
}

/* Takes p out of t's node table; returns the references left. */
int remove_node(svx_trunk *t, svx_pvt *p)
{
	for (svx_pvt *&slot : t->nodes) {
		if (slot == p) {
			slot = NULL;
			t->node_count--;
			break;
		}
	}
	/* Written under both locks: a console command reads it under them. */
	p->trunk = NULL;
	return --t->refs;
}

}  // namespace

int trunk_attach(svx_pvt *p, const svx_endpoint *e, const char *dialarg)
{
	trunk_reap(0);
	svx_mutex_guard trunks(&svx_trunks_lock);
	if (trunk_registry_closed_locked()) {
		ast_log(LOG_NOTICE, "VESK/%s: the module is unloading, no new call\n", dialarg);
		return -1;
	}
	svx_trunk *t = trunk_lookup(e);
	if (t && strcmp(t->password, e->password)) {
		ast_log(LOG_ERROR,
			"VESK/%s: endpoint %s:%d login '%s' already in use with a different password — refusing\n",
			dialarg, e->host, e->port, e->login);
		return -1;
	}
	const bool created = !t;
	if (created && !(t = trunk_create(e))) {
		ast_log(LOG_ERROR, "VESK/%s: cannot create trunk\n", dialarg);
		return -1;
	}
	if (!add_node(t, p)) {
		if (created) {
			/* Nobody else has seen it: no worker, no channel. */
			trunk_unlist_locked(t);
			trunk_free(t);
		}
		ast_log(LOG_ERROR, "VESK/%s: trunk node table full\n", dialarg);
		return -1;
	}
	if (!created) {
		/* A link waiting to dial again dials at once for a new call. */
		t->dial_now = 1;
		trunk_wake(t);
		return 0;
	}
	/* Started while nobody else can find the trunk: a worker that cannot
	 * start takes the trunk down with it, and no other call is left on a
	 * trunk without a link. */
	if (trunk_start_worker(t)) {
		{
			svx_mutex_guard nodes(&t->nodes_lock);
			remove_node(t, p);
		}
		trunk_unlist_locked(t);
		trunk_free(t);
		ast_log(LOG_ERROR, "VESK/%s: cannot start worker thread\n", dialarg);
		return -1;
	}
	return 0;
}

void trunk_detach(svx_pvt *p)
{
	svx_trunk *t = p->trunk;
	if (!t) {
		return;
	}
	bool last;
	{
		svx_mutex_guard trunks(&svx_trunks_lock);
		svx_mutex_guard nodes(&t->nodes_lock);
		last = remove_node(t, p) <= 0 && !t->standing;
		if (last) {
			/* Last channel of a non-standing trunk: nobody can find it any
			 * more. */
			trunk_unlist_locked(t);
		} else {
			trunk_rebuild_filter_locked(t);
			t->nodes_dirty = 1;
		}
	}
	if (last) {
		/* The host holds the channel lock here and the worker may sit in a
		 * resolver call for many seconds, so it is only told to stop; the
		 * reaper frees the trunk once the worker has returned. */
		trunk_retire(t);
	}
}
