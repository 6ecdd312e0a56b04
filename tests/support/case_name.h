/* Readable names for parameterised cases: the case's description with every
 * character that gtest does not accept in a name turned into '_'. */
#ifndef VESK_TEST_CASE_NAME_H
#define VESK_TEST_CASE_NAME_H

#include <cctype>
#include <string>

#include <gtest/gtest.h>

/* Use as the last argument of INSTANTIATE_TEST_SUITE_P for parameters with a
 * `what` member. */
struct case_name {
	template <class P>
	std::string operator()(const ::testing::TestParamInfo<P> &info) const
	{
		std::string n = std::to_string(info.index) + "_";
		for (char c : std::string(info.param.what)) {
			n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
		}
		return n;
	}
};

#endif
