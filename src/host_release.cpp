/*
 * Refusing a host release the module was not built for, before anything is
 * registered: the layout of what the module hands the host is only known
 * to match in the release whose headers it was compiled against.
 */
#include "host_api.h"

#include "host_release.h"

#include <ctype.h>
#include <string.h>

int svx_release_major(const char *version)
{
	if (!version) {
		return -1;
	}
	/* A build from a git checkout calls itself GIT-<branch>-<commit>. */
	if (!strncmp(version, "GIT-", 4)) {
		version += 4;
	}
	int major = 0;
	const char *p = version;
	for (; isdigit(static_cast<unsigned char>(*p)) && p - version < 4; p++) {
		major = major * 10 + (*p - '0');
	}
	if (p == version || (*p != '\0' && *p != '.' && *p != '-')) {
		return -1;
	}
	return major;
}

int svx_host_release_check(void)
{
	const char *running = ast_get_version();
	const int major = svx_release_major(running);
	if (major == VESK_HOST_RELEASE) {
		return 0;
	}
	if (VESK_HOST_RELEASE_SUPPORTED(major)) {
		ast_log(LOG_ERROR,
			"VESK: this chan_vesk.so is built for Asterisk %d and cannot run in Asterisk %s; "
			"build it against that release's headers (supported: Asterisk " VESK_HOST_RELEASES_TEXT ")\n",
			VESK_HOST_RELEASE, running);
	} else {
		ast_log(LOG_ERROR,
			"VESK: Asterisk %s is not supported; chan_vesk runs in Asterisk " VESK_HOST_RELEASES_TEXT "\n",
			running && *running ? running : "(no version)");
	}
	return -1;
}
