#include "interop/reflector_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

sockaddr_in loopback(uint16_t port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

/* A port free for both TCP and UDP on loopback right now. */
uint16_t free_port()
{
	for (int attempt = 0; attempt < 20; attempt++) {
		int t = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a = loopback(0);
		socklen_t len = sizeof a;
		if (t < 0)
			return 0;
		if (bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
			getsockname(t, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
			close(t);
			continue;
		}
		int u = socket(AF_INET, SOCK_DGRAM, 0);
		bool udp_free = u >= 0 && bind(u, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
		if (u >= 0)
			close(u);
		close(t);
		if (udp_free)
			return ntohs(a.sin_port);
	}
	return 0;
}

bool accepts_tcp(uint16_t port)
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	if (s < 0)
		return false;
	sockaddr_in a = loopback(port);
	bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
	close(s);
	return ok;
}

void sleep_ms(long ms)
{
	timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

} // namespace

std::string reflector_process::find_binary()
{
	for (const char *p : {"/usr/bin/svxreflector", "/usr/local/bin/svxreflector"})
		if (access(p, X_OK) == 0)
			return p;
	return "";
}

reflector_process::reflector_process(std::vector<std::pair<std::string, std::string>> users)
	: users_(std::move(users))
{
}

reflector_process::~reflector_process()
{
	stop();
	if (!dir_.empty()) {
		for (const char *f : {"/svxreflector.conf", "/svxreflector.log"})
			unlink((dir_ + f).c_str());
		rmdir(dir_.c_str());
	}
}

bool reflector_process::write_config()
{
	/* Users with the same password share one group. */
	std::map<std::string, std::string> group_of_password;
	std::ostringstream users, passwords;
	for (const auto &u : users_) {
		auto it = group_of_password.find(u.second);
		if (it == group_of_password.end()) {
			std::string group = "Group" + std::to_string(group_of_password.size() + 1);
			it = group_of_password.emplace(u.second, group).first;
			passwords << group << "=\"" << u.second << "\"\n";
		}
		users << u.first << "=" << it->second << "\n";
	}
	std::ofstream conf(dir_ + "/svxreflector.conf");
	conf << "[GLOBAL]\nTIMESTAMP_FORMAT=\"%H:%M:%S\"\nLISTEN_PORT=" << port_ << "\n\n[USERS]\n"
	     << users.str() << "\n[PASSWORDS]\n" << passwords.str();
	return static_cast<bool>(conf.flush());
}

bool reflector_process::start()
{
	const std::string bin = find_binary();
	if (bin.empty()) {
		why_ = "svxreflector is not installed";
		return false;
	}
	char tmpl[] = "/tmp/vesk-interop-XXXXXX";
	if (!mkdtemp(tmpl)) {
		why_ = "cannot create a temporary directory";
		return false;
	}
	dir_ = tmpl;
	for (int attempt = 0; attempt < 3; attempt++) {
		port_ = free_port();
		if (!port_ || !write_config()) {
			why_ = "no free port or configuration not written";
			return false;
		}
		const std::string conf = "--config=" + dir_ + "/svxreflector.conf";
		const std::string logf = dir_ + "/svxreflector.log";
		pid_ = fork();
		if (pid_ < 0) {
			why_ = "fork failed";
			return false;
		}
		if (pid_ == 0) {
			int fd = open(logf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			if (fd >= 0) {
				dup2(fd, 1);
				dup2(fd, 2);
				close(fd);
			}
			int null_in = open("/dev/null", O_RDONLY);
			if (null_in >= 0)
				dup2(null_in, 0);
			execl(bin.c_str(), bin.c_str(), conf.c_str(), static_cast<char *>(nullptr));
			_exit(127);
		}
		for (int waited = 0; waited < 100; waited++) { /* up to 5 s */
			int status;
			if (waitpid(pid_, &status, WNOHANG) == pid_) {
				pid_ = -1;
				break; /* exited: perhaps the port was taken meanwhile */
			}
			if (accepts_tcp(port_))
				return true;
			sleep_ms(50);
		}
		stop();
	}
	why_ = "svxreflector did not start; its output:\n" + log();
	return false;
}

void reflector_process::stop()
{
	if (pid_ <= 0)
		return;
	kill(pid_, SIGTERM);
	for (int waited = 0; waited < 40; waited++) { /* up to 2 s, then force */
		if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
			pid_ = -1;
			return;
		}
		sleep_ms(50);
	}
	kill(pid_, SIGKILL);
	waitpid(pid_, nullptr, 0);
	pid_ = -1;
}

std::string reflector_process::log() const
{
	std::ifstream in(dir_ + "/svxreflector.log");
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}
