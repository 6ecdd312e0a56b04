/* Stand-by worker until the link worker lands: it holds no connection and
 * only waits for the trunk to be stopped. */
#include "host_api.h"

#include <unistd.h>

#include "trunk/trunk.h"
#include "trunk/worker.h"

extern "C" void *svx_worker(void *arg)
{
	svx_trunk *t = static_cast<svx_trunk *>(arg);
	while (t->running) {
		usleep(10 * 1000);
	}
	return NULL;
}
