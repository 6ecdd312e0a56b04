/* Host utilities: memory, threads and small helpers. */
#ifndef _ASTERISK_UTILS_H
#define _ASTERISK_UTILS_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include <pthread.h>
#include <stddef.h>

#include "asterisk/compat.h"
#include "asterisk/lock.h"
#include "asterisk/logger.h"
#include "asterisk/strings.h"
#include "asterisk/time.h"

#define ARRAY_LEN(a) (size_t) (sizeof(a) / sizeof(0[a]))

/* Memory.  ast_malloc and kin may fail and return NULL like malloc. */
void *__ast_malloc(size_t size, const char *file, int lineno, const char *func) __attribute__((malloc));
void *__ast_calloc(size_t nmemb, size_t size, const char *file, int lineno, const char *func) __attribute__((malloc));
void *__ast_realloc(void *ptr, size_t size, const char *file, int lineno, const char *func);
char *__ast_strdup(const char *s, const char *file, int lineno, const char *func) __attribute__((malloc));
void __ast_free(void *ptr, const char *file, int lineno, const char *func);
/*! Frees memory that the host handed out through the C library allocator. */
void ast_std_free(void *ptr);

#define ast_malloc(len) __ast_malloc((len), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_calloc(num, len) __ast_calloc((num), (len), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_realloc(p, len) __ast_realloc((p), (len), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_strdup(str) __ast_strdup((str), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_free(ptr) __ast_free((ptr), __FILE__, __LINE__, __PRETTY_FUNCTION__)

/* Threads.  Threads made here are joinable unless attr says otherwise. */
int ast_background_stacksize(void);
#define AST_BACKGROUND_STACKSIZE ast_background_stacksize()

int ast_pthread_create_stack(pthread_t *thread, pthread_attr_t *attr, void *(*start_routine)(void *),
	void *data, size_t stacksize, const char *file, const char *caller, int line, const char *start_fn);

#define ast_pthread_create(a, b, c, d) \
	ast_pthread_create_stack(a, b, c, d, 0, __FILE__, __FUNCTION__, __LINE__, #c)
#define ast_pthread_create_background(a, b, c, d) \
	ast_pthread_create_stack(a, b, c, d, AST_BACKGROUND_STACKSIZE, __FILE__, __FUNCTION__, __LINE__, #c)

#endif
