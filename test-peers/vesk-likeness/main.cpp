/*
 * vesk-likeness: how alike a take that was sent and one that was recorded
 * at the other end are.
 *
 *   vesk-likeness SENT RECEIVED [MIN]
 *
 * Both files are read at 8 kHz mono (any format libsndfile reads).  A
 * recording usually starts long before the talk reached it, so both takes
 * are cut to start shortly before their first sound, and the received one
 * to the sent one's length plus a second.  Prints one line:
 *
 *   sent -20.1 dBFS, received -21.3 dBFS, likeness 0.94 at 40 ms
 *
 * (likeness: the correlation of the loudness envelopes, 1 is the same
 * contour).  With MIN, exits 1 when the likeness is below it or nothing
 * was heard.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/audio_file.h"

namespace {

const size_t BLOCK = 160;            /* 20 ms */
const double SOUND_RMS = 330;        /* about -40 dBFS */
const size_t LEAD_IN = 5 * BLOCK;    /* kept before the first sound */
const size_t TAIL = audio_file::kRate; /* kept after the sent length */
const double NOTHING_DBFS = -60;

/* Index of the first 20 ms block louder than SOUND_RMS, less a lead-in. */
size_t first_sound(const std::vector<int16_t> &pcm)
{
	for (size_t at = 0; at + BLOCK <= pcm.size(); at += BLOCK) {
		double sum = 0;
		for (size_t i = at; i < at + BLOCK; i++)
			sum += double(pcm[i]) * pcm[i];
		if (std::sqrt(sum / BLOCK) > SOUND_RMS)
			return at > LEAD_IN ? at - LEAD_IN : 0;
	}
	return pcm.size();
}

std::vector<int16_t> from_first_sound(const std::vector<int16_t> &pcm, size_t max_len)
{
	const size_t start = first_sound(pcm);
	const size_t end = std::min(pcm.size(), start + max_len);
	return std::vector<int16_t>(pcm.begin() + long(start), pcm.begin() + long(end));
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc < 3 || argc > 4) {
		fprintf(stderr, "usage: vesk-likeness SENT RECEIVED [MIN]\n");
		return 2;
	}
	std::vector<int16_t> sent, received;
	std::string err;
	if (!audio_file::read_audio(argv[1], &sent, &err) || !audio_file::read_audio(argv[2], &received, &err)) {
		fprintf(stderr, "vesk-likeness: %s\n", err.c_str());
		return 2;
	}
	sent = from_first_sound(sent, sent.size());
	received = from_first_sound(received, sent.size() + TAIL);
	const audio_file::Likeness l = audio_file::compare(sent, received);
	printf("sent %.1f dBFS, received %.1f dBFS, likeness %.2f at %d ms\n", l.sent_dbfs, l.received_dbfs,
		l.envelope_corr, l.lag_ms);
	if (argc == 4)
		return l.received_dbfs > NOTHING_DBFS && l.envelope_corr >= atof(argv[3]) ? 0 : 1;
	return 0;
}
