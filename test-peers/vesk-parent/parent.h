/*
 * vesk-parent: a satellite parent of our own, to test links against.
 *
 * Listens on the loopback, checks each satellite's Hello against its
 * id/secret pairs and answers with a Hello of its own, sends a Heartbeat
 * when it has been quiet for ten seconds (on the host's clock, which tests
 * move) and answers none, keeps each satellite's
 * Filter, ClientStatus and NodeList, and relays talks between satellites
 * as the real parent does: TalkerStart and TalkerStop to every satellite
 * whose filter carries the TG (the sender included), Audio and Flush to
 * every other one, and only Audio of a talk announced on that connection.
 * Like the real parent it ignores what a satellite sends before its Hello
 * (other than a Heartbeat), reads filters as the real parent does, and
 * sends each satellite the roster of all the others' nodes half a second
 * after its Hello and after every NodeList it gets.  It can talk on a TG
 * itself, records every frame it receives, and misbehaves on command.
 */
#ifndef VESK_TOOLS_PARENT_H
#define VESK_TOOLS_PARENT_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proto/satellite.h"

namespace vesk_parent {

/* A frame received from a satellite. */
struct Received {
	std::chrono::steady_clock::time_point at;
	int conn;            /* connection number, 1 for the first accepted */
	uint16_t type;
	std::string payload;
};

/* How the parent answers a satellite's Hello. */
enum class HelloMode {
	Normal,              /* its Hello, signed with the satellite's secret */
	HeartbeatsFirst,     /* `heartbeats_first` Heartbeats, then its Hello */
	OtherFirst,          /* a frame of type `other_type` (TG 1 payload), then its Hello */
	WrongSecret,         /* its Hello signed with another secret */
	CloseSilently,       /* close without a word, as a reflector does on a wrong secret */
	Stall,               /* accept and never read nor answer */
};

struct Options {
	int port = 0;                                /* 0: a free one */
	std::map<std::string, std::string> secrets;  /* satellite id -> secret */
	std::string id = "vesk-parent";
	uint32_t priority = 0;
	bool roster = true;                          /* send the roster after Hellos and NodeLists */
	bool answer_every_heartbeat = false;         /* as a proxy might: ping-pong bait */
	/* Milliseconds of the clock the quiet-link Heartbeat keeps; null: the
	 * steady clock.  Tests in the stand-in host pass the host's, so that
	 * moving the host's clock moves the parent's too. */
	int64_t (*clock_ms)() = nullptr;
};

/* A TG filter as the real parent reads one: comma-separated tokens, each
 * an exact number, a decimal prefix ending in "*" or an inclusive range
 * "a-b"; tokens it cannot read are left out, and no token at all passes
 * every TG. */
class TgFilter {
public:
	explicit TgFilter(const std::string &text = "");
	bool passes(uint32_t tg) const;

private:
	struct Entry {
		enum { exact, prefix, range } kind;
		uint32_t lo = 0, hi = 0;
		std::string digits;
	};
	std::vector<Entry> entries_;
};

/* Per-satellite state, as the parent keeps it. */
struct Satellite {
	int conn = 0;
	std::string id;
	bool authed = false;
	std::string filter;
	std::map<std::string, std::string> status;   /* ClientStatus by callsign */
	size_t ignored_before_hello = 0;             /* frames it sent before its Hello */
	std::vector<std::string> nodes;              /* names of its last NodeList */
	size_t node_lists = 0;
};

class Parent {
public:
	explicit Parent(Options opt);
	~Parent();
	Parent(const Parent &) = delete;
	Parent &operator=(const Parent &) = delete;

	/* Listens on 127.0.0.1 and starts serving; false when it cannot. */
	bool start();
	void stop();
	int port() const { return port_; }

	/* One line per event (connect, Hello ok/failed, filter, talks, ...). */
	void on_event(std::function<void(const std::string &)> cb);

	/* ---- Misbehaviour ---- */
	void hello_mode(HelloMode m, int heartbeats_first = 2, uint16_t other_type = 117);
	/* Bytes written in the same write as its Hello, right behind it. */
	void after_hello(const std::string &bytes);
	/* Stops reading every established connection (TCP stays up). */
	void stall(bool on);
	/* Drops (share_drop) or swaps with the next (share_swap) Audio frames
	 * that the parent sends, drawn from a seeded generator.  TCP shows a
	 * satellite no gap where a frame went missing; with mark_drops a
	 * dropped frame leaves an Audio frame without a packet in its place,
	 * so the satellite sees the loss as such. */
	void audio_faults(double share_drop, double share_swap, uint32_t seed, bool mark_drops = false);

	/* ---- Acting ---- */
	/* Sends a frame to every authenticated satellite. */
	void send_all(uint16_t type, const std::string &payload);
	/* Raw bytes to every authenticated satellite (garbage, odd headers). */
	void send_raw(const std::string &bytes);
	void talker_start(uint32_t tg, const std::string &callsign);
	void talker_stop(uint32_t tg);
	/* One Audio frame of raw Opus bytes, through the audio faults. */
	void audio(uint32_t tg, const std::string &opus);
	/* A whole talk: TalkerStart, frames of Opus-coded audio (a tone of
	 * freq Hz, or the 8 kHz mono 16-bit WAV file when wav is given),
	 * TalkerStop, paced at 20 ms when paced is set.  Returns frames sent. */
	int talk(uint32_t tg, const std::string &callsign, int frames, double freq = 440.0,
		const std::string &wav = "", bool paced = false);
	/* A NodeList of count nodes whose node info is info_size bytes each. */
	void big_node_list(int count, size_t info_size);
	/* The parent's own nodes (its local clients), in every roster it sends
	 * from now on. */
	void local_nodes(std::vector<ss_peer_node> nodes);
	/* Count nodes on TG tg with info_size bytes of node info each, named
	 * NODE0000 on. */
	static std::vector<ss_peer_node> made_up_nodes(int count, size_t info_size, uint32_t tg = 240);
	/* Closes every established connection. */
	void close_all();

	/* ---- Looking ---- */
	std::vector<Received> received() const;
	void clear_received();
	/* Off: frames are only counted, not kept (long runs). */
	void keep_received(bool on);
	size_t count(uint16_t type) const;
	int accepted() const;
	int authenticated() const;
	std::vector<Satellite> satellites() const;
	/* Waits up to timeout_ms (real time) for pred, checked on every frame
	 * and event and every 20 ms. */
	bool wait_for(const std::function<bool()> &pred, int timeout_ms = 10000) const;

private:
	struct Conn;
	void serve();
	void accept_one();
	bool read_conn(Conn &c);
	void handle(Conn &c, uint16_t type, const std::string &payload);
	void hello(Conn &c, const std::string &payload);
	void relay(Conn &from, uint16_t type, uint32_t tg, const std::string &payload, bool to_sender);
	/* The roster goes out half a second after the last event that changed
	 * it or brought a new satellite, as the real parent debounces it. */
	void schedule_roster();
	void send_roster();
	bool write_conn(Conn &c, uint16_t type, const std::string &payload);
	bool write_raw(Conn &c, const std::string &bytes);
	void send_audio_locked(Conn &c, const std::string &frame_payload);
	void event(const std::string &line);

	Options opt_;
	int64_t now_ms() const;
	int listen_fd_ = -1;
	int wake_[2] = {-1, -1};
	int port_ = 0;
	std::thread thread_;
	bool running_ = false;

	mutable std::mutex mu_;
	mutable std::condition_variable changed_;
	std::vector<std::unique_ptr<Conn>> conns_;
	std::vector<Received> received_;
	bool keep_received_ = true;
	std::map<uint16_t, size_t> counts_;      /* frames received by type */
	int accepted_ = 0;
	std::function<void(const std::string &)> event_cb_;
	HelloMode hello_mode_ = HelloMode::Normal;
	int heartbeats_first_ = 2;
	uint16_t other_type_ = 117;
	std::string after_hello_;
	bool stalled_ = false;
	double drop_ = 0, swap_ = 0;
	bool mark_drops_ = false;
	std::mt19937 rng_;
	std::map<int, std::string> held_audio_;  /* a frame held back to be swapped, by conn */
	std::vector<ss_peer_node> local_nodes_;
	bool roster_due_ = false;
	std::chrono::steady_clock::time_point roster_at_;
};

/* A loopback listener whose accept queue is full: connects to it never
 * complete.  For tests of unanswered connects. */
class BlackHole {
public:
	BlackHole();
	~BlackHole();
	int port() const { return port_; }

private:
	int fd_ = -1;
	int port_ = 0;
	std::vector<int> fillers_;
};

/* Payload encoders for tests. */
std::string be32(uint32_t v);
std::string be16(uint16_t v);
std::string str16(const std::string &s);
std::string frame(uint16_t type, const std::string &payload);

}  // namespace vesk_parent

#endif
