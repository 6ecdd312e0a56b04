/* The channel's frame queue, as the host keeps it: what a driver queues
 * is copied (the whole frame_list chain), nothing is queued behind a
 * hang-up, and a queue nobody reads is thinned of media. */
extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
}
#include "channel_object.h"
#include "host_log.h"

using standin_impl::host_log;

namespace {

constexpr unsigned kMaxFrames = 128;
constexpr unsigned kMaxVoiceFrames = 96;
constexpr int kMaxDropped = 64;

bool is_hangup(const struct ast_frame *f)
{
	return f->frametype == AST_FRAME_CONTROL && f->subclass.integer == AST_CONTROL_HANGUP;
}

/* Drops up to 64 voice, video or null frames, oldest first, never the
 * newest queued frame. */
void thin(std::deque<struct ast_frame *> &queue)
{
	int count = 0;
	for (auto it = queue.begin(); it != queue.end() && it + 1 != queue.end();) {
		struct ast_frame *cur = *it;
		if (cur->frametype == AST_FRAME_VOICE || cur->frametype == AST_FRAME_VIDEO ||
			cur->frametype == AST_FRAME_NULL) {
			if (++count > kMaxDropped) {
				break;
			}
			ast_frfree(cur);
			it = queue.erase(it);
		} else {
			++it;
		}
	}
}

}  // namespace

extern "C" int ast_queue_frame(struct ast_channel *chan, struct ast_frame *fin)
{
	if (!chan || !fin) {
		return -1;
	}
	/* The host's own locking: channel locks are recursive, and drivers
	 * queue frames from callbacks that run with the channel locked. */
	standin_impl::object_lock(chan);
	if (!chan->queue.empty() && is_hangup(chan->queue.back())) {
		standin_impl::object_unlock(chan);
		return 0;
	}
	std::deque<struct ast_frame *> frames;
	unsigned new_voice = 0;
	for (struct ast_frame *cur = fin; cur; cur = cur->frame_list.next) {
		struct ast_frame *f = ast_frdup(cur);
		if (!f) {
			for (struct ast_frame *done : frames) {
				ast_frfree(done);
			}
			standin_impl::object_unlock(chan);
			return -1;
		}
		frames.push_back(f);
		new_voice += f->frametype == AST_FRAME_VOICE;
	}
	unsigned queued_voice = 0;
	for (const struct ast_frame *cur : chan->queue) {
		queued_voice += cur->frametype == AST_FRAME_VOICE;
	}
	unsigned total = chan->queue.size() + frames.size();
	unsigned total_voice = queued_voice + new_voice;
	if (total > kMaxFrames || total_voice > kMaxVoiceFrames) {
		host_log(__LOG_WARNING, "Exceptionally long %squeue length (%u voice / %u total) queuing to %s\n",
			total > kMaxFrames ? "" : "voice ", total_voice, total, chan->name.c_str());
		thin(chan->queue);
	}
	for (struct ast_frame *f : frames) {
		if (is_hangup(f)) {
			chan->hangup_queued = true;
		}
		chan->queue.push_back(f);
	}
	standin_impl::object_unlock(chan);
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
