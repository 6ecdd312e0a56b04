/* Both protocol self-tests pass against this build. */
#include <gtest/gtest.h>

#include "proto/selftest.h"

TEST(ProtoSelfTest, LoadGateChecksPass)
{
	EXPECT_EQ(svx_proto_self_test(), 0);
}

TEST(ProtoSelfTest, SatelliteChecksPass)
{
	EXPECT_EQ(ss_sat_proto_self_test(), 0);
}
