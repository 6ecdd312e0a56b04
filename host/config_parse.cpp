/* The .conf syntax: "[category]" headers (an "(options)" part after the
 * bracket is ignored), "key = value" and "key => value" lines, comments
 * from ";" to the end of the line ("\;" is a literal semicolon), and blank
 * lines. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config_store.h"
#include "host_log.h"

using standin_impl::host_log;

namespace standin_impl {

// Each variable is a single calloc block that also holds its name and value, so one free per
// record releases all of them.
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

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Example: "  port = 5060 \r" becomes "port = 5060".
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

/* Cuts the comment off a line and turns "\;" into ";". */
std::string strip_comment(const std::string &line)
{
	// Example: "x = a\;b ; note" becomes "x = a;b ", since the escaped semicolon is kept and the
	// bare one ends the line.
	std::string out;
	out.reserve(line.size());
	for (size_t i = 0; i < line.size(); ++i) {
		char c = line[i];
		if (c == '\\' && i + 1 < line.size() && line[i + 1] == ';') {
			out += ';';
			++i;
		} else if (c == ';') {
			break;
		} else {
			out += c;
		}
	}
	return out;
}

/* One allocation holding the record, its name and its value. */
struct ast_variable *new_variable(const std::string &name, const std::string &value, const char *file,
	int lineno, bool object)
{
	// Example: name "port" and value "5060" take sizeof(struct ast_variable) + 5 + 5 bytes,
	// counting both NULs.
	size_t size = sizeof(struct ast_variable) + name.size() + 1 + value.size() + 1;
	auto *v = static_cast<struct ast_variable *>(calloc(1, size));
	if (!v) {
		return nullptr;
	}
	// The strings start right after the struct, inside the same block.
	char *text = reinterpret_cast<char *>(v + 1);
	memcpy(text, name.c_str(), name.size() + 1);
	v->name = text;
	text += name.size() + 1;
	memcpy(text, value.c_str(), value.size() + 1);
	v->value = text;
	// file is borrowed from config->filename, so it stays valid only while that config lives and
	// its filename is unchanged.
	v->file = file;
	v->lineno = lineno;
	v->object = object ? 1 : 0;
	return v;
}

}  // namespace

// The first error stops the parse and returns false, leaving the categories read so far in config.
// lineno counts every line, blank ones too, so messages match the file.
bool config_parse(struct ast_config *config, const std::string &text)
{
	const char *file = config->filename.c_str();
	ConfigCategory *current = nullptr;
	int lineno = 0;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t eol = text.find('\n', pos);
		if (eol == std::string::npos) {
			eol = text.size();
		}
		++lineno;
		std::string line = trim(strip_comment(text.substr(pos, eol - pos)));
		pos = eol + 1;
		if (line.empty()) {
			continue;
		}
		if (line[0] == '[') {
			// The first ']' ends the name and the rest is dropped, so "[general](!)" gives the
			// category "general".
			size_t close = line.find(']');
			if (close == std::string::npos) {
				host_log(__LOG_ERROR, "parse error: no closing ']', line %d of %s\n", lineno, file);
				return false;
			}
			auto cat = std::make_unique<ConfigCategory>();
			cat->name = trim(line.substr(1, close - 1));
			current = cat.get();
			config->categories.push_back(std::move(cat));
			continue;
		}
		// Only the first '=' splits the line, so "a = b=c" gives the value "b=c".
		size_t eq = line.find('=');
		if (eq == std::string::npos) {
			host_log(__LOG_ERROR, "No '=' (equal sign) in line %d of %s\n", lineno, file);
			return false;
		}
		if (!current) {
			host_log(__LOG_ERROR, "parse error: No category context for line %d of %s\n", lineno, file);
			return false;
		}
		// "a => b" gives name "a", value "b" and object 1.
		bool object = eq + 1 < line.size() && line[eq + 1] == '>';
		std::string name = trim(line.substr(0, eq));
		std::string value = trim(line.substr(eq + (object ? 2 : 1)));
		if (name.empty()) {
			host_log(__LOG_ERROR, "parse error: no variable name in line %d of %s\n", lineno, file);
			return false;
		}
		struct ast_variable *v = new_variable(name, value, file, lineno, object);
		if (!v) {
			host_log(__LOG_ERROR, "Out of memory reading line %d of %s\n", lineno, file);
			return false;
		}
		// Appending at the tail through last keeps the file's order without walking the list.
		if (current->last) {
			current->last->next = v;
		} else {
			current->root = v;
		}
		current->last = v;
	}
	return true;
}

}  // namespace standin_impl
