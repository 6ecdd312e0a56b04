/*
 * Stand-in for the PBX host's top-level header.
 *
 * Every module source includes this first.  The stand-in host is written
 * from the operations the module needs; names and signatures follow the
 * host's public API so the same sources also build against it.
 */
#ifndef _ASTERISK_H
#define _ASTERISK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "asterisk/compat.h"
#include "asterisk/astmm.h"

/* Checksum of the build options; the host compares it at load time. */
#ifndef AST_BUILDOPT_SUM
#define AST_BUILDOPT_SUM "vesk-standin-host"
#endif

#define AST_FILE_MODE 0666

#endif /* _ASTERISK_H */
