/* Host mutexes.  Like the host's, they are recursive. */
#ifndef _ASTERISK_LOCK_H
#define _ASTERISK_LOCK_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include <pthread.h>

#include "asterisk/compat.h"

AST_STANDIN_BEGIN_C

struct ast_mutex_info {
	pthread_mutex_t mutex;
};
typedef struct ast_mutex_info ast_mutex_t;

/* PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP is a glibc extension. A mutex defined this way is
   recursive: the thread holding it may lock it again, but must unlock it as many times before
   another thread can take it. */
#define AST_MUTEX_INIT_VALUE { PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP }
#define AST_MUTEX_DEFINE_STATIC(mutex) static ast_mutex_t mutex = AST_MUTEX_INIT_VALUE

/* Each function takes the call site's file, line and function, plus the mutex expression's text.
   The macros below fill these in from __FILE__, __LINE__, __PRETTY_FUNCTION__ and the stringized
   argument. */
int __ast_pthread_mutex_init(int tracking, const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t);
int __ast_pthread_mutex_destroy(const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t);
int __ast_pthread_mutex_lock(const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t);
int __ast_pthread_mutex_trylock(const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t);
int __ast_pthread_mutex_unlock(const char *filename, int lineno, const char *func,
	const char *mutex_name, ast_mutex_t *t);

/* Only init takes the tracking argument, and this macro always passes 1. */
#define ast_mutex_init(pmutex) __ast_pthread_mutex_init(1, __FILE__, __LINE__, __PRETTY_FUNCTION__, #pmutex, pmutex)
#define ast_mutex_destroy(a) __ast_pthread_mutex_destroy(__FILE__, __LINE__, __PRETTY_FUNCTION__, #a, a)
#define ast_mutex_lock(a) __ast_pthread_mutex_lock(__FILE__, __LINE__, __PRETTY_FUNCTION__, #a, a)
#define ast_mutex_unlock(a) __ast_pthread_mutex_unlock(__FILE__, __LINE__, __PRETTY_FUNCTION__, #a, a)
#define ast_mutex_trylock(a) __ast_pthread_mutex_trylock(__FILE__, __LINE__, __PRETTY_FUNCTION__, #a, a)

AST_STANDIN_END_C

#endif
