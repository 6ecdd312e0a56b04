/*
 * vesk-rtp-caller: the far end of a host's unicast RTP channel, as a caller
 * whose network jitters.  It sends 20 ms frames of 8 kHz signed linear
 * audio (RTP payload type 11, network byte order) in a timing pattern, and
 * records what comes back to measure the play-out it hears.
 *
 *   vesk-rtp-caller --port N [--to PORT] [--payload FILE] [--seed S]
 *
 * It listens on 127.0.0.1:N.  Without --to it sends nothing until the
 * first packet arrives and then answers to that packet's source (the host
 * sends to N and receives on its own port).  Commands, one a line, on stdin:
 *
 *   pattern NAME   how frames are released from now on (all keep the rate
 *                  of one frame per 20 ms on average):
 *                    steady    each at its time
 *                    burst200  held and released ten at once every 200 ms
 *                    burst100  five at once every 100 ms
 *                    random60  each late by a random 0..60 ms (in order)
 *                    phases    ten at once, each burst 7 ms later in the
 *                              20 ms slot than the one before
 *                    gaps      every second, seven frames (140 ms) held and
 *                              released at once
 *                    silent    nothing sent (a caller in silence)
 *   mark           starts a new measuring window
 *   report         prints what was heard since the mark (below)
 *   quit           leave (so does the end of stdin)
 *
 * Events: "listening port=N", "peer port=N pt=P" (the first packet
 * heard), "report ..." with: received (packets), samples, lost (sequence
 * gaps), max_gap_ms (the longest wait between two packets), talk (frames
 * with sound: a block whose peak is above 1 % of full scale), dropouts
 * (runs of soundless frames between the first and the last with sound),
 * dropout_frames, talk_gap_ms (the longest wait between two packets within
 * the talk), talk_ms (from the first to the last frame with sound, by
 * arrival), sent (frames sent in the window).
 *
 * It links nothing of the host or the module: plain sockets.  Exit status 0
 * after quit, 2 on bad arguments or a socket error.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kBlockMs = 20;
constexpr int kSamples = 160;          /* one block at 8 kHz */
constexpr int kPayloadType = 11;       /* signed linear, 8 kHz, mono */
constexpr int kTalkPeak = 328;         /* 1 % of full scale */
constexpr size_t kMaxHeard = 1 << 20;  /* packets kept per window */

double now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

enum class Pattern { steady, burst200, burst100, random60, phases, gaps, silent };

bool parse_pattern(const std::string &s, Pattern *p)
{
	static const struct {
		const char *name;
		Pattern p;
	} table[] = {{"steady", Pattern::steady}, {"burst200", Pattern::burst200}, {"burst100", Pattern::burst100},
		{"random60", Pattern::random60}, {"phases", Pattern::phases}, {"gaps", Pattern::gaps},
		{"silent", Pattern::silent}};
	for (const auto &e : table) {
		if (s == e.name) {
			*p = e.p;
			return true;
		}
	}
	return false;
}

/* One packet heard: when, its sequence number, its loudest sample and its
 * samples. */
struct Heard {
	double at;
	uint16_t seq;
	int peak;
	int samples;
};

class Caller {
public:
	Caller(int fd, std::vector<int16_t> payload, unsigned seed) : fd_(fd), payload_(std::move(payload)), rng_(seed) {}

	void set_peer(const sockaddr_in &to)
	{
		peer_ = to;
		have_peer_ = true;
	}
	int run();

private:
	int fd_;
	std::vector<int16_t> payload_;
	std::mt19937 rng_;
	sockaddr_in peer_{};
	bool have_peer_ = false;

	Pattern pattern_ = Pattern::steady;
	double epoch_ = 0;       /* when frame 0 of the pattern was due */
	long next_ = 0;          /* the pattern's next frame */
	double next_due_ = 0;    /* when it is released */
	double last_random_ = 0; /* random60: releases stay in order */
	uint16_t seq_ = 0;
	uint32_t ts_ = 0;
	size_t payload_at_ = 0;
	long sent_ = 0;
	std::vector<Heard> heard_;
	std::string stdin_buf_;

	double release_ms(long k);
	void start_pattern(Pattern p);
	void send_frame();
	void receive();
	void report() const;
	bool command(const std::string &line);
};

/* When frame k of the current pattern leaves, in ms after the epoch. */
double Caller::release_ms(long k)
{
	switch (pattern_) {
	case Pattern::steady:
	case Pattern::silent:
		return k * kBlockMs;
	case Pattern::burst200:
		return (k / 10 + 1) * 200.0;
	case Pattern::burst100:
		return (k / 5 + 1) * 100.0;
	case Pattern::random60: {
		std::uniform_real_distribution<double> late(0, 60);
		last_random_ = std::max(last_random_, k * kBlockMs + late(rng_));
		return last_random_;
	}
	case Pattern::phases:
		return (k / 10 + 1) * 200.0 + (double) ((k / 10) * 7 % kBlockMs);
	case Pattern::gaps:
		/* The last seven frames of each second wait for the next one's first. */
		return k % 50 >= 43 ? (k - k % 50 + 50) * (double) kBlockMs : k * (double) kBlockMs;
	}
	return k * kBlockMs;
}

void Caller::start_pattern(Pattern p)
{
	pattern_ = p;
	epoch_ = now_ms();
	next_ = 0;
	last_random_ = 0;
	next_due_ = epoch_ + release_ms(0);
}

void Caller::send_frame()
{
	uint8_t pkt[12 + kSamples * 2];
	pkt[0] = 0x80;
	pkt[1] = kPayloadType;
	pkt[2] = (uint8_t) (seq_ >> 8);
	pkt[3] = (uint8_t) seq_;
	for (int i = 0; i < 4; i++) {
		pkt[4 + i] = (uint8_t) (ts_ >> (24 - 8 * i));
		pkt[8 + i] = (uint8_t) (0x5645534bu >> (24 - 8 * i)); /* SSRC */
	}
	for (int i = 0; i < kSamples; i++) {
		int16_t s = 0;
		if (!payload_.empty()) {
			s = payload_[payload_at_];
			payload_at_ = (payload_at_ + 1) % payload_.size();
		}
		pkt[12 + 2 * i] = (uint8_t) ((uint16_t) s >> 8);
		pkt[13 + 2 * i] = (uint8_t) s;
	}
	seq_++;
	ts_ += kSamples;
	if (sendto(fd_, pkt, sizeof pkt, 0, reinterpret_cast<const sockaddr *>(&peer_), sizeof peer_) ==
		(ssize_t) sizeof pkt) {
		sent_++;
	}
}

void Caller::receive()
{
	uint8_t pkt[2048];
	sockaddr_in from{};
	socklen_t fl = sizeof from;
	const ssize_t n = recvfrom(fd_, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr *>(&from), &fl);
	const double at = now_ms();
	if (n < 12 || (pkt[0] >> 6) != 2) {
		return;
	}
	if (!have_peer_) {
		set_peer(from);
		printf("peer port=%u pt=%u\n", ntohs(from.sin_port), pkt[1] & 0x7f);
		fflush(stdout);
		start_pattern(pattern_);
	}
	/* Header, contributing sources and an extension precede the samples. */
	size_t off = 12 + 4 * (size_t) (pkt[0] & 0x0f);
	if ((pkt[0] & 0x10) && off + 4 <= (size_t) n) {
		off += 4 + 4 * (size_t) ((pkt[off + 2] << 8) | pkt[off + 3]);
	}
	if (off > (size_t) n) {
		return;
	}
	Heard h{at, (uint16_t) ((pkt[2] << 8) | pkt[3]), 0, (int) ((size_t) n - off) / 2};
	for (int i = 0; i < h.samples; i++) {
		const int s = (int16_t) ((pkt[off + 2 * i] << 8) | pkt[off + 2 * i + 1]);
		h.peak = std::max(h.peak, std::abs(s));
	}
	if (heard_.size() < kMaxHeard) {
		heard_.push_back(h);
	}
}

void Caller::report() const
{
	long lost = 0, samples = 0, talk = 0, dropouts = 0, dropout_frames = 0;
	double max_gap = 0, talk_gap = 0;
	long first = -1, last = -1;
	for (size_t i = 0; i < heard_.size(); i++) {
		samples += heard_[i].samples;
		if (heard_[i].peak > kTalkPeak) {
			talk++;
			if (first < 0) {
				first = (long) i;
			}
			last = (long) i;
		}
		if (i) {
			const uint16_t d = (uint16_t) (heard_[i].seq - heard_[i - 1].seq);
			if (d > 1 && d < 1000) {
				lost += d - 1;
			}
			max_gap = std::max(max_gap, heard_[i].at - heard_[i - 1].at);
		}
	}
	for (long i = first + 1; first >= 0 && i <= last; i++) {
		talk_gap = std::max(talk_gap, heard_[i].at - heard_[i - 1].at);
		if (heard_[i].peak <= kTalkPeak) {
			dropout_frames++;
			if (heard_[i - 1].peak > kTalkPeak) {
				dropouts++;
			}
		}
	}
	printf("report received=%zu samples=%ld lost=%ld max_gap_ms=%.0f talk=%ld dropouts=%ld dropout_frames=%ld "
		   "talk_gap_ms=%.0f talk_ms=%.0f sent=%ld\n",
		heard_.size(), samples, lost, max_gap, talk, dropouts, dropout_frames, talk_gap,
		first >= 0 ? heard_[last].at - heard_[first].at : 0.0, sent_);
	fflush(stdout);
}

/* False on quit. */
bool Caller::command(const std::string &line)
{
	std::istringstream in(line);
	std::string word, arg;
	in >> word >> arg;
	Pattern p;
	if (word == "quit") {
		return false;
	} else if (word == "pattern" && parse_pattern(arg, &p)) {
		start_pattern(p);
	} else if (word == "mark") {
		heard_.clear();
		sent_ = 0;
	} else if (word == "report") {
		report();
	} else if (!word.empty()) {
		fprintf(stderr, "vesk-rtp-caller: unknown command '%s'\n", line.c_str());
	}
	return true;
}

int Caller::run()
{
	bool stdin_open = true;
	start_pattern(pattern_);
	for (;;) {
		double now = now_ms();
		while (have_peer_ && now >= next_due_) {
			if (pattern_ != Pattern::silent) {
				send_frame();
			}
			next_due_ = epoch_ + release_ms(++next_);
		}
		const double wait = have_peer_ ? std::max(0.0, next_due_ - now) : 1000.0;
		pollfd fds[2] = {{fd_, POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}};
		/* poll counts whole ms: wake up on time rather than a ms late. */
		if (poll(fds, 2, (int) wait) < 0) {
			if (errno == EINTR) {
				continue;
			}
			return 2;
		}
		if (fds[0].revents & POLLIN) {
			receive();
		}
		if (fds[1].revents) {
			char chunk[1024];
			const ssize_t got = read(0, chunk, sizeof chunk);
			if (got <= 0) {
				return 0;
			}
			stdin_buf_.append(chunk, (size_t) got);
			size_t nl;
			while ((nl = stdin_buf_.find('\n')) != std::string::npos) {
				const std::string line = stdin_buf_.substr(0, nl);
				stdin_buf_.erase(0, nl + 1);
				if (!command(line)) {
					return 0;
				}
			}
		}
	}
}

/* Raw 8 kHz signed 16-bit samples in host order; empty on failure. */
std::vector<int16_t> read_payload(const char *path)
{
	std::vector<int16_t> out;
	FILE *f = fopen(path, "rb");
	if (!f) {
		return out;
	}
	int16_t buf[4096];
	size_t n;
	while ((n = fread(buf, sizeof buf[0], 4096, f)) > 0 && out.size() < (1u << 24)) {
		out.insert(out.end(), buf, buf + n);
	}
	fclose(f);
	return out;
}

int usage()
{
	fprintf(stderr, "usage: vesk-rtp-caller --port N [--to PORT] [--payload FILE.sln] [--seed S]\n"
					"(patterns and reports on stdin: see the head of its source)\n");
	return 2;
}

}  // namespace

int main(int argc, char **argv)
{
	int port = 0, to = 0;
	unsigned seed = (unsigned) time(nullptr);
	const char *payload_path = nullptr;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		const bool has_value = i + 1 < argc;
		if (a == "--port" && has_value) {
			port = atoi(argv[++i]);
		} else if (a == "--to" && has_value) {
			to = atoi(argv[++i]);
		} else if (a == "--payload" && has_value) {
			payload_path = argv[++i];
		} else if (a == "--seed" && has_value) {
			seed = (unsigned) strtoul(argv[++i], nullptr, 10);
		} else {
			return usage();
		}
	}
	if (port <= 0 || port > 65535 || to < 0 || to > 65535) {
		return usage();
	}
	std::vector<int16_t> payload;
	if (payload_path && (payload = read_payload(payload_path)).empty()) {
		fprintf(stderr, "vesk-rtp-caller: no samples in %s\n", payload_path);
		return 2;
	}
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t) port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
		fprintf(stderr, "vesk-rtp-caller: cannot listen on 127.0.0.1:%d: %s\n", port, strerror(errno));
		return 2;
	}
	printf("listening port=%d\n", port);
	fflush(stdout);
	Caller c(fd, std::move(payload), seed);
	if (to) {
		a.sin_port = htons((uint16_t) to);
		c.set_peer(a);
	}
	const int rc = c.run();
	close(fd);
	return rc;
}
