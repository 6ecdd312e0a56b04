/* Host time of day.  The stand-in's clock can be moved by tests. */
#ifndef _ASTERISK_TIME_H
#define _ASTERISK_TIME_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include <stdint.h>
#include <sys/time.h>

#include "asterisk/compat.h"

/*! The host's current time of day. */
struct timeval ast_tvnow(void);

struct timeval ast_tvadd(struct timeval a, struct timeval b);
struct timeval ast_tvsub(struct timeval a, struct timeval b);

/* The fields are stored as given. A usec outside 0..999999 is not normalised. */
static inline struct timeval ast_tv(time_t sec, suseconds_t usec)
{
	struct timeval t;
	t.tv_sec = sec;
	t.tv_usec = usec;
	return t;
}

static inline int64_t ast_tvdiff_us(struct timeval end, struct timeval start)
{
	/* The cast to int64_t happens before multiplying, so large second differences do not overflow.
	   The result is negative when end precedes start. */
	return ((int64_t) end.tv_sec - start.tv_sec) * 1000000 + (end.tv_usec - start.tv_usec);
}

static inline int64_t ast_tvdiff_ms(struct timeval end, struct timeval start)
{
	/* Adding 1000000 keeps the numerator non-negative, so the division rounds down. For example,
	   end 4.999900 and start 5.000100 give -1000 + (1999 - 1000) = -1 ms. */
	return ((int64_t) end.tv_sec - start.tv_sec) * 1000 +
		(((1000000 + end.tv_usec - start.tv_usec) / 1000) - 1000);
}

static inline int ast_tvzero(const struct timeval t)
{
	return (t.tv_sec == 0 && t.tv_usec == 0);
}

/* Seconds are compared before microseconds. This gives the right order only for normalised values. */
static inline int ast_tvcmp(struct timeval _a, struct timeval _b)
{
	if (_a.tv_sec < _b.tv_sec) return -1;
	if (_a.tv_sec > _b.tv_sec) return 1;
	if (_a.tv_usec < _b.tv_usec) return -1;
	if (_a.tv_usec > _b.tv_usec) return 1;
	return 0;
}

#endif
