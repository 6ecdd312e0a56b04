/*
 * Our own talks on a trunk.  The parent sends every TalkerStart it takes
 * back to all its satellites, its sender included, in the order it got
 * them; the worker tells the echo of one of ours from another satellite's
 * talk by counting: each TalkerStart we sent on a connection takes exactly
 * one matching TalkerStart coming back on it.
 */
#ifndef VESK_TRUNK_TALKS_H
#define VESK_TRUNK_TALKS_H

#include <stdint.h>

#include "trunk/trunk.h"

/*! We are about to send TalkerStart for tg as talker on connection conn of
 * t: its echo is due.  Recorded before the send, since the worker may read
 * the echo before the sender runs again.  The caller holds t's nodes_lock. */
void trunk_echo_expect_locked(svx_trunk *t, unsigned conn, uint32_t tg, const char *talker);

/*! 1 when a TalkerStart for tg by talker, received on t's current
 * connection, is the echo of one of ours: that echo is then no longer
 * due.  Echoes due on earlier connections are forgotten.  The caller
 * holds t's nodes_lock. */
int trunk_echo_take_locked(svx_trunk *t, uint32_t tg, const char *talker);

#endif
