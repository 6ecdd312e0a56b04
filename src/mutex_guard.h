/* Scoped holding of a host mutex or a channel's lock, for every part of
 * the module. */
#ifndef VESK_MUTEX_GUARD_H
#define VESK_MUTEX_GUARD_H

#include "host_api.h"

/*! Holds a host mutex from construction to destruction. */
class svx_mutex_guard {
public:
	explicit svx_mutex_guard(ast_mutex_t *m) : m_(m) { ast_mutex_lock(m_); }
	~svx_mutex_guard() { ast_mutex_unlock(m_); }
	svx_mutex_guard(const svx_mutex_guard &) = delete;
	svx_mutex_guard &operator=(const svx_mutex_guard &) = delete;

private:
	ast_mutex_t *m_;
};

/*! Holds a channel's lock from construction to destruction (the host's
 * lock is recursive: taking it again on a thread that holds it is fine). */
class svx_channel_guard {
public:
	explicit svx_channel_guard(struct ast_channel *chan) : chan_(chan) { ast_channel_lock(chan_); }
	~svx_channel_guard() { ast_channel_unlock(chan_); }
	svx_channel_guard(const svx_channel_guard &) = delete;
	svx_channel_guard &operator=(const svx_channel_guard &) = delete;

private:
	struct ast_channel *chan_;
};

#endif
