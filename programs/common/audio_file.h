/* Sound files for vesk-node and the test peers: read any common format and rate as
 * 8 kHz mono 16-bit samples, write 8 kHz mono WAV, and compare two takes. */
#ifndef VESK_COMMON_AUDIO_FILE_H
#define VESK_COMMON_AUDIO_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace audio_file {

constexpr int kRate = 8000;

/* Reads the file, mixes its channels to mono and resamples it to 8 kHz.
 * False with a one-line reason in err when the file cannot be read. */
bool read_audio(const std::string &path, std::vector<int16_t> *out, std::string *err);

/* Writes 8 kHz mono 16-bit WAV.  False with a reason in err. */
bool write_wav(const std::string &path, const std::vector<int16_t> &pcm, std::string *err);

/* How alike a sent and a received take are.  Codecs keep the loudness
 * contour of speech, not its waveform, so likeness is the correlation of
 * the two loudness envelopes (20 ms steps, smoothed over 140 ms) at the
 * best delay and stretch: 1 is the same contour; two different spoken
 * sentences score about 0.5, a good transfer 0.9 or more. */
struct Likeness {
	double sent_dbfs = -120;     /* RMS level of the voiced part */
	double received_dbfs = -120;
	double envelope_corr = 0;    /* -1..1 */
	int lag_ms = 0;              /* received starts this much after sent */
};
Likeness compare(const std::vector<int16_t> &sent, const std::vector<int16_t> &received);

/* RMS level in dB below full scale of the frames louder than silence. */
double voiced_dbfs(const std::vector<int16_t> &pcm);

}  // namespace audio_file

#endif
