/* Placeholder until the trunk registry lands: there are no trunks. */
#include "trunk/trunk.h"

extern "C" void trunk_stop_all(void)
{
}
