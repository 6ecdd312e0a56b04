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

#include "asterisk/ast_version.h"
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

/*
 * Releases.  The module is written for Asterisk 20, 22 and 23; the build
 * sets VESK_HOST_RELEASE to the release (major number) of the headers it
 * compiles against, read from that install (the headers carry no version).
 * Every interface the module uses has the same names, signatures and
 * constants in the three: where a release differs, this is the one place
 * that says so, under a test of VESK_HOST_RELEASE.  One differs in what it
 * does, and the module leaves it as it is:
 *  - ast_variable_retrieve: a key that a category sets and its template
 *    (or base) sets too is found as the template's up to 22, as the
 *    category's own from 23 on (the host's lookup takes the last
 *    occurrence).  The configuration syntax is the host's, so vesk.conf
 *    reads as every other file of that host does.
 *
 * A release's interface may change at a major number only, so the module
 * loads into the release it was built for and no other (see
 * svx_host_release_check).
 */
#define VESK_HOST_RELEASE_SUPPORTED(major) ((major) == 20 || (major) == 22 || (major) == 23)
#define VESK_HOST_RELEASES_TEXT "20, 22 and 23"

#if !defined(VESK_HOST_RELEASE)
#error "VESK_HOST_RELEASE (the Asterisk release of the host headers) is not set by the build"
#elif !VESK_HOST_RELEASE_SUPPORTED(VESK_HOST_RELEASE)
#error "chan_vesk builds against Asterisk 20, 22 or 23 only: these host headers are of another release"
#endif

#endif
