/* The origination list: TGs rung on a standing trunk and not yet ended. */
#include "host_api.h"

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "trunk/standing.h"
#include "trunk/trunk.h"

void svx_orig_clear_locked(svx_trunk *t, uint32_t tg)
{
	for (int i = 0; i < t->orig_count; i++) {
		if ((uint32_t) t->orig_tgs[i] == tg) {
			// The last entry fills the gap, so order is not kept; only the first match goes, e.g.
			// [5,7,9] clearing 5 leaves [9,7].
			t->orig_tgs[i] = t->orig_tgs[--t->orig_count];
			return;
		}
	}
}

void svx_orig_clear(svx_trunk *t, uint32_t tg)
{
	svx_mutex_guard g(&t->nodes_lock);
	svx_orig_clear_locked(t, tg);
}

void svx_orig_forget_uncarried_locked(svx_trunk *t)
{
	// i advances only on a kept entry: the entry moved into slot i is checked next.
	for (int i = 0; i < t->orig_count;) {
		bool carried = false;
		for (const svx_pvt *p : t->nodes) {
			carried |= p && p->tg == (uint32_t) t->orig_tgs[i];
		}
		if (carried) {
			i++;
		} else {
			t->orig_tgs[i] = t->orig_tgs[--t->orig_count];
		}
	}
}
