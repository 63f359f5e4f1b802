// Parameterised cases that carry a `name`: gtest prints a case by it and
// names its test after it, so a failure reads as the case it is. A test file
// says `using test::PrintTo;` in the namespace of its case types, where gtest
// looks the printer up, and passes `test::case_name` to
// INSTANTIATE_TEST_SUITE_P.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace test {

template <class Case>
concept NamedCase = requires(const Case &c) { std::string(c.name); };

template <NamedCase Case>
void PrintTo(const Case &c, std::ostream *out)
{
	*out << c.name;
}

struct CaseName {
	template <NamedCase Case>
	std::string operator()(const ::testing::TestParamInfo<Case> &info) const
	{
		return std::string(info.param.name);
	}
};
inline constexpr CaseName case_name{};

}  // namespace test
