/*
 * An HTTP front end that runs cpp-httplib's router without its own socket handling. One thread
 * polls the listening socket, a wake pipe and every connection. It reads bytes into a
 * RequestReader and, once a request is whole, queues it as a Job. Worker threads answer each job
 * through the router on an in-memory stream, push a Done and write to the wake pipe. The loop then
 * matches the Done to its connection by id, sends the answer and reads the next request.
 * Per-address and total connection limits, deadlines and lingering closes are enforced by the
 * loop. bind must succeed before run, and stop may come from another thread.
 */
#include "vesk-panel/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk_panel {

namespace {

using Clock = std::chrono::steady_clock;

/* The most an answer may take in memory; the panel's largest (a plug-in
 * catalogue) is far below. */
const size_t kMaxAnswer = 32u << 20;
/* New connections taken per turn of the loop, so that a flood of them does
 * not starve the connections already open. */
const int kAcceptsPerTurn = 64;
/* After a refusal the client may still be sending; what it sends is read
 * and dropped for a while before the connection closes, so that the
 * refusal reaches it instead of being lost to a reset. */
const auto kLingerTime = std::chrono::seconds(2);
// At most this many bytes are read and dropped while lingering, before the connection is dropped.
const size_t kLingerBytes = 1u << 20;

/* cpp-httplib's router, fed one whole request at a time. */
class Router : public httplib::Server {
public:
	// Exposes process_request and the configured timeouts, which httplib keeps protected, so that
	// the router can be fed from memory.
	bool answer(httplib::Stream &s, bool close_connection, bool &closed)
	{
		return process_request(s, close_connection, closed, nullptr);
	}
	size_t body_limit() const { return payload_max_length_; }
	Clock::duration read_pause() const
	{
		// The configured read timeout is used as the longest pause allowed between two bytes of a
		// request.
		return std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_);
	}
	Clock::duration write_time() const
	{
		return std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
	}
	Clock::duration idle_time() const { return std::chrono::seconds(keep_alive_timeout_sec_); }
	size_t max_requests() const { return keep_alive_max_count_; }
};

struct Peer {
	int fd = -1;
	std::string ip, local_ip;
	int port = 0, local_port = 0;
};

/* A whole request in memory, its answer collected in memory. */
class MemoryStream : public httplib::Stream {
public:
	// in_ is a reference, so the request string must outlive the stream; worker() keeps it in its
	// Job.
	MemoryStream(const std::string &request, const Peer &peer) : in_(request), peer_(peer) {}

	bool is_readable() const override { return at_ < in_.size(); }
	bool is_writable() const override { return out.size() < kMaxAnswer; }
	ssize_t read(char *ptr, size_t size) override
	{
		const size_t n = std::min(size, in_.size() - at_);
		memcpy(ptr, in_.data() + at_, n);
		at_ += n;
		return ssize_t(n);
	}
	ssize_t write(const char *ptr, size_t size) override
	{
		// A write past kMaxAnswer fails, and the router's answer is then cut short.
		if (out.size() + size > kMaxAnswer) {
			return -1;
		}
		out.append(ptr, size);
		return ssize_t(size);
	}
	void get_remote_ip_and_port(std::string &ip, int &port) const override
	{
		ip = peer_.ip;
		port = peer_.port;
	}
	void get_local_ip_and_port(std::string &ip, int &port) const override
	{
		ip = peer_.local_ip;
		port = peer_.local_port;
	}
	socket_t socket() const override { return peer_.fd; }

	std::string out;

private:
	const std::string &in_;
	size_t at_ = 0;
	Peer peer_;
};

void address_of(const struct sockaddr_storage &a, std::string *ip, int *port)
{
	char text[INET6_ADDRSTRLEN] = "";
	// For any other family the port is left unchanged and the ip is empty.
	if (a.ss_family == AF_INET) {
		const auto *v4 = reinterpret_cast<const struct sockaddr_in *>(&a);
		inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
		*port = ntohs(v4->sin_port);
	} else if (a.ss_family == AF_INET6) {
		const auto *v6 = reinterpret_cast<const struct sockaddr_in6 *>(&a);
		inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
		*port = ntohs(v6->sin6_port);
	}
	*ip = text;
}

const char *phrase(int status)
{
	switch (status) {
	case 400: return "Bad Request";
	case 408: return "Request Timeout";
	case 413: return "Payload Too Large";
	case 414: return "URI Too Long";
	case 417: return "Expectation Failed";
	case 429: return "Too Many Requests";
	case 431: return "Request Header Fields Too Large";
	case 501: return "Not Implemented";
	case 503: return "Service Unavailable";
	default: return "Internal Server Error";
	}
}

/* An answer of the front's own, after which the connection closes. */
std::string refusal(int status, const std::string &reason, bool retry_later = false)
{
	// Example: refusal(429, "...", true) gives "HTTP/1.1 429 Too Many Requests", a JSON body
	// {"ok":false,"error":"..."} with a matching Content-Length, "Connection: close" and
	// "Retry-After: 1".
	const std::string body = nlohmann::json{{"ok", false}, {"error", reason}}.dump();
	return "HTTP/1.1 " + std::to_string(status) + " " + phrase(status) +
		"\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
		"\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
		(retry_later ? "Retry-After: 1\r\n" : "") + "\r\n" + body;
}

}  // namespace

struct HttpFront::Impl {
	struct Conn {
		Peer peer;
		RequestReader reader;
		std::string in;          /* received, not read yet */
		std::string out;         /* to send */
		size_t sent = 0;
		bool working = false;    /* a worker has its request */
		bool close_when_sent = false;
		bool lingering = false;  /* answered and shut for writing; what comes is dropped */
		size_t dropped = 0;
		size_t served = 0;
		Clock::time_point waiting_since; /* idle, or the current request's first byte */
		Clock::time_point last_byte;
		Clock::time_point write_since;

		explicit Conn(RequestLimits l) : reader(l) {}
	};
	struct Job {
		uint64_t id;
		std::string request;
		Peer peer;
		bool last; /* the connection closes after this one */
	};
	struct Done {
		uint64_t id;
		std::string answer;
		bool keep;
	};

	FrontLimits limits;
	Router router;
	int listen_fd = -1;
	int wake[2] = {-1, -1};
	std::atomic<bool> stopping{false};

	// Keyed by an increasing id rather than by fd, so a Done for a connection that was dropped,
	// whose fd may since be reused, finds nothing.
	std::map<uint64_t, Conn> conns; /* the loop's own */
	// Open connections per client address; an entry is erased when its count reaches zero.
	std::map<std::string, size_t> per_ip;
	uint64_t next_id = 1;
	Clock::time_point accept_again; /* new connections are taken from then on */

	std::mutex lock; /* jobs, done, quit */
	std::condition_variable work;
	std::deque<Job> jobs;
	std::deque<Done> done;
	bool quit = false;
	std::vector<std::thread> workers;

	/* Refusals, told in one line now and then rather than one each. */
	size_t refused = 0;
	std::string last_refusal;
	Clock::time_point refusals_told;

	explicit Impl(FrontLimits l) : limits(l)
	{
		// A non-blocking pipe, so that nudge never blocks; if it cannot be made, bind refuses to
		// listen.
		if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
			wake[0] = wake[1] = -1;
		}
	}
	~Impl()
	{
		if (listen_fd >= 0) {
			close(listen_fd);
		}
		for (int fd : wake) {
			if (fd >= 0) {
				close(fd);
			}
		}
	}

	RequestLimits request_limits() const
	{
		RequestLimits r;
		r.head_bytes = limits.head_bytes;
		r.header_lines = limits.header_lines;
		r.body_bytes = router.body_limit();
		return r;
	}

	void nudge()
	{
		const char b = 1;
		if (write(wake[1], &b, 1) < 0) {
			/* full: the loop is woken already */
		}
	}

	void note_refusal(const std::string &what, const std::string &ip, Clock::time_point now)
	{
		refused++;
		last_refusal = what + " (" + ip + ")";
		// Refusals are counted and reported in one line, at most once in 10 seconds, when a
		// refusal comes that long after the last report.
		if (now - refusals_told >= std::chrono::seconds(10)) {
			std::fprintf(stderr, "vesk-panel: refused %zu request%s or connection%s lately; the last: %s\n", refused,
				refused == 1 ? "" : "s", refused == 1 ? "" : "s", last_refusal.c_str());
			refused = 0;
			refusals_told = now;
		}
	}

	/* ---- workers ---- */

	void worker()
	{
		for (;;) {
			Job job;
			{
				std::unique_lock<std::mutex> g(lock);
				// On quit a worker still takes every job left in the queue, and it returns only
				// once the queue is empty.
				work.wait(g, [this] { return quit || !jobs.empty(); });
				if (jobs.empty()) {
					return;
				}
				job = std::move(jobs.front());
				jobs.pop_front();
			}
			MemoryStream s(job.request, job.peer);
			bool closed = false, ok = false;
			try {
				// An exception from a handler counts as a failed answer.
				ok = router.answer(s, job.last, closed);
			} catch (...) {
				ok = false;
			}
			// The connection is kept only when the router succeeded, did not close it, and this
			// was not its last request.
			Done d{job.id, std::move(s.out), ok && !closed && !job.last};
			if (d.answer.empty()) {
				// A request the router left unanswered, for instance when its answer passed
				// kMaxAnswer and was cut at the start, gets a 500 and the connection closes.
				d.answer = refusal(500, "The panel failed to answer this request.");
				d.keep = false;
			}
			{
				std::lock_guard<std::mutex> g(lock);
				done.push_back(std::move(d));
			}
			nudge();
		}
	}

	/* ---- connections ---- */

	void drop(std::map<uint64_t, Conn>::iterator it)
	{
		// Closes the socket, lowers the address's count and forgets the connection; any Done still
		// due for it is skipped by take_done.
		close(it->second.peer.fd);
		auto ip = per_ip.find(it->second.peer.ip);
		if (ip != per_ip.end() && --ip->second == 0) {
			per_ip.erase(ip);
		}
		conns.erase(it);
	}

	void send_out(Conn &c, Clock::time_point now)
	{
		while (c.sent < c.out.size()) {
			const ssize_t n = send(c.peer.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n <= 0) {
				// When the socket is full, the rest stays in out and the loop polls for POLLOUT.
				if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
					return;
				}
				// Any other error, or a send of 0, drops the unsent bytes and marks the connection
				// to close.
				c.close_when_sent = true;
				c.sent = c.out.size();
				break;
			}
			c.sent += size_t(n);
		}
		c.out.clear();
		c.sent = 0;
		if (!c.working && !c.reader.started()) {
			c.waiting_since = now; /* idle from now, not counting a "100 Continue" mid-request */
		}
	}

	void queue_out(Conn &c, const std::string &bytes, Clock::time_point now)
	{
		if (c.out.empty()) {
			// write_since is set only when nothing was pending, so the write deadline runs from
			// the oldest unsent byte.
			c.write_since = now;
		}
		c.out += bytes;
		send_out(c, now);
	}

	void refuse(Conn &c, int status, const std::string &reason, Clock::time_point now)
	{
		note_refusal(std::to_string(status) + " " + reason, c.peer.ip, now);
		// Bytes already received are discarded, and close_when_sent stops the reading of any more
		// requests.
		c.in.clear();
		c.close_when_sent = true;
		queue_out(c, refusal(status, reason), now);
	}

	/* Reads what has arrived into the connection's request, and hands a
	 * complete one to a worker. */
	void read_requests(uint64_t id, Conn &c, Clock::time_point now)
	{
		// Only one request per connection is in hand at a time. Pipelined bytes wait in c.in until
		// the answer to the current request has been sent.
		while (!c.working && !c.close_when_sent && c.out.empty() && !c.in.empty()) {
			const bool started = c.reader.started();
			// feed may use only part of c.in, for example up to the end of one request; the rest
			// stays for the next turn of the loop.
			const size_t used = c.reader.feed(c.in.data(), c.in.size());
			c.in.erase(0, used);
			if (!started && c.reader.started()) {
				c.waiting_since = now;
			}
			if (c.reader.take_continue()) {
				queue_out(c, "HTTP/1.1 100 Continue\r\n\r\n", now);
			}
			if (c.reader.state() == RequestReader::State::refused) {
				refuse(c, c.reader.status(), c.reader.reason(), now);
			} else if (c.reader.state() == RequestReader::State::done) {
				c.working = true;
				// The last request is the one that reaches the router's keep-alive maximum, or any
				// request taken while the front is stopping.
				const bool last = ++c.served >= router.max_requests() || stopping;
				{
					std::lock_guard<std::mutex> g(lock);
					// The worker gets the request by value; c.reader is free for the next request
					// only after the answer comes.
					jobs.push_back(Job{id, c.reader.take(), c.peer, last});
				}
				work.notify_one();
			} else {
				break;
			}
		}
	}

	/* The answer is out and the connection is to close: stop writing, and
	 * linger a little for what the client still sends. */
	void linger(Conn &c, Clock::time_point now)
	{
		// Shutting only the write side lets the client see the end of the answer, while its
		// further bytes are read and dropped, up to kLingerBytes or for kLingerTime.
		shutdown(c.peer.fd, SHUT_WR);
		c.lingering = true;
		c.in.clear();
		c.waiting_since = now;
	}

	void readable(std::map<uint64_t, Conn>::iterator it, Clock::time_point now)
	{
		Conn &c = it->second;
		char buf[16384];
		const ssize_t n = recv(c.peer.fd, buf, sizeof(buf), MSG_DONTWAIT);
		// End of file, or a real error, drops the connection; EAGAIN and EINTR leave it for the
		// next poll.
		if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
			drop(it);
			return;
		}
		if (n > 0 && c.lingering) {
			c.dropped += size_t(n);
			if (c.dropped > kLingerBytes) {
				drop(it);
			}
			return;
		}
		if (n > 0) {
			c.in.append(buf, size_t(n));
			c.last_byte = now;
			read_requests(it->first, c, now);
		}
	}

	void take_done(Clock::time_point now)
	{
		std::deque<Done> finished;
		{
			std::lock_guard<std::mutex> g(lock);
			// The queue is swapped out, so the lock is held only briefly and not while answers are
			// sent.
			finished.swap(done);
		}
		for (Done &d : finished) {
			auto it = conns.find(d.id);
			if (it == conns.end()) {
				continue; /* the client went meanwhile */
			}
			Conn &c = it->second;
			c.working = false;
			c.close_when_sent = c.close_when_sent || !d.keep;
			queue_out(c, d.answer, now);
			// If the answer went out whole, the next pipelined request can start at once.
			read_requests(it->first, c, now);
		}
	}

	/* The connection that gives way to a new one when all places are
	 * taken: one that is closing anyway, else the one that has waited
	 * longest for its request; none while every connection has a request
	 * being answered. */
	std::map<uint64_t, Conn>::iterator longest_waiting()
	{
		auto pick = conns.end();
		for (auto it = conns.begin(); it != conns.end(); ++it) {
			const Conn &c = it->second;
			if (c.lingering) {
				return it;
			}
			// Only idle connections are candidates: no request with a worker and nothing left to
			// send. Of these, the one with the earliest waiting_since is picked.
			if (!c.working && c.out.empty() && (pick == conns.end() || c.waiting_since < pick->second.waiting_since)) {
				pick = it;
			}
		}
		return pick;
	}

	void accept_some(Clock::time_point now)
	{
		for (int i = 0; i < kAcceptsPerTurn; i++) {
			struct sockaddr_storage a = {};
			socklen_t len = sizeof(a);
			const int fd = accept4(listen_fd, reinterpret_cast<struct sockaddr *>(&a), &len,
				SOCK_NONBLOCK | SOCK_CLOEXEC);
			if (fd < 0) {
				// Out of descriptors or memory: the listening socket is left out of the poll for
				// 100 ms. A plain EAGAIN only ends this turn.
				if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
					/* The waiting connection stays readable: leave it a while
					 * instead of spinning on it. */
					accept_again = now + std::chrono::milliseconds(100);
				}
				return;
			}
			Peer p;
			p.fd = fd;
			address_of(a, &p.ip, &p.port);
			struct sockaddr_storage l = {};
			len = sizeof(l);
			if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&l), &len) == 0) {
				address_of(l, &p.local_ip, &p.local_port);
			}
			std::string turned_away;
			// The per-address limit is checked first. When only the total is full, an idle or
			// lingering connection is dropped and the new one is taken.
			if (per_ip[p.ip] >= limits.per_client) {
				turned_away = refusal(429, "Too many connections from your address; close some and try again.", true);
			} else if (conns.size() >= limits.connections) {
				auto oldest = longest_waiting();
				if (oldest == conns.end()) {
					turned_away = refusal(503, "The panel is serving as many connections as it can; try again.", true);
				} else {
					note_refusal("closed to make room", oldest->second.peer.ip, now);
					drop(oldest);
				}
			}
			if (!turned_away.empty()) {
				// "HTTP/1.1 " is 9 bytes, so substr(9, 3) is the status, for example "429".
				note_refusal(turned_away.substr(9, 3) + " at connect", p.ip, now);
				if (send(fd, turned_away.data(), turned_away.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
					/* it goes without a word */
				}
				close(fd);
				// per_ip[p.ip] above created an entry with 0 for a new address; it is removed so
				// that refused addresses do not pile up.
				if (per_ip[p.ip] == 0) {
					per_ip.erase(p.ip);
				}
				continue;
			}
			per_ip[p.ip]++;
			Conn c(request_limits());
			c.peer = p;
			c.waiting_since = c.last_byte = now;
			conns.emplace(next_id++, std::move(c));
		}
	}

	/* When the connection's current wait ends; it is then dealt with by
	 * expire(). */
	Clock::time_point deadline(const Conn &c) const
	{
		// A lingering connection is closed 2 s after its shutdown.
		if (c.lingering) {
			return c.waiting_since + kLingerTime;
		}
		// An answer still being sent has the router's write time to go out.
		if (!c.out.empty()) {
			return c.write_since + router.write_time();
		}
		if (c.working) {
			// A request with a worker has no deadline.
			return Clock::time_point::max();
		}
		if (c.reader.started()) {
			// A request in progress ends at whichever comes first: request_seconds after its first
			// byte, or the read pause after its last byte.
			return std::min(c.waiting_since + std::chrono::seconds(limits.request_seconds),
				c.last_byte + router.read_pause());
		}
		// An idle connection is closed after the router's keep-alive time.
		return c.waiting_since + router.idle_time();
	}

	void expire(std::map<uint64_t, Conn>::iterator it, Clock::time_point now)
	{
		Conn &c = it->second;
		// Without a request in progress, the connection is simply dropped; only a request cut
		// short in the middle is told 408.
		if (c.lingering || !c.out.empty() || c.close_when_sent || !c.reader.started()) {
			drop(it); /* an answer not taken in time, or a client with nothing more to ask */
			return;
		}
		refuse(c, 408, "The request did not arrive in time.", now);
	}

	void loop()
	{
		std::vector<struct pollfd> fds;
		std::vector<uint64_t> ids;
		while (!stopping) {
			Clock::time_point now = Clock::now();
			Clock::time_point next = now + std::chrono::seconds(1);
			// While accept_again lies ahead, the listening socket is polled with no events, and
			// the wait is cut short so that it is polled again in time.
			fds.assign({{listen_fd, short(now < accept_again ? 0 : POLLIN), 0}, {wake[0], POLLIN, 0}});
			if (now < accept_again) {
				next = std::min(next, accept_again);
			}
			// Two placeholder ids keep ids[i] matched to fds[i] for the listening socket and the
			// wake pipe.
			ids.assign({0, 0});
			for (auto &[id, c] : conns) {
				short events = 0;
				if (!c.out.empty()) {
					events = POLLOUT;
				} else if (c.lingering || (!c.working && !c.close_when_sent)) {
					events = POLLIN;
				}
				fds.push_back({c.peer.fd, events, 0});
				ids.push_back(id);
				next = std::min(next, deadline(c));
			}
			const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
			// One millisecond is added so that a timeout rounded down does not wake the loop just
			// before the deadline, only to poll again with a wait of 0.
			if (poll(fds.data(), fds.size(), int(std::max<long long>(wait, 0) + 1)) < 0 && errno != EINTR) {
				std::fprintf(stderr, "vesk-panel: poll failed: %s\n", strerror(errno));
				break;
			}
			now = Clock::now();
			// Finished answers are taken before the connections are read, and new connections are
			// accepted after them, so open connections go first.
			if (fds[1].revents) {
				char drain[256];
				while (read(wake[0], drain, sizeof(drain)) > 0) {
				}
				take_done(now);
			}
			for (size_t i = 2; i < fds.size(); i++) {
				auto it = conns.find(ids[i]);
				if (it == conns.end() || !fds[i].revents) {
					continue;
				}
				if (fds[i].revents & POLLOUT) {
					send_out(it->second, now);
					read_requests(it->first, it->second, now);
				} else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
					readable(it, now);
				}
			}
			if (fds[0].revents & POLLIN) {
				accept_some(now);
			}
			for (auto it = conns.begin(); it != conns.end();) {
				// The iterator moves on before expire or linger, since expire may erase the
				// current entry.
				auto here = it++;
				Conn &c = here->second;
				// A connection marked to close, with its answer fully sent and no request at a
				// worker, starts to linger here.
				if (c.out.empty() && c.close_when_sent && !c.working && !c.lingering) {
					linger(c, now);
				} else if (deadline(c) <= now) {
					expire(here, now);
				}
			}
		}
	}
};

HttpFront::HttpFront(FrontLimits limits) : p_(std::make_unique<Impl>(limits)) {}

HttpFront::~HttpFront()
{
	stop();
}

httplib::Server &HttpFront::router()
{
	return p_->router;
}

int HttpFront::bind(const std::string &host, int port, std::string *err)
{
	struct addrinfo hints = {}, *res = nullptr;
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
	const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
	if (rc != 0) {
		*err = "cannot listen on " + host + ":" + std::to_string(port) + ": " + gai_strerror(rc);
		return -1;
	}
	int fd = -1;
	int why = 0;
	for (struct addrinfo *a = res; a && fd < 0; a = a->ai_next) {
		fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
		if (fd < 0) {
			why = errno;
			continue;
		}
		const int one = 1;
		setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
			why = errno;
			close(fd);
			fd = -1;
		}
	}
	freeaddrinfo(res);
	struct sockaddr_storage a = {};
	socklen_t len = sizeof(a);
	// Listening also fails when the wake pipe could not be made, since the loop cannot work
	// without it.
	if (fd < 0 || getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len) != 0 || p_->wake[0] < 0) {
		*err = "cannot listen on " + host + ":" + std::to_string(port) + (why ? std::string(": ") + strerror(why) : "");
		if (fd >= 0) {
			close(fd);
		}
		return -1;
	}
	p_->listen_fd = fd;
	std::string ip;
	int bound = 0;
	address_of(a, &ip, &bound);
	// Returns the bound port, which is the one the system chose when port was 0.
	return bound;
}

void HttpFront::run()
{
	Impl &p = *p_;
	if (p.listen_fd < 0) {
		return;
	}
	try {
		for (size_t i = 0; i < p.limits.workers; i++) {
			p.workers.emplace_back([&p] { p.worker(); });
		}
	} catch (const std::system_error &e) {
		std::fprintf(stderr, "vesk-panel: cannot start the workers: %s\n", e.what());
		// If any thread failed to start, the loop is skipped and the workers that did start are
		// joined below.
		p.stopping = true;
	}
	if (!p.workers.empty()) {
		p.loop();
	}
	{
		std::lock_guard<std::mutex> g(p.lock);
		// quit is set under the lock, so a worker waiting on work cannot miss it; jobs still
		// queued are answered first, then dropped with their connections.
		p.quit = true;
	}
	p.work.notify_all();
	for (std::thread &t : p.workers) {
		t.join();
	}
	p.workers.clear();
	while (!p.conns.empty()) {
		p.drop(p.conns.begin());
	}
}

void HttpFront::stop()
{
	// Sets the flag and wakes the poll, so the loop ends after its current turn.
	p_->stopping = true;
	p_->nudge();
}

}  // namespace vesk_panel
