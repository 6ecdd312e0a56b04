/* Satellite links to the real parent (the reflector built from upstream
 * source), made entirely with the module's own protocol code.  Besides the
 * login and the relay of a talk between two satellites, these pin down what
 * the real parent does that the link worker relies on. */
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/codec.h"
#include "interop/frame_conn.h"
#include "proto/satellite.h"
#include "support/case_name.h"
#include "support/real_parent.h"

namespace {

const char SAT_A[] = "SATA";
const char SECRET_A[] = "alpha secret";
const char SAT_B[] = "SATB";
const char SECRET_B[] = "beta-7";
const char CALL_A[] = "QX1AAA";
const char CALL_B[] = "QX2BBB";
const uint32_t TG = 240;
const uint32_t TG_OUTSIDE = 91;
const char FILTER[] = "240";
const int WAIT_MS = 10000;
/* The parent's periodic noise, skipped where a test waits for one message. */
const std::vector<uint16_t> BACKGROUND = {SS_MSG_HEARTBEAT, SS_MSG_NODE_LIST};

long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

uint32_t leading_tg(const frame &f)
{
	uint32_t tg = 0;
	EXPECT_EQ(ss_parse_peer_tg(f.payload.data(), f.payload.size(), &tg), 1);
	return tg;
}

/* One satellite's side of a link. */
class satellite : public frame_conn {
public:
	using frame_conn::frame_conn;

	bool send_hello(const char *id, const char *secret, int flag)
	{
		uint8_t nonce[SS_NONCE_LEN];
		if (RAND_bytes(nonce, sizeof nonce) != 1)
			return false;
		ss_build_peer_hello(msg(), id, "", 0, secret, nonce, sizeof nonce, flag);
		return send_msg(SS_MSG_HELLO);
	}
	bool talker_start(uint32_t tg, const char *callsign)
	{
		ss_build_peer_talker_start(msg(), tg, callsign);
		return send_msg(SS_MSG_TALKER_START);
	}
	bool talker_stop(uint32_t tg)
	{
		ss_build_peer_talker_stop(msg(), tg);
		return send_msg(SS_MSG_TALKER_STOP);
	}
	bool audio(uint32_t tg, const std::vector<uint8_t> &packet)
	{
		ss_build_peer_audio(msg(), tg, packet.data(), packet.size());
		return send_msg(SS_MSG_AUDIO);
	}
	bool flush(uint32_t tg)
	{
		ss_build_peer_flush(msg(), tg);
		return send_msg(SS_MSG_FLUSH);
	}
	bool heartbeat()
	{
		ss_build_peer_heartbeat(msg());
		return send_msg(SS_MSG_HEARTBEAT);
	}
};

/* Opus packets of a 1 kHz tone, made with the module's codec wrapper. */
std::vector<std::vector<uint8_t>> tone_packets(int count)
{
	std::vector<std::vector<uint8_t>> packets;
	svx_encoder *enc = svx_encoder_new(16000, 5);
	if (!enc)
		return packets;
	int16_t pcm[SVX_FRAME_SAMPLES];
	for (int n = 0; n < count; n++) {
		for (int i = 0; i < SVX_FRAME_SAMPLES; i++)
			pcm[i] = static_cast<int16_t>(8000 * std::sin((n * SVX_FRAME_SAMPLES + i) * 2 * M_PI * 1000 / 8000));
		unsigned char out[512];
		const int len = svx_encode(enc, pcm, out, sizeof out);
		if (len <= 0)
			break;
		packets.emplace_back(out, out + len);
	}
	svx_encoder_free(enc);
	return packets;
}

class RealParent : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string why = real_parent::unavailable();
		if (!why.empty())
			GTEST_SKIP() << why;
		ASSERT_TRUE(parent_.start()) << parent_.why();
	}

	void TearDown() override
	{
		if (HasFailure())
			std::cerr << "--- real parent's log ---\n" << parent_.log();
	}

	/* The parent's view of one satellite in its /status, null if absent. */
	nlohmann::json status_of(const char *id)
	{
		const nlohmann::json s = nlohmann::json::parse(parent_.status(), nullptr, false);
		if (s.is_discarded() || !s.contains("satellites") || !s["satellites"].contains(id))
			return nullptr;
		return s["satellites"][id];
	}

	/* What a link worker sends at connect: Hello both ways (the parent's
	 * checked with our secret), then Filter, a ClientStatus and a NodeList
	 * of one node.  Returns once the parent shows the filter and the node,
	 * so later messages of other links meet the filter in force. */
	void log_in(satellite &sat, const char *id, const char *secret, const char *callsign,
		ss_peer_hello *parent_hello = nullptr)
	{
		ASSERT_TRUE(sat.connected());
		ASSERT_TRUE(sat.send_hello(id, secret, 1));
		frame f;
		ASSERT_TRUE(sat.read_frame(&f, {SS_MSG_HEARTBEAT}, WAIT_MS)) << "no answer to " << id << "'s Hello";
		ASSERT_EQ(f.type, SS_MSG_HELLO);
		ss_peer_hello h;
		ASSERT_EQ(ss_parse_peer_hello(f.payload.data(), f.payload.size(), &h), 1);
		ASSERT_EQ(ss_verify_peer_hello(secret, &h), 1) << "the parent's Hello does not verify";
		if (parent_hello)
			*parent_hello = h;

		ss_build_peer_filter(sat.msg(), FILTER);
		ASSERT_TRUE(sat.send_msg(SS_MSG_FILTER));
		ss_build_peer_client_status(sat.msg(), callsign, "{\"sw\":\"chan_vesk\",\"tg\":240}");
		ASSERT_TRUE(sat.send_msg(SS_MSG_CLIENT_STATUS));
		ss_peer_node node{};
		strcpy(node.callsign, callsign);
		node.tg = TG;
		ss_build_peer_node_list(sat.msg(), &node, 1);
		ASSERT_TRUE(sat.send_msg(SS_MSG_NODE_LIST));

		nlohmann::json seen;
		for (const long deadline = now_ms() + WAIT_MS; now_ms() < deadline;) {
			seen = status_of(id);
			if (seen.is_object() && seen.value("filter", "") == FILTER && seen.contains("nodes") &&
				seen["nodes"].size() == 1)
				return;
			struct timespec pause = {0, 50 * 1000000L};
			nanosleep(&pause, nullptr);
		}
		FAIL() << "the parent never showed " << id << "'s filter and node; its status: " << seen.dump();
	}

	real_parent parent_{{{SAT_A, SECRET_A}, {SAT_B, SECRET_B}}, true};
};

} // namespace

TEST_F(RealParent, HelloIsVerifiedBothWays)
{
	satellite a(parent_.port());
	ss_peer_hello h;
	ASSERT_NO_FATAL_FAILURE(log_in(a, SAT_A, SECRET_A, CALL_A, &h));
	EXPECT_STREQ(h.id, "PARENT");
	EXPECT_EQ(h.nonce_len, 20u);
	EXPECT_EQ(h.digest_len, 20u);
	EXPECT_EQ(h.flag, 0);
	EXPECT_EQ(ss_verify_peer_hello(SECRET_B, &h), 0);

	/* The parent took our Hello, Filter and NodeList as they are meant. */
	const nlohmann::json s = status_of(SAT_A);
	EXPECT_EQ(s.value("authenticated", false), true) << s.dump();
	ASSERT_TRUE(s.contains("nodes") && s["nodes"].size() == 1) << s.dump();
	EXPECT_EQ(s["nodes"][0].value("callsign", ""), CALL_A);
	EXPECT_EQ(s["nodes"][0].value("tg", 0u), TG);
}

/* A TalkerStop from any satellite ends the talk on its TG, whoever holds
 * it: the holder hears the stop too.  So a link must never send a stop for
 * a talk it no longer holds. */
TEST_F(RealParent, AnySatellitesTalkerStopEndsTheTalkOnItsTg)
{
	satellite a(parent_.port()), b(parent_.port());
	ASSERT_NO_FATAL_FAILURE(log_in(a, SAT_A, SECRET_A, CALL_A));
	ASSERT_NO_FATAL_FAILURE(log_in(b, SAT_B, SECRET_B, CALL_B));
	std::vector<frame> seen;
	ASSERT_TRUE(a.talker_start(TG, CALL_A));
	ASSERT_TRUE(a.read_until(SS_MSG_TALKER_START, &seen, WAIT_MS));

	ASSERT_TRUE(b.talker_stop(TG));
	seen.clear();
	ASSERT_TRUE(a.read_until(SS_MSG_TALKER_STOP, &seen, WAIT_MS)) << "a's talk was not ended";
	EXPECT_EQ(leading_tg(seen.back()), TG);
}

/* A NodeList from one satellite reaches the others in the parent's own
 * encoding, which the module's parser reads, each node marked with the
 * satellite it stands behind. */
TEST_F(RealParent, NodeListReachesTheOtherSatellite)
{
	satellite a(parent_.port()), b(parent_.port());
	ASSERT_NO_FATAL_FAILURE(log_in(a, SAT_A, SECRET_A, CALL_A));
	ASSERT_NO_FATAL_FAILURE(log_in(b, SAT_B, SECRET_B, CALL_B));

	std::vector<ss_peer_node> nodes(64);
	for (const long deadline = now_ms() + WAIT_MS; now_ms() < deadline;) {
		frame f;
		if (!a.read_frame(&f, {SS_MSG_HEARTBEAT}, WAIT_MS))
			break;
		ASSERT_EQ(f.type, SS_MSG_NODE_LIST);
		const int n = ss_parse_peer_node_list(f.payload.data(), f.payload.size(), nodes.data(), nodes.size());
		ASSERT_GE(n, 0) << "the parent's NodeList does not parse";
		for (int i = 0; i < n; i++) {
			if (strcmp(nodes[i].callsign, CALL_B) == 0) {
				EXPECT_EQ(nodes[i].tg, TG);
				EXPECT_STREQ(nodes[i].sat_id, SAT_B);
				return;
			}
		}
	}
	FAIL() << "a never heard of b's node";
}

/* A parent that goes away closes the link; started again it is on the same
 * port and takes a fresh Hello (what a reconnecting link worker meets). */
TEST_F(RealParent, RestartedParentTakesTheSatelliteBack)
{
	satellite before(parent_.port());
	ASSERT_NO_FATAL_FAILURE(log_in(before, SAT_A, SECRET_A, CALL_A));
	parent_.stop();
	frame f;
	EXPECT_FALSE(before.read_frame(&f, BACKGROUND, WAIT_MS));
	EXPECT_TRUE(before.closed());

	ASSERT_TRUE(parent_.start()) << parent_.why();
	satellite after(parent_.port());
	ASSERT_NO_FATAL_FAILURE(log_in(after, SAT_A, SECRET_A, CALL_A));
}

namespace {

struct refused_hello {
	const char *what;
	const char *id;
	const char *secret;
	int flag;
};

/* Shown in place of the raw bytes of a case in test listings. */
void PrintTo(const refused_hello &c, std::ostream *os)
{
	*os << c.what;
}

class RealParentRefuses : public RealParent, public ::testing::WithParamInterface<refused_hello> {};

} // namespace

/* A refused Hello gets no answer at all: the parent just closes. */
TEST_P(RealParentRefuses, ClosesWithoutAnswer)
{
	const refused_hello &c = GetParam();
	satellite sat(parent_.port());
	ASSERT_TRUE(sat.connected());
	ASSERT_TRUE(sat.send_hello(c.id, c.secret, c.flag));
	frame f;
	EXPECT_FALSE(sat.read_frame(&f, {}, WAIT_MS)) << "the parent answered with type " << f.type;
	EXPECT_TRUE(sat.closed()) << "the parent kept the link open";
}

INSTANTIATE_TEST_SUITE_P(Hellos, RealParentRefuses,
	::testing::Values(refused_hello{"wrong secret", SAT_A, SECRET_B, 1},
		refused_hello{"unknown id", "NOBODY", SECRET_A, 1},
		refused_hello{"not flagged as a satellite", SAT_A, SECRET_A, 0}),
	case_name());

TEST_F(RealParent, TalkPassesToTheOtherSatelliteAndOnlyTalkerChangesEchoBack)
{
	satellite a(parent_.port()), b(parent_.port());
	ASSERT_NO_FATAL_FAILURE(log_in(a, SAT_A, SECRET_A, CALL_A));
	ASSERT_NO_FATAL_FAILURE(log_in(b, SAT_B, SECRET_B, CALL_B));
	const auto packets = tone_packets(10);
	ASSERT_EQ(packets.size(), 10u);

	/* A talk on a TG outside b's filter never reaches b. */
	ASSERT_TRUE(a.talker_start(TG_OUTSIDE, CALL_A));
	ASSERT_TRUE(a.talker_stop(TG_OUTSIDE));

	ASSERT_TRUE(a.talker_start(TG, CALL_A));
	for (const auto &p : packets)
		ASSERT_TRUE(a.audio(TG, p));
	ASSERT_TRUE(a.flush(TG));
	ASSERT_TRUE(a.talker_stop(TG));

	/* b: TalkerStart, every packet unchanged, Flush, TalkerStop. */
	frame f;
	ASSERT_TRUE(b.read_frame(&f, BACKGROUND, WAIT_MS));
	ASSERT_EQ(f.type, SS_MSG_TALKER_START);
	uint32_t tg = 0;
	char callsign[64] = "";
	ASSERT_EQ(ss_parse_peer_talker_start(f.payload.data(), f.payload.size(), &tg, callsign, sizeof callsign), 1);
	EXPECT_EQ(tg, TG) << "a talk outside the filter came through";
	EXPECT_STREQ(callsign, CALL_A);

	svx_decoder *dec = svx_decoder_new();
	ASSERT_NE(dec, nullptr);
	for (size_t n = 0; n < packets.size(); n++) {
		ASSERT_TRUE(b.read_frame(&f, BACKGROUND, WAIT_MS)) << "audio frame " << n << " missing";
		ASSERT_EQ(f.type, SS_MSG_AUDIO);
		EXPECT_EQ(leading_tg(f), TG);
		const uint8_t *packet = nullptr;
		size_t len = 0;
		ASSERT_EQ(ss_parse_peer_audio(f.payload.data(), f.payload.size(), &packet, &len), 1);
		EXPECT_EQ(std::vector<uint8_t>(packet, packet + len), packets[n]);
		int16_t pcm[480];
		EXPECT_EQ(svx_decode(dec, packet, static_cast<int>(len), pcm, 480), SVX_FRAME_SAMPLES);
	}
	svx_decoder_free(dec);
	ASSERT_TRUE(b.read_frame(&f, BACKGROUND, WAIT_MS));
	EXPECT_EQ(f.type, SS_MSG_FLUSH);
	EXPECT_EQ(leading_tg(f), TG);
	ASSERT_TRUE(b.read_frame(&f, BACKGROUND, WAIT_MS));
	EXPECT_EQ(f.type, SS_MSG_TALKER_STOP);
	EXPECT_EQ(leading_tg(f), TG);

	/* a hears its own TalkerStart and TalkerStop back, but no Audio or Flush. */
	std::vector<frame> seen;
	ASSERT_TRUE(a.read_until(SS_MSG_TALKER_STOP, &seen, WAIT_MS)) << "no TalkerStop echo";
	std::vector<uint16_t> talk;
	for (const frame &s : seen) {
		if (s.type != SS_MSG_HEARTBEAT && s.type != SS_MSG_NODE_LIST)
			talk.push_back(s.type);
	}
	EXPECT_EQ(talk, (std::vector<uint16_t>{SS_MSG_TALKER_START, SS_MSG_TALKER_STOP}));
	EXPECT_EQ(leading_tg(seen.back()), TG);
}

namespace {

struct unannounced_audio {
	const char *what;
	bool other_satellite_talks; /* a holds a talk on the TG meanwhile */
};

void PrintTo(const unannounced_audio &c, std::ostream *os)
{
	*os << c.what;
}

class RealParentDrops : public RealParent, public ::testing::WithParamInterface<unannounced_audio> {};

} // namespace

/* Audio passes only after a TalkerStart on the same link; the Flush that
 * follows still passes and marks where the Audio would have been. */
TEST_P(RealParentDrops, AudioWithoutOwnTalkerStart)
{
	satellite a(parent_.port()), b(parent_.port());
	ASSERT_NO_FATAL_FAILURE(log_in(a, SAT_A, SECRET_A, CALL_A));
	ASSERT_NO_FATAL_FAILURE(log_in(b, SAT_B, SECRET_B, CALL_B));
	if (GetParam().other_satellite_talks) {
		std::vector<frame> echo;
		ASSERT_TRUE(a.talker_start(TG, CALL_A));
		ASSERT_TRUE(a.read_until(SS_MSG_TALKER_START, &echo, WAIT_MS));
	}
	const auto packets = tone_packets(3);
	for (const auto &p : packets)
		ASSERT_TRUE(b.audio(TG, p));
	ASSERT_TRUE(b.flush(TG));

	std::vector<frame> seen;
	ASSERT_TRUE(a.read_until(SS_MSG_FLUSH, &seen, WAIT_MS)) << "b's Flush never came";
	for (const frame &f : seen)
		EXPECT_NE(f.type, SS_MSG_AUDIO) << "unannounced Audio was relayed";
	EXPECT_EQ(leading_tg(seen.back()), TG);
}

INSTANTIATE_TEST_SUITE_P(Talks, RealParentDrops,
	::testing::Values(unannounced_audio{"no talk at all", false},
		unannounced_audio{"talk held by the other satellite", true}),
	case_name());

/* The parent never answers a Heartbeat, but sends its own once it has sent
 * nothing for 10 s; so a satellite hears something at least every ~10 s. */
TEST_F(RealParent, SendsHeartbeatOnlyAfterTenSecondsOfSilence)
{
	satellite a(parent_.port());
	ASSERT_NO_FATAL_FAILURE(log_in(a, SAT_A, SECRET_A, CALL_A));
	const long start = now_ms();
	ASSERT_TRUE(a.heartbeat());

	/* Our second Heartbeat (after 5 s) keeps the parent from dropping us;
	 * what came before 6 s can only be an answer, which must not exist. */
	bool second_sent = false;
	long heard_at = -1;
	while (heard_at < 0 && now_ms() - start < 30000) {
		if (!second_sent && now_ms() - start >= 5000) {
			ASSERT_TRUE(a.heartbeat());
			second_sent = true;
		}
		frame f;
		if (a.read_frame(&f, {SS_MSG_NODE_LIST}, 500)) {
			ASSERT_EQ(f.type, SS_MSG_HEARTBEAT) << "unexpected message";
			EXPECT_EQ(f.payload.size(), 0u);
			heard_at = now_ms() - start;
		}
		ASSERT_FALSE(a.closed()) << "the parent dropped the link";
	}
	ASSERT_GE(heard_at, 0) << "no Heartbeat from the parent in 30 s";
	EXPECT_GE(heard_at, 6000) << "a Heartbeat came back as an answer";
}
