/* A channel run as the host's channel thread runs it, for tests: its
 * descriptors serviced, its queued frames handed to the bridged party, the
 * party's audio written to it at the pace of the host clock. */
#include <poll.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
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

// One paced frame is 160 samples of 8 kHz slin, so 160 / 8000 = 0.02 s, which matches the 20 ms
// step the pacing loop adds to next_write.
constexpr int kFrameSamples = 160;
constexpr int kFrameMs = 20;

// A busy channel makes this return 0, as if the write succeeded, so the caller cannot tell a
// dropped frame from a delivered one; a channel without a write callback gives -1.
int write_locked(struct ast_channel *c, struct ast_frame *f)
{
	/* The host drops a frame rather than wait for a busy channel. */
	if (ao2_trylock(c)) {
		return 0;
	}
	int res = c->tech && c->tech->write ? c->tech->write(c, f) : -1;
	ao2_unlock(c);
	return res;
}

}  // namespace

// Turns a test Frame into an ast_frame and hands it straight to the channel technology's callback.
// The result is the callback's return value, -1 when the channel or callback is missing, or 0 for
// frame types it ignores.
int deliver(Channel &to, const Frame &frame)
{
	struct ast_channel *c = to.get();
	if (!c || !c->tech) {
		return -1;
	}
	switch (frame.frametype) {
	case AST_FRAME_VOICE:
	case AST_FRAME_CNG: {
		// The payload sits after AST_FRIENDLY_OFFSET bytes of headroom, so a 320-byte slin frame
		// needs AST_FRIENDLY_OFFSET + 320 bytes; buf is destroyed when deliver returns, so the
		// data pointer is valid only during the write call.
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
		// An empty payload is sent as a null pointer with datalen 0.
		f.data.ptr = frame.data.empty() ? nullptr : buf.data() + AST_FRIENDLY_OFFSET;
		f.src = "bridge";
		return write_locked(c, &f);
	}
	// DTMF goes to the technology without taking the channel lock.
	case AST_FRAME_DTMF_BEGIN:
		return c->tech->send_digit_begin ? c->tech->send_digit_begin(c, (char) frame.subclass) : -1;
	case AST_FRAME_DTMF_END:
		return c->tech->send_digit_end ?
			c->tech->send_digit_end(c, (char) frame.subclass, (unsigned) frame.len) : -1;
	case AST_FRAME_CONTROL: {
		if (!c->tech->indicate) {
			return -1;
		}
		// Unlike voice, a control frame waits for the channel lock instead of being dropped.
		ao2_lock(c);
		int res = c->tech->indicate(c, frame.subclass, frame.data.empty() ? nullptr : frame.data.data(),
			frame.data.size());
		ao2_unlock(c);
		return res;
	}
	default:
		return 0;
	}
}

// State is shared by the Bridge methods and the bridge thread. fed, now_requests and the
// increments of written change under lock; next_write is touched only by the thread.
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
	// Pending write_now calls; run drains them all in one pass.
	int now_requests = 0;
	struct timeval next_write = {0, 0};

	// Takes up to 160 fed samples and pads the rest with silence: with 100 samples fed, the frame
	// is those 100 followed by 60 zeros, and fed is left empty.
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
		// 160 samples at 2 bytes each give 320 bytes, in host byte order.
		f.data.resize(pcm.size() * 2);
		memcpy(f.data.data(), pcm.data(), f.data.size());
		deliver(*chan, f);
		{
			// The increment happens under the lock a waiter holds while testing its predicate, so
			// a notify cannot slip in between that test and the wait.
			std::lock_guard<std::mutex> g(lock);
			written++;
		}
		changed.notify_all();
	}

	// Each pass reads at most one ready descriptor, the lowest slot. fdno names that slot while
	// the driver's read runs. Any frame read is freed unless it is the shared null frame, and
	// everything the driver queued goes to the sink on this thread.
	void service_once()
	{
		struct ast_channel *c = chan->get();
		struct pollfd p[AST_MAX_FDS];
		int slot[AST_MAX_FDS];
		nfds_t n = 0;
		for (int i = 0; i < AST_MAX_FDS; i++) {
			int fd = ast_channel_fd(c, i);
			if (fd >= 0) {
				p[n] = {fd, POLLIN, 0};
				slot[n++] = i;
			}
		}
		// The 5 ms timeout bounds each loop pass, so write requests, pacing and stop are checked
		// at least that often.
		if (poll(p, n, 5) > 0) {
			for (nfds_t k = 0; k < n; k++) {
				if (p[k].revents & POLLIN) {
					ao2_lock(c);
					c->fdno = slot[k];
					struct ast_frame *f = c->tech && c->tech->read ? c->tech->read(c) : nullptr;
					c->fdno = -1;
					ao2_unlock(c);
					if (f && f != &ast_null_frame) {
						ast_frfree(f);
					}
					break;
				}
			}
		}
		// Draining the queue here empties it even when there is no sink.
		for (const Frame &f : take_queued(*chan)) {
			if (sink) {
				sink(f);
			}
		}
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
			for (int i = 0; i < requests; i++) {
				write_one();
			}
			if (pacing) {
				struct timeval now = ast_tvnow();
				// Example of catching up: with next_write at T and now at T+50 ms, the loop writes
				// frames for T, T+20 and T+40, and leaves next_write at T+60.
				if (restart.exchange(false)) {
					next_write = now;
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
	// The thread starts at once and shares state_ through a raw pointer, so state_ must outlive
	// the thread.
	state_->thread = std::thread([s = state_] { s->run(); });
}

Bridge::~Bridge()
{
	stop();
	// Joining first keeps the thread from running on freed state.
	delete state_;
}

void Bridge::feed(const std::vector<int16_t> &samples)
{
	std::lock_guard<std::mutex> g(state_->lock);
	// Samples queue up and are used 160 per frame; whatever is left over carries into later
	// frames.
	state_->fed.insert(state_->fed.end(), samples.begin(), samples.end());
}

// restart is stored before pacing, and both are sequentially consistent atomics, so a thread that
// sees pacing on also sees restart. Turning pacing off clears both.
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
		// The target is taken under the same lock that queues the request, so it counts this
		// request against the writes already done.
		target = state_->written + 1;
		state_->now_requests++;
	}
	wait_written(target);
}

size_t Bridge::written() const
{
	return state_->written;
}

// Returns false when timeout_ms passes before written reaches n.
bool Bridge::wait_written(size_t n, int timeout_ms) const
{
	std::unique_lock<std::mutex> g(state_->lock);
	return state_->changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
		[&] { return state_->written >= n; });
}

void Bridge::stop()
{
	// The joinable check makes a second stop, such as the one in the destructor, do nothing.
	if (state_->thread.joinable()) {
		state_->running = false;
		state_->thread.join();
	}
}

}  // namespace standin
