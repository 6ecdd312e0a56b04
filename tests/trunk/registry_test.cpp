/* Trunk registry: sharing, refusals, limits, life and the socket writer. */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "proto/satellite.h"
#include "trunk/filter.h"
#include "trunk/trunk.h"
#include "trunk_fixture.h"

namespace {

using Registry = trunk_test;

/* Port 1 on the loopback: nothing listens there. */
const svx_endpoint club = make_endpoint("localhost", 1, "pbx", "secret");

TEST_F(Registry, SameHostPortAndLoginShareOneTrunk)
{
	svx_pvt *a = channel("club", 240);
	svx_pvt *b = channel("other", 262);
	// The trailing 9 is the priority argument; it differs from club's default 0, yet the channel
	// still joins club's trunk, so priority is not part of what makes two endpoints the same.
	svx_endpoint e2 = make_endpoint("localhost", 1, "pbx", "secret", 9);
	ASSERT_EQ(trunk_attach(a, &club, "club"), 0);
	ASSERT_EQ(trunk_attach(b, &e2, "other"), 0);

	// Each attach adds one reference and one node, and the filter lists the channels' TGs in
	// attach order, so 240 then 262 gives "240,262".
	ASSERT_NE(a->trunk, nullptr);
	EXPECT_EQ(a->trunk, b->trunk);
	EXPECT_EQ(trunk_count(), 1);
	svx_trunk *t = a->trunk;
	EXPECT_EQ(t->refs, 2);
	EXPECT_EQ(t->node_count, 2);
	EXPECT_EQ(t->priority, 0u) << "the creator's priority stays";
	EXPECT_TRUE(t->nodes_dirty);
	char filter[256];
	trunk_filter_copy(t, filter, sizeof(filter));
	EXPECT_STREQ(filter, "240,262");
	// A worker thread is started at attach even though nothing listens on the loopback port 1.
	EXPECT_TRUE(t->thread_started);
	EXPECT_TRUE(t->running);

	/* One leaving keeps the link for the other and drops its TG. */
	drop(a);
	EXPECT_EQ(trunk_count(), 1);
	EXPECT_EQ(t->refs, 1);
	EXPECT_EQ(t->node_count, 1);
	trunk_filter_copy(t, filter, sizeof(filter));
	EXPECT_STREQ(filter, "262");
}

TEST_F(Registry, DifferentPasswordIsRefused)
{
	svx_pvt *a = channel("club", 240);
	svx_pvt *b = channel("club", 2620);
	ASSERT_EQ(trunk_attach(a, &club, "club"), 0);
	svx_endpoint wrong = make_endpoint("localhost", 1, "pbx", "guess");
	// A refused attach returns -1, leaves the channel without a trunk and does not change the
	// existing trunk's reference or node counts.
	EXPECT_EQ(trunk_attach(b, &wrong, "club/2620"), -1);
	EXPECT_TRUE(standin::log_has("VESK/club/2620: endpoint localhost:1 login 'pbx' already in use with a "
		"different password \xE2\x80\x94 refusing\n"));
	EXPECT_EQ(b->trunk, nullptr);
	EXPECT_EQ(a->trunk->refs, 1);
	EXPECT_EQ(a->trunk->node_count, 1);
	// Neither the accepted password nor the refused one may appear in any log line, not only in
	// the refusal line.
	for (const auto &l : standin::log_lines()) {
		EXPECT_EQ(l.text.find("guess"), std::string::npos) << "secret in log: " << l.text;
		EXPECT_EQ(l.text.find("secret"), std::string::npos) << "secret in log: " << l.text;
	}

	/* Once the first trunk is gone the new password is accepted. */
	drop(a);
	EXPECT_EQ(trunk_count(), 0);
	// With the old trunk freed the key is free again, so the other password now creates a new
	// trunk.
	EXPECT_EQ(trunk_attach(b, &wrong, "club/2620"), 0);
}

TEST_F(Registry, KeyComparesHostAndLoginWithCase)
{
	struct {
		svx_endpoint e;
		bool shares;
	} cases[] = {
		{make_endpoint("localhost", 1, "pbx", "secret"), true},
		{make_endpoint("LOCALHOST", 1, "pbx", "secret"), false},
		{make_endpoint("localhost", 1, "PBX", "secret"), false},
		{make_endpoint("localhost", 2, "pbx", "secret"), false},
	};
	svx_pvt *first = channel("club", 1);
	ASSERT_EQ(trunk_attach(first, &club, "club"), 0);
	// Only the exact host, port and login share; an upper-case host, an upper-case login or
	// another port each get a trunk of their own.
	for (auto &c : cases) {
		svx_pvt *p = channel("x", 1);
		ASSERT_EQ(trunk_attach(p, &c.e, "x"), 0) << c.e.host << ":" << c.e.port << " " << c.e.login;
		EXPECT_EQ(p->trunk == first->trunk, c.shares) << c.e.host << ":" << c.e.port << " " << c.e.login;
		// Dropping the only channel frees that separate trunk, so the loop never holds more than
		// two trunks at once.
		drop(p);
	}
}

TEST_F(Registry, SeventeenthEndpointIsRefused)
{
	// Sixteen distinct logins fill the trunk table; the channels made here are released by the
	// fixture's TearDown.
	for (int i = 0; i < 16; i++) {
		std::string login = "sat" + std::to_string(i);
		svx_endpoint e = make_endpoint("localhost", 1, login.c_str(), "s");
		ASSERT_EQ(trunk_attach(channel("club", 1), &e, "club"), 0) << i;
	}
	svx_endpoint e = make_endpoint("localhost", 1, "sat16", "s");
	svx_pvt *p = channel("more", 1);
	// A full table gives two log lines, the registry's and the caller's, and leaves the count at
	// 16.
	EXPECT_EQ(trunk_attach(p, &e, "more/5"), -1);
	EXPECT_TRUE(standin::log_has("VESK: no free trunk slot (max 16 endpoints)\n"));
	EXPECT_TRUE(standin::log_has("VESK/more/5: cannot create trunk\n"));
	EXPECT_EQ(p->trunk, nullptr);
	EXPECT_EQ(trunk_count(), 16);
}

TEST_F(Registry, ThirtyThirdNodeIsRefused)
{
	svx_trunk *t = nullptr;
	// All 32 channels share club's trunk, so t ends up as that one trunk and its node table is
	// then full.
	for (int i = 0; i < 32; i++) {
		svx_pvt *p = channel("club", 100 + i);
		ASSERT_EQ(trunk_attach(p, &club, "club"), 0) << i;
		t = p->trunk;
	}
	svx_pvt *p = channel("club", 999);
	EXPECT_EQ(trunk_attach(p, &club, "club/999"), -1);
	EXPECT_TRUE(standin::log_has("VESK/club/999: trunk node table full\n"));
	EXPECT_EQ(p->trunk, nullptr);
	EXPECT_EQ(t->refs, 32);
	EXPECT_EQ(t->node_count, 32);
	EXPECT_EQ(trunk_count(), 1);
	char filter[256];
	trunk_filter_copy(t, filter, sizeof(filter));
	// The refused channel's TG must not have leaked into the filter.
	EXPECT_EQ(std::string(filter).find("999"), std::string::npos);
}

TEST_F(Registry, LastChannelFreesTrunkUnlessStanding)
{
	svx_pvt *a = channel("club", 240);
	ASSERT_EQ(trunk_attach(a, &club, "club"), 0);
	svx_trunk *first = a->trunk;
	// When its last channel is detached, a trunk without the standing flag leaves the table.
	drop(a);
	EXPECT_EQ(trunk_count(), 0);

	/* A later call makes a new trunk with its own worker. */
	svx_pvt *b = channel("club", 240);
	ASSERT_EQ(trunk_attach(b, &club, "club"), 0);
	EXPECT_EQ(trunk_count(), 1);
	EXPECT_TRUE(b->trunk->thread_started);
	(void) first;

	/* A standing trunk outlives its channels. */
	b->trunk->standing = 1;
	svx_trunk *t = b->trunk;
	drop(b);
	EXPECT_EQ(trunk_count(), 1);
	EXPECT_EQ(t->refs, 0);
	EXPECT_EQ(t->node_count, 0);
	EXPECT_TRUE(t->running);
	trunk_stop_all();
	EXPECT_EQ(trunk_count(), 0);
}

TEST_F(Registry, SendFramesOneMessage)
{
	int peer;
	svx_trunk *t = socket_trunk(club, &peer);
	const unsigned char stop[] = {0x00, 0x00, 0x5D, 0xD0};
	// Both frames name the trunk's current connection (1 from socket_trunk), so both are written;
	// each is a 4-byte big-endian length that counts the 2-byte type plus the payload, then the
	// type, then the payload.
	svx_tcp_send(t, t->conn_id, SS_MSG_TALKER_STOP, stop, sizeof(stop));
	svx_tcp_send(t, t->conn_id, SS_MSG_HEARTBEAT, nullptr, 0);

	unsigned char got[16];
	// The test expects both frames whole in this one read.
	ssize_t n = read(peer, got, sizeof(got));
	const unsigned char want[] = {0, 0, 0, 6, 0, 0x75, 0, 0, 0x5D, 0xD0, 0, 0, 0, 2, 0, 0x78};
	ASSERT_EQ(n, (ssize_t) sizeof(want));
	EXPECT_EQ(0, memcmp(got, want, sizeof(want)));
}

/* A sender names the connection it decided on: after a reconnect, or
 * before any, its frame goes nowhere. */
TEST_F(Registry, SendGoesOnlyOnTheConnectionItWasMeantFor)
{
	int peer;
	svx_trunk *t = socket_trunk(club, &peer);
	// Acting as if the worker had reconnected: frames naming connections 0, 1 and 3 are dropped,
	// and only the one naming 2 is written.
	t->conn_id = 2;
	for (unsigned conn : {0u, 1u, 3u}) {
		svx_tcp_send(t, conn, SS_MSG_HEARTBEAT, nullptr, 0);
	}
	svx_tcp_send(t, 2, SS_MSG_FLUSH, nullptr, 0);
	uint16_t type;
	std::string payload;
	// read_frame returns the first frame on the socket, so a Heartbeat that slipped through would
	// show up here instead of the Flush.
	ASSERT_TRUE(read_frame(peer, &type, &payload));
	EXPECT_EQ(type, SS_MSG_FLUSH) << "the frames of other connections were dropped";

	// svx_link_live gives 0 until connected is set, and the current conn_id after that.
	EXPECT_EQ(svx_link_live(t), 0u) << "no Hellos exchanged: nothing to send on";
	t->connected = 1;
	EXPECT_EQ(svx_link_live(t), 2u);
}

TEST_F(Registry, SendOnClosedSocketDropsSilently)
{
	int peer;
	svx_trunk *t = socket_trunk(club, &peer);
	{
		// The socket is closed and marked -1 under tcp_lock; the following send must then neither
		// write nor log.
		svx_mutex_guard g(&t->tcp_lock);
		close(t->sock);
		t->sock = -1;
	}
	svx_tcp_send(t, t->conn_id, SS_MSG_HEARTBEAT, nullptr, 0);
	fcntl(peer, F_SETFL, O_NONBLOCK);
	char c;
	// With O_NONBLOCK a read of 0 means end of stream, so no frame bytes came before the close.
	EXPECT_EQ(read(peer, &c, 1), 0) << "nothing but the close arrives";
	EXPECT_TRUE(standin::log_lines().empty());
}

TEST_F(Registry, SendToVanishedPeerDoesNotRaiseSignal)
{
	int peer;
	svx_trunk *t = socket_trunk(club, &peer);
	shutdown(peer, SHUT_RDWR);
	// Passing means the process survived: an unhandled SIGPIPE would have ended the test binary.
	svx_tcp_send(t, t->conn_id, SS_MSG_HEARTBEAT, nullptr, 0); /* EPIPE, no SIGPIPE */
	SUCCEED();
}

}  // namespace
