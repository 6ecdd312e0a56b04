/*
 * Driving interface of the stand-in host, for tests and tools.
 *
 * Not part of the host API that modules see: module sources never include
 * this header.  Everything here is C++ and lives in namespace standin.
 */
#ifndef STANDIN_HOST_H
#define STANDIN_HOST_H

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ast_channel;
struct ast_format;
struct ast_frame;

namespace standin {

/* ---- Logging ---------------------------------------------------------- */

struct LogLine {
	int level;         /* __LOG_NOTICE, __LOG_WARNING, __LOG_ERROR, __LOG_VERBOSE */
	int verbose_level; /* for __LOG_VERBOSE: the level passed to ast_verb, else 0 */
	std::string text;  /* the formatted message, exactly as the module wrote it
	                      (a trailing "\n" included) */
	std::string file;  /* the source file the caller named, as the host's log
	                      line shows it */
};

/* The name a log level is shown under ("NOTICE", "WARNING", ...). */
const char *log_level_name(int level);

/* Every line logged since the last log_clear(), oldest first. */
std::vector<LogLine> log_lines();
void log_clear();
/* True when some logged line's text equals text exactly. */
bool log_has(const std::string &text);
/* True when some logged line's text contains part. */
bool log_contains(const std::string &part);
/* How many logged lines contain part. */
size_t log_count(const std::string &part);
/* Echo log lines to stderr as they arrive (off by default; the environment
 * variable VESK_HOST_LOG_ECHO=1 turns it on from the start). */
void log_echo(bool on);
/* Sets ast_verb_sys_level (0 at start, as in the host without -v). */
void set_verbosity(int level);

/* ---- Clock ------------------------------------------------------------ */

/* Stops the host clock at its current reading; ast_tvnow() then only moves
 * when a test moves it. */
void clock_freeze();
/* Moves the (frozen or running) host clock forward by ms milliseconds; a
 * negative ms sets the time of day back, as an operator or NTP may. */
void clock_advance_ms(int64_t ms);
/* Back to the real time of day with no offset. */
void clock_real();
/* True between clock_freeze() and clock_real(). */
bool clock_is_frozen();

/* ---- Configuration ---------------------------------------------------- */

/* Sets ast_config_AST_CONFIG_DIR (at start: $VESK_CONFIG_DIR, else
 * /etc/asterisk). */
void set_config_dir(const std::string &dir);
std::string config_dir();

/* ---- Version ------------------------------------------------------------ */

/* Makes ast_get_version() report another release, e.g. "21.5.0" (at start
 * and after reset(): "22.10.1", the release the stand-in's names and
 * signatures are those of). */
void set_version(const std::string &version);
void reset_version();

/* ---- Whole host --------------------------------------------------------- */

/* Puts the host back as a test expects to find it: waits for running
 * originations, forgets the dial plan and the origination record, clears
 * the log, sets verbosity 0, the real clock and the reference version.
 * Registered technologies, console commands and modules stay: they belong
 * to whoever registered them. */
void reset();

/* ---- Modules ------------------------------------------------------------ */

enum class ModuleResult {
	Success,  /* loaded (or unloaded) */
	Declined, /* load() declined (or the build-options checksum differs) */
	Busy,     /* unload refused: channels hold user references */
	Failure,  /* could not be opened, did not register, load() or unload() failed */
	NotFound, /* no such module (or, for unload, not running) */
};
const char *to_string(ModuleResult r);

/* Opens a module's shared object (a path containing '/' or ending in
 * ".so") with dlopen, as the host does, and calls its record's load().
 * A plain name starts a record that registered itself without being
 * opened here (its object is linked into the process).  The object is
 * closed again unless load() succeeds. */
ModuleResult module_load(const std::string &path_or_name);
/* Calls unload() of a running module (by module name, file name or path)
 * and closes its object; refused with Busy while user references exist,
 * unless forced: then, as in the host, every channel holding one is asked
 * to hang up (ast_check_hangup() turns true; its owner hangs it up later)
 * and unload() runs at once; Failure when unload() refuses, and the module
 * keeps running.  A channel whose technology went away with its module is
 * reported at its next callback. */
ModuleResult module_unload(const std::string &name, bool force = false);
/* User references held on a module, or -1 when it is not registered. */
int module_usecount(const std::string &name);
bool module_running(const std::string &name);
bool module_registered(const std::string &name);

/* ---- Technologies, formats, counts ----------------------------------------- */

bool tech_registered(const std::string &type);
/* Capability sets alive now (for leak checks). */
int live_format_caps();
/* Channels alive now (for leak checks). */
int live_channels();

/* ---- Console ---------------------------------------------------------------- */

struct CliResult {
	bool found;         /* a registered command matched the line */
	int result;         /* RESULT_SUCCESS, RESULT_SHOWUSAGE or RESULT_FAILURE */
	std::string output; /* the handler's ast_cli text; then the usage on show-usage,
	                       or "Command '<line>' failed.\n" on failure, as the host
	                       prints them; "No such command ..." when none matched */
};
/* Runs a console line, e.g. "vesk settg club 2620" (blanks separate words,
 * double quotes group, backslash escapes). */
CliResult cli(const std::string &line);
/* Registered commands, e.g. "vesk show", in registration order. */
std::vector<std::string> cli_commands();
/* Completions the console would offer for the line's last word (the
 * handler's CLI_GENERATE answers, or command words). */
std::vector<std::string> cli_complete(const std::string &line);

/* ---- Channels ----------------------------------------------------------------- */

/* A copy of a frame, free of the host's memory. */
struct Frame {
	int frametype = 0;      /* enum ast_frame_type */
	int subclass = 0;       /* control kind, DTMF digit, ... */
	struct ast_format *format = nullptr;
	int samples = 0;
	long len = 0;
	std::string src;
	std::vector<uint8_t> data;

	/* The data as 16-bit samples (voice frames). */
	std::vector<int16_t> pcm() const;
	bool is_control(int control) const;
	bool is_voice() const;
	bool is_dtmf_end(char digit) const;
};
Frame frame_copy(const struct ast_frame &f);

/* A channel the host holds on behalf of a test: the host's reference.
 * Destroying a Channel that was not hung up hangs it up. */
class Channel {
public:
	Channel() = default;
	explicit Channel(struct ast_channel *chan) : chan_(chan) {}
	~Channel();
	Channel(Channel &&other) noexcept : chan_(other.chan_) { other.chan_ = nullptr; }
	Channel &operator=(Channel &&other) noexcept;
	Channel(const Channel &) = delete;
	Channel &operator=(const Channel &) = delete;

	struct ast_channel *get() const { return chan_; }
	explicit operator bool() const { return chan_ != nullptr; }
	/* Gives up the reference without hanging up. */
	struct ast_channel *release();

private:
	struct ast_channel *chan_ = nullptr;
};

/* Requests a channel for "TECH/data" through the technology's requester,
 * with the requested formats (default: slin).  A non-empty caller number
 * is offered as the requesting channel's valid caller-ID number.  Empty
 * on failure; cause gets what the requester set. */
Channel request(const std::string &dial, const std::string &caller_number = "",
	const std::vector<struct ast_format *> &formats = {}, int *cause = nullptr);
/* The technology's call(); its result. */
int call(Channel &chan, const std::string &addr = "", int timeout_ms = 0);
/* The technology's write() with a copy of the frame; its result. */
int write(Channel &chan, const struct ast_frame &frame);
/* Writes one slin voice frame holding these samples. */
int write_voice(Channel &chan, const std::vector<int16_t> &samples);
/* The technology's indicate() without data; its result. */
int indicate(Channel &chan, int condition);
int radio_key(Channel &chan);
int radio_unkey(Channel &chan);
/* A keypad digit towards the channel: send_digit_begin, then
 * send_digit_end with the duration; the latter's result.  As the host's
 * manager (PlayDTMF) and SendDTMF with a channel do, both run on the
 * calling thread, whichever that is, with the channel unlocked. */
int send_digit(Channel &chan, char digit, unsigned duration_ms = 100);
int setoption(Channel &chan, int option, void *data, int datalen);
/* How often drivers set a timer's rate so far, in this process. */
unsigned long timer_rate_sets();
/* Waits up to timeout_ms for one of the channel's descriptors (the wake
 * pipe, a timer) to become readable and calls the technology's read(), with
 * ast_channel_fdno() naming the slot, while one stays readable (at most 64
 * times).  Returns
 * the frames read() gave back other than the null frame; reads, if given,
 * counts the read() calls.  Unlike the host's channel thread (read_once,
 * Bridge) it leaves queued frames to take_queued(), so a test can pump a
 * driver's descriptors and look at the queue apart. */
std::vector<Frame> service(Channel &chan, int timeout_ms, int *reads = nullptr);
/* One read as the host's channel thread makes it: waits up to timeout_ms
 * for a queued frame or a readable descriptor, then returns the oldest
 * queued frame, or (only when none is queued) what the technology's
 * read() gave, with the rest of a frame chain queued.  Voice is dropped
 * (a null frame) while the channel has no audio native format or between
 * a DTMF begin and its end.  False when nothing came in time; hung set
 * when a queued hang-up was read or read() gave nothing.  The caller
 * frees *frame unless it is &ast_null_frame. */
bool read_once(Channel &chan, int timeout_ms, struct ast_frame **frame, bool *hung);
/* Takes every frame queued on the channel (ast_queue_frame), oldest first,
 * without reading it (the host would hand them out one per read). */
std::vector<Frame> take_queued(Channel &chan);
/* The technology's hangup(), then the host drops the channel.  Its result,
 * or -1 for an empty Channel. */
int hangup(Channel &chan);

/* ---- Origination (ast_pbx_outgoing_exten) ----------------------------------------- */

struct Origination {
	std::string type, addr, context, exten, cid_num, cid_name;
	int priority = 0;
	int timeout = 0;
	bool synchronous = false;
};

/* What the dial plan does with an originated call once the channel
 * answered: it runs on the dialing thread after the technology's call()
 * succeeded and the channel came up (state up, or an answer queued) within
 * the origination's timeout; a channel that does not answer in time is hung
 * up without it.  The dial plan may move the channel out to keep it; what
 * is left is hung up when it returns.  Its result is only informative: as
 * in the host, a synchronous origination reports the answer, not what the
 * dial plan did with the call. */
using DialPlan = std::function<int(Channel &chan, const Origination &o)>;
/* Installs the dial plan (an empty one hangs every call up). */
void set_dial_plan(DialPlan plan);
/* Makes ast_exists_extension() find exten in context (any priority >= 1);
 * reset() forgets them. */
void add_extension(const std::string &context, const std::string &exten);
/* What a stock dial plan shares with the test that installed it. */
struct DialPlanTap {
	std::atomic<bool> stop{false};     /* set by the test: the extension hangs up */
	std::atomic<bool> answered{false}; /* the dial plan took the call */
	std::atomic<bool> finished{false}; /* the dial plan is done with it */
	std::mutex m;
	std::vector<int16_t> heard;        /* voice the channel gave, in order (under m) */
	bool hung_up = false;              /* the channel hung up first (under m) */
	/* A copy of heard. */
	std::vector<int16_t> recording();
};
/* Stock dial plans.  Each holds the call for at most max_ms (or until the
 * tap's stop, or the channel's hang-up), one 20 ms frame per tick:
 * record writes silence and keeps what it hears; play writes samples, then
 * silence; echo writes back what it heard the tick before; never_answer
 * writes and reads nothing, like an extension that keeps ringing. */
DialPlan dial_plan_record(std::shared_ptr<DialPlanTap> tap, int max_ms);
DialPlan dial_plan_play(std::vector<int16_t> samples, std::shared_ptr<DialPlanTap> tap, int max_ms);
DialPlan dial_plan_echo(std::shared_ptr<DialPlanTap> tap, int max_ms);
DialPlan dial_plan_never_answer(std::shared_ptr<DialPlanTap> tap, int max_ms);
/* Every origination asked for since the last reset(), oldest first. */
std::vector<Origination> originations();
/* Waits until every dialing thread (call, answer wait, dial plan) has
 * finished. */
void originations_wait();


/* ---- Bridge: a channel run as the host's channel thread runs it -------------------- */

/* Hands a frame to a channel the way the host's bridge does: voice and
 * CNG to write(), DTMF to send_digit_begin/end, controls to indicate().
 * Returns the callback's result (-1 when the technology has none). */
int deliver(Channel &to, const Frame &frame);

/* Runs a channel on a thread of its own, as the host's channel thread does:
 * services its descriptors (read() with ast_channel_fdno set), hands every
 * frame queued on it to the bridged party (sink), and writes the party's
 * audio to it: one 20 ms slin frame per 20 ms of the host clock while
 * pacing (a frozen clock writes only as a test moves it), or at once with
 * write_now().  The channel stays the test's; stop() or the destructor
 * ends the thread. */
class Bridge {
public:
	using Sink = std::function<void(const Frame &)>;
	Bridge(Channel &chan, Sink sink);
	~Bridge();
	Bridge(const Bridge &) = delete;
	Bridge &operator=(const Bridge &) = delete;

	/* Audio the party says next, cut into 20 ms frames; silence when none
	 * is left. */
	void feed(const std::vector<int16_t> &samples);
	/* Writes on the host clock from now on (on) or only on demand (off). */
	void pace(bool on);
	/* Writes the next fed frame now, on the bridge's thread; waits for it. */
	void write_now();
	/* A keypad digit from the party, sent as the host's bridge sends it:
	 * send_digit_begin on the bridge's thread, send_digit_end with the
	 * duration once that much host time passed, audio written meanwhile.
	 * A digit that starts a feature code is held back while the bridge
	 * waits for the rest of the code (1 s of host time), then sent with at
	 * least 100 ms between begin and end, during which no audio is
	 * written.  Digits go out one after another. */
	void digit(char digit, unsigned duration_ms, bool starts_feature = false);
	/* Waits up to timeout_ms until every digit was sent (begin and end). */
	bool wait_digits(int timeout_ms = 5000) const;
	/* Frames written to the channel so far. */
	size_t written() const;
	/* Waits up to timeout_ms until at least n frames were written. */
	bool wait_written(size_t n, int timeout_ms = 5000) const;
	void stop();

private:
	struct State;
	State *state_;
};

}  // namespace standin

#endif
