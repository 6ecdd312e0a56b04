/* Growable message buffer, wire primitives and TCP framing.
 *
 * Every reflector message is built into an svx_buf and travels on the TCP
 * stream as one frame: uint32 length (type + payload), uint16 type, payload.
 * All integers on the wire are big-endian; there is no padding.
 *
 * Allocation failure: when the buffer cannot grow, it releases its storage
 * (data NULL, len 0, cap 0) and sets `failed`; every later append is a
 * no-op until the next build resets the buffer.  A build that leaves
 * `failed` set holds no message and must not be sent: check
 * svx_buf_failed() after building a payload, and after svx_serialize_tcp
 * before writing the frame.  svx_serialize_tcp also refuses (marks its
 * frame failed) a NULL payload with a non-zero length and a payload over
 * SVX_FRAME_MAX - 2 bytes, which no receiver would accept. */
#ifndef VESK_PROTO_BUF_H
#define VESK_PROTO_BUF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*! Largest value of a frame's length field (type + payload) that we build,
 *  and accept before the Hellos are exchanged (a framed connection's
 *  default limit, 1 MiB). */
#define SVX_FRAME_MAX 1048576u
/*! Largest length field accepted once the Hellos are exchanged: the
 *  reflector's limit for authenticated links (4 MiB), up to which it sends
 *  its node roster. */
#define SVX_FRAME_MAX_LINKED 4194304u
/*! Bytes before the payload in a TCP frame: uint32 length, uint16 type. */
#define SVX_FRAME_HEADER 6u

/*! Growable byte buffer.  Zero-initialise it; free it with svx_buf_free. */
typedef struct svx_buf {
	uint8_t *data; /*!< heap storage, NULL while cap is 0 */
	size_t len;    /*!< bytes written so far */
	size_t cap;    /*!< bytes allocated at data */
	int failed;    /*!< set when an allocation failed during the current build */
} svx_buf;

/*! Read cursor over a received payload. */
typedef struct svx_reader {
	const uint8_t *data; /*!< start of the payload */
	size_t size;         /*!< bytes in the payload */
	size_t pos;          /*!< offset of the next unread byte */
} svx_reader;

/* --- Exported framing ------------------------------------------------- */

/*! Release the storage; the buffer is all zero afterwards and reusable. */
void svx_buf_free(svx_buf *b);

/*! Build one complete TCP frame (length, type, payload) in b.  payload may
 *  be NULL when payload_len is 0.  Check svx_buf_failed(b) before sending. */
void svx_serialize_tcp(svx_buf *b, uint16_t type, const void *payload, size_t payload_len);

/*! Take the first frame at in.  Returns the bytes it occupies (header
 *  included) and stores type, payload pointer (into in) and payload length;
 *  returns 0 and leaves the outputs untouched when no complete frame with a
 *  length field in 2..SVX_FRAME_MAX is there. */
size_t svx_parse_tcp(const uint8_t *in, size_t avail, uint16_t *type,
	const uint8_t **payload, size_t *payload_len);
/*! As svx_parse_tcp with length fields up to max accepted. */
size_t svx_parse_tcp_max(const uint8_t *in, size_t avail, uint32_t max, uint16_t *type,
	const uint8_t **payload, size_t *payload_len);

/* --- Writer primitives (shared by the message builders) ----------------- */

/*! Start a new message in b: len 0, storage kept, failure mark cleared. */
void svx_buf_reset(svx_buf *b);
/*! Give up the current build: b drops its storage and is marked failed. */
void svx_buf_fail(svx_buf *b);
/*! 1 when the last build of b failed to allocate (nothing may be sent). */
int svx_buf_failed(const svx_buf *b);
void svx_buf_append(svx_buf *b, const void *src, size_t n);
void svx_buf_put_u8(svx_buf *b, uint8_t v);
void svx_buf_put_u16(svx_buf *b, uint16_t v);
void svx_buf_put_u32(svx_buf *b, uint32_t v);
/*! string16: uint16 length, then the text without its NUL; NULL is "".
 *  Cut to 65,535 bytes like svx_buf_put_bytes. */
void svx_buf_put_str(svx_buf *b, const char *s);
/*! bytes16: uint16 n, then n bytes (p may be NULL when n is 0); runs over
 *  65,535 bytes are cut to 65,535 so the count always matches. */
void svx_buf_put_bytes(svx_buf *b, const void *p, size_t n);

/* --- Reader primitives: 1 on success, 0 (cursor unmoved) when short ---- */

void svx_reader_init(svx_reader *r, const void *data, size_t size);
int svx_reader_u8(svx_reader *r, uint8_t *v);
int svx_reader_u16(svx_reader *r, uint16_t *v);
int svx_reader_u32(svx_reader *r, uint32_t *v);
/*! string16 into dst (dst_size >= 1): cut to dst_size - 1 bytes plus NUL,
 *  cursor past the whole string.  Fails when the count or the text is
 *  short (the cursor then stays after the count, if it was read). */
int svx_reader_str(svx_reader *r, char *dst, size_t dst_size);
/*! bytes16 in place: *p points into the payload, *n is the full count. */
int svx_reader_bytes(svx_reader *r, const uint8_t **p, size_t *n);

#ifdef __cplusplus
}
#endif

#endif
