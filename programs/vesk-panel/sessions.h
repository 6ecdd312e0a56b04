/* Logged-in browsers: a random session token (the cookie) with its own
 * CSRF token, ended after a time unused; and the pause that makes
 * guessing the password slow. */
#ifndef VESK_PANEL_SESSIONS_H
#define VESK_PANEL_SESSIONS_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace vesk_panel {

class Sessions {
public:
	using Clock = std::chrono::steady_clock;
	explicit Sessions(Clock::duration idle_limit) : idle_limit_(idle_limit) {}

	/* A new session: its token; *csrf gets its CSRF token. */
	std::string open(std::string *csrf);
	/* The session's CSRF token when token names a live session (its idle
	 * time starts again), else false. */
	bool find(const std::string &token, std::string *csrf, Clock::time_point now = Clock::now());
	void close(const std::string &token);

	/* How long to pause before answering a wrong password: growing with
	 * each failure in a row, up to a few seconds; a right one resets it. */
	std::chrono::milliseconds failed_login();
	void good_login();

private:
	struct Entry {
		std::string csrf;
		Clock::time_point last_used;
	};
	std::mutex lock_;
	Clock::duration idle_limit_;
	std::map<std::string, Entry> live_;
	int failures_ = 0;
};

}  // namespace vesk_panel

#endif
