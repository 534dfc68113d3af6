// gsrunner's CPU thread.

#include "runner/CPUThread.h"
#include "runner/RunnerHost.h"
#include "runner/RunnerState.h"
#include "runner/RunnerWindow.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "common/Threading.h"
#include "common/linux/HostSignals.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/RunFailure.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/VMManager.h"

namespace
{
	// Stops the reading of the dump once the user asked the run to end (a stop signal, the window
	// closed), and remembers that it did.
	class BootStopCheck final : public SilentProgressCallback
	{
	public:
		explicit BootStopCheck(const RunnerState& state) : m_state(state) {}

		bool IsCancelled() const override
		{
			if (m_state.stop_requested.load())
				m_stopped = true;
			return m_stopped;
		}
		bool IsCancellable() const override { return true; }

		// True once a stop was answered: the boot then failed because of it.
		bool StoppedTheBoot() const { return m_stopped; }

	private:
		const RunnerState& m_state;
		mutable bool m_stopped = false;
	};
} // namespace

void CPUThreadMain(VMBootParameters* boot_params, std::atomic<int>* exit_status)
{
	Threading::SetNameOfCurrentThread("CPU Thread");
	// So that a stack overflow on this thread still gets a crash report.
	HostSignals::EnsureAlternateSignalStack();
	RunnerState& state = Runner::GetState();

	exit_status->exchange(1);
	RunFailure::Clear();

	if (VMManager::Internal::CPUThreadInitialize())
	{
		VMManager::ApplySettings();
		GSDumpReplayer::SetIsRunner(true);

		BootStopCheck stop_check(state);
		VMBootParameters params = *boot_params;
		params.load_progress = &stop_check;
		Error error;
		const VMBootResult result = VMManager::Initialize(params, &error);
		if (result == VMBootResult::Success)
		{
			GSDumpReplayer::SetLoopCount(state.loop_count);
			// Before the first frame: otherwise the frames up to the first pump see the initial
			// loop count, and a last pass that starts at boot (one pass) loses its first frame.
			RunnerHost::SendReplayPositionToGS();
			VMManager::SetState(VMState::Running);

			// A window closed while the VM was booting still ends the run.
			if (state.stop_requested.load())
				VMManager::SetState(VMState::Stopping);

			// A device that cannot time the GPU has its GPU figures printed as "n/a", not as 0.
			bool gpu_timed = false;
			if (state.performance_stats)
			{
				VMManager::SetLimiterMode(LimiterModeType::Unlimited);
				if (g_render_device)
					gpu_timed = g_render_device->SetGPUTimingEnabled(true);
			}

			while (VMManager::GetState() == VMState::Running)
				VMManager::Execute();

			VMManager::Shutdown(false);
			RunnerHost::PrintStatistics(state.performance_stats, gpu_timed);
			// A run that booted can still fail: an output could not be written, or the input died.
			if (RunFailure::HasFailed())
				Console::Error("The run failed: %s", RunFailure::GetMessage().c_str());
			exit_status->exchange(RunFailure::HasFailed() ? 1 : 0);
		}
		else if (stop_check.StoppedTheBoot())
		{
			// The user's stop, honoured before anything was played: the run ends as a stop does.
			Console::WriteLn("Stopped while loading '%s': nothing was played.", boot_params->boot_path.c_str());
			exit_status->exchange(0);
		}
		else
		{
			if (error.IsValid() && !error.GetDescription().empty())
				Console::Error("Failed to boot '%s': %s", boot_params->boot_path.c_str(), error.GetDescription().c_str());
			else
				Console::Error("Failed to boot '%s'.", boot_params->boot_path.c_str());
		}
	}
	else
	{
		Console::Error("Failed to initialize the CPU thread.");
	}

	VMManager::Internal::CPUThreadShutdown();
	RunnerWindow::PostCPUThreadFinished();
}
