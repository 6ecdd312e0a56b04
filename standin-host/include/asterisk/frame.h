/* Frames: media, control and DTMF units passed between host and channels. */
#ifndef _ASTERISK_FRAME_H
#define _ASTERISK_FRAME_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include <stdint.h>
#include <sys/time.h>

#include "asterisk/compat.h"
#include "asterisk/format.h"

AST_STANDIN_BEGIN_C

enum ast_frame_type {
	AST_FRAME_DTMF_END = 1,
	AST_FRAME_VOICE,
	AST_FRAME_VIDEO,
	AST_FRAME_CONTROL,
	AST_FRAME_NULL,
	AST_FRAME_IAX,
	AST_FRAME_TEXT,
	AST_FRAME_IMAGE,
	AST_FRAME_HTML,
	AST_FRAME_CNG,
	AST_FRAME_MODEM,
	AST_FRAME_DTMF_BEGIN,
	AST_FRAME_BRIDGE_ACTION,
	AST_FRAME_BRIDGE_ACTION_SYNC,
	AST_FRAME_RTCP,
	AST_FRAME_TEXT_DATA,
};
#define AST_FRAME_DTMF AST_FRAME_DTMF_END

enum ast_control_frame_type {
	AST_CONTROL_HANGUP = 1,
	AST_CONTROL_RING = 2,
	AST_CONTROL_RINGING = 3,
	AST_CONTROL_ANSWER = 4,
	AST_CONTROL_BUSY = 5,
	AST_CONTROL_TAKEOFFHOOK = 6,
	AST_CONTROL_OFFHOOK = 7,
	AST_CONTROL_CONGESTION = 8,
	AST_CONTROL_FLASH = 9,
	AST_CONTROL_WINK = 10,
	AST_CONTROL_OPTION = 11,
	AST_CONTROL_RADIO_KEY = 12,
	AST_CONTROL_RADIO_UNKEY = 13,
	AST_CONTROL_PROGRESS = 14,
	AST_CONTROL_PROCEEDING = 15,
	AST_CONTROL_HOLD = 16,
	AST_CONTROL_UNHOLD = 17,
	AST_CONTROL_VIDUPDATE = 18,
	AST_CONTROL_SRCUPDATE = 20,
	AST_CONTROL_SRCCHANGE = 26,
	AST_CONTROL_PVT_CAUSE_CODE = 33,
};

struct ast_frame_subclass {
	int integer;
	struct ast_format *format;
	unsigned int frame_ending;
};

/* What ast_frame_free releases (the frame's mallocd field). */
#define AST_MALLOCD_HDR (1 << 0)  /*!< the header (and, for a duplicate, everything) */
#define AST_MALLOCD_DATA (1 << 1) /*!< the data, allocated offset bytes before data.ptr */
#define AST_MALLOCD_SRC (1 << 2)  /*!< the source text */

/*! Room a frame's owner leaves in front of the data for headers. */
#define AST_FRIENDLY_OFFSET 64

struct ast_frame {
	enum ast_frame_type frametype;
	struct ast_frame_subclass subclass;
	int datalen;
	int samples;
	int mallocd;
	size_t mallocd_hdr_len;
	int offset;
	const char *src;
	union {
		void *ptr;
		uint32_t uint32;
		char pad[8];
	} data;
	struct timeval delivery;
	struct {
		struct ast_frame *next;
	} frame_list;
	unsigned int flags;
	long ts;
	long len;
	int seqno;
	int stream_num;
};

/*! A frame that carries nothing; handlers return it when they have no frame. */
extern struct ast_frame ast_null_frame;

/*! Deep copy of a frame (header, data and source name) in one allocation. */
struct ast_frame *__ast_frdup(const struct ast_frame *fr, const char *file, int line, const char *func);
#define ast_frdup(fr) __ast_frdup(fr, __FILE__, __LINE__, __PRETTY_FUNCTION__)

/*! Frees what the frame owns; a frame not from the allocator is left alone. */
void ast_frame_free(struct ast_frame *frame, int cache);
#define ast_frfree(fr) ast_frame_free(fr, 1)

AST_STANDIN_END_C

#endif
