/* The panel's own configuration file ([panel] and [ami]). */
#ifndef VESK_PANEL_PANEL_CONFIG_H
#define VESK_PANEL_PANEL_CONFIG_H

#include <string>

namespace vesk_panel {

struct AmiTarget {
	std::string host = "127.0.0.1";
	int port = 5038;
	std::string username;
	std::string secret;
};

struct PanelConfig {
	std::string listen = "127.0.0.1";
	int port = 8088;              /* 0: any free port */
	std::string password_hash;
	std::string vesk_conf = "/etc/asterisk/vesk.conf";
	std::string www;              /* empty: the built-in default */
	std::string origin;           /* one more origin allowed to POST, e.g. behind a proxy */
	double session_hours = 12;    /* a session ends after this long unused */
	AmiTarget ami;
};

/* False with *err (one sentence naming the file and key) when the file
 * cannot be read or a value is missing or wrong. */
bool panel_config_load(const std::string &path, PanelConfig *out, std::string *err);

}  // namespace vesk_panel

#endif
