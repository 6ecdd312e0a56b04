/* The NodeList a trunk announces: one entry per attached channel. */
#include "host_api.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "channel/pvt.h"
#include "proto/satellite.h"
#include "trunk/nodeinfo.h"
#include "trunk/trunk.h"

extern "C" {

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

void trunk_send_node_list(svx_trunk *t)
{
	ss_peer_node *entries = static_cast<ss_peer_node *>(ast_calloc(SVX_TRUNK_NODES, sizeof(ss_peer_node)));
	if (!entries) {
		return;
	}

	int n = 0;
	bool complete = true;
	ast_mutex_lock(&t->nodes_lock);
	for (svx_pvt *p : t->nodes) {
		if (!p || n >= SVX_TRUNK_NODES) {
			continue;
		}
		ss_peer_node *e = &entries[n++];
		const int is_talker = (p->tx_talker || p->rx_talker) ? 1 : 0;
		trunk_node_name(t, p, e->callsign, sizeof(e->callsign));
		/* Once renamed a node keeps the name until its TG changes or the
		 * link reconnects: two satellites must not rename each other back
		 * and forth. */
		p->node_asl = p->node[0] && strncmp(e->callsign, "ASL-", 4) == 0 && strcmp(e->callsign, p->node);
		e->tg = p->tg;
		complete &= nodeinfo_json(nodeinfo_path(p->nodeinfo), e->callsign, p->tg, is_talker, t->login,
			p->node_location, e->node_info) == 1;
	}
	ast_mutex_unlock(&t->nodes_lock);

	/* A node without its NodeInfo would be announced wrongly: send nothing
	 * and let the next heartbeat try again. */
	svx_buf msg = {};
	if (complete) {
		ss_build_peer_node_list(&msg, entries, n);
	}
	const bool built = complete && !svx_buf_failed(&msg);
	if (built) {
		svx_tcp_send(t, SS_MSG_NODE_LIST, msg.data, msg.len);
	}
	svx_buf_free(&msg);
	ast_free(entries);

	if (built) {
		ast_verb(4, "VESK[%s]: sent NodeList (%d node(s))\n", t->login, n);
	}
}

}  // extern "C"
