/* Smoother: collects voice data and hands it out in frames of one size,
 * as the host's own does (its frame is valid until the next read). */
#include <string.h>

#include <new>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/format.h"
#include "asterisk/frame.h"
#include "asterisk/smoother.h"
}
#include "host_log.h"

using standin_impl::host_log;

namespace {

/* What one smoother holds at most, as in the host. */
constexpr int kSmootherSize = 8000;

}  // namespace

// Buffer state for one smoother: data holds fed bytes not yet read out, and len of them are in
// use; framedata and f back the frame that ast_smoother_read returns, so that frame stays valid
// only until the next read or reset on the same smoother.
struct ast_smoother {
	int size = 0;
	int flags = 0;
	struct ast_format *format = nullptr;
	float samples_per_byte = 0;
	int len = 0;
	// len never exceeds kSmootherSize, because __ast_smoother_feed refuses any frame that would
	// push it past that.
	unsigned char data[kSmootherSize];
	// The AST_FRIENDLY_OFFSET bytes in front of each outgoing payload leave headroom before
	// f.data.ptr.
	unsigned char framedata[kSmootherSize + AST_FRIENDLY_OFFSET];
	struct ast_frame f;
};

// Drops the held format reference and any buffered bytes, then sets the frame size; f is zeroed,
// so a frame from an earlier read must not be used afterwards.
extern "C" void ast_smoother_reset(struct ast_smoother *s, int bytes)
{
	ao2_cleanup(s->format);
	s->format = nullptr;
	s->flags = 0;
	s->len = 0;
	s->samples_per_byte = 0;
	memset(&s->f, 0, sizeof(s->f));
	s->size = bytes;
}

extern "C" struct ast_smoother *ast_smoother_new(int bytes)
{
	// A size below one byte is refused.
	if (bytes < 1) {
		return NULL;
	}
	auto *s = new (std::nothrow) ast_smoother;
	if (s) {
		ast_smoother_reset(s, bytes);
	}
	return s;
}

extern "C" void ast_smoother_reconfigure(struct ast_smoother *s, int bytes)
{
	s->size = bytes;
}

extern "C" void ast_smoother_set_flags(struct ast_smoother *s, int flags)
{
	s->flags = flags;
}

extern "C" int ast_smoother_get_flags(struct ast_smoother *s)
{
	return s->flags;
}

extern "C" int ast_smoother_test_flag(struct ast_smoother *s, int flag)
{
	return s->flags & flag;
}

extern "C" void ast_smoother_free(struct ast_smoother *s)
{
	if (s) {
		ao2_cleanup(s->format);
		delete s;
	}
}

extern "C" int __ast_smoother_feed(struct ast_smoother *s, struct ast_frame *f, int swap)
{
	if (f->frametype != AST_FRAME_VOICE) {
		host_log(__LOG_WARNING, "Huh?  Can't smooth a non-voice frame!\n");
		return -1;
	}
	// The first voice frame fixes the format, taking a reference, and the samples-per-byte ratio
	// used for frames read out; e.g. 160 samples in 320 bytes gives 0.5, which is also the value
	// used when that first frame carries no data.
	if (!s->format) {
		s->format = f->subclass.format;
		if (s->format) {
			ao2_ref(s->format, +1);
		}
		s->samples_per_byte = f->datalen ? (float) f->samples / (float) f->datalen : 0.5f;
	} else if (ast_format_cmp(s->format, f->subclass.format) == AST_FORMAT_CMP_NOT_EQUAL) {
		host_log(__LOG_WARNING, "Smoother was working on %s format frames, now trying to feed %s?\n",
			ast_format_get_name(s->format), ast_format_get_name(f->subclass.format));
		return -1;
	}
	// Negative lengths and frames that would push the buffer past 8000 bytes fail without
	// buffering anything.
	if (f->datalen < 0 || s->len + f->datalen > kSmootherSize) {
		host_log(__LOG_WARNING, "Out of smoother space\n");
		return -1;
	}
	if (f->datalen > 0 && f->data.ptr) {
		const auto *in = static_cast<const unsigned char *>(f->data.ptr);
		if (swap) {
			// swap exchanges each byte pair while copying, turning 16-bit samples to the other
			// byte order.
			for (int i = 0; i + 1 < f->datalen; i += 2) {
				s->data[s->len + i] = in[i + 1];
				s->data[s->len + i + 1] = in[i];
			}
		} else {
			memcpy(s->data + s->len, in, f->datalen);
		}
		s->len += f->datalen;
	}
	return 0;
}

extern "C" struct ast_frame *ast_smoother_read(struct ast_smoother *s)
{
	// Returns NULL until at least size bytes are buffered; e.g. size 320 after two 200-byte feeds
	// yields one 320-byte frame and keeps 80.
	if (s->len < s->size) {
		return NULL;
	}
	int len = s->size;
	memset(&s->f, 0, sizeof(s->f));
	s->f.frametype = AST_FRAME_VOICE;
	s->f.subclass.format = s->format;
	s->f.data.ptr = s->framedata + AST_FRIENDLY_OFFSET;
	s->f.offset = AST_FRIENDLY_OFFSET;
	s->f.datalen = len;
	// Samples come from the ratio fixed at the first feed: 320 bytes at 0.5 gives 160.
	s->f.samples = (int) (len * s->samples_per_byte);
	memcpy(s->f.data.ptr, s->data, len);
	s->len -= len;
	if (s->len) {
		// The remainder moves to the front so the next feed appends right after it.
		memmove(s->data, s->data + len, s->len);
	}
	return &s->f;
}
