/* Ringing stand-by for builds without TG-to-SIP origination: the TG is
 * released at once, so the next TalkerStart for it may ring again.  Weak,
 * so that the origination proper replaces it wherever it is linked in. */
#include "host_api.h"

#include "trunk/standing.h"

extern "C" __attribute__((weak)) void svx_originate_tg2sip(struct svx_trunk *t, uint32_t tg, const char *talker)
{
	svx_orig_clear(t, tg);
}
