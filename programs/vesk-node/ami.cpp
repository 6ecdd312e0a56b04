#include "vesk-node/ami.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/config.h"
#include "asterisk/strings.h"
}
#include "vesk-node/events.h"
#include "common/socket_lines.h"
#include "standin/host.h"

namespace vesk_node {

namespace {

/* The version the real host's banner carries. */
const char kBanner[] = "Asterisk Call Manager/11.0.0\r\n";
/* The host reads each line into 1024 bytes, its line end included, and
 * keeps at most 128 lines of a message; it refuses a message beyond
 * either. */
const size_t kMaxLine = 1024;
const size_t kMaxHeaders = 128;
/* Logged-in sessions at once.  The host sets no such limit, but here every
 * session is a thread. */
const int kMaxLoggedIn = 64;

using Clock = std::chrono::steady_clock;

struct Session {
	int fd = -1;
	std::thread thread;
	std::atomic<bool> done{false};
	bool logged_in = false; /* under lock */
};

std::mutex lock;
AmiSettings settings;
int listen_fd = -1;
int stop_pipe[2] = {-1, -1};
std::thread acceptor;
std::list<std::unique_ptr<Session>> sessions;
int not_logged_in = 0; /* sessions that have not logged in (yet), under lock */
int logged_in = 0;     /* ... and those that have */

using Message = std::vector<std::pair<std::string, std::string>>;

/* Header values are found ignoring the key's case, as the host does. */
std::string header(const Message &m, const char *key)
{
	for (const auto &h : m) {
		if (!strcasecmp(h.first.c_str(), key)) {
			return h.second;
		}
	}
	return "";
}

bool send_all(int fd, const std::string &text)
{
	size_t at = 0;
	while (at < text.size()) {
		ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
		if (n <= 0) {
			return false;
		}
		at += size_t(n);
	}
	return true;
}

/* "Response: X", the ActionID when given, and a message. */
std::string response(const Message &m, const char *resp, const std::string &msg)
{
	std::string out = std::string("Response: ") + resp + "\r\n";
	const std::string id = header(m, "ActionID");
	if (!id.empty()) {
		out += "ActionID: " + id + "\r\n";
	}
	return out + "Message: " + msg + "\r\n\r\n";
}

/* Reads messages (lines up to a blank one) as the host does. */
class Reader {
public:
	enum class Read {
		message,
		line_too_long,  /* a line beyond kMaxLine: the host answers with an error */
		too_many_lines, /* more than kMaxHeaders lines: likewise */
		end,            /* end of stream */
		timeout,        /* nothing before the deadline */
	};

	explicit Reader(int fd) : lines_(fd, kMaxLine) {}

	Read next(Message *m, Clock::time_point deadline)
	{
		m->clear();
		bool too_long = false, too_many = false;
		std::string line;
		for (;;) {
			switch (lines_.next(&line, deadline)) {
			case SocketLines::Got::end:
				return Read::end;
			case SocketLines::Got::timeout:
				return Read::timeout;
			case SocketLines::Got::too_long:
				too_long = true;
				continue;
			case SocketLines::Got::line:
				break;
			}
			if (line.empty()) {
				if (m->empty() && !too_long && !too_many) {
					continue; /* blank lines between messages */
				}
				return too_long ? Read::line_too_long : too_many ? Read::too_many_lines : Read::message;
			}
			if (m->size() >= kMaxHeaders) {
				too_many = true;
				continue;
			}
			const size_t colon = line.find(':');
			if (colon == std::string::npos) {
				m->emplace_back("", line); /* a line the host keeps but no header lookup finds */
				continue;
			}
			size_t v = colon + 1;
			while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) {
				v++;
			}
			m->emplace_back(line.substr(0, colon), line.substr(v));
		}
	}

private:
	SocketLines lines_;
};

/* The host's Command action: the console's answer, line by line. */
std::string command(const Message &m)
{
	const std::string line = header(m, "Command");
	if (line.empty()) {
		return response(m, "Error", "No command provided");
	}
	standin::CliResult r = standin::cli(line);
	std::string out = std::string("Response: ") + (r.found && r.result == 0 ? "Success" : "Error") + "\r\n";
	const std::string id = header(m, "ActionID");
	if (!id.empty()) {
		out += "ActionID: " + id + "\r\n";
	}
	out += "Message: Command output follows\r\n";
	std::string text = r.output;
	if (!text.empty() && text.back() == '\n') {
		text.pop_back();
	}
	size_t at = 0;
	for (;;) {
		const size_t nl = text.find('\n', at);
		out += "Output: " + text.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\r\n";
		if (nl == std::string::npos) {
			break;
		}
		at = nl + 1;
	}
	return out + "\r\n";
}

bool login(const Message &m)
{
	const std::string user = header(m, "Username");
	const std::string secret = header(m, "Secret");
	std::lock_guard<std::mutex> g(lock);
	auto it = settings.users.find(user);
	return !user.empty() && it != settings.users.end() && !it->second.empty() && it->second == secret;
}

/* The session counts as logged in from now on. */
void mark_logged_in(Session *s)
{
	std::lock_guard<std::mutex> g(lock);
	s->logged_in = true;
	not_logged_in--;
	logged_in++;
}

void serve(Session *s, bool debug, int authtimeout)
{
	const int fd = s->fd;
	bool authenticated = false;
	const Clock::time_point login_by = Clock::now() + std::chrono::seconds(authtimeout);
	Reader reader(fd);
	Message m;
	bool open = send_all(fd, kBanner);
	while (open) {
		const Reader::Read got = reader.next(&m, authenticated ? Clock::time_point::max() : login_by);
		if (got == Reader::Read::end) {
			break;
		}
		if (got == Reader::Read::timeout) {
			postf("AMI: a client failed to authenticate in %d seconds", authtimeout);
			break;
		}
		if (got == Reader::Read::line_too_long) {
			post("AMI: discarding a message: line too long");
			open = send_all(fd, response(m, "Error", "Failed to parse message: line too long"));
			continue;
		}
		if (got == Reader::Read::too_many_lines) {
			open = send_all(fd, response(m, "Error", "Too many lines in message or allocation failure"));
			continue;
		}
		const std::string action = header(m, "Action");
		if (debug) {
			/* Never the secret: only the action and a command's words. */
			const std::string cmd = header(m, "Command");
			postf("AMI: %s%s%s", action.c_str(), cmd.empty() ? "" : ": ", cmd.c_str());
		}
		if (action.empty()) {
			open = send_all(fd, response(m, "Error", "Missing action in request"));
		} else if (!strcasecmp(action.c_str(), "Login")) {
			if (authenticated) {
				open = send_all(fd, response(m, "Success", "Already authenticated"));
			} else if (login(m)) {
				authenticated = true;
				mark_logged_in(s);
				post("AMI: manager login accepted");
				open = send_all(fd, response(m, "Success", "Authentication accepted"));
			} else {
				post("AMI: manager login refused");
				/* The host waits a second before it answers a wrong login. */
				sleep(1);
				send_all(fd, response(m, "Error", "Authentication failed"));
				open = false;
			}
		} else if (!strcasecmp(action.c_str(), "Logoff")) {
			send_all(fd, response(m, "Goodbye", "Thanks for all the fish."));
			open = false;
		} else if (!authenticated) {
			open = send_all(fd, response(m, "Error", "Permission denied"));
		} else if (!strcasecmp(action.c_str(), "Ping")) {
			struct timeval now;
			gettimeofday(&now, nullptr);
			char stamp[64];
			snprintf(stamp, sizeof(stamp), "%ld.%06lu", long(now.tv_sec), (unsigned long) now.tv_usec);
			std::string out = "Response: Success\r\n";
			const std::string id = header(m, "ActionID");
			if (!id.empty()) {
				out += "ActionID: " + id + "\r\n";
			}
			open = send_all(fd, out + "Ping: Pong\r\nTimestamp: " + stamp + "\r\n\r\n");
		} else if (!strcasecmp(action.c_str(), "Command")) {
			open = send_all(fd, command(m));
		} else {
			open = send_all(fd, response(m, "Error", "Invalid/unknown command: " + action +
				". Use Action: ListCommands to show available commands."));
		}
	}
	shutdown(fd, SHUT_RDWR);
	s->done = true;
}

/* Joins sessions that have ended; with all, ends the others first. */
void reap(bool all)
{
	std::list<std::unique_ptr<Session>> ended;
	{
		std::lock_guard<std::mutex> g(lock);
		for (auto it = sessions.begin(); it != sessions.end();) {
			if (all && !(*it)->done) {
				shutdown((*it)->fd, SHUT_RDWR);
			}
			if (all || (*it)->done) {
				((*it)->logged_in ? logged_in : not_logged_in)--;
				ended.splice(ended.end(), sessions, it++);
			} else {
				++it;
			}
		}
	}
	for (auto &s : ended) {
		s->thread.join();
		close(s->fd);
	}
}

/* Starts a session for a new connection, or closes it at once when the
 * limits are reached (as the host does past its authlimit: no banner) or
 * no thread can be had. */
void start_session(int fd, bool debug)
{
	auto s = std::make_unique<Session>();
	s->fd = fd;
	Session *raw = s.get();
	std::lock_guard<std::mutex> g(lock);
	if (not_logged_in >= settings.authlimit || logged_in + not_logged_in >= settings.authlimit + kMaxLoggedIn) {
		close(fd);
		return;
	}
	try {
		raw->thread = std::thread(serve, raw, debug, settings.authtimeout);
	} catch (const std::system_error &e) {
		postf("AMI: cannot start a thread for a new connection (%s); closed it", e.what());
		close(fd);
		return;
	}
	not_logged_in++;
	sessions.push_back(std::move(s));
}

void accept_loop(bool debug)
{
	for (;;) {
		struct pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
		if (poll(p, 2, 1000) < 0 && errno != EINTR) {
			break;
		}
		if (p[1].revents) {
			break;
		}
		reap(false);
		if (!(p[0].revents & POLLIN)) {
			continue;
		}
		/* Everything waiting, so that a flood is refused as fast as it comes. */
		for (;;) {
			int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd >= 0) {
				start_session(fd, debug);
				continue;
			}
			if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
				/* Out of descriptors or memory: the waiting connection stays
				 * readable, so pause instead of spinning on it. */
				struct pollfd stop = {stop_pipe[0], POLLIN, 0};
				poll(&stop, 1, 100);
			}
			break;
		}
	}
}

}  // namespace

AmiSettings ami_settings_load()
{
	AmiSettings out;
	struct ast_flags none = {0};
	struct ast_config *cfg = ast_config_load2("manager.conf", "vesk-node", none);
	if (cfg == CONFIG_STATUS_FILEMISSING || cfg == CONFIG_STATUS_FILEINVALID) {
		return out;
	}
	const char *v;
	out.enabled = ast_true(ast_variable_retrieve(cfg, "general", "enabled"));
	if ((v = ast_variable_retrieve(cfg, "general", "port"))) {
		out.port = atoi(v);
	}
	out.debug = ast_true(ast_variable_retrieve(cfg, "general", "debug"));
	const struct {
		const char *key;
		int *value;
	} limits[] = {{"authtimeout", &out.authtimeout}, {"authlimit", &out.authlimit}};
	for (const auto &l : limits) {
		if ((v = ast_variable_retrieve(cfg, "general", l.key))) {
			if (atoi(v) < 1) {
				postf("AMI: invalid %s value '%s', using default value", l.key, v);
			} else {
				*l.value = atoi(v);
			}
		}
	}
	for (char *cat = ast_category_browse(cfg, nullptr); cat; cat = ast_category_browse(cfg, cat)) {
		if (strcasecmp(cat, "general") && (v = ast_variable_retrieve(cfg, cat, "secret"))) {
			out.users[cat] = v;
		}
	}
	ast_config_destroy(cfg);
	return out;
}

int ami_start(const AmiSettings &s, std::string *err)
{
	if (s.port < 0 || s.port > 65535) {
		*err = "manager port " + std::to_string(s.port) + " is not a port number";
		return -1;
	}
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	int one = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(uint16_t(s.port));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	if (fd < 0 || bind(fd, (struct sockaddr *) &a, sizeof(a)) != 0 || listen(fd, SOMAXCONN) != 0 ||
		getsockname(fd, (struct sockaddr *) &a, &len) != 0 || pipe(stop_pipe) != 0) {
		*err = "cannot listen for the manager on 127.0.0.1:" + std::to_string(s.port) + ": " + strerror(errno);
		if (fd >= 0) {
			close(fd);
		}
		return -1;
	}
	{
		std::lock_guard<std::mutex> g(lock);
		settings = s;
	}
	listen_fd = fd;
	try {
		acceptor = std::thread(accept_loop, s.debug);
	} catch (const std::system_error &e) {
		*err = std::string("cannot start the manager's thread: ") + e.what();
		close(fd);
		close(stop_pipe[0]);
		close(stop_pipe[1]);
		listen_fd = stop_pipe[0] = stop_pipe[1] = -1;
		return -1;
	}
	return ntohs(a.sin_port);
}

void ami_stop()
{
	if (!acceptor.joinable()) {
		return;
	}
	char b = 1;
	if (write(stop_pipe[1], &b, 1) < 0) {
	}
	acceptor.join();
	reap(true);
	close(listen_fd);
	close(stop_pipe[0]);
	close(stop_pipe[1]);
	listen_fd = stop_pipe[0] = stop_pipe[1] = -1;
}

}  // namespace vesk_node
