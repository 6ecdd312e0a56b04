/* The host's configuration syntax, read as the host's own loader reads it:
 *  - ";" starts a comment ("\;" is a literal semicolon); ";--" opens a block
 *    comment, which may span lines and nest, and "--;" closes it;
 *  - "[name]" opens a category; the name is taken as written between the
 *    brackets.  "(...)" right after the bracket holds "!" (a template),
 *    "+" (add to the existing category of that name) and names of
 *    categories or templates whose keys are copied in first;
 *  - "key = value", "key => value" (an object) and "key += more" (appended
 *    to the last value of that key in the category);
 *  - "#include file" and "#tryinclude file" (relative to the configuration
 *    directory; a glob may name several); "#exec" is refused.
 * Lines the host would merely warn about (no "=", no key, an unknown
 * directive) are skipped; the rest makes the whole file invalid. */
#include "config/conf_reader.h"

#include <errno.h>
#include <glob.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vesk_conf {

namespace {

const int kMaxIncludeLevel = 10;  /* files nested in one another */
const int kMaxNestedComments = 128;

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

/* A piece of a line's live text with, for each character, its byte offset
 * in the raw line. */
struct Live {
	std::string text;
	std::vector<int> at;

	Live sub(size_t begin, size_t end) const
	{
		Live l;
		l.text = text.substr(begin, end - begin);
		l.at.assign(at.begin() + (long) begin, at.begin() + (long) end);
		return l;
	}
	Live trimmed() const
	{
		size_t b = 0, e = text.size();
		while (b < e && is_blank(text[b])) {
			++b;
		}
		while (e > b && is_blank(text[e - 1])) {
			--e;
		}
		return sub(b, e);
	}
};

std::string trim(const std::string &s)
{
	size_t b = 0, e = s.size();
	while (b < e && is_blank(s[b])) {
		++b;
	}
	while (e > b && is_blank(s[e - 1])) {
		--e;
	}
	return s.substr(b, e - b);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

/* What reading one configuration (a file and what it includes) carries
 * from file to file. */
struct Reading {
	Config &config;
	const Options &options;
	Category *current = nullptr;  /* where an included file's keys go */
	int include_level = 0;

	void say(Level level, const std::string &text) const
	{
		if (options.warn) {
			options.warn(level, text);
		}
	}
	bool read(const std::string &path, const std::string &text);
};

/* The live text of one line: comments cut out, "\;" turned into ";".
 * nest carries the depth of open block comments from line to line. */
Live strip_comments(const Reading &r, const std::string &line, int shift, int &nest)
{
	Live out;
	size_t scan_from = 0; /* a closing "--" must lie after the last marker */
	for (size_t i = 0; i < line.size(); ++i) {
		char c = line[i];
		if (c != ';') {
			if (!nest) {
				out.text += c;
				out.at.push_back((int) i + shift);
			}
			continue;
		}
		if (i > 0 && line[i - 1] == '\\') {
			if (!nest) {
				out.text.back() = ';';
			}
		} else if (line.compare(i, 3, ";--") == 0 && line.compare(i, 4, ";---") != 0) {
			if (nest < kMaxNestedComments) {
				++nest;
			} else {
				r.say(Level::error, format("Maximum nest limit of %d reached.\n", kMaxNestedComments));
			}
			i += 2;
			scan_from = i + 1;
		} else if (nest && i >= scan_from + 2 && line[i - 1] == '-' && line[i - 2] == '-') {
			--nest;
			scan_from = i + 1;
		} else if (!nest) {
			break; /* a plain comment runs to the end of the line */
		}
	}
	return out;
}

/* The first category of that name (ignoring case); templates only when
 * asked for. */
Category *find(Config &config, const std::string &name, bool templates)
{
	for (const auto &c : config.categories) {
		if (!strcasecmp(c->name.c_str(), name.c_str()) && (templates || !c->is_template)) {
			return c.get();
		}
	}
	return nullptr;
}

/* Reading one file; cat is where its keys go, starting with the category
 * the including file was in. */
struct FileReader {
	Reading &r;
	const File *file;
	Category *cat;
	int lineno = 0;

	const char *path() const { return file->path.c_str(); }
	bool header(const std::string &line);
	bool directive(const std::string &line);
	bool assignment(Live line);
	bool line(const Live &live);
};

bool FileReader::header(const std::string &line)
{
	size_t close = line.find(']');
	if (close == std::string::npos) {
		r.say(Level::warning, format("parse error: no closing ']', line %d of %s\n", lineno, path()));
		return false;
	}
	auto fresh = std::make_unique<Category>();
	fresh->name = line.substr(1, close - 1);
	Category *target = fresh.get();

	if (close + 1 < line.size() && line[close + 1] == '(') {
		size_t end = line.find(')', close + 2);
		if (end == std::string::npos) {
			r.say(Level::warning, format("parse error: no closing ')', line %d of %s\n", lineno, path()));
			return false;
		}
		std::string opts = line.substr(close + 2, end - close - 2);
		size_t pos = 0;
		while (pos <= opts.size()) {
			size_t comma = opts.find(',', pos);
			std::string opt = opts.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
			pos = comma == std::string::npos ? opts.size() + 1 : comma + 1;
			if (opt == "!") {
				target->is_template = true;
			} else if (!opt.empty() && opt[0] == '+') {
				Category *existing = find(r.config, fresh ? fresh->name : target->name, false);
				if (!existing) {
					r.say(Level::warning,
						format("Category addition requested, but category '%s' does not exist, line %d of %s\n",
							target->name.c_str(), lineno, path()));
					return false;
				}
				if (fresh) {
					existing->is_template |= fresh->is_template;
					for (Variable &v : fresh->vars) {
						existing->vars.push_back(std::move(v));
					}
					fresh.reset();
				}
				target = existing;
				r.current = existing;
			} else {
				Category *base = find(r.config, opt, true);
				if (!base) {
					r.say(Level::warning,
						format("Inheritance requested, but category '%s' does not exist, line %d of %s\n",
							opt.c_str(), lineno, path()));
					return false;
				}
				/* Copied first: a key of the base is found before the
				 * category's own key of that name. */
				const std::vector<Variable> inherited = base->vars;
				for (Variable v : inherited) {
					if (v.inherited_from.empty()) {
						v.inherited_from = base->name;
					}
					v.body = -1;
					target->vars.push_back(std::move(v));
				}
			}
		}
	}
	target->bodies.push_back(Body{file, lineno});
	cat = target;
	if (fresh) {
		r.current = fresh.get();
		r.config.categories.push_back(std::move(fresh));
	}
	return true;
}

bool FileReader::directive(const std::string &line)
{
	size_t word_end = 1;
	while (word_end < line.size() && static_cast<unsigned char>(line[word_end]) > 32) {
		++word_end;
	}
	std::string word = line.substr(1, word_end - 1);
	std::string arg = trim(line.substr(word_end));
	bool optional = !strcasecmp(word.c_str(), "tryinclude");
	if (!strcasecmp(word.c_str(), "exec")) {
		r.say(Level::warning,
			"Cannot perform #exec unless execincludes option is enabled in asterisk.conf (options section)!\n");
		return true;
	}
	if (!optional && strcasecmp(word.c_str(), "include")) {
		r.say(Level::warning, format("Unknown directive '#%s' at line %d of %s\n", word.c_str(), lineno, path()));
		return true;
	}
	if (arg.empty()) {
		r.say(Level::warning,
			format("Directive '#%s' needs an argument (filename) at line %d of %s\n", word.c_str(), lineno, path()));
		return true;
	}
	if (arg.size() > 1 && ((arg[0] == '"' && arg.back() == '"') || (arg[0] == '<' && arg.back() == '>'))) {
		arg = arg.substr(1, arg.size() - 2);
	}
	std::string pattern = arg[0] == '/' ? arg : r.options.conf_dir + "/" + arg;

	bool found = false;
	if (r.include_level >= kMaxIncludeLevel) {
		r.say(Level::warning, format("Maximum Include level (%d) exceeded\n", kMaxIncludeLevel));
	} else {
		glob_t g;
		if (glob(pattern.c_str(), GLOB_NOCHECK, nullptr, &g) == 0) {
			for (size_t i = 0; i < g.gl_pathc; ++i) {
				struct stat st;
				if (stat(g.gl_pathv[i], &st) || !S_ISREG(st.st_mode)) {
					continue;
				}
				std::ifstream in(g.gl_pathv[i], std::ios::binary);
				if (!in) {
					continue;
				}
				std::ostringstream text;
				text << in.rdbuf();
				found = true;
				++r.include_level;
				bool ok = r.read(g.gl_pathv[i], text.str());
				--r.include_level;
				if (!ok) {
					globfree(&g);
					return false;
				}
			}
			globfree(&g);
		}
	}
	if (!found && !optional) {
		r.say(Level::error, format("The file '%s' was listed as a #include but it does not exist.\n", arg.c_str()));
		return false;
	}
	return true;
}

bool FileReader::assignment(Live line)
{
	if (!cat) {
		r.say(Level::warning, format("parse error: No category context for line %d of %s\n", lineno, path()));
		return false;
	}
	size_t skip = 0;
	if (line.text[0] == '\\') {
		/* An escaped first character ("\[" or "\#") starts a key. */
		if (line.text.size() < 2 || static_cast<unsigned char>(line.text[1]) < 33) {
			r.say(Level::error, format("Invalid escape in line %d of %s\n", lineno, path()));
			return false;
		}
		line = line.sub(1, line.text.size());
		skip = 1;
	}
	const std::string &text = line.text;
	size_t eq = text.find('=', skip);
	if (eq == std::string::npos) {
		r.say(Level::warning, format("No '=' (equal sign) in line %d of %s\n", lineno, path()));
		return true;
	}
	bool add = eq > 0 && text[eq - 1] == '+';
	bool object = !add && eq + 1 < text.size() && text[eq + 1] == '>';
	std::string name = trim(text.substr(0, add ? eq - 1 : eq));
	const size_t value_from = eq + (object ? 2 : 1);
	const Live value = line.sub(value_from, text.size()).trimmed();

	if (add) {
		Variable *last = nullptr;
		for (Variable &v : cat->vars) {
			if (name == v.name) {
				last = &v;
			}
		}
		if (last) {
			last->value = trim(last->value + text.substr(value_from));
			last->value_begin = last->value_end = -1;
			return true;
		}
	}
	if (name.empty()) {
		r.say(Level::warning, format("No variable name in line %d of %s\n", lineno, path()));
		return true;
	}
	Variable v;
	v.name = name;
	v.value = value.text;
	v.file = file;
	v.line = lineno;
	v.object = object;
	v.body = cat->bodies.empty() ? -1 : (int) cat->bodies.size() - 1;
	if (value.text.empty()) {
		v.value_begin = v.value_end = line.at[value_from - 1] + 1;
	} else {
		v.value_begin = value.at.front();
		v.value_end = value.at.back() + 1;
	}
	cat->vars.push_back(std::move(v));
	return true;
}

bool FileReader::line(const Live &live)
{
	if (live.text[0] == '[') {
		return header(live.text);
	}
	if (live.text[0] == '#') {
		return directive(live.text);
	}
	return assignment(live);
}

bool Reading::read(const std::string &path, const std::string &text)
{
	config.files.push_back(File{path, {}, {}});
	File &file = config.files.back();
	FileReader fr{*this, &file, current};
	int nest = 0;
	int nest_line = 0;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t eol = text.find('\n', pos);
		if (eol == std::string::npos) {
			eol = text.size();
		}
		++fr.lineno;
		std::string raw = text.substr(pos, eol - pos);
		pos = eol + 1;
		file.starts_in_comment.push_back(nest > 0);
		if (raw.size() > kMaxLine) {
			say(Level::warning,
				format("Line %d too long, skipping. It begins with: %.32s...\n", fr.lineno, raw.c_str()));
			file.ends_in_comment.push_back(nest > 0);
			continue;
		}
		int shift = 0;
		if (fr.lineno == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
			raw.erase(0, 3);
			shift = 3;
		}
		int was = nest;
		const Live live = strip_comments(*this, raw, shift, nest).trimmed();
		file.ends_in_comment.push_back(nest > 0);
		if (nest > was) {
			nest_line = fr.lineno;
		}
		if (!live.text.empty() && !fr.line(live)) {
			return false;
		}
	}
	if (nest) {
		say(Level::warning, format("Unterminated comment detected beginning on line %d\n", nest_line));
	}
	return true;
}

}  // namespace

const Variable *Category::find(const std::string &key) const
{
	for (const Variable &v : vars) {
		if (!strcasecmp(v.name.c_str(), key.c_str())) {
			return &v;
		}
	}
	return nullptr;
}

const Category *Config::find(const std::string &name) const
{
	for (const auto &c : categories) {
		if (!c->is_template && !strcasecmp(c->name.c_str(), name.c_str())) {
			return c.get();
		}
	}
	return nullptr;
}

bool read_text(Config &config, const std::string &path, const std::string &text, const Options &options)
{
	Reading r{config, options};
	return r.read(path, text);
}

bool read_file(Config &config, const std::string &path, const Options &options, std::string *err)
{
	const std::string full = !path.empty() && path[0] == '/' ? path : options.conf_dir + "/" + path;
	struct stat st;
	if (stat(full.c_str(), &st) != 0) {
		*err = "cannot read " + full + ": " + strerror(errno);
		return false;
	}
	if (!S_ISREG(st.st_mode)) {
		*err = "cannot read " + full + ": not a regular file";
		return false;
	}
	std::ifstream in(full, std::ios::binary);
	const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (!in.good() && !in.eof()) {
		*err = "cannot read " + full + ": " + strerror(errno);
		return false;
	}
	return read_text(config, full, text, options);
}

}  // namespace vesk_conf
