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
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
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
/* Anything longer is not a manager client. */
const size_t kMaxLine = 8192;
const size_t kMaxHeaders = 128;

struct Session {
	int fd = -1;
	std::thread thread;
	std::atomic<bool> done{false};
};

std::mutex lock;
AmiSettings settings;
int listen_fd = -1;
int stop_pipe[2] = {-1, -1};
std::thread acceptor;
std::list<std::unique_ptr<Session>> sessions;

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

/* Reads one message (lines up to a blank one); false at end of stream or
 * on a line too long to be a manager client's. */
class Reader {
public:
	explicit Reader(int fd) : lines_(fd, kMaxLine) {}
	bool next(Message *m)
	{
		m->clear();
		std::string line;
		while (lines_.next(&line)) {
			if (line.empty()) {
				if (m->empty()) {
					continue; /* blank lines between messages */
				}
				return true;
			}
			if (m->size() >= kMaxHeaders) {
				return false;
			}
			const size_t colon = line.find(':');
			if (colon == std::string::npos) {
				continue; /* the host passes over such lines too */
			}
			size_t v = colon + 1;
			while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) {
				v++;
			}
			m->emplace_back(line.substr(0, colon), line.substr(v));
		}
		return false;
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

void serve(Session *s, bool debug)
{
	const int fd = s->fd;
	bool authenticated = false;
	Reader reader(fd);
	Message m;
	bool open = send_all(fd, kBanner);
	while (open && reader.next(&m)) {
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
		int fd = accept(listen_fd, nullptr, nullptr);
		if (fd < 0) {
			continue;
		}
		auto s = std::make_unique<Session>();
		s->fd = fd;
		Session *raw = s.get();
		std::lock_guard<std::mutex> g(lock);
		sessions.push_back(std::move(s));
		raw->thread = std::thread(serve, raw, debug);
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
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	int one = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(uint16_t(s.port));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	if (fd < 0 || bind(fd, (struct sockaddr *) &a, sizeof(a)) != 0 || listen(fd, 8) != 0 ||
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
	acceptor = std::thread(accept_loop, s.debug);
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
