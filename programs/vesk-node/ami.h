/* A small Asterisk Manager Interface on loopback: Login, Command, Ping and
 * Logoff, answered as the real host answers them, within the host's limits
 * (line length, lines per message, log-in time and count), so a manager
 * client (the web panel) works against vesk-node and a real Asterisk alike.
 * Command runs a host console command (the module's "vesk ..." commands). */
#ifndef VESK_NODE_AMI_H
#define VESK_NODE_AMI_H

#include <map>
#include <string>

namespace vesk_node {

struct AmiSettings {
	bool enabled = false;
	int port = 5038;                          /* 0: any free port */
	bool debug = false;                       /* print every action (never a secret) */
	int authtimeout = 30;                     /* seconds a client has to log in */
	int authlimit = 50;                       /* connections not logged in at once */
	std::map<std::string, std::string> users; /* user name -> secret */
};

/* Reads manager.conf from the host's configuration directory, as the real
 * host does: [general] enabled, port, debug, authtimeout, authlimit (a value
 * below 1 keeps the default, with a warning); every other section is a user
 * with a secret.  A missing file means no manager. */
AmiSettings ami_settings_load();

/* Listens on 127.0.0.1; returns the bound port, or -1 with *err. */
int ami_start(const AmiSettings &settings, std::string *err);
/* Closes the listener and every session, and waits for their threads. */
void ami_stop();

}  // namespace vesk_node

#endif
