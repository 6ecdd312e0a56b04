/*
 * The C library's allocator is off limits in units that include asterisk.h.
 *
 * The host tracks its own allocations; memory from malloc() and kin must go
 * through ast_std_free(), everything else through ast_malloc()/ast_free().
 * Each blocked name becomes a function-like macro that expands to an
 * undeclared identifier, so a call fails to compile with the reason in the
 * error while a plain mention (`using ::malloc;` in C++ headers) still
 * compiles.  The host's own sources define ASTMM_LIBC as ASTMM_IGNORE before
 * asterisk.h to keep the C library's names.
 */
#ifndef _ASTERISK_ASTMM_H
#define _ASTERISK_ASTMM_H

#ifndef _ASTERISK_H
#error "include asterisk.h, which brings in astmm.h"
#endif

#define ASTMM_BLOCK 0
#define ASTMM_IGNORE 2

#ifndef ASTMM_LIBC
#define ASTMM_LIBC ASTMM_BLOCK
#endif

#if ASTMM_LIBC == ASTMM_BLOCK
#define malloc(size) Do_not_use_malloc__use_ast_malloc[size]
#define calloc(count, size) Do_not_use_calloc__use_ast_calloc[(count) * (size)]
#define realloc(ptr, size) Do_not_use_realloc__use_ast_realloc[(ptr), (size)]
#define free(ptr) Do_not_use_free__use_ast_free_or_ast_std_free_for_remotely_allocated_memory[ptr]
#define strdup(s) Do_not_use_strdup__use_ast_strdup[s]
#define strndup(s, n) Do_not_use_strndup__use_ast_strndup[(s), (n)]
#define asprintf(strp, ...) Do_not_use_asprintf__use_ast_asprintf[strp]
#define vasprintf(strp, fmt, ap) Do_not_use_vasprintf__use_ast_vasprintf[(strp), (fmt), (ap)]
#elif ASTMM_LIBC != ASTMM_IGNORE
#error "ASTMM_LIBC must be ASTMM_BLOCK or ASTMM_IGNORE"
#endif

/*! Stack memory.  Like the host's, the result is a plain void pointer,
 * which C++ does not convert to another pointer type by itself. */
#define ast_alloca(size) __builtin_alloca(size)

#endif /* _ASTERISK_ASTMM_H */
