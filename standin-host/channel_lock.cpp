/* The channel lock around technology callbacks: taken by the host where
 * the host takes it, and checked on return, so a driver that leaves it
 * held (or releases the host's hold) is reported instead of deadlocking
 * a later caller. */
#include <unistd.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
}
#include "channel_object.h"
#include "host_log.h"

namespace standin_impl {

namespace {

/* Puts the calling thread's hold count back to want. */
void restore_depth(struct ast_channel *chan, int want)
{
	while (object_held_by_me(chan) > want) {
		object_unlock(chan);
	}
	while (object_held_by_me(chan) < want) {
		object_lock(chan);
	}
}

void check_depth(struct ast_channel *chan, const char *what, int want)
{
	int now = object_held_by_me(chan);
	if (now != want) {
		host_log(__LOG_ERROR, "%s on %s returned with the channel lock held %d times instead of %d\n", what,
			chan->name.c_str(), now, want);
		restore_depth(chan, want);
	}
}

}  // namespace

CallbackLock::CallbackLock(struct ast_channel *chan, const char *what) : chan_(chan), what_(what)
{
	object_lock(chan_);
	depth_ = object_held_by_me(chan_);
}

CallbackLock::~CallbackLock()
{
	check_depth(chan_, what_, depth_);
	object_unlock(chan_);
}

void check_returned_unlocked(struct ast_channel *chan, const char *what)
{
	if (!chan || !object_held_by_me(chan)) {
		return;
	}
	host_log(__LOG_ERROR, "%s returned %s with the channel lock held\n", what, chan->name.c_str());
	restore_depth(chan, 0);
}

int write_if_unlocked(struct ast_channel *chan, struct ast_frame *f)
{
	for (int tries = 0; object_trylock(chan); tries++) {
		if (tries > 10) {
			return 0;
		}
		usleep(1);
	}
	int depth = object_held_by_me(chan);
	const struct ast_channel_tech *tech = live_tech(chan, "write");
	int res = tech && tech->write ? tech->write(chan, f) : -1;
	check_depth(chan, "write", depth);
	object_unlock(chan);
	return res;
}

int hangup_channel(struct ast_channel *chan)
{
	int res = 0;
	{
		CallbackLock lock(chan, "hangup");
		const struct ast_channel_tech *tech = live_tech(chan, "hangup");
		if (tech && tech->hangup) {
			res = tech->hangup(chan);
		}
	}
	ao2_ref(chan, -1);
	return res;
}

bool channel_held_by_me(const struct ast_channel *chan)
{
	return object_held_by_me(chan) > 0;
}

}  // namespace standin_impl
