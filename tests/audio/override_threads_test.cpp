/* Live overrides under concurrent use: the console thread sets and clears
 * while channel threads pick changes up block by block. */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/override.h"

namespace {

svx_audio_cfg gain_cfg(float db)
{
	svx_audio_cfg cfg;
	std::memset(&cfg, 0, sizeof(cfg));
	cfg.gain = db;
	return cfg;
}

}  // namespace

TEST(OverrideThreads, ChannelsSettleOnTheLastSet)
{
	const char *sections[] = {"t-alpha", "t-beta"};
	std::atomic<bool> stop{false};
	constexpr int kChannels = 4;
	float final_gain[kChannels] = {0};

	std::vector<std::thread> channels;
	for (int c = 0; c < kChannels; c++) {
		channels.emplace_back([&, c] {
			const char *section = sections[c % 2];
			svx_audio_cfg configured = gain_cfg(0);
			svx_audio st;
			std::memset(&st, 0, sizeof(st));
			svx_audio_init_cfg(&st, &configured);
			int seen = 0, gen = 0;
			struct timeval expires = {0, 0};
			int16_t block[160] = {0};
			while (!stop.load()) {
				svx_audio_ovr_pick_up(section, c & 1, &st, &configured, &seen, &gen, &expires);
				svx_audio_process(&st, block, 160);
			}
			/* One more block after the console is done. */
			svx_audio_ovr_pick_up(section, c & 1, &st, &configured, &seen, &gen, &expires);
			final_gain[c] = st.gain_lin;
			svx_audio_free(&st);
		});
	}

	for (int i = 0; i < 2000; i++) {
		svx_audio_cfg rx = gain_cfg((float) (i % 12)), tx = gain_cfg((float) (i % 7));
		svx_audio_ovr_set(sections[i % 2], &rx, &tx);
		if (i % 5 == 0)
			svx_audio_ovr_clear(sections[(i + 1) % 2]);
	}
	svx_audio_cfg rx = gain_cfg(6), tx = gain_cfg(-6);
	ASSERT_EQ(svx_audio_ovr_set("t-alpha", &rx, &tx), 1);
	svx_audio_ovr_clear("t-beta");
	stop.store(true);
	for (auto &t : channels)
		t.join();

	/* Even channels run rx on t-alpha, odd ones tx on the cleared t-beta. */
	for (int c = 0; c < kChannels; c++) {
		float want = c % 2 == 0 ? std::pow(10.0f, 6.0f / 20) : 1.0f;
		EXPECT_FLOAT_EQ(final_gain[c], want) << "channel " << c;
	}
}
