/*
 * Standing trunks: sections that hold their reflector link from load on,
 * and the ringing of a PBX extension when a talker starts on a TG that no
 * call carries (TG-to-SIP).
 */
#ifndef VESK_STANDING_H
#define VESK_STANDING_H

#include <stdint.h>

#include "trunk/trunk.h"

/*! Reads the standing sections and starts their links.  Failures are
 * logged; the module loads regardless. */
void svx_standing_up(void);

/*! Rings the tg_to_sip extension of tg for standing trunk t, whose
 * orig_tgs already lists tg; talker is the callsign of the TalkerStart
 * (may be empty).  Whenever no call is started, tg leaves orig_tgs again.
 * Called by t's worker with no lock held: the host may run the module's
 * requester for the new leg on this thread. */
void svx_originate_tg2sip(svx_trunk *t, uint32_t tg, const char *talker);

/*! The endpoint of section's standing trunk (section compared ignoring
 * case), for a TG-to-SIP leg to attach to the very trunk that rang it
 * whatever the file says now.  Returns 0 with *e filled, -1 when the
 * section has no standing trunk.  Takes svx_trunks_lock. */
int svx_standing_endpoint(const char *section, svx_endpoint *e);

/*! Takes tg out of t's orig_tgs (the last entry fills its place); nothing
 * when it is absent.  Takes nodes_lock itself. */
void svx_orig_clear(svx_trunk *t, uint32_t tg);
/*! The same with t's nodes_lock already held. */
void svx_orig_clear_locked(svx_trunk *t, uint32_t tg);
/*! Takes every TG out of t's orig_tgs that no attached channel carries: its
 * ringing has ended, or its call has, and the TalkerStop that would say so
 * went with a link that dropped.  The caller holds t's nodes_lock. */
void svx_orig_forget_uncarried_locked(svx_trunk *t);

#endif
