/*
 * Plug-ins by label.  One walk over the search path finds, for every label,
 * the first copy that can run in a chain (an audio input and an audio
 * output, a label that fits an entry) and keeps its library open, so that
 * loading a chain entry is a lookup, not a scan of the path.  The loader and
 * the catalogue both work from it, so they always agree on what runs and
 * from where.
 */
#ifndef VESK_AUDIO_LADSPA_INDEX_H
#define VESK_AUDIO_LADSPA_INDEX_H

#include <ladspa.h>

#ifdef __cplusplus
extern "C" {
#endif

/*! 1 when a descriptor can run in a chain: a label that fits
 * svx_ladspa_spec, at least one audio input and one audio output, and the
 * instantiate and connect_port operations. */
int svx_ladspa_usable(const LADSPA_Descriptor *d);

/*! Finds the plug-in of label.  On success stores its descriptor and a new
 * reference to its library (the caller closes it with dlclose) and returns
 * 1; returns 0 for a label nothing on the path provides.  The path is
 * walked only the first time and after the search path changed; a label
 * installed later is seen after svx_ladspa_index_rescan. */
int svx_ladspa_lookup(const char *label, void **lib, const LADSPA_Descriptor **desc);

/*! Makes sure the search path has been walked (for the current path), so
 * that later lookups find plug-ins at once.  For threads that may wait,
 * ahead of a voice path that must not. */
void svx_ladspa_index_prepare(void);

/*! Walks the search path afresh and replaces what is known.  Lookups on
 * other threads are not held up by the walk. */
void svx_ladspa_index_rescan(void);

/*! Calls visit for every known plug-in, in search-path order, while no
 * rescan can replace them.  Keep visit short: lookups wait for it. */
void svx_ladspa_index_each(void (*visit)(const LADSPA_Descriptor *d, void *ctx), void *ctx);

#ifdef __cplusplus
}
#endif

#endif
