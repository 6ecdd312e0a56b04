/* DTMF detection by Goertzel filters (see dtmf_detector.h). */
#include <math.h>

#include "dtmf_detector.h"

namespace standin_impl {

namespace {

const double kFreqs[8] = {697.0, 770.0, 852.0, 941.0, 1209.0, 1336.0, 1477.0, 1633.0};
const char kDigits[4][4] = {
	{'1', '2', '3', 'A'},
	{'4', '5', '6', 'B'},
	{'7', '8', '9', 'C'},
	{'*', '0', '#', 'D'},
};

struct Coefs {
	double c[8];
	Coefs()
	{
		for (int i = 0; i < 8; ++i) {
			c[i] = 2.0 * cos(2.0 * M_PI * kFreqs[i] / 8000.0);
		}
	}
};
const Coefs kCoefs;

/* The weakest tone accepted: a sine of this peak amplitude, about
 * -33 dBm0 in 16-bit linear. */
constexpr double kMinAmplitude = 500.0;
/* Power a full-block sine of amplitude A shows in its filter: (A*N/2)^2. */
constexpr double kMinPower = (kMinAmplitude * DtmfDetector::kBlock / 2) * (kMinAmplitude * DtmfDetector::kBlock / 2);
/* Row louder than column: up to 8 dB; column louder: up to 4 dB (relaxed:
 * 8 and 6 dB, the host's limits). */
constexpr double kNormalTwist = 6.31, kReverseTwist = 2.51;
constexpr double kRelaxNormalTwist = 6.31, kRelaxReverseTwist = 3.98;
/* The strongest tone of a group stands 8 dB above the others. */
constexpr double kRelativePeak = 6.31;
/* The two tones carry at least this share of the block's energy: speech
 * spreads its energy over many harmonics, a key tone does not. */
constexpr double kToneShare = 0.8;
constexpr int kHitsToBegin = 2;
constexpr int kMissesToEnd = 3;

}  // namespace

void DtmfDetector::feed(const int16_t *samples, size_t count, std::vector<DtmfEvent> &events)
{
	for (size_t n = 0; n < count; ++n) {
		double x = samples[n];
		energy_ += x * x;
		for (int i = 0; i < 8; ++i) {
			double s0 = kCoefs.c[i] * s1_[i] - s2_[i] + x;
			s2_[i] = s1_[i];
			s1_[i] = s0;
		}
		if (++filled_ == kBlock) {
			end_of_block(events);
		}
	}
}

char DtmfDetector::classify() const
{
	double power[8];
	for (int i = 0; i < 8; ++i) {
		power[i] = s1_[i] * s1_[i] + s2_[i] * s2_[i] - kCoefs.c[i] * s1_[i] * s2_[i];
	}
	int row = 0, col = 4;
	for (int i = 1; i < 4; ++i) {
		if (power[i] > power[row]) {
			row = i;
		}
		if (power[4 + i] > power[col]) {
			col = 4 + i;
		}
	}
	if (power[row] < kMinPower || power[col] < kMinPower) {
		return 0;
	}
	double normal = relaxed_ ? kRelaxNormalTwist : kNormalTwist;
	double reverse = relaxed_ ? kRelaxReverseTwist : kReverseTwist;
	if (power[row] > power[col] * normal || power[col] > power[row] * reverse) {
		return 0;
	}
	for (int i = 0; i < 4; ++i) {
		if (i != row && power[i] * kRelativePeak > power[row]) {
			return 0;
		}
		if (4 + i != col && power[4 + i] * kRelativePeak > power[col]) {
			return 0;
		}
	}
	/* A full-block sine's filter power times 2/N equals its energy. */
	double tone_energy = (power[row] + power[col]) * 2.0 / kBlock;
	if (tone_energy < kToneShare * energy_) {
		return 0;
	}
	return kDigits[row][col - 4];
}

void DtmfDetector::end_of_block(std::vector<DtmfEvent> &events)
{
	char verdict = classify();
	for (int i = 0; i < 8; ++i) {
		s1_[i] = s2_[i] = 0;
	}
	energy_ = 0;
	filled_ = 0;

	streak_ = (verdict == last_) ? streak_ + 1 : 1;
	last_ = verdict;

	if (current_) {
		++digit_blocks_;
		if (verdict == current_) {
			misses_ = 0;
			return;
		}
		if (++misses_ < kMissesToEnd) {
			return;
		}
		/* The digit lasted until the block before the misses began. */
		uint64_t blocks = digit_blocks_ - static_cast<uint64_t>(misses_);
		events.push_back(DtmfEvent{false, current_, static_cast<unsigned>(blocks * kBlock / 8)});
		current_ = 0;
		misses_ = 0;
	}
	if (verdict && streak_ >= kHitsToBegin) {
		current_ = verdict;
		misses_ = 0;
		digit_blocks_ = static_cast<uint64_t>(streak_);
		events.push_back(DtmfEvent{true, verdict, 0});
	}
}

}  // namespace standin_impl
