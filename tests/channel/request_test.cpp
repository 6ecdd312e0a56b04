/*
 * Requesting, answering and hanging up VESK channels: the refusals and
 * their causes, the tables a refusal leaves alone, the channel table's
 * limit, names, the "svxin" leg, and the channel options.
 */
#include "call_fixture.h"

#include <errno.h>


#include "channel/channel.h"
#include "channel/internal.h"
#include "support/case_name.h"

using namespace call_test;

namespace {

::testing::Environment *const driver = ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

// One request that must be refused. The test writes a configuration from settings and club, dials
// up_before channels on [club], then requests "VESK/" + dial as caller and expects cause and a log
// line containing log.
struct RefusalCase {
	const char *what;
	std::string settings;   /* [settings] lines */
	std::string club;       /* extra [club] lines */
	// Used to reach a limit before the request: 2 against max_dialout=2, or 32 to fill the node
	// slots of the [club] trunk.
	int up_before;          /* channels on [club] made first */
	std::string dial;
	std::string caller;
	// 0 for refusals that set no cause; the test starts from 0, so it cannot tell "left alone"
	// from "set to 0".
	int cause;
	std::string log;        /* a line (or part of one) that must be logged */
};

// Lets googletest print a case by its name rather than as raw bytes.
std::ostream &operator<<(std::ostream &os, const RefusalCase &c)
{
	return os << c.what;
}

class Refusal : public CallTest, public ::testing::WithParamInterface<RefusalCase> {};

// The table counts and live channels are taken after the preparatory dials, so only what the
// refusal itself might change is compared.
TEST_P(Refusal, SetsItsCauseAndLeavesEveryTableAsItWas)
{
	const RefusalCase &c = GetParam();
	conf_.conf(base_conf(c.settings, c.club));
	for (int i = 0; i < c.up_before; i++) {
		dial("club");
	}
	// Cleared after the dials so that log_contains can only match what the refusal logs.
	standin::log_clear();
	const TableCounts before = table_counts();
	const int live = standin::live_channels();

	int cause = 0;
	standin::Channel ch = standin::request("VESK/" + c.dial, c.caller, {}, &cause);
	EXPECT_FALSE(ch);
	EXPECT_EQ(cause, c.cause);
	EXPECT_TRUE(standin::log_contains(c.log)) << c.log;
	EXPECT_EQ(table_counts(), before);
	EXPECT_EQ(standin::live_channels(), live);
}

// 4294967296 is one above the largest TG accepted in TheLargest32BitTgIsAccepted. Both svxin cases
// show that the suffix, in either case, still meets the cap and the access list when no ringing of
// our own is behind it.
INSTANTIATE_TEST_SUITE_P(Causes, Refusal,
	::testing::Values(
		RefusalCase{"EmptyArgument", "", "", 0, "", "", 0, "VESK requires a section name: VESK/<section>\n"},
		RefusalCase{"UnknownSection", "", "", 0, "nosuch", "", 0, "no [nosuch] section"},
		RefusalCase{"AccessDenied", "", "access_a=sip2tg 1001 240 deny\n", 0, "club", "1001",
			AST_CAUSE_CALL_REJECTED, "VESK/club: SIP->TG denied by access list (ext '1001', tg 240)\n"},
		RefusalCase{"AccessDeniedWithoutCaller", "", "access_a=sip2tg any 2620 deny\n", 0, "club/2620", "",
			AST_CAUSE_CALL_REJECTED, "VESK/club: SIP->TG denied by access list (ext '?', tg 2620)\n"},
		RefusalCase{"DialOutCap", "max_dialout=2\n", "", 2, "club", "", AST_CAUSE_USER_BUSY,
			"VESK: global dial-out cap reached (2 active) — returning busy\n"},
		RefusalCase{"SvxinFromAChannelIsAnOrdinaryDial", "max_dialout=1\n", "", 1, "club/240/svxin", "1001",
			AST_CAUSE_USER_BUSY, "VESK: global dial-out cap reached (1 active) — returning busy\n"},
		RefusalCase{"SvxinNobodyRangIsAnOrdinaryDial", "", "access_a=sip2tg any 2620 deny\n", 0,
			"club/2620/SVXIN", "", AST_CAUSE_CALL_REJECTED, "denied by access list (ext '?', tg 2620)"},
		RefusalCase{"EndpointWithAnotherPassword", "", "", 1, "otherpw", "", 0,
			"VESK/otherpw: endpoint 127.0.0.1:5300 login 'sat' already in use with a different password — refusing\n"},
		RefusalCase{"TrunkNodeTableFull", "", "", 32, "club", "", 0, "VESK/club: trunk node table full\n"},
		RefusalCase{"TgAbove32Bits", "", "", 0, "club/4294967296", "", 0, "VESK/club/4294967296: TG out of range\n"}),
	case_name());

using Request = CallTest;

// Fills the trunk table up to SVX_MAX_TRUNKS with socket trunks, so "far", which needs an endpoint
// of its own, finds no room and must leave every table unchanged.
TEST_F(Request, AFullTrunkTableRefusesANewEndpointAndLeavesEveryTableAsItWas)
{
	std::vector<int> peers;
	// Starts from the current count, so exactly the free slots are taken; i in the address gives
	// each trunk a distinct endpoint.
	for (int i = table_counts().trunks; i < SVX_MAX_TRUNKS; i++) {
		int peer = -1;
		make_socket_trunk(("127.0.9." + std::to_string(i)).c_str(), 5300, "sat", "pw", &peer);
		peers.push_back(peer);
	}
	standin::log_clear();
	const TableCounts before = table_counts();
	int cause = 0;
	EXPECT_FALSE(standin::request("VESK/far", "", {}, &cause));
	EXPECT_TRUE(standin::log_has("VESK/far: cannot create trunk\n"));
	EXPECT_EQ(table_counts(), before);
	for (int fd : peers) {
		close(fd);
	}
}

TEST_F(Request, TheLargest32BitTgIsAccepted)
{
	standin::Channel &c = dial("club/4294967295");
	ASSERT_TRUE(c);
	EXPECT_EQ(pvt(c)->tg, 4294967295u);
}

// Stands in for a ring of our own trunk on TG 2620. With max_dialout=1 already used by the first
// dial and a deny rule for 2620, the svxin leg still comes up.
TEST_F(Request, SvxinFromOurOwnRingingSkipsTheAccessRulesAndTheCap)
{
	conf_.conf(base_conf("max_dialout=1\n", "access_a=sip2tg any 2620 deny\n"));
	ast_copy_string(trunk_->section, "club", sizeof(trunk_->section));
	{
		// orig_tgs and orig_count are written under nodes_lock, the lock that guards them on the
		// trunk.
		svx_mutex_guard g(&trunk_->nodes_lock);
		trunk_->orig_tgs[0] = 2620;
		trunk_->orig_count = 1;
	}
	dial("club");
	standin::Channel &leg = dial("club/2620/svxin");
	ASSERT_TRUE(leg);
	EXPECT_EQ(pvt(leg)->tg, 2620u);
	EXPECT_EQ(svx_active_channels(), 2); /* counted, though never refused */
}

// A requested channel stays down until call, which answers at once by queuing exactly one ANSWER
// control. A second call on the up channel fails, logs, queues nothing and leaves the state as it
// was.
TEST_F(Request, AnswersAtOnceAndRefusesASecondCall)
{
	int cause = 0;
	// Kept in channels_ like the fixture's own dialled channels, so it is hung up with them.
	channels_.push_back(standin::request("VESK/club", "1001", {}, &cause));
	standin::Channel &c = channels_.back();
	ASSERT_TRUE(c);
	EXPECT_EQ(ast_channel_state(c.get()), AST_STATE_DOWN);
	EXPECT_EQ(standin::call(c), 0);
	EXPECT_EQ(ast_channel_state(c.get()), AST_STATE_UP);
	std::vector<standin::Frame> q = standin::take_queued(c);
	ASSERT_EQ(q.size(), 1u);
	EXPECT_TRUE(q[0].is_control(AST_CONTROL_ANSWER));

	EXPECT_EQ(standin::call(c), -1);
	EXPECT_TRUE(standin::log_has("svx_call on " + std::string(ast_channel_name(c.get())) +
		": neither down nor reserved\n"));
	EXPECT_TRUE(standin::take_queued(c).empty());
	EXPECT_EQ(ast_channel_state(c.get()), AST_STATE_UP);
}

TEST_F(Request, KeepsTheCallersNumberAndNamesEachChannelUniquely)
{
	// Each name must be "VESK/club-" followed by exactly eight lowercase hex digits, and the two
	// names must differ.
	standin::Channel &a = dial("club", "1001");
	standin::Channel &b = dial("club");
	EXPECT_STREQ(pvt(a)->caller, "1001");
	EXPECT_STREQ(pvt(b)->caller, "");
	for (standin::Channel *c : {&a, &b}) {
		const std::string name = ast_channel_name(c->get());
		EXPECT_EQ(name.rfind("VESK/club-", 0), 0u) << name;
		EXPECT_EQ(name.size(), strlen("VESK/club-") + 8) << name;
		// npos means that every character after the prefix is a hex digit.
		EXPECT_EQ(name.find_first_not_of("0123456789abcdef", strlen("VESK/club-")), std::string::npos) << name;
	}
	EXPECT_STRNE(ast_channel_name(a.get()), ast_channel_name(b.get()));
}

/* The host translates what it can: a ulaw caller gets a slin channel; a
 * format without a translator is refused by the host before the driver
 * is asked. */
TEST_F(Request, TranslatableFormatsGetSignedLinearOthersAreRefusedByTheHost)
{
	int cause = 0;
	standin::Channel c = standin::request("VESK/club", "", {ast_format_ulaw}, &cause);
	ASSERT_TRUE(c);
	EXPECT_EQ(ast_channel_writeformat(c.get()), ast_format_slin);
	EXPECT_FALSE(standin::log_contains("requested with unsupported format(s)"));

	// cause is reused; the host sets it when it refuses the g729 request.
	standin::Channel g = standin::request("VESK/club", "", {ast_format_g729}, &cause);
	EXPECT_FALSE(g);
	EXPECT_EQ(cause, AST_CAUSE_BEARERCAPABILITY_NOTAVAIL);
	EXPECT_TRUE(standin::log_contains("No translator path exists for channel type VESK (native (slin)) to (g729)"));
}

/* Asked directly, without the host's translation, the requester names the
 * formats it cannot take and its own technology. */
TEST_F(Request, UnsupportedFormatsAreLoggedUnderTheTechnologysName)
{
	// The test owns cap and releases it with ao2_cleanup once svx_request has returned.
	struct ast_format_cap *cap = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	ast_format_cap_append(cap, ast_format_g729, 0);
	int cause = 0;
	EXPECT_EQ(svx_request("VESK", cap, nullptr, nullptr, "club", &cause), nullptr);
	ao2_cleanup(cap);
	EXPECT_TRUE(standin::log_has("VESK requested with unsupported format(s): '(g729)'\n"));
}

// Sixteen calls on each of two trunks stay under each trunk's 32 node slots but fill the 32-entry
// channel table. The 33rd therefore gets a node and works, but it has no table entry.
TEST_F(Request, The33rdChannelWorksButIsMissingFromTheTable)
{
	/* 32 node slots per trunk: spread the calls over two endpoints. */
	int far_peer = -1;
	svx_trunk *far = make_socket_trunk("127.0.0.2", 5300, "sat", "pw", &far_peer);
	(void) far;
	// The first 16 go to "club" and the rest to "far".
	for (int i = 0; i < 32; i++) {
		ASSERT_TRUE(dial(i < 16 ? "club" : "far"));
	}
	EXPECT_EQ(svx_active_channels(), 32);
	standin::log_clear();
	standin::Channel &extra = dial("far");
	ASSERT_TRUE(extra);
	EXPECT_TRUE(standin::log_has("VESK: no free channel slot\n"));
	EXPECT_EQ(svx_active_channels(), 32);
	for (svx_pvt *p : svx_channels) {
		EXPECT_NE(p, pvt(extra));
	}
	/* Still a working channel: it keys up on its trunk. */
	EXPECT_EQ(standin::radio_key(extra), 0);
	EXPECT_TRUE(pvt(extra)->tx_talker);
	/* And its hang-up frees a slot-less record without touching the table. */
	channels_.pop_back();
	EXPECT_EQ(svx_active_channels(), 32);
	channels_.clear();
	close(far_peer);
}

// Two channels share the dialled "far" trunk. Hanging up one of them (pop_back) keeps the trunk;
// hanging up the other removes it, so the counts return to where they were.
TEST_F(Request, HangingUpTheLastChannelOfADialledEndpointEndsItsLink)
{
	const TableCounts before = table_counts();
	{
		standin::Channel &c = dial("far");
		ASSERT_TRUE(c);
		EXPECT_EQ(table_counts().trunks, before.trunks + 1);
		standin::Channel &d = dial("far");
		channels_.pop_back();
		(void) d;
		EXPECT_EQ(table_counts().trunks, before.trunks + 1); /* one left */
	}
	channels_.clear();
	EXPECT_EQ(table_counts(), before);
}

// Per case: idle sends nothing; keyed sends Stop and Flush at hang-up. With tx_hold=1500 the unkey
// sends no Stop yet, so hang-up sends it. With no hold the unkey has already stopped the talk, so
// hang-up sends nothing.
TEST_F(Request, HangUpSendsTheStopOfAnOutstandingTalkOnly)
{
	struct Case {
		const char *name;
		int hold_ms;
		bool key, unkey;
		std::vector<uint16_t> at_hangup;
	};
	const Case cases[] = {
		{"idle", 0, false, false, {}},
		{"keyed", 0, true, false, {SS_MSG_TALKER_STOP, SS_MSG_FLUSH}},
		{"holding", 1500, true, true, {SS_MSG_TALKER_STOP, SS_MSG_FLUSH}},
		{"stopped", 0, true, true, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The configuration is rewritten for each case so that its tx_hold applies to the channel
		// dialled next.
		conf_.conf(base_conf("", "tx_hold=" + std::to_string(c.hold_ms) + "\n"));
		standin::Channel &ch = dial("club");
		if (c.key) {
			standin::radio_key(ch);
		}
		if (c.unkey) {
			standin::radio_unkey(ch);
		}
		const uint64_t stops = pvt(ch)->stops;
		// A Stop has gone out before hang-up only when the channel was unkeyed without a hold.
		EXPECT_EQ(stops, c.unkey && !c.hold_ms ? 1u : 0u);
		// Drains earlier frames so that signalling() shows only what the hang-up sends.
		received();
		channels_.pop_back();
		EXPECT_EQ(signalling(), c.at_hangup);
	}
}

// TONE_VERIFY and DIGIT_DETECT set dtmf_detect, with any nonzero value giving 1 (3 gives 1). The
// options numbered kFormatRead and kFormatWrite, and RELAXDTMF, return -1 and leave it at 0. Null
// data or zero length gives -1 with EINVAL.
TEST_F(Request, OptionsTheDriverDoesNotImplementAreRefused)
{
	standin::Channel &c = dial("club");
	struct Case {
		int option;
		unsigned char value;
		int result;
		int detect; /* -1: unchanged */
	};
	const int kFormatRead = 11, kFormatWrite = 12;
	const Case cases[] = {
		{AST_OPTION_TONE_VERIFY, 1, 0, 1},  {AST_OPTION_TONE_VERIFY, 0, 0, 0},
		{AST_OPTION_TONE_VERIFY, 3, 0, 1},  {AST_OPTION_DIGIT_DETECT, 0, 0, 0},
		{AST_OPTION_DIGIT_DETECT, 1, 0, 1}, {kFormatRead, 0, -1, -1},
		{kFormatWrite, 0, -1, -1},          {AST_OPTION_RELAXDTMF, 1, -1, -1},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(testing::Message() << "option " << k.option << " value " << (int) k.value);
		// Reset before each case, so the expected value reflects only this option call.
		pvt(c)->dtmf_detect = 0;
		unsigned char v = k.value;
		EXPECT_EQ(standin::setoption(c, k.option, &v, 1), k.result);
		EXPECT_EQ((int) pvt(c)->dtmf_detect, k.detect < 0 ? 0 : k.detect);
	}
	// errno is zeroed so that EINVAL can only come from this call.
	errno = 0;
	EXPECT_EQ(standin::setoption(c, AST_OPTION_TONE_VERIFY, nullptr, 1), -1);
	EXPECT_EQ(errno, EINVAL);
	unsigned char v = 1;
	errno = 0;
	EXPECT_EQ(standin::setoption(c, AST_OPTION_TONE_VERIFY, &v, 0), -1);
	EXPECT_EQ(errno, EINVAL);
}

}  // namespace
