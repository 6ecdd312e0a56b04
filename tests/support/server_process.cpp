#include "support/server_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The port is given in host order and converted with htons; port 0 lets bind pick an ephemeral
// port.
sockaddr_in loopback(uint16_t port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

void sleep_ms(long ms)
{
	// Splits milliseconds into seconds and nanoseconds, e.g. 1250 gives {1, 250000000}.
	timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

long now_ms()
{
	timespec ts;
	// The monotonic clock keeps deadlines from moving when the wall clock is changed.
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

} // namespace

uint16_t free_loopback_port(const std::vector<uint16_t> &taken)
{
	// Each try binds TCP to port 0 so the kernel picks a port, for at most 50 tries.
	for (int attempt = 0; attempt < 50; attempt++) {
		int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		// A failure to create a socket ends the search with 0 instead of trying again.
		if (t < 0)
			return 0;
		sockaddr_in a = loopback(0);
		socklen_t len = sizeof a;
		if (bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
			getsockname(t, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
			close(t);
			continue;
		}
		// The same port number must also bind for UDP; both sockets are closed again, so the port
		// is only known to be free at this moment.
		int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		bool udp_free = u >= 0 && bind(u, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
		if (u >= 0)
			close(u);
		close(t);
		const uint16_t port = ntohs(a.sin_port);
		// Ports in taken are skipped, so callers can ask for several ports that differ from each
		// other.
		if (udp_free && std::find(taken.begin(), taken.end(), port) == taken.end())
			return port;
	}
	return 0;
}

std::string vesk_cache_dir()
{
	const char *cache = getenv("VESK_CACHE");
	// An empty VESK_CACHE counts as unset.
	if (cache && *cache)
		return cache;
	const char *home = getenv("HOME");
	return std::string(home && *home ? home : "/tmp") + "/.cache/chan_vesk";
}

bool loopback_accepts(uint16_t port)
{
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s < 0)
		return false;
	sockaddr_in a = loopback(port);
	// A blocking connect: refused or unreachable gives false, and the socket is closed either way.
	bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
	close(s);
	return ok;
}

server_process::~server_process()
{
	stop();
	// The child is stopped first so nothing still writes into the directory; the error_code
	// overload of remove_all keeps the destructor from throwing.
	if (!dir_.empty()) {
		std::error_code ignored;
		std::filesystem::remove_all(dir_, ignored);
	}
}

bool server_process::make_dir(const char *prefix)
{
	const char *tmp = getenv("TMPDIR");
	std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
	// mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
	// template.
	std::vector<char> path(tmpl.begin(), tmpl.end());
	path.push_back('\0');
	if (!mkdtemp(path.data())) {
		why_ = "cannot create a temporary directory from " + tmpl + ": " + strerror(errno);
		return false;
	}
	dir_ = path.data();
	return true;
}

bool server_process::start(const std::vector<std::string> &argv, uint16_t port, int wait_ms)
{
	// execv wants a NULL-terminated char* array; the pointers refer to argv's strings, which the
	// forked child sees in its copy of memory.
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	// The log path is built before fork, so the child only makes system calls before exec.
	const std::string out = output_file();
	// Recorded so the child can tell whether the test process ended before the death signal was
	// armed.
	const pid_t parent = getpid();

	pid_ = fork();
	if (pid_ < 0) {
		why_ = std::string("fork: ") + strerror(errno);
		return false;
	}
	if (pid_ == 0) {
		/* A test that crashes must not leave a server behind. */
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		// If the parent died between fork and prctl, no SIGKILL would ever come, so the child
		// gives up with 126.
		if (getppid() != parent)
			_exit(126);
		// Appending keeps the output of an earlier run when start() is called again after stop().
		int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		if (fd >= 0) {
			dup2(fd, 1);
			dup2(fd, 2);
			close(fd);
		}
		int null_in = open("/dev/null", O_RDONLY);
		if (null_in >= 0)
			dup2(null_in, 0);
		execv(args[0], args.data());
		// Reached only when execv fails; the parent then reports "ended before accepting ... (exit
		// code 127)".
		_exit(127);
	}

	// Polls every 50 ms, so wait_ms 5000 gives at most about 100 rounds (each also spends time on
	// a connect).
	const long deadline = now_ms() + wait_ms;
	while (now_ms() < deadline) {
		int status;
		// Reaping the exited child here records its exit code or signal for why_, and resetting
		// pid_ keeps stop() from signalling a reused pid.
		if (waitpid(pid_, &status, WNOHANG) == pid_) {
			pid_ = -1;
			why_ = argv[0] + " ended before accepting on port " + std::to_string(port) +
				(WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")"
						     : " (exit code " + std::to_string(WEXITSTATUS(status)) + ")");
			return false;
		}
		if (loopback_accepts(port))
			return true;
		sleep_ms(50);
	}
	// On timeout the child is killed before start returns false.
	stop();
	why_ = argv[0] + " did not accept on port " + std::to_string(port) + " within " +
		std::to_string(wait_ms) + " ms";
	return false;
}

bool server_process::running()
{
	if (pid_ <= 0)
		return false;
	// Reaping here also clears pid_, so a later stop() does nothing.
	if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
		pid_ = -1;
		return false;
	}
	return true;
}

void server_process::stop()
{
	if (pid_ <= 0)
		return;
	kill(pid_, SIGTERM);
	// 40 checks with a 50 ms sleep between them give the child about 2 s to exit.
	for (int waited = 0; waited < 40; waited++) { /* up to 2 s, then force */
		if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
			pid_ = -1;
			return;
		}
		sleep_ms(50);
	}
	kill(pid_, SIGKILL);
	// The blocking wait reaps the killed child so no zombie is left.
	waitpid(pid_, nullptr, 0);
	pid_ = -1;
}

std::string server_process::read(const std::string &name) const
{
	// A missing file leaves the stream closed, so the result is empty text.
	std::ifstream in(dir_ + "/" + name);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}
