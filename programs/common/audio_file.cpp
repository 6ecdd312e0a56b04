#include "common/audio_file.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace audio_file {

namespace {

constexpr int kFrame = 160;            /* 20 ms at 8 kHz */
constexpr double kSilenceRms = 100.0;  /* about -50 dBFS */
constexpr int kMaxLagFrames = 100;     /* 2 s of transport delay */
constexpr int kSmoothFrames = 7;       /* 140 ms, about a syllable */
constexpr int kEarlyFrames = 5;        /* clocks may put received 100 ms early */

std::vector<double> envelope(const std::vector<int16_t> &pcm)
{
	std::vector<double> env;
	for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
		double sum = 0;
		for (int i = 0; i < kFrame; i++) {
			sum += double(pcm[at + i]) * pcm[at + i];
		}
		env.push_back(std::sqrt(sum / kFrame));
	}
	return env;
}

/* Moving average over kSmoothFrames. */
std::vector<double> smoothed(const std::vector<double> &env)
{
	std::vector<double> out(env.size());
	for (size_t i = 0; i < env.size(); i++) {
		double sum = 0;
		int n = 0;
		for (long k = long(i) - kSmoothFrames / 2; k <= long(i) + kSmoothFrames / 2; k++) {
			if (k >= 0 && k < long(env.size())) {
				sum += env[size_t(k)];
				n++;
			}
		}
		out[i] = sum / n;
	}
	return out;
}

/* Pearson correlation of a[i] and b[i + lag] over their overlap. */
double correlation(const std::vector<double> &a, const std::vector<double> &b, long lag)
{
	double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
	int n = 0;
	for (size_t i = 0; i < a.size(); i++) {
		long j = long(i) + lag;
		if (j < 0 || j >= long(b.size())) {
			continue;
		}
		sa += a[i];
		sb += b[j];
		saa += a[i] * a[i];
		sbb += b[j] * b[j];
		sab += a[i] * b[j];
		n++;
	}
	if (n < 10) {
		return -1;
	}
	double cov = sab - sa * sb / n;
	double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
	return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

}  // namespace

bool read_audio(const std::string &path, std::vector<int16_t> *out, std::string *err)
{
	SF_INFO info = {};
	SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
	if (!f) {
		*err = "cannot read " + path + ": " + sf_strerror(nullptr);
		return false;
	}
	if (info.channels < 1 || info.samplerate < 1000 || info.frames <= 0) {
		sf_close(f);
		*err = "cannot read " + path + ": no audio in it";
		return false;
	}
	std::vector<float> frames(size_t(info.frames) * info.channels);
	sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
	sf_close(f);
	std::vector<float> mono(size_t(std::max<sf_count_t>(got, 0)));
	for (size_t i = 0; i < mono.size(); i++) {
		float s = 0;
		for (int c = 0; c < info.channels; c++) {
			s += frames[i * info.channels + c];
		}
		mono[i] = s / info.channels;
	}
	std::vector<float> at8k;
	if (info.samplerate == kRate) {
		at8k = std::move(mono);
	} else {
		double ratio = double(kRate) / info.samplerate;
		at8k.resize(size_t(mono.size() * ratio) + 16);
		SRC_DATA d = {};
		d.data_in = mono.data();
		d.input_frames = long(mono.size());
		d.data_out = at8k.data();
		d.output_frames = long(at8k.size());
		d.src_ratio = ratio;
		int rc = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1);
		if (rc) {
			*err = "cannot resample " + path + ": " + src_strerror(rc);
			return false;
		}
		at8k.resize(size_t(d.output_frames_gen));
	}
	out->resize(at8k.size());
	for (size_t i = 0; i < at8k.size(); i++) {
		out->at(i) = int16_t(std::lround(std::clamp(at8k[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
	}
	return true;
}

bool write_wav(const std::string &path, const std::vector<int16_t> &pcm, std::string *err)
{
	SF_INFO info = {};
	info.samplerate = kRate;
	info.channels = 1;
	info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
	SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
	if (!f) {
		*err = "cannot write " + path + ": " + sf_strerror(nullptr);
		return false;
	}
	sf_count_t put = sf_write_short(f, pcm.data(), sf_count_t(pcm.size()));
	sf_close(f);
	if (put != sf_count_t(pcm.size())) {
		*err = "short write to " + path;
		return false;
	}
	return true;
}

double voiced_dbfs(const std::vector<int16_t> &pcm)
{
	double sum = 0;
	size_t n = 0;
	for (double rms : envelope(pcm)) {
		if (rms > kSilenceRms) {
			sum += rms * rms;
			n++;
		}
	}
	return n ? 20 * std::log10(std::sqrt(sum / n) / 32768.0) : -120;
}

Likeness compare(const std::vector<int16_t> &sent, const std::vector<int16_t> &received)
{
	Likeness l;
	l.sent_dbfs = voiced_dbfs(sent);
	l.received_dbfs = voiced_dbfs(received);
	/* Smoothed over a syllable, so that the few concealed or late packets
	 * that stretch a received take a little do not hide a good transfer. */
	const std::vector<double> a = smoothed(envelope(sent)), heard = smoothed(envelope(received));
	double best = -2;
	/* A receiver that conceals or waits for late packets plays a take up
	 * to a tenth longer than it was said: heard is read back squeezed. */
	for (int stretch = 0; stretch <= 10; stretch += 2) {
		std::vector<double> b(size_t(double(heard.size()) * 100 / (100 + stretch)));
		for (size_t i = 0; i < b.size(); i++) {
			b[i] = heard[std::min(heard.size() - 1, size_t(double(i) * (100 + stretch) / 100))];
		}
		/* Received may come up to 2 s late, or 100 ms early by clock skew;
		 * of equal fits the shortest delay wins. */
		for (int lag = 0; lag <= kMaxLagFrames; lag = lag <= 0 ? -lag + 1 : -lag) {
			if (lag < -kEarlyFrames) {
				continue;
			}
			double c = correlation(a, b, lag);
			if (c > best + 1e-9) {
				best = c;
				l.lag_ms = int(lag * 20 * (100 + stretch) / 100);
			}
		}
	}
	l.envelope_corr = best < -1 ? 0 : best;
	return l;
}

}  // namespace audio_file
