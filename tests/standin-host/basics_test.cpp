/* Logging, verbosity, mutexes, threads, the movable clock and strings. */
#include <gtest/gtest.h>

#include "standin-host/stack_string.h"

#include <atomic>

extern "C" {
#include "asterisk.h"
#include "asterisk/lock.h"
#include "asterisk/logger.h"
#include "asterisk/strings.h"
#include "asterisk/time.h"
#include "asterisk/utils.h"
}
#include "standin/host.h"

namespace {

// Each test starts with an empty log and verbosity 0. Each test ends with the real clock back and
// verbosity 0, so a frozen or advanced clock or a raised verbosity set by one test does not carry
// into the next.
class HostBasics : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::log_clear();
		standin::set_verbosity(0);
	}
	void TearDown() override
	{
		standin::clock_real();
		standin::set_verbosity(0);
	}
};

TEST_F(HostBasics, LogLinesAreKeptWithLevelAndExactText)
{
	ast_log(LOG_NOTICE, "a %d\n", 1);
	ast_log(LOG_ERROR, "b %s\n", "two");
	auto lines = standin::log_lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].level, __LOG_NOTICE);
	EXPECT_EQ(lines[0].text, "a 1\n");
	EXPECT_EQ(lines[1].level, __LOG_ERROR);
	// log_has compares the whole stored text, so "b two" without its trailing newline does not
	// match; log_contains matches any substring of a line.
	EXPECT_TRUE(standin::log_has("b two\n"));
	EXPECT_FALSE(standin::log_has("b two"));
	EXPECT_TRUE(standin::log_contains("two"));
	standin::log_clear();
	EXPECT_TRUE(standin::log_lines().empty());
}

TEST_F(HostBasics, LongLogLineIsNotCut)
{
	// The line is 5000 characters long, and the check expects the stored text to be the whole
	// formatted string with its newline, not a prefix of it.
	std::string big(5000, 'x');
	ast_log(LOG_WARNING, "%s\n", big.c_str());
	EXPECT_TRUE(standin::log_has(big + "\n"));
}

TEST_F(HostBasics, VerboseMessagesPassTheVerbosityGate)
{
	// At verbosity 0, level 2 and level 3 messages are dropped, both through the macro and through
	// the direct __ast_verbose call. After raising verbosity to 2, level 2 passes and level 3 is
	// still dropped, so a message is kept only when its level is at most the set verbosity.
	ast_verb(2, "hidden\n");
	__ast_verbose(__FILE__, __LINE__, "f", 3, "direct hidden\n");
	EXPECT_TRUE(standin::log_lines().empty());
	standin::set_verbosity(2);
	ast_verb(2, "shown %d\n", 2);
	ast_verb(3, "still hidden\n");
	auto lines = standin::log_lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, __LOG_VERBOSE);
	EXPECT_EQ(lines[0].verbose_level, 2);
	EXPECT_EQ(lines[0].text, "shown 2\n");
}

TEST_F(HostBasics, MutexIsRecursive)
{
	ast_mutex_t m;
	ASSERT_EQ(ast_mutex_init(&m), 0);
	// The same thread locks twice and then trylocks, and all three succeed, so the mutex counts
	// nested locks; the three unlocks balance them before destroy.
	ASSERT_EQ(ast_mutex_lock(&m), 0);
	ASSERT_EQ(ast_mutex_lock(&m), 0);
	EXPECT_EQ(ast_mutex_trylock(&m), 0);
	EXPECT_EQ(ast_mutex_unlock(&m), 0);
	EXPECT_EQ(ast_mutex_unlock(&m), 0);
	EXPECT_EQ(ast_mutex_unlock(&m), 0);
	EXPECT_EQ(ast_mutex_destroy(&m), 0);

	// The statically defined mutex behaves the same way: relocking from the owning thread must not
	// deadlock.
	AST_MUTEX_DEFINE_STATIC(sm);
	ASSERT_EQ(ast_mutex_lock(&sm), 0);
	EXPECT_EQ(ast_mutex_lock(&sm), 0);
	ast_mutex_unlock(&sm);
	ast_mutex_unlock(&sm);
}

// Thread body: it increments the shared counter and returns its argument, so the join can check
// that the thread's return value reaches the caller.
void *bump(void *arg)
{
	static_cast<std::atomic<int> *>(arg)->fetch_add(1);
	return arg;
}

TEST_F(HostBasics, ThreadsAreJoinable)
{
	std::atomic<int> counter{0};
	pthread_t t;
	ASSERT_EQ(ast_pthread_create_background(&t, NULL, bump, &counter), 0);
	void *ret = nullptr;
	ASSERT_EQ(pthread_join(t, &ret), 0);
	EXPECT_EQ(ret, &counter);
	EXPECT_EQ(counter.load(), 1);
	EXPECT_EQ(ast_background_stacksize(), 496 * 1024);
}

TEST_F(HostBasics, MemoryHelpers)
{
	char *s = ast_strdup("abc");
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "abc");
	ast_free(s);
	EXPECT_EQ(ast_strdup(NULL), nullptr);
	int *z = static_cast<int *>(ast_calloc(4, sizeof(int)));
	ASSERT_NE(z, nullptr);
	// calloc memory is zeroed, so the last of the four ints reads 0.
	EXPECT_EQ(z[3], 0);
	z = static_cast<int *>(ast_realloc(z, 8 * sizeof(int)));
	ASSERT_NE(z, nullptr);
	ast_free(z);
	// Memory from ast_malloc is released with ast_std_free here, so the two must work on the same
	// heap.
	ast_std_free(ast_malloc(3));
}

TEST_F(HostBasics, FrozenClockMovesOnlyWhenAdvanced)
{
	// Once frozen, two reads of ast_tvnow compare equal. Advancing by 180000 ms moves the clock by
	// exactly that much, and 1 ms more gives 180001.
	standin::clock_freeze();
	EXPECT_TRUE(standin::clock_is_frozen());
	struct timeval a = ast_tvnow();
	struct timeval b = ast_tvnow();
	EXPECT_EQ(ast_tvcmp(a, b), 0);
	standin::clock_advance_ms(180000);
	EXPECT_EQ(ast_tvdiff_ms(ast_tvnow(), a), 180000);
	standin::clock_advance_ms(1);
	EXPECT_EQ(ast_tvdiff_ms(ast_tvnow(), a), 180001);
	// After clock_real the clock is less than 5 s from the frozen start, so the 180001 ms of
	// advance are dropped rather than kept as an offset.
	standin::clock_real();
	EXPECT_FALSE(standin::clock_is_frozen());
	EXPECT_LT(std::llabs(static_cast<long long>(ast_tvdiff_ms(ast_tvnow(), a))), 5000);
}

TEST_F(HostBasics, RunningClockCanBeMovedForward)
{
	struct timeval before = ast_tvnow();
	// On a running clock the advance adds an offset, so the reading is at least 10000 ms later and
	// stays under 15000, which leaves 5 s for real time to pass. TearDown's clock_real removes the
	// offset again.
	standin::clock_advance_ms(10000);
	int64_t d = ast_tvdiff_ms(ast_tvnow(), before);
	EXPECT_GE(d, 10000);
	EXPECT_LT(d, 15000);
}

TEST_F(HostBasics, TimevalArithmeticCarries)
{
	// 1.9 s + 0.2 s gives 1100000 us, which carries into 2 s and 100000 us. 2.1 s - 0.2 s borrows
	// a second to give 1 s and 900000 us. 5.0 s - 3.5 s is 1500 ms.
	struct timeval s = ast_tvadd(ast_tv(1, 900000), ast_tv(0, 200000));
	EXPECT_EQ(s.tv_sec, 2);
	EXPECT_EQ(s.tv_usec, 100000);
	struct timeval d = ast_tvsub(ast_tv(2, 100000), ast_tv(0, 200000));
	EXPECT_EQ(d.tv_sec, 1);
	EXPECT_EQ(d.tv_usec, 900000);
	EXPECT_EQ(ast_tvdiff_ms(ast_tv(5, 0), ast_tv(3, 500000)), 1500);
}

TEST_F(HostBasics, TruthTests)
{
	struct Case {
		const char *text;
		bool is_true;
		bool is_false;
	};
	// Matching ignores case ("TRUE", "On", "OFF") but is otherwise exact: a leading space, the
	// empty string and "2" are neither true nor false.
	const Case cases[] = {
		{"yes", true, false}, {"TRUE", true, false}, {"y", true, false}, {"t", true, false},
		{"1", true, false}, {"On", true, false}, {"no", false, true}, {"False", false, true},
		{"n", false, true}, {"f", false, true}, {"0", false, true}, {"OFF", false, true},
		{"", false, false}, {"maybe", false, false}, {" yes", false, false}, {"2", false, false},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(ast_true(c.text) != 0, c.is_true) << c.text;
		EXPECT_EQ(ast_false(c.text) != 0, c.is_false) << c.text;
	}
	EXPECT_EQ(ast_true(NULL), 0);
	EXPECT_EQ(ast_false(NULL), 0);
}

TEST_F(HostBasics, HeapStringGrows)
{
	// The string is created with room for 4 bytes and grows without limit (0) to hold "hello world
	// 42", which is 14 characters plus the terminator, hence a size of at least 15.
	struct ast_str *s = ast_str_create(4);
	ASSERT_NE(s, nullptr);
	ast_str_set(&s, 0, "%s", "hello");
	ast_str_append(&s, 0, " %s %d", "world", 42);
	EXPECT_STREQ(ast_str_buffer(s), "hello world 42");
	EXPECT_EQ(ast_str_strlen(s), 14u);
	EXPECT_GE(ast_str_size(s), 15u);
	ast_str_reset(s);
	EXPECT_STREQ(ast_str_buffer(s), "");
	ast_free(s);

	/* A positive limit caps growth: 5 bytes hold four characters. */
	s = ast_str_create(2);
	ASSERT_NE(s, nullptr);
	ast_str_append(&s, 5, "%s", "abcdefgh");
	EXPECT_STREQ(ast_str_buffer(s), "abcd");
	ast_free(s);
}

TEST_F(HostBasics, StackStringIsCutAtItsSize)
{
	char text[16];
	size_t len = 0;
	// Although text has room for 15 characters, the expected result is seven, so the cut under
	// test is the one made inside stack_string_fill.
	stack_string_fill(text, sizeof(text), &len);
	EXPECT_STREQ(text, "abcdefg");
	EXPECT_EQ(len, 7u);
}

TEST_F(HostBasics, CopyStringTerminates)
{
	char buf[4];
	// A 4-byte buffer holds three characters and the terminator, so "abcdef" becomes "abc".
	ast_copy_string(buf, "abcdef", sizeof(buf));
	EXPECT_STREQ(buf, "abc");
}

}  // namespace
