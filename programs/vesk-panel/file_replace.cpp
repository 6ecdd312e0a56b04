#include "vesk-panel/file_replace.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vesk_panel {

namespace {

std::string dir_of(const std::string &path)
{
	const size_t slash = path.rfind('/');
	// Examples: "a" gives ".", "/a" gives "/", and "/etc/vesk.conf" gives "/etc".
	return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/* Writes text into a new temporary file beside path, with the owner,
 * group and mode of st, and renames it to target; false with *why. */
bool write_and_rename(const std::string &path, const std::string &target, const std::string &text,
	const struct stat &st, std::string *why)
{
	// mkstemp replaces the XXXXXX in place, so tmpl then holds the real name used for the rename
	// and the unlink.
	std::string tmpl = path + ".XXXXXX";
	int fd = mkstemp(&tmpl[0]);
	if (fd < 0) {
		*why = strerror(errno);
		return false;
	}
	bool ok = true;
	// Owner and group are set before the mode, and a failure of either stops the file before
	// anything is written.
	if (fchown(fd, st.st_uid, st.st_gid) != 0) {
		*why = std::string("the new file cannot have the owner and group of the old one (") + strerror(errno) + ")";
		ok = false;
	} else if (fchmod(fd, st.st_mode & 07777) != 0) {
		*why = strerror(errno);
		ok = false;
	}
	size_t at = 0;
	// write may take only part of the text, so the loop resumes at the offset at.
	while (ok && at < text.size()) {
		ssize_t n = write(fd, text.data() + at, text.size() - at);
		ok = n > 0;
		at += ok ? size_t(n) : 0;
		if (!ok) {
			*why = strerror(errno);
		}
	}
	// Synced before the rename, so the name never points at a file whose contents are not yet on
	// disk.
	if (ok && fsync(fd) != 0) {
		*why = strerror(errno);
		ok = false;
	}
	if (close(fd) != 0 && ok) {
		*why = strerror(errno);
		ok = false;
	}
	// rename replaces target in one step, so a reader sees either the old file or the new one.
	if (ok && rename(tmpl.c_str(), target.c_str()) == 0) {
		return true;
	}
	if (ok) {
		*why = strerror(errno);
	}
	// Reached on any failure, so the temporary file never stays behind.
	unlink(tmpl.c_str());
	return false;
}

}  // namespace

bool read_file(const std::string &path, std::string *text, std::string *err)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		*err = "Cannot read " + path + ": " + strerror(errno) + ".";
		return false;
	}
	text->clear();
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		text->append(buf, size_t(n));
	}
	// errno is saved first because close may change it.
	const int why = errno;
	close(fd);
	if (n < 0) {
		*err = "Cannot read " + path + ": " + strerror(why) + ".";
		return false;
	}
	return true;
}

bool replace_file(const std::string &path, const std::string &text, const std::string &old_text,
	std::string *backup, std::string *err)
{
	auto refuse = [&](const std::string &why) {
		*err = "Cannot write " + path + ": " + why + "; nothing was changed.";
		return false;
	};
	// realpath follows symlinks, so the temporary files and the renames land beside the real file
	// and the link itself is left as it is.
	char *real = realpath(path.c_str(), nullptr);
	if (!real) {
		return refuse(strerror(errno));
	}
	const std::string file = real;
	free(real);
	struct stat st;
	if (stat(file.c_str(), &st) != 0) {
		return refuse(strerror(errno));
	}
	if (!S_ISREG(st.st_mode)) {
		return refuse(file + " is not a regular file");
	}
	/* A file with no write permission bit is one the operator does not want
	 * changed, even by root, who could write it anyway. */
	if (!(st.st_mode & 0222)) {
		return refuse("it is read-only (no write permission bit)");
	}
	if (access(file.c_str(), W_OK) != 0) {
		return refuse(strerror(errno));
	}
	std::string why;
	// The backup is put in place first, and the new text is written only when that succeeded.
	if (!write_and_rename(file, file + ".bak", old_text, st, &why) || !write_and_rename(file, file, text, st, &why)) {
		return refuse(why);
	}
	// Syncing the directory makes the renames durable; a failure here is not reported.
	int dir = open(dir_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		fsync(dir);
		close(dir);
	}
	*backup = file + ".bak";
	return true;
}

}  // namespace vesk_panel
