/* Inside the host: a DTMF detector for 8 kHz signed-linear audio. */
#ifndef VESK_HOST_DTMF_DETECTOR_H
#define VESK_HOST_DTMF_DETECTOR_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace standin_impl {

struct DtmfEvent {
	bool begin;            /* true: a digit started; false: it ended */
	char digit;
	unsigned duration_ms;  /* for an end: how long the digit lasted */
};

/* Goertzel filters on the eight DTMF frequencies over blocks of 102
 * samples (12.75 ms).  A block holds a digit when one row and one column
 * tone are both loud enough, stand clear of the other tones of their
 * group, keep within the allowed twist and carry most of the block's
 * energy.  A digit begins after two blocks in a row agree and ends after
 * three blocks without it. */
class DtmfDetector {
public:
	static constexpr int kBlock = 102;

	explicit DtmfDetector(bool relaxed = false) : relaxed_(relaxed) {}
	void set_relaxed(bool relaxed) { relaxed_ = relaxed; }
	/* Feeds samples; appends what began or ended to events. */
	void feed(const int16_t *samples, size_t count, std::vector<DtmfEvent> &events);
	/* The digit sounding now, or 0. */
	char current() const { return current_; }

private:
	char classify() const;
	void end_of_block(std::vector<DtmfEvent> &events);

	bool relaxed_;
	double s1_[8] = {0};
	double s2_[8] = {0};
	double energy_ = 0;
	int filled_ = 0;

	char last_ = 0;        /* the previous block's verdict */
	int streak_ = 0;       /* blocks in a row with that verdict */
	char current_ = 0;     /* digit reported as begun */
	int misses_ = 0;       /* blocks in a row without the current digit */
	uint64_t digit_blocks_ = 0;  /* blocks since the current digit's first hit */
};

}  // namespace standin_impl

#endif
