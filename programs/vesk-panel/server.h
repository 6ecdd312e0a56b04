/* vesk-panel's web server: the page's static files and the JSON API, the
 * PBX reached only through the manager link. */
#ifndef VESK_PANEL_SERVER_H
#define VESK_PANEL_SERVER_H

#include <memory>
#include <string>

#include "vesk-panel/panel_config.h"

namespace vesk_panel {

class Server {
public:
	/* default_www: where the page's files are when the configuration does
	 * not say. */
	Server(PanelConfig config, std::string default_www);
	~Server();
	/* Binds the listening socket; the port bound (config port 0: any free
	 * one), or -1 with *err. */
	int bind(std::string *err);
	/* Serves until stop(). */
	void run();
	void stop();

private:
	struct State;
	std::unique_ptr<State> s_;
};

}  // namespace vesk_panel

#endif
