/* The console: registration of command arrays, running a command line
 * with its output captured, and word completion. */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/cli.h"
}
#include "cli_console.h"
#include "host_log.h"
#include "recursive_mutex.h"

using standin_impl::host_log;

namespace {

using standin::init_recursive_mutex;
using standin::ScopedLock;

/* Descriptors handed to handlers for captured output; far above any real
 * descriptor, so that ast_cli on a real one still writes to it. */
constexpr int kFirstCaptureFd = 0x7f000000;

// words holds the split command. word_store is one malloc'd block of those words, each
// NUL-terminated, packed back to back; entry->cmda points into it, and it is freed on unregister.
struct Registered {
	struct ast_cli_entry *entry;
	std::vector<std::string> words;
	char *word_store; /* the texts e->cmda points into */
};

// captures maps each descriptor handed to a running handler to the text written to it. next_fd
// counts upward from kFirstCaptureFd.
struct CliState {
	pthread_mutex_t lock;
	std::vector<Registered> entries;
	std::map<int, std::string> captures;
	int next_fd = kFirstCaptureFd;
	CliState()
	{
		init_recursive_mutex(&lock);
	}
};

CliState &state()
{
	static CliState *s = new CliState;
	return *s;
}

class Guard : public ScopedLock {
public:
	Guard() : ScopedLock(state().lock) {}
};

// Joins the first count words with single spaces; a count past the end stops at the last word.
std::string join(const std::vector<std::string> &words, size_t count)
{
	std::string out;
	for (size_t i = 0; i < count && i < words.size(); ++i) {
		if (i) {
			out += ' ';
		}
		out += words[i];
	}
	return out;
}

/* Splits a console line into words: blanks separate, double quotes group,
 * a backslash takes the next character as it is. */
std::vector<std::string> split_line(const std::string &line, bool *trailing_blank)
{
	std::vector<std::string> words;
	std::string cur;
	bool in_word = false, quoted = false;
	for (size_t i = 0; i < line.size(); ++i) {
		char c = line[i];
		if (c == '\\' && i + 1 < line.size()) {
			cur += line[++i];
			in_word = true;
		} else if (c == '"') {
			quoted = !quoted;
			in_word = true;
		} else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
			if (in_word) {
				words.push_back(cur);
				cur.clear();
				in_word = false;
			}
		} else {
			cur += c;
			in_word = true;
		}
	}
	if (in_word) {
		words.push_back(cur);
	}
	// True when the line ends in a separator, so completion starts a new word: "core " gives true,
	// "core sh" gives false.
	if (trailing_blank) {
		*trailing_blank = !line.empty() && !in_word;
	}
	return words;
}

/* The first n words of a and b are the same, ignoring case (both hold at
 * least n). */
bool leading_words_match(const std::vector<std::string> &a, const std::vector<std::string> &b, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		if (strcasecmp(a[i].c_str(), b[i].c_str())) {
			return false;
		}
	}
	return true;
}

bool same_words(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
	return a.size() == b.size() && leading_words_match(a, b, a.size());
}

/* Words of argv that the entry's command words match, or 0 when it does
 * not match as a whole. */
size_t match_length(const Registered &r, const std::vector<std::string> &argv)
{
	// Entry "core show channels" matched against "core show channels verbose" gives 3; matched
	// against "core show" it gives 0.
	if (r.words.empty() || r.words.size() > argv.size()) {
		return 0;
	}
	return leading_words_match(r.words, argv, r.words.size()) ? r.words.size() : 0;
}

// The handler is first called with CLI_INIT to fill e->command and usage. Refused: an entry
// without a handler or words, one with AST_MAX_CMD_LEN or more words, the same entry twice, or
// words equal to a registered command ignoring case. On success cmda and _full_cmd are rebuilt
// from the split words and inuse is zeroed.
int register_one(struct ast_cli_entry *e, struct ast_module *module)
{
	if (!e->handler) {
		host_log(__LOG_WARNING, "Console command without a handler not registered\n");
		return -1;
	}
	/* A zeroed argument record, as the host passes. */
	struct ast_cli_args a = {0, 0, NULL, NULL, NULL, 0, 0};
	e->handler(e, CLI_INIT, &a);
	if (ast_strlen_zero(e->command)) {
		host_log(__LOG_WARNING, "Console command handler gave no command words\n");
		return -1;
	}
	std::vector<std::string> words = split_line(e->command, nullptr);
	// At most AST_MAX_CMD_LEN - 1 words, so cmda, zeroed below, keeps a null after the last word.
	if (words.empty() || words.size() >= AST_MAX_CMD_LEN) {
		host_log(__LOG_WARNING, "Console command '%s' has too many or no words\n", e->command);
		return -1;
	}
	Guard g;
	for (const Registered &r : state().entries) {
		if (r.entry == e) {
			host_log(__LOG_WARNING, "Console command '%s' is already registered\n", e->command);
			return -1;
		}
		if (same_words(r.words, words)) {
			host_log(__LOG_WARNING, "Command '%s' already registered (or something close enough)\n",
				e->command);
			return -1;
		}
	}
	// One byte per character plus a terminator per word, so "core show x" needs 5 + 5 + 2 = 12
	// bytes.
	size_t size = 0;
	for (const std::string &w : words) {
		size += w.size() + 1;
	}
	auto *store = static_cast<char *>(malloc(size));
	if (!store) {
		return -1;
	}
	/* cmda is const to the module; the host owns and fills it. */
	auto **cmda = const_cast<const char **>(e->cmda);
	memset(cmda, 0, sizeof(e->cmda));
	char *p = store;
	for (size_t i = 0; i < words.size(); ++i) {
		memcpy(p, words[i].c_str(), words[i].size() + 1);
		cmda[i] = p;
		p += words[i].size() + 1;
	}
	free(e->_full_cmd);
	e->_full_cmd = strdup(join(words, words.size()).c_str());
	e->cmdlen = static_cast<int>(strlen(e->_full_cmd));
	e->module = module;
	e->inuse = 0;
	state().entries.push_back(Registered{e, words, store});
	return 0;
}

// Refused while inuse is set, that is while cli_run or cli_complete is inside the entry's handler;
// an entry that is not registered gives -1. On success the fields filled at registration are
// cleared.
int unregister_one(struct ast_cli_entry *e)
{
	Guard g;
	auto &entries = state().entries;
	for (auto it = entries.begin(); it != entries.end(); ++it) {
		if (it->entry != e) {
			continue;
		}
		if (e->inuse) {
			host_log(__LOG_WARNING, "Can't remove command that is in use\n");
			return -1;
		}
		free(it->word_store);
		entries.erase(it);
		memset(const_cast<const char **>(e->cmda), 0, sizeof(e->cmda));
		free(e->_full_cmd);
		e->_full_cmd = NULL;
		e->cmdlen = 0;
		e->command = NULL;
		e->usage = NULL;
		e->module = NULL;
		return 0;
	}
	return -1;
}

}  // namespace

// Text for a capture descriptor is appended to that run's buffer. Any other non-negative
// descriptor is written directly, retrying short writes until an error. Output to a negative
// descriptor that is not a capture, such as the -1 given during completion, is dropped.
extern "C" void ast_cli(int fd, const char *fmt, ...)
{
	if (!fmt) {
		return;
	}
	va_list ap;
	va_start(ap, fmt);
	char *text = nullptr;
	int n = vasprintf(&text, fmt, ap);
	va_end(ap);
	if (n < 0 || !text) {
		return;
	}
	{
		Guard g;
		auto it = state().captures.find(fd);
		if (it != state().captures.end()) {
			it->second.append(text, static_cast<size_t>(n));
			free(text);
			return;
		}
	}
	if (fd >= 0) {
		ssize_t off = 0;
		while (off < n) {
			ssize_t w = write(fd, text + off, static_cast<size_t>(n - off));
			if (w <= 0) {
				break;
			}
			off += w;
		}
	}
	free(text);
}

// Every entry is tried even after one fails; the result is -1 if any failed.
extern "C" int __ast_cli_register_multiple(struct ast_cli_entry *e, int len, struct ast_module *module)
{
	int failures = 0;
	for (int i = 0; e && i < len; ++i) {
		if (register_one(&e[i], module)) {
			++failures;
		}
	}
	return failures ? -1 : 0;
}

extern "C" int ast_cli_unregister_multiple(struct ast_cli_entry *e, int len)
{
	int failures = 0;
	for (int i = 0; e && i < len; ++i) {
		if (unregister_one(&e[i])) {
			++failures;
		}
	}
	return failures ? -1 : 0;
}

namespace standin_impl {

// Picks the entry matching the most leading words, and the earliest registered on a tie. The entry
// is marked in use and given a fresh capture descriptor under the lock. The handler then runs
// without the lock, and what it wrote to that descriptor becomes run.output. Any result other than
// CLI_SHOWUSAGE or CLI_FAILURE counts as success.
CliRun cli_run(const std::string &line)
{
	CliRun run;
	std::vector<std::string> argv = split_line(line, nullptr);
	if (argv.empty()) {
		run.found = false;
		run.result = RESULT_SUCCESS;
		return run;
	}
	struct ast_cli_entry *e = nullptr;
	int fd;
	{
		Guard g;
		size_t best = 0;
		for (const Registered &r : state().entries) {
			size_t n = match_length(r, argv);
			if (n > best) {
				best = n;
				e = r.entry;
			}
		}
		if (!e) {
			run.found = false;
			run.result = RESULT_FAILURE;
			run.output = "No such command '" + join(argv, argv.size()) + "' (type 'core show help " +
				join(argv, argv.size()) + "' for other possible commands)\n";
			return run;
		}
		++e->inuse;
		fd = state().next_fd++;
		// Capture descriptors run from kFirstCaptureFd up to 0x7ffffffe, then start over.
		if (state().next_fd == 0x7fffffff) {
			state().next_fd = kFirstCaptureFd;
		}
		state().captures[fd] = std::string();
	}

	std::vector<const char *> args;
	for (const std::string &w : argv) {
		args.push_back(w.c_str());
	}
	args.push_back(nullptr);
	/* The host gives a handler its words only: no line, no word. */
	struct ast_cli_args a = {fd, static_cast<int>(argv.size()), args.data(), NULL, NULL, 0, 0};
	char *retval = e->handler(e, CLI_HANDLER, &a);

	Guard g;
	std::string &out = state().captures[fd];
	if (retval == CLI_SHOWUSAGE) {
		run.result = RESULT_SHOWUSAGE;
		out += e->usage ? e->usage : "Invalid usage, but no usage information available.\n";
	} else if (retval == CLI_FAILURE) {
		run.result = RESULT_FAILURE;
		out += "Command '" + line + "' failed.\n";
	} else {
		run.result = RESULT_SUCCESS;
	}
	run.found = true;
	run.output = std::move(out);
	state().captures.erase(fd);
	--e->inuse;
	return run;
}

// The last word is treated as partial unless the line ends in a blank, so "core sh" gives argv
// ["core"], word "sh" and pos 1. The first registered entry whose words all match argv (not the
// longest) generates completions. Its handler is called with n = 0, 1, … until it returns null, at
// most 1000 times.
std::vector<std::string> cli_complete(const std::string &line)
{
	bool trailing_blank = false;
	std::vector<std::string> argv = split_line(line, &trailing_blank);
	std::string word;
	if (!trailing_blank && !argv.empty()) {
		word = argv.back();
		argv.pop_back();
	}
	size_t pos = argv.size();
	std::vector<std::string> out;

	struct ast_cli_entry *e = nullptr;
	{
		Guard g;
		for (const Registered &r : state().entries) {
			if (match_length(r, argv) == r.words.size() && r.words.size() <= pos && r.words.size()) {
				e = r.entry;
				break;
			}
		}
		// With no matching entry, offers the next word of every command whose earlier words match,
		// when it starts with word ignoring case, each listed once.
		if (!e) {
			/* Complete the command words themselves. */
			for (const Registered &r : state().entries) {
				if (r.words.size() <= pos) {
					continue;
				}
				const std::string &next = r.words[pos];
				if (leading_words_match(r.words, argv, pos) && !strncasecmp(next.c_str(), word.c_str(), word.size())) {
					bool dup = false;
					for (const std::string &o : out) {
						dup = dup || o == next;
					}
					if (!dup) {
						out.push_back(next);
					}
				}
			}
			return out;
		}
		++e->inuse;
	}
	std::vector<const char *> args;
	for (const std::string &w : argv) {
		args.push_back(w.c_str());
	}
	// The partial word is the handler's last argument; pos is its index.
	args.push_back(word.c_str());
	args.push_back(nullptr);
	for (int n = 0; n < 1000; ++n) {
		struct ast_cli_args a = {-1, static_cast<int>(argv.size() + 1), args.data(), line.c_str(),
			word.c_str(), static_cast<int>(pos), n};
		char *match = e->handler(e, CLI_GENERATE, &a);
		if (!match) {
			break;
		}
		out.push_back(match);
		// Each completion is a malloc'd text from the handler, copied and then freed.
		free(match);
	}
	Guard g;
	--e->inuse;
	return out;
}

// Full command texts in registration order.
std::vector<std::string> cli_commands()
{
	Guard g;
	std::vector<std::string> out;
	for (const Registered &r : state().entries) {
		out.push_back(join(r.words, r.words.size()));
	}
	return out;
}

}  // namespace standin_impl
