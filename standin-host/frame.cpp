/* Frames: the null frame, deep duplicates and freeing. */
#include <stdlib.h>
#include <string.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/frame.h"
}

struct ast_frame ast_null_frame = {AST_FRAME_NULL};

namespace {

/* Frame types whose data is a buffer (datalen bytes at data.ptr); the
 * others carry at most a small value in the data union itself. */
bool has_buffer(const struct ast_frame *f)
{
	return f->datalen > 0 && f->data.ptr;
}

/* Media frames hold a reference on their format. */
bool holds_format(const struct ast_frame *f)
{
	return (f->frametype == AST_FRAME_VOICE || f->frametype == AST_FRAME_VIDEO ||
		f->frametype == AST_FRAME_IMAGE) && f->subclass.format;
}

}  // namespace

extern "C" struct ast_frame *__ast_frdup(const struct ast_frame *f, const char *file, int line, const char *func)
{
	if (!f) {
		return NULL;
	}
	size_t datalen = has_buffer(f) ? static_cast<size_t>(f->datalen) : 0;
	size_t srclen = f->src ? strlen(f->src) + 1 : 0;
	/* Header, then the friendly offset and the data, then the source. */
	size_t size = sizeof(struct ast_frame) + (datalen ? AST_FRIENDLY_OFFSET + datalen : 0) + srclen;
	auto *out = static_cast<struct ast_frame *>(calloc(1, size));
	if (!out) {
		return NULL;
	}
	*out = *f;
	char *tail = reinterpret_cast<char *>(out + 1);
	if (datalen) {
		out->offset = AST_FRIENDLY_OFFSET;
		out->data.ptr = tail + AST_FRIENDLY_OFFSET;
		memcpy(out->data.ptr, f->data.ptr, datalen);
		tail += AST_FRIENDLY_OFFSET + datalen;
	} else if (f->datalen > 0) {
		/* A length without data: nothing to copy. */
		out->datalen = 0;
	}
	if (srclen) {
		memcpy(tail, f->src, srclen);
		out->src = tail;
	}
	out->mallocd = AST_MALLOCD_HDR;
	out->mallocd_hdr_len = size;
	out->frame_list.next = NULL;
	if (holds_format(out)) {
		ao2_ref(out->subclass.format, +1);
	}
	return out;
}

extern "C" void ast_frame_free(struct ast_frame *frame, int cache)
{
	while (frame) {
		struct ast_frame *next = frame->frame_list.next;
		/* A frame that is not from the allocator (a local or static one,
		 * ast_null_frame) is left alone. */
		if (!frame->mallocd) {
			frame = next;
			continue;
		}
		if (frame->mallocd & AST_MALLOCD_DATA) {
			if (frame->data.ptr) {
				free(static_cast<char *>(frame->data.ptr) - frame->offset);
			}
		}
		if (frame->mallocd & AST_MALLOCD_SRC) {
			free(const_cast<char *>(frame->src));
		}
		if (frame->mallocd & AST_MALLOCD_HDR) {
			if (holds_format(frame)) {
				ao2_ref(frame->subclass.format, -1);
			}
			free(frame);
		} else {
			frame->mallocd = 0;
		}
		frame = next;
	}
}
