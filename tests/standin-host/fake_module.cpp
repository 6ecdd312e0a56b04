/* A tiny channel-driver module for testing the host's module registry,
 * channels and origination.  Technology FAKE: the requester makes a
 * channel "FAKE/<data>" (data "fail" refuses with cause 34) whose
 * descriptor 0 is a pipe; every channel holds a module-user reference.
 * Writes echo voice frames back into the queue and wake descriptor 0;
 * read returns one text frame; indications and digits are queued back.
 * Console command "fake hello [words]".  Built with FAKE_DECLINE, load
 * declines. */
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/causes.h"
#include "asterisk/channel.h"
#include "asterisk/cli.h"
#include "asterisk/format_cache.h"
#include "asterisk/logger.h"
#include "asterisk/module.h"
#include "asterisk/utils.h"
}

namespace {

// Private data kept in the channel's tech_pvt. The read end of the pipe becomes the channel's
// descriptor 0, and fake_write writes a byte to the other end to wake a reader. user is the
// module-user reference that fake_hangup gives back.
struct fake_pvt {
	int pipe[2];
	struct ast_module_user *user;
};

struct ast_channel *fake_request(const char *type, struct ast_format_cap *cap,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, const char *addr, int *cause);
int fake_call(struct ast_channel *chan, const char *addr, int timeout);
int fake_hangup(struct ast_channel *chan);
struct ast_frame *fake_read(struct ast_channel *chan);
int fake_write(struct ast_channel *chan, struct ast_frame *f);
int fake_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen);
int fake_digit_end(struct ast_channel *chan, char digit, unsigned int duration);

// This initializer fills ast_channel_tech by position, so each callback must stay in its slot.
// capabilities starts NULL and is only filled by load_module, which must run before fake_request
// copies it into a channel's native formats.
struct ast_channel_tech fake_tech = {
	"FAKE", "Fake test technology", NULL, 0, fake_request, NULL, NULL, NULL, NULL, fake_digit_end, fake_call,
	fake_hangup, NULL, NULL, fake_read, NULL, fake_write, NULL, NULL, NULL, NULL, NULL, NULL, fake_indicate,
};

struct ast_channel *fake_request(const char *type, struct ast_format_cap *cap,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, const char *addr, int *cause)
{
	ast_log(LOG_NOTICE, "FAKE request '%s' on thread %lu\n", addr, (unsigned long) pthread_self());
	// The address "fail" is refused before anything is allocated, so there is nothing to undo. The
	// cause is the only result the requester gets.
	if (!strcmp(addr, "fail")) {
		*cause = AST_CAUSE_CONGESTION;
		return NULL;
	}
	const char *caller = "";
	// The caller number is copied only when the requestor's number is marked valid and is
	// non-null; otherwise the new channel gets an empty number. The const_cast is needed because
	// the accessor takes a non-const channel.
	if (requestor) {
		struct ast_party_caller *c = ast_channel_caller(const_cast<struct ast_channel *>(requestor));
		if (c->id.number.valid && c->id.number.str) {
			caller = c->id.number.str;
		}
	}
	struct fake_pvt *p = static_cast<struct fake_pvt *>(ast_calloc(1, sizeof(*p)));
	// Because of the short-circuit, pipe runs only when the allocation succeeded. Either failure
	// returns NULL after releasing the block.
	if (!p || pipe(p->pipe)) {
		ast_free(p);
		return NULL;
	}
	// A non-blocking read end lets fake_read return a null frame instead of waiting when nothing
	// was written.
	fcntl(p->pipe[0], F_SETFL, O_NONBLOCK);
	struct ast_channel *chan = ast_channel_alloc(1, AST_STATE_DOWN, caller, "", "", "s", "default", assignedids,
		requestor, AST_AMA_NONE, "FAKE/%s", addr);
	// When the channel cannot be made, both pipe ends and the block are released, so a failed
	// request holds no descriptors.
	if (!chan) {
		close(p->pipe[0]);
		close(p->pipe[1]);
		ast_free(p);
		return NULL;
	}
	// These fields are set while ast_channel_alloc's lock is still held. The unlock comes only
	// after tech_pvt is set; the host reports a requester that lets go earlier.
	ast_channel_tech_set(chan, &fake_tech);
	ast_channel_internal_fd_set(chan, 0, p->pipe[0]);
	ast_channel_nativeformats_set(chan, fake_tech.capabilities);
	ast_channel_set_readformat(chan, ast_format_slin);
	ast_channel_set_writeformat(chan, ast_format_slin);
	ast_channel_tech_pvt_set(chan, p);
	ast_channel_unlock(chan);
	// The reference is taken once the channel exists. It lasts for the channel's life and is
	// returned in fake_hangup.
	p->user = ast_module_user_add(chan);
	return chan;
}

int fake_call(struct ast_channel *chan, const char *addr, int timeout)
{
	// Only a channel still DOWN can be called, so a second call returns -1. The call answers at
	// once: the state becomes UP and an ANSWER control is queued for the reader.
	if (ast_channel_state(chan) != AST_STATE_DOWN) {
		return -1;
	}
	ast_setstate(chan, AST_STATE_UP);
	ast_queue_control(chan, AST_CONTROL_ANSWER);
	return 0;
}

int fake_hangup(struct ast_channel *chan)
{
	struct fake_pvt *p = static_cast<struct fake_pvt *>(ast_channel_tech_pvt(chan));
	// A null tech_pvt means the channel was already hung up, so a repeated hangup does nothing and
	// returns 0.
	if (!p) {
		return 0;
	}
	close(p->pipe[0]);
	close(p->pipe[1]);
	ast_module_user_remove(p->user);
	ast_free(p);
	// tech_pvt is cleared after the free; the host frees a leftover one and logs a warning about
	// it.
	ast_channel_tech_pvt_set(chan, NULL);
	ast_setstate(chan, AST_STATE_DOWN);
	return 0;
}

struct ast_frame *fake_read(struct ast_channel *chan)
{
	struct fake_pvt *p = static_cast<struct fake_pvt *>(ast_channel_tech_pvt(chan));
	char buf[64];
	// One read drains up to 64 wake bytes. A result of n <= 0 covers both an empty non-blocking
	// pipe and a closed one, and both give a null frame.
	ssize_t n = read(p->pipe[0], buf, sizeof(buf));
	if (n <= 0) {
		return &ast_null_frame;
	}
	static char text[] = "woken";
	struct ast_frame f = {AST_FRAME_TEXT};
	f.data.ptr = text;
	f.datalen = static_cast<int>(n);
	f.src = "fake_read";
	// The host gets its own duplicate to free; the local frame on the stack goes away on return.
	return ast_frdup(&f);
}

int fake_write(struct ast_channel *chan, struct ast_frame *f)
{
	struct fake_pvt *p = static_cast<struct fake_pvt *>(ast_channel_tech_pvt(chan));
	// Only voice is echoed. Other frame types are accepted and dropped with a result of 0. The
	// byte written wakes descriptor 0, so the next read yields a text frame.
	if (f->frametype == AST_FRAME_VOICE) {
		ast_queue_frame(chan, f);
		if (write(p->pipe[1], "x", 1) != 1) {
			return -1;
		}
	}
	return 0;
}

int fake_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen)
{
	ast_queue_control(chan, static_cast<enum ast_control_frame_type>(condition));
	// Every condition is queued back to the channel, but HANGUP also reports failure with -1.
	return condition == AST_CONTROL_HANGUP ? -1 : 0;
}

int fake_digit_end(struct ast_channel *chan, char digit, unsigned int duration)
{
	// The duration travels in len. Queuing copies the frame, so a local frame is enough.
	struct ast_frame f = {AST_FRAME_DTMF_END};
	f.subclass.integer = digit;
	f.len = duration;
	return ast_queue_frame(chan, &f);
}

char *handle_fake_hello(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	// CLI_INIT only fills in the command and usage, and CLI_GENERATE offers no completions; both
	// return NULL.
	if (cmd == CLI_INIT) {
		e->command = (char *) "fake hello";
		e->usage = "Usage: fake hello [words]\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE) {
		return NULL;
	}
	ast_cli(a->fd, "hello");
	// argv holds "fake" and "hello" first, so the words start at index 2. For example, "fake hello
	// a b" prints "hello a b".
	for (int i = 2; i < a->argc; ++i) {
		ast_cli(a->fd, " %s", a->argv[i]);
	}
	ast_cli(a->fd, "\n");
	return CLI_SUCCESS;
}

struct ast_cli_entry fake_cli[] = {
	AST_CLI_DEFINE(handle_fake_hello, "Say hello"),
};

enum ast_module_load_result load_module(void)
{
#ifdef FAKE_DECLINE
	return AST_MODULE_LOAD_DECLINE;
#else
	// The set holds only slin. If registration fails, the set is released and reset to NULL, so a
	// later load starts with nothing allocated.
	fake_tech.capabilities = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	if (!fake_tech.capabilities) {
		return AST_MODULE_LOAD_DECLINE;
	}
	ast_format_cap_append(fake_tech.capabilities, ast_format_slin, 0);
	if (ast_channel_register(&fake_tech)) {
		ao2_cleanup(fake_tech.capabilities);
		fake_tech.capabilities = NULL;
		return AST_MODULE_LOAD_DECLINE;
	}
	ast_cli_register_multiple(fake_cli, ARRAY_LEN(fake_cli));
	return AST_MODULE_LOAD_SUCCESS;
#endif
}

int unload_module(void)
{
	// The technology is unregistered before its capability set is released, and the set is reset
	// to NULL for the next load.
	ast_channel_unregister(&fake_tech);
	ast_cli_unregister_multiple(fake_cli, ARRAY_LEN(fake_cli));
	ao2_cleanup(fake_tech.capabilities);
	fake_tech.capabilities = NULL;
	return 0;
}

}  // namespace

AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_LOAD_ORDER, "Fake test channel", load_module, unload_module, NULL,
	AST_MODPRI_CHANNEL_DRIVER, AST_MODULE_SUPPORT_EXTENDED);
