/* Reading and editing Asterisk-style configuration files (vesk.conf, the
 * panel's own file) as text: sections in [brackets], key = value lines, and
 * comments after ';' (a '\;' is a literal semicolon). */
#ifndef VESK_PANEL_INI_H
#define VESK_PANEL_INI_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk_panel {

struct IniSection {
	std::string name;
	std::vector<std::pair<std::string, std::string>> values; /* in file order */
	/* The first value of key (compared ignoring case, as the host does). */
	std::optional<std::string> get(const std::string &key) const;
};

/* The sections of a file, in file order; commented-out ones are not sections. */
std::vector<IniSection> ini_parse(const std::string &text);

/* One key to write: a value, or nullopt to remove the key. */
struct IniKey {
	std::string key;
	std::optional<std::string> value;
};

/*
 * Writes keys into the first section called section (exact name): a key
 * that is there gets its new value in place (its line, the spacing around
 * '=' and a trailing comment kept); a missing one is added after the
 * section's last setting, with the file's line ending.  Every other byte of
 * the text stays as it was.  False with *err when the section is not in the
 * text or a value could not be written back as one value (a line break or
 * a ';' in it).
 */
bool ini_set_keys(const std::string &text, const std::string &section, const std::vector<IniKey> &keys,
	std::string *out, std::string *err);

}  // namespace vesk_panel

#endif
