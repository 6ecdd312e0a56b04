/* Test signals and measurements for the audio tests. */
#ifndef VESK_TESTS_AUDIO_TONE_H
#define VESK_TESTS_AUDIO_TONE_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace audio_test {

constexpr int kBlock = 160;
constexpr double kRate = 8000.0;

/* n samples of a sine, continuing from sample index start. */
inline std::vector<int16_t> tone(double freq, double amp, int n, long start = 0)
{
	std::vector<int16_t> s(n);
	for (int i = 0; i < n; i++)
		s[i] = (int16_t) (amp * std::sin(2 * M_PI * freq * (start + i) / kRate));
	return s;
}

inline double rms(const int16_t *s, int n)
{
	double sum = 0;
	for (int i = 0; i < n; i++)
		sum += (double) s[i] * s[i];
	return std::sqrt(sum / n);
}

inline int peak(const std::vector<int16_t> &s)
{
	int p = 0;
	for (int16_t v : s)
		p = std::max(p, std::abs((int) v));
	return p;
}

/*
 * A voiced, speech-like signal: a glottal-like harmonic series whose pitch
 * glides between 110 and 190 Hz, shaped by two formant-ish weights and a
 * syllable envelope of about 4 Hz.
 */
inline std::vector<int16_t> speech_like(int n)
{
	std::vector<int16_t> s(n);
	double phase = 0;
	for (int i = 0; i < n; i++) {
		double t = i / kRate;
		double f0 = 150 + 40 * std::sin(2 * M_PI * 1.3 * t);
		phase += 2 * M_PI * f0 / kRate;
		double v = 0;
		for (int h = 1; h * f0 < 3600; h++) {
			double f = h * f0;
			double formant = std::exp(-std::pow((f - 700) / 300, 2)) +
				0.6 * std::exp(-std::pow((f - 1800) / 400, 2)) + 0.05;
			v += formant * std::sin(h * phase) / h;
		}
		double env = 0.55 + 0.45 * std::sin(2 * M_PI * 4.1 * t);
		s[i] = (int16_t) (6000 * env * v);
	}
	return s;
}

}  // namespace audio_test

#endif
