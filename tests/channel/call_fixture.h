/*
 * Calls in the stand-in host with the driver linked in: a configuration
 * directory, a trunk whose socket is one end of a socketpair (the test
 * reads the reflector's side from the other end), and helpers that make
 * and inspect channels.
 */
#ifndef VESK_TEST_CALL_FIXTURE_H
#define VESK_TEST_CALL_FIXTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "host_api.h"

#include "mutex_guard.h"
#include "audio/codec.h"
#include "channel/pvt.h"
#include "proto/buf.h"
#include "proto/satellite.h"
#include "standin/host.h"
#include "support/conf_dir.h"
#include "trunk/trunk.h"

namespace call_test {

/* One message the reflector side received. */
struct Msg {
	uint16_t type;
	std::vector<uint8_t> payload;

	uint32_t tg() const
	{
		uint32_t v = 0;
		ss_parse_peer_tg(payload.data(), payload.size(), &v);
		return v;
	}
	std::string talker() const
	{
		uint32_t tg = 0;
		char name[64] = "";
		ss_parse_peer_talker_start(payload.data(), payload.size(), &tg, name, sizeof(name));
		return name;
	}
	std::vector<uint8_t> opus() const
	{
		const uint8_t *pkt = nullptr;
		size_t len = 0;
		ss_parse_peer_audio(payload.data(), payload.size(), &pkt, &len);
		return std::vector<uint8_t>(pkt, pkt + len);
	}
};

/* The driver is registered once for the whole test program. */
class DriverEnvironment : public ::testing::Environment {
public:
	void SetUp() override
	{
		ASSERT_EQ(standin::module_load("chan_vesk"), standin::ModuleResult::Success);
	}
};

/* vesk.conf with two sections on the endpoint the fixture's trunk stands
 * for, and one on another endpoint; settings go into [settings], extra
 * lines into [club].  Both give the caller nothing while nothing plays, so
 * that what a call plays can be told from the silence between talks. */
inline std::string base_conf(const std::string &settings = "", const std::string &extra = "")
{
	/* extra comes first: the first of two equal keys counts. */
	return "[settings]\n" + settings + "[club]\n" + extra +
	       "host=127.0.0.1\nport=5300\nsatellite_id=sat\npassword=pw\ntg=240\n"
	       "callsign=QX7ABC\njitter=20\ntx_hold=0\nidle_audio=no\n"
	       "[club2]\nhost=127.0.0.1\nport=5300\nsatellite_id=sat\npassword=pw\ntg=240\n"
	       "callsign=QX7DEF\ntx_hold=0\nidle_audio=no\n"
	       "[far]\nhost=127.0.0.2\nport=5300\nsatellite_id=sat\npassword=pw\ntg=91\n"
	       "[otherpw]\nhost=127.0.0.1\nport=5300\nsatellite_id=sat\npassword=other\ntg=240\n";
}

/* The whole frames at the start of bytes; *used gets their length. */
inline std::vector<Msg> whole_frames(const std::vector<uint8_t> &bytes, size_t *used)
{
	std::vector<Msg> out;
	size_t at = 0;
	for (;;) {
		uint16_t type = 0;
		const uint8_t *payload = nullptr;
		size_t len = 0;
		const size_t n = svx_parse_tcp(bytes.data() + at, bytes.size() - at, &type, &payload, &len);
		if (!n) {
			break;
		}
		out.push_back(Msg{type, std::vector<uint8_t>(payload, payload + len)});
		at += n;
	}
	*used = at;
	return out;
}

class CallTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::reset();
		standin::set_verbosity(3);
		conf_.conf(base_conf());
		trunk_ = make_socket_trunk("127.0.0.1", 5300, "sat", "pw", &peer_);
	}

	void TearDown() override
	{
		channels_.clear(); /* hangs every channel up */
		trunk_stop_all();
		close(peer_);
		standin::reset();
	}

	/* A connected trunk whose socket's other end is *peer; standing, so
	 * hanging up its channels keeps it. */
	static svx_trunk *make_socket_trunk(const char *host, int port, const char *login, const char *password,
		int *peer)
	{
		svx_endpoint e = {};
		ast_copy_string(e.host, host, sizeof(e.host));
		e.port = port;
		ast_copy_string(e.login, login, sizeof(e.login));
		ast_copy_string(e.password, password, sizeof(e.password));
		int sv[2];
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		fcntl(sv[1], F_SETFL, O_NONBLOCK);
		svx_mutex_guard g(&svx_trunks_lock);
		svx_trunk *t = trunk_create(&e);
		t->sock = sv[0];
		t->standing = 1;
		t->conn_id = 1;
		t->connected = 1;
		*peer = sv[1];
		return t;
	}

	/* Requests and answers a channel; kept until the test ends. */
	standin::Channel &dial(const std::string &arg, const std::string &caller = "")
	{
		int cause = 0;
		channels_.push_back(standin::request("VESK/" + arg, caller, {}, &cause));
		standin::Channel &c = channels_.back();
		EXPECT_TRUE(c) << arg << " cause " << cause;
		if (c) {
			EXPECT_EQ(standin::call(c), 0);
			standin::take_queued(c); /* the answer */
		}
		return c;
	}

	static svx_pvt *pvt(standin::Channel &c) { return static_cast<svx_pvt *>(ast_channel_tech_pvt(c.get())); }

	/* What the link worker does for audio frames waiting to go out
	 * together (this trunk has none): sends them once they are due. */
	static void send_waiting_audio(svx_trunk *t)
	{
		for (int ms; (ms = svx_tcp_flush_due(t)) >= 0;) {
			std::this_thread::sleep_for(std::chrono::milliseconds(ms));
		}
	}

	/* Every whole message the reflector side has received so far. */
	std::vector<Msg> received()
	{
		send_waiting_audio(trunk_);
		uint8_t chunk[65536];
		for (;;) {
			ssize_t n = read(peer_, chunk, sizeof(chunk));
			if (n <= 0) {
				break;
			}
			pending_.insert(pending_.end(), chunk, chunk + n);
		}
		size_t used = 0;
		std::vector<Msg> out = whole_frames(pending_, &used);
		pending_.erase(pending_.begin(), pending_.begin() + used);
		return out;
	}

	/* The types of what the reflector side received, Audio left out. */
	std::vector<uint16_t> signalling()
	{
		std::vector<uint16_t> out;
		for (const Msg &m : received()) {
			if (m.type != SS_MSG_AUDIO) {
				out.push_back(m.type);
			}
		}
		return out;
	}

	/* A received packet for c, as the link worker queues it. */
	void deliver(standin::Channel &c, const std::vector<uint8_t> &opus)
	{
		svx_pvt *p = pvt(c);
		svx_mutex_guard g(&p->trunk->nodes_lock);
		svx_rxq_push(p, opus.data(), opus.size());
	}

	/* Writes n blocks of silence (the caller's clock): a caller's frames
	 * come as long apart as they last, so the host clock moves on by each
	 * frame's length after it is written. */
	static void write_silence(standin::Channel &c, int n = 1, int samples = 160)
	{
		for (int i = 0; i < n; i++) {
			standin::write_voice(c, std::vector<int16_t>(samples, 0));
			standin::clock_advance_ms(samples / 8);
		}
	}

	/* Writes n blocks of silence at once, the host clock left where a test
	 * that runs the clock itself has put it. */
	static void write_now(standin::Channel &c, int n = 1)
	{
		for (int i = 0; i < n; i++) {
			standin::write_voice(c, std::vector<int16_t>(160, 0));
		}
	}

	conf_dir conf_;
	svx_trunk *trunk_ = nullptr;
	int peer_ = -1;
	std::vector<uint8_t> pending_;
	std::deque<standin::Channel> channels_;
};

/* Counts of the three tables a failed request must leave alone. */
struct TableCounts {
	int channels = 0, trunks = 0, nodes = 0;
	bool operator==(const TableCounts &o) const
	{
		return channels == o.channels && trunks == o.trunks && nodes == o.nodes;
	}
};

inline TableCounts table_counts()
{
	TableCounts c;
	c.channels = svx_active_channels();
	svx_mutex_guard g(&svx_trunks_lock);
	for (svx_trunk *t : svx_trunks) {
		if (t) {
			c.trunks++;
			svx_mutex_guard n(&t->nodes_lock);
			for (svx_pvt *p : t->nodes) {
				c.nodes += p != nullptr;
			}
		}
	}
	return c;
}

/* Opus packets of consecutive 20 ms blocks of signal. */
inline std::vector<std::vector<uint8_t>> encode_blocks(const std::vector<int16_t> &signal, int bitrate = 16000)
{
	svx_encoder *enc = svx_encoder_new(bitrate, 5);
	std::vector<std::vector<uint8_t>> out;
	for (size_t at = 0; at + 160 <= signal.size(); at += 160) {
		uint8_t pkt[512];
		int n = svx_encode(enc, signal.data() + at, pkt, sizeof(pkt));
		out.emplace_back(pkt, pkt + (n > 0 ? n : 0));
	}
	svx_encoder_free(enc);
	return out;
}

}  // namespace call_test

#endif
