#include "vesk-panel/ami_client.h"

#include <netdb.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

namespace vesk_panel {

namespace {

const int kFirstPauseMs = 250;
const int kLongestPauseMs = 5000;
const int kConnectMs = 2000;
const int kAnswerSeconds = 20; /* a plug-in catalogue can take a while */

int open_socket(const std::string &host, int port, std::string *err)
{
	struct addrinfo hints = {}, *res = nullptr;
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
	if (rc != 0) {
		*err = "cannot resolve " + host + ": " + gai_strerror(rc);
		return -1;
	}
	int fd = -1;
	*err = "cannot connect to " + host + ":" + std::to_string(port);
	for (struct addrinfo *a = res; a && fd < 0; a = a->ai_next) {
		fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
		if (fd < 0) {
			continue;
		}
		int r = connect(fd, a->ai_addr, a->ai_addrlen);
		if (r != 0 && errno == EINPROGRESS) {
			struct pollfd p = {fd, POLLOUT, 0};
			int e = 0;
			socklen_t len = sizeof(e);
			r = poll(&p, 1, kConnectMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) == 0 && e == 0
				? 0 : -1;
			errno = e ? e : ETIMEDOUT;
		}
		if (r != 0) {
			*err += std::string(": ") + strerror(errno);
			close(fd);
			fd = -1;
		}
	}
	freeaddrinfo(res);
	if (fd >= 0) {
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
		struct timeval tv = {kAnswerSeconds, 0};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
		setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
	}
	return fd;
}

}  // namespace

AmiClient::AmiClient(AmiTarget target) : target_(std::move(target)) {}

AmiClient::~AmiClient()
{
	std::lock_guard<std::mutex> g(lock_);
	if (fd_ >= 0) {
		send_("Action: Logoff\r\n\r\n");
		close(fd_);
	}
}

bool AmiClient::send_(const std::string &text)
{
	size_t at = 0;
	while (at < text.size()) {
		ssize_t n = send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
		if (n <= 0) {
			return false;
		}
		at += size_t(n);
	}
	return true;
}

/* One message up to its blank line: its Response, ActionID and the Output
 * lines joined. */
bool AmiClient::read_message_(std::string *raw, std::string *response, std::string *action_id,
	std::string *output)
{
	response->clear();
	action_id->clear();
	output->clear();
	bool any = false, first_output = true;
	std::string line;
	while (lines_.next(&line) == SocketLines::Got::line) {
		if (line.empty()) {
			if (any) {
				return true;
			}
			continue;
		}
		any = true;
		const size_t colon = line.find(':');
		const std::string key = line.substr(0, colon);
		std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
		if (!value.empty() && value[0] == ' ') {
			value.erase(0, 1); /* "Key: value": one blank, the rest is the value's */
		}
		if (!strcasecmp(key.c_str(), "Response")) {
			*response = value;
		} else if (!strcasecmp(key.c_str(), "ActionID")) {
			*action_id = value;
		} else if (!strcasecmp(key.c_str(), "Output")) {
			*output += (first_output ? "" : "\n") + value;
			first_output = false;
		}
		if (raw) {
			*raw += line + "\n";
		}
	}
	return false;
}

void AmiClient::drop_(const std::string &why)
{
	if (fd_ >= 0) {
		close(fd_);
		fd_ = -1;
		std::fprintf(stderr, "vesk-panel: lost the manager link: %s\n", why.c_str());
	}
	lines_.reset(-1);
	last_error_ = why;
	backoff_ms_ = backoff_ms_ ? std::min(backoff_ms_ * 2, kLongestPauseMs) : kFirstPauseMs;
	next_try_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoff_ms_);
}

bool AmiClient::connect_(std::string *err)
{
	if (fd_ >= 0) {
		/* The manager went away while the link was idle: start afresh at once. */
		struct pollfd p = {fd_, POLLIN | POLLRDHUP, 0};
		char c;
		if (poll(&p, 1, 0) == 1 && ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) ||
			recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)) {
			drop_("the manager closed the link");
			backoff_ms_ = 0;
			next_try_ = std::chrono::steady_clock::now();
		} else {
			return true;
		}
	}
	if (std::chrono::steady_clock::now() < next_try_) {
		*err = last_error_;
		return false;
	}
	fd_ = open_socket(target_.host, target_.port, err);
	lines_.reset(fd_);
	if (fd_ < 0) {
		drop_(*err);
		return false;
	}
	std::string banner;
	if (lines_.next(&banner) != SocketLines::Got::line || banner.rfind("Asterisk Call Manager/", 0) != 0) {
		*err = "no manager banner from " + target_.host + ":" + std::to_string(target_.port);
		drop_(*err);
		return false;
	}
	const std::string id = "panel-" + std::to_string(next_id_++);
	std::string response, got_id, output;
	if (!send_("Action: Login\r\nActionID: " + id + "\r\nUsername: " + target_.username + "\r\nSecret: " +
		    target_.secret + "\r\nEvents: off\r\n\r\n")) {
		*err = "the manager closed the link during login";
		drop_(*err);
		return false;
	}
	do {
		if (!read_message_(nullptr, &response, &got_id, &output)) {
			*err = "the manager closed the link during login";
			drop_(*err);
			return false;
		}
	} while (got_id != id);
	if (strcasecmp(response.c_str(), "Success")) {
		*err = "the manager refused the panel's login (check [ami] username and secret)";
		drop_(*err);
		return false;
	}
	std::fprintf(stderr, "vesk-panel: manager link up (%s:%d)\n", target_.host.c_str(), target_.port);
	backoff_ms_ = 0;
	return true;
}

AmiAnswer AmiClient::command(const std::string &line)
{
	std::lock_guard<std::mutex> g(lock_);
	AmiAnswer a;
	/* A link that died while idle shows only on use: one fresh try then. */
	for (int attempt = 0; attempt < 2 && !a.link; attempt++) {
		if (!connect_(&a.error)) {
			return a;
		}
		const std::string id = "panel-" + std::to_string(next_id_++);
		if (!send_("Action: Command\r\nActionID: " + id + "\r\nCommand: " + line + "\r\n\r\n")) {
			drop_("the manager closed the link");
			next_try_ = std::chrono::steady_clock::now();
			continue;
		}
		std::string response, got_id;
		bool ok;
		while ((ok = read_message_(nullptr, &response, &got_id, &a.output)) && (got_id != id || response.empty())) {
		}
		if (!ok) {
			drop_("the manager closed the link");
			a.error = last_error_;
			return a; /* the command may have run: never send it twice */
		}
		a.link = true;
		a.success = !strcasecmp(response.c_str(), "Success");
	}
	return a;
}

}  // namespace vesk_panel
