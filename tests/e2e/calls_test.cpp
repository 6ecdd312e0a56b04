/*
 * Dialled calls through the loaded module against vesk-parent: the link a
 * call brings up and its hang-up closes, one link for two sections on one
 * endpoint, a keyed caller's tone reaching the parent as a talk that
 * decodes to it, and the parent's talk reaching the caller paced by the
 * caller's writes.
 */
#include "e2e_fixture.h"

#include <opus.h>

#include <atomic>
#include <thread>

#include "asterisk.h"
#include "asterisk/channel.h"
#include "asterisk/frame.h"
#include "channel/test_signal.h"

using namespace call_test;

namespace {

constexpr double kMinSnrDb = 15.0;

class E2eCalls : public e2e_test {
protected:
	/* [club] and [club2] on the parent's endpoint, both on TG 240. */
	std::string calls_conf(const std::string &club_extra = "")
	{
		return "[club]\n" + club_extra + endpoint() + "tg=240\ncallsign=QX7ABC\njitter=40\n" +
		       "[club2]\n" + endpoint() + "tg=240\ncallsign=QX7DEF\n";
	}

	/* Decodes the Audio frames the parent received with libopus. */
	std::vector<int16_t> decode_received(uint32_t want_tg)
	{
		int err = 0;
		OpusDecoder *dec = opus_decoder_create(8000, 1, &err);
		EXPECT_EQ(err, OPUS_OK);
		std::vector<int16_t> heard;
		for (const auto &r : from_sat(SS_MSG_AUDIO)) {
			uint32_t tg = 0;
			std::vector<uint8_t> pkt = opus_of(r.payload, &tg);
			EXPECT_EQ(tg, want_tg);
			int16_t pcm[960];
			const int n = opus_decode(dec, pkt.data(), (opus_int32) pkt.size(), pcm, 960, 0);
			EXPECT_GT(n, 0);
			heard.insert(heard.end(), pcm, pcm + std::max(n, 0));
		}
		opus_decoder_destroy(dec);
		return heard;
	}
};

TEST_F(E2eCalls, ACallBringsTheLinkUpSharesItAndItsLastHangUpClosesIt)
{
	load(calls_conf());
	standin::Channel &a = dial("club");
	ASSERT_TRUE(parent.wait_for([&] {
		auto s = parent.satellites();
		return s.size() == 1 && s[0].authed && s[0].node_lists > 0;
	}));
	const std::vector<uint16_t> start_up = {SS_MSG_HELLO, SS_MSG_FILTER, SS_MSG_CLIENT_STATUS, SS_MSG_NODE_LIST};
	std::vector<uint16_t> first = signalling();
	first.resize(std::min(first.size(), start_up.size()));
	EXPECT_EQ(first, start_up);
	EXPECT_EQ(parent.satellites()[0].filter, "240");

	/* The second section rides the same link. */
	standin::Channel &b = dial("club2");
	ASSERT_TRUE(parent.wait_for([&] {
		auto s = parent.satellites();
		return s.size() == 1 && s[0].nodes.size() == 2;
	})) << "one connection lists both channels";
	EXPECT_EQ(parent.accepted(), 1);

	EXPECT_EQ(standin::hangup(b), 0);
	EXPECT_FALSE(parent.wait_for([&] { return saw_event("closed conn=1"); }, 300))
		<< "a channel is still on the link";
	EXPECT_EQ(standin::hangup(a), 0);
	EXPECT_TRUE(wait_event("closed conn=1")) << "the last hang-up ends the link";
	EXPECT_EQ(parent.accepted(), 1);
}

/* A forced unload asks the call's owner to hang up and is refused while
 * the call is still there: the link stays until the owner hangs up, and
 * the module then unloads cleanly. */
TEST_F(E2eCalls, AForcedUnloadWaitsForTheCallsOwnerToHangUp)
{
	load(calls_conf());
	standin::Channel &a = dial("club");
	ASSERT_TRUE(parent.wait_for([&] {
		auto s = parent.satellites();
		return s.size() == 1 && s[0].authed;
	}));
	EXPECT_EQ(standin::module_unload("chan_vesk"), standin::ModuleResult::Busy);
	EXPECT_EQ(standin::module_unload("chan_vesk", true), standin::ModuleResult::Failure);
	EXPECT_TRUE(standin::log_has("VESK: 1 call(s) up, refusing to unload\n"));
	EXPECT_TRUE(standin::log_contains("Firm unload failed for chan_vesk"));
	EXPECT_NE(ast_check_hangup(a.get()), 0) << "the owner was asked to hang up";
	EXPECT_TRUE(standin::tech_registered("VESK"));
	EXPECT_FALSE(saw_event("closed conn=1")) << "the call keeps its link meanwhile";

	EXPECT_EQ(standin::hangup(a), 0);
	EXPECT_TRUE(wait_event("closed conn=1"));
	EXPECT_FALSE(standin::log_contains("no longer registered"));
}

/* How a caller keys up and un-keys. */
struct KeyWay {
	const char *name;
	void (*key)(standin::Channel &);
	void (*unkey)(standin::Channel &);
	bool held; /* the stop waits for tx_hold (a DTMF key-down ends the talk at once) */
};

void send_digits(standin::Channel &c, const char *digits)
{
	for (const char *d = digits; *d; d++) {
		standin::Frame f;
		f.frametype = AST_FRAME_DTMF_END;
		f.subclass = *d;
		f.len = 100;
		standin::deliver(c, f);
	}
}

void deliver_control(standin::Channel &c, int control)
{
	standin::Frame f;
	f.frametype = AST_FRAME_CONTROL;
	f.subclass = control;
	standin::deliver(c, f);
}

const KeyWay kKeyWays[] = {
	{"radio key", [](standin::Channel &c) { deliver_control(c, AST_CONTROL_RADIO_KEY); },
		[](standin::Channel &c) { deliver_control(c, AST_CONTROL_RADIO_UNKEY); }, true},
	{"dtmf", [](standin::Channel &c) { send_digits(c, "*99"); }, [](standin::Channel &c) { send_digits(c, "#99"); }, false},
};

TEST_F(E2eCalls, AKeyedCallersToneReachesTheParentAsATalkThatDecodesToIt)
{
	for (const KeyWay &way : kKeyWays) {
		SCOPED_TRACE(way.name);
		standin::reset();
		standin::clock_freeze();
		parent.clear_received();
		load(calls_conf("tx_hold=300\n"));
		standin::Channel &c = dial("club");
		ASSERT_TRUE(parent.wait_for([&] { return parent.authenticated() >= 1 && parent.count(SS_MSG_NODE_LIST) > 0; }));

		standin::Bridge bridge(c, [](const standin::Frame &) {});
		const std::vector<int16_t> sent = tone(1000, 8000, 160 * 100); /* 2 s */
		way.key(c);
		bridge.feed(sent);
		bridge.pace(true);
		size_t n = bridge.written();
		for (int i = 0; i < 100; i++) {
			standin::clock_advance_ms(20);
			ASSERT_TRUE(bridge.wait_written(++n));
		}
		way.unkey(c);
		/* Within the hold nothing ends the talk; past it the next write does. */
		for (int i = 0; i < 10; i++) {
			standin::clock_advance_ms(20);
			ASSERT_TRUE(bridge.wait_written(++n));
		}
		if (way.held) {
			EXPECT_EQ(parent.count(SS_MSG_TALKER_STOP), 0u) << "still within tx_hold";
		} else {
			EXPECT_TRUE(parent.wait_for([&] { return parent.count(SS_MSG_FLUSH) == 1; }));
		}
		for (int i = 0; i < 10; i++) {
			standin::clock_advance_ms(20);
			ASSERT_TRUE(bridge.wait_written(++n));
		}
		ASSERT_TRUE(parent.wait_for([&] { return parent.count(SS_MSG_FLUSH) == 1; }));
		bridge.stop();

		std::vector<uint16_t> talk;
		for (uint16_t t : signalling(parent.accepted())) {
			if (t == SS_MSG_TALKER_START || t == SS_MSG_TALKER_STOP || t == SS_MSG_FLUSH) {
				talk.push_back(t);
			}
		}
		EXPECT_EQ(talk, (std::vector<uint16_t>{SS_MSG_TALKER_START, SS_MSG_TALKER_STOP, SS_MSG_FLUSH}));
		auto starts = from_sat(SS_MSG_TALKER_START);
		ASSERT_EQ(starts.size(), 1u);
		EXPECT_EQ(talker_of(starts[0].payload), "QX7ABC");

		const std::vector<int16_t> heard = decode_received(240);
		EXPECT_GE(heard.size(), sent.size());
		const double snr = snr_db(sent, heard, 1600);
		RecordProperty(std::string("snr_db_") + (way.name[0] == 'd' ? "dtmf" : "radio"), std::to_string(snr));
		EXPECT_GT(snr, kMinSnrDb);

		channels.clear();
		ASSERT_TRUE(parent.wait_for([&] {
			return saw_event("closed conn=" + std::to_string(parent.accepted()));
		}));
		ASSERT_EQ(standin::module_unload("chan_vesk"), standin::ModuleResult::Success);
		standin::clock_real();
	}
	load(calls_conf()); /* for the fixture's unload */
}

TEST_F(E2eCalls, TheParentsTalkReachesTheCallerOneFramePerWrite)
{
	standin::clock_freeze();
	load(calls_conf("idle_audio=no\n")); /* the talk alone, no silence around it */
	standin::Channel &c = dial("club");
	ASSERT_TRUE(parent.wait_for([&] { return parent.count(SS_MSG_NODE_LIST) > 0; }));

	std::mutex m;
	std::vector<standin::Frame> heard;
	std::vector<size_t> voice_at_write; /* voice frames heard after each write */
	standin::Bridge bridge(c, [&](const standin::Frame &f) {
		std::lock_guard<std::mutex> g(m);
		heard.push_back(f);
	});
	auto voice_count = [&] {
		std::lock_guard<std::mutex> g(m);
		size_t v = 0;
		for (const auto &f : heard) {
			v += f.is_voice();
		}
		return v;
	};
	size_t n = bridge.written();
	auto play = [&](int writes) {
		for (int i = 0; i < writes; i++) {
			standin::clock_advance_ms(20);
			ASSERT_TRUE(bridge.wait_written(++n));
			voice_at_write.push_back(voice_count());
		}
	};
	bridge.pace(true);

	const int frames = 45;
	const std::vector<int16_t> sent = tone(1000, 8000, 160 * frames);
	ASSERT_TRUE(talk_in_bursts(240, "club", sent, play));
	play(21 + 10); /* what is queued, then nothing: the talk's end un-keys at once */
	ASSERT_TRUE(parent.wait_for([&] {
		std::lock_guard<std::mutex> g(m);
		return !heard.empty() && heard.back().is_control(AST_CONTROL_RADIO_UNKEY);
	})) << "the un-key reaches the caller";
	bridge.stop();

	std::lock_guard<std::mutex> g(m);
	size_t keys = 0, unkeys = 0;
	for (const auto &f : heard) {
		keys += f.is_control(AST_CONTROL_RADIO_KEY);
		unkeys += f.is_control(AST_CONTROL_RADIO_UNKEY);
	}
	EXPECT_EQ(keys, 1u);
	EXPECT_EQ(unkeys, 1u);
	EXPECT_TRUE(heard.back().is_control(AST_CONTROL_RADIO_UNKEY));
	/* The sink may hear a write's frame a little after the write, never
	 * before it: no more voice than writes at any time. */
	for (size_t i = 0; i < voice_at_write.size(); i++) {
		EXPECT_LE(voice_at_write[i], i + 1) << "write " << i;
	}
	const size_t voice = voice_of(heard).size() / 160;
	EXPECT_EQ(voice, (size_t) frames) << "the whole talk played, and nothing made up after it";
	const double snr = snr_db(sent, voice_of(heard), 640);
	RecordProperty("snr_db", std::to_string(snr));
	EXPECT_GT(snr, kMinSnrDb);
}

/* A talk on a lossless link: once the parent's TalkerStop and Flush are
 * in and what was queued has played, play-out ends there, N frames in,
 * N frames out, nothing concealed, and the caller is un-keyed at once.
 * The parent's talk goes out in chunks; a talker toggled on a second
 * section's TG shows when the link worker has queued each (TCP keeps the
 * order), so the caller's writes never outrun the packets. */
TEST_F(E2eCalls, ALosslessTalkOfNFramesPlaysNFramesWithNothingConcealed)
{
	standin::clock_freeze();
	load("[club]\n" + endpoint() + "tg=240\njitter=40\n[mark]\n" + endpoint() + "tg=2620\n");
	standin::Channel &c = dial("club");
	dial("mark");
	ASSERT_TRUE(parent.wait_for([&] { return parent.count(SS_MSG_NODE_LIST) > 0; }));

	std::mutex m;
	std::vector<standin::Frame> heard;
	standin::Bridge bridge(c, [&](const standin::Frame &f) {
		std::lock_guard<std::mutex> g(m);
		heard.push_back(f);
	});
	size_t n = bridge.written();
	auto play = [&](int writes) {
		for (int i = 0; i < writes; i++) {
			standin::clock_advance_ms(20);
			ASSERT_TRUE(bridge.wait_written(++n));
		}
	};
	bridge.pace(true);

	constexpr int kChunks = 6, kChunk = 10;
	const std::vector<int16_t> sent = tone(1000, 8000, 160 * kChunks * kChunk);
	const std::vector<std::string> packets = opus_packets(sent, 16000);
	parent.talker_start(240, "FAR");
	ASSERT_TRUE(wait_rx_talker("club", true));
	for (int k = 0; k < kChunks; k++) {
		for (int i = 0; i < kChunk; i++) {
			parent.audio(240, packets[(size_t) (k * kChunk + i)]);
		}
		const bool mark = k % 2 == 0;
		if (mark) {
			parent.talker_start(2620, "MARK");
		} else {
			parent.talker_stop(2620);
		}
		ASSERT_TRUE(wait_rx_talker("mark", mark));
		play(k == 0 ? kChunk - 2 : kChunk); /* two stay queued: the jitter fill */
	}
	parent.talker_stop(240); /* TalkerStop, then Flush */
	ASSERT_TRUE(wait_rx_talker("club", false));
	play(2 + 10);
	ASSERT_TRUE(parent.wait_for([&] {
		std::lock_guard<std::mutex> g(m);
		for (const auto &f : heard) {
			if (f.is_control(AST_CONTROL_RADIO_UNKEY)) {
				return true;
			}
		}
		return false;
	})) << "the un-key reaches the caller";
	bridge.stop();

	/* The frames between the key and the un-key are the talk. */
	std::lock_guard<std::mutex> g(m);
	std::vector<standin::Frame> talk;
	bool keyed = false;
	for (const auto &f : heard) {
		if (f.is_control(AST_CONTROL_RADIO_KEY)) {
			keyed = true;
		} else if (f.is_control(AST_CONTROL_RADIO_UNKEY)) {
			break;
		} else if (keyed && f.is_voice()) {
			talk.push_back(f);
		}
	}
	EXPECT_EQ(talk.size(), packets.size());
	const std::string show = standin::cli("vesk show").output;
	const size_t at = show.find("rxframes=", show.find("VESK/club:"));
	unsigned long rxframes = 0, fec = 0, plc = 0;
	ASSERT_EQ(sscanf(show.c_str() + at, "rxframes=%lu fec=%lu plc=%lu", &rxframes, &fec, &plc), 3) << show;
	EXPECT_EQ(rxframes, packets.size());
	EXPECT_EQ(plc, 0u);
	EXPECT_GT(snr_db(sent, voice_of(talk), 640), kMinSnrDb);
}

/* The console moves the section between TGs while its caller talks and
 * writes on the bridge's thread: every talk the parent sees stays on one
 * TG from its TalkerStart to its TalkerStop and Flush, Audio included. */
TEST_F(E2eCalls, ConsoleTgChangesDuringATalkKeepEachTalkOnOneTg)
{
	load(calls_conf());
	standin::Channel &c = dial("club");
	ASSERT_TRUE(parent.wait_for([&] { return parent.authenticated() >= 1 && parent.count(SS_MSG_NODE_LIST) > 0; }));
	standin::Bridge bridge(c, [](const standin::Frame &) {});
	bridge.feed(tone(1000, 8000, 160 * 400));
	deliver_control(c, AST_CONTROL_RADIO_KEY);

	std::atomic<bool> stop{false};
	std::atomic<int> commands{0};
	std::thread console([&] {
		const char *lines[] = {"vesk settg club 91", "vesk show", "vesk revert club", "vesk status"};
		for (size_t i = 0; !stop; i++) {
			standin::cli(lines[i % 4]);
			commands++;
		}
	});
	for (int i = 0; i < 300 || commands < 20; i++) {
		bridge.write_now();
	}
	stop = true;
	console.join();
	bridge.stop();
	channels.clear();
	ASSERT_TRUE(wait_event("closed conn=1"));

	bool talking = false;
	uint32_t talk_tg = 0;
	int talks = 0;
	for (const auto &r : parent.received()) {
		const uint8_t *pl = (const uint8_t *) r.payload.data();
		uint32_t tg = 0;
		char name[64];
		switch (r.type) {
		case SS_MSG_TALKER_START:
			EXPECT_FALSE(talking) << "a TalkerStart inside a talk";
			ASSERT_TRUE(ss_parse_peer_talker_start(pl, r.payload.size(), &tg, name, sizeof(name)) >= 0);
			talking = true;
			talk_tg = tg;
			talks++;
			break;
		case SS_MSG_AUDIO:
		case SS_MSG_TALKER_STOP:
		case SS_MSG_FLUSH:
			ss_parse_peer_tg(pl, r.payload.size(), &tg);
			EXPECT_EQ(tg, talk_tg) << "type " << r.type << " of talk " << talks;
			EXPECT_TRUE(talking || r.type == SS_MSG_FLUSH) << "type " << r.type << " outside a talk";
			talking = talking && r.type == SS_MSG_AUDIO;
			break;
		default:
			break;
		}
	}
	EXPECT_GT(talks, 1) << "the TG changes restarted the talk";
}

}  // namespace
