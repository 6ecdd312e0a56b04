/*
 * Live audio overrides: per-section rx/tx settings that running channels
 * switch to at their next block, for 30 seconds after the last set.
 */
#ifndef VESK_AUDIO_OVERRIDE_H
#define VESK_AUDIO_OVERRIDE_H

#include "host_api.h"

#include <sys/time.h>

#ifdef __cplusplus
#include <atomic>
#endif

#include "audio/audio.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SVX_OVR_SLOTS 32
#define SVX_OVR_SECTION_LEN 80     /* section field, terminator included */
#define SVX_OVR_LIFETIME_MS 30000  /* an override lapses this long after its last set */

/*! One section's override.  A slot keeps its name once taken. */
typedef struct svx_audio_ovr {
	char section[SVX_OVR_SECTION_LEN]; /*!< empty = free slot */
	svx_audio_cfg rx;
	svx_audio_cfg tx;
	int active;                        /*!< 1 = in force */
	int gen;                           /*!< moves at every set, clear of an active entry, lapse */
	struct timeval expires;            /*!< last set + 30 s, on the monotonic clock */
} svx_audio_ovr;

/*! The table and its lock.  Nothing else is locked while it is held. */
extern svx_audio_ovr svx_ovr[SVX_OVR_SLOTS];
extern ast_mutex_t svx_ovr_lock;

#ifdef __cplusplus
/*! Moves by one whenever some entry's generation moves; read on every block
 * without the lock. */
extern std::atomic<int> svx_ovr_gen;
#endif

/*! Slot of section, taking a free one when create is set; -1 when there is
 * none.  Names compare ignoring case, cut to 79 characters; an empty or
 * NULL name has no slot.  The caller holds svx_ovr_lock. */
int svx_audio_ovr_find(const char *section, int create);

/*! Puts rx and tx (NULL counts as all-zero) in force for section for the
 * next 30 seconds.  Returns 1 when stored, 0 when no slot is left. */
int svx_audio_ovr_set(const char *section, const svx_audio_cfg *rx, const svx_audio_cfg *tx);

/*! Appends nrx entries to the rx chain and ntx to the tx chain of
 * section's override in force, which counts as set again (its 30 seconds
 * start anew): so a preview too long for one command line can come in
 * several.  Returns 1 when stored; 0 when no override is in force; -1 when
 * a chain would hold more than SVX_LADSPA_MAX_CHAIN entries, and nothing
 * changes. */
int svx_audio_ovr_append(const char *section, const svx_ladspa_spec *rx, int nrx, const svx_ladspa_spec *tx,
	int ntx);

/*! Ends section's override if one is in force. */
void svx_audio_ovr_clear(const char *section);

/*! Looks section up, lapsing an override whose time has run out.  Stores the
 * entry's generation (0 without an entry) in *gen; when an override is in
 * force copies it to *rx and *tx and returns 1, else returns 0 and leaves
 * them alone. */
int svx_audio_ovr_get(const char *section, int *gen, svx_audio_cfg *rx, svx_audio_cfg *tx);

/*! As svx_audio_ovr_get, and also stores when the override lapses in
 * *expires (zero when none is in force).  expires may be NULL. */
int svx_audio_ovr_get_until(const char *section, int *gen, svx_audio_cfg *rx, svx_audio_cfg *tx,
	struct timeval *expires);

/*! True when a direction must look its override up again: svx_ovr_gen has
 * moved from seen, or the override it runs (lapsing at expires, zero for
 * none) has run out.  Lock-free; reads the clock only while an override is
 * in use. */
int svx_audio_ovr_due(int seen, struct timeval expires);

/*! The voice path's per-block pick-up for one direction of a channel of
 * section: when due, looks the override up and, if the section's generation
 * moved from *gen, reconfigures st from the override's record for this
 * direction (tx != 0 picks the tx record) or from configured.  *seen, *gen
 * and *expires are the direction's memory, all zero for a new channel.
 * Returns 1 when st was reconfigured. */
int svx_audio_ovr_pick_up(const char *section, int tx, svx_audio *st, const svx_audio_cfg *configured,
	int *seen, int *gen, struct timeval *expires);

#ifdef __cplusplus
}
#endif

#endif
