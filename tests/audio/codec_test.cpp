/* Opus codec wrapper: settings, null handling, round trip, FEC and PLC. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/codec.h"
#include "audio/tone.h"

using namespace audio_test;

namespace {

struct EncoderDeleter {
	void operator()(svx_encoder *e) const { svx_encoder_free(e); }
};
struct DecoderDeleter {
	void operator()(svx_decoder *d) const { svx_decoder_free(d); }
};
using Encoder = std::unique_ptr<svx_encoder, EncoderDeleter>;
using Decoder = std::unique_ptr<svx_decoder, DecoderDeleter>;

using Packet = std::vector<unsigned char>;

std::vector<Packet> encode_all(svx_encoder *enc, const std::vector<int16_t> &pcm)
{
	std::vector<Packet> packets;
	for (size_t off = 0; off + kBlock <= pcm.size(); off += kBlock) {
		unsigned char buf[512];
		int len = svx_encode(enc, &pcm[off], buf, sizeof(buf));
		EXPECT_GT(len, 0);
		packets.emplace_back(buf, buf + std::max(len, 0));
	}
	return packets;
}

/* The lag (0..max_lag) at which out best matches in, by correlation. */
int best_lag(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int max_lag)
{
	int best = 0;
	double best_corr = -1e300;
	for (int lag = 0; lag <= max_lag; lag++) {
		double c = 0;
		for (size_t i = 0; i + lag < out.size() && i < in.size(); i++)
			c += (double) in[i] * out[i + lag];
		if (c > best_corr) {
			best_corr = c;
			best = lag;
		}
	}
	return best;
}

/* Energy of (out shifted back by lag) - in over frame k. */
double frame_error(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int lag, int k)
{
	double e = 0;
	for (int i = k * kBlock; i < (k + 1) * kBlock; i++) {
		double d = (double) out[i + lag] - in[i];
		e += d * d;
	}
	return e;
}

}  // namespace

TEST(Codec, SelfTestPasses)
{
	EXPECT_EQ(svx_codec_self_test(), 0);
}

TEST(Codec, NullHandlesGiveMinusOne)
{
	int16_t pcm[480] = {0};
	unsigned char pkt[512] = {0};
	EXPECT_EQ(svx_encode(nullptr, pcm, pkt, 512), -1);
	EXPECT_EQ(svx_decode(nullptr, pkt, 3, pcm, 480), -1);
	EXPECT_EQ(svx_decode_fec(nullptr, pkt, 3, pcm, 480), -1);
	EXPECT_EQ(svx_decode_plc(nullptr, pcm, 480), -1);
	svx_encoder_free(nullptr);
	svx_decoder_free(nullptr);
}

TEST(Codec, DefaultsApplyForZeroBitrateAndNegativeComplexity)
{
	/* Opus is deterministic: the same settings give the same packets. */
	Encoder defaulted(svx_encoder_new(0, -1));
	Encoder explicit_(svx_encoder_new(16000, 5));
	Encoder other(svx_encoder_new(32000, 10));
	ASSERT_TRUE(defaulted && explicit_ && other);
	auto speech = speech_like(kBlock * 25);
	auto a = encode_all(defaulted.get(), speech);
	auto b = encode_all(explicit_.get(), speech);
	auto c = encode_all(other.get(), speech);
	EXPECT_EQ(a, b);
	EXPECT_NE(a, c);
}

TEST(Codec, RoundTripKeepsTheSignal)
{
	Encoder enc(svx_encoder_new(16000, 5));
	Decoder dec(svx_decoder_new());
	ASSERT_TRUE(enc && dec);
	auto in = speech_like(kBlock * 50);
	std::vector<int16_t> out;
	for (const Packet &p : encode_all(enc.get(), in)) {
		ASSERT_LE(p.size(), 512u);
		int16_t frame[480];
		ASSERT_EQ(svx_decode(dec.get(), p.data(), (int) p.size(), frame, 480), kBlock);
		out.insert(out.end(), frame, frame + kBlock);
	}
	int lag = best_lag(in, out, 120);
	double sig = 0, err = 0, cross = 0, outsq = 0;
	for (size_t i = 10 * kBlock; i + lag < out.size(); i++) {
		sig += (double) in[i] * in[i];
		outsq += (double) out[i + lag] * out[i + lag];
		cross += (double) in[i] * out[i + lag];
		double d = (double) out[i + lag] - in[i];
		err += d * d;
	}
	double corr = cross / std::sqrt(sig * outsq);
	double snr_db = 10 * std::log10(sig / err);
	EXPECT_GT(corr, 0.9) << "lag " << lag;
	EXPECT_GT(snr_db, 6.0) << "lag " << lag;
}

TEST(Codec, ConcealmentAndFecGiveOneFrame)
{
	Encoder enc(svx_encoder_new(16000, 5));
	Decoder dec(svx_decoder_new());
	ASSERT_TRUE(enc && dec);
	auto packets = encode_all(enc.get(), speech_like(kBlock * 3));
	int16_t out[480];
	EXPECT_EQ(svx_decode(dec.get(), packets[0].data(), (int) packets[0].size(), out, 480), kBlock);
	EXPECT_EQ(svx_decode_plc(dec.get(), out, 0), kBlock);
	EXPECT_EQ(svx_decode_fec(dec.get(), packets[2].data(), (int) packets[2].size(), out, 0), kBlock);
	EXPECT_EQ(svx_decode(dec.get(), packets[2].data(), (int) packets[2].size(), out, 480), kBlock);
}

TEST(Codec, BadPacketsAndBuffersAreRefused)
{
	Encoder enc(svx_encoder_new(16000, 5));
	Decoder dec(svx_decoder_new());
	ASSERT_TRUE(enc && dec);
	int16_t pcm[480] = {0};
	unsigned char pkt[512];
	EXPECT_LT(svx_encode(enc.get(), pcm, pkt, 0), 0);
	EXPECT_LT(svx_encode(enc.get(), nullptr, pkt, 512), 0);
	EXPECT_LT(svx_decode(dec.get(), pkt, -1, pcm, 480), 0);
	EXPECT_LT(svx_decode(dec.get(), pkt, 3, nullptr, 480), 0);
	/* A 20 ms packet does not fit 80 samples. */
	auto packets = encode_all(enc.get(), speech_like(kBlock));
	EXPECT_LT(svx_decode(dec.get(), packets[0].data(), (int) packets[0].size(), pcm, 80), 0);
}

/* Error energies, relative to the signal, of a frame lost at several
 * positions and rebuilt from the next packet's FEC data or concealed. */
struct LossErrors {
	double fec;
	double plc;
};

LossErrors lost_frame_errors(int bitrate)
{
	Encoder enc(svx_encoder_new(bitrate, 5));
	EXPECT_TRUE(enc);
	auto in = speech_like(kBlock * 60);
	auto packets = encode_all(enc.get(), in);

	/* Decode every packet once to find the codec delay. */
	Decoder ref(svx_decoder_new());
	std::vector<int16_t> clean;
	for (const Packet &p : packets) {
		int16_t frame[480];
		EXPECT_EQ(svx_decode(ref.get(), p.data(), (int) p.size(), frame, 480), kBlock);
		clean.insert(clean.end(), frame, frame + kBlock);
	}
	int lag = best_lag(in, clean, 120);

	auto decode_with_loss = [&](int lost, bool use_fec) {
		Decoder dec(svx_decoder_new());
		std::vector<int16_t> out;
		for (int k = 0; k < (int) packets.size(); k++) {
			int16_t frame[480];
			int n;
			if (k == lost && use_fec)
				n = svx_decode_fec(dec.get(), packets[k + 1].data(), (int) packets[k + 1].size(), frame, 480);
			else if (k == lost)
				n = svx_decode_plc(dec.get(), frame, 480);
			else
				n = svx_decode(dec.get(), packets[k].data(), (int) packets[k].size(), frame, 480);
			EXPECT_EQ(n, kBlock);
			out.insert(out.end(), frame, frame + kBlock);
		}
		return out;
	};

	/* Several positions, so that one lucky concealment cannot decide it. */
	const int positions[] = {20, 27, 33, 41, 48};
	LossErrors e = {0, 0};
	double sig = 0;
	for (int lost : positions) {
		e.fec += frame_error(in, decode_with_loss(lost, true), lag, lost);
		e.plc += frame_error(in, decode_with_loss(lost, false), lag, lost);
		sig += frame_error(in, std::vector<int16_t>(in.size() + lag, 0), lag, lost);
	}
	e.fec /= sig;
	e.plc /= sig;
	std::printf("%d bit/s: lost-frame error energy relative to the signal: FEC %.3f, concealment %.3f\n",
		bitrate, e.fec, e.plc);
	return e;
}

/* One dropped packet in the middle of speech: rebuilding it from the next
 * packet's FEC data comes closer to the original than concealment does.
 * libopus only spends bits on FEC data above about 18 kbit/s at 10 %
 * expected loss, so this runs at 24 kbit/s; at the 16 kbit/s default the
 * packets carry none and FEC decoding falls back to concealment. */
TEST(Codec, FecRebuildsALostFrameBetterThanConcealment)
{
	LossErrors e = lost_frame_errors(24000);
	EXPECT_LT(e.fec, e.plc * 0.5);
	EXPECT_LT(e.fec, 0.5);
	lost_frame_errors(16000);
}
