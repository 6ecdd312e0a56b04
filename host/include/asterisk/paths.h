/* Host directories. */
#ifndef _ASTERISK_PATHS_H
#define _ASTERISK_PATHS_H

#include "asterisk/compat.h"

AST_STANDIN_BEGIN_C

/*! The configuration directory, where vesk.conf lives. */
extern const char *ast_config_AST_CONFIG_DIR;

AST_STANDIN_END_C

#endif
