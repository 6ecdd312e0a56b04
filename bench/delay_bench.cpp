/*
 * Mouth-to-ear delay through one call against vesk-parent on the loopback,
 * each way, for jitter settings of 0, 40 and 100 ms:
 * - tx: from the start of the write of a caller's 20 ms frame to the
 *   parent's receipt of the same audio (the k-th Audio frame of the talk
 *   carries the k-th frame written), so the loopback and the parent's
 *   wake-up are in it too;
 * - rx: from the parent's send of an Audio frame to the same audio queued
 *   to the caller (the k-th frame played of the talk), the link worker's
 *   wake-up included.  Once with a caller writing every 20 ms, in four
 *   talks at phases 0, 5, 10 and 15 ms after the parent's sends, and once
 *   with a caller that sends nothing, whose play-out the channel's timer
 *   paces.
 * Reported in ms, per direction: median, 95th percentile and worst, and
 * budget_ms, what the module may add: one 20 ms frame of packetisation
 * plus the jitter setting.  matched is 1 when every frame sent was heard
 * once, in order, with nothing concealed (else the figures mean little).
 */
#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_api.h"

#include "speech.h"

#include "audio/codec.h"
#include "channel/channel.h"
#include "channel/pvt.h"
#include "vesk-parent/parent.h"
#include "proto/satellite.h"
#include "standin/host.h"

namespace {

constexpr int kFrame = 160;
constexpr int kTalkFrames = 50;
constexpr uint32_t kTg = 240;
using steady = std::chrono::steady_clock;

double ms_between(steady::time_point a, steady::time_point b)
{
	return std::chrono::duration<double, std::milli>(b - a).count();
}

/* One call as the host's channel thread drives it: its descriptors
 * serviced, the caller's frames written, what it queued taken with the
 * time it was taken. */
class Call {
public:
	explicit Call(standin::Channel &c) : c_(c) {}

	/* Waits for the call's descriptors until deadline, calling read() for
	 * each that is ready. */
	void service_until(steady::time_point deadline)
	{
		for (;;) {
			const double left = ms_between(steady::now(), deadline);
			if (left <= 0) {
				return;
			}
			struct ast_channel *c = c_.get();
			struct pollfd fds[2] = {{ast_channel_fd(c, 0), POLLIN, 0}, {ast_channel_fd(c, 1), POLLIN, 0}};
			if (poll(fds, 2, (int) left + 1) <= 0) {
				continue;
			}
			for (int slot = 0; slot < 2; slot++) {
				if (fds[slot].revents & POLLIN) {
					ast_channel_lock(c);
					ast_channel_fdno_set(c, slot);
					svx_read(c);
					ast_channel_fdno_set(c, -1);
					ast_channel_unlock(c);
				}
			}
			take();
		}
	}

	void write(const int16_t *block)
	{
		struct ast_frame f;
		memset(&f, 0, sizeof(f));
		f.frametype = AST_FRAME_VOICE;
		f.subclass.format = ast_format_slin;
		f.samples = kFrame;
		f.datalen = kFrame * 2;
		f.data.ptr = const_cast<int16_t *>(block);
		f.src = "bench";
		ast_channel_lock(c_.get());
		svx_xwrite(c_.get(), &f);
		ast_channel_unlock(c_.get());
		take();
	}

	/* When each voice frame reached the caller, in order. */
	std::vector<steady::time_point> heard;

private:
	void take()
	{
		for (const standin::Frame &f : standin::take_queued(c_)) {
			if (f.is_voice()) {
				heard.push_back(steady::now());
			}
		}
	}

	standin::Channel &c_;
};

struct Spread {
	double median = 0, p95 = 0, worst = 0;
};

Spread spread(std::vector<double> v)
{
	Spread s;
	if (v.empty()) {
		return s;
	}
	std::sort(v.begin(), v.end());
	s.median = v[v.size() / 2];
	s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
	s.worst = v.back();
	return s;
}

void report(benchmark::State &state, const char *name, const std::vector<double> &delays)
{
	const Spread s = spread(delays);
	state.counters[std::string(name) + "_median_ms"] = s.median;
	state.counters[std::string(name) + "_p95_ms"] = s.p95;
	state.counters[std::string(name) + "_worst_ms"] = s.worst;
}

void BM_MouthToEar(benchmark::State &state)
{
	const int jitter = (int) state.range(0);
	char dir[] = "/tmp/vesk-delay-XXXXXX";
	if (!mkdtemp(dir)) {
		state.SkipWithError("no temporary directory");
		return;
	}
	vesk_parent::Options o;
	o.secrets["delay"] = "s3cret";
	o.roster = false;
	vesk_parent::Parent parent(o);
	if (!parent.start()) {
		state.SkipWithError("parent did not start");
		return;
	}
	const std::string conf = std::string(dir) + "/vesk.conf";
	std::ofstream(conf) << "[delay]\nhost=127.0.0.1\nport=" << parent.port()
			    << "\nsatellite_id=delay\npassword=s3cret\ntg=" << kTg << "\njitter=" << jitter
			    << "\ntx_hold=0\ntot_seconds=0\nidle_audio=no\n";
	standin::set_config_dir(dir);
	if (standin::module_load("chan_vesk") != standin::ModuleResult::Success) {
		state.SkipWithError("driver did not load");
		return;
	}
	standin::Channel chan = standin::request("VESK/delay");
	if (!chan || standin::call(chan)) {
		state.SkipWithError("the call failed");
		return;
	}
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan.get()));
	if (!parent.wait_for([&] {
		auto s = parent.satellites();
		return s.size() == 1 && s[0].authed && !s[0].nodes.empty();
	}, 15000)) {
		state.SkipWithError("the link did not come up");
		return;
	}

	const std::vector<int16_t> speech = bench_speech(kTalkFrames * 4);
	std::vector<std::string> packets;
	{
		svx_encoder *enc = svx_encoder_new(SVX_DEFAULT_BITRATE, 5);
		for (int k = 0; k < kTalkFrames; k++) {
			unsigned char pkt[512];
			const int n = svx_encode(enc, &speech[(size_t) k * kFrame], pkt, sizeof(pkt));
			packets.emplace_back((const char *) pkt, (size_t) std::max(n, 0));
		}
		svx_encoder_free(enc);
	}
	const std::chrono::milliseconds block(20);
	bool matched = true;

	/* The parent talks; the caller writes at write_phase_ms after each of
	 * its sends, or never (-1).  Appends each packet's delay. */
	auto hear_talk = [&](Call &call, int write_phase_ms, std::vector<double> *delays) {
		const uint64_t plc_before = p->plc, played_before = p->rxframes;
		parent.talker_start(kTg, "FAR");
		parent.wait_for([&] { return p->rx_talker != 0; }, 2000);
		call.heard.clear();
		std::vector<steady::time_point> sent;
		auto next = steady::now() + block;
		/* The talk, then as long again as the buffer and a few more
		 * blocks for the rest to play out. */
		const int slots = kTalkFrames + jitter / 20 + 5;
		for (int k = 0; k < slots; k++) {
			call.service_until(next);
			if (k < kTalkFrames) {
				sent.push_back(steady::now());
				parent.audio(kTg, packets[(size_t) k]);
			} else if (k == kTalkFrames) {
				parent.talker_stop(kTg);
			}
			if (write_phase_ms >= 0) {
				call.service_until(next + std::chrono::milliseconds(write_phase_ms));
				call.write(&speech[(size_t) (k % kTalkFrames) * kFrame]);
			}
			next += block;
		}
		call.service_until(next);
		matched = matched && call.heard.size() == sent.size() && p->plc == plc_before &&
			  p->rxframes - played_before == sent.size();
		for (size_t k = 0; k < std::min(sent.size(), call.heard.size()); k++) {
			delays->push_back(ms_between(sent[k], call.heard[k]));
		}
	};

	std::vector<double> rx_timer, rx_write, tx;
	for (auto _ : state) {
		Call call(chan);
		/* A caller that sends nothing first: the timer paces play-out. */
		hear_talk(call, -1, &rx_timer);
		for (int phase : {0, 5, 10, 15}) {
			hear_talk(call, phase, &rx_write);
		}

		/* The caller talks, once the anti-echo rule lets it. */
		call.service_until(steady::now() + std::chrono::milliseconds(1600));
		standin::radio_key(chan);
		parent.clear_received();
		std::vector<steady::time_point> written;
		auto next = steady::now() + block;
		for (int k = 0; k < kTalkFrames; k++) {
			call.service_until(next);
			written.push_back(steady::now());
			call.write(&speech[(size_t) k * kFrame]);
			next += block;
		}
		standin::radio_unkey(chan);
		parent.wait_for([&] { return parent.count(SS_MSG_AUDIO) >= (size_t) kTalkFrames; }, 2000);
		std::vector<steady::time_point> arrived;
		for (const vesk_parent::Received &r : parent.received()) {
			if (r.type == SS_MSG_AUDIO) {
				arrived.push_back(r.at);
			}
		}
		matched = matched && arrived.size() == written.size();
		for (size_t k = 0; k < std::min(arrived.size(), written.size()); k++) {
			tx.push_back(ms_between(written[k], arrived[k]));
		}
	}
	report(state, "tx", tx);
	report(state, "rx_writes", rx_write);
	report(state, "rx_timer", rx_timer);
	state.counters["jitter_ms"] = jitter;
	state.counters["budget_ms"] = 20 + jitter;
	state.counters["matched"] = matched ? 1 : 0;

	standin::hangup(chan);
	standin::module_unload("chan_vesk");
	parent.stop();
	unlink(conf.c_str());
	rmdir(dir);
}
BENCHMARK(BM_MouthToEar)->Arg(0)->Arg(40)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
