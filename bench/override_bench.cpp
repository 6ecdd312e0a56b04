/*
 * What a live override change costs the voice path: the block right after a
 * set, picked up and processed, against an ordinary block of the same
 * chain.  The chain holds eight plug-ins; "added_ns" is the median extra
 * time the change puts on that one block (target: at most 1 ms).
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "audio/override.h"
#include "paired.h"

namespace {

constexpr int kBlock = 160;
const char *const kSection = "bench";

svx_audio_cfg chain(const char *text, float gain)
{
	svx_audio_cfg cfg;
	std::memset(&cfg, 0, sizeof(cfg));
	cfg.gain = gain;
	cfg.agc = 1;
	cfg.eq_on = 1;
	cfg.eq[2] = 3;
	cfg.ladspa_count = svx_audio_parse_ladspa(text, cfg.ladspa, SVX_LADSPA_MAX_CHAIN);
	return cfg;
}

void tone(int16_t *pcm)
{
	for (int i = 0; i < kBlock; i++) {
		pcm[i] = (int16_t) (6000 * std::sin(2 * M_PI * 440 * i / 8000.0));
	}
}

/* One direction of one channel of kSection, as the voice path drives it. */
struct direction {
	svx_audio st;
	svx_audio_cfg configured;
	int seen = 0, gen = 0;
	struct timeval expires = {0, 0};

	explicit direction(const svx_audio_cfg &cfg) : configured(cfg)
	{
		std::memset(&st, 0, sizeof(st));
		svx_audio_init_cfg(&st, &configured);
	}
	~direction() { svx_audio_free(&st); }

	int block()
	{
		int16_t pcm[kBlock];
		tone(pcm);
		int rebuilt = svx_audio_ovr_pick_up(kSection, 0, &st, &configured, &seen, &gen, &expires);
		svx_audio_process(&st, pcm, kBlock);
		benchmark::DoNotOptimize(pcm);
		return rebuilt;
	}
};

void change_cost(benchmark::State &state, const char *text)
{
	using clock = std::chrono::steady_clock;
	auto timed = [](direction &d, int *rebuilt) {
		auto t0 = clock::now();
		*rebuilt = d.block();
		return std::chrono::duration<double, std::nano>(clock::now() - t0).count();
	};
	const svx_audio_cfg a = chain(text, 0);
	const svx_audio_cfg b = chain(text, -6);
	direction d(a);
	d.block();
	std::vector<double> change_ns, plain_ns;
	bool flip = false;
	for (auto _ : state) {
		state.PauseTiming();
		svx_audio_ovr_set(kSection, flip ? &a : &b, flip ? &a : &b); /* the console's side */
		flip = !flip;
		state.ResumeTiming();
		int rebuilt = 0;
		change_ns.push_back(timed(d, &rebuilt));
		if (!rebuilt) {
			state.SkipWithError("the change was not picked up");
			break;
		}
		plain_ns.push_back(timed(d, &rebuilt));
	}
	double c = bench::median(change_ns), p = bench::median(plain_ns);
	state.counters["change_ns"] = c;
	state.counters["plain_ns"] = p;
	state.counters["added_ns"] = c - p;
	svx_audio_ovr_clear(kSection);
}

/* Packaged plug-ins (cmt): eight entries, four labels. */
void BM_OverrideChangeEightPlugins(benchmark::State &state)
{
	change_cost(state, "amp_mono:1|lpf:3400|hpf:80|identity_audio|amp_mono:0.9|lpf:3000|hpf:100|delay_0.01s:0.005,1");
}
BENCHMARK(BM_OverrideChangeEightPlugins)->Unit(benchmark::kMicrosecond);

/* Eight labels nothing provides: a lookup each, no walk over the path. */
void BM_OverrideChangeEightMissingLabels(benchmark::State &state)
{
	change_cost(state, "no_a|no_b|no_c|no_d|no_e|no_f|no_g|no_h");
}
BENCHMARK(BM_OverrideChangeEightMissingLabels)->Unit(benchmark::kMicrosecond);

}  // namespace
