/*
 * Real-valued configuration keys as the loader reads them.  A value
 * outside its key's range (or not a finite decimal number) would silence or
 * distort a direction for the whole call, so it is refused with a warning
 * and the key's default is used instead.  The bounds are the key table's
 * (config/keys.h), which the web panel checks against too.
 */
#ifndef VESK_CONFIG_REAL_KEYS_H
#define VESK_CONFIG_REAL_KEYS_H

#include "config/keys.h"

extern "C" {

/*! Reads text as a real of the given kind.  Returns 1 and stores the value
 * in *out when it is a finite decimal number within the kind's range;
 * otherwise logs a warning naming section and key and returns 0 (*out is
 * left alone).  Text after the leading number is ignored, as for all
 * numeric keys.  NULL (an absent key) returns 0 without a word. */
int svx_cfg_real_checked(svx_real_kind kind, const char *section, const char *key, const char *text,
	float *out);

/*! Logs the warning svx_cfg_real_checked gives for a refused text. */
void svx_cfg_real_refused(svx_real_kind kind, const char *section, const char *key, const char *text);

}

#endif
