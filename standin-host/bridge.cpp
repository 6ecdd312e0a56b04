/* A channel run as the host's channel thread runs it, for tests: its
 * descriptors serviced, its queued frames handed to the bridged party, the
 * party's audio written to it at the pace of the host clock. */
#include <poll.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
#include "asterisk/format_cache.h"
#include "asterisk/time.h"
}
#include "channel_object.h"
#include "standin/host.h"

namespace standin {

namespace {

constexpr int kFrameSamples = 160;
constexpr int kFrameMs = 20;
/* How long the bridge waits for the rest of a feature code. */
constexpr int kFeatureDigitTimeoutMs = 1000;
/* The shortest digit the host sends. */
constexpr unsigned kMinDigitMs = 100;


}  // namespace

int deliver(Channel &to, const Frame &frame)
{
	struct ast_channel *c = to.get();
	if (!c || !standin_impl::live_tech(c, "frame delivery")) {
		return -1;
	}
	switch (frame.frametype) {
	case AST_FRAME_VOICE:
	case AST_FRAME_CNG: {
		std::vector<uint8_t> buf(AST_FRIENDLY_OFFSET + frame.data.size());
		if (!frame.data.empty()) {
			memcpy(buf.data() + AST_FRIENDLY_OFFSET, frame.data.data(), frame.data.size());
		}
		struct ast_frame f;
		memset(&f, 0, sizeof(f));
		f.frametype = static_cast<enum ast_frame_type>(frame.frametype);
		f.subclass.format = frame.format;
		f.subclass.integer = frame.subclass;
		f.datalen = static_cast<int>(frame.data.size());
		f.samples = frame.samples;
		f.offset = AST_FRIENDLY_OFFSET;
		f.data.ptr = frame.data.empty() ? nullptr : buf.data() + AST_FRIENDLY_OFFSET;
		f.src = "bridge";
		return standin_impl::write_if_unlocked(c, &f);
	}
	case AST_FRAME_DTMF_BEGIN:
		return c->tech->send_digit_begin ? c->tech->send_digit_begin(c, (char) frame.subclass) : -1;
	case AST_FRAME_DTMF_END:
		return c->tech->send_digit_end ?
			c->tech->send_digit_end(c, (char) frame.subclass, (unsigned) frame.len) : -1;
	case AST_FRAME_CONTROL: {
		if (!c->tech->indicate) {
			return -1;
		}
		standin_impl::CallbackLock lock(c, "indicate");
		return c->tech->indicate(c, frame.subclass, frame.data.empty() ? nullptr : frame.data.data(),
			frame.data.size());
	}
	default:
		return 0;
	}
}

struct Bridge::State {
	Channel *chan;
	Sink sink;
	std::thread thread;
	std::atomic<bool> running{true};
	std::atomic<bool> pacing{false};
	std::atomic<bool> restart{false};
	std::atomic<size_t> written{0};
	mutable std::mutex lock;
	mutable std::condition_variable changed;
	std::deque<int16_t> fed;
	int now_requests = 0;
	struct timeval next_write = {0, 0};
	bool hung = false;

	struct PendingDigit {
		char digit = 0;
		unsigned duration_ms = 0;
		bool starts_feature = false;
		struct timeval due = {0, 0};
		bool active = false;
		bool sent_begin = false;
		struct timeval ends = {0, 0};
	};
	std::deque<PendingDigit> digits; /* under lock */
	PendingDigit digit;              /* the one under way (bridge thread only) */

	std::vector<int16_t> next_frame()
	{
		std::lock_guard<std::mutex> g(lock);
		std::vector<int16_t> out(kFrameSamples, 0);
		for (int i = 0; i < kFrameSamples && !fed.empty(); i++) {
			out[i] = fed.front();
			fed.pop_front();
		}
		return out;
	}

	void write_one()
	{
		std::vector<int16_t> pcm = next_frame();
		Frame f;
		f.frametype = AST_FRAME_VOICE;
		f.format = ast_format_slin;
		f.samples = kFrameSamples;
		f.data.resize(pcm.size() * 2);
		memcpy(f.data.data(), pcm.data(), f.data.size());
		deliver(*chan, f);
		{
			std::lock_guard<std::mutex> g(lock);
			written++;
		}
		changed.notify_all();
	}

	/* Waits a little for a queued frame or a readable descriptor, reads
	 * once as the host does and hands what came to the party. */
	void service_once()
	{
		if (hung) {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			return;
		}
		struct ast_frame *f = nullptr;
		bool gone = false;
		if (standin::read_once(*chan, 5, &f, &gone)) {
			if (f != &ast_null_frame && f->frametype != AST_FRAME_NULL && sink) {
				sink(frame_copy(*f));
			}
			if (f != &ast_null_frame) {
				ast_frfree(f);
			}
		}
		if (gone) {
			hung = true;
			Frame h;
			h.frametype = AST_FRAME_CONTROL;
			h.subclass = AST_CONTROL_HANGUP;
			if (sink) {
				sink(h);
			}
		}
	}

	/* Digits: one at a time, begin now, end once its duration passed on
	 * the host clock.  A digit that starts a feature code is held back
	 * while the bridge waits for the rest of the code, then played out
	 * with no audio written around it. */
	bool digit_step(struct timeval now)
	{
		struct ast_channel *c = chan->get();
		if (!digit.active) {
			std::lock_guard<std::mutex> g(lock);
			if (digits.empty()) {
				return false;
			}
			PendingDigit &d = digits.front();
			if (ast_tvcmp(now, d.due) < 0) {
				return d.starts_feature;
			}
			digit = d;
			digit.active = true;
			digit.ends = ast_tvadd(now, ast_tv(digit.duration_ms / 1000, (digit.duration_ms % 1000) * 1000));
			digits.pop_front();
		}
		const struct ast_channel_tech *tech = standin_impl::live_tech(c, "send_digit");
		if (!tech) {
			return false;
		}
		if (!digit.sent_begin) {
			digit.sent_begin = true; /* only this thread reads it */
			if (tech->send_digit_begin) {
				tech->send_digit_begin(c, digit.digit);
				standin_impl::check_returned_unlocked(c, "send_digit_begin");
			}
		}
		if (ast_tvcmp(now, digit.ends) >= 0) {
			if (tech->send_digit_end) {
				tech->send_digit_end(c, digit.digit, digit.duration_ms);
				standin_impl::check_returned_unlocked(c, "send_digit_end");
			}
			bool quiet = digit.starts_feature;
			{
				std::lock_guard<std::mutex> g(lock);
				digit = PendingDigit();
			}
			if (quiet) {
				/* Audio picks up from now, not with the frames the gap held back. */
				next_write = now;
			}
			changed.notify_all();
			return false;
		}
		return digit.starts_feature;
	}

	void run()
	{
		while (running) {
			service_once();
			int requests;
			{
				std::lock_guard<std::mutex> g(lock);
				requests = now_requests;
				now_requests = 0;
			}
			struct timeval now = ast_tvnow();
			bool quiet = digit_step(now);
			for (int i = 0; i < requests; i++) {
				write_one();
			}
			if (pacing) {
				if (restart.exchange(false)) {
					next_write = now;
				}
				if (quiet) {
					continue;
				}
				while (ast_tvcmp(now, next_write) >= 0 && running) {
					write_one();
					next_write = ast_tvadd(next_write, ast_tv(0, kFrameMs * 1000));
				}
			}
		}
	}
};

Bridge::Bridge(Channel &chan, Sink sink) : state_(new State)
{
	state_->chan = &chan;
	state_->sink = std::move(sink);
	state_->thread = std::thread([s = state_] { s->run(); });
}

Bridge::~Bridge()
{
	stop();
	delete state_;
}

void Bridge::feed(const std::vector<int16_t> &samples)
{
	std::lock_guard<std::mutex> g(state_->lock);
	state_->fed.insert(state_->fed.end(), samples.begin(), samples.end());
}

void Bridge::pace(bool on)
{
	/* Counts from now, not from when pacing last stopped. */
	state_->restart = on;
	state_->pacing = on;
}

void Bridge::write_now()
{
	size_t target;
	{
		std::lock_guard<std::mutex> g(state_->lock);
		target = state_->written + 1;
		state_->now_requests++;
	}
	wait_written(target);
}

void Bridge::digit(char digit, unsigned duration_ms, bool starts_feature)
{
	State::PendingDigit d;
	d.digit = digit;
	d.duration_ms = std::max(duration_ms, starts_feature ? kMinDigitMs : 0u);
	d.starts_feature = starts_feature;
	/* Held from the moment it was pressed. */
	struct timeval now = ast_tvnow();
	d.due = starts_feature ? ast_tvadd(now, ast_tv(kFeatureDigitTimeoutMs / 1000, 0)) : now;
	std::lock_guard<std::mutex> g(state_->lock);
	state_->digits.push_back(d);
}

bool Bridge::wait_digits(int timeout_ms) const
{
	std::unique_lock<std::mutex> g(state_->lock);
	return state_->changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
		return state_->digits.empty() && !state_->digit.active;
	});
}

size_t Bridge::written() const
{
	return state_->written;
}

bool Bridge::wait_written(size_t n, int timeout_ms) const
{
	std::unique_lock<std::mutex> g(state_->lock);
	return state_->changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
		[&] { return state_->written >= n; });
}

void Bridge::stop()
{
	if (state_->thread.joinable()) {
		state_->running = false;
		state_->thread.join();
	}
}

}  // namespace standin
