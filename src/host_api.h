/*
 * The host's API as the module sees it.
 *
 * Every module source includes this first, and no host header directly:
 * the host's headers must come after asterisk.h, and most of them declare
 * C functions without an extern "C" of their own, so C++ has to wrap them.
 *
 * C linkage in the module's own headers is kept where a name or a calling
 * convention must be C's, and nowhere else: what the host calls through
 * its C records (the technology's callbacks, the console handlers, the
 * worker's thread entry); the families the module exports by name (framing
 * and both protocols, the codec, the audio chain and its plug-ins, the
 * self-tests a test interposes); and the few record functions tests find
 * with dlsym in the loaded module.  Everything else is C++.
 */
#ifndef VESK_HOST_API_H
#define VESK_HOST_API_H

extern "C" {
#include "asterisk.h"

#include "asterisk/astobj2.h"
#include "asterisk/causes.h"
#include "asterisk/channel.h"
#include "asterisk/cli.h"
#include "asterisk/config.h"
#include "asterisk/dsp.h"
#include "asterisk/format.h"
#include "asterisk/format_cache.h"
#include "asterisk/format_cap.h"
#include "asterisk/frame.h"
#include "asterisk/lock.h"
#include "asterisk/logger.h"
#include "asterisk/module.h"
#include "asterisk/options.h"
#include "asterisk/paths.h"
#include "asterisk/pbx.h"
#include "asterisk/smoother.h"
#include "asterisk/strings.h"
#include "asterisk/time.h"
#include "asterisk/timing.h"
#include "asterisk/utils.h"
}

#endif
