/*
 * Folds SIGHUPs into at most one queued reload; one arriving during an unload is remembered and
 * queued once the next load has started.
 */
#include "reload_gate.h"

namespace host {

bool reload_due(ReloadGate &gate, GateEvent event)
{
	switch (event) {
	case GateEvent::Hangup:
		if (gate.unloading) {
			gate.pending = true;
			return false;
		}
		if (gate.queued)
			return false;  // the queued one reads the configuration anew too
		gate.queued = true;
		return true;
	case GateEvent::UnloadBegins:
		gate.unloading = true;
		// Used up here, so a later hangup can queue again.
		gate.queued = false;
		return false;
	case GateEvent::LoadStarted:
		gate.unloading = false;
		if (!gate.pending)
			return false;
		gate.pending = false;
		gate.queued = true;
		return true;
	}
	return false;
}

}  // namespace host
