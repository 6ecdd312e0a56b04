/* Replacing a configuration file so that a reader sees the old text or the
 * new one, never a part, and the old text stays beside it. */
#ifndef VESK_PANEL_FILE_REPLACE_H
#define VESK_PANEL_FILE_REPLACE_H

#include <string>

namespace vesk_panel {

/* Reads a whole file; false with *err (naming the file) when it cannot. */
bool read_file(const std::string &path, std::string *text, std::string *err);

/*
 * Writes text to a temporary file in path's directory, flushes it to disk
 * and renames it over path, after keeping old_text as path + ".bak" the
 * same way.  The file keeps its permission bits.  On any failure nothing
 * is left behind, path is unchanged and *err is one sentence naming the
 * file and the reason.
 */
bool replace_file(const std::string &path, const std::string &text, const std::string &old_text,
	std::string *err);

}  // namespace vesk_panel

#endif
