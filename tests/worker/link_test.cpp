/* An established link: reconnects, audio to the channels, talkers, our own
 * echo, and the relay between two satellites. */
#include <gtest/gtest.h>

#include "host_api.h"

#include "link_fixture.h"
#include "audio/codec.h"
#include "trunk/filter.h"
#include "trunk/talks.h"
#include "channel/internal.h"
#include "support/case_name.h"
#include "proto/proto_bytes.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <map>
#include <thread>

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

TEST_F(Link, DroppedLinkReconnectsRepeatsItsStartUpAndKeepsNames)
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
		t->orig_tgs[t->orig_count++] = 2620;  /* rung earlier; that call has ended */
		t->orig_tgs[t->orig_count++] = 240;   /* rung earlier; a channel carries it */
	}

	parent.clear_received();
	parent.close_all();
	ASSERT_TRUE(wait_up(t, 2));
	EXPECT_EQ(parent.accepted(), 2);
	EXPECT_EQ(a->rx_talker.load(), 0) << "talkers are cleared with the link";
	EXPECT_EQ(locked(t, [&] { return t->remote_count; }), 3);
	/* The TalkerStop that would have ended a ringing went with the link,
	 * and the parent never tells a new link who talks: a ringing no call
	 * carries is forgotten, so the next talk on its TG rings again. */
	EXPECT_EQ(locked(t, [&] { return t->orig_count; }), 1);
	EXPECT_EQ(locked(t, [&] { return t->orig_tgs[0]; }), 240);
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

/* A parent that accepts and then fails the link is dialled less and less
 * often, up to about a minute between attempts; a link that lasted, a new
 * call and the operator's "up" dial at once. */
struct BackOffCase {
	const char *what;
	const char *fault;            /* "hello_refused" or "garbage_after_hello" */
	std::vector<int64_t> gaps_ms; /* the longest wait before each next attempt */
};

std::ostream &operator<<(std::ostream &os, const BackOffCase &c)
{
	return os << c.what;
}

class BackOff : public link_test, public ::testing::WithParamInterface<BackOffCase> {
protected:
	void fault(bool on)
	{
		if (std::string(GetParam().fault) == "hello_refused") {
			parent.hello_mode(on ? vesk_parent::HelloMode::CloseSilently : vesk_parent::HelloMode::Normal);
		} else {
			parent.after_hello(on ? std::string("\xff\xfe\xfd\xfc garbage", 12) : std::string());
		}
	}

	/* Each attempt comes within its gap and not before three quarters of it
	 * (the randomness that keeps many satellites from dialling in step). */
	void expect_gaps(const std::vector<int64_t> &gaps)
	{
		for (int64_t gap : gaps) {
			const int before = parent.accepted();
			settle(250);
			EXPECT_EQ(parent.accepted(), before) << "dialled again at once (gap " << gap << ")";
			standin::clock_advance_ms(gap * 3 / 4 - 50);
			settle(250);
			EXPECT_EQ(parent.accepted(), before) << "dialled again before 3/4 of " << gap << " ms";
			standin::clock_advance_ms(gap - (gap * 3 / 4 - 50));
			EXPECT_TRUE(wait([&] { return parent.accepted() == before + 1; })) << "no attempt after " << gap;
		}
	}
};

TEST_P(BackOff, WaitsDoubleToAboutAMinuteAndResetWhenDiallingMustHappen)
{
	fault(true);
	standin::clock_freeze();
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait([&] { return parent.accepted() == 1; }));
	expect_gaps(GetParam().gaps_ms);

	/* A new call on the endpoint dials at once, and so does "up". */
	settle(250);
	int before = parent.accepted();
	attach("hub", 91);
	EXPECT_TRUE(wait([&] { return parent.accepted() == before + 1; }, 3000)) << "a new call waits";
	settle(250);
	before = parent.accepted();
	t->held_down = 1;
	trunk_kick(t);
	settle(250);
	t->held_down = 0;
	trunk_wake(t);
	EXPECT_TRUE(wait([&] { return parent.accepted() == before + 1; }, 3000)) << "up waits";

	/* A link that lasts resets the wait: its successor, when it fails,
	 * starts from the first gap again. */
	fault(false);
	settle(250);
	standin::clock_advance_ms(60000);
	ASSERT_TRUE(wait([&] { return t->connected.load() != 0; }));
	advance_live(31000);
	ASSERT_TRUE(t->connected);
	fault(true);
	before = parent.accepted();
	parent.close_all();
	EXPECT_TRUE(wait([&] { return parent.accepted() == before + 1; }, 3000)) << "a lasting link is redialled at once";
	expect_gaps({GetParam().gaps_ms.front()});
}

INSTANTIATE_TEST_SUITE_P(Faults, BackOff,
	::testing::Values(BackOffCase{"HelloRefused", "hello_refused", {5000, 10000, 20000, 40000, 60000, 60000}},
		BackOffCase{"GarbageAfterTheHello", "garbage_after_hello",
			{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}}),
	case_name());

/* The parent re-sends its whole roster to every peer on each NodeList it
 * gets: ours goes out when what it carries changed, and on connect. */
TEST_F(Link, NodeListGoesOutOnConnectAndWhenWhatItCarriesChanges)
{
	standin::clock_freeze();
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	settle();
	ASSERT_EQ(count_from(1, SS_MSG_NODE_LIST), 1u);

	advance_live(35000);
	EXPECT_EQ(count_from(1, SS_MSG_NODE_LIST), 1u) << "not on a timer";
	EXPECT_GE(count_from(1, SS_MSG_HEARTBEAT), 2u) << "the heartbeats keep the link";
	EXPECT_TRUE(t->connected);

	/* Talks are the parent's own news: TalkerStart and TalkerStop. */
	svx_talk_start(a);
	svx_talk_end(a);
	parent.talker_start(240, "FAR");
	parent.talker_stop(240);
	settle();
	EXPECT_EQ(count_from(1, SS_MSG_NODE_LIST), 1u) << "not for talks";

	/* A new name, a new node, a node gone: each is news. */
	svx_set_tg(a, 91);
	EXPECT_TRUE(wait([&] { return count_from(1, SS_MSG_NODE_LIST) == 2u; }));
	svx_pvt *b = attach("hub", 262);
	EXPECT_TRUE(wait([&] { return count_from(1, SS_MSG_NODE_LIST) == 3u; }));
	drop(b);
	EXPECT_TRUE(wait([&] { return count_from(1, SS_MSG_NODE_LIST) == 4u; }));
	settle();
	EXPECT_EQ(parent.satellites().at(0).nodes, std::vector<std::string>{"sip-tg91"});
	/* Marked for sending, but the same as sent: nothing goes out. */
	t->nodes_dirty = 1;
	trunk_wake(t);
	settle();
	EXPECT_EQ(count_from(1, SS_MSG_NODE_LIST), 4u);
}

/* A parent that answers every Heartbeat, as a proxy might, and our
 * answers to its answers would fill the link with Heartbeats. */
TEST_F(Link, AParentThatAnswersEveryHeartbeatGetsNoPingPong)
{
	vesk_parent::Options o = parent_options();
	o.answer_every_heartbeat = true;
	vesk_parent::Parent answering(o);
	ASSERT_TRUE(answering.start());
	standin::clock_freeze();
	const svx_endpoint e = make_endpoint("127.0.0.1", answering.port(), "sat1", "s3cret");
	svx_pvt *a = channel("club", 240);
	ASSERT_EQ(trunk_attach(a, &e, "club"), 0);
	ASSERT_TRUE(wait([&] { return a->trunk->connected.load() != 0; }));
	for (int round = 0; round < 3; round++) {
		standin::clock_advance_ms(10000); /* our Heartbeat is due */
		settle(500);
	}
	EXPECT_LE(answering.count(SS_MSG_HEARTBEAT), 4u) << "a Heartbeat per ten seconds, and no answers to answers";
	EXPECT_TRUE(a->trunk->connected);
	drop(a);
	trunk_reap(1);
	answering.stop();
}

/* A channel keeps sending while the link drops and comes back again and
 * again: a new connection carries nothing before its Hello, and no talk's
 * audio before that talk's TalkerStart on it. */
TEST_F(Link, SendingThroughReconnectsPutsNothingOfAnOldConnectionOnANewOne)
{
	std::atomic<size_t> ignored{0};
	parent.on_event([&](const std::string &line) { ignored += line.rfind("ignored ", 0) == 0; });
	standin::clock_freeze();
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	std::atomic<bool> done{false};
	struct joined : std::thread {
		using std::thread::thread;
		std::atomic<bool> *done;
		~joined() { *done = true; join(); }
	};
	joined sender([&] {
		test_buf framed;
		const std::string start = vesk_parent::be32(240) + vesk_parent::str16("sip-tg240");
		const std::string audio = vesk_parent::be32(240) + vesk_parent::str16("pkt");
		unsigned announced = 0;
		while (!done) {
			/* What a talking channel does: announce on the connection it
			 * finds up, then send audio on it. */
			const unsigned conn = svx_link_live(t);
			if (conn && conn != announced) {
				svx_tcp_send(t, conn, SS_MSG_TALKER_START, start.data(), start.size());
				announced = conn;
			}
			/* Audio both ways: sent at once, and framed to wait for others. */
			svx_tcp_send(t, conn, SS_MSG_AUDIO, audio.data(), audio.size());
			ss_frame_peer_audio(&framed.b, 240, (const uint8_t *) "pkt", 3);
			svx_tcp_send_audio(t, conn, framed.b.data, framed.b.len);
		}
	});
	sender.done = &done;
	for (unsigned round = 2; round <= 21; round++) {
		parent.close_all();
		ASSERT_TRUE(wait([&] { return !t->connected; })) << round;
		standin::clock_advance_ms(60000); /* past the wait before the next dial */
		ASSERT_TRUE(wait([&] { return t->conn_id >= round && t->connected; })) << round;
		settle(50);
	}
	done = true;
	EXPECT_EQ(ignored.load(), 0u) << "frames on a new connection before its Hello";
	std::map<int, bool> announced;
	size_t stray_audio = 0;
	for (const auto &r : parent.received()) {
		if (r.type == SS_MSG_TALKER_START) {
			announced[r.conn] = true;
		} else if (r.type == SS_MSG_AUDIO) {
			stray_audio += !announced[r.conn];
		}
	}
	EXPECT_EQ(stray_audio, 0u) << "audio on a connection before its TalkerStart";
	parent.on_event(nullptr);
}

/* The Audio frames a connection carried, in order: their packets. */
std::vector<std::string> audio_packets(const vesk_parent::Parent &parent, int conn)
{
	std::vector<std::string> got;
	for (const auto &r : parent.received()) {
		if (r.conn == conn && r.type == SS_MSG_AUDIO && r.payload.size() >= 6) {
			got.push_back(r.payload.substr(6));
		}
	}
	return got;
}

TEST_F(Link, AudioWrittenTogetherWaitsBrieflyForOthersAndAloneNever)
{
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	const unsigned conn = svx_link_live(t);
	test_buf framed;
	auto send_audio = [&](const std::string &pkt) {
		ss_frame_peer_audio(&framed.b, 240, (const uint8_t *) pkt.data(), pkt.size());
		svx_tcp_send_audio(t, conn, framed.b.data, framed.b.len);
	};
	auto waiting = [&] { return locked_tcp(t, [&] { return t->out_len; }); };

	/* One call: a frame every 20 ms goes out the moment it is written. */
	settle(50);
	std::vector<std::string> want;
	for (int i = 0; i < 5; i++) {
		want.push_back("alone" + std::to_string(i));
		send_audio(want.back());
		EXPECT_EQ(waiting(), 0u) << i;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	/* Many calls' frames at once: all but the first wait, then go out
	 * together, in the order written, though nothing is written after. */
	size_t most_waiting = 0;
	for (int i = 0; i < 32; i++) {
		want.push_back("call" + std::to_string(i));
		send_audio(want.back());
		most_waiting = std::max(most_waiting, waiting());
	}
	EXPECT_GT(most_waiting, 0u) << "frames written together did not wait for each other";
	/* A message that is not audio overtakes nothing that waits. */
	const std::string stop = vesk_parent::be32(240);
	svx_tcp_send(t, conn, SS_MSG_TALKER_STOP, stop.data(), stop.size());
	EXPECT_EQ(waiting(), 0u);
	for (int i = 0; i < 3; i++) {
		want.push_back("late" + std::to_string(i));
		send_audio(want.back());
	}
	ASSERT_TRUE(wait([&] { return audio_packets(parent, 1).size() >= want.size(); }));
	EXPECT_EQ(audio_packets(parent, 1), want);
	bool stop_after_calls = false;
	size_t audio_seen = 0;
	for (const auto &r : parent.received()) {
		audio_seen += r.conn == 1 && r.type == SS_MSG_AUDIO;
		if (r.conn == 1 && r.type == SS_MSG_TALKER_STOP) {
			stop_after_calls = audio_seen == 37;
		}
	}
	EXPECT_TRUE(stop_after_calls) << "the TalkerStop came out of order with the audio before it";
	EXPECT_EQ(waiting(), 0u);

	/* Frames that keep going out together, then stop: the last ones,
	 * with nothing written after them, go out when due (the writer whose
	 * frame waits first sets the worker's flush timer), not at the
	 * worker's next tick (200 ms), and nothing goes out of order. */
	for (int group = 0; group < 50; group++) {
		/* Three frames at once (two wait), a short pause, again: as
		 * many calls write. */
		for (int i = 0; i < 3; i++) {
			want.push_back("busy" + std::to_string(group) + "." + std::to_string(i));
			send_audio(want.back());
		}
		std::this_thread::sleep_for(std::chrono::microseconds(500));
	}
	for (int i = 0; i < 3; i++) {
		want.push_back("last" + std::to_string(i));
		send_audio(want.back());
	}
	const auto last_written = std::chrono::steady_clock::now();
	ASSERT_TRUE(wait([&] { return audio_packets(parent, 1).size() >= want.size(); }));
	const auto took = std::chrono::steady_clock::now() - last_written;
	EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 150);
	EXPECT_EQ(audio_packets(parent, 1), want);

	/* Nothing waits any more: the worker sleeps (a flush timer left
	 * readable would have it spin). */
	clockid_t worker_clock;
	ASSERT_EQ(pthread_getcpuclockid(t->thread, &worker_clock), 0);
	auto worker_cpu_ms = [&] {
		timespec ts;
		clock_gettime(worker_clock, &ts);
		return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
	};
	const double cpu_before = worker_cpu_ms();
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_LT(worker_cpu_ms() - cpu_before, 100.0) << "the worker kept running with nothing to do";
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

/* Each TalkerStart of ours takes one echo, on its own connection: a
 * second TalkerStart under our name is another satellite's, however soon
 * it comes. */
TEST_F(Link, EachOfOurTalkerStartsTakesOneEchoOnItsConnection)
{
	svx_pvt *a = attach("club", 240);
	svx_trunk *t = a->trunk;
	ASSERT_TRUE(wait_up(t));
	auto expect = [&](unsigned conn) {
		svx_mutex_guard g(&t->nodes_lock);
		trunk_echo_expect_locked(t, conn, 240, "sip-tg240");
	};

	expect(svx_link_live(t));
	parent.talker_start(240, "sip-tg240"); /* the echo */
	parent.talker_start(240, "FAR");       /* marks that the echo was handled */
	ASSERT_TRUE(wait([&] { return a->rx_talker.load() == 1; }));
	a->rx_talker = 0;
	parent.talker_start(240, "sip-tg240"); /* a reply under the same name */
	EXPECT_TRUE(wait([&] { return a->rx_talker.load() == 1; }));
	a->rx_talker = 0;

	/* An echo still due when its connection went is not waited for on the
	 * next one. */
	expect(svx_link_live(t));
	parent.close_all();
	ASSERT_TRUE(wait_up(t, 2));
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
	svx_talk_start(near);
	const std::string audio = vesk_parent::be32(240) + vesk_parent::str16("pkt");
	svx_tcp_send(t, svx_link_live(t), SS_MSG_AUDIO, audio.data(), audio.size());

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
	 * names back and forth, and our list has nothing new to tell. */
	const size_t lists = count_from(1, SS_MSG_NODE_LIST);
	parent.send_all(SS_MSG_NODE_LIST, node_list({"elsewhere"}));
	ASSERT_TRUE(wait([&] { return locked(t, [&] { return std::string(t->remote_nodes[0]); }) == "elsewhere"; }));
	settle();
	EXPECT_EQ(count_from(1, SS_MSG_NODE_LIST), lists);
	EXPECT_EQ(our_names(), names{"ASL-club"});

	svx_set_tg(a, 91);
	EXPECT_TRUE(wait([&] { return our_names() == names{"sip-tg91"}; }));
}

}  // namespace
