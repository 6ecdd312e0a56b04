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
