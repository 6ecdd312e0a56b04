/* Reference-counted host objects (formats, capability sets, channels). */
#ifndef _ASTERISK_ASTOBJ2_H
#define _ASTERISK_ASTOBJ2_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

/*! Adjusts the reference count of a host object; returns the old count. */
int __ao2_ref(void *o, int delta, const char *tag, const char *file, int line, const char *func);
/*! Drops one reference; NULL is accepted and ignored. */
void __ao2_cleanup(void *obj);
/* Which lock of the object is wanted; the stand-in's objects have a mutex
 * only, so every kind takes it. */
enum ao2_lock_req {
	AO2_LOCK_REQ_MUTEX,
	AO2_LOCK_REQ_RDLOCK,
	AO2_LOCK_REQ_WRLOCK,
};
int __ao2_lock(void *a, enum ao2_lock_req lock_how, const char *file, const char *func, int line, const char *var);
int __ao2_unlock(void *a, const char *file, const char *func, int line, const char *var);
/*! Locks without waiting; 0 when the lock was taken. */
int __ao2_trylock(void *a, enum ao2_lock_req lock_how, const char *file, const char *func, int line, const char *var);

#define ao2_ref(o, delta) __ao2_ref((o), (delta), "", __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ao2_cleanup(obj) __ao2_cleanup(obj)
#define ao2_bump(obj) ({ __typeof__(obj) __obj_ao2_bump = (obj); if (__obj_ao2_bump) ao2_ref(__obj_ao2_bump, +1); __obj_ao2_bump; })
#define ao2_lock(a) __ao2_lock(a, AO2_LOCK_REQ_MUTEX, __FILE__, __PRETTY_FUNCTION__, __LINE__, #a)
#define ao2_unlock(a) __ao2_unlock(a, __FILE__, __PRETTY_FUNCTION__, __LINE__, #a)
#define ao2_trylock(a) __ao2_trylock(a, AO2_LOCK_REQ_MUTEX, __FILE__, __PRETTY_FUNCTION__, __LINE__, #a)

#endif
