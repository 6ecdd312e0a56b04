/*
 * Push-to-talk and DTMF commands: what reaches the reflector for key-up,
 * un-key, hold, the busy and anti-echo rules, the time-out, TG selection,
 * and talks across a reconnect.
 */
#include "call_fixture.h"

#include "audio/codec.h"
#include "channel/internal.h"
#include "trunk/filter.h"
#include "support/case_name.h"
#include "trunk/worker_rx.h"

using namespace call_test;

namespace {

constexpr uint16_t kStart = SS_MSG_TALKER_START;
constexpr uint16_t kStop = SS_MSG_TALKER_STOP;
constexpr uint16_t kFlush = SS_MSG_FLUSH;
constexpr uint16_t kAudio = SS_MSG_AUDIO;

class Ptt : public CallTest {
protected:
	void SetUp() override
	{
		CallTest::SetUp();
		standin::clock_freeze();
	}

	void keys(standin::Channel &c, const std::string &digits)
	{
		for (char d : digits) {
			standin::send_digit(c, d);
		}
	}

	/* A packet from the TG played to c, so c has just received audio. */
	void hear(standin::Channel &c)
	{
		for (const auto &pkt : encode_blocks(std::vector<int16_t>(160 * 3, 1000))) {
			deliver(c, pkt);
		}
		write_silence(c, 3);
		standin::take_queued(c);
	}

	/* Types of all messages received, Audio included. */
	std::vector<uint16_t> all_types()
	{
		std::vector<uint16_t> out;
		for (const Msg &m : received()) {
			out.push_back(m.type);
		}
		return out;
	}
};

TEST_F(Ptt, KeyUpAnnouncesOnceAndUnkeyStopsAndFlushes)
{
	standin::Channel &c = dial("club");
	standin::radio_key(c);
	standin::radio_key(c);
	std::vector<Msg> got = received();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].type, kStart);
	EXPECT_EQ(got[0].tg(), 240u);
	EXPECT_EQ(got[0].talker(), "QX7ABC");
	EXPECT_TRUE(standin::log_has("VESK/club: TX TalkerStart tg=240 (start#1)\n"));

	standin::radio_unkey(c);
	got = received();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].type, kStop);
	EXPECT_EQ(got[1].type, kFlush);
	EXPECT_EQ(got[1].tg(), 240u);
	EXPECT_EQ(pvt(c)->stops, 1u);
	EXPECT_TRUE(standin::log_has("VESK/club: TX TalkerStop tg=240 (stop#1)\n"));
}

TEST_F(Ptt, TalkerNameIsCallsignOrNodeWithTheSuffix)
{
	struct Case {
		const char *lines;
		const char *dial;
		const char *name;
	};
	const Case cases[] = {
		{"suffix=P\n", "club", "QX7ABC-P"},
		{"suffix=/P\n", "club", "QX7ABC/P"},
		{"callsign=\n", "club/2620", "sip-tg2620"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.lines);
		conf_.conf(base_conf("", k.lines));
		standin::Channel &c = dial(k.dial);
		standin::radio_key(c);
		std::vector<Msg> got = received();
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].talker(), k.name);
		channels_.pop_back();
		received();
	}
}

TEST_F(Ptt, HeldStopGoesOutWhenTheHoldRunsOutEvenWithoutWrites)
{
	conf_.conf(base_conf("", "tx_hold=1500\n"));
	standin::Channel &c = dial("club");
	standin::radio_key(c);
	standin::radio_unkey(c);
	standin::clock_advance_ms(1000);
	standin::radio_key(c); /* the held talk continues */
	standin::radio_unkey(c);
	EXPECT_EQ(signalling(), std::vector<uint16_t>{kStart});

	standin::clock_advance_ms(1499);
	standin::service(c, 100);
	EXPECT_TRUE(signalling().empty());
	/* Nobody writes: the channel's timer notices the hold has run out. */
	standin::clock_advance_ms(1);
	for (int i = 0; i < 50 && pvt(c)->hold_pending; i++) {
		standin::service(c, 100);
	}
	EXPECT_EQ(signalling(), (std::vector<uint16_t>{kStop, kFlush}));
	EXPECT_TRUE(standin::log_has("VESK/club: TX TalkerStop (hold expired) tg=240 (stop#1)\n"));
}

TEST_F(Ptt, HoldExpiryAlsoRunsOnANonVoiceWrite)
{
	conf_.conf(base_conf("", "tx_hold=1500\n"));
	standin::Channel &c = dial("club");
	standin::radio_key(c);
	standin::radio_unkey(c);
	received();
	standin::clock_advance_ms(1500);
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_CNG;
	standin::write(c, f);
	EXPECT_EQ(signalling(), (std::vector<uint16_t>{kStop, kFlush}));
}

TEST_F(Ptt, AntiEchoBlocksAKeyUpSoonAfterReceivedAudioAndLogsItOnce)
{
	standin::Channel &c = dial("club");
	hear(c);
	/* Let the caller's indication end, then key within 1.5 s of the audio. */
	for (int i = 0; i < 20; i++) {
		write_silence(c);
	}
	standin::take_queued(c);
	standin::clock_advance_ms(1000);
	standin::radio_key(c);
	standin::radio_key(c);
	write_silence(c, 3);
	EXPECT_TRUE(all_types().empty());
	EXPECT_EQ(standin::log_count("TX blocked (anti-echo, receiving tg=240)"), 1u);
	standin::radio_unkey(c);

	standin::clock_advance_ms(600);
	standin::radio_key(c);
	write_silence(c);
	EXPECT_EQ(all_types(), (std::vector<uint16_t>{kStart, kAudio}));
	EXPECT_EQ(standin::log_count("TX blocked"), 1u);
}

TEST_F(Ptt, BusyTgDeniesBothDtmfAndRadioKeyUps)
{
	standin::Channel &a = dial("club");
	standin::Channel &b = dial("club2");
	standin::radio_key(a);
	received();

	keys(b, "*99");
	EXPECT_FALSE(pvt(b)->keyed);
	EXPECT_EQ(standin::log_count("VESK/club2: PTT denied — TG 240 busy, RX only\n"), 1u);
	standin::radio_key(b);
	EXPECT_FALSE(pvt(b)->keyed);
	EXPECT_EQ(standin::log_count("VESK/club2: PTT denied — TG 240 busy, RX only\n"), 2u);
	EXPECT_TRUE(received().empty());

	standin::radio_unkey(a);
	received();
	keys(b, "*99"); /* tried afresh */
	EXPECT_TRUE(pvt(b)->keyed);
	EXPECT_EQ(signalling(), std::vector<uint16_t>{kStart});
}

TEST_F(Ptt, TimeOutForcesAKeyDownOnce)
{
	conf_.conf(base_conf("", "tot_seconds=180\n"));
	standin::Channel &c = dial("club");
	keys(c, "*99");
	received();
	standin::clock_advance_ms(179999);
	write_silence(c);
	EXPECT_TRUE(pvt(c)->keyed);
	standin::clock_advance_ms(1);
	write_silence(c, 3);
	EXPECT_FALSE(pvt(c)->keyed);
	EXPECT_EQ(standin::log_count("VESK/club: TOT — forced key-down after 180s\n"), 1u);
	EXPECT_EQ(signalling(), (std::vector<uint16_t>{kStop, kFlush}));
}

TEST_F(Ptt, TgSelectWhileTalkingEndsTheTalkOnTheOldTgFirst)
{
	struct Case {
		const char *what;
		bool unkey_first; /* the talk is holding, not keyed */
	};
	for (const Case &k : {Case{"keyed", false}, Case{"holding", true}}) {
		SCOPED_TRACE(k.what);
		conf_.conf(base_conf("", "tx_hold=1500\n"));
		standin::Channel &c = dial("club");
		keys(c, "*99");
		if (k.unkey_first) {
			standin::radio_unkey(c);
		}
		received();
		keys(c, "912620#");
		std::vector<Msg> got = received();
		ASSERT_EQ(got.size(), 2u);
		EXPECT_EQ(got[0].type, kStop);
		EXPECT_EQ(got[0].tg(), 240u);
		EXPECT_EQ(got[1].type, kFlush);
		EXPECT_EQ(got[1].tg(), 240u);
		EXPECT_EQ(pvt(c)->tg, 2620u);
		EXPECT_FALSE(pvt(c)->tx_talker);
		EXPECT_FALSE(pvt(c)->hold_pending);
		EXPECT_TRUE(standin::log_has("VESK/club: mid-call TG select -> 2620\n"));
		channels_.pop_back();
		received();
	}
}

TEST_F(Ptt, ATgChangedUnderATalkEndsItBeforeAudioGoesOutOnTheNewTg)
{
	standin::Channel &c = dial("club");
	standin::radio_key(c);
	received();
	svx_set_tg(pvt(c), 2620); /* as the console does */
	write_silence(c);
	std::vector<Msg> got = received();
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(got[0].type, kStop);
	EXPECT_EQ(got[0].tg(), 240u);
	EXPECT_EQ(got[1].type, kFlush);
	EXPECT_EQ(got[1].tg(), 240u);
	EXPECT_EQ(got[2].type, kStart);
	EXPECT_EQ(got[2].tg(), 2620u);
	EXPECT_EQ(got[3].type, kAudio);
	EXPECT_EQ(got[3].tg(), 2620u);
}

TEST_F(Ptt, TgSelectPassesTheAccessRules)
{
	conf_.conf(base_conf("", "access_a=sip2tg 1001 2620 deny\n"));
	standin::Channel &c = dial("club", "1001");
	keys(c, "912620#");
	EXPECT_EQ(pvt(c)->tg, 240u);
	EXPECT_TRUE(standin::log_has("VESK/club: SIP->TG denied by access list (ext '1001', tg 2620)\n"));
	keys(c, "912621#");
	EXPECT_EQ(pvt(c)->tg, 2621u);
}

/* A talk restarted on a link that came back, on a TG changed under it, or
 * at the first write after a key-up made while the link was down meets
 * the rules of a fresh key-up: a talker on the TG, another of our
 * channels talking on it, or audio heard a moment ago keep it off the
 * air until the caller keys again. */
struct RestartCase {
	const char *what;
	const char *restart;   /* "link_back", "tg_changed" or "keyed_while_down" */
	const char *blocker;   /* "talker", "our_other_channel" or "recent_audio" */
	const char *log;
};

std::ostream &operator<<(std::ostream &os, const RestartCase &c)
{
	return os << c.what;
}

class Restart : public Ptt, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(Restart, MeetsTheRulesOfAFreshKeyUp)
{
	const RestartCase &k = GetParam();
	const std::string restart = k.restart, blocker = k.blocker;
	standin::Channel &c = dial("club");
	standin::Channel &other = dial("club2");
	if (restart == "keyed_while_down") {
		trunk_->connected = 0;
	}
	standin::radio_key(c);
	write_silence(c);
	received();

	/* The TG's state changes while the talk is off the air. */
	if (blocker == "talker") {
		pvt(c)->rx_talker = 1;
	} else if (blocker == "recent_audio") {
		hear(c);
	}
	if (restart == "link_back") {
		trunk_->conn_id = 2;
	} else if (restart == "tg_changed") {
		svx_set_tg(pvt(c), 2620);
		if (blocker == "talker") {
			pvt(c)->rx_talker = 1; /* a talker on the new TG */
		}
	} else {
		trunk_->connected = 1;
	}
	if (blocker == "our_other_channel") {
		standin::radio_key(other);
	}
	received();

	write_silence(c, 3);
	for (const Msg &m : received()) {
		EXPECT_NE(m.type, kStart) << "no TalkerStart over the TG's talker";
		EXPECT_NE(m.type, kAudio);
	}
	EXPECT_EQ(standin::log_count(k.log), 1u) << k.log;

	/* The caller keys again once the TG is free. */
	pvt(c)->rx_talker = 0;
	if (blocker == "our_other_channel") {
		standin::radio_unkey(other);
	}
	standin::radio_unkey(c);
	write_silence(c, 20); /* what was heard has ended */
	standin::take_queued(c);
	standin::clock_advance_ms(2000);
	received();
	standin::radio_key(c);
	write_silence(c);
	EXPECT_EQ(all_types(), (std::vector<uint16_t>{kStart, kAudio}));
}

INSTANTIATE_TEST_SUITE_P(Restarts, Restart,
	::testing::Values(RestartCase{"LinkBackWithATalkerOnTheTg", "link_back", "talker",
				  "VESK/club: PTT denied — TG 240 busy, RX only\n"},
		RestartCase{"TgChangedToOneWithATalker", "tg_changed", "talker",
			"VESK/club: PTT denied — TG 2620 busy, RX only\n"},
		RestartCase{"KeyedWhileDownAndOurOtherChannelTalks", "keyed_while_down", "our_other_channel",
			"VESK/club: PTT denied — TG 240 busy, RX only\n"},
		RestartCase{"LinkBackRightAfterReceivedAudio", "link_back", "recent_audio",
			"VESK/club: TX blocked (anti-echo, receiving tg=240)\n"}),
	case_name());

TEST_F(Ptt, AnotherSatellitesReplyRightAfterOurTalkIsATalkerEvenUnderOurName)
{
	/* Without callsigns every such PBX talks as sip-tg<TG>. */
	conf_.conf(base_conf("", "callsign=\n"));
	standin::Channel &c = dial("club");
	svx_rx rx;
	ASSERT_EQ(svx_rx_init(&rx), 0);
	auto from_parent = [&](uint16_t type, uint32_t tg, const char *name) {
		svx_buf b = {};
		if (type == kStart) {
			ss_build_peer_talker_start(&b, tg, name);
		} else {
			ss_build_peer_talker_stop(&b, tg);
		}
		worker_dispatch(trunk_, &rx, type, b.data, b.len);
		svx_buf_free(&b);
	};

	keys(c, "*99");
	from_parent(kStart, 240, "sip-tg240"); /* the parent's echo of our start */
	EXPECT_EQ(pvt(c)->rx_talker.load(), 0);
	keys(c, "#99");
	from_parent(kStop, 240, nullptr);

	standin::clock_advance_ms(300);
	from_parent(kStart, 240, "sip-tg240"); /* another PBX answers */
	EXPECT_EQ(pvt(c)->rx_talker.load(), 1) << "a reply is no echo of a talk long over";
	received();
	keys(c, "*99");
	EXPECT_TRUE(standin::log_has("VESK/club: PTT denied — TG 240 busy, RX only\n"));
	EXPECT_TRUE(received().empty());
	svx_rx_free(&rx);
}

struct DigitCase {
	const char *what;
	std::vector<std::string> bursts; /* typed with a 3.1 s pause between bursts */
	bool keyed;
	uint32_t tg;
	const char *left; /* digits collected afterwards */
};

std::ostream &operator<<(std::ostream &os, const DigitCase &c)
{
	return os << c.what;
}

class Digits : public Ptt, public ::testing::WithParamInterface<DigitCase> {};

TEST_P(Digits, AreRecognisedAsTheCommandsTheyEndOrStartWith)
{
	const DigitCase &k = GetParam();
	standin::Channel &c = dial("club");
	for (size_t i = 0; i < k.bursts.size(); i++) {
		if (i) {
			standin::clock_advance_ms(3001);
		}
		keys(c, k.bursts[i]);
	}
	EXPECT_EQ((bool) pvt(c)->keyed, k.keyed);
	EXPECT_EQ(pvt(c)->tg, k.tg);
	EXPECT_STREQ(pvt(c)->digits, k.left);
}

INSTANTIATE_TEST_SUITE_P(Commands, Digits,
	::testing::Values(DigitCase{"Select", {"912620#"}, false, 2620, ""},
		DigitCase{"SelectZero", {"910#"}, false, 240, ""},
		DigitCase{"SelectCurrent", {"91240#"}, false, 240, ""},
		DigitCase{"KeyUpEndsTheBuffer", {"12*99"}, true, 240, ""},
		DigitCase{"PauseBreaksASequence", {"*", "99"}, false, 240, "99"},
		DigitCase{"PrefixMustStartTheBuffer", {"5912620#"}, false, 240, "5912620#"},
		DigitCase{"NonDigitInTheNumber", {"91*5#"}, false, 240, "91*5#"},
		DigitCase{"KeyDownBeatsSelect", {"*99", "91#99"}, false, 240, ""},
		DigitCase{"SixteenthDigitPushesTheOldestOut", {"9112345678901234#"}, false, 240,
			"12345678901234#"},
		DigitCase{"TgAbove32Bits", {"914294967296#"}, false, 240, ""},
		DigitCase{"LargestTg", {"914294967295#"}, false, 4294967295u, "" }),
	case_name());

TEST_F(Ptt, SameSequenceForUpAndDownAlwaysKeysUp)
{
	conf_.conf(base_conf("", "ptt_up=*5\nptt_dn=*5\n"));
	standin::Channel &c = dial("club");
	keys(c, "*5");
	EXPECT_TRUE(pvt(c)->keyed);
	keys(c, "*5");
	EXPECT_TRUE(pvt(c)->keyed);
}

TEST_F(Ptt, TalksFollowTheConnectionTheyWereAnnouncedOn)
{
	standin::Channel &c = dial("club");
	/* Keyed before the link is up: the first audio after it comes up
	 * is announced first. */
	trunk_->connected = 0;
	standin::radio_key(c);
	write_silence(c);
	EXPECT_TRUE(all_types().empty());
	trunk_->connected = 1;
	write_silence(c);
	EXPECT_EQ(all_types(), (std::vector<uint16_t>{kStart, kAudio}));

	/* The link came back: a fresh start, and no stop for the old talk. */
	trunk_->conn_id = 2;
	write_silence(c);
	EXPECT_EQ(all_types(), (std::vector<uint16_t>{kStart, kAudio}));

	/* The link dropped again: un-keying sends nothing, and the next
	 * connection never sees a stop for this talk. */
	trunk_->conn_id = 3;
	standin::radio_unkey(c);
	EXPECT_FALSE(pvt(c)->tx_talker);
	EXPECT_TRUE(all_types().empty());
	channels_.pop_back();
	EXPECT_TRUE(all_types().empty());
}

TEST_F(Ptt, DtmfKeyDownClearsTheTalkEvenWhileTheLinkIsDown)
{
	standin::Channel &c = dial("club");
	keys(c, "*99");
	received();
	trunk_->connected = 0;
	keys(c, "#99");
	EXPECT_FALSE(pvt(c)->tx_talker);
	EXPECT_FALSE(pvt(c)->hold_pending);
	trunk_->connected = 1;
	channels_.pop_back();
	EXPECT_TRUE(all_types().empty());
}

}  // namespace
