// The one key the host reads from the plugin's key file: UseLLDP, true
// unless it says false.
#include <string>

#include <gtest/gtest.h>

#include "lldp_setting.h"
#include "test_support.h"

namespace {

TEST(LldpSetting, UseLldpIsOnUnlessTheKeySaysOff)
{
	const struct {
		const char *text;
		bool uses;
	} cases[] = {
		{"[poe]\nUseLLDP=false\n", false},
		{"[poe]\nUseLLDP=0\n", false},
		{"[poe]\nUseLLDP=true\n", true},
		{"[poe]\n", true},
		{"[other]\nUseLLDP=false\n", true},
		{"[poe]\nUseLLDP=perhaps\n", true},  // plugin_init fails on it
		{"not a key file\n", true},          // plugin_init fails on it
	};
	test::TempDir dir;
	for (const auto &c : cases)
		EXPECT_EQ(host::config_uses_lldp(dir.write("poe.conf", c.text).c_str()), c.uses)
			<< c.text;
	EXPECT_TRUE(host::config_uses_lldp(dir.file("missing.conf").c_str()));
}

}  // namespace
