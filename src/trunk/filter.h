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

extern "C" {

/*! Switches p to tg: node name "sip-tg<tg>", filter "<tg>", the revert clock
 * when tg is not the default, then rebuilds the trunk's filter. */
void svx_set_tg(struct svx_pvt *p, uint32_t tg);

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

/*! Copies t's filter, taken under tcp_lock, into out of size bytes. */
void trunk_filter_copy(svx_trunk *t, char *out, size_t size);

}

#endif
