/* Runs both protocol self-tests; the exit status is the number of failed
 * checks.  Used under a leak checker. */
#include <stdio.h>

#include "proto/selftest.h"

int main()
{
	int proto = svx_proto_self_test();
	int sat = ss_sat_proto_self_test();
	printf("protocol self-test: %d failed, satellite self-test: %d failed\n", proto, sat);
	return proto + sat;
}
