/*
 * The parent's talk reaching a caller across lost Audio frames: a share
 * of the frames is dropped (seeded) and each drop is marked by an Audio
 * frame without a packet, so the module sees the gap.  With in-band FEC
 * in the packets (24 kbit/s) the caller hears the talk measurably closer
 * to the original than when the same packets carry none and every loss is
 * concealed.
 */
#include "e2e_fixture.h"

#include <opus.h>
#include <stdio.h>

#include <atomic>

#include "asterisk/frame.h"
#include "channel/test_signal.h"

using namespace call_test;

namespace {

constexpr int kFrames = 150;         /* 3 s of talk */
constexpr int kBitrate = 24000;      /* FEC is only coded from about 20 kbit/s up */
constexpr double kDropShare = 0.10;
constexpr uint32_t kSeed = 11;
constexpr double kMinFecGainDb = 1.0;

/* Packets of signal coded as the module's encoder codes them, with or
 * without in-band FEC. */
std::vector<std::string> encode(const std::vector<int16_t> &signal, bool fec)
{
	int err = 0;
	OpusEncoder *enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
	EXPECT_EQ(err, OPUS_OK);
	opus_encoder_ctl(enc, OPUS_SET_BITRATE(kBitrate));
	opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
	opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
	opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
	opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
	std::vector<std::string> out;
	for (size_t at = 0; at + 160 <= signal.size(); at += 160) {
		unsigned char pkt[512];
		const int n = opus_encode(enc, &signal[at], 160, pkt, sizeof(pkt));
		out.emplace_back((const char *) pkt, (size_t) std::max(n, 0));
	}
	opus_encoder_destroy(enc);
	return out;
}

/* What one caller heard and what the channel counted. */
struct Heard {
	double likeness_db = -100;
	unsigned long rxframes = 0, fec = 0, plc = 0;
};

/* The counters of the one channel in `vesk show`. */
void read_counters(Heard *h)
{
	const std::string show = standin::cli("vesk show").output;
	const size_t at = show.find("rxframes=");
	ASSERT_NE(at, std::string::npos) << show;
	ASSERT_EQ(sscanf(show.c_str() + at, "rxframes=%lu fec=%lu plc=%lu", &h->rxframes, &h->fec, &h->plc), 3) << show;
}

class E2eLoss : public e2e_test {
protected:
	/* One call hearing the parent talk packets through the drops. */
	Heard hear(const std::vector<int16_t> &sent, const std::vector<std::string> &packets)
	{
		Heard h;
		parent.audio_faults(kDropShare, 0, kSeed, true);
		EXPECT_TRUE(parent.wait_for([&] { return parent.authenticated() == 0; })) << "the last call's link is gone";
		standin::Channel &c = dial("club");
		EXPECT_TRUE(parent.wait_for([&] {
			auto s = parent.satellites();
			return s.size() == 1 && s[0].authed && s[0].node_lists > 0;
		}));

		std::mutex m;
		std::vector<standin::Frame> heard;
		standin::Bridge bridge(c, [&](const standin::Frame &f) {
			std::lock_guard<std::mutex> g(m);
			heard.push_back(f);
		});
		bridge.pace(true);
		size_t n = bridge.written();
		bool wrote = true;
		auto play = [&](int writes) {
			for (int i = 0; i < writes && wrote; i++) {
				standin::clock_advance_ms(20);
				wrote = bridge.wait_written(++n);
			}
		};
		/* 14 writes a burst of 15: the queue grows by one a burst and
		 * never runs dry between bursts. */
		EXPECT_TRUE(talk_packets_in_bursts(240, "club", packets, play, 14));
		play(kFrames / 15 + 15 + 5 + 10 + 5); /* what is queued, and room to spare */
		EXPECT_TRUE(wrote);
		EXPECT_TRUE(parent.wait_for([&] {
			std::lock_guard<std::mutex> g(m);
			return !heard.empty() && heard.back().is_control(AST_CONTROL_RADIO_UNKEY);
		})) << "the talk ended at the caller";
		bridge.stop();
		read_counters(&h);

		std::lock_guard<std::mutex> g(m);
		const std::vector<int16_t> voice = voice_of(heard);
		/* The seeded drops take the talk's first packet, and nothing shows
		 * that one was sent; every later loss is filled in. */
		EXPECT_GE(voice.size() + 160, sent.size()) << "every lost frame was filled in";
		h.likeness_db = spectral_likeness_db(sent, voice, best_shift(sent, voice), 2);
		channels.clear();
		return h;
	}
};

TEST_F(E2eLoss, FecRebuildsDroppedFramesCloserThanConcealmentAlone)
{
	standin::clock_freeze();
	load("[club]\n" + endpoint() + "tg=240\njitter=40\nidle_audio=no\n"); /* the talk alone */
	const std::vector<int16_t> sent = speech_like(160 * kFrames);

	const Heard with_fec = hear(sent, encode(sent, true));
	const Heard concealed = hear(sent, encode(sent, false));

	for (const Heard *h : {&with_fec, &concealed}) {
		SCOPED_TRACE(h == &with_fec ? "with FEC" : "without FEC");
		/* A single gap goes to the FEC decoder either way; from a packet
		 * without FEC data libopus conceals, and it still counts as fec. */
		EXPECT_GT(h->fec, 0u) << "a single gap is rebuilt from the next packet";
		EXPECT_GT(h->plc, 0u) << "longer gaps are concealed";
		EXPECT_GE(h->rxframes + 1, (unsigned long) kFrames);
	}
	RecordProperty("likeness_db_fec", std::to_string(with_fec.likeness_db));
	RecordProperty("likeness_db_concealment", std::to_string(concealed.likeness_db));
	printf("loss %.0f %% (seed %u): likeness with FEC %.2f dB (fec=%lu plc=%lu), concealment alone %.2f dB "
	       "(fec=%lu plc=%lu)\n",
		kDropShare * 100, kSeed, with_fec.likeness_db, with_fec.fec, with_fec.plc, concealed.likeness_db,
		concealed.fec, concealed.plc);
	EXPECT_GT(with_fec.likeness_db, concealed.likeness_db + kMinFecGainDb);
}

}  // namespace
