/* Frame parser: take frames one by one as the link worker does. */
#include "fuzz/fuzz_util.h"
#include "proto/buf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *in = exact_copy(data, size);
	size_t off = 0;
	for (;;) {
		uint16_t type = 0;
		const uint8_t *payload = nullptr;
		size_t n = 0;
		size_t used = svx_parse_tcp(in + off, size - off, &type, &payload, &n);
		if (!used)
			break;
		FUZZ_CHECK(used >= SVX_FRAME_HEADER && used <= size - off);
		FUZZ_CHECK(payload == in + off + SVX_FRAME_HEADER && n == used - SVX_FRAME_HEADER);
		FUZZ_CHECK(n + 2 <= SVX_FRAME_MAX);
		/* Framing it again gives back the same bytes. */
		svx_buf b = {};
		svx_serialize_tcp(&b, type, payload, n);
		FUZZ_CHECK(!svx_buf_failed(&b) && b.len == used && memcmp(b.data, in + off, used) == 0);
		svx_buf_free(&b);
		off += used;
	}
	free(in);
	return 0;
}
