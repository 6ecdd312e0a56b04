#include "vesk-panel/file_replace.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk_panel {

namespace {

std::string dir_of(const std::string &path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/* Writes text into a new temporary file beside path and renames it to
 * target; errno tells why when it fails. */
bool write_and_rename(const std::string &path, const std::string &target, const std::string &text, mode_t mode)
{
	std::string tmpl = path + ".XXXXXX";
	int fd = mkstemp(&tmpl[0]);
	if (fd < 0) {
		return false;
	}
	size_t at = 0;
	bool ok = fchmod(fd, mode) == 0;
	while (ok && at < text.size()) {
		ssize_t n = write(fd, text.data() + at, text.size() - at);
		ok = n > 0;
		at += ok ? size_t(n) : 0;
	}
	ok = ok && fsync(fd) == 0;
	const int saved = errno;
	ok = close(fd) == 0 && ok;
	if (ok && rename(tmpl.c_str(), target.c_str()) == 0) {
		return true;
	}
	const int why = ok ? errno : saved;
	unlink(tmpl.c_str());
	errno = why;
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
	const int why = errno;
	close(fd);
	if (n < 0) {
		*err = "Cannot read " + path + ": " + strerror(why) + ".";
		return false;
	}
	return true;
}

bool replace_file(const std::string &path, const std::string &text, const std::string &old_text, std::string *err)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		*err = "Cannot write " + path + ": " + strerror(errno) + "; nothing was changed.";
		return false;
	}
	const mode_t mode = st.st_mode & 07777;
	/* The file itself read-only means the operator does not want it
	 * changed, even where the directory would allow a rename. */
	if (access(path.c_str(), W_OK) != 0 || !write_and_rename(path, path + ".bak", old_text, mode) ||
		!write_and_rename(path, path, text, mode)) {
		*err = "Cannot write " + path + ": " + strerror(errno) + "; nothing was changed.";
		return false;
	}
	int dir = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		fsync(dir);
		close(dir);
	}
	return true;
}

}  // namespace vesk_panel
