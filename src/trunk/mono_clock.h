/* The clock durations are measured on: steady, never set back. */
#ifndef VESK_TRUNK_MONO_CLOCK_H
#define VESK_TRUNK_MONO_CLOCK_H

#include <stdint.h>

/*! Milliseconds on a monotonic clock.  Under the stand-in host it follows
 * the host's movable clock forward, so tests can let durations pass without
 * sleeping, and stands still when that clock is set back; under the real
 * host it is CLOCK_MONOTONIC. */
int64_t svx_mono_ms(void);

/*! Microseconds on the machine's monotonic clock (CLOCK_MONOTONIC), never
 * the host's: for pacing a socket, which a test that moves or stops the
 * host's clock must neither hold back nor hurry. */
int64_t svx_machine_us(void);

/*! us (not negative) as a poll timeout in milliseconds, rounded up so
 * that the wait never ends early. */
int svx_ms_rounded_up(int64_t us);

#endif
