/* TG filters and TG switching. */
#include "host_api.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "trunk/filter.h"
#include "trunk/mono_clock.h"

int trunk_filter_add(const char *list, char *out, int pos, char (*seen)[SVX_FILTER_TOKEN],
	int *seen_count)
{
	char buf[SVX_FILTER_SIZE];
	ast_copy_string(buf, list ? list : "", sizeof(buf));

	char *save = NULL;
	for (char *tok = strtok_r(buf, ", \t", &save); tok; tok = strtok_r(NULL, ", \t", &save)) {
		/* Compared as remembered (cut to fit an entry), or a long token
		 * would never be found again. */
		char key[SVX_FILTER_TOKEN];
		ast_copy_string(key, tok, sizeof(key));
		bool dup = false;
		for (int i = 0; i < *seen_count && !dup; i++) {
			dup = !strcmp(seen[i], key);
		}
		if (dup) {
			continue;
		}
		int room = SVX_FILTER_SIZE - pos;
		int n = snprintf(out + pos, room, "%s%s", pos ? "," : "", tok);
		if (n < 0 || n >= room) {
			/* A cut token would ask for a TG nobody meant: keep whole ones only. */
			out[pos] = '\0';
			continue;
		}
		pos += n;
		/* Only written tokens are remembered; at two characters or more
		 * each, no more than the table holds fit into the filter. */
		if (*seen_count < SVX_FILTER_SEEN) {
			ast_copy_string(seen[*seen_count], key, SVX_FILTER_TOKEN);
			(*seen_count)++;
		}
	}
	return pos;
}

void trunk_rebuild_filter_locked(svx_trunk *t)
{
	char out[SVX_FILTER_SIZE] = "";
	char seen[SVX_FILTER_SEEN][SVX_FILTER_TOKEN];
	int seen_count = 0;
	int pos = 0;

	if (t->monitor[0]) {
		pos = trunk_filter_add(t->monitor, out, pos, seen, &seen_count);
	}
	for (svx_pvt *p : t->nodes) {
		if (p && p->filter[0]) {
			pos = trunk_filter_add(p->filter, out, pos, seen, &seen_count);
		}
	}

	{
		svx_mutex_guard g(&t->filter_lock);
		ast_copy_string(t->filter, out, sizeof(t->filter));
		t->filter_dirty = 1;
	}
	trunk_wake(t);
}

void trunk_rebuild_filter(svx_trunk *t)
{
	svx_mutex_guard g(&t->nodes_lock);
	trunk_rebuild_filter_locked(t);
}

void trunk_filter_copy(svx_trunk *t, char *out, size_t size)
{
	svx_mutex_guard g(&t->filter_lock);
	ast_copy_string(out, t->filter, size);
}

void svx_set_tg(svx_pvt *p, uint32_t tg)
{
	svx_trunk *t = p->trunk;
	if (t) {
		ast_mutex_lock(&t->nodes_lock);
	}
	if (tg != p->tg) {
		p->rx_talker = 0;
		p->node_asl = 0;
	}
	p->tg = tg;
	snprintf(p->node, sizeof(p->node), "sip-tg%u", tg);
	snprintf(p->filter, sizeof(p->filter), "%u", tg);
	if (tg != p->default_tg) {
		p->tg_changed = ast_tvnow();
		p->tg_changed_ms = svx_mono_ms();
	}
	if (t) {
		trunk_rebuild_filter_locked(t);
		t->nodes_dirty = 1;
		ast_mutex_unlock(&t->nodes_lock);
	}
}

/* Puts p back on its default TG, node name and configured filter.  The
 * caller holds the nodes_lock of p's trunk, if it has one. */
static void revert_apply(svx_pvt *p)
{
	if (p->tg != p->default_tg) {
		p->rx_talker = 0;
		p->node_asl = 0;
	}
	p->tg = p->default_tg;
	snprintf(p->node, sizeof(p->node), "sip-tg%u", p->default_tg);
	if (p->filter_cfg[0]) {
		ast_copy_string(p->filter, p->filter_cfg, sizeof(p->filter));
	} else {
		snprintf(p->filter, sizeof(p->filter), "%u", p->default_tg);
	}
	if (p->trunk) {
		p->trunk->nodes_dirty = 1;
	}
}

int svx_revert_tg_locked(svx_pvt *p)
{
	/* A talk in progress would go on under another TG: wait for its end. */
	if (p->keyed || p->tx_talker || p->hold_pending) {
		return 0;
	}
	revert_apply(p);
	return 1;
}

void svx_revert_tg(svx_pvt *p)
{
	svx_trunk *t = p->trunk;
	if (!t) {
		revert_apply(p);
		return;
	}
	svx_mutex_guard g(&t->nodes_lock);
	revert_apply(p);
	trunk_rebuild_filter_locked(t);
}
