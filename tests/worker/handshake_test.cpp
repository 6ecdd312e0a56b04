/* The exchange at connect, and what the satellite does with a parent that
 * answers its Hello wrongly or not at all. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <nlohmann/json.hpp>

#include "link_fixture.h"
#include "support/case_name.h"
#include "trunk/worker_link.h"

namespace {

using Handshake = link_test;
using vesk_parent::HelloMode;

/* The types connection 1 sent, in order. */
std::vector<uint16_t> types_from(const std::vector<vesk_parent::Received> &all, int conn)
{
	std::vector<uint16_t> out;
	for (const auto &r : all) {
		if (r.conn == conn) {
			out.push_back(r.type);
		}
	}
	return out;
}

struct ExchangeCase {
	const char *what;
	HelloMode mode;
	int heartbeats_before;
};

class Exchange : public link_test, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchange, HelloFilterOneStatusPerNodeNodeListThenBeatsEveryTenSeconds)
{
	const ExchangeCase &c = GetParam();
	parent.hello_mode(c.mode, c.heartbeats_before);
	standin::clock_freeze();
	svx_trunk *t = trunk_without_worker();
	attach("club", 240);
	attach("hub", 91);
	ASSERT_EQ(trunk_start_worker(t), 0);
	ASSERT_TRUE(wait_up(t));
	EXPECT_TRUE(standin::log_has("VESK[sat1]: CONNECTED (satellite, filter='240,91', 2 node(s))\n"));
	EXPECT_TRUE(standin::log_has("VESK[sat1]: parent id='vesk-parent' priority=0\n"));

	std::vector<uint16_t> want(c.heartbeats_before, SS_MSG_HEARTBEAT); /* each one answered */
	want.insert(want.begin(), SS_MSG_HELLO);
	for (uint16_t type : {SS_MSG_FILTER, SS_MSG_CLIENT_STATUS, SS_MSG_CLIENT_STATUS, SS_MSG_NODE_LIST}) {
		want.push_back(type);
	}
	const auto all = parent.received();
	EXPECT_EQ(types_from(all, 1), want);

	/* Our Hello: signed over its nonce with the secret, flag 1. */
	ss_peer_hello h;
	ASSERT_TRUE(ss_parse_peer_hello((const uint8_t *) all[0].payload.data(), all[0].payload.size(), &h));
	EXPECT_STREQ(h.id, "sat1");
	EXPECT_EQ(h.flag, 1);
	EXPECT_EQ(h.nonce_len, 20u);
	EXPECT_TRUE(ss_verify_peer_hello("s3cret", &h));

	const auto sats = parent.satellites();
	ASSERT_EQ(sats.size(), 1u);
	EXPECT_EQ(sats[0].filter, "240,91");
	ASSERT_EQ(sats[0].status.size(), 2u);
	for (const auto &s : sats[0].status) {
		EXPECT_TRUE(nlohmann::json::accept(s.second)) << s.first << ": " << s.second;
	}
	EXPECT_EQ(sats[0].nodes, (std::vector<std::string>{"sip-tg240", "sip-tg91"}));

	/* Nothing more until ten seconds have passed; then a Heartbeat and a
	 * NodeList, and again ten seconds later.  (Each of our Heartbeats is
	 * answered, and we answer the answer: two per round.) */
	settle();
	EXPECT_EQ(count_from(1, SS_MSG_NODE_LIST), 1u);
	const size_t beats = count_from(1, SS_MSG_HEARTBEAT);
	for (int round = 1; round <= 2; round++) {
		advance_live(8000);
		EXPECT_EQ(count_from(1, SS_MSG_NODE_LIST), (size_t) round) << "early at round " << round;
		advance_live(2000);
		ASSERT_TRUE(wait([&] { return count_from(1, SS_MSG_NODE_LIST) == 1u + round; })) << round;
		EXPECT_TRUE(wait([&] { return count_from(1, SS_MSG_HEARTBEAT) == beats + 2 * round; })) << round;
	}
	settle();
	EXPECT_EQ(count_from(1, SS_MSG_HEARTBEAT), beats + 4) << "no heartbeat ping-pong";
}

INSTANTIATE_TEST_SUITE_P(Parents, Exchange,
	::testing::Values(ExchangeCase{"plain", HelloMode::Normal, 0},
		ExchangeCase{"heartbeats_before_hello", HelloMode::HeartbeatsFirst, 3}),
	case_name());

struct FailureCase {
	const char *what;
	HelloMode mode;
	int64_t wait_ms;            /* the clock must move this far before the warning */
	std::vector<std::string> lines;
};

class FailedHandshake : public link_test, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedHandshake, WarnsAndTriesAgainAfterFiveSeconds)
{
	const FailureCase &c = GetParam();
	parent.hello_mode(c.mode);
	standin::clock_freeze();
	svx_pvt *a = attach("club", 240);
	ASSERT_TRUE(wait([&] { return parent.accepted() == 1; }));
	settle(200); /* our Hello is out (a stalled parent never reads it) */
	if (c.wait_ms) {
		settle();
		EXPECT_FALSE(standin::log_contains("expected parent Hello")) << "gave up before its time";
		standin::clock_advance_ms(c.wait_ms);
	}
	for (std::string line : c.lines) {
		const size_t at = line.find("%PORT%");
		if (at != std::string::npos) {
			line.replace(at, 6, std::to_string(parent.port()));
		}
		EXPECT_TRUE(wait_log(line)) << line;
	}
	EXPECT_FALSE(a->trunk->connected);

	/* No new attempt before five seconds; one after. */
	settle();
	EXPECT_EQ(parent.accepted(), 1);
	standin::clock_advance_ms(5000);
	EXPECT_TRUE(wait([&] { return parent.accepted() == 2; }));
	EXPECT_EQ(a->trunk->refs, 1);
}

INSTANTIATE_TEST_SUITE_P(Parents, FailedHandshake,
	::testing::Values(
		FailureCase{"wrong_secret", HelloMode::WrongSecret, 0,
			{"VESK[sat1]: parent Hello auth FAILED (bad secret?)\n"}},
		FailureCase{"other_message_first", HelloMode::OtherFirst, 0,
			{"VESK[sat1]: expected parent Hello, got 117\n"}},
		FailureCase{"stalled", HelloMode::Stall, 10000, {"VESK[sat1]: expected parent Hello, got 0\n"}},
		FailureCase{"closed_after_our_hello", HelloMode::CloseSilently, 0,
			{"VESK[sat1]: parent closed the link right after our Hello: wrong satellite_id or secret, or "
			 "port %PORT% is not the parent's [SATELLITE] LISTEN_PORT?\n",
				"VESK[sat1]: expected parent Hello, got 0\n"}}),
	case_name());

TEST_F(Handshake, FramesThatCameWithTheHelloAreHandledAtOnce)
{
	parent.after_hello(vesk_parent::frame(SS_MSG_TALKER_START, vesk_parent::be32(240) + vesk_parent::str16("FAR")));
	svx_pvt *a = attach("club", 240);
	ASSERT_TRUE(wait_up(a->trunk));
	/* The parent sends nothing more: only the bytes behind its Hello can
	 * have set the talker. */
	EXPECT_TRUE(wait([&] { return a->rx_talker.load() == 1; }));
}

TEST_F(Handshake, EveryResolvedAddressIsTried)
{
	/* A port nobody listens on, then the parent's. */
	int probe = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in dead = {};
	dead.sin_family = AF_INET;
	dead.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(dead);
	ASSERT_EQ(bind(probe, (struct sockaddr *) &dead, sizeof(dead)), 0);
	getsockname(probe, (struct sockaddr *) &dead, &len);
	close(probe);
	struct sockaddr_in live = dead;
	live.sin_port = htons((uint16_t) parent.port());

	struct addrinfo second = {};
	second.ai_family = AF_INET;
	second.ai_socktype = SOCK_STREAM;
	second.ai_addr = (struct sockaddr *) &live;
	second.ai_addrlen = sizeof(live);
	struct addrinfo first = second;
	first.ai_addr = (struct sockaddr *) &dead;
	first.ai_next = &second;

	int peer;
	svx_trunk *t = socket_trunk(ep, &peer);
	{
		svx_mutex_guard g(&t->tcp_lock);
		close(t->sock);
		t->sock = -1;
	}
	t->running = 1;
	const int fd = worker_connect_addrs(t, &first);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(t->sock, fd);
	EXPECT_TRUE(wait([&] { return parent.accepted() == 1; }));
	t->running = 0;
}

}  // namespace
