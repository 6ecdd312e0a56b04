/* Stock dial plans for tests: the rung extension answers and records, plays
 * samples, echoes, or never picks up.  Each runs on the dialing thread and
 * paces itself at one 20 ms frame per tick, writing a frame and then taking
 * what the channel gives back, as a phone bridged to the call would. */
#include <chrono>
#include <thread>

#include "asterisk.h"
#include "asterisk/frame.h"
#include "standin/host.h"

namespace standin {

namespace {

constexpr int kFrameSamples = 160;
constexpr auto kTick = std::chrono::milliseconds(20);

/* Takes what the channel gives: read frames and queued ones.  Returns false
 * once the channel was hung up from its side. */
bool take_voice(Channel &chan, DialPlanTap &tap, std::vector<int16_t> *block)
{
	std::vector<Frame> frames = service(chan, 0);
	for (Frame &f : take_queued(chan)) {
		frames.push_back(std::move(f));
	}
	bool alive = true;
	std::lock_guard<std::mutex> g(tap.m);
	for (const Frame &f : frames) {
		if (f.is_voice()) {
			std::vector<int16_t> pcm = f.pcm();
			tap.heard.insert(tap.heard.end(), pcm.begin(), pcm.end());
			if (block) {
				block->insert(block->end(), pcm.begin(), pcm.end());
			}
		} else if (f.is_control(AST_CONTROL_HANGUP)) {
			alive = false;
		}
	}
	return alive;
}

/* The call loop: every tick writes next() (if not empty), then listens. */
template <class Next>
void run_call(Channel &chan, DialPlanTap &tap, int max_ms, Next next)
{
	tap.answered = true;
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
	auto tick = std::chrono::steady_clock::now();
	std::vector<int16_t> last;
	while (!tap.stop && std::chrono::steady_clock::now() < end) {
		std::vector<int16_t> out = next(last);
		if (!out.empty()) {
			write_voice(chan, out);
		}
		last.clear();
		if (!take_voice(chan, tap, &last)) {
			std::lock_guard<std::mutex> g(tap.m);
			tap.hung_up = true;
			break;
		}
		tick += kTick;
		std::this_thread::sleep_until(tick);
	}
	tap.finished = true;
}

}  // namespace

std::vector<int16_t> DialPlanTap::recording()
{
	std::lock_guard<std::mutex> g(m);
	return heard;
}

DialPlan dial_plan_record(std::shared_ptr<DialPlanTap> tap, int max_ms)
{
	return [tap, max_ms](Channel &chan, const Origination &) {
		run_call(chan, *tap, max_ms,
			[](const std::vector<int16_t> &) { return std::vector<int16_t>(kFrameSamples, 0); });
		return 0;
	};
}

DialPlan dial_plan_play(std::vector<int16_t> samples, std::shared_ptr<DialPlanTap> tap, int max_ms)
{
	return [samples, tap, max_ms](Channel &chan, const Origination &) {
		size_t at = 0;
		run_call(chan, *tap, max_ms, [&](const std::vector<int16_t> &) {
			std::vector<int16_t> out(kFrameSamples, 0);
			for (int i = 0; i < kFrameSamples && at < samples.size(); i++) {
				out[i] = samples[at++];
			}
			return out;
		});
		return 0;
	};
}

DialPlan dial_plan_echo(std::shared_ptr<DialPlanTap> tap, int max_ms)
{
	return [tap, max_ms](Channel &chan, const Origination &) {
		run_call(chan, *tap, max_ms, [](const std::vector<int16_t> &heard) {
			std::vector<int16_t> out(kFrameSamples, 0);
			for (size_t i = 0; i < out.size() && i < heard.size(); i++) {
				out[i] = heard[i];
			}
			return out;
		});
		return 0;
	};
}

DialPlan dial_plan_never_answer(std::shared_ptr<DialPlanTap> tap, int max_ms)
{
	return [tap, max_ms](Channel &chan, const Origination &) {
		/* The extension rings on: nothing is written, nothing is read but
		 * the hang-up. */
		const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
		while (!tap->stop && std::chrono::steady_clock::now() < end) {
			bool hung_up = false;
			for (const Frame &f : take_queued(chan)) {
				hung_up = hung_up || f.is_control(AST_CONTROL_HANGUP);
			}
			if (hung_up) {
				std::lock_guard<std::mutex> g(tap->m);
				tap->hung_up = true;
				break;
			}
			std::this_thread::sleep_for(kTick);
		}
		tap->finished = true;
		return 0;
	};
}

}  // namespace standin
