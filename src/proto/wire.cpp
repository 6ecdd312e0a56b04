/* Building and parsing messages from their field lists. */
#include "proto/wire.h"

namespace {

void put_fields(svx_buf *b, const wire_msg &m, std::initializer_list<wire_in> vals)
{
	const wire_in *v = vals.begin();
	// Fields and values advance together and stop at the shorter list. Surplus values are ignored,
	// and fields without a value are left out.
	for (size_t i = 0; i < m.count && v != vals.end(); i++, v++) {
		switch (m.fields[i]) {
		case W_U8: svx_buf_put_u8(b, static_cast<uint8_t>(v->num)); break;
		case W_U16: svx_buf_put_u16(b, static_cast<uint16_t>(v->num)); break;
		case W_U32: svx_buf_put_u32(b, v->num); break;
		case W_STR:
		// Strings and byte blocks share one writer. Integers are cut to their field width, so 300
		// in a W_U8 field is written as 44.
		case W_BYTES: svx_buf_put_bytes(b, v->ptr, v->len); break;
		}
	}
}

}  // namespace

void wire_build(svx_buf *b, const wire_msg &m, std::initializer_list<wire_in> vals)
{
	svx_buf_reset(b);
	put_fields(b, m, vals);
}

void wire_frame(svx_buf *b, const wire_msg &m, std::initializer_list<wire_in> vals)
{
	svx_buf_reset(b);
	svx_buf_put_u32(b, 0); /* the length, known once the fields are in */
	svx_buf_put_u16(b, m.type);
	put_fields(b, m, vals);
	// A failed buffer has no length placeholder to patch.
	if (svx_buf_failed(b)) {
		return;
	}
	// The length excludes its own four bytes but counts the type: a type plus four field bytes
	// gives 6.
	const size_t len = b->len - 4;
	if (len > SVX_FRAME_MAX) {
		svx_buf_fail(b);
		return;
	}
	// Written most significant byte first over the zero placeholder.
	b->data[0] = (uint8_t) (len >> 24);
	b->data[1] = (uint8_t) (len >> 16);
	b->data[2] = (uint8_t) (len >> 8);
	b->data[3] = (uint8_t) len;
}

namespace {

int read_field(svx_reader *r, wire_kind kind, const wire_out &o)
{
	switch (kind) {
	case W_U8: {
		uint8_t v;
		if (!svx_reader_u8(r, &v))
			return 0;
		if (o.num)
			*o.num = v;
		return 1;
	}
	case W_U16: {
		uint16_t v;
		if (!svx_reader_u16(r, &v))
			return 0;
		if (o.num)
			*o.num = v;
		return 1;
	}
	case W_U32: {
		uint32_t v;
		if (!svx_reader_u32(r, &v))
			return 0;
		if (o.num)
			*o.num = v;
		return 1;
	}
	case W_STR:
	case W_BYTES: {
		const uint8_t *p;
		size_t n;
		if (!svx_reader_bytes(r, &p, &n))
			return 0;
		if (o.text && o.text_size) {
			// Keeps room for the NUL: a ten-byte field read into an eight-byte text keeps seven
			// characters.
			size_t keep = n < o.text_size - 1 ? n : o.text_size - 1;
			memcpy(o.text, p, keep);
			o.text[keep] = '\0';
		}
		if (o.ptr)
			*o.ptr = p;
		if (o.copy) {
			// After a copy, len reports the bytes kept, not the field's full length.
			size_t keep = n < o.copy_size ? n : o.copy_size;
			memcpy(o.copy, p, keep);
			n = keep;
		}
		if (o.len)
			*o.len = n;
		return 1;
	}
	}
	return 0;
}

} // namespace

int wire_parse(const uint8_t *p, size_t len, const wire_msg &m, std::initializer_list<wire_out> outs)
{
	svx_reader r;
	svx_reader_init(&r, p, len);
	const wire_out *o = outs.begin();
	for (size_t i = 0; i < m.count; i++) {
		// Fields with no destination left are still read and checked, then dropped.
		static const wire_out skip = wout_skip();
		if (!read_field(&r, m.fields[i], o != outs.end() ? *o++ : skip))
			return 0;
	}
	// Bytes left after the last field do not make the parse fail.
	return 1;
}
