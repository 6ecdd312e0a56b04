/* Lines from a stream socket: read in chunks, handed out one at a time
 * without their LF or CR LF.  Used by both ends of the manager protocol
 * (vesk-node's manager, vesk-panel's client). */
#ifndef VESK_TOOLS_SOCKET_LINES_H
#define VESK_TOOLS_SOCKET_LINES_H

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

class SocketLines {
public:
	/* max_line: a line longer than this ends the stream (false from next). */
	SocketLines(int fd, size_t max_line) : fd_(fd), max_(max_line) {}

	/* Starts over on another socket (or -1), dropping what was buffered. */
	void reset(int fd)
	{
		fd_ = fd;
		buf_.clear();
	}

	/* The next line; false at the end of the stream, on an error or on a
	 * line longer than the limit. */
	bool next(std::string *line)
	{
		for (;;) {
			const size_t nl = buf_.find('\n');
			if (nl != std::string::npos) {
				line->assign(buf_, 0, nl);
				buf_.erase(0, nl + 1);
				if (!line->empty() && line->back() == '\r') {
					line->pop_back();
				}
				return true;
			}
			if (buf_.size() > max_) {
				return false;
			}
			char chunk[8192];
			const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
			if (n <= 0) {
				return false;
			}
			buf_.append(chunk, size_t(n));
		}
	}

private:
	int fd_;
	size_t max_;
	std::string buf_;
};

#endif
