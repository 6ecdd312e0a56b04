/* vesk-panel over HTTP in front of a running vesk-node: login and session,
 * cross-site refusals and a cookie without its token, the page, status and
 * values through the manager, hostile values, a preview too long for one
 * manager line, a lost manager link, and Save (the file's owner, mode and
 * links kept). */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "panel/panel_rig.h"

namespace {

using nlohmann::json;

// Each test starts from this vesk.conf: two trunk sections, alpha and bravo; a section commented
// out as ";;[old]"; an inline comment on alpha's rx_gain that the save test expects to survive;
// and bravo's rx_gain of 5, which the audio test reads back. The last line has no newline.
const char kConf[] =
	"; test configuration\n"
	"[settings]\nmax_dialout = 0\n\n"
	"[callsigns]\n1001 = A\n\n"
	"; caller A\n"
	"[alpha]\nhost = 127.0.0.1\nport = 9\nsatellite_id = alpha\nsecret = x\ntg = 2620\n"
	"rx_gain = 2 ; a little louder\n\n"
	";;[old]\n;;host = relay4\n\n"
	"[bravo]\nhost = 127.0.0.1\nport = 9\nsatellite_id = bravo\nsecret = x\ntg = 2620\nrx_gain = 5";

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than a failure, so the callers' comparisons still run.
std::string slurp(const std::string &path)
{
	std::string text, err;
	std::FILE *f = std::fopen(path.c_str(), "rb");
	char buf[4096];
	size_t n;
	// Stops when fread returns 0, at end of file or on a read error. A null f skips the loop
	// entirely.
	while (f && (n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
		text.append(buf, n);
	}
	if (f) {
		std::fclose(f);
	}
	return text;
}

// Each test gets a fresh PanelRig built from kConf. SetUp stops the test early, printing the
// process's output, if either the node's manager port or the panel's HTTP port did not come up.
class Panel : public ::testing::Test {
protected:
	void SetUp() override
	{
		rig_ = std::make_unique<PanelRig>(kConf);
		ASSERT_GT(rig_->node->ami_port(), 0) << rig_->node->output();
		ASSERT_GT(rig_->port, 0) << rig_->panel->output();
	}
	/* The manager commands vesk-node ran from position from on. */
	std::string commands_since(size_t from)
	{
		/* A marker through the panel's own link shows everything before it arrived. */
		rig_->post("/api/link", {{"section", "bravo"}, {"action", "revert"}});
		// The panel sends its manager commands over one link, in order. So once this revert marker
		// shows up after position from, every command the test caused before it is already in the
		// node's output.
		EXPECT_TRUE(rig_->node->program().wait_for("AMI: Command: vesk revert bravo", from));
		// Only output written after from is scanned, so commands from earlier steps of the test
		// are not counted.
		std::string out = rig_->node->output().substr(from);
		std::string cmds;
		// Collects each "AMI: Command: " line up to its newline. Searching again from at + 1 moves
		// past the match just taken. The result always ends with the marker line, which is why
		// every expected string ends with "vesk revert bravo".
		for (size_t at = out.find("AMI: Command: "); at != std::string::npos; at = out.find("AMI: Command: ", at + 1)) {
			cmds += out.substr(at, out.find('\n', at) - at) + "\n";
		}
		return cmds;
	}
	// Owned by the fixture and rebuilt for each test, so no session, file change or stopped node
	// carries over between tests.
	std::unique_ptr<PanelRig> rig_;
};

TEST_F(Panel, WrongPasswordIsRefusedAndTheRightOneGivesAStrictSessionCookie)
{
	// A wrong password gets a 401 with a JSON error and no cookie. The session check afterwards
	// confirms that nothing was opened.
	Answer wrong = rig_->login("open sesame!");
	EXPECT_EQ(wrong.status, 401);
	EXPECT_EQ(wrong.body, json::parse(R"({"ok":false,"error":"Wrong password."})"));
	EXPECT_FALSE(wrong.headers.count("Set-Cookie"));
	EXPECT_EQ(rig_->get("/api/session").body, json::parse(R"({"logged_in":false})"));

	Answer right = rig_->login();
	ASSERT_EQ(right.status, 200) << right.text;
	const std::string set = right.headers.find("Set-Cookie")->second;
	// rfind(prefix, 0) == 0 checks for a prefix: the cookie must start with the session name.
	EXPECT_EQ(set.rfind("vesk_session=", 0), 0u) << set;
	// Everything from the first ';' onward must be exactly these attributes, in this order, with
	// no Expires or Domain.
	EXPECT_EQ(set.substr(set.find(';')), "; HttpOnly; SameSite=Strict; Path=/");
	// The cookie value has 64 characters, matching the hex form of 32 random bytes. The CSRF token
	// in the login body has the same length.
	EXPECT_EQ(rig_->cookie.size(), std::string("vesk_session=").size() + 64) << "32 random bytes";
	EXPECT_EQ(right.body["csrf"].get<std::string>().size(), 64u);
	// The session check reports only logged_in. The token reaches the page only in the login
	// answer.
	EXPECT_EQ(rig_->get("/api/session").body, json::parse(R"({"logged_in":true})")) << "the token comes only with the login";

	EXPECT_EQ(rig_->post("/api/logout", json::object()).status, 200);
	EXPECT_EQ(rig_->get("/api/status").status, 401) << "the session ended at logout";
	// The panel's own log must never contain the password.
	EXPECT_EQ(rig_->panel->output().find(kPassword), std::string::npos);
}

// Two cookies are tried: none at all, and one shaped like a real session (64 'a's) that was never
// issued. Both must give 401 on every GET and POST.
TEST_F(Panel, EveryApiCallButTheSessionsOwnNeedsTheSession)
{
	const std::vector<std::string> gets = {"/api/status", "/api/ladspa", "/api/sections", "/api/audio?section=alpha"};
	const std::vector<std::string> posts = {"/api/link", "/api/eq/preview", "/api/eq/clear", "/api/eq/save"};
	for (const std::string &cookie : {std::string(""), std::string("vesk_session=") + std::string(64, 'a')}) {
		rig_->cookie = cookie;
		for (const std::string &p : gets) {
			Answer a = rig_->get(p);
			EXPECT_EQ(a.status, 401) << p;
			EXPECT_EQ(a.body, json::parse(R"({"ok":false,"error":"Please log in."})")) << p;
		}
		for (const std::string &p : posts) {
			EXPECT_EQ(rig_->post(p, {{"section", "alpha"}, {"action", "down"}}).status, 401) << p;
		}
	}
}

// from is taken after the login, so the only command expected later is the marker sent by
// commands_since.
TEST_F(Panel, PostsWithoutTheCsrfTokenOrFromAnotherSiteNeverReachTheManager)
{
	ASSERT_EQ(rig_->login().status, 200);
	const size_t from = rig_->node->output().size();
	const json down = {{"section", "alpha"}, {"action", "down"}};
	// The expected status depends on what is wrong. A missing or foreign token gives 401, a
	// foreign Origin gives 403 (even the same host on another port), and a body that is not JSON
	// gives 415.
	struct Case {
		const char *what;
		httplib::Headers headers;
		const char *type;
		int status;
	} cases[] = {
		{"no CSRF token", {{"X-CSRF-Token", ""}}, "application/json", 401},
		{"another session's token", {{"X-CSRF-Token", std::string(64, '0')}}, "application/json", 401},
		{"another site", {{"Origin", "http://evil.example"}}, "application/json", 403},
		{"same host, other port", {{"Origin", "http://127.0.0.1:1"}}, "application/json", 403},
		{"a form post", {}, "application/x-www-form-urlencoded", 415},
		{"a text post", {}, "text/plain", 415},
	};
	for (const Case &c : cases) {
		Answer a = rig_->post_raw("/api/link", down.dump(), c.type, rig_->with_session(c.headers));
		EXPECT_EQ(a.status, c.status) << c.what << ": " << a.text;
		// value("ok", true) defaults to true, so a reply without an ok field fails this check as
		// well. A refusal must say ok:false.
		EXPECT_EQ(a.body.value("ok", true), false) << c.what;
	}
	Answer login = rig_->post_raw("/api/login", json{{"password", kPassword}}.dump(), "application/json",
		{{"Origin", "http://evil.example"}});
	EXPECT_EQ(login.status, 403) << "a login from another site";
	// None of the refused posts, nor the cross-site login, reached the node. Only the marker
	// command appears.
	EXPECT_EQ(commands_since(from), "AMI: Command: vesk revert bravo\n");

	/* The page's own origin passes; the console's refusal comes back whole. */
	Answer own = rig_->post("/api/link", down, {{"Origin", rig_->origin()}});
	// With the page's own Origin the post gets through. The node refuses because alpha has no
	// call, so the panel answers 409 with the console text prefixed "The PBX refused: ", and
	// passes the full output on.
	EXPECT_EQ(own.status, 409) << own.text;
	EXPECT_EQ(own.body["error"], "The PBX refused: VESK/alpha: no call and no standing link, nothing to steer");
	EXPECT_EQ(own.body["output"],
		"VESK/alpha: no call and no standing link, nothing to steer\nCommand 'vesk down alpha' failed.");
}

TEST_F(Panel, ASessionCookieAloneAsAnotherServiceOnTheHostWouldGetItOpensNoApiCall)
{
	/* Browsers send a cookie for 127.0.0.1 to every port there: a local
	 * service on another port gets the cookie, never the page's token. */
	Answer in = rig_->login();
	ASSERT_EQ(in.status, 200);
	const std::string token = rig_->csrf;
	// With the token cleared the rig holds only the cookie, as a foreign service on another port
	// would.
	rig_->csrf = "";
	for (const char *path : {"/api/status", "/api/ladspa", "/api/sections", "/api/audio?section=alpha"}) {
		Answer a = rig_->get(path);
		EXPECT_EQ(a.status, 401) << path;
		// No refusal may echo the token back.
		EXPECT_EQ(a.text.find(token), std::string::npos) << path;
	}
	const size_t from = rig_->node->output().size();
	EXPECT_EQ(rig_->post("/api/link", {{"section", "alpha"}, {"action", "down"}}).status, 401);
	// Logout also needs the token, so a cookie alone cannot end the session either.
	EXPECT_EQ(rig_->post("/api/logout", json::object()).status, 401);
	Answer session = rig_->get("/api/session");
	EXPECT_EQ(session.body, json::parse(R"({"logged_in":false})")) << "the session does not give the token away";
	EXPECT_EQ(rig_->node->output().find("AMI: Command: vesk down", from), std::string::npos);

	rig_->csrf = token;
	EXPECT_EQ(rig_->get("/api/sections").status, 200) << "with the token the session still works";
	// Even with a valid token, the session check never echoes it.
	EXPECT_EQ(rig_->get("/api/session").text.find(token), std::string::npos);
}

TEST_F(Panel, ServesOnlyThePagesFilesWithStrictHeaders)
{
	Answer page = rig_->get("/");
	EXPECT_EQ(page.status, 200);
	// The root serves exactly the page file from the rig.
	EXPECT_EQ(page.text, "<!doctype html><title>vesk panel</title>\n");
	// The same three security headers appear on the page, on the open session call and on an API
	// call that is refused.
	for (const Answer &a : {page, rig_->get("/api/session"), rig_->get("/api/status")}) {
		EXPECT_EQ(a.headers.find("Content-Security-Policy")->second, "default-src 'self'");
		EXPECT_EQ(a.headers.find("X-Content-Type-Options")->second, "nosniff");
		EXPECT_EQ(a.headers.find("X-Frame-Options")->second, "DENY");
	}
	EXPECT_EQ(rig_->get("/app.js").headers.find("Content-Type")->second, "text/javascript; charset=utf-8");
	// Covers traversal attempts (plain, percent-encoded, and after a real file name), other files
	// in the rig's directory, a name one character off from index.html, and a stylesheet not among
	// the served files. Each gives 404 and shows no password hash.
	for (const char *path : {"/panel.conf", "/../panel.conf", "/%2e%2e/panel.conf", "/www/index.html", "/vesk.conf",
		     "/index.html/../../panel.conf", "/indexxhtml", "/style.css"}) {
		Answer a = rig_->get(path);
		EXPECT_EQ(a.status, 404) << path;
		EXPECT_EQ(a.text.find("password_hash"), std::string::npos) << path;
	}
	ASSERT_EQ(rig_->login().status, 200);
	// Only a logged-in caller reaches the unknown-call answer.
	EXPECT_EQ(rig_->get("/api/nothing").body, json::parse(R"({"ok":false,"error":"There is no such API call."})"));
}

TEST_F(Panel, StatusSectionsAndSavedAudioComeFromThePbxAndVeskConf)
{
	ASSERT_EQ(rig_->login().status, 200);
	Answer status = rig_->get("/api/status");
	ASSERT_EQ(status.status, 200) << status.text;
	EXPECT_EQ(status.body["ami"], "up");
	EXPECT_EQ(status.body["status"]["channels"], 0);
	std::vector<std::string> shown;
	for (const json &t : status.body["status"]["trunks"]) {
		shown.push_back(t["section"].get<std::string>() + (t["disabled"].get<bool>() ? " (off)" : ""));
	}
	// The node lists the commented ";;[old]" section as a disabled trunk. The panel passes it on
	// with the flag, which shows up here as "old (off)".
	EXPECT_EQ(shown, (std::vector<std::string>{"alpha", "bravo", "old (off)"}));

	// Only the live trunk sections count. settings, callsigns and the commented old are left out.
	EXPECT_EQ(rig_->get("/api/sections").body, json::parse(R"({"ok":true,"sections":["alpha","bravo"]})"));
	Answer audio = rig_->get("/api/audio?section=bravo");
	EXPECT_EQ(audio.body["section"], "bravo");
	EXPECT_EQ(audio.body["audio"]["rx"]["gain"], 5);
	// bravo sets no tx keys, so its tx direction reads as flat.
	EXPECT_EQ(audio.body["audio"]["tx"], flat_direction());
	// A commented-out section, a non-trunk section, a name in the wrong case and a missing
	// parameter are all refused with the same message.
	for (const char *bad : {"/api/audio?section=old", "/api/audio?section=settings", "/api/audio?section=ALPHA",
		     "/api/audio"}) {
		Answer a = rig_->get(bad);
		EXPECT_EQ(a.status, 400) << bad;
		EXPECT_EQ(a.body["error"], "section must be the name of a section of vesk.conf.") << bad;
	}
	Answer cat = rig_->get("/api/ladspa");
	ASSERT_EQ(cat.status, 200);
	EXPECT_TRUE(cat.body["catalogue"].is_array());
}

TEST_F(Panel, HostileValuesAreRefusedBeforeTheyReachTheManager)
{
	ASSERT_EQ(rig_->login().status, 200);
	// The file is kept so the end of the test can show that no case wrote to it.
	const std::string conf = slurp(rig_->conf_path());
	const size_t from = rig_->node->output().size();
	json loud = flat_direction();
	loud["gain"] = 40.5;
	json odd_plugin = flat_direction();
	// A well-formed label that names no plug-in, so it passes the form check and must fail the
	// catalogue lookup.
	odd_plugin["ladspa"] = {{{"label", "no_such_plugin"}, {"enabled", true}, {"controls", json::array()}}};
	json words_in_label = flat_direction();
	// A label that carries a newline and a second console command.
	words_in_label["ladspa"] = {{{"label", "x\nvesk down alpha"}, {"enabled", true}, {"controls", json::array()}}};
	json words_in_gain = flat_direction();
	// A gain given as a string that carries a second key.
	words_in_gain["gain"] = "1 rx_agc=1";
	struct Case {
		const char *path;
		json body;
		const char *error;
	} cases[] = {
		{"/api/link", {{"section", "alpha\nvesk down bravo"}, {"action", "down"}}, "section must be"},
		{"/api/link", {{"section", "alpha;"}, {"action", "down"}}, "section must be"},
		{"/api/link", {{"section", "alpha\""}, {"action", "down"}}, "section must be"},
		{"/api/link", {{"section", "alpha bravo"}, {"action", "down"}}, "section must be"},
		{"/api/link", {{"section", "settings"}, {"action", "down"}}, "section must be"},
		{"/api/link", {{"section", 7}, {"action", "down"}}, "section must be"},
		{"/api/link", {{"section", "alpha"}, {"action", "down bravo"}}, "action must be"},
		{"/api/link", {{"section", "alpha"}, {"action", "settg"}, {"tg", "2620 9"}}, "tg must be"},
		{"/api/link", {{"section", "alpha"}, {"action", "settg"}, {"tg", "2620\n"}}, "tg must be"},
		{"/api/link", {{"section", "alpha"}, {"action", "settg"}, {"tg", "4294967296"}}, "tg must be"},
		{"/api/link", {{"section", "alpha"}, {"action", "settg"}, {"tg", "0"}}, "tg must be"},
		{"/api/link", {{"section", "alpha"}, {"action", "settg"}, {"tg", -1}}, "tg must be"},
		{"/api/link", {{"section", "alpha"}, {"action", "settg"}}, "tg must be"},
		{"/api/eq/preview", audio_body("alpha\n"), "section must be"},
		{"/api/eq/preview", audio_body("alpha", loud), "audio.rx.gain must be"},
		{"/api/eq/preview", audio_body("alpha", flat_direction(), odd_plugin), "audio.tx.ladspa[0].label must be"},
		{"/api/eq/preview", audio_body("alpha", words_in_label), "audio.rx.ladspa[0].label must be"},
		{"/api/eq/save", audio_body("alpha", words_in_gain), "audio.rx.gain must be"},
		{"/api/eq/save", audio_body("alpha]\n[evil"), "section must be"},
		{"/api/eq/save", {{"section", "alpha"}}, "audio must hold"},
		{"/api/eq/clear", {{"section", "alpha'"}}, "section must be"},
	};
	for (const Case &c : cases) {
		Answer a = rig_->post(c.path, c.body);
		EXPECT_EQ(a.status, 400) << c.path << " " << c.body.dump() << ": " << a.text;
		// Only the start of each error is checked, so the expected text is a prefix of the panel's
		// message.
		EXPECT_EQ(a.body["error"].get<std::string>().rfind(c.error, 0), 0u) << a.text;
	}
	// Truncated JSON is refused before any field is checked.
	Answer not_json = rig_->post_raw("/api/link", "{\"section\":", "application/json", rig_->with_session({}));
	EXPECT_EQ(not_json.status, 400);
	EXPECT_EQ(not_json.body["error"], "The request body is not a JSON object.");

	/* Only the catalogue was asked for; nothing reached the console's commands. */
	std::string cmds = commands_since(from);
	// Besides the marker, the one command that reached the node was the plug-in catalogue listing.
	// The file is byte for byte as before.
	EXPECT_EQ(cmds, "AMI: Command: vesk ladspa list\nAMI: Command: vesk revert bravo\n");
	EXPECT_EQ(slurp(rig_->conf_path()), conf);
}

TEST_F(Panel, APreviewTooLongForOneManagerLineGoesInLinesTheHostTakes)
{
	/* vesk-node's manager refuses a line over 1024 bytes as the real host
	 * does.  Sixteen plug-ins with long values make a preview well over. */
	ASSERT_EQ(rig_->login().status, 200);
	Answer cat = rig_->get("/api/ladspa");
	ASSERT_EQ(cat.status, 200);
	std::vector<json> plugins;
	for (const json &p : cat.body["catalogue"]) {
		// Keeps only plug-ins with 3 to 16 controls, so that each adds a fair amount to the
		// preview.
		if (p["controls"].size() >= 3 && p["controls"].size() <= 16) {
			plugins.push_back(p);
		}
	}
	ASSERT_GE(plugins.size(), 16u) << "the plug-in packages are missing";
	// audio_body takes rx and then tx. i / 8 puts plug-ins 0 to 7 in rx and 8 to 15 in tx.
	json dir[2] = {flat_direction(), flat_direction()};
	size_t one_line = 0;
	for (size_t i = 0; i < 16; i++) {
		const json &p = plugins[i];
		json controls = json::array();
		for (const json &c : p["controls"]) {
			/* Somewhere inside the range, with all the digits a value gets. */
			controls.push_back(c["min"].get<double>() + (c["max"].get<double>() - c["min"].get<double>()) * 0.123456);
			// A rough size for one command line: 12 bytes per control value, plus the label and 2
			// separator bytes. For example, 16 plug-ins with 3 controls and 20-character labels
			// give 16 × (36 + 22) = 928, still under 1024, so the assertion below checks that the
			// chosen plug-ins really overflow.
			one_line += 12;
		}
		one_line += p["label"].get<std::string>().size() + 2;
		dir[i / 8]["ladspa"].push_back({{"label", p["label"]}, {"enabled", true}, {"controls", controls}});
	}
	ASSERT_GT(one_line, 1024u) << "the preview would fit one line; the test would show nothing";
	const size_t from = rig_->node->output().size();
	Answer a = rig_->post("/api/eq/preview", audio_body("alpha", dir[0], dir[1]));
	ASSERT_EQ(a.status, 200) << a.text;
	EXPECT_NE(a.body["output"].get<std::string>().find("vesk eq: added to live override for [alpha]"), std::string::npos)
		<< a.text;

	const std::string cmds = commands_since(from);
	// The preview starts with a "set" command for the fixed keys, then goes on with "add" commands
	// for the plug-ins.
	EXPECT_EQ(cmds.rfind("AMI: Command: vesk eq alpha set rx_gain=0 ", 0), 0u) << cmds;
	EXPECT_NE(cmds.find("AMI: Command: vesk eq alpha add "), std::string::npos) << cmds;
	for (size_t at = 0, end; (end = cmds.find('\n', at)) != std::string::npos; at = end + 1) {
		// Each command's text after the log prefix must be at most 1013 bytes. The marker line is
		// checked too.
		EXPECT_LE(end - at - std::string("AMI: Command: ").size(), 1013u) << cmds.substr(at, end - at);
	}
	/* Every plug-in went, in order. */
	for (size_t i = 0, at = 0; i < 16; i++) {
		// Each search starts where the previous label was found, so this checks both that every
		// plug-in arrived and that they arrived in order.
		at = cmds.find(plugins[i]["label"].get<std::string>() + ":", at);
		EXPECT_NE(at, std::string::npos) << plugins[i]["label"];
	}
	// The node never refused a line as too long.
	EXPECT_EQ(rig_->node->output().find("line too long", from), std::string::npos);
}

TEST_F(Panel, ALostManagerLinkIsA503UntilThePbxIsBack)
{
	ASSERT_EQ(rig_->login().status, 200);
	ASSERT_EQ(rig_->get("/api/status").status, 200);
	// The node stops, so the panel's manager link breaks.
	rig_->stop_node();
	// Repeated calls each get the same 503 while the node is down.
	for (int i = 0; i < 3; i++) {
		Answer down = rig_->get("/api/status");
		EXPECT_EQ(down.status, 503);
		EXPECT_EQ(down.body, json::parse(
			R"({"ok":false,"ami":"down","error":"Lost the link to the PBX manager; retrying."})"));
	}
	// Posts are refused with 503 as well, not only status reads.
	EXPECT_EQ(rig_->post("/api/link", {{"section", "alpha"}, {"action", "up"}}).status, 503);
	rig_->start_node();
	ASSERT_GT(rig_->node->ami_port(), 0) << rig_->node->output();
	/* The panel tries again by itself, pausing at most a few seconds. */
	Answer back;
	// Polls every 100 ms for up to 600 tries, about a minute, until the panel has reconnected on
	// its own.
	for (int i = 0; i < 600 && back.status != 200; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		back = rig_->get("/api/status");
	}
	EXPECT_EQ(back.status, 200) << back.text;
	EXPECT_EQ(back.body["ami"], "up");
	// The panel's log records losing the link.
	EXPECT_NE(rig_->panel->output().find("lost the manager link"), std::string::npos) << rig_->panel->output();
}

TEST_F(Panel, SaveRewritesOnlyTheSectionsAudioKeysAndKeepsTheOldFile)
{
	ASSERT_EQ(rig_->login().status, 200);
	const std::string before = slurp(rig_->conf_path());
	json rx = flat_direction();
	rx["gain"] = -4.5;
	rx["agc"] = 1;
	rx["lim_ceil_db"] = -2;
	rx["eq_on"] = 1;
	rx["eq"] = {3, 0, 0, 0, 0, 0, -3};
	Answer saved = rig_->post("/api/eq/save", audio_body("alpha", rx));
	ASSERT_EQ(saved.status, 200) << saved.text;
	// The backup sits beside the file under the same name with ".bak" added.
	EXPECT_EQ(saved.body["backup"], rig_->conf_path() + ".bak");

	std::string want = before;
	const std::string old_line = "rx_gain = 2 ; a little louder\n";
	// The only line changed is alpha's rx_gain, and its inline comment is kept. Every other rx and
	// tx audio key is written directly after it, inside alpha. Values are turned into text: agc 1
	// becomes "yes" and the eq list is joined with commas. bravo and all comments stay untouched.
	want.replace(want.find(old_line), old_line.size(),
		"rx_gain = -4.5 ; a little louder\n"
		"rx_agc = yes\nrx_agc_target = 0\nrx_lim_ceil_db = -2\nrx_eq_on = yes\nrx_eq = 3,0,0,0,0,0,-3\nrx_ladspa =\n"
		"tx_gain = 0\ntx_agc = no\ntx_agc_target = 0\ntx_eq_on = no\ntx_eq = 0,0,0,0,0,0,0\ntx_ladspa =\n");
	EXPECT_EQ(slurp(rig_->conf_path()), want);
	// The backup holds the file exactly as it was before the save.
	EXPECT_EQ(slurp(rig_->conf_path() + ".bak"), before);
	// Reading alpha back gives exactly the rx direction that was saved.
	EXPECT_EQ(rig_->get("/api/audio?section=alpha").body["audio"]["rx"], rx);

	/* The module reads the new keys. */
	EXPECT_NE(rig_->node->command("vesk status").find("\"section\":\"alpha\""), std::string::npos);
	// A separate node run on the same directory reads the saved file. Its show line prints the
	// saved -4.5 gain as -4dB.
	NodeRun r = run_node(rig_->dir.path(), "dial VESK/alpha\nvesk show\n");
	EXPECT_NE(r.out.find("rx[gain=-4dB agc=on"), std::string::npos) << r.out;
}

TEST_F(Panel, SaveKeepsTheFilesOwnerAndModeWritesThroughALinkAndLeavesAReadOnlyFileAlone)
{
	ASSERT_EQ(rig_->login().status, 200);
	const std::string conf = rig_->conf_path();
	const std::string before = slurp(conf);
	json rx = flat_direction();
	rx["gain"] = 6;
	struct stat st;

	{
		/* Owned by another user (when root can arrange it), and not readable by all. */
		const bool root = geteuid() == 0;
		if (root) {
			// As root, the file is handed to uid and gid 65534, so the check below can see whether
			// the save kept an owner other than the panel's.
			ASSERT_EQ(chown(conf.c_str(), 65534, 65534), 0);
		}
		ASSERT_EQ(chmod(conf.c_str(), 0640), 0);
		Answer a = rig_->post("/api/eq/save", audio_body("alpha", rx));
		ASSERT_EQ(a.status, 200) << a.text;
		// Both the new file and its backup keep mode 0640 and, when root changed the owner, that
		// owner too.
		for (const std::string &f : {conf, conf + ".bak"}) {
			ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
			EXPECT_EQ(st.st_mode & 07777, 0640u) << f;
			if (root) {
				EXPECT_EQ(st.st_uid, 65534u) << f << ": an Asterisk running as its own user must still read it";
				EXPECT_EQ(st.st_gid, 65534u) << f;
			}
		}
		EXPECT_NE(slurp(conf).find("rx_gain = 6"), std::string::npos);
	}
	{
		/* vesk.conf a link to the real file elsewhere. */
		const std::string real_dir = rig_->dir.path() + "/etc";
		ASSERT_EQ(mkdir(real_dir.c_str(), 0755), 0);
		ASSERT_EQ(rename(conf.c_str(), (real_dir + "/vesk.conf").c_str()), 0);
		// The link target is relative, so it resolves against the directory that holds the link.
		ASSERT_EQ(symlink("etc/vesk.conf", conf.c_str()), 0);
		rx["gain"] = 7;
		Answer a = rig_->post("/api/eq/save", audio_body("alpha", rx));
		ASSERT_EQ(a.status, 200) << a.text;
		ASSERT_EQ(lstat(conf.c_str(), &st), 0);
		// After the save the name is still a link, and the new content is in the target.
		EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a plain file";
		EXPECT_NE(slurp(real_dir + "/vesk.conf").find("rx_gain = 7"), std::string::npos) << "the link's target";
		// The backup goes next to the real file, not next to the link. It holds the gain 6 from
		// the first block.
		EXPECT_EQ(a.body["backup"], real_dir + "/vesk.conf.bak");
		EXPECT_NE(slurp(real_dir + "/vesk.conf.bak").find("rx_gain = 6"), std::string::npos);
	}
	{
		/* No write permission bit: left alone, also by a panel run as root. */
		const std::string kept = slurp(conf);
		// chmod follows the link, so the real file loses every write bit.
		ASSERT_EQ(chmod(conf.c_str(), 0444), 0);
		rx["gain"] = 8;
		Answer a = rig_->post("/api/eq/save", audio_body("alpha", rx));
		// The save is refused with 500 even when the panel runs as root, and the file keeps its
		// content.
		EXPECT_EQ(a.status, 500) << a.text;
		EXPECT_EQ(a.body["error"], "Cannot write " + conf + ": it is read-only (no write permission bit); nothing was changed.");
		EXPECT_EQ(slurp(conf), kept);
	}
	// The first two saves did change the file.
	EXPECT_NE(before, slurp(conf));
}

TEST_F(Panel, AVeskConfThatCannotBeWrittenGivesOneClearErrorAndLosesNothing)
{
	ASSERT_EQ(rig_->login().status, 200);
	const std::string before = slurp(rig_->conf_path());
	const std::string dir = rig_->dir.path();
	/* Root writes anywhere that is not immutable. */
	const bool root = geteuid() == 0;
	// Root ignores mode bits, so for root the directory and the file are made immutable with
	// chattr. Any other user gets a directory without write permission. If locking fails, the test
	// is skipped.
	const std::string lock = root ? "chattr +i " + quoted(dir) + " " + quoted(rig_->conf_path())
				      : "chmod 0555 " + quoted(dir);
	const std::string unlock = root ? "chattr -i " + quoted(dir) + " " + quoted(rig_->conf_path())
					: "chmod 0755 " + quoted(dir);
	if (system((lock + " 2>/dev/null").c_str()) != 0) {
		GTEST_SKIP() << "cannot make the directory read-only here (" << lock << ")";
	}
	json rx = flat_direction();
	rx["gain"] = 6;
	Answer a = rig_->post("/api/eq/save", audio_body("alpha", rx));
	// The lock is undone right after the request, before any ASSERT can end the test, so a failure
	// does not leave the directory locked for cleanup.
	const int unlocked = system(unlock.c_str());
	ASSERT_EQ(unlocked, 0);
	EXPECT_EQ(a.status, 500) << a.text;
	const std::string err = a.body.value("error", "");
	EXPECT_EQ(err.rfind("Cannot write " + rig_->conf_path() + ": ", 0), 0u) << err;
	const std::string tail = "; nothing was changed.";
	// std::min keeps substr in range when the error is shorter than the tail it must end with.
	EXPECT_EQ(err.substr(err.size() - std::min(err.size(), tail.size())), tail) << err;
	EXPECT_EQ(slurp(rig_->conf_path()), before);
	/* No temporary file left behind. */
	DIR *d = opendir(dir.c_str());
	// If opendir fails, d is null and the loop is skipped.
	for (struct dirent *e; d && (e = readdir(d));) {
		EXPECT_EQ(std::string(e->d_name).find("vesk.conf."), std::string::npos) << e->d_name;
	}
	if (d) {
		closedir(d);
	}
}

}  // namespace
