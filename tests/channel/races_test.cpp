/*
 * Interleavings forced at the one place another thread can get in: right
 * after a frame left the socket, before the sending thread goes on.  The
 * executable is linked with --wrap=sendmsg, so every send of the driver
 * passes through __wrap_sendmsg below.  The host calls digit callbacks without
 * the channel lock, from the manager's thread or another channel's; here
 * the test's own thread plays that part while other threads write, hang
 * up, reconnect the link or deliver the parent's echo.
 */
#include "call_fixture.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/case_name.h"
#include "trunk/worker_rx.h"

using namespace call_test;

namespace {

/* ---- The send hook --------------------------------------------------------- */

std::mutex hook_lock;
uint16_t hook_type = 0;
std::function<void()> hook_act;

/* Runs act once, on the sending thread, right after the next frame of type
 * has been written (the sender still holds whatever it held for the send). */
void after_next(uint16_t type, std::function<void()> act)
{
	std::lock_guard<std::mutex> g(hook_lock);
	hook_type = type;
	hook_act = std::move(act);
}

/* The types of the whole frames in bytes, in order. */
std::vector<uint16_t> frame_types(const std::vector<uint8_t> &bytes)
{
	size_t used = 0;
	std::vector<uint16_t> out;
	for (const Msg &m : whole_frames(bytes, &used)) {
		out.push_back(m.type);
	}
	return out;
}

}  // namespace

extern "C" ssize_t __real_sendmsg(int fd, const struct msghdr *msg, int flags);
extern "C" ssize_t __wrap_sendmsg(int fd, const struct msghdr *msg, int flags)
{
	const ssize_t r = __real_sendmsg(fd, msg, flags);
	/* One send may carry several frames (audio that waited for others). */
	std::vector<uint8_t> bytes;
	for (size_t i = 0; i < msg->msg_iovlen; i++) {
		const uint8_t *b = static_cast<const uint8_t *>(msg->msg_iov[i].iov_base);
		bytes.insert(bytes.end(), b, b + msg->msg_iov[i].iov_len);
	}
	const std::vector<uint16_t> types = frame_types(bytes);
	std::function<void()> act;
	{
		std::lock_guard<std::mutex> g(hook_lock);
		if (hook_act && std::find(types.begin(), types.end(), hook_type) != types.end()) {
			act.swap(hook_act);
		}
	}
	if (act) {
		act();
	}
	return r;
}

namespace {

::testing::Environment *const driver = ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

constexpr uint16_t kStart = SS_MSG_TALKER_START;
constexpr uint16_t kStop = SS_MSG_TALKER_STOP;
constexpr uint16_t kFlush = SS_MSG_FLUSH;
constexpr uint16_t kAudio = SS_MSG_AUDIO;

/* f on a thread of its own; joined when this goes. */
class Elsewhere {
public:
	explicit Elsewhere(std::function<void()> f) : thread_([this, f] {
		f();
		done_ = true;
	}) {}
	~Elsewhere() { thread_.join(); }
	Elsewhere(const Elsewhere &) = delete;
	Elsewhere &operator=(const Elsewhere &) = delete;

	/* True when f finished within ms. */
	bool finishes_within(int ms) const
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (!done_ && std::chrono::steady_clock::now() < until) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return done_;
	}

private:
	std::atomic<bool> done_{false};
	std::thread thread_;
};

/* Every whole frame readable from fd now: their types. */
std::vector<uint16_t> types_on(int fd)
{
	std::vector<uint8_t> bytes;
	uint8_t chunk[65536];
	for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0;) {
		bytes.insert(bytes.end(), chunk, chunk + n);
	}
	return frame_types(bytes);
}

class Races : public CallTest {
protected:
	void SetUp() override
	{
		CallTest::SetUp();
		standin::clock_freeze();
		ASSERT_EQ(svx_rx_init(&rx_), 0);
	}

	void TearDown() override
	{
		after_next(0, nullptr);
		CallTest::TearDown();
		svx_rx_free(&rx_);
		if (new_peer_ >= 0) {
			close(new_peer_);
		}
	}

	/* Digits from this thread, unlocked, as the host's manager sends them. */
	static void keys(standin::Channel &c, const std::string &digits)
	{
		for (char d : digits) {
			standin::send_digit(c, d);
		}
	}

	std::vector<uint16_t> all_types()
	{
		std::vector<uint16_t> out;
		for (const Msg &m : received()) {
			out.push_back(m.type);
		}
		return out;
	}

	/* What the link worker does when the link drops and comes back: the old
	 * socket goes, a new one is published and its Hellos exchanged.  Run
	 * from the hook, the sender holds tcp_lock meanwhile, as the worker
	 * would have to take it. */
	void reconnect()
	{
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		fcntl(sv[1], F_SETFL, O_NONBLOCK);
		close(trunk_->sock);
		trunk_->sock = sv[0];
		trunk_->conn_id = trunk_->conn_id + 1;
		new_peer_ = sv[1];
	}

	/* The parent's relay of a TalkerStart, as the worker handles it. */
	void talker_start_from_parent(uint32_t tg, const char *name)
	{
		svx_buf b = {};
		ss_build_peer_talker_start(&b, tg, name);
		worker_dispatch(trunk_, &rx_, kStart, b.data, b.len);
		svx_buf_free(&b);
	}

	void talker_stop_from_parent(uint32_t tg)
	{
		svx_buf b = {};
		ss_build_peer_talker_stop(&b, tg);
		worker_dispatch(trunk_, &rx_, kStop, b.data, b.len);
		svx_buf_free(&b);
	}

	svx_rx rx_{};
	int new_peer_ = -1;
};

TEST_F(Races, AWriteDuringADigitKeyUpSendsNoSecondTalkerStart)
{
	standin::Channel &c = dial("club");
	std::unique_ptr<Elsewhere> writer;
	after_next(kStart, [&] {
		writer = std::make_unique<Elsewhere>([&] { write_silence(c); });
		writer->finishes_within(200);
	});
	keys(c, "*99");
	writer.reset();
	std::vector<uint16_t> got = all_types();
	got.erase(std::remove(got.begin(), got.end(), kAudio), got.end());
	EXPECT_EQ(got, std::vector<uint16_t>{kStart}) << "one talk, announced once";
	EXPECT_EQ(pvt(c)->starts, 1u);

	write_silence(c);
	EXPECT_EQ(all_types(), std::vector<uint16_t>{kAudio});
}

TEST_F(Races, AHangUpDuringADigitKeyUpEndsTheTalkItStarted)
{
	standin::Channel &c = dial("club");
	/* The manager holds a reference of its own while it sends digits. */
	ao2_ref(c.get(), +1);
	standin::Channel manager(c.get());
	std::unique_ptr<Elsewhere> hanger;
	after_next(kStart, [&] {
		hanger = std::make_unique<Elsewhere>([&] { standin::hangup(c); });
		hanger->finishes_within(200);
	});
	keys(manager, "*99");
	hanger.reset();
	ao2_ref(manager.release(), -1);
	EXPECT_EQ(all_types(), (std::vector<uint16_t>{kStart, kStop, kFlush}))
		<< "the hang-up waits for the key-up and then stops its talk";
	EXPECT_EQ(svx_live_records(), 0);
}

TEST_F(Races, TheParentsEchoRightAfterOurTalkerStartIsOurs)
{
	standin::Channel &c = dial("club");
	after_next(kStart, [&] { talker_start_from_parent(240, "QX7ABC"); });
	keys(c, "*99");
	EXPECT_EQ(pvt(c)->rx_talker.load(), 0) << "our own talk is no remote talker";

	keys(c, "#99");
	talker_stop_from_parent(240);
	received();
	keys(c, "*99");
	EXPECT_FALSE(standin::log_contains("PTT denied"));
	EXPECT_EQ(all_types(), std::vector<uint16_t>{kStart});
}

/* The link drops and comes back between a sender's look at the link and
 * its next frame: that frame belongs to the old connection and must not
 * reach the new one. */
struct ReconnectCase {
	const char *what;
	uint16_t reconnect_after;
	std::vector<uint16_t> on_new;   /* what the new connection carries */
};

class Reconnect : public Races, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(Reconnect, AFrameOfTheOldConnectionNeverReachesTheNewOne)
{
	const ReconnectCase &k = GetParam();
	standin::Channel &c = dial("club");
	after_next(k.reconnect_after, [&] { reconnect(); });
	standin::radio_key(c);
	if (k.reconnect_after == kStop) {
		standin::radio_unkey(c);
	}
	write_silence(c);
	ASSERT_GE(new_peer_, 0);
	send_waiting_audio(trunk_);
	EXPECT_EQ(types_on(new_peer_), k.on_new);
}

INSTANTIATE_TEST_SUITE_P(Frames, Reconnect,
	::testing::Values(
		/* A talk announced on the old link is announced again before its
		 * audio goes out on the new one. */
		ReconnectCase{"AudioAfterATalkerStart", kStart, {kStart, kAudio}},
		/* The Flush behind a TalkerStop of the old link is not sent. */
		ReconnectCase{"FlushAfterATalkerStop", kStop, {}}),
	case_name());

}  // namespace
