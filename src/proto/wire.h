/* Table-driven message core shared by both protocol families.
 *
 * A message is declared once as a list of field encodings (messages.h);
 * one routine builds any of them from a list of values and one parses any
 * of them into a list of destinations, field by field, so a shortfall
 * leaves the fields read before it written (callers rely on that). */
#ifndef VESK_PROTO_WIRE_H
#define VESK_PROTO_WIRE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "proto/buf.h"

enum wire_kind : uint8_t { W_U8, W_U16, W_U32, W_STR, W_BYTES };

struct wire_msg {
	uint16_t type;        /* frame type number (UDP: the header's first field) */
	uint8_t count;        /* fields in use */
	wire_kind fields[6];
};

/* One value to write: num for integers, ptr/len for string16 and bytes16. */
struct wire_in {
	uint32_t num;
	const void *ptr;
	size_t len;
};

inline wire_in wnum(uint32_t v) { return {v, nullptr, 0}; }
inline wire_in wstr(const char *s) { return {0, s, s ? strlen(s) : 0}; }
inline wire_in wbytes(const void *p, size_t n) { return {0, p, n}; }

/* One destination to read into; members left NULL are skipped. */
struct wire_out {
	uint32_t *num;            /* integers */
	char *text;               /* string16, cut to text_size - 1 plus NUL */
	size_t text_size;
	const uint8_t **ptr;      /* bytes16 in place */
	uint8_t *copy;            /* bytes16 copied: the first min(n, copy_size) */
	size_t copy_size;
	size_t *len;              /* bytes16: n, or the number copied */
};

inline wire_out wout_num(uint32_t *v) { return {v, nullptr, 0, nullptr, nullptr, 0, nullptr}; }
inline wire_out wout_text(char *t, size_t size) { return {nullptr, t, size, nullptr, nullptr, 0, nullptr}; }
inline wire_out wout_ref(const uint8_t **p, size_t *n) { return {nullptr, nullptr, 0, p, nullptr, 0, n}; }
inline wire_out wout_copy(uint8_t *d, size_t size, size_t *n) { return {nullptr, nullptr, 0, nullptr, d, size, n}; }
inline wire_out wout_skip() { return {nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr}; }

/* Reset b and write m's fields from vals, in order. */
void wire_build(svx_buf *b, const wire_msg &m, std::initializer_list<wire_in> vals);
/* Reset b and write m as one whole TCP frame (length, type, fields), ready
 * to send; b's storage is kept, so a buffer reused for every frame
 * allocates only while it grows.  Check svx_buf_failed(b) before sending. */
void wire_frame(svx_buf *b, const wire_msg &m, std::initializer_list<wire_in> vals);
/* Read m's fields from the payload into outs, in order; 1, or 0 at the
 * first field that does not fit. */
int wire_parse(const uint8_t *p, size_t len, const wire_msg &m, std::initializer_list<wire_out> outs);

/* A message buffer freed when it goes out of scope. */
struct scoped_buf {
	svx_buf b{};
	scoped_buf() = default;
	scoped_buf(const scoped_buf &) = delete;
	scoped_buf &operator=(const scoped_buf &) = delete;
	~scoped_buf() { svx_buf_free(&b); }
};

#endif
