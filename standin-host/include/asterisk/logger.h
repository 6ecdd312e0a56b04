/* Host logger: leveled log lines and verbosity-gated verbose messages. */
#ifndef _ASTERISK_LOGGER_H
#define _ASTERISK_LOGGER_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

AST_STANDIN_BEGIN_C

#define _A_ __FILE__, __LINE__, __PRETTY_FUNCTION__

#define __LOG_DEBUG   0
#define __LOG_TRACE   1
#define __LOG_NOTICE  2
#define __LOG_WARNING 3
#define __LOG_ERROR   4
#define __LOG_VERBOSE 5
#define __LOG_DTMF    6

#define LOG_DEBUG   __LOG_DEBUG, _A_
#define LOG_TRACE   __LOG_TRACE, _A_
#define LOG_NOTICE  __LOG_NOTICE, _A_
#define LOG_WARNING __LOG_WARNING, _A_
#define LOG_ERROR   __LOG_ERROR, _A_
#define LOG_VERBOSE __LOG_VERBOSE, _A_
#define LOG_DTMF    __LOG_DTMF, _A_

void ast_log(int level, const char *file, int line, const char *function, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));

/* Unlike ast_log, the level comes after the file, line and function, so it cannot take a LOG_*
   macro. */
void __ast_verbose(const char *file, int line, const char *func, int level, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));

/*! The host's verbosity; verbose messages of a higher level are dropped. */
extern int ast_verb_sys_level;

/* A message passes when its level is at or below the system level. At level 0, only ast_verb(0,
   ...) prints. */
#define VERBOSITY_ATLEAST(level) ((level) <= ast_verb_sys_level)

/* The do/while(0) wrapper makes the macro a single statement after an unbraced if. The format
   arguments are evaluated only when the level check passes. */
#define ast_verb(level, ...)                                                      \
	do {                                                                          \
		if (VERBOSITY_ATLEAST(level)) {                                           \
			__ast_verbose(__FILE__, __LINE__, __PRETTY_FUNCTION__, level, __VA_ARGS__); \
		}                                                                         \
	} while (0)

/* ast_debug expands to nothing, so its arguments are never evaluated and no debug output appears
   at any verbosity. */
#define ast_debug(level, ...) do { } while (0)

AST_STANDIN_END_C

#endif
