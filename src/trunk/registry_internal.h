/* Registry steps shared by the files of the trunk registry only. */
#ifndef VESK_TRUNK_REGISTRY_INTERNAL_H
#define VESK_TRUNK_REGISTRY_INTERNAL_H

#include "trunk/trunk.h"

/*! Takes t out of the trunk table; the caller holds svx_trunks_lock. */
void trunk_unlist_locked(svx_trunk *t);
/*! Destroys t's locks and frees it; its worker must be gone. */
void trunk_free(svx_trunk *t);
/*! True from unload on (trunk_registry_close): nothing attaches then.  The
 * caller holds svx_trunks_lock. */
bool trunk_registry_closed_locked(void);

#endif
