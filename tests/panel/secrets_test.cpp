/* Password hashes, tokens, the session store, the log-in back-off and the
 * floor on hash iterations. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <set>
#include <vector>

#include "vesk-panel/login_throttle.h"
#include "vesk-panel/panel_config.h"
#include "vesk-panel/secrets.h"
#include "vesk-panel/sessions.h"

namespace {

using namespace vesk_panel;

// Each bad hash below must fail both validation and matching. A string that does not parse can
// then never be treated as a hash that some password matches.
TEST(Secrets, HashMatchesOnlyItsPasswordAndBadHashesMatchNothing)
{
	const std::string h = password_hash("correct horse", 1000);
	// With a start position of 0, rfind only looks at the start of h. It returns 0 exactly when
	// the hash begins with the scheme name and the iteration count 1000.
	EXPECT_EQ(h.rfind("pbkdf2-sha256$1000$", 0), 0u) << h;
	EXPECT_TRUE(password_matches("correct horse", h));
	EXPECT_FALSE(password_matches("correct horse ", h));
	EXPECT_FALSE(password_matches("", h));
	EXPECT_NE(password_hash("correct horse", 1000), h) << "every hash has its own salt";
	// The digest is whatever follows the last '$'. Reusing it makes each bad hash differ from a
	// real one in a single part: the scheme name, an iteration count of 0, a non-hex salt, a short
	// digest, or an extra trailing separator.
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
	// All 100 draws must be 64 lowercase hex characters. The set keeps only distinct values, so
	// ending with 100 members means no two draws repeated.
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
	// The idle limit is 120 minutes. The checks at 110, 220 and 341 minutes are 110, 110 and 121
	// minutes apart.
	Sessions s(std::chrono::hours(2));
	const auto t0 = Sessions::Clock::now();
	std::string csrf;
	const std::string token = s.open(&csrf);
	EXPECT_NE(token, csrf);
	// The check at 220 minutes is 220 minutes after opening but only 110 after this check, so it
	// can pass only if a successful check counts as use.
	EXPECT_TRUE(s.check(token, csrf, t0 + std::chrono::minutes(110)));
	EXPECT_TRUE(s.check(token, csrf, t0 + std::chrono::minutes(220))) << "use restarts the idle time";
	// 341 is 121 minutes after the last use at 220, one minute past the limit.
	EXPECT_FALSE(s.check(token, csrf, t0 + std::chrono::minutes(341)));
	EXPECT_FALSE(s.check(token, csrf, t0 + std::chrono::minutes(220))) << "an ended session stays ended";
	EXPECT_FALSE(s.check("", ""));

	// open overwrites csrf with the new session's value, so the check below fails only because
	// close removed the session.
	const std::string other = s.open(&csrf);
	s.close(other);
	EXPECT_FALSE(s.check(other, csrf));
}

TEST(Sessions, TheCookieAloneOrWithAnotherSessionsTokenOpensNothing)
{
	Sessions s(std::chrono::hours(1));
	std::string csrf, other_csrf;
	const std::string token = s.open(&csrf);
	s.open(&other_csrf);
	// The cases are an empty value, another live session's value, the right value missing its
	// first character, and the two values swapped. Only the exact pair returned by open passes.
	EXPECT_FALSE(s.check(token, ""));
	EXPECT_FALSE(s.check(token, other_csrf));
	EXPECT_FALSE(s.check(token, csrf.substr(1)));
	EXPECT_FALSE(s.check(csrf, token)) << "the two are not interchangeable";
	EXPECT_TRUE(s.check(token, csrf));
}

TEST(LoginThrottle, WrongPasswordsWaitLongerPerClientAndOnlyItsOwnRightOneEndsTheWait)
{
	using std::chrono::seconds;
	LoginThrottle t;
	const auto t0 = LoginThrottle::Clock::now();
	/* Two free tries, then 1 s doubling up to the longest wait. */
	std::vector<long> waits;
	for (int i = 0; i < 14; i++) {
		t.failed("10.0.0.1", t0);
		waits.push_back(long(std::chrono::duration_cast<seconds>(t.wait("10.0.0.1", t0)).count()));
	}
	// The first two failures cost nothing. Failure n from the third on waits 2^(n-3) s: the third
	// waits 1 s and the eleventh 256 s. The twelfth would be 512 s and is capped at 300.
	EXPECT_EQ(waits, (std::vector<long>{0, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
	// Every failure was at t0, so 300 s later the capped wait has fully run out.
	EXPECT_EQ(t.wait("10.0.0.1", t0 + seconds(300)), LoginThrottle::Clock::duration::zero());

	t.failed("10.0.0.2", t0);
	t.succeeded("10.0.0.2");
	EXPECT_GT(t.wait("10.0.0.1", t0), seconds(299)) << "another client's right password ends no wait but its own";
	t.succeeded("10.0.0.1");
	EXPECT_EQ(t.wait("10.0.0.1", t0), LoginThrottle::Clock::duration::zero());

	/* Wrong passwords an hour old are forgotten. */
	for (int i = 0; i < 5; i++) {
		t.failed("10.0.0.3", t0);
	}
	// The five failures at t0 are over an hour old by the sixth, so only one failure counts, which
	// is still one of the free tries.
	t.failed("10.0.0.3", t0 + std::chrono::hours(2));
	EXPECT_EQ(t.wait("10.0.0.3", t0 + std::chrono::hours(2)), LoginThrottle::Clock::duration::zero());
}

TEST(LoginThrottle, FewPasswordsAreCheckedAtOnceAndFewClientsRemembered)
{
	LoginThrottle t;
	// begin_check admits at most kChecksAtOnce checks at a time. The next one is refused until
	// end_check frees a slot.
	for (int i = 0; i < LoginThrottle::kChecksAtOnce; i++) {
		EXPECT_TRUE(t.begin_check());
	}
	EXPECT_FALSE(t.begin_check());
	t.end_check();
	EXPECT_TRUE(t.begin_check());

	const auto t0 = LoginThrottle::Clock::now();
	for (int i = 0; i < 3; i++) {
		t.failed("first", t0);
	}
	// These kClients new names, all failing later than "first", overfill the table by one. The
	// test expects "first", whose failures are the oldest, to be the one dropped.
	for (size_t i = 0; i < LoginThrottle::kClients; i++) {
		t.failed("client " + std::to_string(i), t0 + std::chrono::seconds(1));
	}
	EXPECT_EQ(t.wait("first", t0), LoginThrottle::Clock::duration::zero()) << "the quietest client made room";
	EXPECT_GT(t.wait("client 0", t0), LoginThrottle::Clock::duration::zero()) << "the others are kept";
}

TEST(PanelConfig, AHashWithFewerIterationsThanTheFloorIsRefused)
{
	// mkdtemp rewrites the trailing XXXXXX in place, so dir then names the directory it created.
	char dir[] = "/tmp/vesk-panel-conf-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string path = std::string(dir) + "/panel.conf";
	struct Case {
		int iterations;
		bool accepted;
	} cases[] = {{1, false}, {200000, false}, {kLeastIterations - 1, false}, {kLeastIterations, true}};
	for (const Case &c : cases) {
		std::FILE *f = std::fopen(path.c_str(), "w");
		ASSERT_NE(f, nullptr);
		// Only the hash changes between cases; the [ami] section stays the same each time.
		std::fprintf(f, "[panel]\npassword_hash = %s\n[ami]\nusername = panel\n",
			password_hash("pw", c.iterations).c_str());
		std::fclose(f);
		PanelConfig config;
		std::string err;
		EXPECT_EQ(panel_config_load(path, &config, &err), c.accepted) << c.iterations;
		if (!c.accepted) {
			// The refusal names the file, the iterations found and the floor, and says how to make
			// a new hash.
			EXPECT_EQ(err, path + ": [panel] password_hash uses " + std::to_string(c.iterations) +
				" PBKDF2 iterations, fewer than the " + std::to_string(kLeastIterations) +
				" the panel accepts; make a new one with vesk-panel --hash-password.");
		}
	}
	// With no count given, password_hash uses kHashIterations, which password_hash_iterations
	// reads back out of the hash text.
	EXPECT_EQ(password_hash_iterations(password_hash("pw")), kHashIterations) << "a new hash is current";
	// The file goes first, because rmdir only removes an empty directory.
	std::remove(path.c_str());
	rmdir(dir);
}

}  // namespace
