/* The channel's frame queue: what a driver queues is copied, so the
 * driver may queue frames that live on its stack. */
extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
}
#include "channel_object.h"
#include "host_log.h"

using standin_impl::host_log;

namespace {

/* More than this many waiting frames means nobody reads the channel;
 * the oldest are dropped (and logged once per overflow) so memory stays
 * bounded. */
constexpr size_t kMaxQueued = 4096;

}  // namespace

extern "C" int ast_queue_frame(struct ast_channel *chan, struct ast_frame *f)
{
	if (!chan || !f) {
		return -1;
	}
	struct ast_frame *copy = ast_frdup(f);
	if (!copy) {
		return -1;
	}
	ao2_lock(chan);
	if (chan->queue.size() >= kMaxQueued) {
		if (!chan->queue_overflowing) {
			host_log(__LOG_WARNING, "Exceptionally long queue length (%zu) queuing to %s; dropping the oldest\n",
				chan->queue.size(), chan->name.c_str());
			chan->queue_overflowing = true;
		}
		ast_frfree(chan->queue.front());
		chan->queue.pop_front();
	} else if (chan->queue.size() < kMaxQueued / 2) {
		chan->queue_overflowing = false;
	}
	chan->queue.push_back(copy);
	if (f->frametype == AST_FRAME_CONTROL && f->subclass.integer == AST_CONTROL_HANGUP) {
		chan->hangup_queued = true;
	}
	ao2_unlock(chan);
	return 0;
}

extern "C" int ast_queue_control(struct ast_channel *chan, enum ast_control_frame_type control)
{
	struct ast_frame f = {AST_FRAME_CONTROL};
	f.subclass.integer = control;
	return ast_queue_frame(chan, &f);
}

extern "C" int ast_queue_hangup(struct ast_channel *chan)
{
	return ast_queue_control(chan, AST_CONTROL_HANGUP);
}
