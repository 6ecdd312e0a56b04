/* Standing trunks: sections that hold their reflector link from load on,
 * and the TG-to-SIP ringing they do. */
#ifndef VESK_STANDING_H
#define VESK_STANDING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct svx_trunk;

/*! Reads the standing sections and starts their links.  Failures are
 * logged; the module loads regardless. */
void svx_standing_up(void);

/*! Rings the extension of tg for standing trunk t; tg is already in
 * t's orig_tgs.  Called by the worker with no lock held. */
void svx_originate_tg2sip(struct svx_trunk *t, uint32_t tg, const char *talker);

/*! Takes tg out of t's orig_tgs (the last entry fills its place); nothing
 * when it is absent.  Takes nodes_lock itself. */
void svx_orig_clear(struct svx_trunk *t, uint32_t tg);
/*! The same with t's nodes_lock already held. */
void svx_orig_clear_locked(struct svx_trunk *t, uint32_t tg);

#ifdef __cplusplus
}
#endif

#endif
