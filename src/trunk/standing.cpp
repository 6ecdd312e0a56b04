/* Standing start-up.  No standing sections are started yet. */
#include "trunk/standing.h"

extern "C" void svx_standing_up(void)
{
}
