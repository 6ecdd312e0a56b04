/* The logger: every line is kept for read-back by tests, and may be echoed
 * to stderr.  Verbose messages pass the host's verbosity gate first. */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/logger.h"
}
#include "host_log.h"
#include "standin/host.h"

// Set by set_verbosity and 0 until then; __ast_verbose checks a message's level against it before
// recording it.
int ast_verb_sys_level = 0;

namespace {

/* Lines beyond this are dropped oldest-first, so a long soak cannot grow
 * the record without bound. */
constexpr size_t kMaxLines = 200000;

// Shared by every logging entry point and by the read-back functions; lock guards both lines and
// echo.
struct LogState {
	pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
	std::vector<standin::LogLine> lines;
	bool echo = false;
};

/* Never destroyed: modules may still log from their destructors at exit. */
LogState &state()
{
	// The lambda runs only once, on first use, so echo starts from the environment at that moment;
	// log_echo can change it later.
	static LogState *s = [] {
		auto *st = new LogState;
		const char *env = getenv("VESK_HOST_LOG_ECHO");
		// Any non-empty value that does not start with '0' turns echo on; an unset or empty value,
		// or "0", leaves it off.
		st->echo = env && *env && *env != '0';
		return st;
	}();
	return *s;
}

const char *level_name(int level)
{
	switch (level) {
	case __LOG_DEBUG: return "DEBUG";
	case __LOG_TRACE: return "TRACE";
	case __LOG_NOTICE: return "NOTICE";
	case __LOG_WARNING: return "WARNING";
	case __LOG_ERROR: return "ERROR";
	case __LOG_VERBOSE: return "VERBOSE";
	case __LOG_DTMF: return "DTMF";
	default: return "LOG";
	}
}

// Formats into a 512-byte stack buffer first and formats a second time only when the output does
// not fit; for example, a 600-character message gives n=600, so out gets 601 bytes, is filled, and
// is trimmed back to 600 to drop the terminator.
std::string vformat(const char *fmt, va_list ap)
{
	va_list copy;
	// The first vsnprintf consumes the copy, which leaves ap unused for the second pass.
	va_copy(copy, ap);
	char small[512];
	int n = vsnprintf(small, sizeof(small), fmt, copy);
	va_end(copy);
	// A formatting error still records a line, but with empty text.
	if (n < 0) {
		return std::string();
	}
	if (static_cast<size_t>(n) < sizeof(small)) {
		return std::string(small, static_cast<size_t>(n));
	}
	std::string out(static_cast<size_t>(n) + 1, '\0');
	vsnprintf(&out[0], out.size(), fmt, ap);
	out.resize(static_cast<size_t>(n));
	return out;
}

void record(int level, int verbose_level, std::string text, const char *file, int line)
{
	LogState &s = state();
	pthread_mutex_lock(&s.lock);
	if (s.echo) {
		// A newline is added only when the text lacks one, and verbose lines show their level
		// after the name, as in "[VERBOSE 3]".
		fprintf(stderr, "[%s%s%s] %s:%d %s%s", level_name(level), verbose_level ? " " : "",
			verbose_level ? std::to_string(verbose_level).c_str() : "", file ? file : "-", line,
			text.c_str(), (!text.empty() && text.back() == '\n') ? "" : "\n");
	}
	// Once the record reaches 200000 lines, the oldest 100000 are removed at once, so the cost of
	// the erase comes once per 100000 appends rather than on every line.
	if (s.lines.size() >= kMaxLines) {
		s.lines.erase(s.lines.begin(), s.lines.begin() + kMaxLines / 2);
	}
	// A null file name is stored as an empty string.
	s.lines.push_back(standin::LogLine{level, verbose_level, std::move(text), file ? file : ""});
	pthread_mutex_unlock(&s.lock);
}

}  // namespace

extern "C" void ast_log(int level, const char *file, int line, const char *function, const char *fmt, ...)
{
	// A call with a null format records nothing.
	if (!fmt) {
		return;
	}
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	record(level, 0, std::move(text), file, line);
}

extern "C" void __ast_verbose(const char *file, int line, const char *func, int level, const char *fmt, ...)
{
	/* The macro gates already; a direct call is gated here as well. */
	if (!fmt || !VERBOSITY_ATLEAST(level)) {
		return;
	}
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	record(__LOG_VERBOSE, level, std::move(text), file, line);
}

namespace standin_impl {

// Used by the host's own code; its lines carry "host" as the file and 0 as the line.
void host_log(int level, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	record(level, 0, std::move(text), "host", 0);
}

}  // namespace standin_impl

namespace standin {

const char *log_level_name(int level)
{
	return level_name(level);
}

std::vector<LogLine> log_lines()
{
	LogState &s = state();
	pthread_mutex_lock(&s.lock);
	// The copy is taken under the lock, so callers can scan it while other threads keep logging.
	std::vector<LogLine> copy = s.lines;
	pthread_mutex_unlock(&s.lock);
	return copy;
}

void log_clear()
{
	LogState &s = state();
	pthread_mutex_lock(&s.lock);
	s.lines.clear();
	pthread_mutex_unlock(&s.lock);
}

bool log_has(const std::string &text)
{
	// Matches only the whole text, including any trailing newline; log_contains and log_count
	// below match substrings instead.
	for (const LogLine &l : log_lines()) {
		if (l.text == text) {
			return true;
		}
	}
	return false;
}

bool log_contains(const std::string &part)
{
	for (const LogLine &l : log_lines()) {
		if (l.text.find(part) != std::string::npos) {
			return true;
		}
	}
	return false;
}

size_t log_count(const std::string &part)
{
	size_t n = 0;
	for (const LogLine &l : log_lines()) {
		if (l.text.find(part) != std::string::npos) {
			++n;
		}
	}
	return n;
}

void log_echo(bool on)
{
	LogState &s = state();
	pthread_mutex_lock(&s.lock);
	s.echo = on;
	pthread_mutex_unlock(&s.lock);
}

void set_verbosity(int level)
{
	ast_verb_sys_level = level;
}

}  // namespace standin
