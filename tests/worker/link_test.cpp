/* An established link: reconnects, audio to the channels, talkers, our own
 * echo, and the relay between two satellites. */
#include <gtest/gtest.h>

#include "host_api.h"

#include "link_fixture.h"
#include "audio/codec.h"
#include "trunk/filter.h"
#include "trunk/talks.h"

namespace {

using Link = link_test;

/* Takes every queued packet of p: their sequence numbers. */
std::vector<uint16_t> take_seqs(svx_pvt *p)
{
	std::vector<uint16_t> seqs;
	svx_mutex_guard g(&p->rxq_lock);
	while (svx_rxq_entry *e = svx_rxq_pop(p)) {
		seqs.push_back(e->seq);
		ast_free(e);
	}
	return seqs;
}

int queued(svx_pvt *p)
{
	svx_mutex_guard g(&p->rxq_lock);
	return svx_rxq_count(p);
}

TEST_F(Link, DroppedLinkReconnectsAndRepeatsItsStartUpKeepingNamesAndRinging)
{
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	EXPECT_EQ(t->conn_id, 1u);

	parent.big_node_list(3, 10);
	ASSERT_TRUE(wait([&] { return locked(t, [&] { return t->remote_count; }) == 3; }));
	parent.talker_start(240, "FAR");
	ASSERT_TRUE(wait([&] { return a->rx_talker.load() == 1; }));
	{
		svx_mutex_guard g(&t->nodes_lock);
		t->orig_tgs[t->orig_count++] = 2620;  /* a TG rung earlier */
	}

	parent.clear_received();
	parent.close_all();
	ASSERT_TRUE(wait_up(t, 2));
	EXPECT_EQ(parent.accepted(), 2);
	EXPECT_EQ(a->rx_talker.load(), 0) << "talkers are cleared with the link";
	EXPECT_EQ(locked(t, [&] { return t->remote_count; }), 3);
	EXPECT_EQ(locked(t, [&] { return t->orig_count; }), 1);
	const std::vector<uint16_t> want = {SS_MSG_HELLO, SS_MSG_FILTER, SS_MSG_CLIENT_STATUS, SS_MSG_NODE_LIST};
	std::vector<uint16_t> got;
	for (const auto &r : parent.received()) {
		if (r.conn == 2) {
			got.push_back(r.type);
		}
	}
	got.resize(std::min(got.size(), want.size()));
	EXPECT_EQ(got, want);
}

TEST_F(Link, ShortLinksAreRedialledAtMostOncePerSecondLongOnesAtOnce)
{
	standin::clock_freeze();
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));

	/* Dropped at once: the next dial waits for a second to pass. */
	parent.close_all();
	ASSERT_TRUE(wait([&] { return !t->connected; }));
	settle();
	EXPECT_EQ(parent.accepted(), 1);
	standin::clock_advance_ms(1000);
	ASSERT_TRUE(wait_up(t, 2));

	/* A link that lasted half a minute is redialled at once. */
	advance_live(31000);
	ASSERT_TRUE(t->connected) << "the answered heartbeats keep it";
	parent.close_all();
	EXPECT_TRUE(wait_up(t, 3));
}

TEST_F(Link, AudioReachesChannelsOnItsTgAndOnTgZeroWithTheirOwnSequence)
{
	svx_pvt *on_tg = attach("club", 240);
	svx_pvt *all = attach("all", 0);
	svx_pvt *also = attach("more", 240);
	svx_pvt *other = attach("other", 91);
	ASSERT_TRUE(wait_up(on_tg->trunk));
	also->rx_seq = 700;

	for (int i = 0; i < 3; i++) {
		parent.audio(240, "opus" + std::to_string(i));
	}
	ASSERT_TRUE(wait([&] { return queued(also) == 3; }));
	EXPECT_EQ(take_seqs(on_tg), (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(take_seqs(all), (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(take_seqs(also), (std::vector<uint16_t>{700, 701, 702}));

	/* 513 bytes announced: queued nowhere, but a number is used up. */
	parent.send_all(SS_MSG_AUDIO, vesk_parent::be32(240) + vesk_parent::be16(513) + std::string(513, 'x'));
	parent.audio(240, "next");
	ASSERT_TRUE(wait([&] { return queued(also) == 1; }));
	EXPECT_EQ(take_seqs(on_tg), (std::vector<uint16_t>{4}));
	EXPECT_EQ(take_seqs(also), (std::vector<uint16_t>{704}));
	EXPECT_EQ(queued(other), 0);
	EXPECT_EQ(other->rx_seq, 0);
}

TEST_F(Link, RemoteTalkerSetsAndClearsFlagsWithoutANodeList)
{
	svx_trunk *t = trunk_without_worker();
	svx_pvt *a = attach("club", 240);
	svx_pvt *b = attach("other", 91);
	ASSERT_EQ(trunk_start_worker(t), 0);
	ASSERT_TRUE(wait_up(t));
	const size_t lists = count_from(1, SS_MSG_NODE_LIST);

	parent.talker_start(240, "FAR");
	ASSERT_TRUE(wait([&] { return a->rx_talker.load() == 1; }));
	EXPECT_EQ(b->rx_talker.load(), 0);
	parent.talker_stop(240);
	ASSERT_TRUE(wait([&] { return a->rx_talker.load() == 0; }));
	settle();
	EXPECT_EQ(count_from(1, SS_MSG_NODE_LIST), lists) << "talker changes send no NodeList";
}

TEST_F(Link, OurOwnTalkEchoedBackIsNoRemoteTalker)
{
	standin::clock_freeze();
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));

	trunk_talk_started(t, 240, "sip-tg240");
	parent.talker_start(240, "sip-tg240");  /* the echo */
	parent.talker_start(240, "FAR");        /* marks that the echo was handled */
	ASSERT_TRUE(wait([&] { return a->rx_talker.load() == 1; }));
	a->rx_talker = 0;

	/* Still ours shortly after our stop, no longer two seconds later. */
	trunk_talk_stopped(t, 240, "sip-tg240");
	standin::clock_advance_ms(1500);
	EXPECT_TRUE([&] {
		svx_mutex_guard g(&t->nodes_lock);
		return trunk_talk_is_ours_locked(t, 240, "sip-tg240");
	}());
	standin::clock_advance_ms(600);
	parent.talker_start(240, "sip-tg240");
	EXPECT_TRUE(wait([&] { return a->rx_talker.load() == 1; }));
}

TEST_F(Link, ParentRelaysTalksBetweenSatellites)
{
	svx_pvt *near = attach("club", 240);
	svx_endpoint ep2 = make_endpoint("127.0.0.1", parent.port(), "sat2", "other");
	svx_pvt *far = channel("far", 240);
	ASSERT_EQ(trunk_attach(far, &ep2, "far"), 0);
	ASSERT_TRUE(wait_up(near->trunk));
	ASSERT_TRUE(wait([&] { return far->trunk->connected && parent.authenticated() == 2; }));
	ASSERT_TRUE(wait([&] {
		int filters = 0;
		for (const auto &s : parent.satellites()) {
			filters += s.filter == "240";
		}
		return filters == 2;
	}));

	svx_trunk *t = near->trunk;
	trunk_talk_started(t, 240, "sip-tg240");
	const std::string start = vesk_parent::be32(240) + vesk_parent::str16("sip-tg240");
	svx_tcp_send(t, SS_MSG_TALKER_START, start.data(), start.size());
	const std::string audio = vesk_parent::be32(240) + vesk_parent::str16("pkt");
	svx_tcp_send(t, SS_MSG_AUDIO, audio.data(), audio.size());

	ASSERT_TRUE(wait([&] { return queued(far) == 1; }));
	EXPECT_EQ(far->rx_talker.load(), 1);
	settle(200);
	EXPECT_EQ(near->rx_talker.load(), 0) << "the echo of our own start";
	EXPECT_EQ(queued(near), 0) << "no audio comes back to its sender";
}

/* Takes every queued packet of p: their payloads. */
std::vector<std::string> take_payloads(svx_pvt *p)
{
	std::vector<std::string> out;
	svx_mutex_guard g(&p->rxq_lock);
	while (svx_rxq_entry *e = svx_rxq_pop(p)) {
		out.emplace_back((const char *) e->data, e->len);
		ast_free(e);
	}
	return out;
}

TEST_F(Link, ParentTalkArrivesAsDecodableAudioBetweenTalkerFlags)
{
	svx_pvt *a = attach("club", 240);
	ASSERT_TRUE(wait_up(a->trunk));
	EXPECT_EQ(parent.talk(240, "FAR", 5), 5);
	ASSERT_TRUE(wait([&] { return queued(a) == 5; }));
	EXPECT_TRUE(wait([&] { return a->rx_talker.load() == 0; })) << "the talk ended";

	svx_decoder *dec = svx_decoder_new();
	double energy = 0;
	for (const std::string &pkt : take_payloads(a)) {
		int16_t pcm[960];
		const int n = svx_decode(dec, (const unsigned char *) pkt.data(), (int) pkt.size(), pcm, 960);
		ASSERT_EQ(n, 160);
		for (int i = 0; i < n; i++) {
			energy += (double) pcm[i] * pcm[i];
		}
	}
	svx_decoder_free(dec);
	EXPECT_GT(energy, 0.0) << "a tone, not silence";
}

TEST_F(Link, ParentAudioFaultsAreReproducibleFromTheirSeed)
{
	svx_pvt *a = attach("club", 240);
	ASSERT_TRUE(wait_up(a->trunk));
	auto run = [&] {
		parent.audio_faults(0.2, 0.2, 42);
		for (int i = 0; i < 60; i++) {
			parent.audio(240, std::to_string(i));
		}
		wait([&] { return queued(a) >= 30; });
		settle(300);
		return take_payloads(a);
	};
	const auto first = run();
	const auto second = run();
	EXPECT_EQ(first, second);
	EXPECT_LT(first.size(), 60u) << "some were dropped";
	bool swapped = false;
	for (size_t i = 1; i < first.size(); i++) {
		swapped |= std::stoi(first[i]) < std::stoi(first[i - 1]);
	}
	EXPECT_TRUE(swapped) << "some were reordered";
}

/* A NodeList frame payload naming these nodes. */
std::string node_list(const std::vector<std::string> &names)
{
	std::vector<ss_peer_node> n(names.size());
	for (size_t i = 0; i < names.size(); i++) {
		snprintf(n[i].callsign, sizeof(n[i].callsign), "%s", names[i].c_str());
	}
	svx_buf b = {};
	ss_build_peer_node_list(&b, n.data(), n.size());
	std::string out((const char *) b.data, b.len);
	svx_buf_free(&b);
	return out;
}

TEST_F(Link, RenamedNodeKeepsItsNameUntilItsTgChanges)
{
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	auto our_names = [&] { return parent.satellites().at(0).nodes; };
	using names = std::vector<std::string>;

	/* Another satellite already has our node name: we take the section's. */
	parent.send_all(SS_MSG_NODE_LIST, node_list({"sip-tg240"}));
	ASSERT_TRUE(wait([&] { return our_names() == names{"ASL-club"}; }));

	/* It is gone again: we stay renamed, so two satellites do not swap
	 * names back and forth. */
	const size_t lists = count_from(1, SS_MSG_NODE_LIST);
	parent.send_all(SS_MSG_NODE_LIST, node_list({"elsewhere"}));
	ASSERT_TRUE(wait([&] { return count_from(1, SS_MSG_NODE_LIST) > lists; }));
	EXPECT_EQ(our_names(), names{"ASL-club"});

	svx_set_tg(a, 91);
	EXPECT_TRUE(wait([&] { return our_names() == names{"sip-tg91"}; }));
}

}  // namespace
