/*
 * Keeps one manager (AMI) TCP link that the panel's requests share one at a time. run limits how
 * many requests may wait, claims the link through busy_ and the free_ condition variable, and
 * sends each line through one. one connects and logs in on demand through connect_, sends an
 * Action: Command tagged with a fresh ActionID, and reads messages until the answer with that
 * ActionID arrives. Any link failure goes through drop_, which closes the socket and sets a
 * growing pause before the next connect. The destructor waits for the link to be free and then
 * logs off.
 */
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
/* Requests waiting for the link at once; more are told it is busy at once,
 * so that a slow manager cannot gather every worker of the panel. */
const int kMostWaiting = 3;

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
	// Addresses are tried in order until one connects, and err gathers the reason for each
	// failure, e.g. "cannot connect to h:5038: Connection refused".
	for (struct addrinfo *a = res; a && fd < 0; a = a->ai_next) {
		fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
		if (fd < 0) {
			continue;
		}
		int r = connect(fd, a->ai_addr, a->ai_addrlen);
		// The connect is non-blocking so it can be bounded by kConnectMs. Success needs the socket
		// to become writable in time with SO_ERROR zero, and a poll timeout is reported as
		// ETIMEDOUT.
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
		// The socket is blocking from here on; sends get a time limit here, and reads are given
		// their deadline through lines_.next.
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
		/* Commands are short; a manager that takes none within this is gone. */
		struct timeval tv = {kConnectMs / 1000, 0};
		setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
	}
	return fd;
}

}  // namespace

AmiClient::AmiClient(AmiTarget target) : target_(std::move(target)) {}

AmiClient::~AmiClient()
{
	std::unique_lock<std::mutex> g(state_lock_);
	free_.wait(g, [this] { return !busy_; });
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

bool AmiClient::read_message_(Clock::time_point deadline, AmiAnswer *a, std::string *action_id,
	AmiAnswer::Link *failure, std::string *why)
{
	std::string response;
	action_id->clear();
	a->output.clear();
	a->message.clear();
	bool any = false, first_output = true;
	size_t bytes = 0;
	std::string line;
	for (;;) {
		const SocketLines::Got got = lines_.next(&line, deadline);
		if (got == SocketLines::Got::timeout) {
			*failure = AmiAnswer::Link::slow;
			*why = "did not answer in time";
			return false;
		}
		// Each line counts two extra bytes for its CRLF, and the total for the whole message is
		// held to kMaxAnswer.
		bytes += line.size() + 2;
		if (got == SocketLines::Got::too_long || bytes > kMaxAnswer) {
			*failure = AmiAnswer::Link::broken;
			*why = "answered with more than " + std::to_string(kMaxAnswer) + " bytes";
			return false;
		}
		if (got == SocketLines::Got::end) {
			*failure = AmiAnswer::Link::down;
			*why = "closed the link";
			return false;
		}
		// A blank line ends a message only after some key was read; blank lines before that are
		// skipped. success is true only for a Response of "Success", in any letter case.
		if (line.empty()) {
			if (any) {
				a->success = !strcasecmp(response.c_str(), "Success");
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
			response = value;
		} else if (!strcasecmp(key.c_str(), "ActionID")) {
			*action_id = value;
		} else if (!strcasecmp(key.c_str(), "Message") && a->message.empty()) {
			a->message = value;
		} else if (!strcasecmp(key.c_str(), "Output")) {
			// Output lines are joined with newlines, while only the first Message is kept.
			a->output += (first_output ? "" : "\n") + value;
			first_output = false;
		}
	}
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
	// The pause doubles from 250 ms up to a cap of 5000 ms (250, 500, 1000, 2000, 4000, 5000), and
	// connect_ resets it to 0 after a login.
	backoff_ms_ = backoff_ms_ ? std::min(backoff_ms_ * 2, kLongestPauseMs) : kFirstPauseMs;
	next_try_ = Clock::now() + std::chrono::milliseconds(backoff_ms_);
}

bool AmiClient::connect_(Clock::time_point deadline, std::string *err)
{
	if (fd_ >= 0) {
		/* The manager went away while the link was idle: start afresh at once. */
		struct pollfd p = {fd_, POLLIN | POLLRDHUP, 0};
		char c;
		if (poll(&p, 1, 0) == 1 && ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) ||
			recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)) {
			drop_("the manager closed the link while it was idle");
			// Losing an idle link is not counted as a failure, so the pause drop_ just set is
			// cleared and the reconnect happens now.
			backoff_ms_ = 0;
			next_try_ = Clock::now();
		} else {
			return true;
		}
	}
	// Within the pause, no connect is tried and the last error is returned.
	if (Clock::now() < next_try_) {
		*err = last_error_;
		return false;
	}
	fd_ = open_socket(target_.host, target_.port, err);
	lines_.reset(fd_);
	if (fd_ < 0) {
		drop_(*err);
		return false;
	}
	const std::string where = target_.host + ":" + std::to_string(target_.port);
	std::string banner;
	const SocketLines::Got got = lines_.next(&banner, deadline);
	// The first line must be the manager's banner before the login is sent.
	if (got != SocketLines::Got::line || banner.rfind("Asterisk Call Manager/", 0) != 0) {
		*err = got == SocketLines::Got::timeout ? "the manager at " + where + " sent no banner in time"
						      : "no manager banner from " + where;
		drop_(*err);
		return false;
	}
	const std::string id = "panel-" + std::to_string(next_id_++);
	if (!send_("Action: Login\r\nActionID: " + id + "\r\nUsername: " + target_.username + "\r\nSecret: " +
		    target_.secret + "\r\nEvents: off\r\n\r\n")) {
		*err = "the manager closed the link during login";
		drop_(*err);
		return false;
	}
	AmiAnswer a;
	std::string got_id, why;
	AmiAnswer::Link failure;
	// Messages with other ActionIDs are read and skipped until the login's answer arrives.
	do {
		if (!read_message_(deadline, &a, &got_id, &failure, &why)) {
			*err = "the manager " + why + " during login";
			drop_(*err);
			return false;
		}
	} while (got_id != id);
	if (!a.success) {
		*err = "the manager refused the panel's login (check [ami] username and secret)";
		drop_(*err);
		return false;
	}
	std::fprintf(stderr, "vesk-panel: manager link up (%s)\n", where.c_str());
	backoff_ms_ = 0;
	return true;
}

AmiAnswer AmiClient::one(const std::string &line, Clock::duration answer_within)
{
	AmiAnswer a;
	// A CR or LF would end the Command header early and start other lines of the action, so such a
	// line is refused without touching the link, and the link is reported as up.
	if (line.size() > kMaxCommand || line.find_first_of("\r\n") != std::string::npos) {
		a.link = AmiAnswer::Link::up;
		a.message = "the command is longer than the manager takes or spans lines";
		return a;
	}
	/* A link that died while idle shows only on use: one fresh try then. */
	for (int attempt = 0; attempt < 2; attempt++) {
		const Clock::time_point deadline = Clock::now() + answer_within;
		if (!connect_(deadline, &a.error)) {
			a.link = AmiAnswer::Link::down;
			return a;
		}
		const std::string id = "panel-" + std::to_string(next_id_++);
		// A failed send means the link was already gone: it is dropped, its pause is cleared, and
		// the loop tries once more on a fresh link.
		if (!send_("Action: Command\r\nActionID: " + id + "\r\nCommand: " + line + "\r\n\r\n")) {
			drop_("the manager closed the link");
			next_try_ = Clock::now();
			continue;
		}
		std::string got_id, why;
		AmiAnswer::Link failure = AmiAnswer::Link::down;
		bool ok;
		// Answers with other ActionIDs are skipped until this command's answer arrives or reading
		// fails.
		while ((ok = read_message_(deadline, &a, &got_id, &failure, &why)) && got_id != id) {
		}
		if (!ok) {
			const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(answer_within).count();
			a = AmiAnswer();
			a.link = failure;
			// For example: "the manager did not answer in time (5 s) to 'core show channels'".
			a.error = "the manager " + why + (failure == AmiAnswer::Link::slow ? " (" + std::to_string(seconds) + " s)" : "") +
				" to '" + line + "'";
			drop_(a.error);
			return a; /* the command may have run: never send it twice */
		}
		a.link = AmiAnswer::Link::up;
		return a;
	}
	// This is reached only after both attempts failed to send.
	a.link = AmiAnswer::Link::down;
	a.error = last_error_;
	return a;
}

AmiAnswer AmiClient::run(const std::vector<std::string> &lines, Timing timing, const std::string &undo)
{
	AmiAnswer a;
	// With kMostWaiting at 3, a fourth request that arrives while three are waiting is refused at
	// once.
	if (++waiting_ > kMostWaiting) {
		waiting_--;
		a.link = AmiAnswer::Link::busy;
		a.error = "the manager link is taken by other requests";
		return a;
	}
	bool got;
	{
		std::unique_lock<std::mutex> g(state_lock_);
		got = free_.wait_for(g, timing.wait_for_link, [this] { return !busy_; });
		if (got) {
			busy_ = true;
		}
	}
	waiting_--;
	if (!got) {
		a.link = AmiAnswer::Link::busy;
		a.error = "the manager link is taken by other requests";
		return a;
	}
	/* Gives the link back however this request ends. */
	struct Release {
		AmiClient *c;
		~Release()
		{
			{
				std::lock_guard<std::mutex> g(c->state_lock_);
				c->busy_ = false;
			}
			c->free_.notify_one();
		}
	} release{this};
	std::string outputs;
	for (size_t i = 0; i < lines.size(); i++) {
		a = one(lines[i], timing.answer_within);
		if (!a.up() || !a.success) {
			// When a later line fails after earlier ones succeeded, undo is sent once if the link
			// is still open; its answer is ignored and the failing line's answer is returned.
			if (i > 0 && !undo.empty() && fd_ >= 0) {
				one(undo, timing.answer_within);
			}
			return a;
		}
		// The outputs of all lines are joined by newlines, in order.
		outputs += (i ? "\n" : "") + a.output;
	}
	a.output = outputs;
	return a;
}

}  // namespace vesk_panel
