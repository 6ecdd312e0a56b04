/*
 * The link worker: how long the last hang-up and unload take to return
 * while the worker connects to a host that never answers, waits for a
 * Hello that never comes, or runs a live link; and the fan-out of one
 * received Audio frame to 32 channels against one decode of it.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "host_api.h"

#include "audio/codec.h"
#include "channel/pvt.h"
#include "mutex_guard.h"
#include "paired.h"
#include "vesk-parent/parent.h"
#include "trunk/trunk.h"
#include "trunk/worker_rx.h"

namespace {

using clock_type = std::chrono::steady_clock;

enum class Far { Unanswered, StalledHello, Live };

/* The parent side of one scenario and the endpoint that reaches it. */
struct Scene {
	std::unique_ptr<vesk_parent::BlackHole> hole;
	std::unique_ptr<vesk_parent::Parent> parent;
	svx_endpoint ep = {};

	explicit Scene(Far far)
	{
		int port;
		if (far == Far::Unanswered) {
			hole = std::make_unique<vesk_parent::BlackHole>();
			port = hole->port();
		} else {
			vesk_parent::Options o;
			o.secrets["bench"] = "s";
			o.roster = false;
			parent = std::make_unique<vesk_parent::Parent>(o);
			parent->hello_mode(far == Far::StalledHello ? vesk_parent::HelloMode::Stall
			                                            : vesk_parent::HelloMode::Normal);
			parent->start();
			port = parent->port();
		}
		snprintf(ep.host, sizeof(ep.host), "127.0.0.1");
		snprintf(ep.login, sizeof(ep.login), "bench");
		snprintf(ep.password, sizeof(ep.password), "s");
		ep.port = port;
	}

	/* Waits until the worker is where the scenario wants it. */
	void settle(svx_trunk *t, Far far, int before)
	{
		const auto until = clock_type::now() + std::chrono::seconds(10);
		auto reached = [&] {
			switch (far) {
			case Far::Unanswered: return t->sock != -1;
			case Far::StalledHello: return parent->accepted() > before;
			case Far::Live: return t->connected.load() != 0;
			}
			return false;
		};
		while (!reached() && clock_type::now() < until) {
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(30)); /* into the wait */
	}
};

svx_pvt *new_channel()
{
	svx_pvt *p = svx_pvt_alloc();
	snprintf(p->section, sizeof(p->section), "bench");
	p->tg = p->default_tg = 240;
	snprintf(p->node, sizeof(p->node), "sip-tg240");
	snprintf(p->filter, sizeof(p->filter), "240");
	return p;
}

double seconds_since(clock_type::time_point t0)
{
	return std::chrono::duration<double>(clock_type::now() - t0).count();
}

/* The last hang-up: detaching the only channel of a dial-out trunk. */
void BM_StopLastHangUp(benchmark::State &state)
{
	const Far far = (Far) state.range(0);
	Scene scene(far);
	double worst = 0;
	for (auto _ : state) {
		svx_pvt *p = new_channel();
		const int before = scene.parent ? scene.parent->accepted() : 0;
		trunk_attach(p, &scene.ep, "bench");
		scene.settle(p->trunk, far, before);
		const auto t0 = clock_type::now();
		trunk_detach(p);
		const double s = seconds_since(t0);
		state.SetIterationTime(s);
		worst = std::max(worst, s);
		svx_pvt_free(p);
	}
	trunk_reap(1);
	state.counters["worst_ms"] = worst * 1000;
}

/* Unload: the trunk table emptied and every worker joined; here a
 * standing trunk that no call holds. */
void BM_StopUnload(benchmark::State &state)
{
	const Far far = (Far) state.range(0);
	Scene scene(far);
	double worst = 0;
	for (auto _ : state) {
		svx_pvt *p = new_channel();
		const int before = scene.parent ? scene.parent->accepted() : 0;
		trunk_attach(p, &scene.ep, "bench");
		svx_trunk *t = p->trunk;
		t->standing = 1;
		trunk_detach(p);
		svx_pvt_free(p);
		scene.settle(t, far, before);
		const auto t0 = clock_type::now();
		trunk_registry_close();
		trunk_stop_all();
		const double s = seconds_since(t0);
		trunk_registry_open();
		state.SetIterationTime(s);
		worst = std::max(worst, s);
	}
	state.counters["worst_ms"] = worst * 1000;
}

/* far: 0 unanswered connect, 1 stalled Hello, 2 live link. */
void stop_args(benchmark::internal::Benchmark *b)
{
	for (int far = 0; far < 3; far++) {
		b->Arg(far);
	}
	b->ArgName("far")->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StopLastHangUp)->Apply(stop_args);
BENCHMARK(BM_StopUnload)->Apply(stop_args);

/* One Audio frame queued to 32 channels (a), against one decode of its
 * packet (b); "per_channel" is a / 32 / b. */
void BM_FanOut32VsDecode(benchmark::State &state)
{
	constexpr int kChannels = 32;
	svx_endpoint ep = {};
	snprintf(ep.host, sizeof(ep.host), "127.0.0.1");
	snprintf(ep.login, sizeof(ep.login), "fanout");
	ep.port = 1;
	svx_trunk *t;
	{
		svx_mutex_guard g(&svx_trunks_lock);
		t = trunk_create(&ep); /* no worker: the bench drives the receive path */
	}
	svx_pvt *chans[kChannels];
	for (svx_pvt *&p : chans) {
		p = new_channel();
		if (pipe2(p->pipe, O_NONBLOCK | O_CLOEXEC)) {
			state.SkipWithError("pipe");
			return;
		}
		trunk_attach(p, &ep, "bench");
	}

	/* A 20 ms packet of a 440 Hz tone. */
	int16_t pcm[160];
	for (int i = 0; i < 160; i++) {
		pcm[i] = (int16_t) (8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
	}
	svx_encoder *enc = svx_encoder_new(16000, 5);
	unsigned char pkt[512];
	const int n = svx_encode(enc, pcm, pkt, sizeof(pkt));
	svx_encoder_free(enc);
	const std::string payload = vesk_parent::be32(240) + vesk_parent::str16(std::string((char *) pkt, n));
	svx_decoder *dec = svx_decoder_new();
	int16_t out[960];

	bench::paired(
		state,
		[&] {
			for (svx_pvt *p : chans) {
				svx_rxq_clear(p);
				char drain[64];
				while (read(p->pipe[0], drain, sizeof(drain)) > 0) {
				}
			}
		},
		[&] { worker_queue_opus(t, (const uint8_t *) payload.data(), payload.size()); },
		[&] { benchmark::DoNotOptimize(svx_decode(dec, pkt, n, out, 960)); });
	state.counters["per_channel"] = state.counters["ratio"] / kChannels;

	svx_decoder_free(dec);
	for (svx_pvt *p : chans) {
		trunk_detach(p);
		close(p->pipe[0]);
		close(p->pipe[1]);
		svx_pvt_free(p);
	}
	trunk_stop_all();
}

BENCHMARK(BM_FanOut32VsDecode);

}  // namespace
