/* vesk-parent, the test parent, as a program on a free loopback port for
 * the tests that place real calls through vesk-node. */
#ifndef VESK_TEST_NODE_PARENT_PROCESS_H
#define VESK_TEST_NODE_PARENT_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "node/node_run.h"

/* vesk-parent on a free loopback port, stopped at the end. */
class Parent {
public:
	explicit Parent(const std::string &args)
	{
		int out[2];
		if (pipe(out) != 0) {
			return;
		}
		pid_ = fork();
		if (pid_ == 0) {
			dup2(out[1], 1);
			close(out[0]);
			const std::string cmd = quoted(build_dir() + "/bin/vesk-parent") + " --port 0 " + args;
			execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), (char *) nullptr);
			_exit(127);
		}
		close(out[1]);
		FILE *f = fdopen(out[0], "r");
		char line[256];
		while (f && fgets(line, sizeof(line), f)) {
			if (sscanf(line, "listening on 127.0.0.1:%d", &port_) == 1) {
				break;
			}
		}
		/* Keep draining its output so it never blocks on a full pipe; the
		 * reader ends when the parent's output closes. */
		if (f) {
			drain_ = std::thread([f] {
				char rest[256];
				while (fgets(rest, sizeof(rest), f)) {
				}
				fclose(f);
			});
		}
	}
	~Parent()
	{
		if (pid_ > 0) {
			kill(pid_, SIGTERM);
			waitpid(pid_, nullptr, 0);
		}
		if (drain_.joinable()) {
			drain_.join();
		}
	}
	int port() const { return port_; }

private:
	pid_t pid_ = -1;
	int port_ = 0;
	std::thread drain_;
};

/* A dial-out section of vesk.conf linking to the parent as satellite name
 * (the parent's --sat name:s3cret) on TG 2620, with more keys ("key = value\n"
 * lines) at its end. */
inline std::string parent_section(const std::string &name, int port, const std::string &more = "")
{
	return "[" + name + "]\nhost = 127.0.0.1\nport = " + std::to_string(port) + "\nsatellite_id = " + name +
		"\nsecret = s3cret\ntg = 2620\ntx_hold = 200\n" + more;
}

#endif
