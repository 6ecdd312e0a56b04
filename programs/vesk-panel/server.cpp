#include "vesk-panel/server.h"

#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "vesk-panel/ami_client.h"
#include "vesk-panel/audio.h"
#include "vesk-panel/file_replace.h"
#include "vesk-panel/http_front.h"
#include "vesk-panel/ini.h"
#include "vesk-panel/login_throttle.h"
#include "vesk-panel/secrets.h"
#include "vesk-panel/sessions.h"

namespace vesk_panel {

namespace {

using nlohmann::json;

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const char kCookie[] = "vesk_session";
const char kLinkDown[] = "Lost the link to the PBX manager; retrying.";
/* The override "vesk eq ... set" stores lapses this long after the last set. */
const int kPreviewSeconds = 30;

/* How long requests wait for the manager: the status, asked every second
 * by every open page, little (a cached one serves meanwhile); a command
 * longer; the plug-in catalogue, for which the module opens every plug-in
 * library, longest. */
const AmiClient::Timing kStatusTiming = {milliseconds(500), milliseconds(5000)};
const AmiClient::Timing kCommandTiming = {milliseconds(3000), milliseconds(10000)};
const AmiClient::Timing kCatalogueTiming = {milliseconds(3000), milliseconds(20000)};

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

/* A refusal that tells the client when to come back. */
void come_back_later(httplib::Response &res, Clock::duration wait, const std::string &error)
{
	const auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
	res.set_header("Retry-After", std::to_string(seconds));
	fail(res, 429, error);
}

/* The answer for a manager that did not answer: its status, the "ami"
 * word the page shows, and what to say. */
struct AmiTrouble {
	int status;
	const char *ami;
	const char *error;
};

AmiTrouble trouble_of(const AmiAnswer &a)
{
	switch (a.link) {
	case AmiAnswer::Link::busy:
		return {503, "busy", "The PBX manager is busy with other requests; try again in a moment."};
	case AmiAnswer::Link::slow:
		return {504, "slow", "The PBX manager did not answer in time; retrying."};
	case AmiAnswer::Link::broken:
		return {502, "broken", "The PBX manager's answer was too long to take; retrying."};
	default:
		return {503, "down", kLinkDown};
	}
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
	HttpFront front;
	httplib::Server &http;
	AmiClient ami;
	Sessions sessions;
	LoginThrottle logins;
	std::set<std::string> origins;
	std::mutex catalogue_lock; /* the two below */
	bool catalogue_known = false;
	json catalogue_json;
	std::mutex status_lock;    /* the two below */
	json last_status;          /* null until the manager gave one */
	Clock::time_point last_status_at;
	std::mutex save_lock;

	State(PanelConfig c, std::string default_www)
		: config(std::move(c)), www(config.www.empty() ? default_www : config.www), http(front.router()),
		  ami(config.ami),
		  sessions(std::chrono::duration_cast<Sessions::Clock::duration>(
			  std::chrono::duration<double, std::ratio<3600>>(config.session_hours)))
	{
	}

	/* ---- checks every request passes ---- */

	/* The session cookie and its CSRF token, which only the page that
	 * logged in knows: every API call but the login needs both. */
	bool session(const httplib::Request &req, httplib::Response &res)
	{
		if (!sessions.check(cookie_value(req, kCookie), req.get_header_value("X-CSRF-Token"))) {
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

	/* Session, origin and a JSON body: what every POST but the login needs. */
	bool post(const httplib::Request &req, httplib::Response &res, json *body)
	{
		return session(req, res) && same_origin(req, res) && json_body(req, res, body);
	}

	void login(const httplib::Request &req, httplib::Response &res);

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

	/* Runs console commands; false (and the answer sent) when the manager
	 * did not answer. */
	bool console(const std::vector<std::string> &lines, AmiClient::Timing timing, httplib::Response &res,
		AmiAnswer *a, const std::string &undo = "")
	{
		*a = ami.run(lines, timing, undo);
		if (!a->up()) {
			const AmiTrouble t = trouble_of(*a);
			reply(res, t.status, {{"ok", false}, {"ami", t.ami}, {"error", t.error}});
			return false;
		}
		return true;
	}

	/* Sends commands and answers with their output; a command the console
	 * refused answers 409 with its reason: the first line of its output,
	 * else the manager's Message (a real host says there why it refused a
	 * message it could not take). */
	void act(const std::vector<std::string> &lines, httplib::Response &res, json extra = json::object(),
		const std::string &undo = "")
	{
		AmiAnswer a;
		if (!console(lines, kCommandTiming, res, &a, undo)) {
			return;
		}
		if (!a.success) {
			const std::string first = a.output.substr(0, a.output.find('\n'));
			const std::string why = !first.empty() ? first : !a.message.empty() ? a.message : "no reason given";
			reply(res, 409, {{"ok", false}, {"error", "The PBX refused: " + why}, {"output", a.output}});
			return;
		}
		extra["ok"] = true;
		extra["output"] = a.output;
		reply(res, 200, extra);
	}

	/* The plug-in catalogue, from the manager when fresh or not known yet.
	 * The manager is asked outside the lock: a slow answer holds up no
	 * request that can use the known one. */
	bool catalogue(httplib::Response &res, bool fresh, json *out)
	{
		if (!fresh) {
			std::lock_guard<std::mutex> g(catalogue_lock);
			if (catalogue_known) {
				*out = catalogue_json;
				return true;
			}
		}
		AmiAnswer a;
		if (!console({"vesk ladspa list"}, kCatalogueTiming, res, &a)) {
			return false;
		}
		json list = json::parse(a.output, nullptr, false);
		if (list.is_discarded() || !list.is_array()) {
			fail(res, 502, "The PBX answered vesk ladspa list with something that is not a list.");
			return false;
		}
		std::lock_guard<std::mutex> g(catalogue_lock);
		catalogue_json = list;
		catalogue_known = true;
		*out = catalogue_json;
		return true;
	}

	void status(httplib::Response &res);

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

void Server::State::login(const httplib::Request &req, httplib::Response &res)
{
	json body;
	if (!same_origin(req, res) || !json_body(req, res, &body)) {
		return;
	}
	/* Answered at once, so that guessing clients hold no worker. */
	const std::string client = req.remote_addr;
	if (const Clock::duration wait = logins.wait(client); wait > Clock::duration::zero()) {
		come_back_later(res, wait, "Too many wrong passwords from your address; try again in " +
			std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s.");
		return;
	}
	if (!logins.begin_check()) {
		come_back_later(res, std::chrono::seconds(1), "The panel is checking other logins; try again in a moment.");
		return;
	}
	bool right = false;
	{
		struct Checked {
			LoginThrottle &t;
			~Checked() { t.end_check(); }
		} checked{logins};
		const json pw = body.value("password", json());
		right = pw.is_string() && password_matches(pw.get<std::string>(), config.password_hash);
	}
	if (!right) {
		logins.failed(client);
		fail(res, 401, "Wrong password.");
		return;
	}
	logins.succeeded(client);
	sessions.close(cookie_value(req, kCookie));
	std::string csrf;
	const std::string token = sessions.open(&csrf);
	res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
	reply(res, 200, {{"ok", true}, {"csrf", csrf}});
}

void Server::State::status(httplib::Response &res)
{
	AmiAnswer a = ami.command("vesk status", kStatusTiming);
	if (a.up()) {
		json doc = json::parse(a.output, nullptr, false);
		if (doc.is_discarded()) {
			fail(res, 502, "The PBX answered vesk status with something that is not JSON.");
			return;
		}
		{
			std::lock_guard<std::mutex> g(status_lock);
			last_status = doc;
			last_status_at = Clock::now();
		}
		reply(res, 200, {{"ok", true}, {"ami", "up"}, {"status", doc}});
		return;
	}
	const AmiTrouble t = trouble_of(a);
	std::lock_guard<std::mutex> g(status_lock);
	if (a.link == AmiAnswer::Link::down || last_status.is_null()) {
		reply(res, t.status, {{"ok", false}, {"ami", t.ami}, {"error", t.error}});
		return;
	}
	/* A slow or busy manager: the last status it gave, marked as such. */
	const long long age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_status_at).count();
	reply(res, 200, {{"ok", true}, {"ami", t.ami}, {"status", last_status}, {"age_s", age},
		{"error", std::string(t.error) + " The status shown is " + std::to_string(age) + " s old."}});
}

void Server::State::routes()
{
	http.set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
		{"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"},
		{"Referrer-Policy", "no-referrer"}, {"Cache-Control", "no-store"}});
	http.set_payload_max_length(64 * 1024);
	http.set_read_timeout(5, 0);
	http.set_write_timeout(10, 0);
	http.set_keep_alive_timeout(5);
	http.set_keep_alive_max_count(100);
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

	/* Whether this page (its cookie and its token) is logged in.  The
	 * token itself is given only by the login. */
	http.Get("/api/session", [this](const httplib::Request &req, httplib::Response &res) {
		reply(res, 200, {{"logged_in",
			sessions.check(cookie_value(req, kCookie), req.get_header_value("X-CSRF-Token"))}});
	});

	http.Post("/api/login", [this](const httplib::Request &req, httplib::Response &res) { login(req, res); });

	http.Post("/api/logout", [this](const httplib::Request &req, httplib::Response &res) {
		if (!session(req, res)) {
			return;
		}
		sessions.close(cookie_value(req, kCookie));
		res.set_header("Set-Cookie", std::string(kCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
		reply(res, 200, {{"ok", true}});
	});

	http.Get("/api/status", [this](const httplib::Request &req, httplib::Response &res) {
		if (session(req, res)) {
			status(res);
		}
	});

	http.Get("/api/ladspa", [this](const httplib::Request &req, httplib::Response &res) {
		json list;
		if (session(req, res) && catalogue(res, true, &list)) {
			reply(res, 200, {{"ok", true}, {"catalogue", list}});
		}
	});

	http.Get("/api/sections", [this](const httplib::Request &req, httplib::Response &res) {
		std::string text, err;
		IniFile file;
		std::vector<IniSection> all;
		if (!session(req, res)) {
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
		IniSection s;
		if (session(req, res) && section_of(req.get_param_value("section"), res, &s)) {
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
		act({line}, res);
	});

	http.Post("/api/eq/preview", [this](const httplib::Request &req, httplib::Response &res) {
		json body;
		IniSection s;
		Audio audio;
		if (post(req, res, &body) && audio_request(body, res, &s, &audio)) {
			/* A preview too long for one manager line goes in several; one
			 * that fails half-way is cleared, not left half in force. */
			act(audio_eq_commands(s.name, audio, AmiClient::kMaxCommand), res, {{"lapses_in", kPreviewSeconds}},
				"vesk eq " + s.name + " clear");
		}
	});

	http.Post("/api/eq/clear", [this](const httplib::Request &req, httplib::Response &res) {
		json body;
		IniSection s;
		if (post(req, res, &body) && section_of(body.value("section", json()), res, &s)) {
			act({"vesk eq " + s.name + " clear"}, res);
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
		std::string backup;
		if (!replace_file(config.vesk_conf, edited, text, &backup, &err)) {
			std::fprintf(stderr, "vesk-panel: %s\n", err.c_str());
			fail(res, 500, err);
			return;
		}
		reply(res, 200, {{"ok", true}, {"backup", backup}});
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
	const int port = s_->front.bind(c.listen, c.port, err);
	if (port < 0) {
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
	s_->front.run();
}

void Server::stop()
{
	s_->front.stop();
}

}  // namespace vesk_panel
