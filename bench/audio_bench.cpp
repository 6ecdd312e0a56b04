/*
 * The audio chain with every built-in stage on (gain, seven bands, AGC,
 * limiter), per 160-sample block, against a plain loop that only scales and
 * saturates the block.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "paired.h"

namespace {

constexpr int kBlock = 160;
constexpr int kBlocks = 50; /* one second of input, cycled */

std::vector<int16_t> input()
{
	std::vector<int16_t> s(kBlock * kBlocks);
	for (size_t i = 0; i < s.size(); i++) {
		double t = i / 8000.0;
		double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
		s[i] = (int16_t) (env * (6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1900 * t)));
	}
	return s;
}

struct FullChain {
	svx_audio st;
	FullChain()
	{
		std::memset(&st, 0, sizeof(st));
		svx_audio_cfg cfg;
		std::memset(&cfg, 0, sizeof(cfg));
		cfg.gain = 6;
		cfg.agc = 1;
		cfg.eq_on = 1;
		const float bands[7] = {3, -2, 4, -3, 2, 5, -4};
		std::memcpy(cfg.eq, bands, sizeof(bands));
		svx_audio_init_cfg(&st, &cfg);
	}
	~FullChain() { svx_audio_free(&st); }
};

/* The baseline: scale, saturate, round to nearest. */
void plain_scale(int16_t *pcm, int n, float gain)
{
	for (int i = 0; i < n; i++) {
		float v = pcm[i] * gain;
		if (v > 32767.0f)
			v = 32767.0f;
		else if (v < -32768.0f)
			v = -32768.0f;
		pcm[i] = (int16_t) lrintf(v);
	}
}

void BM_AudioProcessAllStages(benchmark::State &state)
{
	auto in = input();
	FullChain chain;
	int16_t block[kBlock];
	int b = 0;
	for (auto _ : state) {
		std::memcpy(block, &in[b * kBlock], sizeof(block));
		svx_audio_process(&chain.st, block, kBlock);
		benchmark::DoNotOptimize(block);
		b = (b + 1) % kBlocks;
	}
}
BENCHMARK(BM_AudioProcessAllStages);

void BM_PlainScaleSaturate(benchmark::State &state)
{
	auto in = input();
	const float gain = std::pow(10.0f, 6.0f / 20);
	int16_t block[kBlock];
	int b = 0;
	for (auto _ : state) {
		std::memcpy(block, &in[b * kBlock], sizeof(block));
		plain_scale(block, kBlock, gain);
		benchmark::DoNotOptimize(block);
		b = (b + 1) % kBlocks;
	}
}
BENCHMARK(BM_PlainScaleSaturate);

/* ratio = all-stage chain time / plain loop time, measured alternately. */
void BM_AudioProcessVsPlain(benchmark::State &state)
{
	auto in = input();
	FullChain chain;
	const float gain = chain.st.gain_lin;
	int16_t a[kBlock], p[kBlock];
	int b = 0;
	bench::paired(
		state,
		[&] {
			b = (b + 1) % kBlocks;
			std::memcpy(a, &in[b * kBlock], sizeof(a));
			std::memcpy(p, &in[b * kBlock], sizeof(p));
		},
		[&] {
			svx_audio_process(&chain.st, a, kBlock);
			benchmark::DoNotOptimize(a);
		},
		[&] {
			plain_scale(p, kBlock, gain);
			benchmark::DoNotOptimize(p);
		});
}
BENCHMARK(BM_AudioProcessVsPlain);

}  // namespace
