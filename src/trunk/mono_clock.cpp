/* Monotonic time for heartbeats, time-outs and pacing. */
#include "host_api.h"

#include <time.h>

#include "trunk/mono_clock.h"

#ifdef VESK_STANDIN_CLOCK
#include <mutex>

namespace {

std::mutex mono_lock;
int64_t mono_last = INT64_MIN;
int64_t mono_offset = 0;

}  // namespace
#endif

int64_t svx_mono_ms(void)
{
#ifdef VESK_STANDIN_CLOCK
	/* The stand-in's time of day moves as tests move it; set back (as an
	 * operator or NTP may do) it must not take durations with it, so the
	 * step back is taken into an offset. */
	const struct timeval tv = ast_tvnow();
	const int64_t wall = (int64_t) tv.tv_sec * 1000 + tv.tv_usec / 1000;
	std::lock_guard<std::mutex> g(mono_lock);
	int64_t ms = wall + mono_offset;
	if (ms < mono_last) {
		mono_offset += mono_last - ms;
		ms = mono_last;
	}
	mono_last = ms;
	return ms;
#else
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
#endif
}

int64_t svx_machine_us(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t) ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int svx_ms_rounded_up(int64_t us)
{
	return (int) ((us + 999) / 1000);
}
