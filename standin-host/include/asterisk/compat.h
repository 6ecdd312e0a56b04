/* Portability glue shared by the stand-in host headers. */
#ifndef _ASTERISK_COMPAT_H
#define _ASTERISK_COMPAT_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#if defined(__cplusplus) || defined(c_plusplus)
/* Under C++ the declarations are wrapped in extern "C", so test code links against the same
   unmangled symbols that C modules use. */
#define AST_STANDIN_BEGIN_C extern "C" {
#define AST_STANDIN_END_C }
#else
#define AST_STANDIN_BEGIN_C
#define AST_STANDIN_END_C
#endif

#ifndef attribute_unused
/* Defined only when no earlier definition exists. */
#define attribute_unused __attribute__((unused))
#endif

#endif
