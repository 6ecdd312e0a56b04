/*
 * Loopback TCP sockets for benchmarks that send as the driver sends.
 */
#ifndef VESK_BENCH_LOOPBACK_H
#define VESK_BENCH_LOOPBACK_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/* A connected loopback TCP pair: [0] for the sender, [1] for the reader. */
inline bool tcp_pair(int fds[2])
{
	int lst = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t alen = sizeof(a);
	if (lst < 0 || bind(lst, (sockaddr *) &a, sizeof(a)) || listen(lst, 1) ||
		getsockname(lst, (sockaddr *) &a, &alen)) {
		return false;
	}
	fds[0] = socket(AF_INET, SOCK_STREAM, 0);
	if (connect(fds[0], (sockaddr *) &a, sizeof(a))) {
		return false;
	}
	fds[1] = accept(lst, NULL, NULL);
	close(lst);
	int one = 1;
	setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	fcntl(fds[1], F_SETFL, O_NONBLOCK);
	return fds[1] >= 0;
}

inline void drain(int fd)
{
	char buf[65536];
	while (read(fd, buf, sizeof(buf)) > 0) {
	}
}

}  // namespace

#endif
