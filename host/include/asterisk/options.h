/* Host-wide options. */
#ifndef _ASTERISK_OPTIONS_H
#define _ASTERISK_OPTIONS_H

#include "asterisk/logger.h"

#endif
