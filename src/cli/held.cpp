/* Holding channels and trunks for the console commands. */
#include "host_api.h"

#include <strings.h>

#include "mutex_guard.h"
#include "cli/held.h"

// Takes svx_trunks_lock before the trunk's nodes_lock; the destructor releases them in reverse.
svx_trunk_hold::svx_trunk_hold(svx_pvt *p)
{
	ast_mutex_lock(&svx_trunks_lock);
	/* attach and detach write p->trunk under svx_trunks_lock. */
	t_ = p ? p->trunk : NULL;
	if (t_) {
		ast_mutex_lock(&t_->nodes_lock);
	}
}

svx_trunk_hold::~svx_trunk_hold()
{
	if (t_) {
		ast_mutex_unlock(&t_->nodes_lock);
	}
	ast_mutex_unlock(&svx_trunks_lock);
}

// A hold that already has a trunk keeps it. Otherwise the first standing trunk of that section is
// taken, and its nodes_lock is held until the hold ends.
svx_trunk *svx_trunk_hold::standing(const char *section)
{
	if (t_ || !section) {
		return t_;
	}
	for (svx_trunk *t : svx_trunks) {
		if (t && t->standing && !strcasecmp(t->section, section)) {
			t_ = t;
			ast_mutex_lock(&t_->nodes_lock);
			break;
		}
	}
	return t_;
}

// Refs are counted under svx_channels_lock. This lets callers take trunk locks after it is
// released.
int svx_cli_channels_ref(svx_pvt *out[SVX_MAX_CHANNELS])
{
	svx_mutex_guard g(&svx_channels_lock);
	int n = 0;
	for (svx_pvt *p : svx_channels) {
		if (p) {
			p->refs++;
			out[n++] = p;
		}
	}
	return n;
}
