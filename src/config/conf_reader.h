/*
 * The host's configuration syntax, read without the host: "[name]"
 * categories with "(!)" templates, "(base,...)" inheritance and "(+)"
 * additions; "key = value", "key => value" and "key += more"; ";" comments
 * with "\;" escapes and ";-- ... --;" block comments; "#include" and
 * "#tryinclude" (relative names from the configuration directory, globs
 * allowed); "#exec" refused.  The stand-in host loads every .conf file
 * through this reader, and the web panel reads vesk.conf with it, so both
 * see the file as the real host does.
 *
 * Beyond the host's view it keeps where everything was written (file, line,
 * the value's place in its line, which lines end inside a block comment),
 * so that an editor can change a value where the host reads it and nowhere
 * else.
 */
#ifndef VESK_CONFIG_CONF_READER_H
#define VESK_CONFIG_CONF_READER_H

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk_conf {

/* Longer lines are skipped, with a warning, as the host skips them. */
const size_t kMaxLine = 8191;

enum class Level { warning, error };

/* Receives each message the host would log while reading, with its
 * trailing newline. */
using Warn = std::function<void(Level level, const std::string &text)>;

/* One file as read, line by line. */
struct File {
	std::string path;
	/* Per line (index = line - 1): whether the line starts, or ends, inside
	 * a block comment. */
	std::vector<bool> starts_in_comment;
	std::vector<bool> ends_in_comment;
};

/* One key = value of a category, in the order the host looks keys up. */
struct Variable {
	std::string name;
	std::string value;
	const File *file = nullptr;  /* where it was written (a base's file when inherited) */
	int line = 0;                /* 1-based */
	bool object = false;         /* written "=>" */
	/* The base category it was copied from ("[name](base)"); empty when it
	 * was written in this category. */
	std::string inherited_from;
	/* The header (index into Category::bodies) it was written under; -1
	 * when inherited. */
	int body = -1;
	/* Where the value stands in its line, as byte offsets (end exclusive;
	 * begin == end where an empty value would go).  -1 when the value was
	 * joined from several lines with "+=". */
	int value_begin = -1;
	int value_end = -1;
};

/* A "[name]" header line that opened a category or added to it. */
struct Body {
	const File *file = nullptr;
	int line = 0;
};

struct Category {
	std::string name;
	bool is_template = false;  /* "(!)": only there to be inherited from */
	std::vector<Variable> vars;
	std::vector<Body> bodies;  /* the first one opened the category */

	/* The first variable of that name (ignoring case), as the host's
	 * lookup finds it; NULL when there is none. */
	const Variable *find(const std::string &key) const;
};

struct Config {
	std::deque<File> files;  /* every file read, the first one first; stable addresses */
	std::vector<std::unique_ptr<Category>> categories;  /* in file order */

	/* The category a lookup by name finds: the first one of that name
	 * (ignoring case) that is not a template; NULL when there is none. */
	const Category *find(const std::string &name) const;
};

struct Options {
	std::string conf_dir;  /* where relative #include names are taken from */
	Warn warn;             /* may be empty */
};

/*
 * Reads text, the contents of the file at path, into config (which should
 * be empty) as the host's loader does, following its includes.  Lines the
 * host only warns about (no "=", no key, an unknown directive) are skipped
 * after a warning; false, after a warning naming file and line, when the
 * host would call the file invalid: an unclosed header, a key outside any
 * category, a missing base category or included file.
 */
bool read_text(Config &config, const std::string &path, const std::string &text, const Options &options);

/* Reads the file at path (from conf_dir when relative).  False, with *err
 * saying why, when it cannot be read; otherwise as read_text. */
bool read_file(Config &config, const std::string &path, const Options &options, std::string *err);

}  // namespace vesk_conf

#endif
