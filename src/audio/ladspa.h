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

/*! A growable NUL-terminated text.  When it cannot grow it drops its
 * text and is marked failed; a failed text must not be sent or printed. */
typedef struct svx_strbuf {
	char *data;
	size_t len;
	size_t cap;
	int failed;   /*!< set when growing failed: data is NULL, appends do nothing */
} svx_strbuf;

/*! Parses a chain text into at most max entries; returns entries filled
 * (0 for a null text, null array or max <= 0). */
int svx_audio_parse_ladspa(const char *text, svx_ladspa_spec *specs, int max);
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

/*! Appends text.  When the storage cannot grow, the buffer drops what it
 * holds and is marked failed, and later appends do nothing. */
void svx_strbuf_append(svx_strbuf *sb, const char *text);
/*! Gives the build up: drops the text and marks sb failed. */
void svx_strbuf_fail(svx_strbuf *sb);
/*! Appends text as a quoted, escaped JSON string ("" for NULL). */
void svx_json_str(svx_strbuf *sb, const char *text);

#ifdef __cplusplus
}
#endif

#endif
