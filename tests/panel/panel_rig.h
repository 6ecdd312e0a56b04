/* vesk-node with its manager (or another manager), and vesk-panel in front
 * of it, in a scratch directory; an HTTP client that logs in and carries
 * the session. */
#ifndef VESK_TEST_PANEL_RIG_H
#define VESK_TEST_PANEL_RIG_H

#include <sys/stat.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "panel/programs.h"
#include "vesk-panel/secrets.h"

const char kPassword[] = "open sesame";

/* One direction's audio as the page sends it: everything flat. */
inline nlohmann::json flat_direction()
{
	return {{"gain", 0}, {"agc", 0}, {"agc_target", 0}, {"lim_ceil_db", nullptr}, {"eq_on", 0},
		{"eq", {0, 0, 0, 0, 0, 0, 0}}, {"ladspa", nlohmann::json::array()}};
}

/* The body of a preview or a save. */
inline nlohmann::json audio_body(const std::string &section, nlohmann::json rx = flat_direction(),
	nlohmann::json tx = flat_direction())
{
	return {{"section", section}, {"audio", {{"rx", rx}, {"tx", tx}}}};
}

struct Answer {
	int status = 0;
	nlohmann::json body;
	httplib::Headers headers;
	std::string text;
};

class PanelRig {
public:
	/* files: more files for the configuration directory (included ones),
	 * as name and text.  With manager_port, the panel talks to the manager
	 * there and no vesk-node runs. */
	explicit PanelRig(const std::string &vesk_conf, const std::string &script = "sleep 3600\n",
		const std::vector<std::pair<std::string, std::string>> &files = {}, int manager_port = 0)
		: script_(script)
	{
		dir.write("vesk.conf", vesk_conf);
		for (const auto &f : files) {
			dir.write(f.first, f.second);
		}
		if (manager_port > 0) {
			ami_port_ = manager_port;
		} else {
			node = std::make_unique<Node>(dir.path(), script);
			ami_port_ = node->ami_port();
		}
		if (mkdir((dir.path() + "/www").c_str(), 0755) == 0) {
			dir.write("www/index.html", "<!doctype html><title>vesk panel</title>\n");
			dir.write("www/app.js", "'use strict';\n");
		}
		dir.write("panel.conf", "[panel]\nport = 0\npassword_hash = " +
			vesk_panel::password_hash(kPassword, vesk_panel::kLeastIterations) + "\nvesk_conf = " + conf_path() +
			"\nwww = " + dir.path() + "/www\n\n[ami]\nport = " + std::to_string(ami_port_) +
			"\nusername = panel\nsecret = ami-s3cret\n");
		panel = std::make_unique<Program>(dir.path(), tool("vesk-panel") + " -c panel.conf");
		port = panel->port_after("panel listening on http://127.0.0.1:");
		if (port > 0) {
			client = std::make_unique<httplib::Client>("127.0.0.1", port);
			client->set_read_timeout(60, 0);
		}
	}

	std::string conf_path() const { return dir.path() + "/vesk.conf"; }
	std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

	/* A GET as the page sends it: session cookie and CSRF token. */
	Answer get(const std::string &path, httplib::Headers h = {})
	{
		return answer(client->Get(path.c_str(), with_session(h)));
	}
	/* A POST as the page sends it: session cookie, CSRF token, JSON. */
	Answer post(const std::string &path, const nlohmann::json &body, httplib::Headers h = {})
	{
		return post_raw(path, body.dump(), "application/json", with_session(h));
	}
	Answer post_raw(const std::string &path, const std::string &body, const std::string &type, httplib::Headers h)
	{
		return answer(client->Post(path.c_str(), h, body, type.c_str()));
	}
	httplib::Headers with_session(httplib::Headers h) const
	{
		if (!cookie.empty()) {
			h.emplace("Cookie", cookie);
		}
		if (!csrf.empty() && !h.count("X-CSRF-Token")) {
			h.emplace("X-CSRF-Token", csrf);
		}
		return h;
	}
	/* Logs in; the cookie and CSRF token are kept for later requests. */
	Answer login(const std::string &password = kPassword)
	{
		Answer a = post_raw("/api/login", nlohmann::json{{"password", password}}.dump(), "application/json", {});
		if (a.status == 200) {
			const std::string set = a.headers.count("Set-Cookie") ? a.headers.find("Set-Cookie")->second : "";
			cookie = set.substr(0, set.find(';'));
			csrf = a.body.value("csrf", "");
		}
		return a;
	}
	/* vesk-node stopped, and started again with its manager on the same port. */
	void stop_node() { node->stop(); }
	void start_node()
	{
		NodeOptions o;
		o.ami_port = ami_port_;
		node = std::make_unique<Node>(dir.path(), script_, o);
	}

	NodeDir dir;
	std::unique_ptr<Node> node;
	std::unique_ptr<Program> panel;
	int port = -1;
	std::unique_ptr<httplib::Client> client;
	std::string cookie, csrf;

private:
	static Answer answer(const httplib::Result &r)
	{
		Answer a;
		if (r) {
			a.status = r->status;
			a.text = r->body;
			a.headers = r->headers;
			a.body = nlohmann::json::parse(r->body, nullptr, false);
		}
		return a;
	}
	std::string script_;
	int ami_port_ = 0;
};

#endif
