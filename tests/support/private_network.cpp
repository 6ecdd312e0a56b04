/*
 * Moves the whole process into a new network namespace whose only interface is loopback, brought
 * up. enter first tries a plain unshare; if that gets EPERM, it falls back to a user namespace
 * that maps the caller's own uid and gid onto themselves. It then sets IFF_UP on lo.
 * vesk_enter_private_network runs this once through call_once and keeps the resulting string,
 * where empty means success.
 */
#include "support/private_network.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace {

bool write_file(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	close(fd);
	return ok;
}

/* Without root: a user namespace that maps our own ids onto themselves
 * gives the capabilities a new network namespace needs, and files keep
 * their owners. */
std::string unshare_as_user()
{
	const uid_t uid = getuid();
	const gid_t gid = getgid();
	if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
		return std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET): ") + strerror(errno) +
			" (run as root, or enable unprivileged user namespaces)";
	// An unprivileged process may write gid_map only after setgroups is set to deny, so that write
	// comes first.
	if (!write_file("/proc/self/setgroups", "deny") ||
		!write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
		!write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
		return std::string("cannot map ids in the new user namespace: ") + strerror(errno);
	return "";
}

std::string loopback_up()
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (s < 0)
		return std::string("socket: ") + strerror(errno);
	ifreq ifr{};
	strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	// The current flags are read first so that setting IFF_UP keeps the others; errno is saved
	// before close can change it.
	bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
	ifr.ifr_flags |= IFF_UP;
	ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
	const int err = errno;
	close(s);
	return ok ? "" : std::string("cannot bring loopback up: ") + strerror(err);
}

std::string enter()
{
	// Only EPERM falls back to a user namespace; any other error is final.
	if (unshare(CLONE_NEWNET) != 0) {
		if (errno != EPERM)
			return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
		std::string why = unshare_as_user();
		if (!why.empty())
			return why;
	}
	return loopback_up();
}

} // namespace

std::string vesk_enter_private_network()
{
	static std::once_flag once;
	static std::string result;
	std::call_once(once, [] { result = enter(); });
	return result;
}
