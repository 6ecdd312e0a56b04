/*
 * The voice path: what a keyed caller says reaches the reflector as Opus
 * that decodes to it; received packets play out paced by the caller's
 * writes (or the channel's timer when the caller is silent), through the
 * jitter buffer, FEC and concealment, with radio key indications around
 * them; in-band DTMF; two calls on one TG hear each other.
 */
#include "call_fixture.h"
#include "test_signal.h"

#include <opus.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>

#include <cmath>
#include <random>

#include "audio/codec.h"
#include "channel/channel.h"
#include "channel/internal.h"
#include "trunk/worker_rx.h"

using namespace call_test;

namespace {

/* What each write played: 'K' key, 'U' un-key, 'v' voice, '-' nothing. */
std::string played(standin::Channel &c)
{
	std::string out;
	for (const standin::Frame &f : standin::take_queued(c)) {
		out += f.is_control(AST_CONTROL_RADIO_KEY) ? 'K' : f.is_control(AST_CONTROL_RADIO_UNKEY) ? 'U' :
			f.is_voice() ? 'v' : '?';
	}
	return out.empty() ? "-" : out;
}

class Voice : public CallTest {
protected:
	void SetUp() override
	{
		CallTest::SetUp();
		standin::clock_freeze();
	}

	/* Skips n sequence numbers, as the worker does for packets it drops. */
	void lose(standin::Channel &c, int n)
	{
		svx_pvt *p = pvt(c);
		svx_mutex_guard g(&p->trunk->nodes_lock);
		p->rx_seq = (uint16_t) (p->rx_seq + n);
	}

	/* One write each; what each played. */
	std::vector<std::string> writes(standin::Channel &c, int n)
	{
		std::vector<std::string> out;
		for (int i = 0; i < n; i++) {
			write_silence(c);
			out.push_back(played(c));
		}
		return out;
	}
};

using Plays = std::vector<std::string>;

TEST_F(Voice, AToneSentWhileKeyedDecodesToTheSentSignal)
{
	standin::Channel &c = dial("club");
	standin::radio_key(c);
	const std::vector<int16_t> sent = tone(1000, 8000, 160 * 100);
	for (size_t at = 0; at < sent.size(); at += 160) {
		standin::write_voice(c, std::vector<int16_t>(sent.begin() + at, sent.begin() + at + 160));
	}
	standin::radio_unkey(c);

	svx_decoder *dec = svx_decoder_new();
	std::vector<int16_t> heard;
	std::vector<uint16_t> types;
	for (const Msg &m : received()) {
		types.push_back(m.type);
		if (m.type == SS_MSG_AUDIO) {
			EXPECT_EQ(m.tg(), 240u);
			std::vector<uint8_t> pkt = m.opus();
			int16_t pcm[480];
			ASSERT_EQ(svx_decode(dec, pkt.data(), (int) pkt.size(), pcm, 480), 160);
			heard.insert(heard.end(), pcm, pcm + 160);
		}
	}
	svx_decoder_free(dec);
	ASSERT_EQ(heard.size(), sent.size());
	EXPECT_EQ(types.front(), SS_MSG_TALKER_START);
	EXPECT_EQ(types[types.size() - 2], SS_MSG_TALKER_STOP);
	EXPECT_EQ(types.back(), SS_MSG_FLUSH);
	EXPECT_EQ(pvt(c)->txframes, 100u);
	/* Steady state, after the codec has settled. */
	const double snr = snr_db(sent, heard, 1600);
	RecordProperty("snr_db", std::to_string(snr));
	EXPECT_GT(snr, 15.0);
}

TEST_F(Voice, ReceivedAudioPlaysOneFramePerWriteAfterTheJitterFill)
{
	standin::Channel &c = dial("club"); /* jitter 20: two packets (the first waits 20 ms) */
	const std::vector<int16_t> sent = tone(1000, 8000, 160 * 20);
	auto pkts = encode_blocks(sent);
	deliver(c, pkts[0]);
	EXPECT_EQ(writes(c, 1), Plays{"K"}) << "keyed while the buffer fills";
	deliver(c, pkts[1]);
	EXPECT_EQ(writes(c, 1), Plays{"v"});
	std::vector<standin::Frame> frames;
	for (size_t i = 2; i < pkts.size(); i++) {
		deliver(c, pkts[i]);
	}
	for (int i = 0; i < 19; i++) {
		write_silence(c);
		std::vector<standin::Frame> one = standin::take_queued(c);
		EXPECT_EQ(one.size(), 1u) << i; /* paced: one frame per write */
		frames.insert(frames.end(), one.begin(), one.end());
	}
	/* The queue ran dry: five concealed frames, then silence, then the
	 * un-key with the 10th silent write. */
	EXPECT_EQ(writes(c, 16),
		(Plays{"v", "v", "v", "v", "v", "-", "-", "-", "-", "-", "-", "-", "-", "-", "U", "-"}));
	EXPECT_EQ(pvt(c)->plc, 5u);
	EXPECT_EQ(pvt(c)->rxframes, 25u);
	const double snr = snr_db(sent, voice_of(frames), 320);
	RecordProperty("snr_db", std::to_string(snr));
	EXPECT_GT(snr, 15.0);
}

TEST_F(Voice, UnkeyWaitsLongerWhileTheReflectorReportsATalker)
{
	conf_.conf(base_conf("", "jitter=0\n"));
	standin::Channel &c = dial("club");
	deliver(c, encode_blocks(tone(1000, 8000, 160))[0]);
	pvt(c)->rx_talker = 1;
	std::string seen;
	for (int i = 0; i < 120; i++) {
		write_silence(c);
		seen += played(c) == "U" ? 'U' : '.';
	}
	/* One packet, five concealed frames, then 100 silent writes. */
	EXPECT_EQ(seen.find('U'), 105u);
	EXPECT_FALSE(pvt(c)->rx_talker);
}

/* What the parent says after a talk, as the link worker handles it. */
void from_parent(svx_trunk *t, uint16_t type, uint32_t tg)
{
	svx_buf b = {};
	if (type == SS_MSG_FLUSH) {
		ss_build_peer_flush(&b, tg);
	} else {
		ss_build_peer_talker_stop(&b, tg);
	}
	worker_dispatch(t, nullptr, type, b.data, b.len);
	svx_buf_free(&b);
}

/* Steps of a talk: 'p' a packet arrives, 'l' one is lost on the way, 'f'
 * the parent's Flush for the call's TG, 's' its TalkerStop, 'o' a Flush
 * for another TG, 'w' the caller writes (what it played joins the result,
 * '|' between writes). */
struct TalkEndCase {
	const char *what;
	const char *steps;
	const char *plays;
	uint64_t plc;
};

TEST_F(Voice, TheTalksEndStopsPlayOutAtOnceWhileADryQueueMidTalkIsConcealed)
{
	const TalkEndCase cases[] = {
		{"Flush after the last packet", "ppppfwwwwww", "Kv|v|v|v|U|-", 0},
		{"TalkerStop after the last packet", "ppppswwwwww", "Kv|v|v|v|U|-", 0},
		{"the end arrives while the last packets play", "ppppwwfwwww", "Kv|v|v|v|U|-", 0},
		{"a talk shorter than the jitter fill", "pfww", "Kv|U", 0},
		{"another TG's end changes nothing", "ppoww" "wwwww" "w",
			"Kv|v|v|v|v|v|v|-", 5},
		{"dry mid-talk: concealed until the end comes", "ppwwwwfww", "Kv|v|v|v|U|-", 2},
		{"the next talk fills the buffer afresh", "ppfwwwpwpw", "Kv|v|U|K|v", 0},
		{"packets lost at the end are concealed, nothing after", "ppllfwwwwww", "Kv|v|v|v|U|-", 2},
	};
	for (const TalkEndCase &k : cases) {
		SCOPED_TRACE(k.what);
		standin::Channel &c = dial("club"); /* jitter 20: two packets (the first waits 20 ms) */
		auto pkts = encode_blocks(tone(1000, 8000, 160 * 8));
		size_t next = 0;
		std::string seen;
		for (const char *step = k.steps; *step; step++) {
			switch (*step) {
			case 'p':
				deliver(c, pkts[next++]);
				break;
			case 'f':
				from_parent(trunk_, SS_MSG_FLUSH, 240);
				break;
			case 's':
				from_parent(trunk_, SS_MSG_TALKER_STOP, 240);
				break;
			case 'o':
				from_parent(trunk_, SS_MSG_FLUSH, 2620);
				break;
			case 'l':
				lose(c, 1);
				break;
			case 'w':
				write_silence(c);
				seen += (seen.empty() ? "" : "|") + played(c);
				break;
			}
		}
		EXPECT_EQ(seen, k.plays);
		EXPECT_EQ(pvt(c)->plc, k.plc);
		channels_.pop_back();
	}
}

TEST_F(Voice, AnotherCallsTalkOnTheTrunkEndsAtItsUnkeyWithoutConcealment)
{
	standin::Channel &a = dial("club");
	standin::Channel &b = dial("club2");
	standin::radio_key(a);
	write_silence(a, 3); /* relayed to b as a's talk */
	standin::radio_unkey(a); /* tx_hold=0: the talk ends now */
	EXPECT_EQ(writes(b, 5), (Plays{"Kv", "v", "v", "U", "-"}));
	EXPECT_EQ(pvt(b)->plc, 0u);
}

/* What each write played, as played() does, with 's' for a voice frame
 * of pure silence. */
std::string played_or_silence(standin::Channel &c)
{
	std::string out;
	for (const standin::Frame &f : standin::take_queued(c)) {
		if (f.is_voice()) {
			const std::vector<int16_t> pcm = f.pcm();
			out += std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; }) ? 's' : 'v';
		} else {
			out += f.is_control(AST_CONTROL_RADIO_KEY) ? 'K' : f.is_control(AST_CONTROL_RADIO_UNKEY) ? 'U' : '?';
		}
	}
	return out.empty() ? "-" : out;
}

TEST_F(Voice, BetweenTalksTheCallerGetsSilenceForEveryFrameUnlessIdleAudioIsOff)
{
	struct Case {
		const char *what;
		const char *key;       /* the idle_audio line; "" leaves it out */
		const char *writes;    /* what each write gave the caller, '|' between */
		const char *by_timer;  /* what the timer gave while the caller was silent */
	};
	const Case cases[] = {
		/* None for two blocks after the un-key, which a radio peer's
		 * link could otherwise send ahead of it. */
		{"on by default", "", "s|s|Kv|v|U|-", "sssss"},
		{"on", "idle_audio=yes\n", "s|s|Kv|v|U|-", "sssss"},
		{"an empty value is the default", "idle_audio=\n", "s|s|Kv|v|U|-", "sssss"},
		{"off", "idle_audio=no\n", "-|-|Kv|v|U|-", ""},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		std::string conf = base_conf(); /* [club]'s idle_audio line comes first */
		conf.replace(conf.find("idle_audio=no\n"), strlen("idle_audio=no\n"), k.key);
		conf_.conf(conf);
		standin::Channel &c = dial("club");
		auto pkts = encode_blocks(tone(1000, 8000, 160 * 2));
		std::string seen;
		auto write = [&] {
			standin::clock_advance_ms(20);
			write_now(c);
			seen += (seen.empty() ? "" : "|") + played_or_silence(c);
		};
		write();
		write();
		deliver(c, pkts[0]);
		deliver(c, pkts[1]);
		from_parent(trunk_, SS_MSG_FLUSH, 240);
		for (int i = 0; i < 4; i++) {
			write();
		}
		EXPECT_EQ(seen, k.writes);
		/* The caller falls silent: 100 ms later the timer's tick makes up
		 * the five blocks. */
		standin::clock_advance_ms(100);
		ast_channel_lock(c.get());
		ast_channel_fdno_set(c.get(), 1);
		svx_read(c.get());
		ast_channel_fdno_set(c.get(), -1);
		ast_channel_unlock(c.get());
		const std::string by_timer = played_or_silence(c);
		EXPECT_EQ(by_timer == "-" ? "" : by_timer, k.by_timer);
		channels_.pop_back();
	}
}

TEST_F(Voice, RadioKeysGoOnlyToABridgedPeerThatCarriesThem)
{
	struct Case {
		const char *what;
		const char *peer;   /* the bridged peer's technology; "" for no bridge */
		const char *writes; /* what each write gave the caller, '|' between */
	};
	const Case cases[] = {
		{"in no bridge (an application reads them)", "", "-|Kv|v|U|-"},
		{"a telephone, which has no use for them", "PJSIP", "-|v|v|-|-"},
		{"a radio link", "IAX2", "-|Kv|v|U|-"},
		{"a radio channel", "DAHDI", "-|Kv|v|U|-"},
		{"another section's channel", "VESK", "-|Kv|v|U|-"},
		{"a Local channel passing them on", "Local", "-|Kv|v|U|-"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		standin::Channel &c = dial("club");
		if (k.peer[0]) {
			standin::join_two_party_bridge(c, k.peer);
		}
		auto pkts = encode_blocks(tone(1000, 8000, 160 * 2));
		std::string seen;
		auto write = [&] {
			standin::clock_advance_ms(20);
			write_now(c);
			seen += (seen.empty() ? "" : "|") + played(c);
		};
		write();
		deliver(c, pkts[0]);
		deliver(c, pkts[1]);
		from_parent(trunk_, SS_MSG_FLUSH, 240);
		for (int i = 0; i < 4; i++) {
			write();
		}
		EXPECT_EQ(seen, k.writes);
		channels_.pop_back();
	}
}

TEST_F(Voice, ATalkThatBeganKeyedIsUnkeyedAfterThePeerChanges)
{
	/* The choice is made as a talk begins: its un-key follows its key even
	 * when the peer changed in between. */
	standin::Channel &c = dial("club");
	standin::join_two_party_bridge(c, "IAX2");
	auto pkts = encode_blocks(tone(1000, 8000, 160 * 2));
	deliver(c, pkts[0]);
	deliver(c, pkts[1]);
	from_parent(trunk_, SS_MSG_FLUSH, 240);
	write_silence(c);
	EXPECT_EQ(played(c), "Kv");
	standin::join_two_party_bridge(c, "PJSIP");
	EXPECT_EQ(writes(c, 3), (Plays{"v", "U", "-"}));
}

TEST_F(Voice, KeysKeepADistanceFromTheAudioAroundThemWhenBlocksComeBunched)
{
	/* A radio link may take audio and an indication queued close together
	 * in either order: the key waits until idle audio is half a block gone,
	 * the un-key until the talk's last frame is, however the caller's
	 * writes bunch after a stall. */
	conf_.conf(base_conf("", "jitter=40\nidle_audio=yes\n")); /* three packets */
	standin::Channel &c = dial("club");
	standin::join_two_party_bridge(c, "IAX2");
	auto pkts = encode_blocks(tone(1000, 8000, 160 * 3));
	std::string seen;
	auto write = [&](int after_ms) {
		standin::clock_advance_ms(after_ms);
		write_now(c);
		seen += (seen.empty() ? "" : "|") + played_or_silence(c);
	};
	write(20);
	write(60); /* three blocks owed: this write and the next two play one each */
	deliver(c, pkts[0]);
	write(0);  /* the fill starts right behind idle audio: no key yet, no audio */
	deliver(c, pkts[1]);
	write(10);
	deliver(c, pkts[2]);
	from_parent(trunk_, SS_MSG_FLUSH, 240);
	write(20);
	write(60); /* the talk's last frame, then its end, in one burst */
	write(0);
	write(0);  /* played out: the un-key waits */
	write(20);
	EXPECT_EQ(seen, "s|s|-|K|v|v|v|-|U");
	EXPECT_EQ(pvt(c)->plc, 0u);
}

struct GapCase {
	const char *what;
	int lost;        /* sequence numbers skipped after the first packet */
	Plays plays;     /* from the write after the first packet's */
	uint64_t fec, plc;
};

TEST_F(Voice, GapsAreRebuiltByFecAndConcealment)
{
	const GapCase cases[] = {
		{"one lost", 1, {"v", "v"}, 1, 0},
		{"three lost", 3, {"v", "v", "v", "v"}, 1, 2},
		{"jump", 100, {"-", "v"}, 0, 0},
	};
	conf_.conf(base_conf("", "jitter=0\n"));
	for (const GapCase &k : cases) {
		SCOPED_TRACE(k.what);
		standin::Channel &c = dial("club");
		auto pkts = encode_blocks(tone(1000, 8000, 160 * 2), 20000);
		deliver(c, pkts[0]);
		EXPECT_EQ(writes(c, 1), Plays{"Kv"});
		lose(c, k.lost);
		deliver(c, pkts[1]);
		EXPECT_EQ(writes(c, (int) k.plays.size()), k.plays);
		EXPECT_EQ(pvt(c)->fec, k.fec);
		EXPECT_EQ(pvt(c)->plc, k.plc);
		channels_.pop_back();
	}
}

TEST_F(Voice, OverflowKeepsTheNewestPacketsNotNothing)
{
	standin::Channel &c = dial("club"); /* jitter 20: two packets, overflow above 25 */
	auto pkts = encode_blocks(tone(1000, 8000, 160 * 30));
	for (const auto &pkt : pkts) {
		deliver(c, pkt);
	}
	EXPECT_EQ(writes(c, 1), Plays{"-"});
	{
		svx_mutex_guard g(&pvt(c)->rxq_lock);
		EXPECT_EQ(svx_rxq_count(pvt(c)), 2);
	}
	EXPECT_EQ(writes(c, 3), (Plays{"Kv", "v", "v"}));
	EXPECT_EQ(pvt(c)->plc, 1u); /* no jump: the buffer resynchronised */
}

TEST_F(Voice, ADeepJitterBufferDoesNotOverflowWhileFilling)
{
	conf_.conf(base_conf("", "jitter=500\n")); /* 25 packets */
	standin::Channel &c = dial("club");
	auto pkts = encode_blocks(tone(1000, 8000, 160 * 30));
	for (size_t i = 0; i < pkts.size(); i++) {
		deliver(c, pkts[i]);
		if (i < 24) {
			/* Keyed once as the fill starts, and not un-keyed for it. */
			EXPECT_EQ(writes(c, 1), Plays{i ? "-" : "K"}) << i;
		}
	}
	write_silence(c, 30);
	EXPECT_EQ(pvt(c)->rxframes, 30u);
	EXPECT_EQ(pvt(c)->plc, 0u);
}

TEST_F(Voice, PlayoutRefillsTheBufferAfterConcealmentEnds)
{
	standin::Channel &c = dial("club"); /* jitter 20: two packets */
	auto pkts = encode_blocks(tone(1000, 8000, 160 * 4));
	deliver(c, pkts[0]);
	deliver(c, pkts[1]);
	writes(c, 2 + 5 + 1); /* two played, five concealed, one silent */
	deliver(c, pkts[2]);
	EXPECT_EQ(writes(c, 1), Plays{"-"}); /* filling again */
	deliver(c, pkts[3]);
	EXPECT_EQ(writes(c, 1), Plays{"v"});
}

TEST_F(Voice, FramesOfOtherSizesAreReframedInto20msBlocks)
{
	conf_.conf(base_conf("", "jitter=0\n"));
	standin::Channel &c = dial("club");
	standin::radio_key(c);
	received();
	auto pkts = encode_blocks(tone(1000, 8000, 160 * 3));
	for (const auto &pkt : pkts) {
		deliver(c, pkt);
	}
	/* Two 30 ms writes are three blocks: three packets out, three in. */
	write_silence(c, 2, 240);
	int audio = 0;
	for (const Msg &m : received()) {
		audio += m.type == SS_MSG_AUDIO;
	}
	EXPECT_EQ(audio, 3);
	EXPECT_EQ(pvt(c)->txbadsize, 0u);
	/* The third block in is due at 40 ms, 10 ms after the second write:
	 * the next write plays it. */
	EXPECT_EQ(played(c), "Kvv");
	write_silence(c, 1, 240);
	EXPECT_EQ(played(c), "v");

	/* Only the format can make a frame unusable. */
	std::vector<uint8_t> ulaw(160, 0xff);
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_VOICE;
	f.subclass.format = ast_format_ulaw;
	f.datalen = 160;
	f.samples = 160;
	f.data.ptr = ulaw.data();
	standin::write(c, f);
	EXPECT_EQ(pvt(c)->txbadsize, 1u);
	EXPECT_EQ(pvt(c)->txbadlen, 160);
}

TEST_F(Voice, LongPacketsPlayIn20msSlices)
{
	conf_.conf(base_conf("", "jitter=0\n"));
	standin::Channel &c = dial("club");
	int err = 0;
	OpusEncoder *enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
	ASSERT_EQ(err, OPUS_OK);
	const std::vector<int16_t> sent = tone(1000, 8000, 480);
	unsigned char pkt[512];
	int len = opus_encode(enc, sent.data(), 480, pkt, sizeof(pkt));
	opus_encoder_destroy(enc);
	ASSERT_GT(len, 0);
	deliver(c, std::vector<uint8_t>(pkt, pkt + len));
	EXPECT_EQ(writes(c, 4), (Plays{"Kv", "v", "v", "v"})); /* the 4th is concealed */
	EXPECT_EQ(pvt(c)->rxframes, 4u);
	EXPECT_EQ(pvt(c)->plc, 1u);
}

/* The timer's period: a block while it paces, more than the write clock
 * and a block while the caller's writes are the clock (its next tick is
 * pushed away before it could come within the write clock, so it does not
 * wake the channel for nothing). */
long timer_period_us(standin::Channel &c)
{
	struct itimerspec its;
	EXPECT_EQ(timerfd_gettime(ast_channel_fd(c.get(), 1), &its), 0);
	return its.it_interval.tv_sec * 1000000 + its.it_interval.tv_nsec / 1000;
}

TEST_F(Voice, TheTimerWaitsWhileTheCallerWritesAndPacesOnceTheWritesStop)
{
	standin::Channel &c = dial("club");
	EXPECT_EQ(timer_period_us(c), 20000) << "answered: the timer paces";
	write_now(c);
	EXPECT_GT(timer_period_us(c), 40000) << "writing: no tick within the write clock";
	/* Writes every 20 ms: every other one has to push the tick on. */
	const unsigned long sets = standin::timer_rate_sets();
	for (int i = 0; i < 10; i++) {
		standin::clock_advance_ms(20);
		write_now(c);
	}
	EXPECT_EQ(standin::timer_rate_sets() - sets, 5u);
	EXPECT_GT(timer_period_us(c), 60000);
	standin::clock_advance_ms(60);
	standin::service(c, 1000); /* the next tick finds the writes stopped */
	EXPECT_EQ(timer_period_us(c), 20000) << "silent: the timer paces again";
	write_now(c);
	EXPECT_GT(timer_period_us(c), 40000) << "writing again";
}

TEST_F(Voice, TheTimerPlaysOutWhenTheCallerStopsWriting)
{
	standin::Channel &c = dial("club");
	auto pkts = encode_blocks(tone(1000, 8000, 160 * 4));
	for (const auto &pkt : pkts) {
		deliver(c, pkt);
	}
	/* No writes at all: the host clock moves, the timer turns it into
	 * blocks. */
	std::string seen;
	for (int i = 0; i < 100 && pvt(c)->rxframes < 4; i++) {
		standin::clock_advance_ms(20);
		standin::service(c, 100);
		seen += played(c);
	}
	EXPECT_EQ(pvt(c)->rxframes, 4u);
	seen.erase(std::remove(seen.begin(), seen.end(), '-'), seen.end());
	EXPECT_EQ(seen, "Kvvvv");

	/* While the caller writes, writes are the clock and the timer is idle. */
	write_silence(c);
	const uint64_t after_write = pvt(c)->rxframes;
	standin::clock_advance_ms(20);
	standin::service(c, 100);
	EXPECT_EQ(pvt(c)->rxframes, after_write);
}

TEST_F(Voice, InBandDtmfIsDetectedOnlyWhileToneVerifyAllowsIt)
{
	conf_.conf(base_conf("", "jitter=0\n"));
	for (unsigned char verify : {1, 0}) {
		SCOPED_TRACE((int) verify);
		standin::Channel &c = dial("club");
		standin::setoption(c, AST_OPTION_TONE_VERIFY, &verify, 1);
		std::vector<int16_t> digit(160 * 12);
		std::vector<int16_t> lo = tone(770, 6000, digit.size());
		std::vector<int16_t> hi = tone(1336, 6000, digit.size());
		for (size_t i = 0; i < digit.size(); i++) {
			digit[i] = (int16_t) (lo[i] + hi[i]);
		}
		digit.resize(160 * 24, 0);
		for (const auto &pkt : encode_blocks(digit, 32000)) {
			deliver(c, pkt);
			write_silence(c);
		}
		bool found = false;
		for (const standin::Frame &f : standin::take_queued(c)) {
			found = found || f.is_dtmf_end('5');
		}
		EXPECT_EQ(found, verify != 0);
		channels_.pop_back();
	}
}

TEST_F(Voice, TwoCallsOnOneTrunkAndTgHearEachOther)
{
	standin::Channel &a = dial("club");
	standin::Channel &b = dial("club2");
	standin::Channel &other = dial("club/2620");
	EXPECT_EQ(pvt(a)->trunk, pvt(b)->trunk); /* two sections, one endpoint, one link */
	standin::radio_key(a);
	EXPECT_TRUE(pvt(b)->rx_talker);
	EXPECT_FALSE(pvt(other)->rx_talker);
	const std::vector<int16_t> sent = tone(1000, 8000, 160 * 20);
	std::vector<standin::Frame> at_b;
	for (size_t at = 0; at < sent.size(); at += 160) {
		standin::write_voice(a, std::vector<int16_t>(sent.begin() + at, sent.begin() + at + 160));
		write_silence(b);
		write_silence(other);
		std::vector<standin::Frame> got = standin::take_queued(b);
		at_b.insert(at_b.end(), got.begin(), got.end());
	}
	EXPECT_GT(snr_db(sent, voice_of(at_b), 320), 15.0);
	EXPECT_TRUE(at_b.front().is_control(AST_CONTROL_RADIO_KEY));
	EXPECT_EQ(played(other), "-");
	standin::radio_unkey(a);
	EXPECT_FALSE(pvt(b)->rx_talker);
}

TEST_F(Voice, WithTenPercentLossFecKeepsTheCallerCloserToTheOriginalThanConcealment)
{
	/* A buffer deep enough that a loss never empties it: every gap is
	 * one FEC frame in place, and the timeline never slips. */
	conf_.conf(base_conf("", "jitter=100\n"));
	standin::Channel &c = dial("club");
	const std::vector<int16_t> sent = speech_like(160 * 250);
	const auto pkts = encode_blocks(sent, 20000);
	std::mt19937 rng(7);
	std::vector<bool> lost(pkts.size());
	for (size_t i = 1; i < pkts.size(); i++) {
		lost[i] = rng() % 10 == 0;
	}

	std::vector<standin::Frame> frames;
	for (size_t i = 0; i < pkts.size() + 6; i++) {
		if (i < pkts.size()) {
			if (lost[i]) {
				lose(c, 1);
			} else {
				deliver(c, pkts[i]);
			}
		}
		write_silence(c);
		std::vector<standin::Frame> got = standin::take_queued(c);
		frames.insert(frames.end(), got.begin(), got.end());
	}
	EXPECT_GT(pvt(c)->fec, 0u);

	/* The same packets decoded with concealment only. */
	svx_decoder *dec = svx_decoder_new();
	std::vector<int16_t> concealed;
	for (size_t i = 0; i < pkts.size(); i++) {
		int16_t pcm[480];
		int n = lost[i] ? svx_decode_plc(dec, pcm, 160) :
			svx_decode(dec, pkts[i].data(), (int) pkts[i].size(), pcm, 480);
		ASSERT_EQ(n, 160);
		concealed.insert(concealed.end(), pcm, pcm + 160);
	}
	svx_decoder_free(dec);

	/* Compared where they differ: the blocks whose packet was lost. */
	const std::vector<int16_t> heard = voice_of(frames);
	std::vector<size_t> lost_at;
	for (size_t i = 0; i < lost.size(); i++) {
		if (lost[i]) {
			lost_at.push_back(i);
		}
	}
	/* The caller's audio is later than the decoder's by the jitter fill. */
	const size_t fill = best_lag(concealed, heard);
	EXPECT_EQ(fill % 160, 0u);
	std::vector<size_t> heard_at;
	for (size_t i : lost_at) {
		heard_at.push_back(i + fill / 160);
	}
	const size_t codec_lag = best_lag(sent, concealed);
	const double with_fec = snr_blocks_db(sent, heard, codec_lag + fill, heard_at);
	const double plc_only = snr_blocks_db(sent, concealed, codec_lag, lost_at);
	RecordProperty("lost_blocks", std::to_string(lost_at.size()));
	RecordProperty("snr_fec_db", std::to_string(with_fec));
	RecordProperty("snr_plc_only_db", std::to_string(plc_only));
	EXPECT_GT(with_fec, plc_only + 0.75) << "FEC " << with_fec << " dB, concealment " << plc_only << " dB";
}

TEST_F(Voice, NothingHappensBeforeTheChannelIsUp)
{
	conf_.conf(base_conf("", "jitter=0\ntot_seconds=1\n"));
	int cause = 0;
	channels_.push_back(standin::request("VESK/club", "", {}, &cause));
	standin::Channel &c = channels_.back();
	ASSERT_TRUE(c);
	deliver(c, encode_blocks(tone(1000, 8000, 160))[0]);
	standin::radio_key(c);
	received();
	standin::clock_advance_ms(2000);
	write_silence(c);
	EXPECT_EQ(played(c), "-");
	EXPECT_TRUE(pvt(c)->keyed);
	EXPECT_TRUE(received().empty());
}

}  // namespace

namespace {

/* The worker wakes the channel when its queue goes from empty to holding
 * a packet, not for every packet. */
TEST_F(Voice, AWakeByteOnlyForAQueueThatWasEmpty)
{
	conf_.conf(base_conf("", "jitter=0\n"));
	standin::Channel &c = dial("club");
	auto waiting = [&] {
		int n = -1;
		EXPECT_EQ(ioctl(pvt(c)->pipe[0], FIONREAD, &n), 0);
		return n;
	};
	auto pkts = encode_blocks(tone(1000, 8000, 160 * 4));
	deliver(c, pkts[0]);
	deliver(c, pkts[1]);
	deliver(c, pkts[2]);
	EXPECT_EQ(waiting(), 1);
	write_silence(c, 3); /* plays all three */
	EXPECT_EQ(waiting(), 1) << "nobody read the pipe";
	deliver(c, pkts[3]);
	EXPECT_EQ(waiting(), 2);
}

/* One read callback empties the wake pipe however many wake bytes the
 * worker wrote, in one read or several. */
TEST_F(Voice, OneReadEmptiesTheWakePipe)
{
	standin::Channel &c = dial("club");
	const int rfd = pvt(c)->pipe[0], wfd = pvt(c)->pipe[1];
	for (size_t bytes : {1, 255, 256, 257, 1000}) {
		SCOPED_TRACE(bytes);
		const std::vector<char> wake(bytes, 0);
		ASSERT_EQ(write(wfd, wake.data(), wake.size()), (ssize_t) bytes);
		ast_channel_lock(c.get());
		ast_channel_fdno_set(c.get(), 0);
		EXPECT_EQ(svx_read(c.get()), &ast_null_frame);
		ast_channel_fdno_set(c.get(), -1);
		ast_channel_unlock(c.get());
		char probe;
		EXPECT_EQ(read(rfd, &probe, 1), -1) << "bytes left in the pipe";
	}
}

}  // namespace
