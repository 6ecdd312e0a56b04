/* A zero-filled audio state for the chain tests, freed with its plug-ins. */
#ifndef VESK_TESTS_AUDIO_CHAIN_STATE_H
#define VESK_TESTS_AUDIO_CHAIN_STATE_H

#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "audio/tone.h"

namespace audio_test {

struct State {
	svx_audio st;
	State() { std::memset(&st, 0, sizeof(st)); }
	~State() { svx_audio_free(&st); }
	State(const State &) = delete;
	State &operator=(const State &) = delete;
	void init(const svx_audio_cfg *cfg) { svx_audio_init_cfg(&st, cfg); }
	/* Processes consecutive blocks of a tone; returns the last output. */
	std::vector<int16_t> run_tone(double freq, double amp, int blocks, int block = kBlock)
	{
		std::vector<int16_t> out;
		for (int b = 0; b < blocks; b++) {
			out = tone(freq, amp, block, (long) b * block);
			svx_audio_process(&st, out.data(), block);
		}
		return out;
	}
};

}  // namespace audio_test

#endif
