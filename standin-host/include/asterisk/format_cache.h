/* The host's built-in formats. */
#ifndef _ASTERISK_FORMAT_CACHE_H
#define _ASTERISK_FORMAT_CACHE_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"
#include "asterisk/format.h"

/*! Signed linear, 16 bit, 8 kHz. */
extern struct ast_format *ast_format_slin;
/*! Signed linear, 16 bit, 16 kHz. */
extern struct ast_format *ast_format_slin16;
/*! G.711 mu-law. */
extern struct ast_format *ast_format_ulaw;
/*! G.711 a-law. */
extern struct ast_format *ast_format_alaw;
/*! G.729A (no translator in the host: calls in it cannot be translated). */
extern struct ast_format *ast_format_g729;
/*! H.264 video. */
extern struct ast_format *ast_format_h264;

#endif
