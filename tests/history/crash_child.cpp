// Appends to the store in <dir> until it is killed: entry k carries the
// received power k, from <first> on. One byte on stdout says the store is
// set up ("R"), then one per completed append ("A").
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/paths.h"
#include "core/state.h"
#include "history/log_append.h"
#include "history/store.h"
#include "test_support.h"

int main(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	const std::string dir = argv[1];
	poe::core::paths::override_for_testing(dir.c_str(), (dir + "/poeclass").c_str());
	const std::string user = test::current_user_name();
	if (!poe::history::setup_persistent(user.c_str()) || !poe::history::read_negotiation_counter())
		return 3;
	if (write(STDOUT_FILENO, "R", 1) != 1)
		return 4;
	for (long k = std::atol(argv[2]);; ++k) {
		if (!poe::history::negotiation_log_append("SW", 25.5, static_cast<double>(k)))
			return 5;
		if (write(STDOUT_FILENO, "A", 1) != 1)
			return 4;
	}
}
