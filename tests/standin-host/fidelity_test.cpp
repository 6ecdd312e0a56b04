/* The host is as strict with a channel driver as the real one: a small
 * driver (technology RULE) that can be told to break one rule at a time,
 * and the host catching each break. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/causes.h"
#include "asterisk/channel.h"
#include "asterisk/cli.h"
#include "asterisk/format_cache.h"
#include "asterisk/format_cap.h"
#include "asterisk/frame.h"
#include "asterisk/utils.h"
}
#include "standin/host.h"

namespace {

/* What the driver does wrong this time. */
struct Faults {
	bool return_locked = false;      /* requester: the channel still locked */
	bool lock_twice = false;         /* call/indicate: take the held lock again */
	bool keep_pvt = false;           /* hangup: leave tech_pvt set */
	bool no_native_formats = false;  /* requester: no audio native format */
	bool publish_early = false;      /* requester: unlock before tech_pvt is set */
};

struct Seen {
	std::atomic<int> reads{0};
	std::atomic<int> writes{0};
	std::atomic<int> hangups{0};
	std::atomic<bool> locked_in_hangup{false};
	std::atomic<bool> locked_in_digit{true};
	std::vector<std::string> requested; /* formats the requester was given */
	std::function<void()> on_request;   /* runs as the requester starts */
	struct ast_channel *found_meanwhile = nullptr;
	std::mutex m;
	std::vector<std::string> digits_; /* "b5", "e5/250" (under m) */

	void add_digit(const std::string &d)
	{
		std::lock_guard<std::mutex> g(m);
		digits_.push_back(d);
	}
	std::vector<std::string> digits()
	{
		std::lock_guard<std::mutex> g(m);
		return digits_;
	}
};

Faults faults;
Seen *seen;
int wake[2] = {-1, -1};

/* Another thread's view: is the channel's lock held right now? */
bool lock_held_elsewhere(struct ast_channel *c)
{
	bool held = false;
	std::thread([&] {
		held = ast_channel_trylock(c) != 0;
		if (!held) {
			ast_channel_unlock(c);
		}
	}).join();
	return held;
}

struct ast_channel *rule_request(const char *type, struct ast_format_cap *cap, const struct ast_assigned_ids *ids,
	const struct ast_channel *requestor, const char *addr, int *cause);
int rule_call(struct ast_channel *chan, const char *addr, int timeout)
{
	if (faults.lock_twice) {
		ast_channel_lock(chan);
	}
	ast_setstate(chan, AST_STATE_UP);
	if (faults.lock_twice) {
		ast_channel_unlock(chan);
	}
	return 0;
}
int rule_hangup(struct ast_channel *chan)
{
	seen->hangups++;
	seen->locked_in_hangup = lock_held_elsewhere(chan);
	if (!faults.keep_pvt) {
		ast_free(ast_channel_tech_pvt(chan));
		ast_channel_tech_pvt_set(chan, NULL);
	}
	return 0;
}
struct ast_frame *rule_read(struct ast_channel *chan)
{
	seen->reads++;
	char c;
	while (read(wake[0], &c, 1) == 1) {
	}
	return &ast_null_frame;
}
int rule_write(struct ast_channel *chan, struct ast_frame *f)
{
	seen->writes++;
	return 0;
}
int rule_digit_begin(struct ast_channel *chan, char digit)
{
	seen->locked_in_digit = seen->locked_in_digit && lock_held_elsewhere(chan);
	seen->add_digit(std::string("b") + digit);
	return 0;
}
int rule_digit_end(struct ast_channel *chan, char digit, unsigned int duration)
{
	seen->locked_in_digit = seen->locked_in_digit && lock_held_elsewhere(chan);
	seen->add_digit(std::string("e") + digit + "/" + std::to_string(duration));
	return 0;
}
int rule_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen)
{
	return 0;
}

struct ast_channel_tech rule_tech = {
	"RULE", "breaks one rule at a time", NULL, 0, rule_request, NULL, NULL, NULL, rule_digit_begin, rule_digit_end,
	rule_call, rule_hangup, NULL, NULL, rule_read, NULL, rule_write, NULL, NULL, NULL, NULL, NULL, NULL,
	rule_indicate,
};

struct ast_channel *rule_request(const char *type, struct ast_format_cap *cap, const struct ast_assigned_ids *ids,
	const struct ast_channel *requestor, const char *addr, int *cause)
{
	for (size_t i = 0; i < ast_format_cap_count(cap); i++) {
		struct ast_format *f = ast_format_cap_get_format(cap, static_cast<int>(i));
		seen->requested.push_back(ast_format_get_name(f));
		ao2_ref(f, -1);
	}
	if (seen->on_request) {
		seen->on_request();
	}
	struct ast_channel *chan = ast_channel_alloc(1, AST_STATE_DOWN, "", "", "", "s", "default", ids, requestor,
		AST_AMA_NONE, "RULE/%s", addr);
	if (!chan) {
		return NULL;
	}
	ast_channel_tech_set(chan, &rule_tech);
	ast_channel_internal_fd_set(chan, 0, wake[0]);
	if (!faults.no_native_formats) {
		ast_channel_nativeformats_set(chan, rule_tech.capabilities);
	}
	if (faults.publish_early) {
		ast_channel_unlock(chan);
		ast_channel_lock(chan);
	}
	if (seen->on_request) {
		/* Another thread looks the new channel up while we hold it. */
		std::thread([] { seen->found_meanwhile = ast_channel_get_by_name("RULE/v"); }).join();
	}
	ast_channel_tech_pvt_set(chan, ast_calloc(1, 16));
	if (!faults.return_locked) {
		ast_channel_unlock(chan);
	}
	return chan;
}

class HostFidelity : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::reset();
		faults = Faults();
		seen = &seen_;
		ASSERT_EQ(pipe2(wake, O_NONBLOCK), 0);
		rule_tech.capabilities = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
		ast_format_cap_append(rule_tech.capabilities, ast_format_slin, 0);
		ASSERT_EQ(ast_channel_register(&rule_tech), 0);
		chans_ = standin::live_channels();
	}
	void TearDown() override
	{
		ast_channel_unregister(&rule_tech);
		ao2_cleanup(rule_tech.capabilities);
		rule_tech.capabilities = NULL;
		close(wake[0]);
		close(wake[1]);
		EXPECT_EQ(standin::live_channels(), chans_);
	}
	static bool errors_logged()
	{
		for (const standin::LogLine &l : standin::log_lines()) {
			if (l.level == __LOG_ERROR) {
				return true;
			}
		}
		return false;
	}
	static struct ast_frame voice()
	{
		struct ast_frame f;
		memset(&f, 0, sizeof(f));
		f.frametype = AST_FRAME_VOICE;
		f.subclass.format = ast_format_slin;
		f.samples = 160;
		return f;
	}
	/* The next frame an ast_read would give; its type, or -1 on hang-up
	 * or when nothing came. */
	static int next_type(standin::Channel &c)
	{
		struct ast_frame *f = nullptr;
		bool hung = false;
		if (!standin::read_once(c, 200, &f, &hung)) {
			return -1;
		}
		int type = f->frametype;
		if (f != &ast_null_frame) {
			ast_frfree(f);
		}
		return type;
	}
	Seen seen_;
	int chans_ = 0;
};

/* Queuing copies the whole chain a frame heads, with the host's fields,
 * so a driver that queues a frame it did not clear sends whatever stale
 * frame its frame_list.next still points at; behind a hang-up nothing is
 * queued. */
TEST_F(HostFidelity, QueueCopiesTheWholeChainAndNothingBehindAHangup)
{
	standin::Channel c = standin::request("RULE/q");
	ASSERT_TRUE(c);
	struct ast_frame stale = voice();
	stale.seqno = 7;
	struct ast_frame key;
	memset(&key, 0, sizeof(key));
	key.frametype = AST_FRAME_CONTROL;
	key.subclass.integer = AST_CONTROL_RADIO_KEY;
	key.frame_list.next = &stale; /* left over from an earlier list */
	key.ts = 160;
	key.len = 20;
	key.flags = 1;
	ASSERT_EQ(ast_queue_frame(c.get(), &key), 0);

	struct ast_frame *f = nullptr;
	bool hung = false;
	ASSERT_TRUE(standin::read_once(c, 0, &f, &hung));
	EXPECT_EQ(f->frametype, AST_FRAME_CONTROL);
	EXPECT_EQ(f->ts, 160);
	EXPECT_EQ(f->len, 20);
	EXPECT_EQ(f->flags, 1u);
	EXPECT_EQ(f->frame_list.next, nullptr);
	ast_frfree(f);
	ASSERT_TRUE(standin::read_once(c, 0, &f, &hung));
	EXPECT_EQ(f->frametype, AST_FRAME_VOICE) << "the stale chained frame went out too";
	EXPECT_EQ(f->seqno, 7);
	ast_frfree(f);

	ASSERT_EQ(ast_queue_hangup(c.get()), 0);
	ASSERT_EQ(ast_queue_control(c.get(), AST_CONTROL_ANSWER), 0);
	std::vector<standin::Frame> q = standin::take_queued(c);
	ASSERT_EQ(q.size(), 1u);
	EXPECT_TRUE(q[0].is_control(AST_CONTROL_HANGUP));
}

/* Reading as the host does: queued frames come first and read() is not
 * called while any wait; voice is muted between a DTMF begin and end and
 * dropped on a channel without an audio native format. */
TEST_F(HostFidelity, ReadTakesTheQueueFirstAndDropsVoiceItCannotCarry)
{
	standin::Channel c = standin::request("RULE/r");
	ASSERT_TRUE(c);
	ASSERT_EQ(write(wake[1], "x", 1), 1); /* descriptor 0 readable too */
	struct ast_frame v = voice();
	struct ast_frame begin;
	memset(&begin, 0, sizeof(begin));
	begin.frametype = AST_FRAME_DTMF_BEGIN;
	begin.subclass.integer = '5';
	struct ast_frame end = begin;
	end.frametype = AST_FRAME_DTMF_END;
	for (struct ast_frame *f : {&v, &begin, &v, &end, &v}) {
		ASSERT_EQ(ast_queue_frame(c.get(), f), 0);
	}
	std::vector<int> types;
	for (int i = 0; i < 5; i++) {
		types.push_back(next_type(c));
	}
	EXPECT_EQ(seen_.reads.load(), 0) << "read() ran while frames were queued";
	EXPECT_EQ(types, (std::vector<int>{AST_FRAME_VOICE, AST_FRAME_DTMF_BEGIN, AST_FRAME_NULL, AST_FRAME_DTMF_END,
				   AST_FRAME_VOICE}));
	EXPECT_EQ(next_type(c), AST_FRAME_NULL);
	EXPECT_EQ(seen_.reads.load(), 1);

	faults.no_native_formats = true;
	standin::Channel mute = standin::request("RULE/mute");
	ASSERT_TRUE(mute);
	ASSERT_EQ(ast_queue_frame(mute.get(), &v), 0);
	EXPECT_EQ(next_type(mute), AST_FRAME_NULL);
}

/* The requester gets the best audio format the host can bridge to plus
 * the other media asked for; without a translation path the host refuses
 * with cause 58 and the requester never runs. */
TEST_F(HostFidelity, RequesterGetsWhatTheCoreChose)
{
	int cause = 0;
	standin::Channel c = standin::request("RULE/f", "", {ast_format_ulaw, ast_format_h264}, &cause);
	ASSERT_TRUE(c);
	EXPECT_EQ(seen_.requested, (std::vector<std::string>{"h264", "slin"}));

	seen_.requested.clear();
	standin::Channel none = standin::request("RULE/g", "", {ast_format_g729}, &cause);
	EXPECT_FALSE(none);
	EXPECT_EQ(cause, AST_CAUSE_BEARERCAPABILITY_NOTAVAIL);
	EXPECT_TRUE(seen_.requested.empty());
	EXPECT_TRUE(standin::log_contains("No translator path exists for channel type RULE"));
}

/* Lock faults the real host's recursive lock would hide until a
 * deadlock: each is reported. */
struct lock_case {
	const char *name;
	Faults faults;
	const char *report;
};

class HostFidelityLocks : public HostFidelity, public ::testing::WithParamInterface<lock_case> {};

TEST_P(HostFidelityLocks, ReportsADriverThatMisusesTheChannelLock)
{
	faults = GetParam().faults;
	standin::Channel c = standin::request("RULE/l");
	ASSERT_TRUE(c);
	EXPECT_EQ(standin::call(c), 0);
	EXPECT_TRUE(standin::log_contains(GetParam().report)) << GetParam().report;
	EXPECT_FALSE(lock_held_elsewhere(c.get())) << "the host put the lock back";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostFidelityLocks,
	::testing::Values(lock_case{"requester_returns_it_locked", {true, false, false, false},
				  "requester returned RULE/l with the channel lock held"},
		lock_case{"call_locks_it_again", {false, true, false, false},
			"RULE/l locked again by the thread that holds it"},
		lock_case{"requester_lets_go_half_made", {false, false, false, false, true},
			"RULE/l unlocked by its requester before it set its private data"}),
	[](const ::testing::TestParamInfo<lock_case> &i) { return std::string(i.param.name); });

/* A channel is in the host's storage from its allocation on: another
 * thread finds it by name while the requester still sets it up. */
TEST_F(HostFidelity, NewChannelIsVisibleBeforeItsRequesterReturns)
{
	seen_.on_request = [] {};
	standin::Channel c = standin::request("RULE/v");
	ASSERT_TRUE(c);
	ASSERT_EQ(seen_.found_meanwhile, c.get());
	ao2_ref(seen_.found_meanwhile, -1);
	EXPECT_FALSE(errors_logged());
	c = standin::Channel();
	EXPECT_EQ(ast_channel_get_by_name("RULE/v"), nullptr) << "gone with its last reference";
}

/* Where the host holds the lock: call, indicate and hangup under it, on
 * the thread that hangs up; digits without it; write only when the lock
 * is free (else the frame is dropped); ast_setstate needs it held. */
TEST_F(HostFidelity, CallbacksRunWithTheLockWhereTheHostHoldsIt)
{
	standin::Channel c = standin::request("RULE/h");
	ASSERT_TRUE(c);
	EXPECT_EQ(standin::call(c), 0);
	EXPECT_EQ(standin::send_digit(c, '1', 120), 0);
	EXPECT_FALSE(seen_.locked_in_digit.load());

	struct ast_frame v = voice();
	EXPECT_EQ(standin::write(c, v), 0);
	EXPECT_EQ(seen_.writes.load(), 1);
	std::atomic<bool> holding{false}, release{false};
	std::thread holder([&] {
		ast_channel_lock(c.get());
		holding = true;
		while (!release) {
			std::this_thread::yield();
		}
		ast_channel_unlock(c.get());
	});
	while (!holding) {
		std::this_thread::yield();
	}
	EXPECT_EQ(standin::write(c, v), 0);
	EXPECT_EQ(seen_.writes.load(), 1) << "a write reached a channel another thread holds";
	release = true;
	holder.join();

	EXPECT_FALSE(errors_logged());
	ast_setstate(c.get(), AST_STATE_RING);
	EXPECT_TRUE(standin::log_contains("ast_setstate on RULE/h without the channel lock"));

	EXPECT_EQ(standin::hangup(c), 0);
	EXPECT_EQ(seen_.hangups.load(), 1);
	EXPECT_TRUE(seen_.locked_in_hangup.load());
}

/* The host frees a tech_pvt left set after hangup, and says so. */
TEST_F(HostFidelity, PrivateLeftAfterHangupIsReportedAndFreed)
{
	faults.keep_pvt = true;
	standin::Channel c = standin::request("RULE/p");
	ASSERT_TRUE(c);
	EXPECT_EQ(standin::hangup(c), 0);
	EXPECT_TRUE(standin::log_has("Channel 'RULE/p' may not have been hung up properly\n"));
}

/* Digits through the bridge: begin, then end with the real duration once
 * that much host time passed, audio going on meanwhile; a digit that
 * starts a feature code comes a second late, with no audio written
 * between its begin and end. */
TEST_F(HostFidelity, BridgeSendsDigitsAsTheHostDoes)
{
	standin::Channel c = standin::request("RULE/d");
	ASSERT_TRUE(c);
	standin::clock_freeze();
	standin::Bridge b(c, nullptr);
	b.pace(true);
	ASSERT_TRUE(b.wait_written(1));
	b.digit('5', 250);
	for (int ms = 0; ms < 400 && !b.wait_digits(0); ms += 20) {
		size_t before = b.written();
		standin::clock_advance_ms(20);
		ASSERT_TRUE(b.wait_written(before + 1));
	}
	ASSERT_TRUE(b.wait_digits()) << seen_.digits().size();
	EXPECT_EQ(seen_.digits(), (std::vector<std::string>{"b5", "e5/250"}));

	b.digit('*', 40, true);
	size_t at_press = b.written();
	standin::clock_advance_ms(900);
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_EQ(seen_.digits().size(), 2u) << "a feature digit went out before the feature timeout";
	standin::clock_advance_ms(100);
	for (int i = 0; i < 400 && seen_.digits().size() < 3; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	ASSERT_EQ(seen_.digits().size(), 3u);
	EXPECT_EQ(seen_.digits().back(), "b*");
	standin::clock_advance_ms(60);
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_EQ(b.written(), at_press) << "audio written while the feature digit was held or sounding";
	standin::clock_advance_ms(40);
	ASSERT_TRUE(b.wait_digits());
	EXPECT_EQ(seen_.digits().back(), "e*/100");
	standin::clock_advance_ms(20);
	EXPECT_TRUE(b.wait_written(at_press + 1)) << "audio resumes after the digit";
	EXPECT_FALSE(seen_.locked_in_digit.load());
	b.stop();
	standin::clock_real();
}

/* The console hands CLI_INIT a zeroed record and a handler no line or
 * word: a handler that reads them there is caught. */
std::atomic<int> init_record_zero{-1};
std::atomic<int> exec_line_null{-1};

char *handle_probe(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *) "probe args";
		e->usage = "Usage: probe args\n";
		init_record_zero = a && !a->fd && !a->argc && !a->argv && !a->line && !a->word && !a->pos && !a->n;
		return NULL;
	}
	if (cmd == CLI_GENERATE) {
		return NULL;
	}
	exec_line_null = !a->line && !a->word;
	return CLI_SUCCESS;
}

TEST(HostFidelityCli, HandlerGetsTheHostsArgumentRecords)
{
	standin::reset();
	struct ast_cli_entry probe[] = {AST_CLI_DEFINE(handle_probe, "probe")};
	ASSERT_EQ(__ast_cli_register_multiple(probe, ARRAY_LEN(probe), NULL), 0);
	EXPECT_EQ(init_record_zero.load(), 1);
	EXPECT_EQ(standin::cli("probe args").result, RESULT_SUCCESS);
	EXPECT_EQ(exec_line_null.load(), 1);
	ast_cli_unregister_multiple(probe, ARRAY_LEN(probe));
}

}  // namespace
