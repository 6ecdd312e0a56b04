/*
 * vesk-satellite: a second satellite for listening to and talking on a
 * parent's talk groups from a script.
 *
 *   vesk-satellite --port N --id ID --secret S [--filter F] [options]
 *
 * Logs in, sends its filter, and then prints one line per event on stdout
 * while it reads commands, one a line, on stdin:
 *
 *   record FILE           decode the Audio it receives into FILE (8 kHz WAV),
 *                         written by "save" and on exit
 *   save                  write the recording now
 *   talk TG FILE [CALL]   TalkerStart, FILE (any sound file, played at 8 kHz)
 *                         as Opus Audio paced at 20 ms, TalkerStop and Flush
 *   nodes N BYTES TG      a NodeList of N nodes on TG, each with a JSON node
 *                         info of about BYTES (at most 4095), which the parent
 *                         passes on in its roster: a busy network
 *   quit                  leave (so does the end of stdin)
 *
 * Events: "hello parent=ID", "talker-start tg=N callsign=C",
 * "talker-stop tg=N", "flush tg=N", "audio frames=N" (the running count, at
 * most once a second), "talk-begin tg=N", "talk-end tg=N frames=N",
 * "heard tg=N frames=N first_audio_ms=D" (after a talker-stop: the talk's
 * Audio frames, and the delay from the first Audio of our own last talk
 * to the talk's first Audio, -1 without one: a relayed talk's delay),
 * "saved FILE samples=N", "nodes-sent count=N bytes=B", "closed".  Exit
 * status 0 after quit, 1 when the parent closed or refused the login, 2 on
 * bad arguments.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "audio/codec.h"
#include "common/audio_file.h"
#include "proto/buf.h"
#include "proto/satellite.h"

namespace {

const int HEARTBEAT_MS = 5000;
const int BLOCK_MS = 20;
const int LOGIN_WAIT_MS = 10000;

volatile sig_atomic_t quit_signal = 0;

long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void event(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void event(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	putchar('\n');
	fflush(stdout);
}

struct Options {
	std::string host = "127.0.0.1";
	int port = 0;
	std::string id, secret;
	std::string filter = "240";
	std::string callsign = "SAT2";
	int bitrate = 16000;
};

/* A talk being sent: its packets go out one per 20 ms. */
struct Talk {
	uint32_t tg = 0;
	std::vector<std::vector<uint8_t>> packets;
	size_t next = 0;
	long due_ms = 0;
};

class Satellite {
public:
	explicit Satellite(const Options &o) : opt_(o) {}
	~Satellite()
	{
		if (fd_ >= 0)
			close(fd_);
		svx_buf_free(&msg_);
		svx_buf_free(&frame_);
		svx_encoder_free(enc_);
		svx_decoder_free(dec_);
	}

	bool log_in();
	int run();

private:
	Options opt_;
	int fd_ = -1;
	std::vector<uint8_t> rx_;
	svx_buf msg_{}, frame_{};
	svx_encoder *enc_ = nullptr;
	svx_decoder *dec_ = nullptr;
	std::string record_path_;
	std::vector<int16_t> recording_;
	size_t audio_frames_ = 0, audio_reported_ = 0;
	size_t heard_frames_ = 0;     /* Audio frames since the last TalkerStart */
	long heard_first_ms_ = -1;    /* when the first of them came */
	long own_first_ms_ = -1;      /* when our last talk's first Audio left */
	Talk talk_;
	bool talking_ = false;
	std::string stdin_buf_;

	bool send_msg(uint16_t type);
	bool read_some(int wait_ms);
	bool take_frame(uint16_t *type, std::vector<uint8_t> *payload);
	void handle(uint16_t type, const std::vector<uint8_t> &p);
	bool command(const std::string &line);
	bool start_talk(uint32_t tg, const std::string &file, const std::string &callsign);
	bool send_nodes(unsigned long count, size_t bytes, uint32_t tg);
	bool talk_step();
	void save();
};

bool Satellite::send_msg(uint16_t type)
{
	if (svx_buf_failed(&msg_))
		return false;
	svx_serialize_tcp(&frame_, type, msg_.data, msg_.len);
	return !svx_buf_failed(&frame_) &&
		send(fd_, frame_.data, frame_.len, MSG_NOSIGNAL) == static_cast<ssize_t>(frame_.len);
}

/* Appends what the socket has within wait_ms; false when it closed. */
bool Satellite::read_some(int wait_ms)
{
	pollfd p = {fd_, POLLIN, 0};
	if (poll(&p, 1, wait_ms) <= 0)
		return true;
	uint8_t chunk[4096];
	const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
	if (got <= 0)
		return false;
	rx_.insert(rx_.end(), chunk, chunk + got);
	return true;
}

bool Satellite::take_frame(uint16_t *type, std::vector<uint8_t> *payload)
{
	const uint8_t *p;
	size_t n;
	const size_t used = svx_parse_tcp(rx_.data(), rx_.size(), type, &p, &n);
	if (!used)
		return false;
	payload->assign(p, p + n);
	rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(used));
	return true;
}

bool Satellite::log_in()
{
	enc_ = svx_encoder_new(opt_.bitrate, -1);
	dec_ = svx_decoder_new();
	if (!enc_ || !dec_) {
		fprintf(stderr, "vesk-satellite: libopus fails\n");
		return false;
	}
	fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(static_cast<uint16_t>(opt_.port));
	if (fd_ < 0 || inet_pton(AF_INET, opt_.host.c_str(), &a.sin_addr) != 1 ||
		connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
		fprintf(stderr, "vesk-satellite: cannot connect to %s:%d: %s\n", opt_.host.c_str(), opt_.port,
			strerror(errno));
		return false;
	}
	uint8_t nonce[SS_NONCE_LEN];
	if (RAND_bytes(nonce, sizeof nonce) != 1)
		return false;
	ss_build_peer_hello(&msg_, opt_.id.c_str(), "", 0, opt_.secret.c_str(), nonce, sizeof nonce, 1);
	if (!send_msg(SS_MSG_HELLO))
		return false;

	const long deadline = now_ms() + LOGIN_WAIT_MS;
	uint16_t type = 0;
	std::vector<uint8_t> p;
	for (;;) {
		if (take_frame(&type, &p)) {
			if (type == SS_MSG_HELLO)
				break;
			continue; /* heartbeats may come first */
		}
		const long left = deadline - now_ms();
		if (left <= 0 || !read_some(static_cast<int>(left))) {
			event("closed");
			fprintf(stderr, "vesk-satellite: the parent did not answer the Hello (wrong id or secret?)\n");
			return false;
		}
	}
	ss_peer_hello h;
	if (ss_parse_peer_hello(p.data(), p.size(), &h) != 1 || ss_verify_peer_hello(opt_.secret.c_str(), &h) != 1) {
		fprintf(stderr, "vesk-satellite: the parent's Hello does not verify\n");
		return false;
	}
	ss_build_peer_filter(&msg_, opt_.filter.c_str());
	bool ok = send_msg(SS_MSG_FILTER);
	ss_peer_node node{};
	snprintf(node.callsign, sizeof node.callsign, "%s", opt_.callsign.c_str());
	node.tg = static_cast<uint32_t>(strtoul(opt_.filter.c_str(), nullptr, 10));
	ss_build_peer_node_list(&msg_, &node, 1);
	ok = ok && send_msg(SS_MSG_NODE_LIST);
	if (ok)
		event("hello parent=%s", h.id);
	return ok;
}

void Satellite::handle(uint16_t type, const std::vector<uint8_t> &p)
{
	uint32_t tg = 0;
	switch (type) {
	case SS_MSG_TALKER_START: {
		char callsign[64] = "";
		if (ss_parse_peer_talker_start(p.data(), p.size(), &tg, callsign, sizeof callsign)) {
			event("talker-start tg=%u callsign=%s", tg, callsign);
			heard_frames_ = 0;
			heard_first_ms_ = -1;
		}
		break;
	}
	case SS_MSG_TALKER_STOP:
		if (ss_parse_peer_tg(p.data(), p.size(), &tg)) {
			event("talker-stop tg=%u", tg);
			event("heard tg=%u frames=%zu first_audio_ms=%ld", tg, heard_frames_,
				heard_first_ms_ >= 0 && own_first_ms_ >= 0 ? heard_first_ms_ - own_first_ms_ : -1L);
		}
		break;
	case SS_MSG_FLUSH:
		if (ss_parse_peer_tg(p.data(), p.size(), &tg))
			event("flush tg=%u", tg);
		break;
	case SS_MSG_AUDIO: {
		const uint8_t *packet;
		size_t len;
		if (!ss_parse_peer_audio(p.data(), p.size(), &packet, &len))
			break;
		audio_frames_++;
		if (!heard_frames_++)
			heard_first_ms_ = now_ms();
		int16_t pcm[480];
		const int n = svx_decode(dec_, packet, static_cast<int>(len), pcm, 480);
		if (n > 0 && !record_path_.empty())
			recording_.insert(recording_.end(), pcm, pcm + n);
		break;
	}
	default:
		break;
	}
}

bool Satellite::start_talk(uint32_t tg, const std::string &file, const std::string &callsign)
{
	std::vector<int16_t> pcm;
	std::string err;
	if (!audio_file::read_audio(file, &pcm, &err)) {
		fprintf(stderr, "vesk-satellite: %s\n", err.c_str());
		return false;
	}
	talk_ = Talk();
	talk_.tg = tg;
	for (size_t at = 0; at + SVX_FRAME_SAMPLES <= pcm.size(); at += SVX_FRAME_SAMPLES) {
		unsigned char out[512];
		const int len = svx_encode(enc_, &pcm[at], out, sizeof out);
		if (len > 0)
			talk_.packets.emplace_back(out, out + len);
	}
	ss_build_peer_talker_start(&msg_, tg, callsign.c_str());
	if (!send_msg(SS_MSG_TALKER_START))
		return false;
	talking_ = true;
	talk_.due_ms = now_ms();
	event("talk-begin tg=%u", tg);
	return true;
}

/* Sends the packets that are due; ends the talk after the last. */
bool Satellite::talk_step()
{
	while (talking_ && now_ms() >= talk_.due_ms) {
		if (talk_.next < talk_.packets.size()) {
			if (!talk_.next)
				own_first_ms_ = now_ms();
			const std::vector<uint8_t> &pkt = talk_.packets[talk_.next++];
			ss_build_peer_audio(&msg_, talk_.tg, pkt.data(), pkt.size());
			if (!send_msg(SS_MSG_AUDIO))
				return false;
			talk_.due_ms += BLOCK_MS;
			continue;
		}
		ss_build_peer_talker_stop(&msg_, talk_.tg);
		bool ok = send_msg(SS_MSG_TALKER_STOP);
		ss_build_peer_flush(&msg_, talk_.tg);
		ok = ok && send_msg(SS_MSG_FLUSH);
		talking_ = false;
		event("talk-end tg=%u frames=%zu", talk_.tg, talk_.packets.size());
		return ok;
	}
	return true;
}

void Satellite::save()
{
	if (record_path_.empty())
		return;
	std::string err;
	if (audio_file::write_wav(record_path_, recording_, &err))
		event("saved %s samples=%zu", record_path_.c_str(), recording_.size());
	else
		fprintf(stderr, "vesk-satellite: %s\n", err.c_str());
}

/* False on quit. */
/* A NodeList of made-up nodes.  Its node info is JSON the parent keeps
 * (strings of at most 1000 bytes), and the frame may be larger than this
 * program's own messages, so it is framed here. */
bool Satellite::send_nodes(unsigned long count, size_t bytes, uint32_t tg)
{
	const size_t target = std::min<size_t>(bytes, sizeof(ss_peer_node::node_info) - 1);
	std::string info = "{";
	for (int m = 0;; m++) {
		const std::string head = std::string(m ? "," : "") + "\"m" + std::to_string(m) + "\":\"";
		if (info.size() + head.size() + 3 > target)
			break;
		const size_t text = std::min<size_t>(1000, target - info.size() - head.size() - 2);
		info += head + std::string(text, 'x') + "\"";
	}
	info += "}";
	std::vector<ss_peer_node> nodes(count);
	for (unsigned long i = 0; i < count; i++) {
		snprintf(nodes[i].callsign, sizeof(nodes[i].callsign), "%.20s-%05lu", opt_.callsign.c_str(), i);
		nodes[i].tg = tg;
		snprintf(nodes[i].node_info, sizeof(nodes[i].node_info), "%s", info.c_str());
	}
	ss_build_peer_node_list(&msg_, nodes.data(), nodes.size());
	if (svx_buf_failed(&msg_))
		return false;
	std::string frame(SVX_FRAME_HEADER, '\0');
	const uint32_t len = (uint32_t) msg_.len + 2;
	const uint8_t head[SVX_FRAME_HEADER] = {(uint8_t) (len >> 24), (uint8_t) (len >> 16), (uint8_t) (len >> 8),
		(uint8_t) len, 0, SS_MSG_NODE_LIST};
	frame.assign((const char *) head, sizeof head);
	frame.append((const char *) msg_.data, msg_.len);
	for (size_t off = 0; off < frame.size();) {
		const ssize_t n = send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
		if (n <= 0)
			return false;
		off += (size_t) n;
	}
	event("nodes-sent count=%lu bytes=%zu", count, frame.size());
	return true;
}

bool Satellite::command(const std::string &line)
{
	std::istringstream in(line);
	std::string word;
	in >> word;
	if (word == "quit")
		return false;
	if (word == "record") {
		in >> record_path_;
		recording_.clear();
	} else if (word == "save") {
		save();
	} else if (word == "talk") {
		unsigned long tg = 0;
		std::string file, callsign;
		in >> tg >> file >> callsign;
		if (talking_)
			fprintf(stderr, "vesk-satellite: already talking; '%s' ignored\n", line.c_str());
		else if (!tg || file.empty())
			fprintf(stderr, "vesk-satellite: talk TG FILE [CALLSIGN]\n");
		else if (!start_talk(static_cast<uint32_t>(tg), file, callsign.empty() ? opt_.callsign : callsign))
			fprintf(stderr, "vesk-satellite: talk on TG %lu failed\n", tg);
	} else if (word == "nodes") {
		unsigned long count = 0, bytes = 0, tg = 0;
		in >> count >> bytes >> tg;
		if (!count || !tg)
			fprintf(stderr, "vesk-satellite: nodes N BYTES TG\n");
		else if (!send_nodes(count, bytes, static_cast<uint32_t>(tg)))
			fprintf(stderr, "vesk-satellite: the NodeList was not sent\n");
	} else if (!word.empty()) {
		fprintf(stderr, "vesk-satellite: unknown command '%s'\n", word.c_str());
	}
	return true;
}

int Satellite::run()
{
	long next_heartbeat = now_ms() + HEARTBEAT_MS, next_report = now_ms() + 1000;
	bool stdin_open = true;
	while (!quit_signal) {
		uint16_t type;
		std::vector<uint8_t> p;
		while (take_frame(&type, &p))
			handle(type, p);
		if (!talk_step())
			break;
		const long now = now_ms();
		if (now >= next_heartbeat) {
			ss_build_peer_heartbeat(&msg_);
			send_msg(SS_MSG_HEARTBEAT);
			next_heartbeat = now + HEARTBEAT_MS;
		}
		if (now >= next_report) {
			if (audio_frames_ != audio_reported_)
				event("audio frames=%zu", audio_frames_);
			audio_reported_ = audio_frames_;
			next_report = now + 1000;
		}
		long wait = std::min(next_heartbeat, next_report) - now;
		if (talking_)
			wait = std::min(wait, std::max(0L, talk_.due_ms - now));
		pollfd fds[2] = {{fd_, POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}};
		if (poll(fds, 2, static_cast<int>(std::max(0L, wait))) < 0)
			continue;
		if (fds[0].revents) {
			uint8_t chunk[4096];
			const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
			if (got <= 0) {
				event("closed");
				save();
				return 1;
			}
			rx_.insert(rx_.end(), chunk, chunk + got);
		}
		if (fds[1].revents) {
			char chunk[1024];
			const ssize_t got = read(0, chunk, sizeof chunk);
			if (got <= 0) {
				stdin_open = false;
				break;
			}
			stdin_buf_.append(chunk, static_cast<size_t>(got));
			size_t nl;
			bool go_on = true;
			while (go_on && (nl = stdin_buf_.find('\n')) != std::string::npos) {
				go_on = command(stdin_buf_.substr(0, nl));
				stdin_buf_.erase(0, nl + 1);
			}
			if (!go_on)
				break;
		}
	}
	save();
	return 0;
}

void usage(FILE *out)
{
	fprintf(out,
		"usage: vesk-satellite --port N --id ID --secret S [options]\n"
		"\n"
		"Logs into a satellite parent as a second satellite, prints what it hears\n"
		"and reads commands on stdin: record FILE, save, talk TG FILE [CALLSIGN], quit.\n"
		"\n"
		"options:\n"
		"  --host ADDR      the parent's IPv4 address (127.0.0.1)\n"
		"  --filter F       the TG filter it sends (240)\n"
		"  --callsign C     its talker name and node (SAT2)\n"
		"  --bitrate B      Opus bit rate of its talks (16000)\n"
		"  --help           this text\n");
}

}  // namespace

int main(int argc, char **argv)
{
	Options opt;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		const bool has_value = i + 1 < argc;
		if (a == "--help" || a == "-h") {
			usage(stdout);
			return 0;
		} else if (a == "--host" && has_value) {
			opt.host = argv[++i];
		} else if (a == "--port" && has_value) {
			opt.port = atoi(argv[++i]);
		} else if (a == "--id" && has_value) {
			opt.id = argv[++i];
		} else if (a == "--secret" && has_value) {
			opt.secret = argv[++i];
		} else if (a == "--filter" && has_value) {
			opt.filter = argv[++i];
		} else if (a == "--callsign" && has_value) {
			opt.callsign = argv[++i];
		} else if (a == "--bitrate" && has_value) {
			opt.bitrate = atoi(argv[++i]);
		} else {
			fprintf(stderr, "vesk-satellite: unknown argument '%s' (see --help)\n", a.c_str());
			return 2;
		}
	}
	if (opt.port <= 0 || opt.port > 65535 || opt.id.empty()) {
		usage(stderr);
		return 2;
	}
	signal(SIGINT, [](int) { quit_signal = 1; });
	signal(SIGTERM, [](int) { quit_signal = 1; });
	signal(SIGPIPE, SIG_IGN);

	Satellite sat(opt);
	if (!sat.log_in())
		return 1;
	return sat.run();
}
