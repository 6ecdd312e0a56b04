/*
 * Frames one HTTP/1.x request at a time out of whatever bytes feed() is given, stepping through
 * Part: head lines, then a Content-Length body or chunked framing (size line, data, CR LF, and so
 * on until a zero size, then trailers). Lines gather in pending_ through line(), which holds each
 * part to its byte limit as the bytes arrive, before any line is looked at. head_line and
 * chunk_size_line then check what a line says, and any failure goes through refuse(), which ends
 * the loop by leaving State::more. complete() builds the plain form once the last byte is in, and
 * take() hands it over and resets the reader for the next request on the connection.
 */
#include "vesk-panel/http_request_reader.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vesk_panel {

namespace {

/* A chunk-size line: the size in hex, perhaps extensions; nothing sane is longer. */
const size_t kChunkSizeLine = 1024;

// Strips spaces and tabs at both ends; a string of nothing else becomes empty.
std::string trimmed(const std::string &s)
{
	const size_t b = s.find_first_not_of(" \t");
	if (b == std::string::npos) {
		return "";
	}
	return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

/* The characters of a header name (RFC 9110 token). */
bool token(const std::string &s)
{
	if (s.empty()) {
		return false;
	}
	for (unsigned char c : s) {
		if (!isalnum(c) && !strchr("!#$%&'*+-.^_`|~", c)) {
			return false;
		}
	}
	return true;
}

/* No control characters but tab. */
bool plain_text(const std::string &s)
{
	for (unsigned char c : s) {
		// Refuses C0 controls except tab, and DEL; bytes from 0x80 up pass unchanged.
		if ((c < 0x20 && c != '\t') || c == 0x7f) {
			return false;
		}
	}
	return true;
}

}  // namespace

bool RequestReader::refuse(int status, const std::string &reason)
{
	state_ = State::refused;
	status_ = status;
	reason_ = reason;
	return false;
}

// Takes data only up to its first line feed, and refuses once the line so far (pending_ plus this)
// would pass most: with most 2, nothing pending and data "xy\r\n", it refuses after using 3 bytes.
bool RequestReader::line(const char *data, size_t n, size_t *used, size_t most, int status, const char *what,
	std::string *out)
{
	const char *nl = static_cast<const char *>(memchr(data, '\n', n));
	const size_t take = nl ? size_t(nl - data) + 1 : n;
	if (pending_.size() + take > most) {
		*used = most + 1 - std::min(most, pending_.size()); /* up to the first byte too many */
		return refuse(status, what);
	}
	pending_.append(data, take);
	*used = take;
	// No line feed yet: everything was kept in pending_, and the next feed call goes on with it.
	if (!nl) {
		return false;
	}
	out->swap(pending_);
	pending_.clear();
	// Drops the line feed, then a carriage return before it, so both CR LF and a bare LF end a
	// line.
	out->pop_back();
	if (!out->empty() && out->back() == '\r') {
		out->pop_back();
	}
	return true;
}

bool RequestReader::head_line(const std::string &l)
{
	// The first non-blank line is the request line: method, space, target, space, version; a
	// target with a space in it fails, because the text after the second space must then start
	// with HTTP/1.
	if (request_line_.empty()) {
		if (l.empty()) {
			return true; /* blank lines before a request are passed over */
		}
		const size_t sp1 = l.find(' ');
		const size_t sp2 = sp1 == std::string::npos ? sp1 : l.find(' ', sp1 + 1);
		if (!plain_text(l) || sp1 == 0 || sp2 == std::string::npos || sp2 == sp1 + 1 ||
			l.compare(sp2 + 1, 7, "HTTP/1.") != 0) {
			return refuse(400, "The request line is not HTTP/1.x.");
		}
		request_line_ = l;
		return true;
	}
	if (l.empty()) {
		return head_complete();
	}
	// Only header lines count against header_lines, not the request line.
	if (++lines_ > limits_.header_lines) {
		return refuse(431, "The request has too many header lines.");
	}
	const size_t colon = l.find(':');
	// A line starting with a blank would be a folded continuation; it is refused, as is a name
	// with anything but token characters.
	if (l[0] == ' ' || l[0] == '\t' || colon == std::string::npos || !token(l.substr(0, colon))) {
		return refuse(400, "A header line is malformed.");
	}
	const std::string name = l.substr(0, colon);
	const std::string value = trimmed(l.substr(colon + 1));
	if (!plain_text(value)) {
		return refuse(400, "A header value holds control characters.");
	}
	// Content-Length, Transfer-Encoding and Expect are consumed here and never enter headers_, so
	// complete() alone decides the framing the router sees; a repeated Content-Length passes only
	// with the same text.
	if (!strcasecmp(name.c_str(), "Content-Length")) {
		if (has_length_ && value != content_length_) {
			return refuse(400, "The request gives two different Content-Lengths.");
		}
		has_length_ = true;
		content_length_ = value;
	} else if (!strcasecmp(name.c_str(), "Transfer-Encoding")) {
		if (chunked_ || strcasecmp(value.c_str(), "chunked")) {
			return refuse(501, "Only a chunked Transfer-Encoding is understood.");
		}
		chunked_ = true;
	} else if (!strcasecmp(name.c_str(), "Expect")) {
		if (strcasecmp(value.c_str(), "100-continue")) {
			return refuse(417, "Only Expect: 100-continue is understood.");
		}
		expect_continue_ = true;
	} else {
		headers_ += name + ": " + value + "\r\n";
	}
	return true;
}

bool RequestReader::head_complete()
{
	if (has_length_ && chunked_) {
		return refuse(400, "The request gives both a Content-Length and a Transfer-Encoding.");
	}
	const std::string too_large = "The request body is larger than " + std::to_string(limits_.body_bytes) + " bytes.";
	if (has_length_) {
		// At most 18 digits keeps the number below 10^18, inside unsigned long long, so stoull
		// cannot throw; a 19-digit length is refused as not a number.
		if (content_length_.empty() || content_length_.size() > 18 ||
			content_length_.find_first_not_of("0123456789") != std::string::npos) {
			return refuse(400, "The Content-Length is not a number.");
		}
		remaining_ = std::stoull(content_length_);
		if (remaining_ > limits_.body_bytes) {
			return refuse(413, too_large);
		}
		part_ = Part::body;
	} else if (chunked_) {
		part_ = Part::chunk_size;
	}
	// With neither Content-Length nor chunked there is no body, and a Content-Length of 0 ends the
	// request here too; only otherwise is a 100 Continue owed.
	if (part_ == Part::head || (part_ == Part::body && remaining_ == 0)) {
		complete();
		return true;
	}
	continue_due_ = expect_continue_;
	return true;
}

bool RequestReader::chunk_size_line(const std::string &l)
{
	// Extensions after ';' are ignored; 16 hex digits at most always fit in unsigned long long.
	const std::string hex = trimmed(l.substr(0, l.find(';')));
	if (hex.empty() || hex.size() > 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
		return refuse(400, "A chunk size is malformed.");
	}
	const unsigned long long size = std::stoull(hex, nullptr, 16);
	// body_ never exceeds body_bytes, so this cannot wrap: with 65536 allowed and 60000 held, a
	// chunk of 0x2000 (8192) is refused.
	if (size > limits_.body_bytes - body_.size()) {
		return refuse(413, "The request body is larger than " + std::to_string(limits_.body_bytes) + " bytes.");
	}
	remaining_ = size_t(size);
	// A zero size ends the data; trailers follow and end with a blank line.
	part_ = size ? Part::chunk_data : Part::trailers;
	return true;
}

void RequestReader::complete()
{
	// The Content-Length added counts the bytes actually collected, so a chunked body arrives
	// de-chunked with its true length; trailer lines were never stored.
	request_ = request_line_ + "\r\n" + headers_;
	if (has_length_ || chunked_) {
		request_ += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
	}
	request_ += "\r\n" + body_;
	body_.clear();
	continue_due_ = false;
	state_ = State::done;
}

size_t RequestReader::feed(const char *data, size_t n)
{
	size_t used = 0;
	if (n) {
		started_ = true;
	}
	// Stops as soon as the request is done or refused, so the bytes after it are left for the next
	// request.
	while (used < n && state_ == State::more) {
		if (part_ == Part::body || part_ == Part::chunk_data) {
			const size_t k = std::min(remaining_, n - used);
			body_.append(data + used, k);
			used += k;
			remaining_ -= k;
			if (remaining_ == 0) {
				if (part_ == Part::body) {
					complete();
				} else {
					part_ = Part::chunk_end;
				}
			}
			continue;
		}
		const bool in_head = part_ == Part::head || part_ == Part::trailers;
		// Each line is capped by its part: what is left of head_bytes in the head and trailers,
		// kChunkSizeLine for a size line, and 2 for the CR LF after chunk data.
		size_t most = in_head ? limits_.head_bytes - head_used_ : part_ == Part::chunk_size ? kChunkSizeLine : 2;
		int status = part_ == Part::chunk_size || part_ == Part::chunk_end ? 400 : 431;
		const char *what = part_ == Part::chunk_size ? "A chunk size line is too long."
			: part_ == Part::chunk_end ? "A chunk does not end where its size says."
						: "The request's headers are too large.";
		// The request line gets the tighter of its own limit (plus 2 for CR LF) and what is left
		// of head_bytes.
		if (part_ == Part::head && request_line_.empty() && limits_.request_line + 2 < most) {
			most = limits_.request_line + 2;
			status = 414;
			what = "The request line is too long.";
		}
		size_t u = 0;
		const size_t before = pending_.size();
		std::string l;
		const bool got = line(data + used, n - used, &u, most, status, what, &l);
		used += u;
		if (got && in_head) {
			// A finished line counts whole, including the part held in pending_ from earlier
			// calls; an unfinished one is still bounded by most inside line().
			head_used_ += before + u;
		}
		if (!got) {
			continue; /* more to come, or refused */
		}
		// The handlers' results are not needed: a refusal shows in state_, which ends the loop.
		switch (part_) {
		case Part::head:
			head_line(l);
			break;
		case Part::chunk_size:
			chunk_size_line(l);
			break;
		case Part::chunk_end:
			if (l.empty()) {
				part_ = Part::chunk_size;
			} else {
				refuse(400, "A chunk does not end where its size says.");
			}
			break;
		case Part::trailers:
			if (l.empty()) {
				complete();
			} else if (++lines_ > limits_.header_lines) {
				refuse(431, "The request has too many header lines.");
			}
			break;
		default:
			break;
		}
	}
	return used;
}

bool RequestReader::take_continue()
{
	// Owed only while the body is still outstanding; completion or a refusal since then cancels
	// it.
	const bool due = continue_due_ && state_ == State::more;
	continue_due_ = false;
	return due;
}

std::string RequestReader::take()
{
	// Assigning a fresh reader with the same limits clears every field, so the next request starts
	// with new head and line counts.
	std::string r = std::move(request_);
	*this = RequestReader(limits_);
	return r;
}

}  // namespace vesk_panel
