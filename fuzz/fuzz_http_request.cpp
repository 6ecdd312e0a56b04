/* The panel's HTTP request framing: whatever arrives, in whatever pieces,
 * the reader takes no more than it was given, holds no more than its
 * limits, and hands on only plain requests; fed whole or in pieces it
 * decides the same. */
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "vesk-panel/http_request_reader.h"

using vesk_panel::RequestLimits;
using vesk_panel::RequestReader;

namespace {

struct Outcome {
	std::vector<std::string> requests;
	int refused = 0; /* its status, or 0 */
};

Outcome run(const RequestLimits &limits, const uint8_t *data, size_t size, size_t step)
{
	Outcome o;
	RequestReader r(limits);
	size_t at = 0;
	while (at < size) {
		const size_t n = step < size - at ? step : size - at;
		const size_t used = r.feed(reinterpret_cast<const char *>(data) + at, n);
		FUZZ_CHECK(used <= n);
		at += used;
		if (r.state() == RequestReader::State::refused) {
			o.refused = r.status();
			FUZZ_CHECK(o.refused >= 400 && o.refused < 600 && !r.reason().empty());
			break;
		}
		if (r.state() == RequestReader::State::done) {
			const std::string req = r.take();
			const size_t head = req.find("\r\n\r\n");
			/* Bare line feeds become CR LF and a Content-Length may be added. */
			FUZZ_CHECK(head != std::string::npos && head + 4 <= limits.head_bytes + 2 * (limits.header_lines + 2) + 32);
			FUZZ_CHECK(req.size() - head - 4 <= limits.body_bytes);
			o.requests.push_back(req);
		} else {
			FUZZ_CHECK(used == n);
		}
	}
	return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_input in{data, size};
	const size_t step = 1 + in.take_byte() % 64;
	RequestLimits limits;
	limits.head_bytes = 512;
	limits.header_lines = 8;
	limits.request_line = 128;
	limits.body_bytes = 256;
	const Outcome whole = run(limits, in.data, in.size, in.size ? in.size : 1);
	const Outcome pieces = run(limits, in.data, in.size, step);
	FUZZ_CHECK(whole.requests == pieces.requests && whole.refused == pieces.refused);
	return 0;
}
