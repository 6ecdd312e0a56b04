/* Bridges as a channel driver sees them: the two-party bridge a channel is
 * in and its peer there. */
#ifndef VESK_STANDIN_ASTERISK_BRIDGE_H
#define VESK_STANDIN_ASTERISK_BRIDGE_H

#include "asterisk/astobj2.h"
#include "asterisk/channel.h"

struct ast_bridge;

/*! The bridge's lock: 0 when taken, as ao2_trylock. */
#define ast_bridge_trylock(bridge) _ast_bridge_trylock(bridge, __FILE__, __PRETTY_FUNCTION__, __LINE__, #bridge)
static inline int _ast_bridge_trylock(struct ast_bridge *bridge, const char *file, const char *function, int line,
	const char *var)
{
	return __ao2_trylock(bridge, AO2_LOCK_REQ_MUTEX, file, function, line, var);
}

#define ast_bridge_unlock(bridge) _ast_bridge_unlock(bridge, __FILE__, __PRETTY_FUNCTION__, __LINE__, #bridge)
static inline void _ast_bridge_unlock(struct ast_bridge *bridge, const char *file, const char *function, int line,
	const char *var)
{
	__ao2_unlock(bridge, file, function, line, var);
}

/*! The other channel of a two-party bridge, referenced; NULL when chan is
 * in no bridge or the bridge holds more or fewer than two.  The bridge is
 * locked by the caller. */
struct ast_channel *ast_bridge_peer_nolock(struct ast_bridge *bridge, struct ast_channel *chan);

#endif
