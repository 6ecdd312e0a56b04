/* Test signals and how close a received one is to what was sent. */
#ifndef VESK_TEST_CHANNEL_SIGNAL_H
#define VESK_TEST_CHANNEL_SIGNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "standin/host.h"

namespace call_test {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<int16_t> tone(double freq, double amp, size_t n, size_t start = 0)
{
	std::vector<int16_t> s(n);
	for (size_t i = 0; i < n; i++) {
		s[i] = (int16_t) (amp * std::sin(2 * kPi * freq * (double) (start + i) / 8000.0));
	}
	return s;
}

/* Signal-to-noise ratio in dB of got against want, after the best delay
 * (up to 400 samples) and gain; only got[skip..] counts. */
inline double snr_db(const std::vector<int16_t> &want, const std::vector<int16_t> &got, size_t skip)
{
	double best = -100;
	for (size_t lag = 0; lag <= 400; lag++) {
		double sww = 0, sgw = 0, sgg = 0;
		for (size_t i = skip; i < got.size() && i >= lag && i - lag < want.size(); i++) {
			const double w = want[i - lag], g = got[i];
			sww += w * w;
			sgw += g * w;
			sgg += g * g;
		}
		if (sww <= 0) {
			continue;
		}
		const double gain = sgw / sww;
		const double noise = sgg - 2 * gain * sgw + gain * gain * sww;
		const double signal = gain * gain * sww;
		if (noise > 0 && signal > 0) {
			best = std::max(best, 10 * std::log10(signal / noise));
		}
	}
	return best;
}

/* SNR in dB of got against want delayed by lag, counting only the 20 ms
 * blocks of got whose index is in blocks. */
inline double snr_blocks_db(const std::vector<int16_t> &want, const std::vector<int16_t> &got, size_t lag,
	const std::vector<size_t> &blocks)
{
	double signal = 0, noise = 0;
	for (size_t b : blocks) {
		for (size_t i = b * 160; i < (b + 1) * 160 && i < got.size(); i++) {
			const double w = i >= lag && i - lag < want.size() ? want[i - lag] : 0;
			signal += w * w;
			noise += (got[i] - w) * (got[i] - w);
		}
	}
	return noise > 0 ? 10 * std::log10(signal / noise) : 100;
}

/* The delay (0..400 samples) at which got matches want best. */
inline size_t best_lag(const std::vector<int16_t> &want, const std::vector<int16_t> &got)
{
	size_t best = 0;
	double best_corr = -1e300;
	for (size_t lag = 0; lag <= 400; lag++) {
		double corr = 0;
		for (size_t i = lag; i < got.size() && i - lag < want.size(); i++) {
			corr += (double) got[i] * want[i - lag];
		}
		if (corr > best_corr) {
			best_corr = corr;
			best = lag;
		}
	}
	return best;
}

/* The shift (-max..max samples; negative when got starts later in want,
 * as after a lost first packet) at which got correlates best with want. */
inline long best_shift(const std::vector<int16_t> &want, const std::vector<int16_t> &got, long max = 400)
{
	long best = 0;
	double best_corr = -1e300;
	for (long lag = -max; lag <= max; lag++) {
		double corr = 0;
		for (long i = std::max(0L, lag); i < (long) got.size() && i - lag < (long) want.size(); i++) {
			corr += (double) got[(size_t) i] * want[(size_t) (i - lag)];
		}
		if (corr > best_corr) {
			best_corr = corr;
			best = lag;
		}
	}
	return best;
}

/* A voiced, speech-like signal: harmonics of a gliding pitch under a
 * syllable envelope. */
inline std::vector<int16_t> speech_like(size_t n)
{
	std::vector<int16_t> s(n);
	double phase = 0;
	for (size_t i = 0; i < n; i++) {
		const double t = (double) i / 8000.0;
		const double f0 = 150 + 40 * std::sin(2 * kPi * 1.3 * t);
		phase += 2 * kPi * f0 / 8000.0;
		double v = 0;
		for (int h = 1; h * f0 < 3600; h++) {
			v += std::sin(h * phase) / h * (h * f0 < 1000 ? 1.0 : 0.3);
		}
		s[i] = (int16_t) (5000 * (0.55 + 0.45 * std::sin(2 * kPi * 4.1 * t)) * v);
	}
	return s;
}

/* Likeness in dB of got to want delayed by lag, blind to phase (a speech
 * codec keeps the spectrum, not the waveform): the energy of want's
 * short-time magnitude spectra over the energy of their difference from
 * got's, after the best overall gain.  Hann-windowed 20 ms blocks; only
 * got's blocks from skip_blocks on count. */
inline double spectral_likeness_db(const std::vector<int16_t> &want, const std::vector<int16_t> &got, long lag,
	size_t skip_blocks = 0)
{
	constexpr int kN = 160, kBins = kN / 2 + 1;
	std::vector<double> cosw(kN * kBins), sinw(kN * kBins);
	for (int k = 0; k < kBins; k++) {
		for (int n = 0; n < kN; n++) {
			const double w = 0.5 - 0.5 * std::cos(2 * kPi * n / kN);
			cosw[k * kN + n] = w * std::cos(2 * kPi * k * n / kN);
			sinw[k * kN + n] = w * std::sin(2 * kPi * k * n / kN);
		}
	}
	auto spectrum = [&](const std::vector<int16_t> &x, long at, double *out) {
		for (int k = 0; k < kBins; k++) {
			double re = 0, im = 0;
			for (int n = 0; n < kN; n++) {
				const long i = at + n;
				const double v = i >= 0 && i < (long) x.size() ? x[(size_t) i] : 0;
				re += v * cosw[k * kN + n];
				im += v * sinw[k * kN + n];
			}
			out[k] = std::sqrt(re * re + im * im);
		}
	};
	std::vector<double> w_all, g_all;
	for (size_t b = skip_blocks; (b + 1) * kN <= got.size() && (long) (b * kN) < (long) want.size() + lag; b++) {
		double w[kBins], g[kBins];
		spectrum(want, (long) (b * kN) - lag, w);
		spectrum(got, (long) (b * kN), g);
		w_all.insert(w_all.end(), w, w + kBins);
		g_all.insert(g_all.end(), g, g + kBins);
	}
	double ww = 0, gw = 0, gg = 0;
	for (size_t i = 0; i < w_all.size(); i++) {
		ww += w_all[i] * w_all[i];
		gw += g_all[i] * w_all[i];
		gg += g_all[i] * g_all[i];
	}
	if (ww <= 0 || gg <= 0) {
		return -100;
	}
	const double gain = gw / gg;
	const double err = ww - 2 * gain * gw + gain * gain * gg;
	return err > 0 ? 10 * std::log10(ww / err) : 100;
}

/* The samples of the voice frames among frames, in order. */
inline std::vector<int16_t> voice_of(const std::vector<standin::Frame> &frames)
{
	std::vector<int16_t> out;
	for (const standin::Frame &f : frames) {
		if (f.is_voice()) {
			std::vector<int16_t> pcm = f.pcm();
			out.insert(out.end(), pcm.begin(), pcm.end());
		}
	}
	return out;
}

}  // namespace call_test

#endif
