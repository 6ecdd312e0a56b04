/*
 * Keeps live browser sessions in a map from session token to CSRF token and last use, guarded by
 * one mutex. open creates a session, check validates and refreshes it, and close removes it. When
 * the map is full, the least recently used session is dropped.
 */
#include "vesk-panel/sessions.h"

#include <algorithm>

#include "vesk-panel/secrets.h"

namespace vesk_panel {

namespace {
/* No more browsers than this at once; the oldest goes first. */
const size_t kMostSessions = 64;
}

std::string Sessions::open(std::string *csrf)
{
	const std::string token = random_token();
	*csrf = random_token();
	std::lock_guard<std::mutex> g(lock_);
	// At 64 sessions the entry with the earliest last_used is erased first, so the map never grows
	// past 64.
	if (live_.size() >= kMostSessions) {
		auto oldest = std::min_element(live_.begin(), live_.end(),
			[](const auto &a, const auto &b) { return a.second.last_used < b.second.last_used; });
		live_.erase(oldest);
	}
	live_[token] = Entry{*csrf, Clock::now()};
	return token;
}

bool Sessions::check(const std::string &token, const std::string &csrf, Clock::time_point now)
{
	std::lock_guard<std::mutex> g(lock_);
	auto it = live_.find(token);
	if (token.empty() || it == live_.end()) {
		return false;
	}
	if (now - it->second.last_used > idle_limit_) {
		live_.erase(it);
		return false;
	}
	if (!same_secret(csrf, it->second.csrf)) {
		return false;
	}
	// max stops an earlier now passed by a caller from moving the last use back.
	it->second.last_used = std::max(it->second.last_used, now);
	return true;
}

void Sessions::close(const std::string &token)
{
	std::lock_guard<std::mutex> g(lock_);
	live_.erase(token);
}

}  // namespace vesk_panel
