/* The framing the panel's HTTP front reads requests with: what it hands on,
 * what it refuses, and that it holds no more than its limits whatever
 * arrives. */
#include <gtest/gtest.h>

#include <vector>

#include "vesk-panel/http_request_reader.h"

namespace {

using vesk_panel::RequestLimits;
using vesk_panel::RequestReader;

// Limits small enough that each refusal case can cross one in a few hundred bytes: a 256-byte
// head, 4 header lines, a 64-byte request line and a 32-byte body. The expected statuses in kCases
// are worked out against these numbers.
RequestLimits small()
{
	RequestLimits l;
	l.head_bytes = 256;
	l.header_lines = 4;
	l.request_line = 64;
	l.body_bytes = 32;
	return l;
}

// A status of 0 means the reader must end in State::done and hand on exactly out. Any other status
// means it must end refused with that code, and out is then unused.
struct Case {
	const char *what;
	std::string in;
	int status;          /* 0: handed on */
	std::string out;     /* what is handed on */
};

// Chunked bodies are handed on re-framed with a Content-Length equal to the decoded total, with
// extensions and trailers dropped: 5 + 6 gives "Content-Length: 11". Expect lines and a repeated
// equal length are not passed on. For "chunks that grow too long", 0x14 is 20 bytes, and a second
// chunk of 20 would make 40, over the 32-byte limit, hence 413.
const Case kCases[] = {
	{"a GET", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
	{"a body with its length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 0,
		"POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
	{"a chunked body, with an extension and a trailer",
		"POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nT: x\r\n\r\n", 0,
		"POST /a HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"},
	{"an empty chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0,
		"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
	{"bare line feeds", "GET / HTTP/1.1\nHost:x \n\n", 0, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
	{"blank lines before the request", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", 0, "GET / HTTP/1.0\r\n\r\n"},
	{"Expect: 100-continue", "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\nok", 0,
		"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"},
	{"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", 0,
		"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"},
	{"a body one byte too long", "POST / HTTP/1.1\r\nContent-Length: 33\r\n\r\n", 413, ""},
	{"chunks that grow too long", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + std::string(20, 'a') +
		"\r\n14\r\n", 413, ""},
	{"a chunk of 2^64-1 bytes", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", 413, ""},
	{"a chunk size that is no number", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, ""},
	{"a chunk size line without end", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(2000, '0'),
		400, ""},
	{"a chunk longer than its size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n", 400, ""},
	{"too many header lines", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n", 431, ""},
	{"too many trailer lines",
		"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n", 431, ""},
	{"a header line beyond the head's size", "GET / HTTP/1.1\r\nA: " + std::string(300, 'a') + "\r\n\r\n", 431, ""},
	{"a request line too long", "GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n", 414, ""},
	{"a length and a chunked coding", "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", 400, ""},
	{"another transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501, ""},
	{"two chunked codings", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501, ""},
	{"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", 400, ""},
	{"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, ""},
	{"a folded header line", "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n", 400, ""},
	{"a space in a header name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400, ""},
	{"a control character in a value", std::string("GET / HTTP/1.1\r\nA: x\0y\r\n\r\n", 27), 400, ""},
	{"another expectation", "POST / HTTP/1.1\r\nExpect: magic\r\n\r\n", 417, ""},
	{"no HTTP at all", "HELLO\r\n", 400, ""},
};

/* Feeds in in pieces of at most step bytes; the bytes it took in all. */
size_t feed(RequestReader *r, const std::string &in, size_t step)
{
	// at counts only the bytes the reader accepted, so the caller can tell where the reader
	// stopped within in.
	size_t at = 0;
	// Once the reader leaves State::more it is done or refused, and nothing more is offered.
	while (at < in.size() && r->state() == RequestReader::State::more) {
		const size_t n = std::min(step, in.size() - at);
		const size_t used = r->feed(in.data() + at, n);
		at += used;
		// Taking fewer bytes than offered means the reader stopped inside this piece, and the rest
		// is not its to read.
		if (used < n) {
			break;
		}
	}
	return at;
}

TEST(HttpRequestReader, HandsOnPlainRequestsAndRefusesWhatItCannotTake)
{
	for (const Case &c : kCases) {
		// Pieces of 1 and 7 bytes, and the whole input at once: every boundary, including ones
		// splitting "\r\n", must give the same outcome.
		for (size_t step : {size_t(1), size_t(7), c.in.size()}) {
			RequestReader r(small());
			feed(&r, c.in, step);
			if (c.status == 0) {
				ASSERT_EQ(r.state(), RequestReader::State::done) << c.what << " in pieces of " << step;
				EXPECT_EQ(r.take(), c.out) << c.what << " in pieces of " << step;
			} else {
				ASSERT_EQ(r.state(), RequestReader::State::refused) << c.what << " in pieces of " << step;
				EXPECT_EQ(r.status(), c.status) << c.what << " in pieces of " << step;
				// Every refusal must carry a reason as well as a status.
				EXPECT_FALSE(r.reason().empty()) << c.what;
			}
		}
	}
}

TEST(HttpRequestReader, StopsAtTheEndOfEachRequestOfAPipeline)
{
	const std::string first = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n";
	const std::string second = "GET /b HTTP/1.1\r\n\r\n";
	const std::string both = first + second;
	RequestReader r(small());
	// The reader takes only the first request's bytes and leaves the pipelined GET to the caller.
	EXPECT_EQ(r.feed(both.data(), both.size()), first.size());
	EXPECT_EQ(r.take(), "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
	// take() resets the reader, so the second request is read from a fresh start.
	EXPECT_FALSE(r.started()) << "the reader starts afresh on the next request";
	EXPECT_EQ(r.feed(both.data() + first.size(), second.size()), second.size());
	EXPECT_EQ(r.take(), "GET /b HTTP/1.1\r\n\r\n");
}

TEST(HttpRequestReader, TakesNoMoreThanItsLimitsOfAnEndlessHeadOrBody)
{
	// Each input is 10 MiB (10 << 20), offered in one call. Each must be refused after at most 512
	// bytes, twice head_bytes, so nothing near the input's size is held.
	const std::string endless_line = "GET / HTTP/1.1\r\nX: " + std::string(10 << 20, 'a');
	std::string many_lines = "GET / HTTP/1.1\r\n";
	while (many_lines.size() < (10u << 20)) {
		many_lines += "X: 1\r\n";
	}
	std::string chunks = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
	// Each chunk adds 8 decoded bytes, so the fifth would pass the 32-byte body limit.
	while (chunks.size() < (10u << 20)) {
		chunks += "8\r\n12345678\r\n";
	}
	for (const std::string *in : std::vector<const std::string *>{&endless_line, &many_lines, &chunks}) {
		RequestReader r(small());
		const size_t used = r.feed(in->data(), in->size());
		EXPECT_EQ(r.state(), RequestReader::State::refused);
		EXPECT_LE(used, 512u) << "bytes read before the refusal";
	}
}

TEST(HttpRequestReader, AsksForContinueOnceWhenTheBodyIsStillToCome)
{
	const std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
	RequestReader r(small());
	// Before any head has been read there is nothing to continue.
	EXPECT_FALSE(r.take_continue());
	r.feed(head.data(), head.size());
	// Once a head with Expect: 100-continue is read and the body is still missing, take_continue()
	// reports it exactly once. The second call below is false.
	EXPECT_TRUE(r.take_continue());
	EXPECT_FALSE(r.take_continue());
	r.feed("ok", 2);
	EXPECT_EQ(r.state(), RequestReader::State::done);

	/* With the body already there, or a body too long, there is nothing to continue. */
	RequestReader whole(small());
	const std::string all = head + "ok";
	whole.feed(all.data(), all.size());
	// The body came with the head, so no interim answer is wanted.
	EXPECT_FALSE(whole.take_continue());
	RequestReader refused(small());
	const std::string big = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 99\r\n\r\n";
	refused.feed(big.data(), big.size());
	EXPECT_FALSE(refused.take_continue());
	// 99 bytes is over the 32-byte limit, so the head is refused with 413 and no continue is
	// offered.
	EXPECT_EQ(refused.status(), 413);
}

}  // namespace
