#include "vesk-panel/audio.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace vesk_panel {

namespace {

using nlohmann::json;

/* The module's configuration loader accepts these and nothing beyond. */
struct Range {
	double lo, hi;
};
const Range kGain = {-60, 40};
const Range kBand = {-24, 24};
const Range kAgcTarget = {0, 32767};
const Range kCeilDb = {-40, 6};
const size_t kMaxPlugins = 8;
const size_t kMaxControls = 16;
const size_t kMaxLabel = 63;

bool host_true(const std::optional<std::string> &v)
{
	if (!v) {
		return false;
	}
	for (const char *t : {"yes", "true", "y", "t", "1", "on"}) {
		if (!strcasecmp(v->c_str(), t)) {
			return true;
		}
	}
	return false;
}

/* A decimal number within r, or nullopt as the loader would refuse it. */
std::optional<double> conf_number(const std::optional<std::string> &v, Range r)
{
	if (!v) {
		return std::nullopt;
	}
	const char *t = v->c_str();
	while (*t == ' ' || *t == '\t') {
		t++;
	}
	const char *digits = t + (*t == '+' || *t == '-');
	if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
		return std::nullopt;
	}
	const double d = strtof(t, nullptr);
	if (!std::isfinite(d) || d < r.lo || d > r.hi) {
		return std::nullopt;
	}
	return d;
}

std::vector<std::string> split_any(const std::string &s, const char *seps)
{
	std::vector<std::string> out;
	std::string cur;
	for (char c : s) {
		if (strchr(seps, c)) {
			if (!cur.empty()) {
				out.push_back(cur);
			}
			cur.clear();
		} else {
			cur += c;
		}
	}
	if (!cur.empty()) {
		out.push_back(cur);
	}
	return out;
}

/* label:c1,c2|!label2:c3, read as the module reads a chain. */
std::vector<Plugin> parse_chain(const std::string &text)
{
	std::vector<Plugin> out;
	for (std::string piece : split_any(text.substr(0, 1023), "|")) {
		size_t at = piece.find_first_not_of(' ');
		if (at == std::string::npos) {
			continue;
		}
		Plugin p;
		if (piece[at] == '!') {
			p.enabled = false;
			at = piece.find_first_not_of(' ', at + 1);
			if (at == std::string::npos) {
				continue;
			}
		}
		piece = piece.substr(at);
		const size_t colon = piece.find(':');
		std::string label = piece.substr(0, colon);
		while (!label.empty() && label.back() == ' ') {
			label.pop_back();
		}
		if (label.empty()) {
			continue;
		}
		p.label = label.substr(0, kMaxLabel);
		if (colon != std::string::npos) {
			std::string values = piece.substr(colon + 1);
			size_t b = 0;
			while (b <= values.size() && p.controls.size() < kMaxControls) {
				size_t e = values.find(',', b);
				p.controls.push_back(strtod(values.substr(b, e - b).c_str(), nullptr));
				if (e == std::string::npos) {
					break;
				}
				b = e + 1;
			}
		}
		out.push_back(p);
		if (out.size() == kMaxPlugins) {
			break;
		}
	}
	return out;
}

Direction direction_from_section(const IniSection &s, const std::string &dir)
{
	Direction d;
	d.gain = conf_number(s.get(dir + "gain"), kGain).value_or(0);
	d.agc = host_true(s.get(dir + "agc"));
	d.agc_target = conf_number(s.get(dir + "agc_target"), kAgcTarget).value_or(0);
	d.lim_ceil_db = conf_number(s.get(dir + "lim_ceil_db"), kCeilDb);
	d.eq_on = host_true(s.get(dir + "eq_on"));
	if (std::optional<std::string> eq = s.get(dir + "eq")) {
		std::vector<std::string> bands = split_any(eq->substr(0, 127), ", \t");
		for (size_t i = 0; i < bands.size() && i < 7; i++) {
			d.eq[i] = conf_number(bands[i], kBand).value_or(0);
		}
	}
	if (std::optional<std::string> chain = s.get(dir + "ladspa")) {
		d.ladspa = parse_chain(*chain);
	}
	return d;
}

json direction_to_json(const Direction &d)
{
	json ladspa = json::array();
	for (const Plugin &p : d.ladspa) {
		ladspa.push_back({{"label", p.label}, {"enabled", p.enabled}, {"controls", p.controls}});
	}
	return {{"gain", d.gain}, {"agc", d.agc ? 1 : 0}, {"agc_target", d.agc_target},
		{"lim_ceil_db", d.lim_ceil_db ? json(*d.lim_ceil_db) : json(nullptr)}, {"eq_on", d.eq_on ? 1 : 0},
		{"eq", std::vector<double>(d.eq, d.eq + 7)}, {"ladspa", ladspa}};
}

std::string range_text(Range r)
{
	return "a number from " + number_text(r.lo) + " to " + number_text(r.hi);
}

/* The checks of one field, each naming the field when it fails. */
class Checker {
public:
	explicit Checker(std::string *err) : err_(err) {}

	bool number(const json &j, const std::string &path, Range r, double *out)
	{
		if (!j.is_number() || !std::isfinite(j.get<double>()) || j.get<double>() < r.lo ||
			j.get<double>() > r.hi) {
			return fail(path, range_text(r));
		}
		*out = j.get<double>();
		return true;
	}
	bool flag(const json &j, const std::string &path, bool *out)
	{
		if (j.is_boolean()) {
			*out = j.get<bool>();
			return true;
		}
		if (j.is_number_integer() && (j.get<long long>() == 0 || j.get<long long>() == 1)) {
			*out = j.get<long long>() == 1;
			return true;
		}
		return fail(path, "0 or 1");
	}
	bool fail(const std::string &path, const std::string &want)
	{
		*err_ = path + " must be " + want + ".";
		return false;
	}

private:
	std::string *err_;
};

bool label_is_plain(const std::string &l)
{
	if (l.empty() || l.size() > kMaxLabel) {
		return false;
	}
	for (char c : l) {
		if (!isalnum((unsigned char) c) && !strchr("_.+-", c)) {
			return false;
		}
	}
	return true;
}

bool direction_from_json(const json &j, const std::string &path, const Catalogue &cat, Direction *d,
	std::string *err)
{
	Checker c(err);
	if (!j.is_object()) {
		return c.fail(path, "an object");
	}
	auto field = [&](const char *key) -> const json & {
		static const json missing;
		auto it = j.find(key);
		return it == j.end() ? missing : *it;
	};
	if (!c.number(field("gain"), path + ".gain", kGain, &d->gain) ||
		!c.flag(field("agc"), path + ".agc", &d->agc) ||
		!c.number(field("agc_target"), path + ".agc_target", kAgcTarget, &d->agc_target) ||
		!c.flag(field("eq_on"), path + ".eq_on", &d->eq_on)) {
		return false;
	}
	const json &lim = field("lim_ceil_db");
	if (lim.is_null()) {
		d->lim_ceil_db.reset();
	} else {
		double v = 0;
		if (!c.number(lim, path + ".lim_ceil_db", kCeilDb, &v)) {
			return c.fail(path + ".lim_ceil_db", "null or " + range_text(kCeilDb));
		}
		d->lim_ceil_db = v;
	}
	const json &eq = field("eq");
	if (!eq.is_array() || eq.size() != 7) {
		return c.fail(path + ".eq", "a list of 7 numbers");
	}
	for (size_t i = 0; i < 7; i++) {
		if (!c.number(eq[i], path + ".eq[" + std::to_string(i) + "]", kBand, &d->eq[i])) {
			return false;
		}
	}
	const json &chain = field("ladspa");
	if (!chain.is_array() || chain.size() > kMaxPlugins) {
		return c.fail(path + ".ladspa", "a list of at most 8 plug-ins");
	}
	d->ladspa.clear();
	for (size_t i = 0; i < chain.size(); i++) {
		const std::string at = path + ".ladspa[" + std::to_string(i) + "]";
		const json &p = chain[i];
		if (!p.is_object() || !p.contains("label") || !p["label"].is_string()) {
			return c.fail(at + ".label", "the label of an installed plug-in");
		}
		Plugin plugin;
		plugin.label = p["label"].get<std::string>();
		const Catalogue::Entry *e = cat.find(plugin.label);
		if (!e || !label_is_plain(plugin.label)) {
			return c.fail(at + ".label", "the label of an installed plug-in");
		}
		if (!p.contains("enabled") || !p["enabled"].is_boolean()) {
			return c.fail(at + ".enabled", "true or false");
		}
		plugin.enabled = p["enabled"].get<bool>();
		const json empty = json::array();
		const json &controls = p.contains("controls") ? p["controls"] : empty;
		const size_t most = std::min(e->controls.size(), kMaxControls);
		if (!controls.is_array() || controls.size() > most) {
			return c.fail(at + ".controls", "a list of at most " + std::to_string(most) + " numbers");
		}
		for (size_t k = 0; k < controls.size(); k++) {
			const Catalogue::Control &control = e->controls[k];
			/* The catalogue's range, else what number_text writes plainly. */
			const Range r = {control.min.value_or(-1e9), control.max.value_or(1e9)};
			double v = 0;
			if (!c.number(controls[k], at + ".controls[" + std::to_string(k) + "]", r, &v)) {
				return c.fail(at + ".controls[" + std::to_string(k) + "]",
					range_text(r) + " (" + control.name + " of " + plugin.label + ")");
			}
			plugin.controls.push_back(v);
		}
		d->ladspa.push_back(plugin);
	}
	return true;
}

std::string chain_text(const std::vector<Plugin> &chain)
{
	std::string out;
	for (const Plugin &p : chain) {
		out += (out.empty() ? "" : "|") + std::string(p.enabled ? "" : "!") + p.label;
		for (size_t i = 0; i < p.controls.size(); i++) {
			out += (i ? "," : ":") + number_text(p.controls[i]);
		}
	}
	return out;
}

std::string eq_text(const Direction &d)
{
	std::string out;
	for (int i = 0; i < 7; i++) {
		out += (i ? "," : "") + number_text(d.eq[i]);
	}
	return out;
}

/* The words of both directions but their chains. */
std::string eq_level_words(const Audio &a)
{
	std::string out;
	for (int i = 0; i < 2; i++) {
		const Direction &d = i ? a.tx : a.rx;
		const std::string p = i ? "tx_" : "rx_";
		out += (i ? " " : "") + p + "gain=" + number_text(d.gain) + " " + p + "agc=" + (d.agc ? "1" : "0") +
			" " + p + "agc_target=" + number_text(d.agc_target);
		if (d.lim_ceil_db) {
			out += " " + p + "lim=" + number_text(*d.lim_ceil_db);
		}
		out += " " + p + "eq_on=" + (d.eq_on ? "1" : "0") + " " + p + "eq=" + eq_text(d);
	}
	return out;
}

}  // namespace

const Catalogue::Entry *Catalogue::find(const std::string &label) const
{
	for (const Entry &e : plugins) {
		if (e.label == label) {
			return &e;
		}
	}
	return nullptr;
}

Catalogue catalogue_from_json(const json &list)
{
	Catalogue c;
	if (!list.is_array()) {
		return c;
	}
	auto bound = [](const json &control, const char *key) -> std::optional<double> {
		auto it = control.find(key);
		if (it == control.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
			return std::nullopt;
		}
		return it->get<double>();
	};
	for (const json &p : list) {
		if (p.is_object() && p.contains("label") && p["label"].is_string()) {
			Catalogue::Entry e;
			e.label = p["label"].get<std::string>();
			const json none = json::array();
			const json &controls = p.contains("controls") && p["controls"].is_array() ? p["controls"] : none;
			for (const json &control : controls) {
				Catalogue::Control k;
				if (control.is_object()) {
					k.name = control.value("name", json("ctl")).is_string() ? control.value("name", "ctl") : "ctl";
					k.min = bound(control, "min");
					k.max = bound(control, "max");
				}
				e.controls.push_back(k);
			}
			c.plugins.push_back(e);
		}
	}
	return c;
}

std::string number_text(double v)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "%.4f", v);
	std::string s = buf;
	while (s.back() == '0') {
		s.pop_back();
	}
	if (s.back() == '.') {
		s.pop_back();
	}
	return s == "-0" ? "0" : s;
}

Audio audio_from_section(const IniSection &section)
{
	return Audio{direction_from_section(section, "rx_"), direction_from_section(section, "tx_")};
}

nlohmann::json audio_to_json(const Audio &a)
{
	return {{"rx", direction_to_json(a.rx)}, {"tx", direction_to_json(a.tx)}};
}

bool audio_from_json(const nlohmann::json &j, const Catalogue &catalogue, Audio *out, std::string *err)
{
	if (!j.is_object() || !j.contains("rx") || !j.contains("tx")) {
		*err = "audio must hold rx and tx settings.";
		return false;
	}
	return direction_from_json(j["rx"], "audio.rx", catalogue, &out->rx, err) &&
		direction_from_json(j["tx"], "audio.tx", catalogue, &out->tx, err);
}

std::vector<std::string> audio_eq_commands(const std::string &section, const Audio &a, size_t max_line)
{
	std::vector<std::string> out;
	std::string line = "vesk eq " + section + " set " + eq_level_words(a);
	for (int i = 0; i < 2; i++) {
		const Direction &d = i ? a.tx : a.rx;
		const std::string word = std::string(" ") + (i ? "tx_" : "rx_") + "ladspa=";
		bool in_word = false; /* line ends in this direction's chain word */
		for (const Plugin &p : d.ladspa) {
			const std::string entry = chain_text({p});
			if (line.size() + (in_word ? 1 : word.size()) + entry.size() > max_line) {
				out.push_back(line);
				line = "vesk eq " + section + " add";
				in_word = false;
			}
			line += (in_word ? "|" : word) + entry;
			in_word = true;
		}
	}
	out.push_back(line);
	return out;
}

std::vector<IniKey> audio_conf_keys(const Audio &a)
{
	std::vector<IniKey> out;
	for (int i = 0; i < 2; i++) {
		const Direction &d = i ? a.tx : a.rx;
		const std::string p = i ? "tx_" : "rx_";
		out.push_back({p + "gain", number_text(d.gain)});
		out.push_back({p + "agc", d.agc ? "yes" : "no"});
		out.push_back({p + "agc_target", number_text(d.agc_target)});
		out.push_back({p + "lim_ceil_db",
			d.lim_ceil_db ? std::optional<std::string>(number_text(*d.lim_ceil_db)) : std::nullopt});
		out.push_back({p + "eq_on", d.eq_on ? "yes" : "no"});
		out.push_back({p + "eq", eq_text(d)});
		out.push_back({p + "ladspa", chain_text(d.ladspa)});
	}
	return out;
}

}  // namespace vesk_panel
