/* The exchange at connect, and what the satellite does with a parent that
 * answers its Hello wrongly or not at all. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "link_fixture.h"
#include "support/case_name.h"
#include "trunk/worker_link.h"
#include "trunk/worker_rx.h"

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

	/* Heartbeats before the Hello: the first answered, the rest that came
	 * within the second not. */
	std::vector<uint16_t> want = {SS_MSG_HELLO};
	if (c.heartbeats_before) {
		want.push_back(SS_MSG_HEARTBEAT);
	}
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

	/* Then a Heartbeat every ten seconds and nothing else: the NodeList
	 * goes out again only when what it carries changes.  The parent's own
	 * Heartbeats, sent when it has been quiet, are not answered: ours
	 * went out within the second. */
	settle();
	const size_t beats = count_from(1, SS_MSG_HEARTBEAT);
	for (int round = 1; round <= 2; round++) {
		advance_live(8000);
		EXPECT_EQ(count_from(1, SS_MSG_HEARTBEAT), beats + round - 1) << "early at round " << round;
		advance_live(2000);
		EXPECT_TRUE(wait([&] { return count_from(1, SS_MSG_HEARTBEAT) == beats + round; })) << round;
	}
	settle();
	EXPECT_EQ(count_from(1, SS_MSG_HEARTBEAT), beats + 2) << "no heartbeat ping-pong";
	EXPECT_EQ(count_from(1, SS_MSG_NODE_LIST), 1u);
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

/* A list of resolved addresses: 127.0.0.1 on each port in turn. */
class Addresses {
public:
	explicit Addresses(std::vector<int> ports) : addr_(ports.size()), ai_(ports.size())
	{
		for (size_t i = 0; i < ports.size(); i++) {
			addr_[i].sin_family = AF_INET;
			addr_[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			addr_[i].sin_port = htons((uint16_t) ports[i]);
			ai_[i].ai_family = AF_INET;
			ai_[i].ai_socktype = SOCK_STREAM;
			ai_[i].ai_addr = (struct sockaddr *) &addr_[i];
			ai_[i].ai_addrlen = sizeof(addr_[i]);
			ai_[i].ai_next = i + 1 < ports.size() ? &ai_[i + 1] : nullptr;
		}
	}
	const struct addrinfo *list() const { return &ai_[0]; }

private:
	std::vector<struct sockaddr_in> addr_;
	std::vector<struct addrinfo> ai_;
};

/* A port nobody listens on. */
int closed_port()
{
	int probe = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	bind(probe, (struct sockaddr *) &a, sizeof(a));
	getsockname(probe, (struct sockaddr *) &a, &len);
	close(probe);
	return ntohs(a.sin_port);
}

class Several : public link_test {
protected:
	void SetUp() override
	{
		link_test::SetUp();
		ASSERT_EQ(svx_rx_init(&rx_), 0);
		t_ = trunk_without_worker();
		t_->running = 1;
	}
	void TearDown() override
	{
		worker_close_sock(t_);
		t_->running = 0;
		svx_rx_free(&rx_);
		link_test::TearDown();
	}
	/* One connection attempt over the list, on a thread of its own. */
	std::thread dial(const Addresses &a, std::atomic<int> *result)
	{
		*result = -1;
		return std::thread([this, &a, result] { *result = worker_connect_list(t_, &rx_, a.list()); });
	}

	svx_rx rx_{};
	svx_trunk *t_ = nullptr;
};

TEST_F(Several, EveryResolvedAddressIsTried)
{
	const Addresses a({closed_port(), parent.port()});
	EXPECT_EQ(worker_connect_list(t_, &rx_, a.list()), WORKER_CONNECTED);
	EXPECT_EQ(parent.accepted(), 1);
	EXPECT_GE(t_->sock, 0);
}

/* The parent's name resolves to several addresses and the first never
 * answers: that costs the connect wait once, not at every reconnect. */
TEST_F(Several, AFirstAddressThatNeverAnswersCostsTheWaitOnce)
{
	vesk_parent::BlackHole hole;
	const Addresses a({hole.port(), parent.port()});
	standin::clock_freeze();
	std::atomic<int> r;
	std::thread first = dial(a, &r);
	settle(200);
	standin::clock_advance_ms(10000);
	first.join();
	ASSERT_EQ(r.load(), WORKER_CONNECTED);
	EXPECT_TRUE(standin::log_has("VESK[sat1]: connect timeout\n"));
	worker_close_sock(t_);

	std::thread again = dial(a, &r);
	EXPECT_TRUE(wait([&] { return r.load() == WORKER_CONNECTED; }, 2000)) << "the dead address was waited for again";
	if (r.load() != WORKER_CONNECTED) {
		standin::clock_advance_ms(10000);
	}
	again.join();
	EXPECT_EQ(parent.accepted(), 2);
}

/* An address that takes the connection but refuses our Hello does not keep
 * the next one from being tried. */
TEST_F(Several, AnAddressThatRefusesTheHelloDoesNotStarveTheNext)
{
	vesk_parent::Parent refusing(parent_options());
	refusing.hello_mode(HelloMode::WrongSecret);
	ASSERT_TRUE(refusing.start());
	const Addresses a({refusing.port(), parent.port()});
	EXPECT_EQ(worker_connect_list(t_, &rx_, a.list()), WORKER_CONNECTED);
	EXPECT_TRUE(standin::log_has("VESK[sat1]: parent Hello auth FAILED (bad secret?)\n"));
	EXPECT_EQ(refusing.accepted(), 1);
	EXPECT_EQ(parent.accepted(), 1);
	EXPECT_EQ(t_->conn_id, 2u) << "one connection each";

	/* The next attempt starts where the Hello was taken. */
	worker_close_sock(t_);
	EXPECT_EQ(worker_connect_list(t_, &rx_, a.list()), WORKER_CONNECTED);
	EXPECT_EQ(refusing.accepted(), 1);
	EXPECT_EQ(parent.accepted(), 2);
	refusing.stop();
}

}  // namespace
