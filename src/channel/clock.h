/*
 * The one clock the channel side reads durations from (hold, time-out,
 * anti-echo, digit gap, play-out pacing).  The host clock, so that tests
 * can move it.
 */
#ifndef VESK_CHANNEL_CLOCK_H
#define VESK_CHANNEL_CLOCK_H

#include "host_api.h"

#include <stdint.h>

/*! The current reading. */
static inline struct timeval svx_clock_now(void)
{
	return ast_tvnow();
}

/*! Whole milliseconds from since to now. */
static inline int64_t svx_ms_since(struct timeval since)
{
	return ast_tvdiff_ms(svx_clock_now(), since);
}

#endif
