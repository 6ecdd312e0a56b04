/*
 * Reads the panel's configuration file into a PanelConfig. The text is read and parsed as INI,
 * with the file's directory (or "." for a bare name) passed along to ini_read. The [panel] and
 * [ami] sections then fill the fields over their defaults. Only after the password hash and
 * manager username pass their checks is the result copied to *out, so a failed load leaves *out as
 * it was.
 */
#include "vesk-panel/panel_config.h"

#include <cstdlib>

#include "vesk-panel/file_replace.h"
#include "vesk-panel/ini.h"
#include "vesk-panel/secrets.h"

namespace vesk_panel {

namespace {

bool port_of(const std::string &text, int *out)
{
	char *end;
	const long v = strtol(text.c_str(), &end, 10);
	// Refuses empty text, trailing characters (e.g. "80x") and anything outside 0..65535; an
	// overflow from strtol is out of range too. 0 passes here, and [panel] keeps it as "any free
	// port".
	if (text.empty() || *end || v < 0 || v > 65535) {
		return false;
	}
	*out = int(v);
	return true;
}

}  // namespace

bool panel_config_load(const std::string &path, PanelConfig *out, std::string *err)
{
	std::string text;
	if (!read_file(path, &text, err)) {
		return false;
	}
	PanelConfig c;
	auto bad = [&](const std::string &what) {
		*err = path + ": " + what;
		return false;
	};
	IniFile file;
	const size_t slash = path.rfind('/');
	if (!ini_read(path, text, slash == std::string::npos ? "." : path.substr(0, slash), &file, err)) {
		return false;
	}
	// A repeated section is read again over the earlier one: keys read with value_or("") are
	// emptied when the later section lacks them.
	for (const IniSection &s : file.sections) {
		if (s.name == "panel") {
			c.listen = s.get("listen").value_or(c.listen);
			if (auto v = s.get("port"); v && !port_of(*v, &c.port)) {
				return bad("[panel] port must be a port number.");
			}
			c.password_hash = s.get("password_hash").value_or("");
			c.vesk_conf = s.get("vesk_conf").value_or(c.vesk_conf);
			c.www = s.get("www").value_or("");
			c.origin = s.get("origin").value_or("");
			if (auto v = s.get("session_hours")) {
				c.session_hours = strtod(v->c_str(), nullptr);
				// The negated test also catches NaN and text that is not a number, for which
				// strtod gives 0.
				if (!(c.session_hours > 0)) {
					return bad("[panel] session_hours must be a positive number.");
				}
			}
		} else if (s.name == "ami") {
			c.ami.host = s.get("host").value_or(c.ami.host);
			// Unlike the panel's own port, the manager's port may not be 0.
			if (auto v = s.get("port"); v && (!port_of(*v, &c.ami.port) || c.ami.port == 0)) {
				return bad("[ami] port must be a port number.");
			}
			c.ami.username = s.get("username").value_or("");
			c.ami.secret = s.get("secret").value_or("");
		}
	}
	if (!password_hash_valid(c.password_hash)) {
		return bad("[panel] password_hash is missing or not a hash; make one with vesk-panel --hash-password.");
	}
	// A hash of the right form can still be refused, e.g. one made with 300000 iterations.
	if (const int n = password_hash_iterations(c.password_hash); n < kLeastIterations) {
		return bad("[panel] password_hash uses " + std::to_string(n) + " PBKDF2 iterations, fewer than the " +
			std::to_string(kLeastIterations) + " the panel accepts; make a new one with vesk-panel --hash-password.");
	}
	if (c.ami.username.empty()) {
		return bad("[ami] username is missing.");
	}
	*out = c;
	return true;
}

}  // namespace vesk_panel
