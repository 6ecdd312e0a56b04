/* Our own talks on a trunk: not recorded yet. */
#include "host_api.h"

#include "trunk/talks.h"

extern "C" void trunk_talk_started(svx_trunk *t, uint32_t tg, const char *talker)
{
}

extern "C" void trunk_talk_stopped(svx_trunk *t, uint32_t tg, const char *talker)
{
}
