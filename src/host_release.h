/*
 * The Asterisk release the module runs in, against the one it was built
 * for (VESK_HOST_RELEASE, see host_api.h).
 */
#ifndef VESK_HOST_RELEASE_H
#define VESK_HOST_RELEASE_H

/*! The major number of a host version text: "22.10.1" and "GIT-22-abc123"
 * give 22, "20.7-cert5" gives 20; -1 when the text names no release. */
int svx_release_major(const char *version);

/*! Checks the running host (ast_get_version) against the release this
 * module was built for.  0 when they are the same major number; otherwise
 * logs one error line naming the supported releases and returns -1. */
int svx_host_release_check(void);

#endif
