/* The .conf syntax, read as the host's own loader reads it:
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
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

extern "C" {
#include "asterisk.h"
#include "asterisk/paths.h"
}
#include "config_store.h"
#include "host_log.h"

using standin_impl::host_log;

namespace standin_impl {

ConfigCategory::~ConfigCategory()
{
	struct ast_variable *v = root;
	while (v) {
		struct ast_variable *next = v->next;
		free(v);
		v = next;
	}
}

namespace {

const int kMaxIncludeLevel = 10;     /* files nested in one another */
const size_t kMaxLine = 8191;        /* longer lines are skipped */
const int kMaxNestedComments = 128;

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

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

/* The live text of one line: comments cut out, "\;" turned into ";".
 * nest carries the depth of open block comments from line to line. */
std::string strip_comments(const std::string &line, int &nest)
{
	std::string out;
	size_t scan_from = 0; /* a closing "--" must lie after the last marker */
	for (size_t i = 0; i < line.size(); ++i) {
		char c = line[i];
		if (c != ';') {
			if (!nest) {
				out += c;
			}
			continue;
		}
		if (i > 0 && line[i - 1] == '\\') {
			if (!nest) {
				out.back() = ';';
			}
		} else if (line.compare(i, 3, ";--") == 0 && line.compare(i, 4, ";---") != 0) {
			if (nest < kMaxNestedComments) {
				++nest;
			} else {
				host_log(__LOG_ERROR, "Maximum nest limit of %d reached.\n", kMaxNestedComments);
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

/* One allocation holding the record, its name and its value. */
struct ast_variable *new_variable(const std::string &name, const std::string &value, const char *file,
	int lineno, bool object)
{
	size_t size = sizeof(struct ast_variable) + name.size() + 1 + value.size() + 1;
	auto *v = static_cast<struct ast_variable *>(calloc(1, size));
	if (!v) {
		return nullptr;
	}
	char *text = reinterpret_cast<char *>(v + 1);
	memcpy(text, name.c_str(), name.size() + 1);
	v->name = text;
	text += name.size() + 1;
	memcpy(text, value.c_str(), value.size() + 1);
	v->value = text;
	v->file = file;
	v->lineno = lineno;
	v->object = object ? 1 : 0;
	return v;
}

void append(ConfigCategory *cat, struct ast_variable *v)
{
	if (cat->last) {
		cat->last->next = v;
	} else {
		cat->root = v;
	}
	cat->last = v;
	while (cat->last->next) {
		cat->last = cat->last->next;
	}
}

/* The first category of that name (ignoring case); templates only when
 * asked for. */
ConfigCategory *find(struct ast_config *config, const std::string &name, bool templates)
{
	for (const auto &c : config->categories) {
		if (!strcasecmp(c->name.c_str(), name.c_str()) && (templates || !c->is_template)) {
			return c.get();
		}
	}
	return nullptr;
}

/* Reading one file; cat is where its keys go, starting with the category
 * the including file was in. */
struct file_reader {
	struct ast_config *config;
	const char *file;
	ConfigCategory *cat;
	int lineno = 0;

	bool header(std::string line);
	bool directive(const std::string &line);
	bool assignment(std::string line);
	bool line(const std::string &text);
};

bool file_reader::header(std::string line)
{
	size_t close = line.find(']');
	if (close == std::string::npos) {
		host_log(__LOG_WARNING, "parse error: no closing ']', line %d of %s\n", lineno, file);
		return false;
	}
	auto fresh = std::make_unique<ConfigCategory>();
	fresh->name = line.substr(1, close - 1);
	ConfigCategory *target = fresh.get();

	if (close + 1 < line.size() && line[close + 1] == '(') {
		size_t end = line.find(')', close + 2);
		if (end == std::string::npos) {
			host_log(__LOG_WARNING, "parse error: no closing ')', line %d of %s\n", lineno, file);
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
				ConfigCategory *existing = find(config, fresh ? fresh->name : target->name, false);
				if (!existing) {
					host_log(__LOG_WARNING,
						"Category addition requested, but category '%s' does not exist, line %d of %s\n",
						target->name.c_str(), lineno, file);
					return false;
				}
				if (fresh) {
					existing->is_template |= fresh->is_template;
					if (fresh->root) {
						append(existing, fresh->root);
						fresh->root = fresh->last = nullptr;
					}
					fresh.reset();
				}
				target = existing;
				config->current = existing;
			} else {
				ConfigCategory *base = find(config, opt, true);
				if (!base) {
					host_log(__LOG_WARNING,
						"Inheritance requested, but category '%s' does not exist, line %d of %s\n", opt.c_str(),
						lineno, file);
					return false;
				}
				for (const struct ast_variable *v = base->root; v; v = v->next) {
					struct ast_variable *copy = new_variable(v->name, v->value, v->file, v->lineno, v->object);
					if (!copy) {
						host_log(__LOG_ERROR, "Inheritance requested, but allocation failed\n");
						return false;
					}
					append(target, copy);
				}
			}
		}
	}
	cat = target;
	if (fresh) {
		config->current = fresh.get();
		config->categories.push_back(std::move(fresh));
	}
	return true;
}

bool file_reader::directive(const std::string &line)
{
	size_t word_end = 1;
	while (word_end < line.size() && static_cast<unsigned char>(line[word_end]) > 32) {
		++word_end;
	}
	std::string word = line.substr(1, word_end - 1);
	std::string arg = trim(line.substr(word_end));
	bool optional = !strcasecmp(word.c_str(), "tryinclude");
	if (!strcasecmp(word.c_str(), "exec")) {
		host_log(__LOG_WARNING,
			"Cannot perform #exec unless execincludes option is enabled in asterisk.conf (options section)!\n");
		return true;
	}
	if (!optional && strcasecmp(word.c_str(), "include")) {
		host_log(__LOG_WARNING, "Unknown directive '#%s' at line %d of %s\n", word.c_str(), lineno, file);
		return true;
	}
	if (arg.empty()) {
		host_log(__LOG_WARNING, "Directive '#%s' needs an argument (filename) at line %d of %s\n", word.c_str(),
			lineno, file);
		return true;
	}
	if (arg.size() > 1 && ((arg[0] == '"' && arg.back() == '"') || (arg[0] == '<' && arg.back() == '>'))) {
		arg = arg.substr(1, arg.size() - 2);
	}
	std::string pattern = arg[0] == '/' ? arg : std::string(ast_config_AST_CONFIG_DIR) + "/" + arg;

	bool found = false;
	if (config->include_level >= kMaxIncludeLevel) {
		host_log(__LOG_WARNING, "Maximum Include level (%d) exceeded\n", kMaxIncludeLevel);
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
				++config->include_level;
				bool ok = config_parse_file(config, g.gl_pathv[i], text.str());
				--config->include_level;
				if (!ok) {
					globfree(&g);
					return false;
				}
			}
			globfree(&g);
		}
	}
	if (!found && !optional) {
		host_log(__LOG_ERROR, "The file '%s' was listed as a #include but it does not exist.\n", arg.c_str());
		return false;
	}
	return true;
}

bool file_reader::assignment(std::string line)
{
	if (!cat) {
		host_log(__LOG_WARNING, "parse error: No category context for line %d of %s\n", lineno, file);
		return false;
	}
	size_t skip = 0;
	if (line[0] == '\\') {
		/* An escaped first character ("\[" or "\#") starts a key. */
		if (line.size() < 2 || static_cast<unsigned char>(line[1]) < 33) {
			host_log(__LOG_ERROR, "Invalid escape in line %d of %s\n", lineno, file);
			return false;
		}
		line.erase(0, 1);
		skip = 1;
	}
	size_t eq = line.find('=', skip);
	if (eq == std::string::npos) {
		host_log(__LOG_WARNING, "No '=' (equal sign) in line %d of %s\n", lineno, file);
		return true;
	}
	bool add = eq > 0 && line[eq - 1] == '+';
	bool object = !add && eq + 1 < line.size() && line[eq + 1] == '>';
	std::string name = trim(line.substr(0, add ? eq - 1 : eq));
	std::string value = line.substr(eq + (object ? 2 : 1));

	if (add) {
		struct ast_variable **link = nullptr;
		for (struct ast_variable **p = &cat->root; *p; p = &(*p)->next) {
			if (name == (*p)->name) {
				link = p;
			}
		}
		if (link) {
			struct ast_variable *old = *link;
			std::string joined = trim(std::string(old->value) + value);
			struct ast_variable *v = new_variable(old->name, joined, old->file, old->lineno, old->object);
			if (!v) {
				return false;
			}
			v->next = old->next;
			*link = v;
			if (cat->last == old) {
				cat->last = v;
			}
			free(old);
			return true;
		}
	}
	if (name.empty()) {
		host_log(__LOG_WARNING, "No variable name in line %d of %s\n", lineno, file);
		return true;
	}
	struct ast_variable *v = new_variable(name, trim(value), file, lineno, object);
	if (!v) {
		host_log(__LOG_ERROR, "Out of memory reading line %d of %s\n", lineno, file);
		return false;
	}
	append(cat, v);
	return true;
}

bool file_reader::line(const std::string &text)
{
	if (text[0] == '[') {
		return header(text);
	}
	if (text[0] == '#') {
		return directive(text);
	}
	return assignment(text);
}

}  // namespace

bool config_parse_file(struct ast_config *config, const std::string &path, const std::string &text)
{
	config->files.push_back(path);
	file_reader r{config, config->files.back().c_str(), config->current};
	int nest = 0;
	int nest_line = 0;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t eol = text.find('\n', pos);
		if (eol == std::string::npos) {
			eol = text.size();
		}
		++r.lineno;
		std::string raw = text.substr(pos, eol - pos);
		pos = eol + 1;
		if (raw.size() > kMaxLine) {
			host_log(__LOG_WARNING, "Line %d too long, skipping. It begins with: %.32s...\n", r.lineno, raw.c_str());
			continue;
		}
		if (r.lineno == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
			raw.erase(0, 3);
		}
		int was = nest;
		std::string live = trim(strip_comments(raw, nest));
		if (nest > was) {
			nest_line = r.lineno;
		}
		if (!live.empty() && !r.line(live)) {
			return false;
		}
	}
	if (nest) {
		host_log(__LOG_WARNING, "Unterminated comment detected beginning on line %d\n", nest_line);
	}
	return true;
}

}  // namespace standin_impl
