/* Digital signal processing: DTMF digit detection on 8 kHz signed-linear
 * voice frames, with the host's frame-in, frame-out contract. */
#include <string.h>

#include <deque>
#include <new>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/dsp.h"
#include "asterisk/format_cache.h"
#include "asterisk/frame.h"
}
#include "dtmf_detector.h"
#include "host_log.h"

using standin_impl::DtmfDetector;
using standin_impl::DtmfEvent;
using standin_impl::host_log;

struct ast_dsp {
	/* A new processor suppresses silence until features are set. */
	int features = DSP_FEATURE_SILENCE_SUPPRESS;
	int digitmode = DSP_DIGITMODE_DTMF;
	DtmfDetector detector;
	/* Events found but not yet handed out (one goes out per call). */
	std::deque<DtmfEvent> pending;
};

namespace {

/* Mean absolute sample value below which a frame counts as silence. */
constexpr int kSilenceThreshold = 512;

bool is_silent(const int16_t *samples, size_t count)
{
	long accum = 0;
	for (size_t i = 0; i < count; i++) {
		accum += samples[i] < 0 ? -samples[i] : samples[i];
	}
	return accum / static_cast<long>(count) < kSilenceThreshold;
}

struct ast_frame *null_frame()
{
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_NULL;
	return ast_frdup(&f);
}

struct ast_frame *event_frame(const DtmfEvent &ev)
{
	struct ast_frame f = {ev.begin ? AST_FRAME_DTMF_BEGIN : AST_FRAME_DTMF_END};
	f.subclass.integer = ev.digit;
	f.len = ev.begin ? 0 : static_cast<long>(ev.duration_ms);
	f.src = "dsp_dtmf";
	return ast_frdup(&f);
}

}  // namespace

extern "C" struct ast_dsp *ast_dsp_new(void)
{
	return new (std::nothrow) ast_dsp;
}

extern "C" void ast_dsp_free(struct ast_dsp *dsp)
{
	delete dsp;
}

extern "C" void ast_dsp_set_features(struct ast_dsp *dsp, int features)
{
	if (dsp) {
		dsp->features = features;
	}
}

extern "C" int ast_dsp_set_digitmode(struct ast_dsp *dsp, int digitmode)
{
	if (!dsp) {
		return -1;
	}
	if ((digitmode & 0xff) == DSP_DIGITMODE_MF) {
		host_log(__LOG_WARNING, "MF digit detection is not available; DTMF detection stays on\n");
		return -1;
	}
	dsp->digitmode = digitmode;
	dsp->detector.set_relaxed(digitmode & DSP_DIGITMODE_RELAXDTMF);
	return 0;
}

extern "C" struct ast_frame *ast_dsp_process(struct ast_channel *chan, struct ast_dsp *dsp, struct ast_frame *inf)
{
	if (!dsp || !inf || inf->frametype != AST_FRAME_VOICE) {
		return inf;
	}
	if (inf->subclass.format != ast_format_slin || !inf->data.ptr || inf->datalen < 2) {
		return inf;
	}
	auto *samples = static_cast<int16_t *>(inf->data.ptr);
	size_t count = static_cast<size_t>(inf->datalen) / 2;
	if ((dsp->features & DSP_FEATURE_SILENCE_SUPPRESS) && is_silent(samples, count)) {
		/* The host hands back a null frame for silence and frees the input. */
		struct ast_frame *out = null_frame();
		if (out) {
			ast_frfree(inf);
			return out;
		}
		return inf;
	}
	if (dsp->features & DSP_FEATURE_DIGIT_DETECT) {
		std::vector<DtmfEvent> found;
		bool during = dsp->detector.current() != 0;
		dsp->detector.feed(samples, count, found);
		during = during || dsp->detector.current() != 0 || !found.empty();
		dsp->pending.insert(dsp->pending.end(), found.begin(), found.end());
		/* Keep the tone itself from reaching the far end. */
		if (during && !(dsp->digitmode & DSP_DIGITMODE_NOQUELCH)) {
			memset(samples, 0, count * 2);
		}
	}
	if (dsp->pending.empty()) {
		return inf;
	}
	struct ast_frame *out = event_frame(dsp->pending.front());
	if (!out) {
		/* No memory for the event: keep it for the next call. */
		return inf;
	}
	dsp->pending.pop_front();
	ast_frfree(inf);
	return out;
}
