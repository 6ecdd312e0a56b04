/*
 * The one clock the channel side reads durations from (hold, time-out,
 * anti-echo, digit gap, play-out pacing): monotonic, and moved by the
 * stand-in host's clock in tests.
 */
#ifndef VESK_CHANNEL_CLOCK_H
#define VESK_CHANNEL_CLOCK_H

#include "host_api.h"

#include <stdint.h>

#include "trunk/mono_clock.h"

/*! The current reading. */
static inline struct timeval svx_clock_now(void)
{
	const int64_t ms = svx_mono_ms();
	struct timeval tv;
	tv.tv_sec = (time_t) (ms / 1000);
	tv.tv_usec = (suseconds_t) (ms % 1000) * 1000;
	return tv;
}

/*! Whole milliseconds from since to now. */
static inline int64_t svx_ms_since(struct timeval since)
{
	return ast_tvdiff_ms(svx_clock_now(), since);
}

/*! Less than ms milliseconds have passed since since (never for a zero
 * since: nothing happened yet). */
static inline int svx_within_ms(struct timeval since, int64_t ms)
{
	return !ast_tvzero(since) && svx_ms_since(since) < ms;
}

#endif
