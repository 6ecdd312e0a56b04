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

}  // namespace standin_impl

#endif
