/*
 * Driving interface of the stand-in host, for tests and tools.
 *
 * Not part of the host API that modules see: module sources never include
 * this header.  Everything here is C++ and lives in namespace standin.
 */
#ifndef STANDIN_HOST_H
#define STANDIN_HOST_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

/* ---- Logging ---------------------------------------------------------- */

struct LogLine {
	int level;         /* __LOG_NOTICE, __LOG_WARNING, __LOG_ERROR, __LOG_VERBOSE */
	int verbose_level; /* for __LOG_VERBOSE: the level passed to ast_verb, else 0 */
	std::string text;  /* the formatted message, exactly as the module wrote it
	                      (a trailing "\n" included) */
};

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
/* Moves the (frozen or running) host clock forward by ms milliseconds. */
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

}  // namespace standin

#endif
