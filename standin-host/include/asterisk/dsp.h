/* Digital signal processing: DTMF digit detection. */
#ifndef _ASTERISK_DSP_H
#define _ASTERISK_DSP_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"
#include "asterisk/frame.h"

struct ast_dsp;
struct ast_channel;

#define DSP_FEATURE_SILENCE_SUPPRESS (1 << 0)
#define DSP_FEATURE_BUSY_DETECT (1 << 1)
#define DSP_FEATURE_DIGIT_DETECT (1 << 3)
#define DSP_FEATURE_FAX_DETECT (1 << 4)

#define DSP_DIGITMODE_DTMF 0
#define DSP_DIGITMODE_MF 1
#define DSP_DIGITMODE_NOQUELCH (1 << 8)
#define DSP_DIGITMODE_MUTECONF (1 << 9)
#define DSP_DIGITMODE_MUTEMAX (1 << 10)
#define DSP_DIGITMODE_RELAXDTMF (1 << 11)

struct ast_dsp *ast_dsp_new(void);
void ast_dsp_free(struct ast_dsp *dsp);
void ast_dsp_set_features(struct ast_dsp *dsp, int features);
int ast_dsp_set_digitmode(struct ast_dsp *dsp, int digitmode);

/*! Runs detection over a signed-linear voice frame.  Returns inf itself
 * when nothing was recognised; when a digit starts or ends, inf is freed and
 * a newly allocated DTMF_BEGIN or DTMF_END frame (digit in
 * subclass.integer) comes back instead.  The caller frees what comes back. */
struct ast_frame *ast_dsp_process(struct ast_channel *chan, struct ast_dsp *dsp, struct ast_frame *inf);

#endif
