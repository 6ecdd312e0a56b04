/* Message buffer growth, wire primitives and TCP framing. */
#include "proto/buf.h"

#include <stdlib.h>
#include <string.h>

namespace {

/* Capacities double from 64 until need fits; the storage is reallocated to
 * exactly that size. */
bool buf_grow(svx_buf *b, size_t need)
{
	size_t cap = b->cap ? b->cap * 2 : 64;
	while (cap < need) {
		if (cap > SIZE_MAX / 2)
			return false;
		cap *= 2;
	}
	void *p = realloc(b->data, cap);
	if (!p)
		return false;
	b->data = static_cast<uint8_t *>(p);
	b->cap = cap;
	return true;
}

/* Make room for n more bytes.  On failure the buffer drops its storage and
 * is marked failed, so nothing half-built can be sent; later appends of the
 * same build then do nothing. */
bool buf_reserve(svx_buf *b, size_t n)
{
	if (b->failed)
		return false;
	if (n <= b->cap - b->len)
		return true;
	if (b->len + n >= b->len && buf_grow(b, b->len + n))
		return true;
	svx_buf_fail(b);
	return false;
}

uint16_t get_u16(const uint8_t *p)
{
	return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t get_u32(const uint8_t *p)
{
	return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
		(static_cast<uint32_t>(p[2]) << 8) | p[3];
}

size_t remaining(const svx_reader *r)
{
	return r->pos <= r->size ? r->size - r->pos : 0;
}

} // namespace

extern "C" {

void svx_buf_free(svx_buf *b)
{
	free(b->data);
	b->data = nullptr;
	b->len = 0;
	b->cap = 0;
	b->failed = 0;
}

void svx_buf_reset(svx_buf *b)
{
	b->len = 0;
	b->failed = 0;
}

void svx_buf_fail(svx_buf *b)
{
	svx_buf_free(b);
	b->failed = 1;
}

int svx_buf_failed(const svx_buf *b)
{
	return b->failed != 0;
}

void svx_buf_append(svx_buf *b, const void *src, size_t n)
{
	if (n == 0 || !buf_reserve(b, n))
		return;
	memcpy(b->data + b->len, src, n);
	b->len += n;
}

void svx_buf_put_u8(svx_buf *b, uint8_t v)
{
	svx_buf_append(b, &v, 1);
}

void svx_buf_put_u16(svx_buf *b, uint16_t v)
{
	const uint8_t be[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
	svx_buf_append(b, be, sizeof be);
}

void svx_buf_put_u32(svx_buf *b, uint32_t v)
{
	const uint8_t be[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
		static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
	svx_buf_append(b, be, sizeof be);
}

void svx_buf_put_str(svx_buf *b, const char *s)
{
	svx_buf_put_bytes(b, s, s ? strlen(s) : 0);
}

void svx_buf_put_bytes(svx_buf *b, const void *p, size_t n)
{
	/* The count is 16 bits: cut longer runs rather than write a count that
	 * disagrees with the bytes after it. */
	if (n > 0xFFFF)
		n = 0xFFFF;
	svx_buf_put_u16(b, static_cast<uint16_t>(n));
	svx_buf_append(b, p, n);
}

void svx_serialize_tcp(svx_buf *b, uint16_t type, const void *payload, size_t payload_len)
{
	svx_buf_reset(b);
	/* Refuse what no receiver would accept: a NULL payload with a length
	 * (a failed build handed on) or a frame over the size limit. */
	if ((!payload && payload_len) || payload_len > SVX_FRAME_MAX - 2) {
		svx_buf_fail(b);
		return;
	}
	svx_buf_put_u32(b, static_cast<uint32_t>(payload_len + 2));
	svx_buf_put_u16(b, type);
	svx_buf_append(b, payload, payload_len);
}

size_t svx_parse_tcp(const uint8_t *in, size_t avail, uint16_t *type,
	const uint8_t **payload, size_t *payload_len)
{
	return svx_parse_tcp_max(in, avail, SVX_FRAME_MAX, type, payload, payload_len);
}

size_t svx_parse_tcp_max(const uint8_t *in, size_t avail, uint32_t max, uint16_t *type,
	const uint8_t **payload, size_t *payload_len)
{
	if (!in || avail < 4)
		return 0;
	uint32_t l = get_u32(in);
	if (l < 2 || l > max)
		return 0;
	if (avail - 4 < l)
		return 0;
	*type = get_u16(in + 4);
	*payload = in + SVX_FRAME_HEADER;
	*payload_len = l - 2;
	return static_cast<size_t>(l) + 4;
}

void svx_reader_init(svx_reader *r, const void *data, size_t size)
{
	r->data = static_cast<const uint8_t *>(data);
	r->size = data ? size : 0;
	r->pos = 0;
}

int svx_reader_u8(svx_reader *r, uint8_t *v)
{
	if (remaining(r) < 1)
		return 0;
	*v = r->data[r->pos];
	r->pos += 1;
	return 1;
}

int svx_reader_u16(svx_reader *r, uint16_t *v)
{
	if (remaining(r) < 2)
		return 0;
	*v = get_u16(r->data + r->pos);
	r->pos += 2;
	return 1;
}

int svx_reader_u32(svx_reader *r, uint32_t *v)
{
	if (remaining(r) < 4)
		return 0;
	*v = get_u32(r->data + r->pos);
	r->pos += 4;
	return 1;
}

int svx_reader_bytes(svx_reader *r, const uint8_t **p, size_t *n)
{
	uint16_t count;
	if (!svx_reader_u16(r, &count))
		return 0;
	if (remaining(r) < count)
		return 0;
	*p = r->data + r->pos;
	*n = count;
	r->pos += count;
	return 1;
}

int svx_reader_str(svx_reader *r, char *dst, size_t dst_size)
{
	const uint8_t *p;
	size_t n;
	if (!svx_reader_bytes(r, &p, &n))
		return 0;
	if (dst_size == 0)
		return 1;
	size_t keep = n < dst_size - 1 ? n : dst_size - 1;
	memcpy(dst, p, keep);
	dst[keep] = '\0';
	return 1;
}

} // extern "C"
