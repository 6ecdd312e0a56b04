/*
 * The plug-in search path and the walk over its libraries, which the label
 * index (ladspa_index.h) makes for the loader and the catalogue.
 */
#ifndef VESK_AUDIO_LADSPA_PATH_H
#define VESK_AUDIO_LADSPA_PATH_H

#include <stddef.h>

#include <ladspa.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plug-ins always run at the channel rate. */
#define SVX_LADSPA_RATE 8000

#define SVX_LADSPA_DEFAULT_PATH "/usr/lib/ladspa:/usr/local/lib/ladspa"

/*! Writes the search path ("$LADSPA_PATH:" before the default directories
 * when the variable is set and non-empty) into buf. */
void svx_ladspa_search_path(char *buf, size_t size);

/*! Called for every library on the path that exports ladspa_descriptor.
 * Return 1 to keep the library open and end the walk (the visitor then
 * owns lib), 0 to have it closed and go on. */
typedef int (*svx_ladspa_visitor)(void *lib, LADSPA_Descriptor_Function fn, void *ctx);

/*! Visits the libraries of the search path in path order, each directory
 * in its listing order.  Returns 1 when a visitor ended the walk. */
int svx_ladspa_walk(svx_ladspa_visitor visit, void *ctx);

#ifdef __cplusplus
}
#endif

#endif
