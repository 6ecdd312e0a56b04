/* The host's locks are recursive, like the mutexes it hands to modules. */
#ifndef STANDIN_RECURSIVE_MUTEX_H
#define STANDIN_RECURSIVE_MUTEX_H

#include <pthread.h>

namespace standin {

/* Initialises m as a recursive mutex; pthread_mutex_init's result. */
inline int init_recursive_mutex(pthread_mutex_t *m)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	int res = pthread_mutex_init(m, &attr);
	pthread_mutexattr_destroy(&attr);
	return res;
}

/* Holds a pthread mutex for a scope. */
class ScopedLock {
public:
	explicit ScopedLock(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
	~ScopedLock() { pthread_mutex_unlock(&m_); }
	ScopedLock(const ScopedLock &) = delete;
	ScopedLock &operator=(const ScopedLock &) = delete;

private:
	pthread_mutex_t &m_;
};

}  // namespace standin

#endif
