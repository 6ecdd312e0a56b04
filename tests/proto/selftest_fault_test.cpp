/* The self-tests under injected faults: each check counts at most one
 * failure, and a failing check does not stop or fail the later ones.
 * svx_parse_tcp is wrapped at link time (-Wl,--wrap) so the frame parser
 * the self-tests call can be made to misreport. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_hook.h"
#include "proto/buf.h"
#include "proto/selftest.h"

namespace {

std::vector<std::string> logged;

void capture(svx_log_level, const char *, int, const char *, const char *text)
{
	logged.push_back(text);
}

enum class frame_fault { none, wrong_type, no_frame };
frame_fault fault = frame_fault::none;

struct fault_scope {
	explicit fault_scope(frame_fault f) { fault = f; }
	~fault_scope() { fault = frame_fault::none; }
};

} // namespace

extern "C" size_t __real_svx_parse_tcp(const uint8_t *in, size_t avail, uint16_t *type,
	const uint8_t **payload, size_t *payload_len);

extern "C" size_t __wrap_svx_parse_tcp(const uint8_t *in, size_t avail, uint16_t *type,
	const uint8_t **payload, size_t *payload_len)
{
	if (fault == frame_fault::no_frame)
		return 0;
	size_t used = __real_svx_parse_tcp(in, avail, type, payload, payload_len);
	if (used && fault == frame_fault::wrong_type)
		*type = static_cast<uint16_t>(*type + 1);
	return used;
}

TEST(ProtoSelfTestFaults, NoFaultNoFailure)
{
	EXPECT_EQ(svx_proto_self_test(), 0);
	EXPECT_EQ(ss_sat_proto_self_test(), 0);
}

/* A frame of another type fails the framing check alone: the Hello payload
 * it carries still parses and verifies. */
TEST(ProtoSelfTestFaults, WrongFrameTypeFailsOnlyTheFramingCheck)
{
	fault_scope f(frame_fault::wrong_type);
	EXPECT_EQ(svx_proto_self_test(), 1); /* the parse check; the short frame still yields nothing */
	EXPECT_EQ(ss_sat_proto_self_test(), 1);
}

/* With no frame at all there is no Hello payload either: the framing check
 * and the Hello check fail, every later check still runs and passes. */
TEST(ProtoSelfTestFaults, NoFrameFailsFramingAndHelloOnly)
{
	fault_scope f(frame_fault::no_frame);
	EXPECT_EQ(svx_proto_self_test(), 1);
	EXPECT_EQ(ss_sat_proto_self_test(), 2);
}

/* The load gate only counts failures; the log names each failed check. */
TEST(ProtoSelfTestFaults, EachFailedCheckIsNamedInTheLog)
{
	logged.clear();
	svx_log_hook_set(capture);
	{
		fault_scope f(frame_fault::wrong_type);
		EXPECT_EQ(svx_proto_self_test(), 1);
	}
	EXPECT_EQ(svx_proto_self_test(), 0);
	svx_log_hook_set(nullptr);
	EXPECT_EQ(logged, std::vector<std::string>{"VESK: protocol self-test: frame parsing check failed\n"});
}
