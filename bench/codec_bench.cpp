/*
 * The codec wrapper's encode and decode per 20 ms frame, against libopus
 * called directly with the same settings.
 */
#include <benchmark/benchmark.h>

#include <opus.h>

#include <cmath>
#include <vector>

#include "audio/codec.h"
#include "paired.h"
#include "speech.h"

namespace {

// Each frame is 160 samples, 20 ms at the 8000 Hz rate every encoder and decoder here is created
// with; the k indices below cycle through kFrames frames and wrap back to 0 after frame 99.
constexpr int kFrame = 160;
constexpr int kFrames = 100;

/* libopus set up exactly as the wrapper sets it up. */
OpusEncoder *direct_encoder()
{
	int err;
	// The timing ratio only compares like with like while these ctl settings match what
	// svx_encoder_new(16000, 5) configures.
	OpusEncoder *e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
	opus_encoder_ctl(e, OPUS_SET_BITRATE(16000));
	opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
	opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
	opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
	opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(10));
	return e;
}

// Encodes each frame once through the wrapper, so the decode benchmarks time decoding alone; a
// failed encode (n <= 0) is stored as an empty packet rather than a negative length.
std::vector<std::vector<unsigned char>> packets(const std::vector<int16_t> &pcm)
{
	svx_encoder *enc = svx_encoder_new(16000, 5);
	std::vector<std::vector<unsigned char>> out;
	for (int k = 0; k < kFrames; k++) {
		unsigned char buf[512];
		int n = svx_encode(enc, &pcm[k * kFrame], buf, sizeof(buf));
		out.emplace_back(buf, buf + (n > 0 ? n : 0));
	}
	svx_encoder_free(enc);
	return out;
}

void BM_EncodeWrapper(benchmark::State &state)
{
	auto pcm = bench_speech(kFrames);
	svx_encoder *enc = svx_encoder_new(16000, 5);
	unsigned char buf[512];
	int k = 0;
	for (auto _ : state) {
		// Using the return value in DoNotOptimize keeps the call from being optimised away; the
		// encoder's state carries over from one frame to the next, as in a live stream.
		benchmark::DoNotOptimize(svx_encode(enc, &pcm[k * kFrame], buf, sizeof(buf)));
		k = (k + 1) % kFrames;
	}
	svx_encoder_free(enc);
}
BENCHMARK(BM_EncodeWrapper);

void BM_EncodeDirect(benchmark::State &state)
{
	auto pcm = bench_speech(kFrames);
	OpusEncoder *enc = direct_encoder();
	unsigned char buf[512];
	int k = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(opus_encode(enc, &pcm[k * kFrame], kFrame, buf, sizeof(buf)));
		k = (k + 1) % kFrames;
	}
	opus_encoder_destroy(enc);
}
BENCHMARK(BM_EncodeDirect);

/* ratio = wrapper time / direct time, the same frame through both in turn. */
void BM_EncodeWrapperVsDirect(benchmark::State &state)
{
	auto pcm = bench_speech(kFrames);
	svx_encoder *wrapped = svx_encoder_new(16000, 5);
	OpusEncoder *direct = direct_encoder();
	unsigned char buf[512];
	int k = 0;
	// prepare() moves k on untimed, so both encoders get the same frame in each iteration; they
	// share buf because the output is thrown away.
	bench::paired(
		state, [&] { k = (k + 1) % kFrames; },
		[&] { benchmark::DoNotOptimize(svx_encode(wrapped, &pcm[k * kFrame], buf, sizeof(buf))); },
		[&] { benchmark::DoNotOptimize(opus_encode(direct, &pcm[k * kFrame], kFrame, buf, sizeof(buf))); });
	svx_encoder_free(wrapped);
	opus_encoder_destroy(direct);
}
BENCHMARK(BM_EncodeWrapperVsDirect);

void BM_DecodeWrapper(benchmark::State &state)
{
	auto pkts = packets(bench_speech(kFrames));
	svx_decoder *dec = svx_decoder_new();
	// 480 is the capacity passed to each decode; the packets here each decode to one 160-sample
	// frame.
	int16_t out[480];
	int k = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(svx_decode(dec, pkts[k].data(), (int) pkts[k].size(), out, 480));
		k = (k + 1) % kFrames;
	}
	svx_decoder_free(dec);
}
BENCHMARK(BM_DecodeWrapper);

void BM_DecodeDirect(benchmark::State &state)
{
	auto pkts = packets(bench_speech(kFrames));
	int err;
	OpusDecoder *dec = opus_decoder_create(8000, 1, &err);
	int16_t out[480];
	int k = 0;
	for (auto _ : state) {
		// The final 0 asks for a normal decode, not recovery of the previous frame from in-band
		// FEC.
		benchmark::DoNotOptimize(opus_decode(dec, pkts[k].data(), (int) pkts[k].size(), out, 480, 0));
		k = (k + 1) % kFrames;
	}
	opus_decoder_destroy(dec);
}
BENCHMARK(BM_DecodeDirect);

void BM_DecodeWrapperVsDirect(benchmark::State &state)
{
	// Both decoders see the same packets in the same order, so their state advances alike across
	// iterations.
	auto pkts = packets(bench_speech(kFrames));
	svx_decoder *wrapped = svx_decoder_new();
	int err;
	OpusDecoder *direct = opus_decoder_create(8000, 1, &err);
	int16_t out[480];
	int k = 0;
	bench::paired(
		state, [&] { k = (k + 1) % kFrames; },
		[&] { benchmark::DoNotOptimize(svx_decode(wrapped, pkts[k].data(), (int) pkts[k].size(), out, 480)); },
		[&] { benchmark::DoNotOptimize(opus_decode(direct, pkts[k].data(), (int) pkts[k].size(), out, 480, 0)); });
	svx_decoder_free(wrapped);
	opus_decoder_destroy(direct);
}
BENCHMARK(BM_DecodeWrapperVsDirect);

}  // namespace
