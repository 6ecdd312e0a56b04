/* The NodeList a trunk announces: one entry per attached channel, sent
 * on connect and whenever what it carries changed. */
#include "host_api.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "proto/satellite.h"
#include "trunk/nodeinfo.h"
#include "trunk/send.h"
#include "trunk/trunk.h"

void trunk_node_name(const svx_trunk *t, const svx_pvt *p, char *out, size_t size)
{
	bool listed = !p->node[0] || p->node_asl;
	for (int i = 0; i < t->remote_count && i < SVX_REMOTE_NODES && !listed; i++) {
		listed = !strcasecmp(t->remote_nodes[i], p->node);
	}
	if (listed) {
		snprintf(out, size, "ASL-%.63s", p->section);
	} else {
		ast_copy_string(out, p->node, size);
	}
}

/* FNV-1a over bytes, continuing from h. */
static uint64_t fnv1a(uint64_t h, const void *data, size_t n)
{
	const uint8_t *b = static_cast<const uint8_t *>(data);
	for (size_t i = 0; i < n; i++) {
		h = (h ^ b[i]) * 1099511628211u;
	}
	return h;
}

void trunk_send_node_list(svx_trunk *t, int force)
{
	ss_peer_node *entries = static_cast<ss_peer_node *>(ast_calloc(SVX_TRUNK_NODES, sizeof(ss_peer_node)));
	if (!entries) {
		return;
	}

	int n = 0;
	bool complete = true;
	/* What the list carries, talker state aside: the parent hears of talks
	 * from TalkerStart and TalkerStop and re-sends its whole roster to all
	 * its peers for every NodeList it gets. */
	uint64_t key = 14695981039346656037u;
	{
		svx_mutex_guard g(&t->nodes_lock);
		for (svx_pvt *p : t->nodes) {
			if (!p || n >= SVX_TRUNK_NODES) {
				continue;
			}
			ss_peer_node *e = &entries[n++];
			trunk_node_name(t, p, e->callsign, sizeof(e->callsign));
			/* Once renamed a node keeps the name until its TG changes or the
			 * link reconnects: two satellites must not rename each other back
			 * and forth. */
			p->node_asl = p->node[0] && strncmp(e->callsign, "ASL-", 4) == 0 && strcmp(e->callsign, p->node);
			e->tg = p->tg;
			const char *path = nodeinfo_path(p->nodeinfo);
			complete &= nodeinfo_json(path, e->callsign, p->tg, 0, t->login, p->node_location, e->node_info) == 1;
			key = fnv1a(key, e->callsign, strlen(e->callsign) + 1);
			key = fnv1a(key, &e->tg, sizeof(e->tg));
			key = fnv1a(key, e->node_info, strlen(e->node_info) + 1);
			if (p->tx_talker || p->rx_talker) {
				complete &= nodeinfo_json(path, e->callsign, p->tg, 1, t->login, p->node_location, e->node_info) == 1;
			}
		}
	}
	key = fnv1a(key, &n, sizeof(n));

	/* A node without its NodeInfo would be announced wrongly: send nothing
	 * and let the next change or heartbeat try again. */
	bool sent = false;
	if (complete && (force || !t->nodes_sent || key != t->nodes_sent_key)) {
		sent = svx_send_built(t, t->conn_id, SS_MSG_NODE_LIST,
			[&](svx_buf *b) { ss_build_peer_node_list(b, entries, n); });
	}
	ast_free(entries);
	if (sent) {
		t->nodes_sent_key = key;
		t->nodes_sent = 1;
		ast_verb(4, "VESK[%s]: sent NodeList (%d node(s))\n", t->login, n);
	}
}
