/* Module registry: the record a loadable module hands to the host. */
#ifndef _ASTERISK_MODULE_H
#define _ASTERISK_MODULE_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

AST_STANDIN_BEGIN_C

struct ast_module;
struct ast_module_user;
struct ast_channel;

/* FAILURE is the only negative value here, so a result below zero singles it out. */
enum ast_module_load_result {
	AST_MODULE_LOAD_SUCCESS = 0,  /*!< Module loaded and configured */
	AST_MODULE_LOAD_DECLINE = 1,  /*!< Module is not configured */
	AST_MODULE_LOAD_SKIP = 2,     /*!< Module was skipped for some reason (for reloads only) */
	AST_MODULE_LOAD_PRIORITY = 3, /*!< Module is not loaded yet, but is added to priority list */
	AST_MODULE_LOAD_FAILURE = -1, /*!< Module could not be loaded properly */
};

/* The standard C++ record macro sets AST_MODFLAG_LOAD_ORDER. */
enum ast_module_flags {
	AST_MODFLAG_DEFAULT = 0,
	AST_MODFLAG_GLOBAL_SYMBOLS = (1 << 0),
	AST_MODFLAG_LOAD_ORDER = (1 << 1),
};

enum ast_module_load_priority {
	AST_MODPRI_REALTIME_DEPEND = 10,
	AST_MODPRI_CHANNEL_DEPEND = 60,
	AST_MODPRI_CHANNEL_DRIVER = 70,
	AST_MODPRI_DEFAULT = 128,
	AST_MODPRI_DEVSTATE_CONSUMER = 150,
};

enum ast_module_support_level {
	AST_MODULE_SUPPORT_UNKNOWN = 0,
	AST_MODULE_SUPPORT_CORE = 1,
	AST_MODULE_SUPPORT_EXTENDED = 2,
	AST_MODULE_SUPPORT_DEPRECATED = 3,
};

/*! The module-description record; the host fills in \c self on registration. */
struct ast_module_info {
	/* The C++ AST_MODULE_INFO initialises these fields by position, so their order must match that
	   macro's list. Inserting or moving a field shifts every later value into the wrong member,
	   possibly without any compile error when the types still convert. self starts as NULL until
	   the host registers the record. */
	struct ast_module *self;
	enum ast_module_load_result (*load)(void);
	int (*reload)(void);
	int (*unload)(void);
	const char *name;
	const char *description;
	const char *key;
	unsigned int flags;
	const char *buildopt_sum;
	/* This is an unsigned char, so any priority above 255 would be truncated. Every AST_MODPRI
	   value fits. */
	unsigned char load_pri;
	const char *requires;
	const char *optional_modules;
	const char *enhances;
	/* The record macro sets all four reserved pointers to NULL. */
	void *reserved1;
	void *reserved2;
	void *reserved3;
	void *reserved4;
	enum ast_module_support_level support_level;
};

/* The C++ record macro calls these from a constructor and a destructor. Registration therefore
   happens when the shared object is loaded, before load() runs, and unregistration happens when it
   is closed. */
void ast_module_register(const struct ast_module_info *);
void ast_module_unregister(const struct ast_module_info *);

/* Takes the module handle explicitly. The macros below supply it from AST_MODULE_SELF, so each
   reference is charged to the calling module. */
struct ast_module_user *__ast_module_user_add(struct ast_module *, struct ast_channel *);
void __ast_module_user_remove(struct ast_module *, struct ast_module_user *);

#define ASTERISK_GPL_KEY "This paragraph is copyright (c) 2006 by Digium, Inc."

/* The build defines AST_MODULE ("chan_vesk") and AST_MODULE_SELF_SYM
 * (__internal_chan_vesk_self) for each module. */
#if defined(AST_MODULE_SELF_SYM)
struct ast_module *AST_MODULE_SELF_SYM(void);
/* The function generated by the record macro returns __mod_info.self. It is NULL until
   ast_module_register has run for the record. */
#define AST_MODULE_SELF AST_MODULE_SELF_SYM()
#endif

/* These macros depend on AST_MODULE_SELF, which is defined only when the build defines
   AST_MODULE_SELF_SYM. Without it, using them fails to compile. */
#define ast_module_user_add(chan) __ast_module_user_add(AST_MODULE_SELF, chan)
#define ast_module_user_remove(user) __ast_module_user_remove(AST_MODULE_SELF, user)

AST_STANDIN_END_C

#if defined(__cplusplus) || defined(c_plusplus)
/* C++ form: positional initialisation, since C++17 has no designated
 * initialisers in arbitrary order. */
#define AST_MODULE_INFO(keystr, flags_to_set, desc, load_func, unload_func, reload_func, load_pri, support_level) \
	static struct ast_module_info __mod_info = {                        \
		NULL,                                                           \
		load_func,                                                      \
		reload_func,                                                    \
		unload_func,                                                    \
		AST_MODULE,                                                     \
		desc,                                                           \
		keystr,                                                         \
		flags_to_set,                                                   \
		AST_BUILDOPT_SUM,                                               \
		load_pri,                                                       \
		NULL,                                                           \
		NULL,                                                           \
		NULL,                                                           \
		NULL, NULL, NULL, NULL,                                         \
		support_level,                                                  \
	};                                                                  \
	static void __attribute__((constructor)) __reg_module(void)         \
	{                                                                   \
		ast_module_register(&__mod_info);                               \
	}                                                                   \
	static void __attribute__((destructor)) __unreg_module(void)        \
	{                                                                   \
		ast_module_unregister(&__mod_info);                             \
	}                                                                   \
	struct ast_module *AST_MODULE_SELF_SYM(void)                        \
	{                                                                   \
		return __mod_info.self;                                         \
	}                                                                   \
	static const __attribute__((unused)) struct ast_module_info *ast_module_info = &__mod_info

#define AST_MODULE_INFO_STANDARD(keystr, desc)                           \
	AST_MODULE_INFO(keystr, AST_MODFLAG_LOAD_ORDER, desc,                \
		load_module, unload_module, NULL, AST_MODPRI_DEFAULT,            \
		AST_MODULE_SUPPORT_CORE)
#endif

#endif /* _ASTERISK_MODULE_H */
