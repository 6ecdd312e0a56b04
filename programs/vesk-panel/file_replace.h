/* Replacing a configuration file so that a reader sees the old text or the
 * new one, never a part, and the old text stays beside it. */
#ifndef VESK_PANEL_FILE_REPLACE_H
#define VESK_PANEL_FILE_REPLACE_H

#include <string>

namespace vesk_panel {

/* Reads a whole file; false with *err (naming the file) when it cannot. */
bool read_file(const std::string &path, std::string *text, std::string *err);

/*
 * Writes text to a temporary file beside the file path names and renames
 * it over that file, after keeping old_text beside it the same way (its
 * name in *backup).  A symlink is followed: the file it names is replaced
 * and the link stays.  Both new files get the old one's owner, group and
 * mode; when they cannot (a panel not run by root or by the owner), nothing
 * is written.  A file without any write permission bit is refused, also
 * when root runs the panel, as is anything but a regular file.  On any
 * failure nothing is left behind, the file is unchanged and *err is one
 * sentence naming it and the reason.
 */
bool replace_file(const std::string &path, const std::string &text, const std::string &old_text,
	std::string *backup, std::string *err);

}  // namespace vesk_panel

#endif
