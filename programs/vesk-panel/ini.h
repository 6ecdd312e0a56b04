/* Reading and editing configuration files in the host's syntax (vesk.conf,
 * the panel's own file) as the host reads them: the module core's reader
 * (config/conf_reader.h) with its block comments, #include and templates. */
#ifndef VESK_PANEL_INI_H
#define VESK_PANEL_INI_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/conf_reader.h"

namespace vesk_panel {

/* A section as a lookup by its name finds it. */
struct IniSection {
	std::string name;
	/* Its keys in the host's lookup order: a template's first, then its own. */
	std::vector<std::pair<std::string, std::string>> values;
	/* The first value of key (compared ignoring case), the one the host reads. */
	std::optional<std::string> get(const std::string &key) const;
};

/* A configuration text read as the host reads it. */
struct IniFile {
	vesk_conf::Config parsed;
	/* The sections a lookup by name finds, in file order: templates and
	 * later sections of a name already seen (which the host never reads)
	 * are left out. */
	std::vector<IniSection> sections;
};

/* Reads text, the contents of the file at path, following its #include
 * lines from conf_dir (the host's configuration directory).  False with
 * *err (the host's own complaint) when the host would refuse the file. */
bool ini_read(const std::string &path, const std::string &text, const std::string &conf_dir, IniFile *out,
	std::string *err);

/* One key to write: a value, or nullopt to remove the key. */
struct IniKey {
	std::string key;
	std::optional<std::string> value;
};

/*
 * Writes keys into the section of file (read from text) that the host
 * reads for section, where the host reads them: a key that is there gets
 * its new value in place (its line, the spacing around '=' and a trailing
 * comment kept); a missing one is added after the section's last setting,
 * with the file's line ending.  Every other byte of the text stays as it
 * was; nothing in a block comment is touched.  False with *err, saying
 * where, when a key could not take effect this way: the section, or the
 * first value of a key, lives in an included file or comes from a
 * template; or when a value could not be written back as one value (a
 * line break or a ';' in it) or would make a line longer than the host
 * reads.
 */
bool ini_set_keys(const IniFile &file, const std::string &text, const std::string &section,
	const std::vector<IniKey> &keys, std::string *out, std::string *err);

}  // namespace vesk_panel

#endif
