/*
 * Runs a Debian svxreflector binary as a child process on a free loopback port for the interop
 * tests. unavailable() returns the reason it cannot run, either a binary that is not executable or
 * no private network, and an empty string when it can. start() writes a configuration with users
 * and password groups into proc_'s directory, then hands the command, the port and START_WAIT_MS
 * to proc_.start. Every failure leaves its reason in why_.
 */
#include "interop/reflector_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/private_network.h"

namespace {

const char BINARY_VARIABLE[] = "VESK_DEBIAN_REFLECTOR";
const int START_WAIT_MS = 10000;

/* scripts/setup.sh unpacks the package there instead of installing it (the
 * package would enable a reflector service on every interface). */
std::string binary()
{
	const char *b = getenv(BINARY_VARIABLE);
	// An empty variable counts as unset, and the cached path is used instead.
	if (b && *b)
		return b;
	return vesk_cache_dir() + "/svxreflector-debian/usr/bin/svxreflector";
}

} // namespace

std::string reflector_process::unavailable()
{
	const std::string bin = binary();
	if (access(bin.c_str(), X_OK) != 0)
		return "Debian's svxreflector is not at " + bin + " (scripts/setup.sh unpacks it there; or set " +
			BINARY_VARIABLE + ")";
	const std::string net = vesk_enter_private_network();
	// vesk_enter_private_network returns an empty string on success.
	return net.empty() ? "" : "no private network for svxreflector: " + net;
}

reflector_process::reflector_process(std::vector<std::pair<std::string, std::string>> users)
	: users_(std::move(users))
{
}

bool reflector_process::write_config()
{
	/* Users with the same password share one group. */
	std::map<std::string, std::string> group_of_password;
	std::ostringstream users, passwords;
	for (const auto &u : users_) {
		// For users {A,"p"}, {B,"p"}, {C,"q"} this gives Group1="p" and Group2="q", with A and B
		// both mapped to Group1.
		auto it = group_of_password.find(u.second);
		if (it == group_of_password.end()) {
			std::string group = "Group" + std::to_string(group_of_password.size() + 1);
			it = group_of_password.emplace(u.second, group).first;
			passwords << group << "=\"" << u.second << "\"\n";
		}
		users << u.first << "=" << it->second << "\n";
	}
	std::ofstream conf(proc_.dir() + "/svxreflector.conf");
	conf << "[GLOBAL]\nTIMESTAMP_FORMAT=\"%H:%M:%S\"\nLISTEN_PORT=" << port_ << "\n\n[USERS]\n"
	     << users.str() << "\n[PASSWORDS]\n" << passwords.str();
	return static_cast<bool>(conf.flush());
}

bool reflector_process::start()
{
	why_ = unavailable();
	if (!why_.empty())
		return false;
	// The directory is made only once, so a restart writes into the same place.
	if (proc_.dir().empty() && !proc_.make_dir("vesk-interop")) {
		why_ = proc_.why();
		return false;
	}
	port_ = free_loopback_port();
	// A port of 0 means no free port was found.
	if (!port_ || !write_config()) {
		why_ = "no free port or configuration not written";
		return false;
	}
	if (!proc_.start({binary(), "--config=" + proc_.dir() + "/svxreflector.conf"}, port_, START_WAIT_MS)) {
		// The child's output is appended so the reason shows what the reflector printed.
		why_ = proc_.why() + "; its output:\n" + log();
		return false;
	}
	return true;
}
