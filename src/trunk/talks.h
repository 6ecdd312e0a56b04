/*
 * Our own talks on a trunk.  The parent echoes every TalkerStart and
 * TalkerStop back to its sender; the worker uses this record to tell our
 * own talks from a remote talker's.
 */
#ifndef VESK_TRUNK_TALKS_H
#define VESK_TRUNK_TALKS_H

#include <stdint.h>

#include "trunk/trunk.h"

extern "C" {

/*! A channel of t sent TalkerStart for tg with talker name talker.
 * Takes t's nodes_lock itself: call it holding no trunk lock. */
void trunk_talk_started(svx_trunk *t, uint32_t tg, const char *talker);
/*! A channel of t sent TalkerStop for tg; the talk is still recognised as
 * ours for a short while, so the echo of the stop is matched too.  Takes
 * t's nodes_lock itself. */
void trunk_talk_stopped(svx_trunk *t, uint32_t tg, const char *talker);

/*! 1 when a TalkerStart for tg by talker is the parent's echo of one of
 * our own talks.  The caller holds t's nodes_lock. */
int trunk_talk_is_ours_locked(svx_trunk *t, uint32_t tg, const char *talker);

/*! How long a stopped talk of ours is still recognised, in ms. */
#define SVX_OWN_TALK_LINGER_MS 2000

}

#endif
