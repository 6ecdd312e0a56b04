/*
 * A private configuration directory for one test: created empty, pointed
 * at by the stand-in host, removed with its files at the end.
 */
#ifndef VESK_TEST_CONF_DIR_H
#define VESK_TEST_CONF_DIR_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "standin/host.h"

class conf_dir {
public:
	conf_dir()
	{
		char tmpl[] = "/tmp/vesk-conf-XXXXXX";
		const char *d = mkdtemp(tmpl);
		dir_ = d ? d : "/tmp";
		standin::set_config_dir(dir_);
	}
	~conf_dir()
	{
		for (const std::string &f : files_) {
			unlink(f.c_str());
		}
		rmdir(dir_.c_str());
	}
	conf_dir(const conf_dir &) = delete;
	conf_dir &operator=(const conf_dir &) = delete;

	/* Writes text into name inside the directory; returns its path. */
	std::string write(const std::string &name, const std::string &text)
	{
		std::string path = dir_ + "/" + name;
		std::ofstream(path, std::ios::trunc) << text;
		files_.push_back(path);
		return path;
	}
	/* Writes vesk.conf. */
	std::string conf(const std::string &text) { return write("vesk.conf", text); }
	const std::string &dir() const { return dir_; }

private:
	std::string dir_;
	std::vector<std::string> files_;
};

#endif
