/* Inside the host: the header every reference-counted host object
 * (format, capability set, channel) starts with. */
#ifndef VESK_HOST_AO2_OBJECT_H
#define VESK_HOST_AO2_OBJECT_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

namespace standin_impl {

struct AoObject {
	static constexpr uint32_t kMagic = 0xa0b2c3d4u;

	uint32_t magic = kMagic;
	std::atomic<int> refs{1};
	/* Built-in objects (the format cache) are never freed; an unbalanced
	 * release of one is logged and ignored. */
	bool immortal = false;
	pthread_mutex_t lock;
	/* Who holds the lock and how often, so the host can tell a module
	 * that locks an object it already holds, or returns it locked. */
	std::atomic<pthread_t> owner{0};
	int depth = 0; /* changed only by the owner */
	/* Set for channels: a module taking a lock its thread already holds
	 * is reported (the host's recursive lock would hide it). */
	bool report_relock = false;
	/* Names the object in reports. */
	const char *(*describe)(const AoObject *self) = nullptr;
	/* Called as a module's unlock is about to leave the object free. */
	void (*on_release)(AoObject *self) = nullptr;
	/* Frees the whole object; called when the last reference goes. */
	void (*destroy)(AoObject *self) = nullptr;

	AoObject();
	~AoObject();
	AoObject(const AoObject &) = delete;
	AoObject &operator=(const AoObject &) = delete;
};

/* The object behind a module-side pointer, or nullptr (logged) when the
 * pointer is not a live host object. */
AoObject *ao2_object(void *p, const char *what);

/* The host's own locking of an object: never reported as a relock. */
void object_lock(AoObject *o);
void object_unlock(AoObject *o);
/* 0 when taken, as pthread_mutex_trylock. */
int object_trylock(AoObject *o);
/* How often the calling thread holds o's lock (0: not at all). */
int object_held_by_me(const AoObject *o);

}  // namespace standin_impl

#endif
