/* Runs vesk-node as a program in a configuration directory of its own. */
#ifndef VESK_TEST_NODE_RUN_H
#define VESK_TEST_NODE_RUN_H

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

/* A scratch directory for one run, removed with all it holds. */
class NodeDir {
public:
	NodeDir()
	{
		char tmpl[] = "/tmp/vesk-node-XXXXXX";
		const char *d = mkdtemp(tmpl);
		path_ = d ? d : "";
	}
	~NodeDir()
	{
		if (!path_.empty() && !getenv("VESK_KEEP_NODE_DIR")) {
			std::string cmd = "rm -rf '" + path_ + "'";
			if (system(cmd.c_str()) != 0) {
			}
		}
	}
	NodeDir(const NodeDir &) = delete;
	NodeDir &operator=(const NodeDir &) = delete;
	const std::string &path() const { return path_; }
	std::string write(const std::string &name, const std::string &text) const
	{
		std::ofstream(path_ + "/" + name, std::ios::trunc) << text;
		return path_ + "/" + name;
	}

private:
	std::string path_;
};

struct NodeRun {
	int status = -1;      /* exit status, or -1 when it did not exit */
	bool signalled = false;
	std::string out;      /* stdout and stderr */
};

inline std::string build_dir()
{
	const char *d = getenv("VESK_BUILD_DIR");
	return d ? d : NODE_BUILD_DIR;
}

inline std::string source_dir()
{
	const char *d = getenv("VESK_SOURCE_DIR");
	return d ? d : NODE_SOURCE_DIR;
}

inline std::string quoted(const std::string &s)
{
	std::string q = "'";
	for (char c : s) {
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	}
	return q + "'";
}

/* Writes the script into dir and runs vesk-node -c dir -f script there.
 * With limit_seconds, a run that has not ended by then is killed (and
 * counts as signalled), so a hung program fails its test instead of
 * holding the suite. */
inline NodeRun run_node(const std::string &dir, const std::string &script, const std::string &extra = "",
	int limit_seconds = 0)
{
	std::ofstream(dir + "/script") << script;
	const std::string limit = limit_seconds > 0 ? "timeout -s KILL " + std::to_string(limit_seconds) + " " : "";
	std::string cmd = "cd " + quoted(dir) + " && " + limit + quoted(build_dir() + "/bin/vesk-node") + " -c " +
		quoted(dir) + " -f script " + extra + " 2>&1";
	NodeRun r;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p) {
		return r;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
		r.out.append(buf, n);
	}
	int st = pclose(p);
	if (WIFEXITED(st)) {
		r.status = WEXITSTATUS(st);
		/* The shell reports a program killed by a signal as 128 + signal. */
		r.signalled = r.status > 128;
	} else {
		r.signalled = true;
	}
	return r;
}

inline size_t count_of(const std::string &text, const std::string &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
		n++;
	}
	return n;
}

#endif
