/* Live audio override table and the voice path's pick-up of changes. */
#include "host_api.h"

#include "audio/override.h"

#include <string.h>
#include <strings.h>

#include "audio/ladspa_index.h"
#include "mutex_guard.h"
#include "trunk/mono_clock.h"

svx_audio_ovr svx_ovr[SVX_OVR_SLOTS];
ast_mutex_t svx_ovr_lock = AST_MUTEX_INIT_VALUE;
std::atomic<int> svx_ovr_gen{0};

namespace {

/* Name as stored: cut to the field size less one, letter case ignored as
 * the host ignores it in category names. */
bool same_name(const char *stored, const char *name)
{
	const size_t max = SVX_OVR_SECTION_LEN - 1;
	return strncasecmp(stored, name, max) == 0 && strnlen(name, max) == strlen(stored);
}

/* The clock of the lapse: monotonic, so that setting the time of day
 * neither stretches nor cuts a preview. */
struct timeval now()
{
	const int64_t ms = svx_mono_ms();
	struct timeval tv;
	tv.tv_sec = (time_t) (ms / 1000);
	tv.tv_usec = (suseconds_t) (ms % 1000) * 1000;
	return tv;
}

bool lapsed(const struct timeval &expires, const struct timeval &at)
{
	return ast_tvdiff_ms(at, expires) >= 1;
}

/* A generation step of one entry; the lock is held. */
void bump(svx_audio_ovr *e)
{
	e->gen++;
	svx_ovr_gen.fetch_add(1);
}

}  // namespace

extern "C" int svx_audio_ovr_find(const char *section, int create)
{
	if (!section || !section[0])
		return -1;
	int free_slot = -1;
	for (int i = 0; i < SVX_OVR_SLOTS; i++) {
		if (!svx_ovr[i].section[0]) {
			if (free_slot < 0)
				free_slot = i;
		} else if (same_name(svx_ovr[i].section, section)) {
			return i;
		}
	}
	if (!create || free_slot < 0)
		return -1;
	svx_audio_ovr *e = &svx_ovr[free_slot];
	strncpy(e->section, section, SVX_OVR_SECTION_LEN - 1);
	e->section[SVX_OVR_SECTION_LEN - 1] = '\0';
	return free_slot;
}

extern "C" int svx_audio_ovr_set(const char *section, const svx_audio_cfg *rx, const svx_audio_cfg *tx)
{
	/* Find the plug-ins here, on the console thread, so that the voice
	 * paths picking the override up only instantiate them. */
	svx_ladspa_index_prepare();
	svx_mutex_guard lock(&svx_ovr_lock);
	int slot = svx_audio_ovr_find(section, 1);
	if (slot < 0)
		return 0;
	svx_audio_ovr *e = &svx_ovr[slot];
	if (rx)
		e->rx = *rx;
	else
		memset(&e->rx, 0, sizeof(e->rx));
	if (tx)
		e->tx = *tx;
	else
		memset(&e->tx, 0, sizeof(e->tx));
	e->active = 1;
	e->expires = ast_tvadd(now(), ast_tv(SVX_OVR_LIFETIME_MS / 1000, 0));
	bump(e);
	return 1;
}

namespace {

/* Appends n entries to cfg's chain; false (and nothing changed) when the
 * chain would hold more than it can. */
bool append_chain(svx_audio_cfg *cfg, const svx_ladspa_spec *specs, int n)
{
	if (n <= 0)
		return true;
	if (!specs || cfg->ladspa_count + n > SVX_LADSPA_MAX_CHAIN)
		return false;
	memcpy(&cfg->ladspa[cfg->ladspa_count], specs, sizeof(*specs) * (size_t)n);
	cfg->ladspa_count += n;
	return true;
}

}  // namespace

extern "C" int svx_audio_ovr_append(const char *section, const svx_ladspa_spec *rx, int nrx,
	const svx_ladspa_spec *tx, int ntx)
{
	svx_ladspa_index_prepare();
	svx_mutex_guard lock(&svx_ovr_lock);
	int slot = svx_audio_ovr_find(section, 0);
	if (slot < 0)
		return 0;
	svx_audio_ovr *e = &svx_ovr[slot];
	if (e->active && lapsed(e->expires, now())) {
		e->active = 0;
		bump(e);
	}
	if (!e->active)
		return 0;
	svx_audio_cfg new_rx = e->rx, new_tx = e->tx;
	if (!append_chain(&new_rx, rx, nrx) || !append_chain(&new_tx, tx, ntx))
		return -1;
	e->rx = new_rx;
	e->tx = new_tx;
	e->expires = ast_tvadd(now(), ast_tv(SVX_OVR_LIFETIME_MS / 1000, 0));
	bump(e);
	return 1;
}

extern "C" void svx_audio_ovr_clear(const char *section)
{
	svx_mutex_guard lock(&svx_ovr_lock);
	int slot = svx_audio_ovr_find(section, 0);
	if (slot < 0 || !svx_ovr[slot].active)
		return;
	svx_ovr[slot].active = 0;
	bump(&svx_ovr[slot]);
}

extern "C" int svx_audio_ovr_get_until(const char *section, int *gen, svx_audio_cfg *rx, svx_audio_cfg *tx,
	struct timeval *expires)
{
	int result = 0;
	int g = 0;
	struct timeval until = {0, 0};
	{
		svx_mutex_guard lock(&svx_ovr_lock);
		int slot = svx_audio_ovr_find(section, 0);
		if (slot >= 0) {
			svx_audio_ovr *e = &svx_ovr[slot];
			if (e->active && lapsed(e->expires, now())) {
				e->active = 0;
				bump(e);
			}
			if (e->active) {
				if (rx)
					*rx = e->rx;
				if (tx)
					*tx = e->tx;
				until = e->expires;
				result = 1;
			}
			g = e->gen;
		}
	}
	if (gen)
		*gen = g;
	if (expires)
		*expires = until;
	return result;
}

extern "C" int svx_audio_ovr_get(const char *section, int *gen, svx_audio_cfg *rx, svx_audio_cfg *tx)
{
	return svx_audio_ovr_get_until(section, gen, rx, tx, NULL);
}

extern "C" int svx_audio_ovr_due(int seen, struct timeval expires)
{
	if (svx_ovr_gen.load(std::memory_order_relaxed) != seen)
		return 1;
	return !ast_tvzero(expires) && lapsed(expires, now());
}

extern "C" int svx_audio_ovr_pick_up(const char *section, int tx, svx_audio *st, const svx_audio_cfg *configured,
	int *seen, int *gen, struct timeval *expires)
{
	if (!seen || !gen || !expires || !svx_audio_ovr_due(*seen, *expires))
		return 0;
	*seen = svx_ovr_gen.load();
	svx_audio_cfg rx_cfg, tx_cfg;
	int g = 0;
	int found = svx_audio_ovr_get_until(section, &g, &rx_cfg, &tx_cfg, expires);
	if (g == *gen)
		return 0;
	svx_audio_init_cfg(st, found ? (tx ? &tx_cfg : &rx_cfg) : configured);
	*gen = g;
	return 1;
}
