/* Lines from a stream socket: read in chunks, handed out one at a time
 * without their LF or CR LF, each within a length limit and a wait limit.
 * Used by both ends of the manager protocol (vesk-node's manager,
 * vesk-panel's client). */
#ifndef VESK_TOOLS_SOCKET_LINES_H
#define VESK_TOOLS_SOCKET_LINES_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

class SocketLines {
public:
	using Clock = std::chrono::steady_clock;
	enum class Got {
		line,     /* a line */
		too_long, /* a line longer than the limit; it is skipped up to its end */
		end,      /* end of stream or an error */
		timeout,  /* nothing complete before the deadline */
	};

	/* max_line: the most bytes a line may take, its LF or CR LF included,
	 * as the host's manager counts them. */
	SocketLines(int fd, size_t max_line) : fd_(fd), max_(max_line) {}

	/* Starts over on another socket (or -1), dropping what was buffered. */
	void reset(int fd)
	{
		fd_ = fd;
		buf_.clear();
		skipping_ = false;
	}

	/* The next line, waiting at most until deadline (Clock::time_point::max()
	 * for no limit).  After too_long the rest of that line is passed over by
	 * the next calls; nothing beyond max_line bytes is ever held. */
	Got next(std::string *line, Clock::time_point deadline = Clock::time_point::max())
	{
		for (;;) {
			const size_t nl = buf_.find('\n');
			if (skipping_) {
				buf_.erase(0, nl == std::string::npos ? buf_.size() : nl + 1);
				skipping_ = nl == std::string::npos;
				if (!skipping_) {
					continue;
				}
			} else if (nl != std::string::npos && nl + 1 <= max_) {
				line->assign(buf_, 0, nl);
				buf_.erase(0, nl + 1);
				if (!line->empty() && line->back() == '\r') {
					line->pop_back();
				}
				return Got::line;
			} else if (nl != std::string::npos || buf_.size() >= max_) {
				buf_.erase(0, nl == std::string::npos ? buf_.size() : nl + 1);
				skipping_ = nl == std::string::npos;
				return Got::too_long;
			}
			if (!wait_readable(deadline)) {
				return Got::timeout;
			}
			char chunk[8192];
			const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
			if (n <= 0) {
				return Got::end;
			}
			buf_.append(chunk, size_t(n));
		}
	}

private:
	bool wait_readable(Clock::time_point deadline)
	{
		for (;;) {
			int ms = -1;
			if (deadline != Clock::time_point::max()) {
				const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
				if (left.count() <= 0) {
					return false;
				}
				ms = int(std::min<long long>(left.count() + 1, 60000));
			}
			struct pollfd p = {fd_, POLLIN, 0};
			const int r = poll(&p, 1, ms);
			if (r > 0) {
				return true;
			}
			if (r < 0 && errno != EINTR) {
				return true; /* let recv report the error */
			}
		}
	}

	int fd_;
	size_t max_;
	std::string buf_;
	bool skipping_ = false; /* inside a line too long to keep */
};

#endif
