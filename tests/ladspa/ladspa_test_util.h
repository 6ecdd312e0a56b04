// Helpers for the plug-in tests: LADSPA_PATH for one test, test signals,
// the catalogue parsed as JSON, and plug-ins loaded from chain texts.
#ifndef VESK_TESTS_LADSPA_TEST_UTIL_H
#define VESK_TESTS_LADSPA_TEST_UTIL_H

#include <math.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/ladspa.h"

namespace vt {

// Sets LADSPA_PATH (or unsets it for nullptr) and restores it afterwards.
class PathEnv {
public:
	explicit PathEnv(const char *value)
	{
		const char *old = getenv("LADSPA_PATH");
		had_ = old != nullptr;
		if (had_)
			old_ = old;
		if (value)
			setenv("LADSPA_PATH", value, 1);
		else
			unsetenv("LADSPA_PATH");
	}
	~PathEnv()
	{
		if (had_)
			setenv("LADSPA_PATH", old_.c_str(), 1);
		else
			unsetenv("LADSPA_PATH");
	}

private:
	bool had_ = false;
	std::string old_;
};

inline std::vector<float> tone(double hz, double amplitude, int n)
{
	std::vector<float> x(n);
	for (int i = 0; i < n; i++)
		x[i] = (float)(amplitude * sin(2 * M_PI * hz * i / 8000.0));
	return x;
}

inline double rms(const float *x, int n)
{
	double s = 0;
	for (int i = 0; i < n; i++)
		s += (double)x[i] * x[i];
	return n ? sqrt(s / n) : 0;
}

// The catalogue text; the test fails when it is null.
inline std::string catalogue_text()
{
	char *text = svx_audio_ladspa_enumerate_json();
	std::string s = text ? text : "";
	free(text);
	return s;
}

// The catalogue entry with this label, or a null JSON value.
inline nlohmann::json find_plugin(const nlohmann::json &cat, const std::string &label)
{
	for (const auto &p : cat)
		if (p.at("label") == label)
			return p;
	return nullptr;
}

// Loads the first entry of a chain text; nullptr when it does not load.
inline svx_ladspa_inst *load(const char *text)
{
	svx_ladspa_spec spec;
	if (svx_audio_parse_ladspa(text, &spec, 1) != 1)
		return nullptr;
	return svx_ladspa_load(&spec);
}

struct InstFree {
	void operator()(svx_ladspa_inst *i) const { svx_ladspa_free(i); }
};

} // namespace vt

#endif
