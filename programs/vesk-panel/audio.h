/* A section's audio settings as the panel edits them: read from vesk.conf,
 * checked from the browser's JSON, written back as keys or sent as the
 * words of a "vesk eq ... set" command. */
#ifndef VESK_PANEL_AUDIO_H
#define VESK_PANEL_AUDIO_H

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/audio.h"
#include "vesk-panel/ini.h"

namespace vesk_panel {

struct Plugin {
	std::string label;
	bool enabled = true;
	std::vector<double> controls;
};

struct Direction {
	double gain = 0;
	bool agc = false;
	double agc_target = 0;
	std::optional<double> lim_ceil_db;
	bool eq_on = false;
	double eq[SVX_EQ_BANDS] = {};
	std::vector<Plugin> ladspa;
};

struct Audio {
	Direction rx, tx;
};

/* The installed plug-ins, as "vesk ladspa list" names them, with the range
 * of each input control (the module holds a value outside it at the bound). */
struct Catalogue {
	struct Control {
		std::string name;
		std::optional<double> min, max;
	};
	struct Entry {
		std::string label;
		std::vector<Control> controls;
	};
	std::vector<Entry> plugins;
	const Entry *find(const std::string &label) const;
};
Catalogue catalogue_from_json(const nlohmann::json &list);

/* The settings a section's keys give, as the module's loader reads them
 * (with its key table and chain parser): a value it would refuse reads as
 * the default. */
Audio audio_from_section(const IniSection &section);

nlohmann::json audio_to_json(const Audio &a);
/* Checks every value of the browser's {"rx":{...},"tx":{...}}; false with
 * *err naming the field (e.g. "audio.rx.eq[3]") when one is missing, of
 * the wrong kind, out of the loader's range as the panel would write it,
 * or a chain the loader would not read back whole. */
bool audio_from_json(const nlohmann::json &j, const Catalogue &catalogue, Audio *out, std::string *err);

/* The console commands that put a on section as a preview, each at most
 * max_line bytes: "vesk eq <section> set rx_gain=1.5 ... tx_eq=..." with as
 * many plug-ins (rx_ladspa=..., tx_ladspa=...) as fit, then "vesk eq
 * <section> add ..." with the rest. */
std::vector<std::string> audio_eq_commands(const std::string &section, const Audio &a, size_t max_line);
/* The seven keys of each direction for vesk.conf; an unset limiter
 * ceiling removes its key. */
std::vector<IniKey> audio_conf_keys(const Audio &a);

/* A number as the words carry it: plain decimal, no exponent. */
std::string number_text(double v);

}  // namespace vesk_panel

#endif
