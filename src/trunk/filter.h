/*
 * TG filters: the comma-joined list of TGs a trunk asks its reflector for,
 * built from the standing monitor list and every attached channel's filter.
 */
#ifndef VESK_TRUNK_FILTER_H
#define VESK_TRUNK_FILTER_H

#include <stdint.h>

#include "trunk/trunk.h"

#define SVX_FILTER_SIZE 256     /* filter text, terminator included */
#define SVX_FILTER_SEEN 128     /* tokens remembered for duplicate removal */
#define SVX_FILTER_TOKEN 24     /* a remembered token, terminator included */

/*! Switches p to tg: node name "sip-tg<tg>", filter "<tg>", the revert clock
 * when tg is not the default, then rebuilds the trunk's filter and marks
 * its node list for sending.  A change of TG clears rx_talker (the old
 * TG's talker is not this one's). */
void svx_set_tg(struct svx_pvt *p, uint32_t tg);

/*! Puts p back on its default TG with its configured filter and node name
 * and marks the node list for sending; the trunk's filter is rebuilt by
 * the caller (trunk_rebuild_filter_locked).  Refuses (returns 0, nothing
 * changed) while p is keyed or holding a talk; returns 1 when reverted.
 * The caller holds the nodes_lock of p's trunk, if it has one. */
int svx_revert_tg_locked(struct svx_pvt *p);
/*! The operator's revert (console revert and up): back to the default TG,
 * configured filter and node name even during a talk, which the voice path
 * then ends on the old TG at its next block.  Takes the trunk's nodes_lock
 * and rebuilds its filter. */
void svx_revert_tg(struct svx_pvt *p);

/*! Rebuilds t's filter under nodes_lock. */
void trunk_rebuild_filter(svx_trunk *t);
/*! Rebuilds t's filter and marks it for sending; the caller holds
 * nodes_lock. */
void trunk_rebuild_filter_locked(svx_trunk *t);

/*! Appends the tokens of list (split at ",", blanks and tabs) that seen
 * does not hold yet to out (SVX_FILTER_SIZE bytes) at pos; returns the new
 * length.  Only whole tokens are kept. */
int trunk_filter_add(const char *list, char *out, int pos, char (*seen)[SVX_FILTER_TOKEN],
	int *seen_count);

/*! Copies t's filter, taken under filter_lock, into out of size bytes. */
void trunk_filter_copy(svx_trunk *t, char *out, size_t size);

#endif
