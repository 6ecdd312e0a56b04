/*
 * DTMF tones talked by the parent on the TG, Opus-coded like any talk:
 * the host's DSP finds them in the caller's received audio and the
 * module hands the digits to the caller while tone-verify is on, and
 * not while it is off.  The audio itself reaches the caller either way.
 */
#include "e2e_fixture.h"

#include <string>

#include "asterisk/frame.h"
#include "channel/test_signal.h"

using namespace call_test;

namespace {

/* Each digit of digits as 100 ms of its two tones and 100 ms of silence. */
std::vector<int16_t> dtmf_tones(const std::string &digits)
{
	static const std::string keys = "123A456B789C*0#D";
	static const double rows[] = {697, 770, 852, 941};
	static const double cols[] = {1209, 1336, 1477, 1633};
	std::vector<int16_t> out;
	for (char d : digits) {
		const size_t k = keys.find(d);
		const std::vector<int16_t> lo = tone(rows[k / 4], 6000, 800, out.size());
		const std::vector<int16_t> hi = tone(cols[k % 4], 6000, 800, out.size());
		for (size_t i = 0; i < lo.size(); i++) {
			out.push_back((int16_t) (lo[i] + hi[i]));
		}
		out.resize(out.size() + 800, 0);
	}
	return out;
}

class E2eInBandDtmf : public e2e_test {};

TEST_F(E2eInBandDtmf, ParentsTonesReachTheCallerAsDigitsOnlyWhileToneVerifyIsOn)
{
	const std::string digits = "1#59";
	const std::vector<std::string> packets = opus_packets(dtmf_tones(digits), 24000);

	standin::clock_freeze();
	load("[club]\n" + endpoint() + "tg=240\njitter=40\nidle_audio=no\n"); /* the talk alone */
	for (unsigned char verify : {1, 0, 2}) {
		SCOPED_TRACE("tone-verify " + std::to_string(verify));
		ASSERT_TRUE(parent.wait_for([&] { return parent.authenticated() == 0; })) << "the last call's link is gone";
		standin::Channel &c = dial("club");
		ASSERT_TRUE(parent.wait_for([&] {
			auto s = parent.satellites();
			return s.size() == 1 && s[0].authed && s[0].node_lists > 0;
		}));
		ASSERT_EQ(standin::setoption(c, AST_OPTION_TONE_VERIFY, &verify, 1), 0);

		std::mutex m;
		std::string heard_digits;
		size_t voice = 0;
		bool unkeyed = false;
		standin::Bridge bridge(c, [&](const standin::Frame &f) {
			std::lock_guard<std::mutex> g(m);
			if (f.frametype == AST_FRAME_DTMF_END) {
				heard_digits += (char) f.subclass;
			}
			voice += f.is_voice();
			unkeyed = f.is_control(AST_CONTROL_RADIO_UNKEY);
		});
		bridge.pace(true);
		size_t n = bridge.written();
		auto play = [&](int writes) {
			for (int i = 0; i < writes; i++) {
				standin::clock_advance_ms(20);
				ASSERT_TRUE(bridge.wait_written(++n));
			}
		};
		ASSERT_TRUE(talk_packets_in_bursts(240, "club", packets, play));
		play(15 + 3 * 3 + 5 + 10); /* what is queued, and room to spare */
		ASSERT_TRUE(parent.wait_for([&] {
			std::lock_guard<std::mutex> g(m);
			return unkeyed;
		})) << "the talk ended at the caller";
		bridge.stop();

		std::lock_guard<std::mutex> g(m);
		/* The host mutes the audio while a digit it read is under way:
		 * the tone's five blocks, and the one in which the detector sees
		 * it end. */
		const size_t tone_frames = digits.size() * (5 + 1);
		EXPECT_GE(voice, verify ? packets.size() - tone_frames : packets.size()) << "the talk is heard as audio";
		EXPECT_EQ(heard_digits, verify ? digits : "");
		channels.clear();
	}
}

}  // namespace
