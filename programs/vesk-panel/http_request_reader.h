/* The framing of HTTP/1.1 requests, read as their bytes arrive, within
 * limits on the head (its size and its number of lines) and on the body
 * (with Content-Length or chunked).  A request is handed on whole, in one
 * plain form: its head lines ending in CR LF, without Transfer-Encoding or
 * Expect, and with a Content-Length for any body.  So whatever comes after
 * (cpp-httplib's router) never sees more than the limits allow, nor a
 * chunked body. */
#ifndef VESK_PANEL_HTTP_REQUEST_READER_H
#define VESK_PANEL_HTTP_REQUEST_READER_H

#include <cstddef>
#include <string>

namespace vesk_panel {

struct RequestLimits {
	size_t head_bytes = 16 * 1024;   /* request line and headers, line ends included */
	size_t header_lines = 100;       /* header lines (and trailer lines of a chunked body) */
	size_t request_line = 8 * 1024;  /* the request line alone */
	size_t body_bytes = 64 * 1024;   /* the body, after any chunked coding is taken off */
};

class RequestReader {
public:
	enum class State {
		more,    /* the request is not complete yet */
		done,    /* take() gives it */
		refused, /* status() and reason() say why; the connection cannot go on */
	};

	explicit RequestReader(RequestLimits limits) : limits_(limits) {}

	/* Reads from data[0, n) and returns how many bytes it used: it stops at
	 * the end of a request (what follows belongs to the next one) and when
	 * it refuses one. */
	size_t feed(const char *data, size_t n);

	State state() const { return state_; }
	/* Some byte of the current request has arrived. */
	bool started() const { return started_; }
	/* The head asked for "100 Continue" and the body is still to come: true
	 * once, for the caller to send it. */
	bool take_continue();

	/* For a refused request: the HTTP status and one sentence for the client. */
	int status() const { return status_; }
	const std::string &reason() const { return reason_; }

	/* The complete request in its plain form; the reader starts on the next. */
	std::string take();

private:
	enum class Part { head, body, chunk_size, chunk_data, chunk_end, trailers };

	bool refuse(int status, const std::string &reason);
	/* The next line of the head or of a chunked body's framing into *line
	 * (without its end); false while it is incomplete or when refused. */
	bool line(const char *data, size_t n, size_t *used, size_t most, int status, const char *what,
		std::string *line);
	bool head_line(const std::string &line);
	bool head_complete();
	bool chunk_size_line(const std::string &line);
	void complete();

	RequestLimits limits_;
	State state_ = State::more;
	Part part_ = Part::head;
	bool started_ = false;
	int status_ = 0;
	std::string reason_;

	std::string pending_;      /* an incomplete line */
	size_t head_used_ = 0;     /* head bytes so far (trailers count on) */
	size_t lines_ = 0;         /* header and trailer lines so far */
	std::string request_line_;
	std::string headers_;      /* kept header lines, each with CR LF */
	std::string content_length_;
	bool has_length_ = false;
	bool chunked_ = false;
	bool expect_continue_ = false;
	bool continue_due_ = false;
	size_t remaining_ = 0;     /* body or chunk bytes still to come */
	std::string body_;
	std::string request_;      /* the finished request */
};

}  // namespace vesk_panel

#endif
