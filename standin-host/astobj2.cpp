/* Reference counting and locking of host objects. */
#include <errno.h>
#include <pthread.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
}
#include "ao2_object.h"
#include "host_log.h"
#include "recursive_mutex.h"

using standin_impl::AoObject;
using standin_impl::host_log;

namespace standin_impl {

// The lock is made recursive, so a thread that already holds it can take it again; for channels,
// report_relock is what makes such a second lock visible.
AoObject::AoObject()
{
	standin::init_recursive_mutex(&lock);
}

AoObject::~AoObject()
{
	// Clearing the magic makes ao2_object refuse this object from here on.
	magic = 0;
	pthread_mutex_destroy(&lock);
}

AoObject *ao2_object(void *p, const char *what)
{
	if (!p) {
		host_log(__LOG_ERROR, "%s: NULL object\n", what);
		return nullptr;
	}
	auto *o = static_cast<AoObject *>(p);
	if (o->magic != AoObject::kMagic) {
		host_log(__LOG_ERROR, "%s: %p is not a live host object\n", what, p);
		return nullptr;
	}
	return o;
}

}  // namespace standin_impl

extern "C" int __ao2_ref(void *o, int delta, const char *tag, const char *file, int line, const char *func)
{
	AoObject *obj = standin_impl::ao2_object(o, "ao2_ref");
	if (!obj) {
		return -1;
	}
	// fetch_add returns the count before the change. With refs at 2 and delta -1, old is 2 and now
	// is 1, so the object stays and 2 is returned.
	int old = obj->refs.fetch_add(delta);
	int now = old + delta;
	if (now > 0) {
		return old;
	}
	// The change is undone, so the count goes back to old. With refs at 0 and delta -1, now is -1,
	// and fetch_sub(-1) brings it back to 0.
	if (now < 0) {
		host_log(__LOG_ERROR, "ao2_ref: reference count of %p went below zero (%s:%d)\n", o,
			file ? file : "?", line);
		obj->refs.fetch_sub(delta);
		return old;
	}
	// A built-in object is put back to one reference, so it stays usable after the unbalanced
	// release.
	if (obj->immortal) {
		host_log(__LOG_ERROR, "ao2_ref: last reference of built-in object %p released (%s:%d)\n", o,
			file ? file : "?", line);
		obj->refs.store(1);
		return old;
	}
	// A count of exactly zero reaches this point; without a destroy hook, the object stays
	// allocated at zero references.
	if (obj->destroy) {
		obj->destroy(obj);
	}
	return old;
}

// Unlike __ao2_ref, a NULL pointer is accepted quietly here and nothing is logged.
extern "C" void __ao2_cleanup(void *obj)
{
	if (obj) {
		__ao2_ref(obj, -1, "", __FILE__, __LINE__, __PRETTY_FUNCTION__);
	}
}

namespace standin_impl {

void object_lock(AoObject *o)
{
	pthread_mutex_lock(&o->lock);
	// Owner and depth are written only after the mutex is taken, so only the holding thread ever
	// changes depth.
	o->owner.store(pthread_self());
	o->depth++;
}

void object_unlock(AoObject *o)
{
	// Owner is cleared before the mutex is released, so the next thread to lock sets its own owner
	// without racing this store.
	if (object_held_by_me(o) && --o->depth == 0) {
		o->owner.store(0);
	}
	pthread_mutex_unlock(&o->lock);
}

int object_trylock(AoObject *o)
{
	int res = pthread_mutex_trylock(&o->lock);
	if (!res) {
		o->owner.store(pthread_self());
		o->depth++;
	}
	return res;
}

int object_held_by_me(const AoObject *o)
{
	// owner is atomic so any thread can compare it; depth is returned only to the owning thread,
	// and every other thread gets 0.
	return pthread_equal(o->owner.load(), pthread_self()) ? o->depth : 0;
}

}  // namespace standin_impl

namespace {

void report_relock(AoObject *obj, const char *file, const char *func, int line)
{
	// The check runs before locking, because once locked the caller would always appear to hold
	// the object.
	if (obj->report_relock && standin_impl::object_held_by_me(obj)) {
		host_log(__LOG_ERROR, "%s:%d %s: %s locked again by the thread that holds it\n", file ? file : "?",
			line, func ? func : "?", obj->describe ? obj->describe(obj) : "object");
	}
}

}  // namespace

extern "C" int __ao2_lock(void *a, enum ao2_lock_req lock_how, const char *file, const char *func, int line, const char *var)
{
	AoObject *obj = standin_impl::ao2_object(a, "ao2_lock");
	if (!obj) {
		return -1;
	}
	report_relock(obj, file, func, line);
	standin_impl::object_lock(obj);
	return 0;
}

extern "C" int __ao2_unlock(void *a, const char *file, const char *func, int line, const char *var)
{
	AoObject *obj = standin_impl::ao2_object(a, "ao2_unlock");
	if (!obj) {
		return -1;
	}
	// An unlock by a thread without the lock returns EPERM and leaves the mutex untouched.
	if (!standin_impl::object_held_by_me(obj)) {
		host_log(__LOG_ERROR, "%s:%d %s: %s unlocked by a thread that does not hold it\n", file ? file : "?",
			line, func ? func : "?", obj->describe ? obj->describe(obj) : "object");
		return EPERM;
	}
	// Depth 1 means this unlock leaves the object free; the hook runs while the object is still
	// held.
	if (obj->on_release && obj->depth == 1) {
		obj->on_release(obj);
	}
	standin_impl::object_unlock(obj);
	return 0;
}

extern "C" int __ao2_trylock(void *a, enum ao2_lock_req lock_how, const char *file, const char *func, int line, const char *var)
{
	AoObject *obj = standin_impl::ao2_object(a, "ao2_trylock");
	if (!obj) {
		return -1;
	}
	report_relock(obj, file, func, line);
	// Because the lock is recursive, the holder's own trylock succeeds and raises depth; another
	// thread's trylock gets a nonzero result.
	return standin_impl::object_trylock(obj);
}
