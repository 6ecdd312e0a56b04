/* The host's clock in milliseconds, for test peers that must keep time with
 * the module when a test freezes or moves the stand-in host's clock. */
#ifndef VESK_TESTS_HOST_CLOCK_H
#define VESK_TESTS_HOST_CLOCK_H

#include <stdint.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/time.h"
}

inline int64_t host_clock_ms()
{
	const struct timeval tv = ast_tvnow();
	return (int64_t) tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

#endif
