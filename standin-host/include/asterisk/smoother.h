/* Smoother: re-frames a stream of voice frames into frames of one size. */
#ifndef _ASTERISK_SMOOTHER_H
#define _ASTERISK_SMOOTHER_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"
#include "asterisk/frame.h"

AST_STANDIN_BEGIN_C

struct ast_smoother;

#define AST_SMOOTHER_FLAG_G729 (1 << 0)
#define AST_SMOOTHER_FLAG_BE (1 << 1)
#define AST_SMOOTHER_FLAG_FORCED (1 << 2)

/*! A smoother handing out frames of bytes bytes; NULL when bytes < 1. */
struct ast_smoother *ast_smoother_new(int bytes);
void ast_smoother_set_flags(struct ast_smoother *smoother, int flags);
int ast_smoother_get_flags(struct ast_smoother *smoother);
int ast_smoother_test_flag(struct ast_smoother *s, int flag);
void ast_smoother_free(struct ast_smoother *s);
void ast_smoother_reset(struct ast_smoother *s, int bytes);
void ast_smoother_reconfigure(struct ast_smoother *s, int bytes);
/*! Takes a voice frame's data; -1 for a non-voice frame, a change of
 * format, or more than the smoother holds. */
int __ast_smoother_feed(struct ast_smoother *s, struct ast_frame *f, int swap);
/*! The next whole frame, or NULL; valid until the next call. */
struct ast_frame *ast_smoother_read(struct ast_smoother *s);

#define ast_smoother_feed(s, f) __ast_smoother_feed(s, f, 0)

AST_STANDIN_END_C

#endif
