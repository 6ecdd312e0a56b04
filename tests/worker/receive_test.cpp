/* What the parent may send that a satellite must survive: bad frames, a
 * NodeList larger than any fixed buffer, node lists it already knows. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include "link_fixture.h"
#include "support/case_name.h"
#include "trunk/worker_rx.h"

namespace {

using Receive = link_test;

/* The largest frame the parent sends once the Hellos are exchanged (its
 * limit for authenticated links, 4 MiB). */
constexpr uint32_t kParentLimit = 4u * 1024 * 1024;

struct BadFrameCase {
	const char *what;
	std::string bytes;
};

class BadFrame : public link_test, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrame, EndsTheConnectionOnceAndTheTrunkLivesOn)
{
	svx_pvt *a = attach("club", 240);
	svx_pvt *b = attach("other", 91);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));

	parent.send_raw(GetParam().bytes);
	EXPECT_TRUE(wait_log("VESK[sat1]: malformed frame from parent, reconnecting\n"));
	ASSERT_TRUE(wait_up(t, 2));
	settle();
	EXPECT_EQ(parent.accepted(), 2) << "one reconnect, no loop";
	EXPECT_EQ(t->refs, 2);
	EXPECT_EQ(b->trunk, t);
}

INSTANTIATE_TEST_SUITE_P(Frames, BadFrame,
	::testing::Values(BadFrameCase{"length_beyond_limit", vesk_parent::be32(kParentLimit + 1) + std::string("\x00\x78", 2)},
		BadFrameCase{"length_one", std::string("\x00\x00\x00\x01\x78", 5)},
		BadFrameCase{"garbage", std::string("\xff\xfe\xfd\xfc garbage", 12)}),
	case_name());

TEST_F(Receive, NodeListOfTwoHundredKilobytesKeepsTheLinkAndTheFirst64Names)
{
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));

	parent.big_node_list(200, 1000);
	/* The parse keeps the first 64 entries. */
	ASSERT_TRUE(wait([&] { return locked(t, [&] { return t->rx_node_count; }) == 64; }));
	EXPECT_TRUE(standin::log_has("VESK[sat1]: NodeList RX 64 node(s)\n"));
	svx_mutex_guard g(&t->nodes_lock);
	ASSERT_EQ(t->remote_count, 64);
	EXPECT_STREQ(t->remote_nodes[0], "NODE000");
	EXPECT_STREQ(t->remote_nodes[63], "NODE063");
	EXPECT_TRUE(t->connected);
	EXPECT_EQ(parent.accepted(), 1);
}

/* The parent sends its roster after every Hello, filtered only by our
 * filter: a busy network fills it up to the parent's frame limit. */
TEST_F(Receive, NodeListJustUnderTheParentsLimitKeepsTheLink)
{
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));

	std::vector<ss_peer_node> nodes(1100);
	for (size_t i = 0; i < nodes.size(); i++) {
		snprintf(nodes[i].callsign, sizeof(nodes[i].callsign), "NODE%04zu", i);
		nodes[i].tg = 240;
		memset(nodes[i].node_info, 'x', sizeof(nodes[i].node_info) - 1);
	}
	std::string payload;
	for (size_t n = nodes.size(); n > 0; n--) {
		svx_buf b = {};
		ss_build_peer_node_list(&b, nodes.data(), n);
		payload.assign((const char *) b.data, b.len);
		svx_buf_free(&b);
		if (payload.size() + 2 <= kParentLimit) {
			break;
		}
	}
	ASSERT_GT(payload.size() + 2, kParentLimit - 8192) << "just under the limit";
	parent.send_all(SS_MSG_NODE_LIST, payload);
	ASSERT_TRUE(wait([&] { return locked(t, [&] { return t->remote_count; }) == 64; }));
	parent.send_all(SS_MSG_NODE_LIST, payload);
	settle();
	EXPECT_TRUE(t->connected);
	EXPECT_EQ(parent.accepted(), 1);
	EXPECT_FALSE(standin::log_contains("malformed"));
}

/* The real parent sends its roster half a second after every Hello: a
 * network busy enough fills it to the parent's limit, and every reconnect
 * gets it again. */
TEST_F(Receive, ARosterNearTheParentsLimitAfterEveryHelloKeepsTheLink)
{
	std::vector<ss_peer_node> nodes = vesk_parent::Parent::made_up_nodes(1016, sizeof(ss_peer_node::node_info) - 1);
	svx_buf b = {};
	ss_build_peer_node_list(&b, nodes.data(), nodes.size());
	ASSERT_LE(b.len + 2, kParentLimit);
	ASSERT_GT(b.len + 2, kParentLimit - 8192);
	svx_buf_free(&b);

	vesk_parent::Options o = parent_options();
	o.roster = true;
	vesk_parent::Parent busy(o);
	busy.local_nodes(nodes);
	ASSERT_TRUE(busy.start());
	svx_endpoint e = make_endpoint("127.0.0.1", busy.port(), "sat1", "s3cret");
	svx_pvt *a = channel("club", 240);
	ASSERT_EQ(trunk_attach(a, &e, "club"), 0);
	svx_trunk *t = a->trunk;
	for (unsigned conn = 1; conn <= 2; conn++) {
		ASSERT_TRUE(wait([&] { return t->conn_id == conn && locked(t, [&] { return t->rx_node_count; }) == 64; }))
			<< "roster on connection " << conn;
		settle();
		EXPECT_TRUE(t->connected);
		EXPECT_EQ(t->conn_id, conn);
		locked(t, [&] { return t->rx_node_count = 0; });
		busy.close_all();
	}
	EXPECT_FALSE(standin::log_contains("malformed"));
	trunk_detach(a);
	busy.stop();
}

/* A parent (or a proxy) that answers every Heartbeat would play ping-pong
 * with us: one answer a second at most. */
TEST_F(Receive, HeartbeatsAreAnsweredAtMostOnceASecond)
{
	standin::clock_freeze();
	int peer;
	svx_trunk *t = socket_trunk(ep, &peer);
	t->conn_id = 1;
	t->connected = 1;
	fcntl(peer, F_SETFL, O_NONBLOCK);
	svx_rx rx;
	ASSERT_EQ(svx_rx_init(&rx), 0);
	std::string beats;
	for (int i = 0; i < 50; i++) {
		beats += vesk_parent::frame(SS_MSG_HEARTBEAT, "");
	}
	auto answers = [&] {
		size_t n = 0;
		uint16_t type;
		std::string payload;
		struct pollfd p = {peer, POLLIN, 0};
		while (poll(&p, 1, 0) == 1 && read_frame(peer, &type, &payload)) {
			n += type == SS_MSG_HEARTBEAT;
		}
		return n;
	};
	ASSERT_EQ(worker_receive(t, &rx, (const uint8_t *) beats.data(), beats.size()), 0);
	EXPECT_EQ(answers(), 1u);
	standin::clock_advance_ms(999);
	ASSERT_EQ(worker_receive(t, &rx, (const uint8_t *) beats.data(), beats.size()), 0);
	EXPECT_EQ(answers(), 0u);
	standin::clock_advance_ms(1);
	ASSERT_EQ(worker_receive(t, &rx, (const uint8_t *) beats.data(), beats.size()), 0);
	EXPECT_EQ(answers(), 1u);
	svx_rx_free(&rx);
}

/* The receive path without a socket: a NodeList arriving in pieces, then
 * the same names again in another letter case. */
TEST_F(Receive, KnownNamesInAnyCaseChangeNothing)
{
	int peer;
	svx_trunk *t = socket_trunk(ep, &peer);
	svx_rx rx;
	ASSERT_EQ(svx_rx_init(&rx), 0);
	auto list = [](const char *x, const char *y) {
		ss_peer_node n[2] = {};
		snprintf(n[0].callsign, sizeof(n[0].callsign), "%s", x);
		snprintf(n[1].callsign, sizeof(n[1].callsign), "%s", y);
		svx_buf b = {};
		ss_build_peer_node_list(&b, n, 2);
		std::string f = vesk_parent::frame(SS_MSG_NODE_LIST, std::string((char *) b.data, b.len));
		svx_buf_free(&b);
		return f;
	};
	const std::string first = list("ALPHA", "beta");
	for (size_t i = 0; i < first.size(); i += 7) {
		ASSERT_EQ(worker_receive(t, &rx, (const uint8_t *) first.data() + i, std::min<size_t>(7, first.size() - i)), 0);
	}
	EXPECT_EQ(t->remote_count, 2);
	EXPECT_TRUE(t->nodes_dirty);

	t->nodes_dirty = 0;
	const std::string again = list("alpha", "BETA");
	ASSERT_EQ(worker_receive(t, &rx, (const uint8_t *) again.data(), again.size()), 0);
	EXPECT_FALSE(t->nodes_dirty);
	EXPECT_STREQ(t->remote_nodes[0], "ALPHA");

	const std::string other = list("alpha", "gamma");
	ASSERT_EQ(worker_receive(t, &rx, (const uint8_t *) other.data(), other.size()), 0);
	EXPECT_TRUE(t->nodes_dirty);
	EXPECT_STREQ(t->remote_nodes[1], "gamma");
	svx_rx_free(&rx);
}

/* The buffer grows for a large frame and gives the memory back after. */
TEST_F(Receive, BufferGrowsToTheFrameAndShrinksAfter)
{
	svx_rx rx;
	ASSERT_EQ(svx_rx_init(&rx), 0);
	const std::string big = vesk_parent::frame(SS_MSG_CLIENT_STATUS, std::string(300000, 'x'));
	size_t room;
	uint8_t *space = svx_rx_space(&rx, &room);
	memcpy(space, big.data(), 10);
	svx_rx_commit(&rx, 10);
	space = svx_rx_space(&rx, &room);
	ASSERT_NE(space, nullptr);
	EXPECT_GE(room, big.size() - 10);
	memcpy(space, big.data() + 10, big.size() - 10);
	svx_rx_commit(&rx, big.size() - 10);
	uint16_t type;
	const uint8_t *payload;
	size_t len;
	ASSERT_EQ(svx_rx_frame(&rx, &type, &payload, &len), 1);
	EXPECT_EQ(len, 300000u);
	svx_rx_consume(&rx);
	svx_rx_space(&rx, &room);
	EXPECT_EQ(rx.cap, SVX_RX_INITIAL);
	svx_rx_free(&rx);
}

}  // namespace
