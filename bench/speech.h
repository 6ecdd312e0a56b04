/* The benchmarks' input: a voiced, speech-like signal at 8 kHz, harmonics
 * of a gliding pitch under a syllable envelope, in 160-sample frames.
 * phase_shift moves the pitch glide so that several calls differ. */
#ifndef VESK_BENCH_SPEECH_H
#define VESK_BENCH_SPEECH_H

#include <math.h>
#include <stdint.h>

#include <vector>

inline std::vector<int16_t> bench_speech(int frames, double phase_shift = 0)
{
	std::vector<int16_t> s((size_t) 160 * frames);
	double phase = 0;
	for (size_t i = 0; i < s.size(); i++) {
		double t = i / 8000.0;
		double f0 = 150 + 40 * sin(2 * M_PI * 1.3 * t + phase_shift);
		phase += 2 * M_PI * f0 / 8000;
		double v = 0;
		for (int h = 1; h * f0 < 3600; h++)
			v += sin(h * phase) / h * (h * f0 < 1000 ? 1.0 : 0.3);
		s[i] = (int16_t) (5000 * (0.55 + 0.45 * sin(2 * M_PI * 4.1 * t)) * v);
	}
	return s;
}

#endif
