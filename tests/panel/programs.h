/* vesk-node, vesk-parent and vesk-panel run as programs in the background
 * for the panel's tests, and a bare manager (AMI) client to look behind
 * the panel's back. */
#ifndef VESK_TEST_PANEL_PROGRAMS_H
#define VESK_TEST_PANEL_PROGRAMS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "node/node_run.h"

/* A program started with sh -c in a directory; its output is collected
 * while it runs.  Stopped with SIGTERM at the end. */
class Program {
public:
	Program(const std::string &dir, const std::string &command)
	{
		int out[2];
		if (pipe(out) != 0) {
			return;
		}
		pid_ = fork();
		if (pid_ == 0) {
			dup2(out[1], 1);
			dup2(out[1], 2);
			close(out[0]);
			const std::string cmd = "cd " + quoted(dir) + " && exec " + command;
			execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *) nullptr);
			_exit(127);
		}
		close(out[1]);
		reader_ = std::thread([this, fd = out[0]] {
			char buf[4096];
			ssize_t n;
			while ((n = read(fd, buf, sizeof(buf))) > 0) {
				std::lock_guard<std::mutex> g(lock_);
				out_.append(buf, size_t(n));
			}
			close(fd);
		});
	}
	~Program() { stop(); }
	Program(const Program &) = delete;
	/* The program's process (the shell execs it), or -1 once stopped. */
	pid_t pid() const { return pid_; }
	Program &operator=(const Program &) = delete;

	std::string output()
	{
		std::lock_guard<std::mutex> g(lock_);
		return out_;
	}
	/* Waits (generously) until the output holds part after position from. */
	bool wait_for(const std::string &part, size_t from = 0, int seconds = 60)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (std::chrono::steady_clock::now() < end) {
			const std::string o = output();
			if (o.size() > from && o.find(part, from) != std::string::npos) {
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		return false;
	}
	/* The number after "<prefix>" in a line such as "listening on 127.0.0.1:PORT". */
	int port_after(const std::string &prefix)
	{
		if (!wait_for(prefix)) {
			return -1;
		}
		const std::string o = output();
		return std::atoi(o.c_str() + o.find(prefix) + prefix.size());
	}
	/* Stops the program; a sanitizer's report in its output (a build with
	 * -DVESK_SANITIZE) fails the test. */
	void stop()
	{
		if (pid_ > 0) {
			kill(pid_, SIGTERM);
			waitpid(pid_, nullptr, 0);
			pid_ = -1;
		}
		if (reader_.joinable()) {
			reader_.join();
			const std::string o = output();
			if (o.find("Sanitizer") != std::string::npos || o.find("runtime error:") != std::string::npos) {
				ADD_FAILURE() << "a sanitizer reported on this program:\n" << o;
			}
		}
	}

private:
	pid_t pid_ = -1;
	std::thread reader_;
	std::mutex lock_;
	std::string out_;
};

inline std::string tool(const std::string &name)
{
	return quoted(build_dir() + "/bin/" + name);
}

/* A bare manager session: sends one message, returns everything the
 * manager says until it has answered (a blank line after a Response), or
 * closes. */
class AmiSession {
public:
	explicit AmiSession(int port)
	{
		fd_ = socket(AF_INET, SOCK_STREAM, 0);
		struct sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons(uint16_t(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (connect(fd_, (struct sockaddr *) &a, sizeof(a)) != 0) {
			close(fd_);
			fd_ = -1;
		}
	}
	~AmiSession()
	{
		if (fd_ >= 0) {
			close(fd_);
		}
	}
	bool connected() const { return fd_ >= 0; }
	/* The banner line, or what came before the first blank line. */
	std::string banner() { return read_until("\r\n"); }
	std::string ask(const std::string &message)
	{
		if (fd_ < 0 || send(fd_, message.data(), message.size(), MSG_NOSIGNAL) < 0) {
			return "";
		}
		return read_until("\r\n\r\n");
	}
	/* True when the manager has closed the session. */
	bool closed_by_peer()
	{
		struct pollfd p = {fd_, POLLIN, 0};
		char c;
		return poll(&p, 1, 10000) == 1 && recv(fd_, &c, 1, 0) == 0;
	}

private:
	std::string read_until(const std::string &end)
	{
		std::string got;
		while (fd_ >= 0 && got.find(end) == std::string::npos) {
			struct pollfd p = {fd_, POLLIN, 0};
			char buf[4096];
			ssize_t n = poll(&p, 1, 30000) == 1 ? recv(fd_, buf, sizeof(buf), 0) : -1;
			if (n <= 0) {
				break;
			}
			got.append(buf, size_t(n));
		}
		return got;
	}
	int fd_ = -1;
};

/* One line of /proc/<pid>/status as a number ("Threads", "VmHWM" in kB), or
 * -1 when there is no such process or line. */
inline long proc_status(pid_t pid, const std::string &key)
{
	std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
	char line[256];
	long v = -1;
	while (f && std::fgets(line, sizeof(line), f)) {
		if (std::string(line).rfind(key + ":", 0) == 0) {
			v = std::atol(line + key.size() + 1);
		}
	}
	if (f) {
		std::fclose(f);
	}
	return v;
}

/* How vesk-node runs: its manager's port (0: any free one) and more
 * [general] settings of manager.conf, and a command to run it under (as
 * "setpriv ... --", ending with a space). */
struct NodeOptions {
	int ami_port = 0;
	std::string general;
	std::string run_under;
};

/* vesk-node in dir with a manager on a free port (or the given one); runs
 * script (which should end by sleeping) until stopped. */
class Node {
public:
	Node(const std::string &dir, const std::string &script, const NodeOptions &o = {})
	{
		std::FILE *f = std::fopen((dir + "/manager.conf").c_str(), "w");
		if (f) {
			std::fprintf(f, "[general]\nenabled = yes\nport = %d\ndebug = yes\n%s\n[panel]\nsecret = ami-s3cret\n",
				o.ami_port, o.general.c_str());
			std::fclose(f);
		}
		std::FILE *s = std::fopen((dir + "/script").c_str(), "w");
		if (s) {
			std::fputs(script.c_str(), s);
			std::fclose(s);
		}
		program_ = std::make_unique<Program>(dir, o.run_under + tool("vesk-node") + " -c . -f script");
		port_ = program_->port_after("manager listening on 127.0.0.1:");
	}
	int ami_port() const { return port_; }
	Program &program() { return *program_; }
	std::string output() { return program_->output(); }
	void stop() { program_->stop(); }

	/* A console command through a fresh, logged-in manager session. */
	std::string command(const std::string &line)
	{
		AmiSession s(port_);
		s.banner();
		s.ask("Action: Login\r\nUsername: panel\r\nSecret: ami-s3cret\r\n\r\n");
		return s.ask("Action: Command\r\nCommand: " + line + "\r\n\r\n");
	}

private:
	std::unique_ptr<Program> program_;
	int port_ = -1;
};

#endif
