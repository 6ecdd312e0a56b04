/* Module registry, channels and origination, driven through a tiny test
 * module (FAKE technology) that the host opens with dlopen. */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <chrono>
#include <memory>

extern "C" {
#include "asterisk.h"
#include "asterisk/causes.h"
#include "asterisk/channel.h"
#include "asterisk/cli.h"
#include "asterisk/format_cache.h"
#include "asterisk/pbx.h"
}
#include "standin/host.h"

namespace {

using standin::ModuleResult;

// Each test starts from a reset host and records how many format caps and channels are live.
// TearDown resets again, unloads fake_chan if a test left it running, and expects both counts back
// at their starting values. A test that leaks a channel or a capability set therefore fails here
// even if its own checks passed.
class HostModule : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::reset();
		caps_before_ = standin::live_format_caps();
		chans_before_ = standin::live_channels();
	}
	void TearDown() override
	{
		standin::reset();
		// The module_running check keeps tests that unloaded the module themselves, or never
		// loaded it, from turning into an unload expectation on a module that is not there.
		if (standin::module_running("fake_chan")) {
			EXPECT_EQ(standin::module_unload("fake_chan"), ModuleResult::Success);
		}
		EXPECT_EQ(standin::live_format_caps(), caps_before_);
		EXPECT_EQ(standin::live_channels(), chans_before_);
	}
	void load()
	{
		ASSERT_EQ(standin::module_load(FAKE_CHAN_SO), ModuleResult::Success);
	}
	int caps_before_ = 0;
	int chans_before_ = 0;
};

/* Channels up: a plain unload is refused; a forced one asks their owners
 * to hang them up and unloads at once, as the host does.  A module that
 * lets that happen leaves channels that call into code that is gone: the
 * host reports the owner's hang-up instead of jumping there. */
TEST_F(HostModule, ForcedUnloadAsksForHangUpsAndCatchesAModuleThatLeavesThemBehind)
{
	load();
	// Holding this channel gives fake_chan a use count of 1, which makes the plain unload below
	// return Busy.
	standin::Channel c = standin::request("FAKE/busy");
	ASSERT_TRUE(c);
	EXPECT_EQ(standin::module_unload("fake_chan"), ModuleResult::Busy);
	EXPECT_TRUE(standin::log_contains("Soft unload failed, 'fake_chan' has use count 1"));
	// A refused unload leaves the channel alone: no hang-up has been requested yet.
	EXPECT_EQ(ast_check_hangup(c.get()), 0);
	// With force set, the unload succeeds despite the count and marks the channel for hang-up;
	// from then on the technology is gone.
	EXPECT_EQ(standin::module_unload("fake_chan", true), ModuleResult::Success);
	EXPECT_TRUE(standin::log_contains("Forcing removal of module 'fake_chan' with use count 1"));
	EXPECT_NE(ast_check_hangup(c.get()), 0) << "the owner was asked to hang up";
	// Hanging up after the forced unload still returns 0, because the host logs the missing
	// technology rather than calling the module's hangup.
	EXPECT_EQ(standin::hangup(c), 0);
	EXPECT_TRUE(standin::log_contains("hangup on FAKE/busy: technology FAKE is no longer registered"));
}

TEST_F(HostModule, LoadRegistersAndUnloadRemoves)
{
	EXPECT_FALSE(standin::tech_registered("FAKE"));
	load();
	EXPECT_TRUE(standin::module_running("fake_chan"));
	// The module is found by its name with or without the .so suffix, and technology lookup
	// ignores case.
	EXPECT_TRUE(standin::module_running("fake_chan.so"));
	EXPECT_TRUE(standin::tech_registered("FAKE"));
	EXPECT_TRUE(standin::tech_registered("fake"));
	EXPECT_EQ(standin::cli_commands(), std::vector<std::string>{"fake hello"});
	EXPECT_EQ(standin::module_usecount("fake_chan"), 0);

	EXPECT_EQ(standin::module_unload("fake_chan"), ModuleResult::Success);
	EXPECT_FALSE(standin::module_running("fake_chan"));
	EXPECT_FALSE(standin::tech_registered("FAKE"));
	// Unloading also removes the module's console command.
	EXPECT_TRUE(standin::cli_commands().empty());

	/* And again: the object is opened afresh (or found resident). */
	load();
	EXPECT_TRUE(standin::tech_registered("FAKE"));
}

TEST_F(HostModule, SecondLoadWhileRunningFails)
{
	load();
	// A second load of a running module fails and leaves the first instance running.
	EXPECT_EQ(standin::module_load(FAKE_CHAN_SO), ModuleResult::Failure);
	EXPECT_TRUE(standin::module_running("fake_chan"));
}

TEST_F(HostModule, DecliningModuleLeavesNothing)
{
	// Declined is a separate result from Failure: the module's own load refused, and the host
	// keeps nothing of it registered.
	EXPECT_EQ(standin::module_load(FAKE_DECLINE_SO), ModuleResult::Declined);
	EXPECT_FALSE(standin::module_running("fake_decline"));
	EXPECT_FALSE(standin::tech_registered("FAKE"));
}

TEST_F(HostModule, MissingObjectAndUnknownNameFail)
{
	EXPECT_EQ(standin::module_load("/nonexistent/chan_none.so"), ModuleResult::Failure);
	EXPECT_TRUE(standin::log_contains("chan_none.so"));
	// A path that cannot be opened is a Failure logged with its file name. A bare name with no
	// such module is NotFound, and its use count reads -1.
	EXPECT_EQ(standin::module_load("no_such_module"), ModuleResult::NotFound);
	EXPECT_EQ(standin::module_unload("no_such_module"), ModuleResult::NotFound);
	EXPECT_EQ(standin::module_usecount("no_such_module"), -1);
}

TEST_F(HostModule, UserReferencesKeepTheModuleLoaded)
{
	load();
	standin::Channel a = standin::request("FAKE/one");
	standin::Channel b = standin::request("FAKE/two");
	ASSERT_TRUE(a);
	ASSERT_TRUE(b);
	// Each open channel adds one to the use count, and unload stays Busy until the count is back
	// to 0: 2, then 1, then Success.
	EXPECT_EQ(standin::module_usecount("fake_chan"), 2);
	EXPECT_EQ(standin::module_unload("fake_chan"), ModuleResult::Busy);
	EXPECT_TRUE(standin::tech_registered("FAKE"));
	EXPECT_EQ(standin::hangup(a), 0);
	EXPECT_EQ(standin::module_usecount("fake_chan"), 1);
	EXPECT_EQ(standin::module_unload("fake_chan"), ModuleResult::Busy);
	EXPECT_EQ(standin::hangup(b), 0);
	EXPECT_EQ(standin::module_unload("fake_chan"), ModuleResult::Success);
}

TEST_F(HostModule, SecondTechnologyOfTheSameTypeIsRefused)
{
	load();
	// The struct is static because registration keeps a pointer to it; its first two members are
	// type and description. "fake" clashes with the loaded FAKE because type matching ignores
	// case, so it is refused with -1.
	static struct ast_channel_tech twin = {"fake", "Twin"};
	EXPECT_EQ(ast_channel_register(&twin), -1);
	static struct ast_channel_tech other = {"OTHER", "Other"};
	EXPECT_EQ(ast_channel_register(&other), 0);
	EXPECT_EQ(ast_get_channel_tech("other"), &other);
	ast_channel_unregister(&other);
	EXPECT_FALSE(standin::tech_registered("OTHER"));
}

TEST_F(HostModule, ChannelCarriesCallerAndServesItsCallbacks)
{
	load();
	int cause = -1;
	// The arguments are the dial string, the caller number, an empty format list and where to
	// store the cause, which is 0 on success.
	standin::Channel ch = standin::request("FAKE/room", "1001", {}, &cause);
	ASSERT_TRUE(ch);
	EXPECT_EQ(cause, 0);
	EXPECT_STREQ(ast_channel_name(ch.get()), "FAKE/room");
	EXPECT_STREQ(ast_channel_caller(ch.get())->id.number.str, "1001");
	EXPECT_EQ(ast_channel_state(ch.get()), AST_STATE_DOWN);

	// The first call answers the channel and moves it to UP; calling a channel that is already
	// answered returns -1.
	EXPECT_EQ(standin::call(ch), 0);
	EXPECT_EQ(ast_channel_state(ch.get()), AST_STATE_UP);
	EXPECT_EQ(standin::call(ch), -1);

	std::vector<int16_t> pcm(160, 1234);
	EXPECT_EQ(standin::write_voice(ch, pcm), 0);
	EXPECT_EQ(standin::radio_key(ch), 0);
	EXPECT_EQ(standin::send_digit(ch, '7', 120), 0);
	// take_queued drains the frames the module queued, in order: the answer from call, the slin
	// voice frame echoed from write_voice, the radio key, and a DTMF end carrying the 120 ms
	// duration. A second take is empty.
	auto queued = standin::take_queued(ch);
	ASSERT_EQ(queued.size(), 4u);
	EXPECT_TRUE(queued[0].is_control(AST_CONTROL_ANSWER));
	EXPECT_TRUE(queued[1].is_voice());
	EXPECT_EQ(queued[1].format, ast_format_slin);
	EXPECT_EQ(queued[1].pcm(), pcm);
	EXPECT_TRUE(queued[2].is_control(AST_CONTROL_RADIO_KEY));
	EXPECT_TRUE(queued[3].is_dtmf_end('7'));
	EXPECT_EQ(queued[3].len, 120);
	EXPECT_TRUE(standin::take_queued(ch).empty());

	/* The write woke descriptor 0: servicing it calls read once. */
	int reads = 0;
	// service polls the channel's descriptors for at most 1000 ms and calls the technology's read
	// once per wake-up, counting the calls in reads.
	auto got = standin::service(ch, 1000, &reads);
	EXPECT_EQ(reads, 1);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].frametype, AST_FRAME_TEXT);
	EXPECT_EQ(got[0].src, "fake_read");
	/* Nothing more to read: the poll times out without calling read. */
	got = standin::service(ch, 10, &reads);
	EXPECT_EQ(reads, 0);
	EXPECT_TRUE(got.empty());
}

TEST_F(HostModule, RequestOfUnknownTechnologyOrRefusedOneIsEmpty)
{
	EXPECT_FALSE(standin::request("NOPE/x"));
	load();
	int cause = 0;
	// FAKE/fail makes the module refuse the request, so the channel is empty and the cause comes
	// back as congestion; an unknown technology is refused before any module is asked.
	EXPECT_FALSE(standin::request("FAKE/fail", "", {}, &cause));
	EXPECT_EQ(cause, AST_CAUSE_CONGESTION);
}

TEST_F(HostModule, ConsoleCommandOfALoadedModuleRuns)
{
	load();
	// The words after "fake hello" come back in the captured output, followed by a newline.
	standin::CliResult r = standin::cli("fake hello big world");
	EXPECT_TRUE(r.found);
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "hello big world\n");
}

/* ---- Origination ---- */

TEST_F(HostModule, OriginationRequestsOnTheCallingThreadAndHandsTheCallToTheDialPlan)
{
	load();
	std::mutex m;
	std::condition_variable cv;
	bool release = false;
	std::atomic<bool> ran{false};
	standin::Origination seen;
	std::vector<standin::Frame> at_dialplan;
	// The dial plan runs on the origination's own thread and blocks until release is set. This
	// lets the checks below see that ast_pbx_outgoing_exten returned while the call was still in
	// the dial plan.
	standin::set_dial_plan([&](standin::Channel &chan, const standin::Origination &o) {
		seen = o;
		// The queue is taken before blocking, so it shows the channel was already answered when
		// the dial plan got it.
		at_dialplan = standin::take_queued(chan);
		std::unique_lock<std::mutex> lk(m);
		cv.wait(lk, [&] { return release; });
		ran = true;
		return 0;
	});

	struct ast_format_cap *cap = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	ast_format_cap_append(cap, ast_format_slin, 0);
	int reason = -1;
	// The arguments are technology, formats, dial string, a 30000 ms answer timeout, context,
	// extension, priority 1, the reason pointer, 0 for asynchronous, then caller number and name.
	int res = ast_pbx_outgoing_exten("FAKE", cap, "club/2620/svxin", 30000, "from-internal", "2001", 1, &reason, 0,
		"2620", "QX7ABC", NULL, NULL, NULL, 0, NULL);
	ao2_cleanup(cap);
	EXPECT_EQ(res, 0);
	EXPECT_EQ(reason, 0);
	/* Asynchronous: back before the dial plan is done with the call. */
	EXPECT_FALSE(ran.load());
	// The module logs its request with the calling thread's id, which shows the channel was
	// requested on this thread, not on the dial plan's.
	EXPECT_TRUE(standin::log_has("FAKE request 'club/2620/svxin' on thread " +
		std::to_string(static_cast<unsigned long>(pthread_self())) + "\n"));
	// The live channel holds one use until the dial plan lets it go.
	EXPECT_EQ(standin::module_usecount("fake_chan"), 1);
	{
		std::lock_guard<std::mutex> lk(m);
		release = true;
	}
	cv.notify_all();
	// originations_wait blocks until every origination thread is done, so the values the dial plan
	// wrote can be read without a race.
	standin::originations_wait();
	EXPECT_TRUE(ran.load());
	EXPECT_EQ(seen.type, "FAKE");
	EXPECT_EQ(seen.addr, "club/2620/svxin");
	EXPECT_EQ(seen.context, "from-internal");
	EXPECT_EQ(seen.exten, "2001");
	EXPECT_EQ(seen.cid_num, "2620");
	EXPECT_EQ(seen.cid_name, "QX7ABC");
	EXPECT_EQ(seen.priority, 1);
	ASSERT_EQ(at_dialplan.size(), 1u);
	EXPECT_TRUE(at_dialplan[0].is_control(AST_CONTROL_ANSWER));
	/* The dial plan let the call go: it was hung up. */
	EXPECT_EQ(standin::module_usecount("fake_chan"), 0);
	ASSERT_EQ(standin::originations().size(), 1u);
}

TEST_F(HostModule, DialPlanMayKeepTheCall)
{
	load();
	standin::Channel kept;
	std::string caller;
	standin::set_dial_plan([&](standin::Channel &chan, const standin::Origination &) {
		caller = ast_channel_caller(chan.get())->id.number.str;
		// Moving the channel out of the dial plan's reference keeps it up after the dial plan
		// returns. The host hangs up only what is left there, so the use count stays 1 until the
		// test hangs it up.
		kept = std::move(chan);
		return 0;
	});
	ASSERT_EQ(ast_pbx_outgoing_exten("FAKE", NULL, "x", 30000, "ctx", "100", 1, NULL, 1, "555", "", NULL, NULL, NULL,
		0, NULL), 0);
	/* A synchronous origination returns at the answer; the dial plan may
	 * still be running. */
	standin::originations_wait();
	ASSERT_TRUE(kept);
	EXPECT_EQ(caller, "555");
	EXPECT_EQ(standin::module_usecount("fake_chan"), 1);
	standin::hangup(kept);
	EXPECT_EQ(standin::module_usecount("fake_chan"), 0);
}

TEST_F(HostModule, OriginationFailuresAreNonZero)
{
	int reason = -1;
	// An unknown technology fails at once, before any channel exists.
	EXPECT_NE(ast_pbx_outgoing_exten("NOPE", NULL, "x", 30000, "c", "e", 1, &reason, 0, "", "", NULL, NULL, NULL, 0,
		NULL), 0);
	load();
	/* Asynchronous: the reason is cleared but never written. */
	reason = -1;
	EXPECT_NE(ast_pbx_outgoing_exten("FAKE", NULL, "fail", 30000, "c", "e", 1, &reason, 0, "", "", NULL, NULL, NULL,
		0, NULL), 0);
	EXPECT_EQ(reason, 0);
	/* Synchronous: the cause comes back as the host's old originate reason. */
	EXPECT_NE(ast_pbx_outgoing_exten("FAKE", NULL, "fail", 30000, "c", "e", 1, &reason, 1, "", "", NULL, NULL, NULL,
		0, NULL), 0);
	EXPECT_EQ(reason, AST_CONTROL_CONGESTION);
	/* A synchronous origination reports the answer, not what the dial plan
	 * then did with the call. */
	standin::set_dial_plan([](standin::Channel &, const standin::Origination &o) { return o.exten == "ok" ? 0 : -1; });
	// This call returns 0 with reason ANSWER. The next one returns 0 too, although its dial plan
	// returns -1.
	EXPECT_EQ(ast_pbx_outgoing_exten("FAKE", NULL, "a", 1000, "c", "ok", 1, &reason, 1, "", "", NULL, NULL, NULL, 0,
		NULL), 0);
	EXPECT_EQ(reason, AST_CONTROL_ANSWER);
	EXPECT_EQ(ast_pbx_outgoing_exten("FAKE", NULL, "a", 1000, "c", "no", 1, NULL, 1, "", "", NULL, NULL, NULL, 0, NULL),
		0);
	// Five originations are recorded, including the failed ones and the one to the unknown NOPE
	// technology.
	EXPECT_EQ(standin::originations().size(), 5u);
}

TEST_F(HostModule, WithoutDialPlanTheCallIsHungUp)
{
	load();
	// No dial plan is set, so the host hangs up the answered call and the use count returns to 0.
	EXPECT_EQ(ast_pbx_outgoing_exten("FAKE", NULL, "a", 1, "c", "e", 1, NULL, 0, "", "", NULL, NULL, NULL, 0, NULL), 0);
	standin::originations_wait();
	EXPECT_EQ(standin::module_usecount("fake_chan"), 0);
}

/* A technology whose channels never answer, and count their hang-ups. */
std::atomic<int> silent_hangups{0};
// Returns success without answering, so the channel stays down until the origination's timeout
// runs out.
int silent_call(struct ast_channel *, const char *, int)
{
	return 0;
}
int silent_hangup(struct ast_channel *)
{
	silent_hangups++;
	return 0;
}
// Declared ahead because silent_tech names it, and its body names silent_tech.
struct ast_channel *silent_request(const char *, struct ast_format_cap *, const struct ast_assigned_ids *ids,
	const struct ast_channel *requestor, const char *addr, int *);
// This is a positional initializer with type, description, and the request, call and hangup
// callbacks. capabilities stays NULL until the test sets it before registering.
struct ast_channel_tech silent_tech = {
	"SILENT", "never answers", NULL, 0, silent_request, NULL, NULL, NULL, NULL, NULL, silent_call, silent_hangup,
};
struct ast_channel *silent_request(const char *, struct ast_format_cap *, const struct ast_assigned_ids *ids,
	const struct ast_channel *requestor, const char *addr, int *)
{
	// ast_channel_alloc hands back the channel locked; it is unlocked once the technology is set,
	// before the host gets it.
	struct ast_channel *chan =
		ast_channel_alloc(1, AST_STATE_DOWN, "", "", "", "s", "default", ids, requestor, AST_AMA_NONE, "SILENT/%s", addr);
	if (chan) {
		ast_channel_tech_set(chan, &silent_tech);
		ast_channel_unlock(chan);
	}
	return chan;
}

TEST_F(HostModule, ACallThatIsNotAnsweredInTimeNeverReachesTheDialPlan)
{
	/* The host bridges only to technologies that name their formats. */
	silent_tech.capabilities = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	ast_format_cap_append(silent_tech.capabilities, ast_format_slin, 0);
	ASSERT_EQ(ast_channel_register(&silent_tech), 0);
	std::atomic<bool> ran{false};
	standin::set_dial_plan([&](standin::Channel &, const standin::Origination &) {
		ran = true;
		return 0;
	});
	silent_hangups = 0;
	/* Asynchronous: the request succeeded, so the result is 0. */
	EXPECT_EQ(ast_pbx_outgoing_exten("SILENT", NULL, "a", 50, "c", "e", 1, NULL, 0, "", "", NULL, NULL, NULL, 0,
		NULL), 0);
	/* Synchronous: the missing answer is the result. */
	int reason = -1;
	EXPECT_NE(ast_pbx_outgoing_exten("SILENT", NULL, "b", 50, "c", "e", 1, &reason, 1, "", "", NULL, NULL, NULL, 0,
		NULL), 0);
	// The synchronous reason is RINGING because the call never got past ringing in the 50 ms
	// given.
	EXPECT_EQ(reason, AST_CONTROL_RINGING);
	standin::originations_wait();
	EXPECT_FALSE(ran.load());
	// Both calls, one asynchronous and one synchronous, were hung up without the dial plan
	// running.
	EXPECT_EQ(silent_hangups.load(), 2);
	// The technology is unregistered before its capabilities are freed, so it is never registered
	// while pointing at a released set.
	ast_channel_unregister(&silent_tech);
	ao2_cleanup(silent_tech.capabilities);
	silent_tech.capabilities = NULL;
}

TEST_F(HostModule, StockDialPlansPlayRecordAndKeepRinging)
{
	load();
	/* FAKE channels give back every voice frame written to them: what the
	 * playing extension sends comes back to it, sample for sample. */
	std::vector<int16_t> ramp(800);
	for (size_t i = 0; i < ramp.size(); i++) {
		// The samples rise by 7, up to 799 * 7 = 5593, well inside int16_t, so a dropped or
		// reordered sample shows in the comparison.
		ramp[i] = static_cast<int16_t>(i * 7);
	}
	auto tap = std::make_shared<standin::DialPlanTap>();
	standin::set_dial_plan(standin::dial_plan_play(ramp, tap, 10000));
	ASSERT_EQ(ast_pbx_outgoing_exten("FAKE", NULL, "play", 1000, "c", "e", 1, NULL, 0, "", "", NULL, NULL, NULL, 0,
		NULL), 0);
	// Polls every 10 ms, up to 1000 times (about 10 s), until the recording is at least as long as
	// the ramp.
	for (int i = 0; i < 1000 && tap->recording().size() < ramp.size(); i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	// stop ends the playing dial plan; after originations_wait, the recording and finished are
	// read once its thread is done.
	tap->stop = true;
	standin::originations_wait();
	std::vector<int16_t> heard = tap->recording();
	ASSERT_GE(heard.size(), ramp.size());
	// Only the first ramp.size() samples must match; the recording may run longer.
	EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), heard.begin()));
	EXPECT_TRUE(tap->finished.load());

	/* Never answering: nothing is written, nothing heard, until it gives up. */
	auto ringing = std::make_shared<standin::DialPlanTap>();
	standin::set_dial_plan(standin::dial_plan_never_answer(ringing, 10000));
	ASSERT_EQ(ast_pbx_outgoing_exten("FAKE", NULL, "ring", 1000, "c", "e", 1, NULL, 0, "", "", NULL, NULL, NULL, 0,
		NULL), 0);
	// While ringing, the dial plan holds the channel and its one use; after stop it gives up and
	// the channel is hung up.
	EXPECT_EQ(standin::module_usecount("fake_chan"), 1);
	ringing->stop = true;
	standin::originations_wait();
	EXPECT_TRUE(ringing->recording().empty());
	EXPECT_EQ(standin::module_usecount("fake_chan"), 0);
}

}  // namespace
