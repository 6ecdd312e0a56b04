/* vesk-parent: the parent's serving loop, its satellites and its faults. */
#include "vesk-parent/parent.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <openssl/rand.h>

#include "audio/codec.h"
#include "proto/buf.h"
#include "proto/satellite.h"

namespace vesk_parent {

/* The real parent's Heartbeat when it has sent nothing for this long. */
constexpr int64_t kQuietBeatMs = 10000;

// Encodes v most significant byte first, so be32(0x01020304) gives the bytes 01 02 03 04; frame
// lengths, TGs and test payloads are built from it.
std::string be32(uint32_t v)
{
	const char b[4] = {(char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v};
	return std::string(b, 4);
}

std::string be16(uint16_t v)
{
	const char b[2] = {(char) (v >> 8), (char) v};
	return std::string(b, 2);
}

// A 16-bit big-endian length followed by the bytes: "AB" becomes 00 02 'A' 'B'. Calling it on an
// empty string gives just 00 00, which marked drops rely on.
std::string str16(const std::string &s)
{
	return be16((uint16_t) s.size()) + s;
}

// The four-byte length counts the two type bytes plus the payload, so an empty payload of type 5
// gives 00 00 00 02 00 05. read_conn parses exactly this layout.
std::string frame(uint16_t type, const std::string &payload)
{
	return be32((uint32_t) payload.size() + 2) + be16(type) + payload;
}

// A buffer whose build failed becomes an empty string, so its frame still goes out, with an empty
// payload.
static std::string buf_string(const svx_buf &b)
{
	return svx_buf_failed(&b) ? std::string() : std::string((const char *) b.data, b.len);
}

static int64_t steady_ms()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

// tg starts at 0, so a payload the parser does not fill reads as TG 0.
static uint32_t tg_of(const std::string &payload)
{
	uint32_t tg = 0;
	ss_parse_peer_tg((const uint8_t *) payload.data(), payload.size(), &tg);
	return tg;
}

// One accepted socket with its unparsed input and the state that relay and the roster need. hello
// sets fd to -1 when it closes the socket, and read_conn then reports the connection as ended.
struct Parent::Conn {
	int fd = -1;
	Satellite sat;
	// Bytes received that do not yet make a whole frame.
	std::string in;
	bool stalled = false;           /* never read (Stall mode) */
	std::set<uint32_t> talks;       /* TGs this satellite announced */
	int64_t sent_ms = 0;            /* when we last wrote to it (host clock) */
	// The satellite's last NodeList, stamped with its id, which goes into the other satellites'
	// rosters.
	std::vector<ss_peer_node> nodes;
};

// The generator has a fixed seed until audio_faults reseeds it, so fault draws repeat from run to
// run.
Parent::Parent(Options opt) : opt_(std::move(opt)), rng_(1) {}

int64_t Parent::now_ms() const
{
	return opt_.clock_ms ? opt_.clock_ms() : steady_ms();
}

Parent::~Parent()
{
	// Stopping first joins the serving thread, which uses every member, before any member is
	// destroyed.
	stop();
}

bool Parent::start()
{
	listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// The wake pipe is nonblocking so serve can drain it until it is empty without blocking.
	if (listen_fd_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK)) {
		return false;
	}
	const int one = 1;
	setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the kernel choose a port.
	a.sin_port = htons((uint16_t) opt_.port);
	socklen_t alen = sizeof(a);
	// getsockname reads back the port actually bound, so port() reports the kernel's choice when
	// opt_.port was 0.
	if (bind(listen_fd_, (struct sockaddr *) &a, sizeof(a)) || listen(listen_fd_, 16) ||
			getsockname(listen_fd_, (struct sockaddr *) &a, &alen)) {
		return false;
	}
	port_ = ntohs(a.sin_port);
	running_ = true;
	// running_ is set before the thread starts, so serve's first check sees it.
	thread_ = std::thread([this] { serve(); });
	return true;
}

void Parent::stop()
{
	// A byte on the pipe wakes serve's poll at once, instead of after its 20 ms timeout, so it
	// sees running_ false and returns.
	if (running_) {
		{
			std::lock_guard<std::mutex> g(mu_);
			running_ = false;
		}
		ssize_t r = write(wake_[1], "x", 1);
		(void) r;
		// The join comes before any descriptor is closed, so the serving thread never polls a
		// closed one.
		thread_.join();
	}
	std::lock_guard<std::mutex> g(mu_);
	for (auto &c : conns_) {
		close(c->fd);
	}
	conns_.clear();
	// Each descriptor is reset to -1 once closed, so a second stop, such as the destructor's after
	// an explicit one, closes nothing twice.
	for (int *fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
	}
}

void Parent::on_event(std::function<void(const std::string &)> cb)
{
	std::lock_guard<std::mutex> g(mu_);
	event_cb_ = std::move(cb);
}

void Parent::event(const std::string &line)
{
	// Every caller in this file holds mu_, so the callback runs under the lock; calling a locking
	// Parent method from it would block on the same non-recursive mutex.
	if (event_cb_) {
		event_cb_(line);
	}
	changed_.notify_all();
}

// These settings take effect at the next accept (Stall) or the next Hello.
void Parent::hello_mode(HelloMode m, int heartbeats_first, uint16_t other_type)
{
	std::lock_guard<std::mutex> g(mu_);
	hello_mode_ = m;
	heartbeats_first_ = heartbeats_first;
	other_type_ = other_type;
}

void Parent::after_hello(const std::string &bytes)
{
	std::lock_guard<std::mutex> g(mu_);
	after_hello_ = bytes;
}

void Parent::stall(bool on)
{
	std::lock_guard<std::mutex> g(mu_);
	stalled_ = on;
	// The wake byte makes serve rebuild its poll set at once, leaving connection sockets out or
	// putting them back.
	ssize_t r = write(wake_[1], "x", 1);
	(void) r;
}

void Parent::audio_faults(double share_drop, double share_swap, uint32_t seed, bool mark_drops)
{
	std::lock_guard<std::mutex> g(mu_);
	drop_ = share_drop;
	swap_ = share_swap;
	mark_drops_ = mark_drops;
	// Reseeding and clearing held frames lets two runs with the same seed drop and swap the same
	// frames from a clean start.
	rng_.seed(seed);
	held_audio_.clear();
}

/* ---- Serving ------------------------------------------------------------ */

void Parent::serve()
{
	// The poll set is rebuilt under mu_ on each pass, and poll runs without the lock so the acting
	// and looking methods can proceed meanwhile.
	for (;;) {
		std::vector<struct pollfd> pfd;
		std::vector<Conn *> who;
		{
			std::lock_guard<std::mutex> g(mu_);
			if (!running_) {
				return;
			}
			// Slots 0 and 1 are always the pipe and the listener, and connection who[i] sits at
			// pfd[i + 2]. Stalled connections are left out, so their bytes pile up in the kernel.
			pfd.push_back({wake_[0], POLLIN, 0});
			pfd.push_back({listen_fd_, POLLIN, 0});
			for (auto &c : conns_) {
				if (!c->stalled && !stalled_) {
					pfd.push_back({c->fd, POLLIN, 0});
					who.push_back(c.get());
				}
			}
		}
		// The 20 ms timeout bounds how late the roster and Heartbeat checks below can run.
		if (poll(pfd.data(), pfd.size(), 20) < 0 && errno != EINTR) {
			return;
		}
		if (pfd[0].revents) {
			char drain[64];
			while (read(wake_[0], drain, sizeof(drain)) > 0) {
			}
		}
		// accept_one takes mu_ itself, so it runs before the lock below is taken.
		if (pfd[1].revents & POLLIN) {
			accept_one();
		}
		// The Conn pointers in who stay valid: conns_ holds unique_ptrs, and entries are removed
		// only further down in this thread or in stop after the join.
		std::lock_guard<std::mutex> g(mu_);
		for (size_t i = 0; i < who.size(); i++) {
			if (!pfd[i + 2].revents) {
				continue;
			}
			Conn *c = who[i];
			if (!read_conn(*c)) {
				event("closed conn=" + std::to_string(c->sat.conn));
				close(c->fd);
				for (auto it = conns_.begin(); it != conns_.end(); ++it) {
					if (it->get() == c) {
						conns_.erase(it);
						break;
					}
				}
				// The roster is rescheduled so the remaining satellites stop hearing of the closed
				// one's nodes.
				schedule_roster();
			}
		}
		if (roster_due_ && std::chrono::steady_clock::now() >= roster_at_) {
			roster_due_ = false;
			send_roster();
		}
		/* As the real parent: a Heartbeat after ten seconds without a word
		 * to a satellite, on the clock of the options. */
		if (!stalled_) {
			const int64_t now = now_ms();
			for (auto &c : conns_) {
				// write_raw stamps sent_ms on every write, so any frame resets the wait. Example:
				// last write at 5000 ms, now 15000 ms, and a Heartbeat goes out.
				if (c->sat.authed && c->fd >= 0 && !c->stalled && now - c->sent_ms >= kQuietBeatMs) {
					write_conn(*c, SS_MSG_HEARTBEAT, "");
				}
			}
		}
	}
}

void Parent::accept_one()
{
	// The socket stays blocking; reads use MSG_DONTWAIT instead.
	const int fd = accept4(listen_fd_, NULL, NULL, SOCK_CLOEXEC);
	if (fd < 0) {
		return;
	}
	std::lock_guard<std::mutex> g(mu_);
	auto c = std::make_unique<Conn>();
	c->fd = fd;
	// Connection numbers start at 1 and are never reused.
	c->sat.conn = ++accepted_;
	c->stalled = hello_mode_ == HelloMode::Stall;
	event("connect conn=" + std::to_string(c->sat.conn));
	conns_.push_back(std::move(c));
}

/* Reads what is there and handles every whole frame; false when the
 * connection is to end. */
bool Parent::read_conn(Conn &c)
{
	char buf[65536];
	// A wakeup with nothing to read gives EAGAIN, which keeps the connection and just reparses
	// what is buffered.
	const ssize_t n = recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT);
	if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
		return false;
	}
	if (n > 0) {
		c.in.append(buf, (size_t) n);
	}
	// Six bytes are needed for the length and the type. The fd check stops parsing once hello has
	// closed the socket.
	while (c.in.size() >= 6 && c.fd >= 0) {
		const uint8_t *h = (const uint8_t *) c.in.data();
		const uint32_t len = (uint32_t) h[0] << 24 | (uint32_t) h[1] << 16 | (uint32_t) h[2] << 8 | h[3];
		// A length below 2 cannot hold the type. Example: len 10 waits for 14 buffered bytes, then
		// yields type bytes 4 and 5 and an 8-byte payload from offset 6.
		if (len < 2 || len > SVX_FRAME_MAX) {
			event("bad frame conn=" + std::to_string(c.sat.conn));
			return false;
		}
		if (c.in.size() < 4 + (size_t) len) {
			break;
		}
		const uint16_t type = (uint16_t) (h[4] << 8 | h[5]);
		std::string payload = c.in.substr(6, len - 2);
		c.in.erase(0, 4 + (size_t) len);
		// Frames are counted even when keep_received_ is off.
		counts_[type]++;
		if (keep_received_) {
			received_.push_back({std::chrono::steady_clock::now(), c.sat.conn, type, payload});
		}
		handle(c, type, payload);
		changed_.notify_all();
	}
	return c.fd >= 0;
}

void Parent::handle(Conn &c, uint16_t type, const std::string &payload)
{
	const std::string tag = "conn=" + std::to_string(c.sat.conn);
	// Before the Hello, a Heartbeat is neither answered nor counted as ignored.
	if (!c.sat.authed) {
		/* The real parent reads a Hello and Heartbeats here and ignores the
		 * rest; it never answers a Heartbeat before the Hello. */
		if (type == SS_MSG_HELLO) {
			hello(c, payload);
		} else if (type != SS_MSG_HEARTBEAT) {
			c.sat.ignored_before_hello++;
			event("ignored " + std::to_string(type) + " before Hello " + tag);
		}
		return;
	}
	const uint8_t *p = (const uint8_t *) payload.data();
	switch (type) {
	case SS_MSG_HEARTBEAT:
		/* The real parent never answers one (its own go out when it has
		 * been quiet); a proxy may answer every one. */
		if (opt_.answer_every_heartbeat) {
			write_conn(c, SS_MSG_HEARTBEAT, "");
		}
		break;
	case SS_MSG_FILTER: {
		// The filter is read as a string into 1024 bytes; if the read fails, the earlier filter
		// stays.
		char f[1024];
		svx_reader r;
		svx_reader_init(&r, p, payload.size());
		if (svx_reader_str(&r, f, sizeof(f))) {
			c.sat.filter = f;
			event("filter " + tag + " '" + c.sat.filter + "'");
		}
		break;
	}
	case SS_MSG_CLIENT_STATUS: {
		char cs[64], status[4096];
		if (ss_parse_peer_client_status(p, payload.size(), cs, sizeof(cs), status, sizeof(status))) {
			// A later status for the same callsign replaces the earlier one.
			c.sat.status[cs] = status;
			event("status " + tag + " " + cs);
		}
		break;
	}
	case SS_MSG_NODE_LIST: {
		// The parser gets room for 64 entries, and a negative result is taken as an empty list.
		std::vector<ss_peer_node> nodes(64);
		const int n = ss_parse_peer_node_list(p, payload.size(), nodes.data(), nodes.size());
		nodes.resize(n > 0 ? n : 0);
		c.sat.nodes.clear();
		for (const auto &e : nodes) {
			c.sat.nodes.push_back(e.callsign);
		}
		c.sat.node_lists++;
		/* Each entry is kept as the satellite's (the real parent stamps it). */
		for (auto &e : nodes) {
			snprintf(e.sat_id, sizeof(e.sat_id), "%s", c.sat.id.c_str());
		}
		c.nodes = std::move(nodes);
		event("nodelist " + tag + " " + std::to_string(c.sat.nodes.size()) + " node(s)");
		// The new list reaches the other satellites through the debounced roster, not at once.
		schedule_roster();
		break;
	}
	case SS_MSG_TALKER_START: {
		uint32_t tg;
		char cs[64];
		if (ss_parse_peer_talker_start(p, payload.size(), &tg, cs, sizeof(cs))) {
			// Only a TG recorded here lets this connection's Audio through.
			c.talks.insert(tg);
			event("talker start " + tag + " tg=" + std::to_string(tg) + " '" + cs + "'");
			// Starts and stops go to the sender as well; Audio and Flush do not.
			relay(c, type, tg, payload, true);
		}
		break;
	}
	case SS_MSG_TALKER_STOP: {
		const uint32_t tg = tg_of(payload);
		// After a stop, Audio for this TG is dropped; the Flush below is relayed whatever talks
		// are recorded.
		c.talks.erase(tg);
		event("talker stop " + tag + " tg=" + std::to_string(tg));
		relay(c, type, tg, payload, true);
		break;
	}
	case SS_MSG_AUDIO: {
		const uint32_t tg = tg_of(payload);
		/* Audio of a talk nobody announced on this connection is dropped. */
		if (c.talks.count(tg)) {
			relay(c, type, tg, payload, false);
		}
		break;
	}
	case SS_MSG_FLUSH:
		relay(c, type, tg_of(payload), payload, false);
		break;
	default:
		break;
	}
}

void Parent::hello(Conn &c, const std::string &payload)
{
	const std::string tag = "conn=" + std::to_string(c.sat.conn);
	ss_peer_hello h;
	const bool parsed = ss_parse_peer_hello((const uint8_t *) payload.data(), payload.size(), &h);
	// The secret is looked up only for a Hello that parsed; an unknown id fails just like a bad
	// signature.
	auto it = parsed ? opt_.secrets.find(h.id) : opt_.secrets.end();
	if (it == opt_.secrets.end() || !ss_verify_peer_hello(it->second.c_str(), &h)) {
		event("hello FAILED " + tag + " id='" + (parsed ? h.id : "?") + "'");
		close(c.fd);
		// fd -1 makes read_conn return false, so serve removes the connection.
		c.fd = -1;
		return;
	}
	c.sat.id = h.id;
	// The Hello has already been verified here; this mode closes anyway.
	if (hello_mode_ == HelloMode::CloseSilently) {
		event("hello dropped " + tag + " id='" + c.sat.id + "'");
		close(c.fd);
		c.fd = -1;
		return;
	}
	if (hello_mode_ == HelloMode::HeartbeatsFirst) {
		for (int i = 0; i < heartbeats_first_; i++) {
			write_conn(c, SS_MSG_HEARTBEAT, "");
		}
	} else if (hello_mode_ == HelloMode::OtherFirst) {
		write_conn(c, other_type_, be32(1));
	}
	uint8_t nonce[SS_NONCE_LEN];
	// A fresh random nonce goes into each Hello.
	RAND_bytes(nonce, sizeof(nonce));
	// WrongSecret signs with the secret plus "-not", which differs from the one the satellite
	// holds.
	const std::string secret = hello_mode_ == HelloMode::WrongSecret ? it->second + "-not" : it->second;
	svx_buf b = {};
	ss_build_peer_hello(&b, opt_.id.c_str(), "", opt_.priority, secret.c_str(), nonce, sizeof(nonce), 0);
	// The Hello and the after_hello_ bytes go out in a single write_raw call.
	write_raw(c, frame(SS_MSG_HELLO, buf_string(b)) + after_hello_);
	svx_buf_free(&b);
	// authed is set only after our Hello is written, so relays, rosters and Heartbeats reach the
	// satellite only after it.
	c.sat.authed = true;
	event("hello ok " + tag + " id='" + c.sat.id + "'");
	/* Brings the new satellite up to date, as the real parent does. */
	schedule_roster();
}

// Example: " 240, 91*, 2000-2999 ,x" yields exact 240, prefix "91" and range 2000..2999, and "x"
// is left out. The loop runs while at <= size, so a trailing comma gives an empty token, which is
// skipped.
TgFilter::TgFilter(const std::string &text)
{
	size_t at = 0;
	while (at <= text.size()) {
		size_t end = text.find(',', at);
		if (end == std::string::npos) {
			end = text.size();
		}
		std::string tok = text.substr(at, end - at);
		at = end + 1;
		// Trims spaces and tabs from both ends; a token of only blanks ends up empty.
		tok.erase(0, tok.find_first_not_of(" \t") == std::string::npos ? tok.size() : tok.find_first_not_of(" \t"));
		tok.erase(tok.find_last_not_of(" \t") + 1);
		if (tok.empty()) {
			continue;
		}
		/* Numbers read as the parent's std::stoul reads them: leading
		 * digits count, a token without any is left out. */
		auto number = [](const std::string &t, uint32_t *v) {
			// strtoul stops at the first non-digit: "12abc" reads as 12, while "abc" stops at the
			// start and is rejected.
			char *stop = nullptr;
			const unsigned long n = strtoul(t.c_str(), &stop, 10);
			*v = (uint32_t) n;
			return stop != t.c_str();
		};
		Entry e;
		const size_t dash = tok.find('-');
		// The star is checked first, so a token ending in "*" is a prefix even if it holds a dash;
		// "*" alone is an empty prefix and matches every TG.
		if (tok.back() == '*') {
			e.kind = Entry::prefix;
			e.digits = tok.substr(0, tok.size() - 1);
		} else if (dash != std::string::npos) {
			e.kind = Entry::range;
			if (!number(tok.substr(0, dash), &e.lo) || !number(tok.substr(dash + 1), &e.hi)) {
				continue;
			}
		} else {
			e.kind = Entry::exact;
			if (!number(tok, &e.lo)) {
				continue;
			}
		}
		entries_.push_back(e);
	}
}

bool TgFilter::passes(uint32_t tg) const
{
	if (entries_.empty()) {
		return true;
	}
	// Prefixes compare decimal text: "91" matches 91 and 9123 but not 191. A prefix longer than
	// the TG's digits never matches.
	const std::string digits = std::to_string(tg);
	for (const Entry &e : entries_) {
		if ((e.kind == Entry::exact && tg == e.lo) || (e.kind == Entry::range && tg >= e.lo && tg <= e.hi) ||
			(e.kind == Entry::prefix && digits.compare(0, e.digits.size(), e.digits) == 0)) {
			return true;
		}
	}
	return false;
}

void Parent::relay(Conn &from, uint16_t type, uint32_t tg, const std::string &payload, bool to_sender)
{
	for (auto &c : conns_) {
		// The filter is parsed again from its text for each recipient and each frame.
		if (!c->sat.authed || c->fd < 0 || (!to_sender && c.get() == &from) || !TgFilter(c->sat.filter).passes(tg)) {
			continue;
		}
		if (type == SS_MSG_AUDIO) {
			send_audio_locked(*c, payload);
		} else {
			write_conn(*c, type, payload);
		}
	}
}

// Each call pushes the deadline back: NodeLists at 0 and 300 ms give a single roster at 800 ms.
void Parent::schedule_roster()
{
	roster_due_ = true;
	roster_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
}

/* Every satellite learns the parent's own nodes and those of all the
 * others, as far as its filter lets them through. */
void Parent::send_roster()
{
	if (!opt_.roster) {
		return;
	}
	for (auto &to : conns_) {
		if (!to->sat.authed || to->fd < 0) {
			continue;
		}
		const TgFilter filter(to->sat.filter);
		std::vector<ss_peer_node> all;
		auto add = [&](const std::vector<ss_peer_node> &nodes) {
			for (const ss_peer_node &n : nodes) {
				if (filter.passes(n.tg)) {
					all.push_back(n);
				}
			}
		};
		add(local_nodes_);
		for (auto &c : conns_) {
			// A recipient never gets its own nodes back, and nodes of satellites that are not
			// authenticated are left out.
			if (c.get() != to.get() && c->sat.authed) {
				add(c->nodes);
			}
		}
		svx_buf b = {};
		// An empty list is still sent, so a satellite learns that nothing passes.
		ss_build_peer_node_list(&b, all.data(), all.size());
		write_conn(*to, SS_MSG_NODE_LIST, buf_string(b));
		svx_buf_free(&b);
	}
}

bool Parent::write_raw(Conn &c, const std::string &bytes)
{
	// sent_ms is stamped before sending, even if the send then fails.
	c.sent_ms = now_ms();
	size_t off = 0;
	while (c.fd >= 0 && off < bytes.size()) {
		// MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE. The blocking send
		// loops over partial writes until all the bytes are out.
		const ssize_t n = send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
		if (n <= 0) {
			if (n < 0 && errno == EINTR) {
				continue;
			}
			return false;
		}
		off += (size_t) n;
	}
	return c.fd >= 0;
}

bool Parent::write_conn(Conn &c, uint16_t type, const std::string &payload)
{
	return write_raw(c, frame(type, payload));
}

void Parent::send_audio_locked(Conn &c, const std::string &payload)
{
	// One draw r in [0,1) decides each frame. Example: with drop 0.1 and swap 0.2, r=0.05 drops
	// the frame, r=0.2 holds frame A, and a later frame B with r=0.7 goes out followed by A.
	const double r = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
	if (r < drop_) {
		if (mark_drops_) {
			// A marked drop keeps the first four payload bytes, the TG, and puts a zero-length
			// packet after them.
			write_conn(c, SS_MSG_AUDIO, payload.substr(0, 4) + str16(""));
		}
		return;
	}
	auto held = held_audio_.find(c.sat.conn);
	// Only one frame is held per connection. A draw in the swap band while one is held just sends
	// the new frame and then the held one.
	if (r < drop_ + swap_ && held == held_audio_.end()) {
		held_audio_[c.sat.conn] = payload;
		return;
	}
	write_conn(c, SS_MSG_AUDIO, payload);
	if (held != held_audio_.end()) {
		write_conn(c, SS_MSG_AUDIO, held->second);
		held_audio_.erase(held);
	}
}

/* ---- Acting -------------------------------------------------------------- */

void Parent::send_all(uint16_t type, const std::string &payload)
{
	send_raw(frame(type, payload));
}

void Parent::send_raw(const std::string &bytes)
{
	std::lock_guard<std::mutex> g(mu_);
	for (auto &c : conns_) {
		// write_raw's loop writes nothing to a connection whose fd is -1.
		if (c->sat.authed) {
			write_raw(*c, bytes);
		}
	}
}

void Parent::talker_start(uint32_t tg, const std::string &callsign)
{
	std::lock_guard<std::mutex> g(mu_);
	for (auto &c : conns_) {
		if (c->sat.authed && TgFilter(c->sat.filter).passes(tg)) {
			// These go straight to the satellites, not through relay, so per-connection talk sets
			// play no part.
			write_conn(*c, SS_MSG_TALKER_START, be32(tg) + str16(callsign));
		}
	}
}

void Parent::talker_stop(uint32_t tg)
{
	std::lock_guard<std::mutex> g(mu_);
	for (auto &c : conns_) {
		if (c->sat.authed && TgFilter(c->sat.filter).passes(tg)) {
			write_conn(*c, SS_MSG_TALKER_STOP, be32(tg));
			// Each stop is followed by a Flush for the same TG.
			write_conn(*c, SS_MSG_FLUSH, be32(tg));
		}
	}
}

void Parent::audio(uint32_t tg, const std::string &opus)
{
	const std::string payload = be32(tg) + str16(opus);
	std::lock_guard<std::mutex> g(mu_);
	for (auto &c : conns_) {
		if (c->sat.authed && TgFilter(c->sat.filter).passes(tg)) {
			send_audio_locked(*c, payload);
		}
	}
}

/* 8 kHz mono 16-bit samples of a WAV file's data chunk. */
static std::vector<int16_t> read_wav(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	std::vector<int16_t> pcm;
	for (size_t pos = 12; pos + 8 <= all.size();) {
		const uint8_t *h = (const uint8_t *) all.data() + pos;
		const size_t size = h[4] | h[5] << 8 | h[6] << 16 | (size_t) h[7] << 24;
		if (!memcmp(h, "data", 4)) {
			const size_t n = std::min(size, all.size() - pos - 8) / 2;
			pcm.resize(n);
			memcpy(pcm.data(), all.data() + pos + 8, n * 2);
			break;
		}
		pos += 8 + size + (size & 1);
	}
	return pcm;
}

int Parent::talk(uint32_t tg, const std::string &callsign, int frames, double freq, const std::string &wav,
	bool paced)
{
	// With a WAV file, frames is replaced by the number of whole 160-sample blocks: 16100 samples
	// give 100 frames, and the last 60 samples are left out.
	std::vector<int16_t> pcm = wav.empty() ? std::vector<int16_t>() : read_wav(wav);
	if (!wav.empty()) {
		frames = (int) (pcm.size() / 160);
	} else {
		pcm.resize((size_t) frames * 160);
		for (size_t i = 0; i < pcm.size(); i++) {
			// A sine at amplitude 8000, on an 8000 Hz sample clock.
			pcm[i] = (int16_t) (8000 * std::sin(2 * M_PI * freq * (double) i / 8000.0));
		}
	}
	svx_encoder *enc = svx_encoder_new(16000, 5);
	if (!enc) {
		// If the encoder cannot be made, nothing is sent, not even TalkerStart.
		return 0;
	}
	talker_start(tg, callsign);
	// Pacing sleeps until absolute deadlines 20 ms apart, so encoding time does not add up as
	// drift.
	auto next = std::chrono::steady_clock::now();
	int sent = 0;
	for (int i = 0; i < frames; i++) {
		unsigned char pkt[512];
		// Only frames the encoder returns bytes for are sent and counted.
		const int n = svx_encode(enc, &pcm[(size_t) i * 160], pkt, sizeof(pkt));
		if (n > 0) {
			audio(tg, std::string((const char *) pkt, (size_t) n));
			sent++;
		}
		if (paced) {
			next += std::chrono::milliseconds(20);
			std::this_thread::sleep_until(next);
		}
	}
	svx_encoder_free(enc);
	talker_stop(tg);
	return sent;
}

std::vector<ss_peer_node> Parent::made_up_nodes(int count, size_t info_size, uint32_t tg)
{
	std::vector<ss_peer_node> nodes((size_t) count);
	for (int i = 0; i < count; i++) {
		ss_peer_node &e = nodes[(size_t) i];
		// The names have three digits, or five when count exceeds 1000: a count of 5 gives NODE000
		// to NODE004.
		snprintf(e.callsign, sizeof(e.callsign), count > 1000 ? "NODE%05d" : "NODE%03d", i);
		e.tg = tg;
		snprintf(e.sat_id, sizeof(e.sat_id), "far");
		// The info is clamped so the terminator always fits in node_info.
		const size_t k = std::min(info_size, sizeof(e.node_info) - 1);
		memset(e.node_info, 'x', k);
		e.node_info[k] = '\0';
	}
	return nodes;
}

void Parent::big_node_list(int count, size_t info_size)
{
	const std::vector<ss_peer_node> nodes = made_up_nodes(count, info_size);
	svx_buf b = {};
	ss_build_peer_node_list(&b, nodes.data(), nodes.size());
	// This goes to every authenticated satellite as it is, not through their filters.
	send_all(SS_MSG_NODE_LIST, buf_string(b));
	svx_buf_free(&b);
}

void Parent::local_nodes(std::vector<ss_peer_node> nodes)
{
	std::lock_guard<std::mutex> g(mu_);
	// The new nodes appear in the next roster; none is scheduled here.
	local_nodes_ = std::move(nodes);
}

void Parent::close_all()
{
	std::lock_guard<std::mutex> g(mu_);
	for (auto &c : conns_) {
		if (c->fd >= 0) {
			// shutdown, not close: serve then reads EOF or an error and removes each connection
			// through its usual path, and that path closes the fd.
			shutdown(c->fd, SHUT_RDWR);
		}
	}
}

/* ---- Looking ------------------------------------------------------------- */

std::vector<Received> Parent::received() const
{
	std::lock_guard<std::mutex> g(mu_);
	return received_;
}

void Parent::clear_received()
{
	std::lock_guard<std::mutex> g(mu_);
	received_.clear();
	// Both the kept frames and the counts per type are reset.
	counts_.clear();
}

void Parent::keep_received(bool on)
{
	std::lock_guard<std::mutex> g(mu_);
	keep_received_ = on;
}

size_t Parent::count(uint16_t type) const
{
	std::lock_guard<std::mutex> g(mu_);
	auto it = counts_.find(type);
	return it == counts_.end() ? 0 : it->second;
}

int Parent::accepted() const
{
	std::lock_guard<std::mutex> g(mu_);
	return accepted_;
}

int Parent::authenticated() const
{
	std::lock_guard<std::mutex> g(mu_);
	int n = 0;
	for (const auto &c : conns_) {
		n += c->sat.authed && c->fd >= 0;
	}
	return n;
}

std::vector<Satellite> Parent::satellites() const
{
	std::lock_guard<std::mutex> g(mu_);
	std::vector<Satellite> out;
	for (const auto &c : conns_) {
		// Unauthenticated and closing connections are included.
		out.push_back(c->sat);
	}
	return out;
}

bool Parent::wait_for(const std::function<bool()> &pred, int timeout_ms) const
{
	const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;) {
		// pred runs without mu_, so it may call locking methods such as count(). The 20 ms waits
		// mean a missed notify costs at most 20 ms.
		if (pred()) {
			return true;
		}
		if (std::chrono::steady_clock::now() >= until) {
			return false;
		}
		std::unique_lock<std::mutex> l(mu_);
		changed_.wait_for(l, std::chrono::milliseconds(20));
	}
}

/* ---- BlackHole ------------------------------------------------------------ */

BlackHole::BlackHole()
{
	fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t alen = sizeof(a);
	// Port 0 lets the kernel pick the port; a backlog of 0 leaves the accept queue at its
	// smallest.
	if (bind(fd_, (struct sockaddr *) &a, sizeof(a)) || listen(fd_, 0) ||
			getsockname(fd_, (struct sockaddr *) &a, &alen)) {
		return;
	}
	port_ = ntohs(a.sin_port);
	/* Fill the accept queue: later connects stay pending. */
	for (int i = 0; i < 4; i++) {
		const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		// Each connect is nonblocking and its in-progress result is ignored; the sockets stay open
		// for the object's lifetime to hold the queue.
		connect(c, (struct sockaddr *) &a, sizeof(a));
		fillers_.push_back(c);
	}
	// The 20 ms pause gives the filler handshakes time to reach the queue before the port is
	// handed out.
	usleep(20000);
}

BlackHole::~BlackHole()
{
	for (int c : fillers_) {
		close(c);
	}
	if (fd_ >= 0) {
		close(fd_);
	}
}

}  // namespace vesk_parent
