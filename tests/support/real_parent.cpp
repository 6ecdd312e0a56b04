#include "support/real_parent.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/private_network.h"

namespace fs = std::filesystem;

namespace {

const char BINARY_VARIABLE[] = "VESK_REAL_REFLECTOR";
/* The parent refuses to start without a server certificate name. */
const char COMMON_NAME[] = "vesk-test-parent";
/* The first start makes a CA and certificates (seconds); later starts copy
 * them from the cache (pki_template()) for a day. */
const auto PKI_TEMPLATE_LIFETIME = std::chrono::hours(24);
const int START_WAIT_MS = 30000;

std::string binary()
{
	const char *b = getenv(BINARY_VARIABLE);
	return b ? b : "";
}

bool valid_id(const std::string &id)
{
	if (id.empty())
		return false;
	for (char c : id)
		if (!isalnum(static_cast<unsigned char>(c)) && c != '-')
			return false;
	return true;
}

/* A value the configuration reader takes back unchanged inside quotes. */
bool valid_secret(const std::string &secret)
{
	if (secret.empty())
		return false;
	for (char c : secret)
		if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
			return false;
	return true;
}

fs::path pki_template()
{
	return fs::path(vesk_cache_dir()) / "real-parent-pki";
}

/* A template is used only when complete (its stamp is written last) and
 * young enough that its certificates are far from expiring. */
bool template_usable(const fs::path &t)
{
	std::error_code ec;
	const auto stamp = fs::last_write_time(t / ".complete", ec);
	return !ec && fs::file_time_type::clock::now() - stamp < PKI_TEMPLATE_LIFETIME;
}

/* True once reply holds the headers and as many body bytes as they announce. */
bool body_complete(const std::string &reply)
{
	const size_t end = reply.find("\r\n\r\n");
	if (end == std::string::npos)
		return false;
	std::string head = reply.substr(0, end);
	for (char &c : head)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	const size_t at = head.find("\r\ncontent-length:");
	if (at == std::string::npos)
		return false;
	const unsigned long length = strtoul(head.c_str() + at + 17, nullptr, 10);
	return reply.size() - (end + 4) >= length;
}

} // namespace

std::string real_parent::unavailable()
{
	const std::string bin = binary();
	if (bin.empty())
		return std::string(BINARY_VARIABLE) +
			" is not set: scripts/upstream/reflector.sh builds the real parent and prints its path";
	if (access(bin.c_str(), X_OK) != 0)
		return std::string(BINARY_VARIABLE) + "=" + bin + " is not an executable file";
	const std::string net = vesk_enter_private_network();
	if (!net.empty())
		return "no private network for the real parent: " + net;
	return "";
}

real_parent::real_parent(std::vector<satellite> satellites, bool http_status)
	: satellites_(std::move(satellites)), http_status_(http_status)
{
}

bool real_parent::write_config()
{
	std::ofstream conf(proc_.dir() + "/svxreflector.conf");
	conf << "[GLOBAL]\n"
	     << "LISTEN_PORT=" << client_port_ << "\n"
	     << "CERT_PKI_DIR=" << proc_.dir() << "/pki\n";
	if (http_port_)
		conf << "HTTP_SRV_PORT=" << http_port_ << "\n";
	conf << "\n[SERVER_CERT]\nCOMMON_NAME=" << COMMON_NAME << "\n"
	     << "\n[SATELLITE]\nLISTEN_PORT=" << sat_port_ << "\n";
	for (const satellite &s : satellites_)
		conf << "SECRET_" << s.id << "=\"" << s.secret << "\"\n";
	return static_cast<bool>(conf.flush());
}

bool real_parent::prepare_certificates()
{
	const fs::path t = pki_template();
	if (!template_usable(t))
		return false;
	std::error_code ec;
	fs::copy(t, fs::path(proc_.dir()) / "pki", fs::copy_options::recursive, ec);
	return !ec;
}

/* Offers the certificates this start made to later starts: copied aside and
 * renamed into place whole, so a concurrent test never sees half of them. */
void real_parent::keep_certificates()
{
	const fs::path t = pki_template();
	if (template_usable(t))
		return;
	std::error_code ec;
	fs::create_directories(t.parent_path(), ec);
	const fs::path fresh = t.string() + ".new-" + std::to_string(getpid());
	fs::remove_all(fresh, ec);
	fs::copy(fs::path(proc_.dir()) / "pki", fresh, fs::copy_options::recursive, ec);
	if (ec) {
		fs::remove_all(fresh, ec);
		return;
	}
	std::ofstream(fresh / ".complete") << "complete\n";
	const fs::path stale = t.string() + ".old-" + std::to_string(getpid());
	fs::rename(t, stale, ec);
	fs::remove_all(stale, ec);
	fs::rename(fresh, t, ec);
	if (ec)
		fs::remove_all(fresh, ec);
}

bool real_parent::start()
{
	why_.clear();
	const std::string missing = unavailable();
	if (!missing.empty()) {
		why_ = missing;
		return false;
	}
	for (const satellite &s : satellites_) {
		if (!valid_id(s.id) || !valid_secret(s.secret)) {
			why_ = "satellite id '" + s.id + "' or its secret cannot be configured";
			return false;
		}
	}
	if (proc_.dir().empty() && !proc_.make_dir("vesk-real-parent")) {
		why_ = proc_.why();
		return false;
	}
	/* A restart keeps the ports, so satellites find the parent again. */
	if (!sat_port_) {
		client_port_ = free_loopback_port();
		sat_port_ = free_loopback_port({client_port_});
		http_port_ = http_status_ ? free_loopback_port({client_port_, sat_port_}) : 0;
		if (!client_port_ || !sat_port_ || (http_status_ && !http_port_)) {
			sat_port_ = 0;
			why_ = "no free port on loopback";
			return false;
		}
		if (!write_config()) {
			why_ = "cannot write the configuration in " + proc_.dir();
			return false;
		}
	}
	std::error_code ec;
	const bool reused = fs::exists(fs::path(proc_.dir()) / "pki", ec) || prepare_certificates();
	if (!proc_.start({binary(), "--config=" + proc_.dir() + "/svxreflector.conf"}, sat_port_,
			START_WAIT_MS)) {
		why_ = proc_.why() + "; its log:\n" + log();
		return false;
	}
	if (!reused)
		keep_certificates();
	return true;
}

std::string real_parent::log() const
{
	return proc_.read("output.log");
}

std::string real_parent::status() const
{
	if (!http_port_)
		return "";
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s < 0)
		return "";
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(http_port_);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::string reply;
	const char request[] = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
	if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
		send(s, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1)) {
		/* The server may keep the connection open: stop once the body is
		 * as long as announced. */
		while (!body_complete(reply)) {
			pollfd p = {s, POLLIN, 0};
			char chunk[4096];
			ssize_t got = poll(&p, 1, 5000) == 1 ? recv(s, chunk, sizeof chunk, 0) : -1;
			if (got <= 0)
				break;
			reply.append(chunk, static_cast<size_t>(got));
		}
	}
	close(s);
	const size_t body = reply.find("\r\n\r\n");
	return body == std::string::npos ? "" : reply.substr(body + 4);
}
