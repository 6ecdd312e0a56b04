/*
 * Builds and checks password hash texts of the form scheme$iterations$salt-hex$hash-hex with
 * OpenSSL's PBKDF2-HMAC-SHA256, and makes random hex tokens. parse() is the only reader of a
 * stored text and serves the validity check, the iteration count and password_matches alike.
 * derive() is the only caller of PBKDF2: for a new hash it gets a fresh 16-byte salt and a 32-byte
 * output, and for a check it gets the stored salt and length. Byte comparisons go through
 * CRYPTO_memcmp, whose time does not depend on where the bytes differ.
 */
#include "vesk-panel/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vesk_panel {

namespace {

const char kScheme[] = "pbkdf2-sha256";
// Caps a parsed count, which bounds the cost of one check and keeps the int conversion in range.
const int kMaxIterations = 10000000;

std::string hex(const unsigned char *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < n; i++) {
		// Each byte becomes two lowercase digits, high nibble first, e.g. 0xa7 gives "a7".
		out += digits[p[i] >> 4];
		out += digits[p[i] & 15];
	}
	return out;
}

bool unhex(const std::string &s, std::vector<unsigned char> *out)
{
	if (s.empty() || s.size() % 2) {
		return false;
	}
	out->clear();
	for (size_t i = 0; i < s.size(); i += 2) {
		char pair[3] = {s[i], s[i + 1], 0};
		char *end;
		long v = strtol(pair, &end, 16);
		// strtol alone would accept a sign or a space before the digit ("+f" gives 15 with end at
		// the NUL), so the first character is tested on its own.
		if (*end || !isxdigit((unsigned char) pair[0])) {
			return false;
		}
		out->push_back((unsigned char) v);
	}
	return true;
}

struct Parsed {
	int iterations;
	std::vector<unsigned char> salt, hash;
};

bool parse(const std::string &stored, Parsed *p)
{
	const size_t a = stored.find('$');
	// b and c stay npos when an earlier '$' is missing, so the single test below covers fewer than
	// three separators.
	const size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
	const size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
	if (c == std::string::npos || stored.substr(0, a) != kScheme) {
		return false;
	}
	const std::string iter = stored.substr(a + 1, b - a - 1);
	char *end;
	const long n = strtol(iter.c_str(), &end, 10);
	if (iter.empty() || *end || n < 1 || n > kMaxIterations) {
		return false;
	}
	p->iterations = int(n);
	// Salt and hash must both be nonempty even-length hex, and the hash at least 16 bytes, so that
	// a match always compares at least that many bytes.
	return unhex(stored.substr(b + 1, c - b - 1), &p->salt) && unhex(stored.substr(c + 1), &p->hash) &&
		p->hash.size() >= 16;
}

std::vector<unsigned char> derive(const std::string &password, const std::vector<unsigned char> &salt,
	int iterations, size_t len)
{
	std::vector<unsigned char> out(len);
	if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), iterations,
		    EVP_sha256(), int(len), out.data()) != 1) {
		throw std::runtime_error("PBKDF2 failed");
	}
	return out;
}

}  // namespace

std::string random_token(size_t bytes)
{
	std::vector<unsigned char> b(bytes);
	if (RAND_bytes(b.data(), int(bytes)) != 1) {
		throw std::runtime_error("the system's random generator failed");
	}
	return hex(b.data(), bytes);
}

std::string password_hash(const std::string &password, int iterations)
{
	std::vector<unsigned char> salt(16);
	if (RAND_bytes(salt.data(), int(salt.size())) != 1) {
		throw std::runtime_error("the system's random generator failed");
	}
	std::vector<unsigned char> h = derive(password, salt, iterations, 32);
	return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + hex(salt.data(), salt.size()) + "$" +
		hex(h.data(), h.size());
}

bool password_hash_valid(const std::string &stored)
{
	Parsed p;
	return parse(stored, &p);
}

int password_hash_iterations(const std::string &stored)
{
	Parsed p;
	return parse(stored, &p) ? p.iterations : 0;
}

bool password_matches(const std::string &password, const std::string &stored)
{
	Parsed p;
	if (!parse(stored, &p)) {
		return false;
	}
	// Derives exactly as many bytes as were stored, so the comparison covers the whole stored
	// hash.
	std::vector<unsigned char> h = derive(password, p.salt, p.iterations, p.hash.size());
	return CRYPTO_memcmp(h.data(), p.hash.data(), h.size()) == 0;
}

bool same_secret(const std::string &a, const std::string &b)
{
	// Sizes are compared first, which shows only whether the lengths differ, not where the bytes
	// do.
	return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vesk_panel
