/* Monotonic milliseconds for heartbeats, time-outs and pacing. */
#include "host_api.h"

#include <time.h>

#include "trunk/mono_clock.h"

extern "C" int64_t svx_mono_ms(void)
{
#ifdef VESK_STANDIN_CLOCK
	/* The stand-in's clock is only moved forward, by tests. */
	const struct timeval tv = ast_tvnow();
	return (int64_t) tv.tv_sec * 1000 + tv.tv_usec / 1000;
#else
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
#endif
}
