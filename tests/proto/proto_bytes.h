/* Byte-vector helpers for the protocol tests. */
#ifndef VESK_TESTS_PROTO_BYTES_H
#define VESK_TESTS_PROTO_BYTES_H

#include <stdint.h>

#include <vector>

#include "proto/buf.h"

using bytes = std::vector<uint8_t>;

inline bytes contents(const svx_buf &b)
{
	return b.data ? bytes(b.data, b.data + b.len) : bytes();
}

/* A buffer freed at the end of the test. */
struct test_buf {
	svx_buf b{};
	~test_buf() { svx_buf_free(&b); }
	svx_buf *operator->() { return &b; }
	bytes get() const { return contents(b); }
};

/* A payload framed as one TCP frame. */
inline bytes frame_of(uint16_t type, const bytes &payload)
{
	test_buf f;
	svx_serialize_tcp(&f.b, type, payload.data(), payload.size());
	return f.get();
}

#endif
