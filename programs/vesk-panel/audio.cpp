/*
 * Converts a section's audio settings between three forms: the vesk.conf keys, read through the
 * module's own loader functions so that a refused value becomes the default; the browser's JSON,
 * checked field by field against the same bounds and against the installed plug-in catalogue; and
 * the text the panel writes back, as conf keys or as console command words. number_text writes
 * every number, and each check judges a value by the text it would produce, so what passes is what
 * the loader later reads. A chain is kept only if the loader's checker accepts its text and parses
 * it back to the same plug-ins.
 */
#include "vesk-panel/audio.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "audio/ladspa.h"
#include "config/keys.h"

namespace vesk_panel {

namespace {

using nlohmann::json;

/* The limits are the module's own (config/keys.h, audio/ladspa.h): one
 * change there moves the loader and the panel together. */
const size_t kMaxPlugins = SVX_LADSPA_MAX_CHAIN;
const size_t kMaxControls = SVX_LADSPA_MAX_CONTROLS;
// One less than the loader's label buffer, leaving room for its terminating NUL.
const size_t kMaxLabel = SVX_LADSPA_LABEL_LEN - 1;

// An absent key reaches the loader's functions as a null pointer.
const char *text_of(const std::optional<std::string> &v)
{
	return v ? v->c_str() : nullptr;
}

/* A key's value as the loader reads it, or nullopt as it would refuse it. */
std::optional<double> conf_number(const std::optional<std::string> &v, svx_real_kind kind)
{
	float out = 0;
	// The loader's own function parses the text and tests it against the bounds of kind; its float
	// result is widened to double.
	if (!svx_cfg_real_in_bounds(kind, text_of(v), &out)) {
		return std::nullopt;
	}
	return out;
}

/* A chain as the loader reads it: whole, or (when it would lose a part)
 * not at all. */
std::vector<Plugin> parse_chain(const std::string &text)
{
	std::vector<Plugin> out;
	svx_ladspa_spec specs[SVX_LADSPA_MAX_CHAIN];
	// Checking first means a chain the parser would take only in part gives an empty chain, not a
	// shortened one.
	if (!svx_audio_ladspa_check(text.c_str(), SVX_LADSPA_MAX_CHAIN, nullptr, 0)) {
		return out;
	}
	// n is the number of specs the parser filled, at most SVX_LADSPA_MAX_CHAIN.
	const int n = svx_audio_parse_ladspa(text.c_str(), specs, SVX_LADSPA_MAX_CHAIN);
	for (int i = 0; i < n; i++) {
		Plugin p;
		p.label = specs[i].label;
		p.enabled = specs[i].enabled != 0;
		p.controls.assign(specs[i].controls, specs[i].controls + specs[i].ncontrols);
		out.push_back(p);
	}
	return out;
}

Direction direction_from_section(const IniSection &s, const std::string &dir)
{
	Direction d;
	// A missing or refused gain or AGC target reads as 0, while a missing or refused limiter
	// ceiling stays unset.
	d.gain = conf_number(s.get(dir + "gain"), SVX_REAL_GAIN).value_or(0);
	d.agc = svx_cfg_true(text_of(s.get(dir + "agc")));
	d.agc_target = conf_number(s.get(dir + "agc_target"), SVX_REAL_AGC_TARGET).value_or(0);
	d.lim_ceil_db = conf_number(s.get(dir + "lim_ceil_db"), SVX_REAL_LIM_CEIL_DB);
	d.eq_on = svx_cfg_true(text_of(s.get(dir + "eq_on")));
	// Every band starts at zero before the loader's EQ reader fills the array.
	float eq[SVX_EQ_BANDS] = {};
	svx_cfg_read_eq(text_of(s.get(dir + "eq")), eq, nullptr, nullptr);
	std::copy(eq, eq + SVX_EQ_BANDS, d.eq);
	// Without a ladspa key the chain stays empty.
	if (std::optional<std::string> chain = s.get(dir + "ladspa")) {
		d.ladspa = parse_chain(*chain);
	}
	return d;
}

json direction_to_json(const Direction &d)
{
	// Built as an explicit array so that an empty chain is sent as [] rather than null.
	json ladspa = json::array();
	for (const Plugin &p : d.ladspa) {
		ladspa.push_back({{"label", p.label}, {"enabled", p.enabled}, {"controls", p.controls}});
	}
	// Flags go out as 1 or 0, which Checker::flag accepts on the way back; an unset ceiling goes
	// out as null.
	return {{"gain", d.gain}, {"agc", d.agc ? 1 : 0}, {"agc_target", d.agc_target},
		{"lim_ceil_db", d.lim_ceil_db ? json(*d.lim_ceil_db) : json(nullptr)}, {"eq_on", d.eq_on ? 1 : 0},
		{"eq", std::vector<double>(d.eq, d.eq + SVX_EQ_BANDS)}, {"ladspa", ladspa}};
}

std::string range_text(double lo, double hi)
{
	return "a number from " + number_text(lo) + " to " + number_text(hi);
}

std::string range_text(svx_real_kind kind)
{
	const svx_real_bounds *b = svx_cfg_real_bounds(kind);
	return range_text(b->lo, b->hi);
}

std::string chain_text(const std::vector<Plugin> &chain)
{
	std::string out;
	for (const Plugin &p : chain) {
		// Example: an enabled "amp" with controls 1.5 and 2, then a disabled "gate" with none,
		// gives "amp:1.5,2|!gate".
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
	for (int i = 0; i < SVX_EQ_BANDS; i++) {
		out += (i ? "," : "") + number_text(d.eq[i]);
	}
	return out;
}

/* Whether the loader reads text back as chain, whole: why not in *why. */
bool chain_reads_back(const std::vector<Plugin> &chain, const std::string &text, std::string *why)
{
	// The loader's checker fills reason, which completes the sentence "as written it ...".
	char reason[160];
	if (!svx_audio_ladspa_check(text.c_str(), SVX_LADSPA_MAX_CHAIN, reason, sizeof(reason))) {
		*why = std::string("a chain the module reads whole; as written it ") + reason;
		return false;
	}
	svx_ladspa_spec specs[SVX_LADSPA_MAX_CHAIN];
	const int n = svx_audio_parse_ladspa(text.c_str(), specs, SVX_LADSPA_MAX_CHAIN);
	// The parse must match the chain in count, then in each label, enabled flag and number of
	// controls, then control by control.
	bool same = n == (int) chain.size();
	for (int i = 0; same && i < n; i++) {
		const Plugin &p = chain[i];
		same = p.label == specs[i].label && p.enabled == (specs[i].enabled != 0) &&
			p.controls.size() == (size_t) specs[i].ncontrols;
		for (size_t k = 0; same && k < p.controls.size(); k++) {
			// Each control is taken as the float the loader would hold: formatted by number_text,
			// parsed, then narrowed to float, so a difference past the fourth decimal does not
			// count.
			same = (float) strtod(number_text(p.controls[k]).c_str(), nullptr) == specs[i].controls[k];
		}
	}
	if (!same) {
		*why = "a chain the module reads back as it is written";
	}
	return same;
}

/* The checks of one field, each naming the field when it fails. */
class Checker {
public:
	// Every failure sets *err_ to "<path> must be <want>.", for example "audio.rx.gain must be a
	// number from ... to ....".
	explicit Checker(std::string *err) : err_(err) {}

	/* A number the loader accepts for kind as the panel writes it. */
	bool number(const json &j, const std::string &path, svx_real_kind kind, double *out)
	{
		float read = 0;
		// The bounds are tested on the text number_text would write, not on the double itself. A
		// value beyond a bound only past the fourth decimal passes as its rounded text, and the
		// unrounded double is what is stored.
		if (!j.is_number() || !std::isfinite(j.get<double>()) ||
			!svx_cfg_real_in_bounds(kind, number_text(j.get<double>()).c_str(), &read)) {
			return fail(path, range_text(kind));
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
		// Integers 0 and 1 are accepted because direction_to_json sends flags that way; 1.0, 2 or
		// "1" are refused.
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
	// A label has 1 to kMaxLabel characters, drawn only from letters, digits and "_.+-", so it
	// cannot hold the "|", "!", ":" or "," that chain_text uses as separators.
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
	// A missing key yields a static null value, so the checks report it as the wrong kind instead
	// of throwing.
	auto field = [&](const char *key) -> const json & {
		static const json missing;
		auto it = j.find(key);
		return it == j.end() ? missing : *it;
	};
	// The fields are checked in a fixed order and the first failure stops; fields before it may
	// already have been written into *d.
	if (!c.number(field("gain"), path + ".gain", SVX_REAL_GAIN, &d->gain) ||
		!c.flag(field("agc"), path + ".agc", &d->agc) ||
		!c.number(field("agc_target"), path + ".agc_target", SVX_REAL_AGC_TARGET, &d->agc_target) ||
		!c.flag(field("eq_on"), path + ".eq_on", &d->eq_on)) {
		return false;
	}
	const json &lim = field("lim_ceil_db");
	if (lim.is_null()) {
		d->lim_ceil_db.reset();
	} else {
		double v = 0;
		if (!c.number(lim, path + ".lim_ceil_db", SVX_REAL_LIM_CEIL_DB, &v)) {
			// The number check's message is replaced by one that also offers null.
			return c.fail(path + ".lim_ceil_db", "null or " + range_text(SVX_REAL_LIM_CEIL_DB));
		}
		d->lim_ceil_db = v;
	}
	const json &eq = field("eq");
	// Exactly SVX_EQ_BANDS entries; a shorter or longer list is refused whole.
	if (!eq.is_array() || eq.size() != SVX_EQ_BANDS) {
		return c.fail(path + ".eq", "a list of " + std::to_string(SVX_EQ_BANDS) + " numbers");
	}
	for (size_t i = 0; i < SVX_EQ_BANDS; i++) {
		if (!c.number(eq[i], path + ".eq[" + std::to_string(i) + "]", SVX_REAL_EQ_BAND, &d->eq[i])) {
			return false;
		}
	}
	const json &chain = field("ladspa");
	if (!chain.is_array() || chain.size() > kMaxPlugins) {
		return c.fail(path + ".ladspa", "a list of at most " + std::to_string(kMaxPlugins) + " plug-ins");
	}
	// On a later failure d->ladspa keeps the plug-ins accepted so far.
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
		// The label must be in the catalogue and also plain, since the catalogue comes from the
		// manager's output.
		if (!e || !label_is_plain(plugin.label)) {
			return c.fail(at + ".label", "the label of an installed plug-in");
		}
		if (!p.contains("enabled") || !p["enabled"].is_boolean()) {
			return c.fail(at + ".enabled", "true or false");
		}
		plugin.enabled = p["enabled"].get<bool>();
		const json empty = json::array();
		// A plug-in without a controls key has no controls.
		const json &controls = p.contains("controls") ? p["controls"] : empty;
		// No more controls than the catalogue lists for the plug-in, capped at the loader's
		// maximum.
		const size_t most = std::min(e->controls.size(), kMaxControls);
		if (!controls.is_array() || controls.size() > most) {
			return c.fail(at + ".controls", "a list of at most " + std::to_string(most) + " numbers");
		}
		for (size_t k = 0; k < controls.size(); k++) {
			const Catalogue::Control &control = e->controls[k];
			/* The catalogue's range, else what number_text writes plainly. */
			const double lo = control.min.value_or(-1e9), hi = control.max.value_or(1e9);
			const json &v = controls[k];
			if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < lo || v.get<double>() > hi) {
				return c.fail(at + ".controls[" + std::to_string(k) + "]",
					range_text(lo, hi) + " (" + control.name + " of " + plugin.label + ")");
			}
			plugin.controls.push_back(v.get<double>());
		}
		d->ladspa.push_back(plugin);
	}
	std::string why;
	// A last check on the whole chain as it would be written.
	if (!chain_reads_back(d->ladspa, chain_text(d->ladspa), &why)) {
		return c.fail(path + ".ladspa", why);
	}
	return true;
}

/* The words of both directions but their chains. */
std::string eq_level_words(const Audio &a)
{
	// Gives, for example, "rx_gain=1.5 rx_agc=0 rx_agc_target=... rx_eq_on=1 rx_eq=..." and then
	// the same words for tx. The lim word appears only when a ceiling is set.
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

// A linear search that returns the first entry with the label. The pointer is valid while plugins
// is unchanged.
const Catalogue::Entry *Catalogue::find(const std::string &label) const
{
	for (const Entry &e : plugins) {
		if (e.label == label) {
			return &e;
		}
	}
	return nullptr;
}

// Input that is not an array gives an empty catalogue. Entries without a string label are skipped.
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
			// A control that is not an object still takes its place, with no name and no bounds,
			// so that control k of an entry stays input k of the plug-in.
			for (const json &control : controls) {
				Catalogue::Control k;
				if (control.is_object()) {
					// The name is "ctl" when it is missing or not a string.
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
	// Example: 1.5 gives "1.5000", which trims to "1.5"; 2 trims to "2"; -0.00001 gives "-0.0000",
	// which trims to "-0" and is returned as "0".
	snprintf(buf, sizeof(buf), "%.4f", v);
	std::string s = buf;
	// "%.4f" always writes a decimal point, so the trimming of zeros stops there.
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
	// Both directions are required. rx is checked first and *err names the first failing field;
	// out->rx may already be changed when tx fails.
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
	// The levels, the EQ and the limiter all go on the first "set" line, and only the chain
	// entries spill onto "add" lines.
	std::string line = "vesk eq " + section + " set " + eq_level_words(a);
	for (int i = 0; i < 2; i++) {
		const Direction &d = i ? a.tx : a.rx;
		const std::string word = std::string(" ") + (i ? "tx_" : "rx_") + "ladspa=";
		bool in_word = false; /* line ends in this direction's chain word */
		for (const Plugin &p : d.ladspa) {
			const std::string entry = chain_text({p});
			// The cost of an entry is 1 byte for "|" when it continues this direction's word, else
			// the length of the word. Example with max_line 100: a 90-byte line plus " rx_ladspa="
			// (11) plus "amp:1" (5) is 106, so the line is pushed and "vesk eq <section> add
			// rx_ladspa=amp:1" begins the next.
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
		// Each direction gives seven keys, in a fixed order, 14 in all. Flags are written as
		// "yes"/"no" here, but as 1/0 in the command words.
		out.push_back({p + "gain", number_text(d.gain)});
		out.push_back({p + "agc", d.agc ? "yes" : "no"});
		out.push_back({p + "agc_target", number_text(d.agc_target)});
		// nullopt for an unset ceiling; per the header this removes the key.
		out.push_back({p + "lim_ceil_db",
			d.lim_ceil_db ? std::optional<std::string>(number_text(*d.lim_ceil_db)) : std::nullopt});
		out.push_back({p + "eq_on", d.eq_on ? "yes" : "no"});
		out.push_back({p + "eq", eq_text(d)});
		out.push_back({p + "ladspa", chain_text(d.ladspa)});
	}
	return out;
}

}  // namespace vesk_panel
