/*
 * Opens a TCP connection to a loopback port and exchanges framed messages over it. To send, a
 * caller fills msg() with a builder, and send_msg wraps those bytes in frame_ with
 * svx_serialize_tcp and sends them in one call. Received bytes pile up in rx_, and take_frame cuts
 * whole frames off its front with svx_parse_tcp. read_frame drains what is buffered before it
 * polls for more, and read_until repeats read_frame until a chosen type arrives. Once recv reports
 * end or error, closed_ stays set and every later read fails at once.
 */
#include "interop/frame_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

// CLOCK_MONOTONIC keeps deadlines from jumping when the wall clock is changed.
long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

} // namespace

frame_conn::frame_conn(uint16_t port)
{
	fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// A failed connect leaves fd_ at -1, which makes connected() false and makes send_msg and
	// read_frame return false.
	if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
		close(fd_);
		fd_ = -1;
	}
}

frame_conn::~frame_conn()
{
	if (fd_ >= 0)
		close(fd_);
	svx_buf_free(&msg_);
	svx_buf_free(&frame_);
}

bool frame_conn::send_msg(uint16_t type)
{
	if (fd_ < 0 || svx_buf_failed(&msg_))
		return false;
	svx_serialize_tcp(&frame_, type, msg_.data, msg_.len);
	// A short send counts as failure, and MSG_NOSIGNAL turns a peer that has closed into an error
	// return instead of SIGPIPE.
	return !svx_buf_failed(&frame_) &&
		send(fd_, frame_.data, frame_.len, MSG_NOSIGNAL) == static_cast<ssize_t>(frame_.len);
}

bool frame_conn::take_frame(frame *f)
{
	uint16_t type;
	const uint8_t *payload;
	size_t n;
	// Zero means rx_ does not yet hold a whole frame; payload points into rx_, so it is copied
	// before the erase.
	const size_t used = svx_parse_tcp(rx_.data(), rx_.size(), &type, &payload, &n);
	if (!used)
		return false;
	f->type = type;
	f->payload.assign(payload, payload + n);
	rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(used));
	return true;
}

bool frame_conn::read_frame(frame *f, const std::vector<uint16_t> &skip, int wait_ms)
{
	const long deadline = now_ms() + wait_ms;
	for (;;) {
		while (take_frame(f)) {
			bool skipped = false;
			for (uint16_t s : skip)
				skipped = skipped || s == f->type;
			if (!skipped)
				return true;
		}
		const long left = deadline - now_ms();
		pollfd p = {fd_, POLLIN, 0};
		if (fd_ < 0 || closed_ || left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
			return false;
		uint8_t chunk[4096];
		const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
		if (got <= 0) {
			closed_ = true;
			return false;
		}
		rx_.insert(rx_.end(), chunk, chunk + got);
	}
}

bool frame_conn::read_until(uint16_t want, std::vector<frame> *seen, int wait_ms)
{
	const long deadline = now_ms() + wait_ms;
	frame f;
	// The remaining time is clamped at 0, so after the deadline buffered frames are still taken
	// once before read_frame gives up.
	while (read_frame(&f, {}, static_cast<int>(std::max(0L, deadline - now_ms())))) {
		seen->push_back(f);
		if (f.type == want)
			return true;
	}
	return false;
}
