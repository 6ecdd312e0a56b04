#include "vesk-panel/server.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "vesk-panel/ami_client.h"
#include "vesk-panel/audio.h"
#include "vesk-panel/file_replace.h"
#include "vesk-panel/ini.h"
#include "vesk-panel/secrets.h"
#include "vesk-panel/sessions.h"

namespace vesk_panel {

namespace {

using nlohmann::json;

const char kCookie[] = "vesk_session";
const char kLinkDown[] = "Lost the link to the PBX manager; retrying.";
/* The override "vesk eq ... set" stores lapses this long after the last set. */
const int kPreviewSeconds = 30;

/* The page's files: nothing else is served, whatever the path says.  The
 * paths are the server's patterns (regular expressions). */
struct StaticFile {
	const char *path;
	const char *file;
	const char *type;
};
const StaticFile kStatic[] = {
	{"/", "index.html", "text/html; charset=utf-8"},
	{"/index\\.html", "index.html", "text/html; charset=utf-8"},
	{"/app\\.js", "app.js", "text/javascript; charset=utf-8"},
	{"/style\\.css", "style.css", "text/css; charset=utf-8"},
};

/* Sections of vesk.conf that are not reflector sections. */
const char *const kSpecial[] = {"settings", "callsigns", "talkgroups", "sip_to_tg", "tg_to_sip"};

void reply(httplib::Response &res, int status, const json &body)
{
	res.status = status;
	res.set_content(body.dump(), "application/json");
}

void fail(httplib::Response &res, int status, const std::string &error)
{
	reply(res, status, {{"ok", false}, {"error", error}});
}

std::string cookie_value(const httplib::Request &req, const std::string &name)
{
	const std::string all = req.get_header_value("Cookie");
	size_t at = 0;
	while (at < all.size()) {
		size_t end = all.find(';', at);
		if (end == std::string::npos) {
			end = all.size();
		}
		std::string part = all.substr(at, end - at);
		const size_t b = part.find_first_not_of(' ');
		part = b == std::string::npos ? "" : part.substr(b);
		if (part.compare(0, name.size() + 1, name + "=") == 0) {
			return part.substr(name.size() + 1);
		}
		at = end + 1;
	}
	return "";
}

/* A name that goes into a console command as one plain word. */
bool plain_word(const std::string &s)
{
	if (s.empty() || s.size() > 79) {
		return false;
	}
	for (char c : s) {
		if (!isalnum((unsigned char) c) && !strchr("_-.+@:#", c)) {
			return false;
		}
	}
	return true;
}

}  // namespace

struct Server::State {
	PanelConfig config;
	std::string www;
	httplib::Server http;
	AmiClient ami;
	Sessions sessions;
	std::set<std::string> origins;
	std::mutex catalogue_lock;
	bool catalogue_known = false;
	json catalogue_json;
	std::mutex save_lock;

	State(PanelConfig c, std::string default_www)
		: config(std::move(c)), www(config.www.empty() ? default_www : config.www), ami(config.ami),
		  sessions(std::chrono::duration_cast<Sessions::Clock::duration>(
			  std::chrono::duration<double, std::ratio<3600>>(config.session_hours)))
	{
	}

	/* ---- checks every request passes ---- */

	bool session(const httplib::Request &req, httplib::Response &res, std::string *csrf)
	{
		if (!sessions.find(cookie_value(req, kCookie), csrf)) {
			fail(res, 401, "Please log in.");
			return false;
		}
		return true;
	}

	bool same_origin(const httplib::Request &req, httplib::Response &res)
	{
		if (req.has_header("Origin") && !origins.count(req.get_header_value("Origin"))) {
			fail(res, 403, "This request came from another site.");
			return false;
		}
		return true;
	}

	bool json_body(const httplib::Request &req, httplib::Response &res, json *body)
	{
		const std::string type = req.get_header_value("Content-Type");
		if (type.compare(0, 16, "application/json") != 0) {
			fail(res, 415, "The request must be JSON (Content-Type: application/json).");
			return false;
		}
		*body = json::parse(req.body, nullptr, false);
		if (body->is_discarded() || !body->is_object()) {
			fail(res, 400, "The request body is not a JSON object.");
			return false;
		}
		return true;
	}

	/* Session, CSRF token, origin and a JSON body: what every POST but the
	 * login needs. */
	bool post(const httplib::Request &req, httplib::Response &res, json *body)
	{
		std::string csrf;
		if (!session(req, res, &csrf)) {
			return false;
		}
		if (!same_secret(req.get_header_value("X-CSRF-Token"), csrf)) {
			fail(res, 403, "The request lacks this session's CSRF token; reload the page.");
			return false;
		}
		return same_origin(req, res) && json_body(req, res, body);
	}

	/* ---- vesk.conf ---- */

	/* vesk.conf as the host reads it, its includes taken from its own
	 * directory (the host's configuration directory). */
	bool conf_sections(std::vector<IniSection> *out, std::string *text, std::string *err, IniFile *file)
	{
		if (!read_file(config.vesk_conf, text, err)) {
			return false;
		}
		const size_t slash = config.vesk_conf.rfind('/');
		const std::string dir = slash == std::string::npos ? "." : config.vesk_conf.substr(0, slash);
		if (!ini_read(config.vesk_conf, *text, dir, file, err)) {
			return false;
		}
		out->clear();
		for (const IniSection &s : file->sections) {
			bool special = false;
			for (const char *k : kSpecial) {
				special = special || !strcasecmp(s.name.c_str(), k);
			}
			if (!special && plain_word(s.name)) {
				out->push_back(s);
			}
		}
		return true;
	}

	/* The section the body's "section" names, checked against vesk.conf;
	 * the file and its text for a Save. */
	bool section_of(const json &value, httplib::Response &res, IniSection *found, IniFile *file = nullptr,
		std::string *text = nullptr)
	{
		std::string ignored, err;
		IniFile unused;
		std::vector<IniSection> all;
		if (!conf_sections(&all, text ? text : &ignored, &err, file ? file : &unused)) {
			fail(res, 500, err);
			return false;
		}
		if (value.is_string()) {
			for (const IniSection &s : all) {
				if (s.name == value.get<std::string>()) {
					*found = s;
					return true;
				}
			}
		}
		fail(res, 400, "section must be the name of a section of vesk.conf.");
		return false;
	}

	/* ---- the manager ---- */

	/* Runs a console command; false (and the 503) when the link is down. */
	bool console(const std::string &line, httplib::Response &res, AmiAnswer *a)
	{
		*a = ami.command(line);
		if (!a->link) {
			reply(res, 503, {{"ok", false}, {"ami", "down"}, {"error", kLinkDown}});
			return false;
		}
		return true;
	}

	/* Sends a command and answers with its output; a command the console
	 * refused answers 409 with its words. */
	void act(const std::string &line, httplib::Response &res, json extra = json::object())
	{
		AmiAnswer a;
		if (!console(line, res, &a)) {
			return;
		}
		if (!a.success) {
			const std::string first = a.output.substr(0, a.output.find('\n'));
			reply(res, 409, {{"ok", false}, {"error", "The PBX refused: " + first}, {"output", a.output}});
			return;
		}
		extra["ok"] = true;
		extra["output"] = a.output;
		reply(res, 200, extra);
	}

	bool catalogue(httplib::Response &res, bool fresh, json *out)
	{
		std::lock_guard<std::mutex> g(catalogue_lock);
		if (fresh || !catalogue_known) {
			AmiAnswer a;
			if (!console("vesk ladspa list", res, &a)) {
				return false;
			}
			json list = json::parse(a.output, nullptr, false);
			if (list.is_discarded() || !list.is_array()) {
				fail(res, 502, "The PBX answered vesk ladspa list with something that is not a list.");
				return false;
			}
			catalogue_json = list;
			catalogue_known = true;
		}
		*out = catalogue_json;
		return true;
	}

	/* section and audio of a preview or save body, checked. */
	bool audio_request(const json &body, httplib::Response &res, IniSection *section, Audio *audio,
		IniFile *file = nullptr, std::string *text = nullptr)
	{
		if (!section_of(body.value("section", json()), res, section, file, text)) {
			return false;
		}
		json list;
		if (!catalogue(res, false, &list)) {
			return false;
		}
		std::string err;
		if (!audio_from_json(body.value("audio", json()), catalogue_from_json(list), audio, &err)) {
			fail(res, 400, err);
			return false;
		}
		return true;
	}

	void routes();
};

void Server::State::routes()
{
	http.set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
		{"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"},
		{"Referrer-Policy", "no-referrer"}, {"Cache-Control", "no-store"}});
	http.set_payload_max_length(256 * 1024);
	http.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
		fail(res, 500, "The panel failed to answer this request.");
	});

	for (const StaticFile &f : kStatic) {
		http.Get(f.path, [this, f](const httplib::Request &, httplib::Response &res) {
			std::string text, err;
			if (!read_file(www + "/" + f.file, &text, &err)) {
				res.status = 404;
				res.set_content("Not found.\n", "text/plain; charset=utf-8");
				return;
			}
			res.set_content(text, f.type);
		});
	}

	http.Get("/api/session", [this](const httplib::Request &req, httplib::Response &res) {
		std::string csrf;
		const bool in = sessions.find(cookie_value(req, kCookie), &csrf);
		reply(res, 200, {{"logged_in", in}, {"csrf", in ? csrf : ""}});
	});

	http.Post("/api/login", [this](const httplib::Request &req, httplib::Response &res) {
		json body;
		if (!same_origin(req, res) || !json_body(req, res, &body)) {
			return;
		}
		const json pw = body.value("password", json());
		if (!pw.is_string() || !password_matches(pw.get<std::string>(), config.password_hash)) {
			std::this_thread::sleep_for(sessions.failed_login());
			fail(res, 401, "Wrong password.");
			return;
		}
		sessions.good_login();
		sessions.close(cookie_value(req, kCookie));
		std::string csrf;
		const std::string token = sessions.open(&csrf);
		res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
		reply(res, 200, {{"ok", true}, {"csrf", csrf}});
	});

	http.Post("/api/logout", [this](const httplib::Request &req, httplib::Response &res) {
		std::string csrf;
		const std::string token = cookie_value(req, kCookie);
		if (sessions.find(token, &csrf)) {
			if (!same_secret(req.get_header_value("X-CSRF-Token"), csrf)) {
				fail(res, 403, "The request lacks this session's CSRF token; reload the page.");
				return;
			}
			sessions.close(token);
		}
		res.set_header("Set-Cookie", std::string(kCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
		reply(res, 200, {{"ok", true}});
	});

	http.Get("/api/status", [this](const httplib::Request &req, httplib::Response &res) {
		std::string csrf;
		AmiAnswer a;
		if (!session(req, res, &csrf) || !console("vesk status", res, &a)) {
			return;
		}
		json status = json::parse(a.output, nullptr, false);
		if (status.is_discarded()) {
			fail(res, 502, "The PBX answered vesk status with something that is not JSON.");
			return;
		}
		reply(res, 200, {{"ok", true}, {"ami", "up"}, {"status", status}});
	});

	http.Get("/api/ladspa", [this](const httplib::Request &req, httplib::Response &res) {
		std::string csrf;
		json list;
		if (session(req, res, &csrf) && catalogue(res, true, &list)) {
			reply(res, 200, {{"ok", true}, {"catalogue", list}});
		}
	});

	http.Get("/api/sections", [this](const httplib::Request &req, httplib::Response &res) {
		std::string csrf, text, err;
		IniFile file;
		std::vector<IniSection> all;
		if (!session(req, res, &csrf)) {
			return;
		}
		if (!conf_sections(&all, &text, &err, &file)) {
			fail(res, 500, err);
			return;
		}
		json names = json::array();
		for (const IniSection &s : all) {
			names.push_back(s.name);
		}
		reply(res, 200, {{"ok", true}, {"sections", names}});
	});

	http.Get("/api/audio", [this](const httplib::Request &req, httplib::Response &res) {
		std::string csrf;
		IniSection s;
		if (session(req, res, &csrf) && section_of(req.get_param_value("section"), res, &s)) {
			reply(res, 200, {{"ok", true}, {"section", s.name}, {"audio", audio_to_json(audio_from_section(s))}});
		}
	});

	http.Post("/api/link", [this](const httplib::Request &req, httplib::Response &res) {
		json body;
		IniSection s;
		if (!post(req, res, &body) || !section_of(body.value("section", json()), res, &s)) {
			return;
		}
		const json action = body.value("action", json());
		const std::string a = action.is_string() ? action.get<std::string>() : "";
		if (a != "settg" && a != "revert" && a != "down" && a != "up") {
			fail(res, 400, "action must be settg, revert, down or up.");
			return;
		}
		std::string line = "vesk " + a + " " + s.name;
		if (a == "settg") {
			const json tg = body.value("tg", json());
			std::string digits = tg.is_string() ? tg.get<std::string>()
				: tg.is_number_unsigned() ? std::to_string(tg.get<unsigned long long>()) : "";
			const bool all_digits = !digits.empty() && digits.size() <= 10 &&
				digits.find_first_not_of("0123456789") == std::string::npos;
			const unsigned long long v = all_digits ? std::stoull(digits) : 0;
			if (!all_digits || v == 0 || v > 4294967295ULL) {
				fail(res, 400, "tg must be a number from 1 to 4294967295.");
				return;
			}
			line += " " + std::to_string(v);
		}
		act(line, res);
	});

	http.Post("/api/eq/preview", [this](const httplib::Request &req, httplib::Response &res) {
		json body;
		IniSection s;
		Audio audio;
		if (post(req, res, &body) && audio_request(body, res, &s, &audio)) {
			act("vesk eq " + s.name + " set " + audio_eq_words(audio), res, {{"lapses_in", kPreviewSeconds}});
		}
	});

	http.Post("/api/eq/clear", [this](const httplib::Request &req, httplib::Response &res) {
		json body;
		IniSection s;
		if (post(req, res, &body) && section_of(body.value("section", json()), res, &s)) {
			act("vesk eq " + s.name + " clear", res);
		}
	});

	http.Post("/api/eq/save", [this](const httplib::Request &req, httplib::Response &res) {
		json body;
		IniSection s;
		Audio audio;
		std::lock_guard<std::mutex> g(save_lock);
		std::string text, edited, err;
		IniFile file;
		if (!post(req, res, &body) || !audio_request(body, res, &s, &audio, &file, &text)) {
			return;
		}
		/* Written where the host reads it, or not at all: a key that lives
		 * in an included file or a template says where. */
		if (!ini_set_keys(file, text, s.name, audio_conf_keys(audio), &edited, &err)) {
			fail(res, 409, "Cannot save: " + err + ".");
			return;
		}
		if (!replace_file(config.vesk_conf, edited, text, &err)) {
			std::fprintf(stderr, "vesk-panel: %s\n", err.c_str());
			fail(res, 500, err);
			return;
		}
		reply(res, 200, {{"ok", true}, {"backup", config.vesk_conf + ".bak"}});
	});

	auto unknown = [](const httplib::Request &, httplib::Response &res) {
		fail(res, 404, "There is no such API call.");
	};
	http.Get("/api/.*", unknown);
	http.Post("/api/.*", unknown);
}

Server::Server(PanelConfig config, std::string default_www)
	: s_(std::make_unique<State>(std::move(config), std::move(default_www)))
{
	s_->routes();
}

Server::~Server() = default;

int Server::bind(std::string *err)
{
	const PanelConfig &c = s_->config;
	int port = c.port;
	if (port == 0) {
		port = s_->http.bind_to_any_port(c.listen);
	} else if (!s_->http.bind_to_port(c.listen, port)) {
		port = -1;
	}
	if (port < 0) {
		*err = "cannot listen on " + c.listen + ":" + std::to_string(c.port);
		return -1;
	}
	const std::string p = ":" + std::to_string(port);
	s_->origins = {"http://127.0.0.1" + p, "http://localhost" + p, "http://[::1]" + p};
	s_->origins.insert((c.listen.find(':') != std::string::npos ? "http://[" + c.listen + "]" : "http://" + c.listen) + p);
	if (!c.origin.empty()) {
		s_->origins.insert(c.origin);
	}
	return port;
}

void Server::run()
{
	s_->http.listen_after_bind();
}

void Server::stop()
{
	s_->http.stop();
}

}  // namespace vesk_panel
