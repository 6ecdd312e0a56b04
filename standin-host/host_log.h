/* Inside the host: log lines the host itself writes (not through the
 * module-facing macros, which would name host files and lines). */
#ifndef VESK_HOST_LOG_H
#define VESK_HOST_LOG_H

extern "C" {
#include "asterisk/logger.h"
#include "asterisk/strings.h"
}

namespace standin_impl {

/* Records a line at the given level (__LOG_NOTICE ...), printf style. */
void host_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace standin_impl

#endif
