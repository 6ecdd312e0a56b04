/* Ringing stand-by until TG-to-SIP origination lands: the TG is released
 * at once, so the next TalkerStart for it may ring again. */
#include "host_api.h"

#include "trunk/standing.h"

extern "C" void svx_originate_tg2sip(struct svx_trunk *t, uint32_t tg, const char *talker)
{
	svx_orig_clear(t, tg);
}
