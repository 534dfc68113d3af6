#include "tests/support/TestHostVM.h"

#include "core/GS/MTGS.h"
#include "core/VM/VMManager.h"

namespace
{
	const bool s_vm_host_ready = []() {
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
		TestHost::SetShutdownHook([]() {
			if (VMManager::HasValidVM())
				VMManager::SetState(VMState::Stopping);
		});
		return true;
	}();
} // namespace

int TestHostVM::GetPresentedFrames()
{
	// Frames are presented on the GS thread: count what it has executed so far.
	MTGS::WaitGS(false);
	return TestHost::GetPresentFrameCount();
}
