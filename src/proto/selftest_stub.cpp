/* Placeholder until the protocol self-tests land. */
#include "proto/selftest.h"

extern "C" int svx_proto_self_test(void) { return 0; }
extern "C" int ss_sat_proto_self_test(void) { return 0; }
