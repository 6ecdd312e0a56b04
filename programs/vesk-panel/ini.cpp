/*
 * Edits a configuration text line by line so that changed keys take effect where the host's reader
 * finds them, leaving every other byte as it was. ini_read runs the host's reader over the text
 * and lists the sections a lookup by name reaches. ini_set_keys checks the requested keys against
 * that parse, splits the same text into lines with their endings, and has an Editor replace values
 * in place, mark lines to drop and collect new lines, which Editor::text() joins back. The parse
 * and the text must describe the same file: the line numbers and value offsets of the parse's
 * Variables index into the split lines.
 */
#include "vesk-panel/ini.h"

#include <strings.h>

namespace vesk_panel {

namespace {

struct Line {
	std::string body; /* without its ending */
	std::string end;  /* "\n", "\r\n" or "" for a last line without one */
};

/* The text's lines, numbered as the reader numbers them (from 1, at each
 * line feed). */
std::vector<Line> split_lines(const std::string &text)
{
	// Example: "a\r\nb" gives {"a", "\r\n"} and {"b", ""}; an empty text gives no lines, and a CR
	// that does not precede a line feed stays in the body.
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

bool same_key(const std::string &a, const std::string &b)
{
	return !strcasecmp(a.c_str(), b.c_str());
}

/* Longer than the host reads, counting a carriage return it may end with. */
bool too_long(const std::string &body)
{
	return body.size() + 1 > vesk_conf::kMaxLine;
}

std::string where(const vesk_conf::File *file, int line)
{
	return file->path + " line " + std::to_string(line);
}

/* Edits of one text, checked as they are made. */
struct Editor {
	// main_ is the parse's first file, the one text holds; drop_ starts with one false flag per
	// line.
	Editor(const IniFile &file, const std::string &text, const vesk_conf::Category &cat, std::string *err)
		: main_(&file.parsed.files.front()), cat_(cat), lines_(split_lines(text)), drop_(lines_.size()), err_(err)
	{
	}

	/* A value the host reads from this file's own lines of the section. */
	bool own(const vesk_conf::Variable &v) const { return v.inherited_from.empty() && v.file == main_; }

	bool set(const IniKey &k);
	std::string text() const;

	bool fail(const std::string &why)
	{
		*err_ = why;
		return false;
	}
	/* Why a key whose value the host reads from v cannot be changed here. */
	bool elsewhere(const IniKey &k, const vesk_conf::Variable &v)
	{
		if (!v.inherited_from.empty()) {
			return fail(k.key + " of [" + cat_.name + "] comes from the template [" + v.inherited_from + "] (" +
				where(v.file, v.line) + "), which Save does not change; change it there");
		}
		return fail(k.key + " of [" + cat_.name + "] is set in " + where(v.file, v.line) +
			", a file Save does not change; change it there");
	}
	bool in_comment(int line) const
	{
		// Lines number from 1, the vectors from 0; a line that begins or ends inside a block
		// comment shares its line with it.
		return main_->starts_in_comment[line - 1] || main_->ends_in_comment[line - 1];
	}
	bool replace_value(const IniKey &k, const vesk_conf::Variable &v);

	const vesk_conf::File *main_;
	const vesk_conf::Category &cat_;
	std::vector<Line> lines_;
	std::vector<bool> drop_;
	std::vector<Line> appended_;
	// The 1-based line after which appended_ is written; 0 writes none.
	size_t append_at_ = 0;
	std::string *err_;
};

bool Editor::replace_value(const IniKey &k, const vesk_conf::Variable &v)
{
	if (v.value_begin < 0) {
		return fail(k.key + " of [" + cat_.name + "] is joined from several lines (" + where(v.file, v.line) +
			"); edit it by hand");
	}
	// Only the bytes from value_begin to value_end change; the key, the spacing around '=' and any
	// comment after it stay.
	std::string &b = lines_[v.line - 1].body;
	std::string tail = b.substr(v.value_end);
	std::string head = b.substr(0, v.value_begin);
	/* "key =; note" had no blank before its comment: give it one. */
	if (!tail.empty() && tail[0] == ';') {
		tail = " " + tail;
	}
	b = head + *k.value + tail;
	if (too_long(b)) {
		return fail(k.key + " of [" + cat_.name + "] would make " + where(v.file, v.line) +
			" longer than the host reads (" + std::to_string(vesk_conf::kMaxLine) + " characters)");
	}
	return true;
}

bool Editor::set(const IniKey &k)
{
	// find gives the copy the host reads; a missing key is appended when it has a value, and
	// removing a missing key needs nothing.
	const vesk_conf::Variable *first = cat_.find(k.key);
	if (!first) {
		if (k.value) {
			appended_.push_back(Line{k.key + (k.value->empty() ? " =" : " = " + *k.value), ""});
			if (too_long(appended_.back().body)) {
				return fail(k.key + " of [" + cat_.name + "] would be a line longer than the host reads (" +
					std::to_string(vesk_conf::kMaxLine) + " characters)");
			}
		}
		return true;
	}
	if (!own(*first)) {
		return elsewhere(k, *first);
	}
	// Setting rewrites every copy in this file's own lines and leaves copies from templates or
	// included files alone; removing must drop every copy and so refuses on one it cannot reach.
	for (const vesk_conf::Variable &v : cat_.vars) {
		if (!same_key(v.name, k.key)) {
			continue;
		}
		if (!k.value) {
			/* Every copy goes, or the next one becomes what the host reads. */
			if (!own(v)) {
				return elsewhere(k, v);
			}
			if (in_comment(v.line)) {
				return fail("cannot remove " + k.key + " of [" + cat_.name + "]: " + where(v.file, v.line) +
					" shares its line with a block comment; remove it by hand");
			}
			drop_[v.line - 1] = true;
		} else if (own(v) && !replace_value(k, v)) {
			return false;
		}
	}
	return true;
}

std::string Editor::text() const
{
	std::string result;
	for (size_t i = 0; i < lines_.size(); i++) {
		// The appended lines are written after line append_at_ even when that line itself is
		// dropped.
		const bool last = i + 1 == append_at_ && !appended_.empty();
		if (!drop_[i]) {
			result += lines_[i].body;
			// A last line without an ending borrows the appended lines' ending, so the first new
			// line does not run onto it.
			result += lines_[i].end.empty() && last ? appended_.front().end : lines_[i].end;
		}
		if (last) {
			for (const Line &l : appended_) {
				result += l.body + l.end;
			}
		}
	}
	return result;
}

}  // namespace

std::optional<std::string> IniSection::get(const std::string &key) const
{
	for (const auto &kv : values) {
		if (same_key(kv.first, key)) {
			return kv.second;
		}
	}
	return std::nullopt;
}

bool ini_read(const std::string &path, const std::string &text, const std::string &conf_dir, IniFile *out,
	std::string *err)
{
	std::string last;
	vesk_conf::Options options;
	options.conf_dir = conf_dir;
	// Only the last warning is kept, without its line end; one of nothing but CR and LF becomes
	// empty, because npos + 1 wraps to 0.
	options.warn = [&last](vesk_conf::Level, const std::string &line) {
		last = line.substr(0, line.find_last_not_of("\r\n") + 1);
	};
	*out = IniFile();
	if (!vesk_conf::read_text(out->parsed, path, text, options)) {
		*err = path + " is not valid: " + (last.empty() ? "the host would not read it" : last);
		return false;
	}
	for (const auto &cat : out->parsed.categories) {
		// find returns the first section of a name, so a later one of the same name is skipped
		// here.
		if (cat->is_template || out->parsed.find(cat->name) != cat.get()) {
			continue;
		}
		IniSection s{cat->name, {}};
		for (const vesk_conf::Variable &v : cat->vars) {
			s.values.emplace_back(v.name, v.value);
		}
		out->sections.push_back(std::move(s));
	}
	return true;
}

bool ini_set_keys(const IniFile &file, const std::string &text, const std::string &section,
	const std::vector<IniKey> &keys, std::string *out, std::string *err)
{
	for (const IniKey &k : keys) {
		// Values are checked before any key is applied, so one bad value fails the whole call.
		if (k.value && k.value->find_first_of("\r\n;") != std::string::npos) {
			*err = "the value of " + k.key + " holds a line break or a semicolon";
			return false;
		}
	}
	const vesk_conf::Category *cat = file.parsed.find(section);
	if (!cat || file.parsed.files.empty()) {
		*err = "there is no section [" + section + "]";
		return false;
	}
	const vesk_conf::Body &head = cat->bodies.front();
	// The header's own body must lie in the main file, the only text this call rewrites.
	if (head.file != &file.parsed.files.front()) {
		*err = "[" + cat->name + "] is in " + where(head.file, head.line) +
			", a file Save does not change; change it there";
		return false;
	}
	Editor e(file, text, *cat, err);
	// ends_in_comment has one entry per parsed line, so a text whose line count differs from the
	// parse could not be indexed by its line numbers.
	if (e.lines_.size() != head.file->ends_in_comment.size()) {
		*err = "the file changed while it was read";
		return false;
	}
	// Keys are applied in order; the first failure ends the call with *out not written.
	for (const IniKey &k : keys) {
		if (!e.set(k)) {
			return false;
		}
	}

	/* New keys go after the last setting under the section's own header. */
	size_t after = (size_t) head.line;
	for (const vesk_conf::Variable &v : cat->vars) {
		// Only settings in bodies.front(), the body under the section's own header, move the
		// insertion point.
		if (e.own(v) && v.body == 0 && (size_t) v.line > after) {
			after = (size_t) v.line;
		}
	}
	// Lines added after a line that opens a block comment would land inside it; the key named is
	// the first new line's text up to its first space.
	if (!e.appended_.empty() && head.file->ends_in_comment[after - 1]) {
		*err = "cannot add " + e.appended_.front().body.substr(0, e.appended_.front().body.find(' ')) + " to [" +
			cat->name + "]: " + where(head.file, (int) after) + " opens a block comment; add it by hand";
		return false;
	}
	/* New lines take the ending of the section's header line, or of the
	 * file's first line when the header is the last line without one. */
	std::string ending = e.lines_[head.line - 1].end;
	if (ending.empty()) {
		// A header such as "[web]" that ends the file without a line feed takes the first line's
		// ending, or LF when the first line has none either.
		ending = e.lines_[0].end.empty() ? "\n" : e.lines_[0].end;
	}
	for (Line &l : e.appended_) {
		l.end = ending;
	}
	e.append_at_ = after;

	*out = e.text();
	return true;
}

}  // namespace vesk_panel
