/* Formats, capability sets, frames and the channel frame queue. */
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
#include "asterisk/format_cache.h"
#include "asterisk/format_cap.h"
#include "asterisk/utils.h"
#include "asterisk/frame.h"
}
#include "standin/host.h"

namespace {

// SetUp records how many capability sets and channels are live. TearDown requires the same counts,
// so each test must release everything it allocates; any logged ao2_ref complaint also fails the
// test.
class HostMedia : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::reset();
		caps_ = standin::live_format_caps();
		chans_ = standin::live_channels();
	}
	void TearDown() override
	{
		EXPECT_EQ(standin::live_format_caps(), caps_);
		EXPECT_EQ(standin::live_channels(), chans_);
		EXPECT_FALSE(standin::log_contains("ao2_ref")) << "reference counting errors were logged";
	}
	int caps_ = 0;
	int chans_ = 0;
};

TEST_F(HostMedia, BuiltInFormats)
{
	EXPECT_STREQ(ast_format_get_name(ast_format_slin), "slin");
	EXPECT_EQ(ast_format_get_sample_rate(ast_format_slin), 8000u);
	EXPECT_EQ(ast_format_get_sample_rate(ast_format_slin16), 16000u);
	EXPECT_STREQ(ast_format_get_name(ast_format_ulaw), "ulaw");
	EXPECT_STREQ(ast_format_get_name(ast_format_alaw), "alaw");
	EXPECT_EQ(ast_format_cmp(ast_format_slin, ast_format_slin), AST_FORMAT_CMP_EQUAL);
	// slin and slin16 differ only in sample rate (8000 and 16000), yet they compare as not equal.
	EXPECT_EQ(ast_format_cmp(ast_format_slin, ast_format_slin16), AST_FORMAT_CMP_NOT_EQUAL);
}

TEST_F(HostMedia, CapabilitySetsAreCountedAndCompared)
{
	struct ast_format_cap *slin = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	struct ast_format_cap *other = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	ASSERT_NE(slin, nullptr);
	ASSERT_NE(other, nullptr);
	// The two new sets raise the live count by exactly two.
	EXPECT_EQ(standin::live_format_caps(), caps_ + 2);

	struct ast_str *names = ast_str_create(AST_FORMAT_CAP_NAMES_LEN);
	EXPECT_STREQ(ast_format_cap_get_names(other, &names), "(nothing)");

	ast_format_cap_append(slin, ast_format_slin, 0);
	// Appending slin again, this time with framing 20, keeps one entry, so the count stays 1.
	ast_format_cap_append(slin, ast_format_slin, 20);
	EXPECT_EQ(ast_format_cap_count(slin), 1u);
	ast_format_cap_append(other, ast_format_ulaw, 0);
	ast_format_cap_append(other, ast_format_alaw, 0);
	// Names appear in append order, joined by '|' inside parentheses.
	EXPECT_STREQ(ast_format_cap_get_names(other, &names), "(ulaw|alaw)");
	ast_free(names);
	// Two sets are compatible only if they share a format. ulaw and alaw share nothing with slin;
	// once slin is appended, they do.
	EXPECT_FALSE(ast_format_cap_iscompatible(slin, other));
	ast_format_cap_append(other, ast_format_slin, 0);
	EXPECT_TRUE(ast_format_cap_iscompatible(slin, other));

	// Indexes are zero-based in append order (0 ulaw, 1 alaw, 2 slin). The returned format carries
	// a reference that ao2_cleanup drops. Index 3 is past the end and gives null.
	struct ast_format *f = ast_format_cap_get_format(other, 1);
	EXPECT_EQ(f, ast_format_alaw);
	ao2_cleanup(f);
	EXPECT_EQ(ast_format_cap_get_format(other, 3), nullptr);

	// The extra reference is dropped at once, so the set stays live and the count is unchanged.
	// The next two cleanups free both sets, and a cleanup on NULL is accepted.
	ao2_ref(slin, +1);
	ao2_cleanup(slin);
	EXPECT_EQ(standin::live_format_caps(), caps_ + 2);
	ao2_cleanup(slin);
	ao2_cleanup(other);
	ao2_cleanup(NULL);
}

TEST_F(HostMedia, DuplicateIsDeepAndInOneAllocation)
{
	int16_t pcm[160];
	// Sample i holds i*3, so the last sample is 159*3 = 477.
	for (int i = 0; i < 160; ++i) {
		pcm[i] = static_cast<int16_t>(i * 3);
	}
	char src[] = "tester";
	struct ast_frame f = {AST_FRAME_VOICE};
	f.subclass.format = ast_format_slin;
	f.data.ptr = pcm;
	f.datalen = sizeof(pcm);
	f.samples = 160;
	f.src = src;

	struct ast_frame *d = ast_frdup(&f);
	ASSERT_NE(d, nullptr);
	// The originals are changed after duplication. The duplicate still reads 0 and "tester", which
	// proves both the samples and the source text were copied.
	pcm[0] = 999;
	src[0] = 'X';
	EXPECT_EQ(static_cast<int16_t *>(d->data.ptr)[0], 0);
	EXPECT_EQ(static_cast<int16_t *>(d->data.ptr)[159], 477);
	EXPECT_STREQ(d->src, "tester");
	EXPECT_EQ(d->samples, 160);
	EXPECT_EQ(d->subclass.format, ast_format_slin);
	EXPECT_EQ(d->mallocd, AST_MALLOCD_HDR);
	EXPECT_GE(d->offset, AST_FRIENDLY_OFFSET);
	/* Data and source text live inside the duplicate's own block. */
	const char *lo = reinterpret_cast<const char *>(d);
	// mallocd_hdr_len is the size of the whole block. Data and source pointers strictly inside
	// that range show everything lives in one allocation.
	const char *hi = lo + d->mallocd_hdr_len;
	EXPECT_TRUE(static_cast<const char *>(d->data.ptr) > lo && static_cast<const char *>(d->data.ptr) < hi);
	EXPECT_TRUE(d->src > lo && d->src < hi);
	ast_frfree(d);
}

TEST_F(HostMedia, FreeLeavesFramesNotFromTheAllocator)
{
	// Freeing a stack frame, the static null frame or NULL leaves them as they were. A duplicate
	// of the null frame is a heap frame and is really freed.
	struct ast_frame local = {AST_FRAME_CONTROL};
	local.subclass.integer = AST_CONTROL_ANSWER;
	ast_frfree(&local);
	EXPECT_EQ(local.frametype, AST_FRAME_CONTROL);
	ast_frfree(&ast_null_frame);
	EXPECT_EQ(ast_null_frame.frametype, AST_FRAME_NULL);
	ast_frfree(NULL);

	struct ast_frame *n = ast_frdup(&ast_null_frame);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->frametype, AST_FRAME_NULL);
	ast_frfree(n);
}

// The channel comes back locked and holding one reference; the caller unlocks it and drops that
// reference.
struct ast_channel *new_channel(const char *name)
{
	struct ast_channel *c = ast_channel_alloc(1, AST_STATE_DOWN, "", "", "", "s", "default", NULL, NULL,
		AST_AMA_NONE, "TEST/%s", name);
	return c;
}

TEST_F(HostMedia, NewChannelIsHandedOverLocked)
{
	struct ast_channel *c = new_channel("locked");
	ASSERT_NE(c, nullptr);
	int other_thread = 0;
	std::thread([&] {
		/* The allocating thread holds the lock, so another cannot take it. */
		other_thread = ast_channel_trylock(c);
		if (!other_thread) {
			ast_channel_unlock(c);
		}
	}).join();
	EXPECT_NE(other_thread, 0);
	EXPECT_STREQ(ast_channel_name(c), "TEST/locked");
	// Descriptor 0 is -1 until a driver sets one.
	EXPECT_EQ(ast_channel_fd(c, 0), -1);
	ast_channel_unlock(c);
	ao2_ref(c, -1);
}

TEST_F(HostMedia, ChannelFieldsAndFormatsAreKept)
{
	// The name is formatted printf-style: "TEST/%s-%d" with "fields" and 7 gives "TEST/fields-7".
	// "100" becomes the caller number and "Ann" the caller name.
	struct ast_channel *c = ast_channel_alloc(1, AST_STATE_RESERVED, "100", "Ann", "", "s", "default", NULL, NULL,
		AST_AMA_NONE, "TEST/%s-%d", "fields", 7);
	ASSERT_NE(c, nullptr);
	ast_channel_unlock(c);
	EXPECT_STREQ(ast_channel_name(c), "TEST/fields-7");
	EXPECT_EQ(ast_channel_state(c), AST_STATE_RESERVED);
	EXPECT_STREQ(ast_channel_caller(c)->id.number.str, "100");
	EXPECT_TRUE(ast_channel_caller(c)->id.number.valid);
	EXPECT_STREQ(ast_channel_caller(c)->id.name.str, "Ann");
	ast_channel_context_set(c, "from-internal");
	ast_channel_exten_set(c, "2001");
	ast_channel_language_set(c, "");
	EXPECT_STREQ(ast_channel_context(c), "from-internal");
	EXPECT_STREQ(ast_channel_exten(c), "2001");
	EXPECT_STREQ(ast_channel_language(c), "");
	int token;
	ast_channel_tech_pvt_set(c, &token);
	EXPECT_EQ(ast_channel_tech_pvt(c), &token);
	/* A driver clears it on hang-up; the host would free a leftover one. */
	ast_channel_tech_pvt_set(c, NULL);
	ast_channel_internal_fd_set(c, 0, 42);
	EXPECT_EQ(ast_channel_fd(c, 0), 42);
	ast_channel_hangupcause_set(c, 21);
	EXPECT_EQ(ast_channel_hangupcause(c), 21);
	ast_setstate(c, AST_STATE_UP);
	EXPECT_EQ(ast_channel_state(c), AST_STATE_UP);

	/* The channel holds its own references on formats and capabilities. */
	struct ast_format_cap *cap = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	ast_format_cap_append(cap, ast_format_slin, 0);
	// The channel takes its own reference, so after the local cleanup the set stays live (count
	// plus one). That reference is released when the channel goes.
	ast_channel_nativeformats_set(c, cap);
	ao2_cleanup(cap);
	EXPECT_EQ(standin::live_format_caps(), caps_ + 1);
	EXPECT_EQ(ast_channel_nativeformats(c), cap);
	ast_channel_set_readformat(c, ast_format_slin);
	ast_channel_set_writeformat(c, ast_format_slin);
	ast_channel_set_rawreadformat(c, ast_format_slin);
	ast_channel_set_rawwriteformat(c, ast_format_slin);
	EXPECT_EQ(ast_channel_readformat(c), ast_format_slin);
	EXPECT_EQ(ast_channel_writeformat(c), ast_format_slin);
	ao2_ref(c, -1);
}

TEST_F(HostMedia, QueuedFramesAreCopies)
{
	standin::Channel ch(new_channel("queue"));
	ASSERT_TRUE(ch);
	ast_channel_unlock(ch.get());

	{
		// The samples sit after friendly-offset bytes of headroom, and offset tells the host about
		// that space.
		char buf[AST_FRIENDLY_OFFSET + 320];
		int16_t *pcm = reinterpret_cast<int16_t *>(buf + AST_FRIENDLY_OFFSET);
		for (int i = 0; i < 160; ++i) {
			pcm[i] = static_cast<int16_t>(100 + i);
		}
		struct ast_frame f = {AST_FRAME_VOICE};
		f.subclass.format = ast_format_slin;
		f.data.ptr = pcm;
		f.datalen = 320;
		f.samples = 160;
		f.offset = AST_FRIENDLY_OFFSET;
		f.src = "svx_xwrite";
		ASSERT_EQ(ast_queue_frame(ch.get(), &f), 0);
		/* The caller's buffer is reused at once; the queued copy is not. */
		memset(buf, 0, sizeof(buf));
	}
	ASSERT_EQ(ast_queue_control(ch.get(), AST_CONTROL_RADIO_KEY), 0);
	ASSERT_EQ(ast_queue_hangup(ch.get()), 0);

	auto q = standin::take_queued(ch);
	// The queue keeps arrival order: the voice frame, then the radio key, then the hangup.
	ASSERT_EQ(q.size(), 3u);
	EXPECT_TRUE(q[0].is_voice());
	EXPECT_EQ(q[0].samples, 160);
	EXPECT_EQ(q[0].src, "svx_xwrite");
	auto pcm = q[0].pcm();
	ASSERT_EQ(pcm.size(), 160u);
	EXPECT_EQ(pcm[0], 100);
	// Samples run from 100 up to 100+159 = 259.
	EXPECT_EQ(pcm[159], 259);
	EXPECT_TRUE(q[1].is_control(AST_CONTROL_RADIO_KEY));
	EXPECT_TRUE(q[2].is_control(AST_CONTROL_HANGUP));
	// take_queued empties the queue, so a second call finds nothing.
	EXPECT_TRUE(standin::take_queued(ch).empty());

	/* Frames still queued when the channel goes are freed with it. */
	ast_queue_control(ch.get(), AST_CONTROL_ANSWER);
	// hangup frees the channel together with the ANSWER still queued; TearDown's count checks
	// confirm it.
	EXPECT_EQ(standin::hangup(ch), 0);
}

/* An unread queue is thinned of voice as the host does: above 96 voice
 * frames (or 128 in all) a warning, and up to 64 voice frames go, never
 * the newest; signalling is never dropped. */
TEST_F(HostMedia, LongQueuesLoseOnlyVoice)
{
	standin::Channel ch(new_channel("flood"));
	ASSERT_TRUE(ch);
	ast_channel_unlock(ch.get());
	// Even i gives a PROGRESS control and odd i gives voice, with seqno i. The warning comes when
	// i = 128 is queued: 129 frames in all, 64 of them voice (odd i from 1 to 127).
	for (int i = 0; i < 200; ++i) {
		struct ast_frame f = {AST_FRAME_CONTROL};
		f.subclass.integer = AST_CONTROL_PROGRESS;
		if (i % 2) {
			f.frametype = AST_FRAME_VOICE;
			f.subclass.format = ast_format_slin;
		}
		f.seqno = i;
		ASSERT_EQ(ast_queue_frame(ch.get(), &f), 0);
	}
	EXPECT_TRUE(standin::log_contains("Exceptionally long queue length (64 voice / 129 total) queuing to "));
	auto q = standin::take_queued(ch);
	size_t controls = 0, voice = 0;
	for (const standin::Frame &f : q) {
		controls += f.is_control(AST_CONTROL_PROGRESS);
		voice += f.is_voice();
	}
	// All 100 controls survive. Voice is thinned to at most 96 but not to nothing, and the last
	// frame queued (i = 199, odd) is voice and must be kept.
	EXPECT_EQ(controls, 100u);
	EXPECT_LE(voice, 96u);
	EXPECT_GT(voice, 0u);
	ASSERT_FALSE(q.empty());
	EXPECT_TRUE(q.back().is_voice()) << "the newest frame is kept";

	/* Voice alone warns as a voice queue. */
	standin::log_clear();
	// The queue was emptied above, so the 97th voice frame alone passes 96 and warns. Dropping 64
	// leaves 97 - 64 = 33.
	for (int i = 0; i < 97; ++i) {
		struct ast_frame f = {AST_FRAME_VOICE};
		f.subclass.format = ast_format_slin;
		ASSERT_EQ(ast_queue_frame(ch.get(), &f), 0);
	}
	EXPECT_TRUE(standin::log_contains("Exceptionally long voice queue length (97 voice / 97 total) queuing to "));
	EXPECT_EQ(standin::take_queued(ch).size(), 33u);
}

}  // namespace
