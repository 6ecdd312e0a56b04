/* Scoped holding of a host mutex, for every part of the module. */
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

#endif
