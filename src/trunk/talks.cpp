/* Our own talks on a trunk, kept until a little after their stop so the
 * parent's echo of the TalkerStart and TalkerStop is recognised. */
#include "host_api.h"

#include <string.h>

#include "mutex_guard.h"
#include "trunk/mono_clock.h"
#include "trunk/talks.h"

static bool talk_live(const svx_own_talk &k, int64_t now)
{
	return k.active || now < k.until_ms;
}

static bool talk_is(const svx_own_talk &k, uint32_t tg, const char *talker)
{
	return k.tg == tg && !strcmp(k.talker, talker ? talker : "");
}

extern "C" void trunk_talk_started(svx_trunk *t, uint32_t tg, const char *talker)
{
	const int64_t now = svx_mono_ms();
	svx_mutex_guard g(&t->nodes_lock);
	svx_own_talk *slot = NULL;
	for (svx_own_talk &k : t->talks) {
		if (talk_live(k, now) && talk_is(k, tg, talker)) {
			slot = &k;
			break;
		}
		if (!slot && !talk_live(k, now)) {
			slot = &k;
		}
	}
	if (!slot) {
		/* Every slot is a live talk: the one that lapses first goes. */
		slot = &t->talks[0];
		for (svx_own_talk &k : t->talks) {
			if (!k.active && (slot->active || k.until_ms < slot->until_ms)) {
				slot = &k;
			}
		}
	}
	slot->tg = tg;
	ast_copy_string(slot->talker, talker ? talker : "", sizeof(slot->talker));
	slot->active = 1;
	slot->until_ms = 0;
}

extern "C" void trunk_talk_stopped(svx_trunk *t, uint32_t tg, const char *talker)
{
	const int64_t now = svx_mono_ms();
	svx_mutex_guard g(&t->nodes_lock);
	for (svx_own_talk &k : t->talks) {
		if (k.active && talk_is(k, tg, talker)) {
			k.active = 0;
			k.until_ms = now + SVX_OWN_TALK_LINGER_MS;
		}
	}
}

extern "C" int trunk_talk_is_ours_locked(svx_trunk *t, uint32_t tg, const char *talker)
{
	const int64_t now = svx_mono_ms();
	for (const svx_own_talk &k : t->talks) {
		if (talk_live(k, now) && talk_is(k, tg, talker)) {
			return 1;
		}
	}
	return 0;
}
