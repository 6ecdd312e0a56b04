/* Logged-in browsers: a random session token (the cookie) with its own
 * CSRF token, which the page keeps in memory and sends with every request:
 * the cookie alone, which the browser would also send to any other service
 * on the same host, opens nothing.  A session ends after a time unused. */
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
	/* True when token names a live session and csrf is its CSRF token; its
	 * idle time starts again. */
	bool check(const std::string &token, const std::string &csrf, Clock::time_point now = Clock::now());
	void close(const std::string &token);

private:
	struct Entry {
		std::string csrf;
		Clock::time_point last_used;
	};
	std::mutex lock_;
	Clock::duration idle_limit_;
	std::map<std::string, Entry> live_;
};

}  // namespace vesk_panel

#endif
