/* Password hashes, tokens and the session store. */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "vesk-panel/secrets.h"
#include "vesk-panel/sessions.h"

namespace {

using namespace vesk_panel;

TEST(Secrets, HashMatchesOnlyItsPasswordAndBadHashesMatchNothing)
{
	const std::string h = password_hash("correct horse", 1000);
	EXPECT_EQ(h.rfind("pbkdf2-sha256$1000$", 0), 0u) << h;
	EXPECT_TRUE(password_matches("correct horse", h));
	EXPECT_FALSE(password_matches("correct horse ", h));
	EXPECT_FALSE(password_matches("", h));
	EXPECT_NE(password_hash("correct horse", 1000), h) << "every hash has its own salt";
	const std::string digest = h.substr(h.rfind('$') + 1);
	const std::vector<std::string> bad_hashes = {"", "plain", "md5$1000$00$" + digest,
		"pbkdf2-sha256$0$00ff$" + digest, "pbkdf2-sha256$1000$zz$" + digest, "pbkdf2-sha256$1000$00ff$00",
		h + "$"};
	for (const std::string &bad : bad_hashes) {
		EXPECT_FALSE(password_hash_valid(bad)) << bad;
		EXPECT_FALSE(password_matches("correct horse", bad)) << bad;
	}
}

TEST(Secrets, TokensAreLongAndDistinct)
{
	std::set<std::string> seen;
	for (int i = 0; i < 100; i++) {
		const std::string t = random_token();
		EXPECT_EQ(t.size(), 64u);
		EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
		seen.insert(t);
	}
	EXPECT_EQ(seen.size(), 100u);
}

TEST(Sessions, EndAfterTheIdleLimitUnlessUsed)
{
	Sessions s(std::chrono::hours(2));
	const auto t0 = Sessions::Clock::now();
	std::string csrf, found;
	const std::string token = s.open(&csrf);
	EXPECT_NE(token, csrf);
	EXPECT_TRUE(s.find(token, &found, t0 + std::chrono::minutes(110)));
	EXPECT_EQ(found, csrf);
	EXPECT_TRUE(s.find(token, &found, t0 + std::chrono::minutes(220))) << "use restarts the idle time";
	EXPECT_FALSE(s.find(token, &found, t0 + std::chrono::minutes(341)));
	EXPECT_FALSE(s.find(token, &found, t0 + std::chrono::minutes(220))) << "an ended session stays ended";
	EXPECT_FALSE(s.find("", &found));

	const std::string other = s.open(&csrf);
	s.close(other);
	EXPECT_FALSE(s.find(other, &found));
}

TEST(Sessions, WrongPasswordsInARowWaitLongerUpToAFewSeconds)
{
	Sessions s(std::chrono::hours(1));
	std::vector<long> waits;
	for (int i = 0; i < 7; i++) {
		waits.push_back(long(s.failed_login().count()));
	}
	EXPECT_EQ(waits, (std::vector<long>{250, 500, 1000, 2000, 4000, 4000, 4000}));
	s.good_login();
	EXPECT_EQ(s.failed_login().count(), 250);
}

}  // namespace
