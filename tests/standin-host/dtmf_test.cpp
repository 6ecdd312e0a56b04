/* DTMF detection: every digit in realistic tones, and silence on
 * speech-like signals. */
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/dsp.h"
#include "asterisk/format_cache.h"
#include "asterisk/frame.h"
}
#include "standin/host.h"

namespace {

constexpr double kRate = 8000.0;
/* Peak amplitude of a 0 dBm0 sine in 16-bit linear. */
constexpr double kZeroDbm0 = 22786.0;

double amplitude(double dbm0)
{
	return kZeroDbm0 * pow(10.0, dbm0 / 20.0);
}

void tone(std::vector<double> &out, char digit, int ms, double low_dbm0, double high_dbm0)
{
	static const std::string keys = "123A456B789C*0#D";
	static const double rows[] = {697, 770, 852, 941};
	static const double cols[] = {1209, 1336, 1477, 1633};
	size_t k = keys.find(digit);
	double fl = rows[k / 4], fh = cols[k % 4];
	double al = amplitude(low_dbm0), ah = amplitude(high_dbm0);
	size_t start = out.size();
	for (int n = 0; n < ms * 8; ++n) {
		double t = static_cast<double>(start + n) / kRate;
		out.push_back(al * sin(2 * M_PI * fl * t) + ah * sin(2 * M_PI * fh * t + 0.7));
	}
}

void gap(std::vector<double> &out, int ms)
{
	out.insert(out.end(), static_cast<size_t>(ms * 8), 0.0);
}

struct Detected {
	std::string begins, ends;
	std::vector<long> durations;
	int returned_input = 0;  /* calls that gave back the frame passed in */
};

/* Runs the signal through a DSP in 160-sample slin frames. */
Detected run(const std::vector<double> &signal, int digitmode = DSP_DIGITMODE_DTMF)
{
	Detected d;
	struct ast_dsp *dsp = ast_dsp_new();
	EXPECT_NE(dsp, nullptr);
	ast_dsp_set_features(dsp, DSP_FEATURE_DIGIT_DETECT);
	EXPECT_EQ(ast_dsp_set_digitmode(dsp, digitmode), 0);
	for (size_t pos = 0; pos + 160 <= signal.size(); pos += 160) {
		int16_t pcm[160];
		for (int i = 0; i < 160; ++i) {
			double v = signal[pos + i];
			pcm[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
		}
		struct ast_frame f = {AST_FRAME_VOICE};
		f.subclass.format = ast_format_slin;
		f.data.ptr = pcm;
		f.datalen = sizeof(pcm);
		f.samples = 160;
		struct ast_frame *dup = ast_frdup(&f);
		struct ast_frame *out = ast_dsp_process(NULL, dsp, dup);
		if (out == dup) {
			++d.returned_input;
		} else if (out->frametype == AST_FRAME_DTMF_BEGIN) {
			d.begins += static_cast<char>(out->subclass.integer);
		} else if (out->frametype == AST_FRAME_DTMF_END) {
			d.ends += static_cast<char>(out->subclass.integer);
			d.durations.push_back(out->len);
		} else {
			ADD_FAILURE() << "unexpected frame type " << out->frametype;
		}
		ast_frfree(out);
	}
	ast_dsp_free(dsp);
	return d;
}

const std::string kAllDigits = "0123456789*#ABCD";

TEST(HostDtmf, FindsEveryDigit)
{
	std::vector<double> s;
	gap(s, 100);
	for (char c : kAllDigits) {
		tone(s, c, 60, -7, -5);
		gap(s, 60);
	}
	gap(s, 100);
	Detected d = run(s);
	EXPECT_EQ(d.begins, kAllDigits);
	EXPECT_EQ(d.ends, kAllDigits);
	for (long ms : d.durations) {
		EXPECT_GE(ms, 40);
		EXPECT_LE(ms, 80);
	}
}

struct Level {
	const char *name;
	double low, high;  /* dBm0 of the row and column tones */
	int tone_ms, gap_ms;
	double noise_dbm0; /* white noise added, or 0 for none */
	int digitmode;
};

class HostDtmfLevels : public ::testing::TestWithParam<Level> {};

TEST_P(HostDtmfLevels, DetectsAtRealisticLevels)
{
	const Level &l = GetParam();
	std::mt19937 rng(7);
	std::normal_distribution<double> noise(0.0, l.noise_dbm0 ? amplitude(l.noise_dbm0) / sqrt(2.0) : 0.0);
	std::vector<double> s;
	gap(s, 50);
	for (char c : kAllDigits) {
		tone(s, c, l.tone_ms, l.low, l.high);
		gap(s, l.gap_ms);
	}
	gap(s, 100);
	if (l.noise_dbm0) {
		for (double &v : s) {
			v += noise(rng);
		}
	}
	Detected d = run(s, l.digitmode);
	EXPECT_EQ(d.ends, kAllDigits);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostDtmfLevels,
	::testing::Values(
		Level{"Loud", -3, -1, 60, 60, 0, DSP_DIGITMODE_DTMF},
		Level{"Quiet", -24, -22, 60, 60, 0, DSP_DIGITMODE_DTMF},
		Level{"ShortTones", -8, -6, 45, 45, 0, DSP_DIGITMODE_DTMF},
		Level{"RowLouderBy6dB", -4, -10, 60, 60, 0, DSP_DIGITMODE_DTMF},
		Level{"ColumnLouderBy3dB", -10, -7, 60, 60, 0, DSP_DIGITMODE_DTMF},
		Level{"NoisyLine", -10, -8, 60, 60, -30, DSP_DIGITMODE_DTMF},
		Level{"NoisierLine", -12, -10, 60, 60, -24, DSP_DIGITMODE_DTMF},
		Level{"RelaxedAsTheDriverAsks", -8, -6, 60, 60, 0,
			DSP_DIGITMODE_DTMF | DSP_DIGITMODE_RELAXDTMF | DSP_DIGITMODE_MUTECONF}),
	[](const ::testing::TestParamInfo<Level> &info) { return std::string(info.param.name); });

TEST(HostDtmf, SilentOnFilteredNoiseOfVaryingLoudness)
{
	/* Ten seconds of noise through a band-pass (two one-pole sections),
	 * its loudness swinging like syllables, with pauses. */
	std::mt19937 rng(12345);
	std::normal_distribution<double> white(0.0, 1.0);
	std::vector<double> s;
	double lp = 0, hp_in = 0, hp = 0;
	for (int n = 0; n < 80000; ++n) {
		double t = n / kRate;
		double env = 0.5 + 0.5 * sin(2 * M_PI * 3.1 * t) * sin(2 * M_PI * 0.37 * t);
		double level = amplitude(-6) * env * ((n / 4000) % 5 == 4 ? 0.02 : 1.0);
		double x = white(rng);
		lp += 0.35 * (x - lp);
		hp = 0.95 * (hp + lp - hp_in);
		hp_in = lp;
		s.push_back(level * hp * 3.0);
	}
	Detected d = run(s);
	EXPECT_EQ(d.begins, "");
	EXPECT_EQ(d.ends, "");
	EXPECT_EQ(d.returned_input, 500);
}

TEST(HostDtmf, SilentOnVoicedSpeechLikeSignal)
{
	/* A gliding pitch (90-250 Hz) with many harmonics shaped by two moving
	 * formants: the hardest ordinary case for a DTMF detector. */
	std::vector<double> s;
	double phase = 0;
	for (int n = 0; n < 8 * 8000; ++n) {
		double t = n / kRate;
		double f0 = 170 + 80 * sin(2 * M_PI * 0.45 * t);
		phase += 2 * M_PI * f0 / kRate;
		double f1 = 600 + 250 * sin(2 * M_PI * 1.3 * t);
		double f2 = 1400 + 500 * sin(2 * M_PI * 0.9 * t + 1);
		double v = 0;
		for (int h = 1; h * f0 < 3600; ++h) {
			double fh = h * f0;
			double g = exp(-pow((fh - f1) / 180, 2)) + 0.6 * exp(-pow((fh - f2) / 250, 2)) + 0.05;
			v += g * sin(h * phase);
		}
		double env = 0.4 + 0.6 * fabs(sin(2 * M_PI * 2.2 * t));
		s.push_back(amplitude(-10) * env * v / 2.5);
	}
	Detected d = run(s);
	EXPECT_EQ(d.ends, "");
}

TEST(HostDtmf, LeavesFramesAloneWithoutDigitDetection)
{
	std::vector<double> s;
	tone(s, '5', 200, -7, -5);
	struct ast_dsp *dsp = ast_dsp_new();
	ast_dsp_set_features(dsp, 0);
	int16_t pcm[160];
	for (int i = 0; i < 160; ++i) {
		pcm[i] = static_cast<int16_t>(s[i]);
	}
	for (int k = 0; k < 5; ++k) {
		struct ast_frame f = {AST_FRAME_VOICE};
		f.subclass.format = ast_format_slin;
		f.data.ptr = pcm;
		f.datalen = sizeof(pcm);
		f.samples = 160;
		EXPECT_EQ(ast_dsp_process(NULL, dsp, &f), &f);
	}
	/* A control frame passes even with detection on. */
	ast_dsp_set_features(dsp, DSP_FEATURE_DIGIT_DETECT);
	struct ast_frame c = {AST_FRAME_CONTROL};
	EXPECT_EQ(ast_dsp_process(NULL, dsp, &c), &c);
	ast_dsp_free(dsp);
}

/* Twist limits as the host's: row louder by up to 8 dB in both modes;
 * column louder by up to 4 dB, relaxed 6 dB. */
struct twist_case {
	const char *name;
	double row_dbm0, col_dbm0;
	bool normal, relaxed; /* detected in that mode */
};

class HostDtmfTwist : public ::testing::TestWithParam<twist_case> {};

TEST_P(HostDtmfTwist, AcceptsOnlyTheHostsTwist)
{
	const twist_case &c = GetParam();
	std::vector<double> s;
	tone(s, '5', 100, c.row_dbm0, c.col_dbm0);
	gap(s, 100);
	EXPECT_EQ(run(s).ends, c.normal ? "5" : "");
	EXPECT_EQ(run(s, DSP_DIGITMODE_DTMF | DSP_DIGITMODE_RELAXDTMF).ends, c.relaxed ? "5" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostDtmfTwist,
	::testing::Values(twist_case{"row_7dB_louder", -5, -12, true, true},
		twist_case{"row_9dB_louder", -5, -14, false, false},
		twist_case{"column_5dB_louder", -12, -7, false, true},
		twist_case{"column_7dB_louder", -14, -7, false, false}),
	[](const ::testing::TestParamInfo<twist_case> &i) { return std::string(i.param.name); });

/* A digit ends only after three blocks without it: a two-block drop-out
 * does not split it. */
TEST(HostDtmf, TwoMissedBlocksDoNotEndADigit)
{
	std::vector<double> s;
	tone(s, '7', 102, -7, -5); /* exactly eight blocks */
	s.insert(s.end(), 2 * 102, 0.0);
	tone(s, '7', 100, -7, -5);
	gap(s, 100);
	Detected d = run(s);
	EXPECT_EQ(d.begins, "7");
	EXPECT_EQ(d.ends, "7");
}

/* A new processor suppresses silence (a null frame replaces the input)
 * until the driver sets its features. */
TEST(HostDtmf, NewProcessorSuppressesSilenceUntilFeaturesAreSet)
{
	int16_t quiet[160] = {0};
	struct ast_frame f = {AST_FRAME_VOICE};
	f.subclass.format = ast_format_slin;
	f.data.ptr = quiet;
	f.datalen = sizeof(quiet);
	f.samples = 160;
	struct ast_dsp *dsp = ast_dsp_new();
	struct ast_frame *dup = ast_frdup(&f);
	struct ast_frame *out = ast_dsp_process(NULL, dsp, dup);
	ASSERT_NE(out, nullptr);
	EXPECT_NE(out, dup);
	EXPECT_EQ(out->frametype, AST_FRAME_NULL);
	ast_frfree(out);
	ast_dsp_set_features(dsp, DSP_FEATURE_DIGIT_DETECT);
	dup = ast_frdup(&f);
	out = ast_dsp_process(NULL, dsp, dup);
	EXPECT_EQ(out, dup);
	ast_frfree(out);
	ast_dsp_free(dsp);
}

}  // namespace
