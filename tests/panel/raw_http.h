/* A bare HTTP connection to the panel from a chosen loopback address (any
 * of 127.0.0.0/8), for what no well-behaved client sends: endless bodies
 * and heads, slow requests, many connections. */
#ifndef VESK_TEST_PANEL_RAW_HTTP_H
#define VESK_TEST_PANEL_RAW_HTTP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

class RawHttp {
public:
	RawHttp(int port, const std::string &from = "127.0.0.1")
	{
		fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in a = {};
		a.sin_family = AF_INET;
		inet_pton(AF_INET, from.c_str(), &a.sin_addr);
		struct sockaddr_in to = {};
		to.sin_family = AF_INET;
		to.sin_port = htons(uint16_t(port));
		to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (fd_ < 0 || bind(fd_, (struct sockaddr *) &a, sizeof(a)) != 0 ||
			connect(fd_, (struct sockaddr *) &to, sizeof(to)) != 0) {
			if (fd_ >= 0) {
				close(fd_);
			}
			fd_ = -1;
		}
	}
	~RawHttp()
	{
		if (fd_ >= 0) {
			close(fd_);
		}
	}
	RawHttp(const RawHttp &) = delete;
	RawHttp &operator=(const RawHttp &) = delete;

	bool ok() const { return fd_ >= 0; }

	/* Sends text whole; false when the panel would not take it. */
	bool send_text(const std::string &text)
	{
		size_t at = 0;
		while (fd_ >= 0 && at < text.size()) {
			const ssize_t n = send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
			if (n <= 0) {
				return false;
			}
			at += size_t(n);
		}
		return fd_ >= 0;
	}

	/* Sends the pieces more() gives until it gives none, or the panel
	 * answers, closes or stops taking them for ten seconds; the bytes sent. */
	size_t push(const std::function<std::string()> &more)
	{
		size_t sent = 0;
		std::string piece = more();
		size_t at = 0;
		while (fd_ >= 0 && !piece.empty()) {
			struct pollfd p = {fd_, POLLIN | POLLOUT, 0};
			if (poll(&p, 1, 10000) != 1 || (p.revents & (POLLIN | POLLHUP | POLLERR))) {
				break;
			}
			const ssize_t n = send(fd_, piece.data() + at, piece.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
				continue;
			}
			if (n <= 0) {
				break;
			}
			sent += size_t(n);
			at += size_t(n);
			if (at == piece.size()) {
				piece = more();
				at = 0;
			}
		}
		return sent;
	}

	/* What the panel says: until it closes, or a whole answer (head and its
	 * Content-Length of body) has come, within seconds. */
	std::string answer(int seconds = 30)
	{
		std::string got;
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (fd_ >= 0 && !complete(got)) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
			struct pollfd p = {fd_, POLLIN, 0};
			char buf[65536];
			const ssize_t n = left.count() > 0 && poll(&p, 1, int(left.count())) == 1 ? recv(fd_, buf, sizeof(buf), 0) : -1;
			if (n <= 0) {
				break;
			}
			got.append(buf, size_t(n));
		}
		return got;
	}

	/* True when the panel has said something (or closed) that is not read yet. */
	bool answer_waiting()
	{
		struct pollfd p = {fd_, POLLIN, 0};
		return fd_ < 0 || poll(&p, 1, 0) == 1;
	}

	/* True when the panel closes the connection within seconds (what it
	 * says first is read and dropped). */
	bool closed_by_panel(int seconds)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (fd_ >= 0) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
			struct pollfd p = {fd_, POLLIN, 0};
			char buf[4096];
			if (left.count() <= 0 || poll(&p, 1, int(left.count())) != 1) {
				return false;
			}
			const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
			if (n <= 0) {
				return true;
			}
		}
		return false;
	}

	static int status_of(const std::string &answer)
	{
		return answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
	}
	static std::string header_of(const std::string &answer, const std::string &name)
	{
		const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
		const size_t at = head.find("\r\n" + name + ": ");
		if (at == std::string::npos) {
			return "";
		}
		const size_t from = at + 4 + name.size();
		return head.substr(from, head.find("\r\n", from) - from);
	}
	static std::string body_of(const std::string &answer)
	{
		const size_t at = answer.find("\r\n\r\n");
		return at == std::string::npos ? "" : answer.substr(at + 4);
	}

private:
	static bool complete(const std::string &got)
	{
		const size_t head = got.find("\r\n\r\n");
		if (head == std::string::npos) {
			return false;
		}
		const std::string length = header_of(got, "Content-Length");
		return !length.empty() && got.size() >= head + 4 + size_t(std::atol(length.c_str()));
	}

	int fd_ = -1;
};

#endif
