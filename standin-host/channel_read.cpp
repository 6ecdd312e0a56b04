/* Reading a channel as the host's channel thread does: queued frames
 * first, the technology's read() only when none wait, and media the
 * channel cannot carry dropped. */
extern "C" {
#include "asterisk.h"
#include "asterisk/channel.h"
#include "asterisk/format.h"
}
#include "channel_object.h"
#include "format_object.h"
#include "host_log.h"

namespace standin_impl {

namespace {

bool has_audio(const struct ast_channel *chan)
{
	if (!chan->nativeformats) {
		return false;
	}
	for (const auto &f : chan->nativeformats->formats) {
		if (f.first->type == AST_MEDIA_TYPE_AUDIO) {
			return true;
		}
	}
	return false;
}

struct ast_frame *drop(struct ast_frame *f)
{
	ast_frfree(f);
	return &ast_null_frame;
}

}  // namespace

struct ast_frame *core_read(struct ast_channel *chan, int fdno, bool *hung)
{
	*hung = false;
	CallbackLock lock(chan, "read");
	struct ast_frame *f = nullptr;
	if (!chan->queue.empty()) {
		f = chan->queue.front();
		chan->queue.pop_front();
		if (f->frametype == AST_FRAME_CONTROL && f->subclass.integer == AST_CONTROL_HANGUP) {
			ast_frfree(f);
			*hung = true;
			return nullptr;
		}
	} else if (const struct ast_channel_tech *tech = live_tech(chan, "read"); tech && tech->read) {
		chan->fdno = fdno;
		f = tech->read(chan);
		chan->fdno = -1;
		/* The rest of a chain goes to the queue, read next. */
		struct ast_frame *rest = f && f != &ast_null_frame ? f->frame_list.next : nullptr;
		if (rest) {
			f->frame_list.next = nullptr;
		}
		for (auto at = chan->queue.begin(); rest; ++at) {
			struct ast_frame *next = rest->frame_list.next;
			rest->frame_list.next = nullptr;
			at = chan->queue.insert(at, rest);
			rest = next;
		}
	}
	if (!f) {
		/* The technology gave nothing: the host hangs the channel up. */
		*hung = true;
		return nullptr;
	}
	switch (f->frametype) {
	case AST_FRAME_VOICE:
		if (!has_audio(chan) || chan->in_dtmf) {
			f = drop(f);
		}
		break;
	case AST_FRAME_DTMF_BEGIN:
		chan->in_dtmf = true;
		break;
	case AST_FRAME_DTMF_END:
		chan->in_dtmf = false;
		break;
	default:
		break;
	}
	return f;
}

}  // namespace standin_impl
