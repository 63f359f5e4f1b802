// The one key the host reads from the plugin's key file: UseLLDP, by the
// plugin's rule; nothing where plugin_init would fail on the file.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lldp_setting.h"
#include "test_support.h"

namespace {

TEST(LldpSetting, UseLldpIsReadAsThePluginReadsIt)
{
	const struct {
		const char *text;
		std::optional<bool> uses;
	} cases[] = {
		{"[poe]\nUseLLDP=false\n", false},
		{"[poe]\nUseLLDP=0\n", false},
		{"[poe]\nUseLLDP=true\n", true},
		{"[poe]\nUseLLDP=1\n", true},
		{"[poe]\n", true},  // absent: on
		{"[poe]\nRequestedPower=25.5\n[other]\nUseLLDP=false\n", true},
		// plugin_init fails on each of these.
		{"[poe]\nUseLLDP=perhaps\n", std::nullopt},
		{"[poe]\nUseLLDP=\n", std::nullopt},
		{"[other]\nUseLLDP=false\n", std::nullopt},
		{"not a key file\n", std::nullopt},
	};
	test::TempDir dir;
	for (const auto &c : cases)
		EXPECT_EQ(host::config_uses_lldp(dir.write("poe.conf", c.text).c_str()), c.uses)
			<< c.text;
	EXPECT_EQ(host::config_uses_lldp(dir.file("missing.conf").c_str()), std::nullopt);
}

}  // namespace
