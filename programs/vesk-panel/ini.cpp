#include "vesk-panel/ini.h"

#include <strings.h>

namespace vesk_panel {

namespace {

struct Line {
	std::string body; /* without its ending */
	std::string end;  /* "\n", "\r\n" or "" for a last line without one */
};

std::vector<Line> split_lines(const std::string &text)
{
	std::vector<Line> out;
	size_t at = 0;
	while (at < text.size()) {
		size_t nl = text.find('\n', at);
		Line l;
		if (nl == std::string::npos) {
			l.body = text.substr(at);
			at = text.size();
		} else {
			l.body = text.substr(at, nl - at);
			l.end = "\n";
			if (!l.body.empty() && l.body.back() == '\r') {
				l.body.pop_back();
				l.end = "\r\n";
			}
			at = nl + 1;
		}
		out.push_back(l);
	}
	return out;
}

bool blank(char c)
{
	return c == ' ' || c == '\t';
}

/* Where the comment starts (a ';' not escaped by a backslash), or npos. */
size_t comment_at(const std::string &s)
{
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == ';' && (i == 0 || s[i - 1] != '\\')) {
			return i;
		}
	}
	return std::string::npos;
}

std::string trim(const std::string &s)
{
	size_t b = 0, e = s.size();
	while (b < e && blank(s[b])) {
		b++;
	}
	while (e > b && blank(s[e - 1])) {
		e--;
	}
	return s.substr(b, e - b);
}

/* A section header's name, or nullopt when the line is not a header. */
std::optional<std::string> header_name(const std::string &body)
{
	size_t b = 0;
	while (b < body.size() && blank(body[b])) {
		b++;
	}
	if (b >= body.size() || body[b] != '[') {
		return std::nullopt;
	}
	size_t close = body.find(']', b);
	if (close == std::string::npos) {
		return std::nullopt;
	}
	return trim(body.substr(b + 1, close - b - 1));
}

/* A setting line: where its key and value lie.  The value runs from the
 * first non-blank after '=' (or '=>') to the last non-blank before a
 * comment. */
struct Setting {
	std::string key;
	size_t value_begin;
	size_t value_end;
};

std::optional<Setting> setting_of(const std::string &body)
{
	const size_t comment = comment_at(body);
	const std::string code = body.substr(0, comment);
	const size_t eq = code.find('=');
	if (eq == std::string::npos || header_name(body)) {
		return std::nullopt;
	}
	Setting s;
	s.key = trim(code.substr(0, eq));
	if (s.key.empty()) {
		return std::nullopt;
	}
	size_t v = eq + 1;
	if (v < code.size() && code[v] == '>') {
		v++;
	}
	while (v < code.size() && blank(code[v])) {
		v++;
	}
	size_t e = code.size();
	while (e > v && blank(code[e - 1])) {
		e--;
	}
	s.value_begin = v;
	s.value_end = e;
	return s;
}

std::string unescape(const std::string &v)
{
	std::string out;
	for (size_t i = 0; i < v.size(); i++) {
		if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == ';') {
			continue;
		}
		out += v[i];
	}
	return out;
}

}  // namespace

std::optional<std::string> IniSection::get(const std::string &key) const
{
	for (const auto &kv : values) {
		if (!strcasecmp(kv.first.c_str(), key.c_str())) {
			return kv.second;
		}
	}
	return std::nullopt;
}

std::vector<IniSection> ini_parse(const std::string &text)
{
	std::vector<IniSection> out;
	for (const Line &l : split_lines(text)) {
		if (std::optional<std::string> name = header_name(l.body)) {
			out.push_back(IniSection{*name, {}});
		} else if (std::optional<Setting> s = setting_of(l.body)) {
			if (!out.empty()) {
				out.back().values.emplace_back(s->key,
					unescape(l.body.substr(s->value_begin, s->value_end - s->value_begin)));
			}
		}
	}
	return out;
}

bool ini_set_keys(const std::string &text, const std::string &section, const std::vector<IniKey> &keys,
	std::string *out, std::string *err)
{
	for (const IniKey &k : keys) {
		if (k.value && k.value->find_first_of("\r\n;") != std::string::npos) {
			*err = "the value of " + k.key + " holds a line break or a semicolon";
			return false;
		}
	}
	std::vector<Line> lines = split_lines(text);
	size_t first = lines.size(), last_setting = 0;
	size_t end = lines.size();
	for (size_t i = 0; i < lines.size(); i++) {
		std::optional<std::string> name = header_name(lines[i].body);
		if (first == lines.size()) {
			if (name && *name == section) {
				first = last_setting = i;
			}
		} else if (name) {
			end = i;
			break;
		} else if (setting_of(lines[i].body)) {
			last_setting = i;
		}
	}
	if (first == lines.size()) {
		*err = "there is no section [" + section + "]";
		return false;
	}
	/* New lines take the ending of the section's header line, or of the
	 * file's first line when the header is the last line without one. */
	std::string ending = lines[first].end;
	if (ending.empty()) {
		ending = lines[0].end.empty() ? "\n" : lines[0].end;
	}

	std::vector<bool> drop(lines.size(), false);
	std::vector<Line> appended;
	for (const IniKey &k : keys) {
		bool found = false;
		for (size_t i = first + 1; i < end; i++) {
			std::optional<Setting> s = setting_of(lines[i].body);
			if (drop[i] || !s || strcasecmp(s->key.c_str(), k.key.c_str())) {
				continue;
			}
			found = true;
			if (!k.value) {
				drop[i] = true;
				continue;
			}
			std::string &b = lines[i].body;
			std::string tail = b.substr(s->value_end);
			/* "key =; note" had no blank before its comment: give it one. */
			if (!tail.empty() && tail[0] == ';') {
				tail = " " + tail;
			}
			b = b.substr(0, s->value_begin) + *k.value + tail;
		}
		if (!found && k.value) {
			appended.push_back(Line{k.key + (k.value->empty() ? " =" : " = " + *k.value), ending});
		}
	}

	std::string result;
	for (size_t i = 0; i < lines.size(); i++) {
		if (!drop[i]) {
			result += lines[i].body;
			result += lines[i].end.empty() && i == last_setting && !appended.empty() ? ending : lines[i].end;
		}
		if (i == last_setting) {
			for (const Line &l : appended) {
				result += l.body + l.end;
			}
		}
	}
	*out = result;
	return true;
}

}  // namespace vesk_panel
