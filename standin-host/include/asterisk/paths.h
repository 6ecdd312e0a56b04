/* Host directories. */
#ifndef _ASTERISK_PATHS_H
#define _ASTERISK_PATHS_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

/*! The configuration directory, where vesk.conf lives. */
extern const char *ast_config_AST_CONFIG_DIR;

#endif
