/* Password hashes, random tokens and comparisons that do not leak timing. */
#ifndef VESK_PANEL_SECRETS_H
#define VESK_PANEL_SECRETS_H

#include <string>

namespace vesk_panel {

/* PBKDF2-HMAC-SHA256 iterations: what a new hash gets (OWASP's figure of
 * 2023), and the fewest the panel's configuration may use (OWASP's figure
 * before it); fewer make each guess of an offline attack too cheap. */
const int kHashIterations = 600000;
const int kLeastIterations = 310000;

/* "pbkdf2-sha256$<iterations>$<salt-hex>$<hash-hex>" with a fresh salt. */
std::string password_hash(const std::string &password, int iterations = kHashIterations);
/* False also for a stored text that is not such a hash. */
bool password_matches(const std::string &password, const std::string &stored);
/* A hash text of the right form (so a configuration can be checked early). */
bool password_hash_valid(const std::string &stored);
/* The iterations a hash text names; 0 when it is not a hash. */
int password_hash_iterations(const std::string &stored);

/* bytes random bytes from the system's generator, as hex. */
std::string random_token(size_t bytes = 32);
bool same_secret(const std::string &a, const std::string &b);

}  // namespace vesk_panel

#endif
