// The LLDP tests' device without a bus: a class 3 device with LLDP on, the
// host recorder as its callbacks, and the store and allowed-power file an
// allocation change writes to.
#pragma once

#include <ostream>
#include <string>

#include "core/state.h"
#include "named_case.h"
#include "plugin_fixture.h"

namespace test {

class LldpStateTest : public PluginTest {
protected:
	void SetUp() override;

	// The persistent store, set up and counted, with an empty log.
	void open_store();
	std::string history() const { return read_file(dir_.file("persistent/negotiation_log")); }
	// An empty allowed-power file opened as plugin_init opens it.
	std::string open_allowed_file();
	std::string allowed_text() const { return read_file(allowed_); }
	// What a link needs before its first exchange for an allocation change
	// to reach the host and the files: idle power 5 W, the store and the
	// allowed-power file open.
	void prepare_budget();

	std::string allowed_;  // the allowed-power file, once opened
};

// What the first exchange leaves when the daemon allocates 6.5 W of the
// 12.9 W asked for, not yet stable. The tests of PoeStable's rules start
// from it without a bus; a bus test checks the real exchange leaves it.
void set_unsettled_exchange(poe::core::PluginState &state);

}  // namespace test
