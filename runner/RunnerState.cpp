// The runner's process-wide state.

#include "runner/RunnerState.h"

#include "common/MemorySettingsInterface.h"

namespace
{
	RunnerState s_state;
	MemorySettingsInterface s_base_settings_layer;
} // namespace

RunnerState& Runner::GetState()
{
	return s_state;
}

MemorySettingsInterface& Runner::GetBaseSettingsLayer()
{
	return s_base_settings_layer;
}

void Runner::RequestStop()
{
	// The flag first: the CPU thread checks it after it has set the running state, so either it
	// sees the flag or the VM is already valid here and is stopped directly.
	s_state.stop_requested.store(true);
	if (VMManager::HasValidVM())
		VMManager::SetState(VMState::Stopping);
}
