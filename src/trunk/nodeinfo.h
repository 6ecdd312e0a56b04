/*
 * Node descriptions sent to the reflector: the NodeInfo object of a
 * NodeList entry, the ClientStatus object sent at connect, the members a
 * node-info JSON file adds to them, and the names nodes are announced by.
 */
#ifndef VESK_TRUNK_NODEINFO_H
#define VESK_TRUNK_NODEINFO_H

#include <stddef.h>
#include <stdint.h>

#include "trunk/trunk.h"

#define SVX_NODEINFO_SIZE 4096                         /* JSON texts, terminator included */
#define SVX_NODEINFO_DEFAULT "/etc/asterisk/node_info.json"

/*! Reads the node-info file at path and writes to out (SVX_NODEINFO_SIZE)
 * the object's members after its opening brace, trailing commas removed,
 * up to and including the closing brace.  Returns 1, or 0 when the file is
 * missing, empty, has no object or an empty one. */
int nodeinfo_read(const char *path, char *out);

/*! Writes the NodeInfo JSON of one node into out (SVX_NODEINFO_SIZE),
 * extended by the members of the node-info file at path when it has any.
 * Texts are JSON-escaped.  Returns 1, or 0 with out empty when memory ran
 * out while building it (not to be sent). */
int nodeinfo_json(const char *path, const char *name, uint32_t tg, int is_talker,
	const char *sat_id, const char *location, char *out);

/*! Writes the ClientStatus status object of node name into out
 * (SVX_NODEINFO_SIZE).  Returns 1, or 0 when it does not fit or memory ran
 * out (not to be sent). */
int nodeinfo_status_json(const char *path, const char *name, char *out);

/*! The node-info path of a channel's nodeinfo setting (the default when
 * empty). */
const char *nodeinfo_path(const char *configured);

/*! The name p is announced by: its node name, or "ASL-<section>" when the
 * node name is empty or the reflector already lists it (ignoring case).
 * The caller holds t's nodes_lock. */
void trunk_node_name(const svx_trunk *t, const struct svx_pvt *p, char *out, size_t size);

/*! Builds the NodeList of t's attached channels and sends it when what it
 * carries (talker state aside) differs from the last one sent on this
 * connection, or always with force (on connect).  Worker only. */
void trunk_send_node_list(svx_trunk *t, int force);

#endif
