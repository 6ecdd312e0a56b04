/* Host-wide options. */
#ifndef _ASTERISK_OPTIONS_H
#define _ASTERISK_OPTIONS_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/logger.h"

#endif
