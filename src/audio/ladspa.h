/*
 * LADSPA plug-in host: chain texts, plug-in instances run at 8000 Hz, and
 * the JSON catalogue of installed plug-ins.
 */
#ifndef VESK_AUDIO_LADSPA_H
#define VESK_AUDIO_LADSPA_H

#include <stddef.h>

#include <ladspa.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SVX_LADSPA_MAX_CHAIN 8      /* entries in one direction's chain */
#define SVX_LADSPA_MAX_CONTROLS 16  /* control values of one entry */
#define SVX_LADSPA_LABEL_LEN 64     /* label field, terminator included */
#define SVX_LADSPA_BUF 2048         /* samples a plug-in can take per run */

/*! One entry of a chain text "[!]label[:v1,v2,...]". */
typedef struct svx_ladspa_spec {
	char label[SVX_LADSPA_LABEL_LEN]; /*!< empty = no entry */
	int enabled;                      /*!< 0 when written with a leading "!" */
	float controls[SVX_LADSPA_MAX_CONTROLS];
	int ncontrols;
} svx_ladspa_spec;

/*! One running plug-in instance. */
typedef struct svx_ladspa_inst {
	void *lib;                      /*!< dlopen handle, closed with the instance */
	const LADSPA_Descriptor *desc;
	LADSPA_Handle handle;
	int in_port;                    /*!< first audio input port, -1 if none */
	int out_port;                   /*!< first audio output port, -1 if none */
	int activated;
	float *values;                  /*!< one slot per port */
	float *inbuf;                   /*!< SVX_LADSPA_BUF floats */
	float *outbuf;                  /*!< SVX_LADSPA_BUF floats */
} svx_ladspa_inst;

/*! Parses a chain text, however long, into at most max entries; returns
 * entries filled (0 for a null text, null array or max <= 0).  Labels are
 * cut to SVX_LADSPA_LABEL_LEN - 1 characters, values after the
 * SVX_LADSPA_MAX_CONTROLS-th and entries after the max-th are ignored: a
 * reader that must not lose any checks with svx_audio_ladspa_check first. */
int svx_audio_parse_ladspa(const char *text, svx_ladspa_spec *specs, int max);
/*! 1 when svx_audio_parse_ladspa(text, ..., max) keeps all of text: no
 * label longer than a label field holds, no entry with more values than
 * it keeps, no more than max entries.  Otherwise 0, with why (when not
 * NULL) saying what would be lost, e.g. "holds 9 plug-ins where at most 8
 * are read".  A NULL text counts as empty. */
int svx_audio_ladspa_check(const char *text, int max, char *why, size_t why_size);
/*! Prints count entries as a chain text into buf of size bytes; the output
 * is cut to fit and always terminated.  Nothing for a null buf or size <= 0. */
void svx_audio_ladspa_to_str(const svx_ladspa_spec *specs, int count, char *buf, int size);
/*! JSON array of the installed plug-ins; the caller frees it with free().
 * NULL when memory runs out while it is built. */
char *svx_audio_ladspa_enumerate_json(void);

/*! Loads and activates the plug-in an enabled entry names, at 8000 Hz.
 * NULL when it is not installed or cannot be instantiated or connected. */
svx_ladspa_inst *svx_ladspa_load(const svx_ladspa_spec *spec);
/*! Deactivates, cleans up and frees an instance; NULL is ignored. */
void svx_ladspa_free(svx_ladspa_inst *inst);
/*! Runs an activated instance over n <= SVX_LADSPA_BUF samples in place,
 * samples scaled so that 32768 is full scale. */
void svx_ladspa_run(svx_ladspa_inst *inst, float *x, int n);

#ifdef __cplusplus
}
#endif

#endif
