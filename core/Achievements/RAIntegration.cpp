// The external integration library's bridge: a table of entry points, each answering with its
// default while empty. Nothing in this program fills the table (no such library is attached), so
// every call takes its default; the table stays so that attaching one only means filling it.

#include "core/Achievements/RAIntegration.h"

#include "core/HostHooks.h"
#include "core/VMHooks.h"

namespace
{
	// The library's entry points. Read without a lock: they are filled before the module is used and
	// never change afterwards.
	struct RAIntegrationSlots
	{
		uint32_t (*identify_game_hash)(const char* hash) = nullptr;
		void (*activate_game)(uint32_t game_id) = nullptr;
		int (*confirm_leave_game)(bool quitting) = nullptr;
		void (*set_paused)(bool paused) = nullptr;
		int (*capture_state)(uint8_t* buffer, int size) = nullptr;
		void (*restore_state)(const uint8_t* data) = nullptr;
		void (*on_reset)() = nullptr;
		void (*do_frame)() = nullptr;
		int (*is_hardcore_active)() = nullptr;
		void (*disable_hardcore)(int flag) = nullptr;
	};

	// Empty: this program attaches no library.
	RAIntegrationSlots s_ra_slots;

	// Sets the VM's state on the CPU thread when a VM still exists by then.
	void QueueRAIntegrationVMState(VMState state)
	{
		Host::RunOnCPUThread([state]() {
			if (VMHooks::HasValidVM())
				VMHooks::SetState(state);
		});
	}
} // namespace

uint32_t Achievements::RAIntegration::IdentifyGameHash(const char* hash)
{
	return s_ra_slots.identify_game_hash ? s_ra_slots.identify_game_hash(hash) : 0;
}

void Achievements::RAIntegration::ActivateGame(uint32_t game_id)
{
	if (s_ra_slots.activate_game)
		s_ra_slots.activate_game(game_id);
}

int Achievements::RAIntegration::ConfirmLeaveGame(bool quitting)
{
	return s_ra_slots.confirm_leave_game ? s_ra_slots.confirm_leave_game(quitting) : 1;
}

void Achievements::RAIntegration::SetPaused(bool paused)
{
	if (s_ra_slots.set_paused)
		s_ra_slots.set_paused(paused);
}

int Achievements::RAIntegration::CaptureState(uint8_t* buffer, int size)
{
	return s_ra_slots.capture_state ? s_ra_slots.capture_state(buffer, size) : 0;
}

void Achievements::RAIntegration::RestoreState(const uint8_t* data)
{
	if (s_ra_slots.restore_state)
		s_ra_slots.restore_state(data);
}

void Achievements::RAIntegration::OnReset()
{
	if (s_ra_slots.on_reset)
		s_ra_slots.on_reset();
}

void Achievements::RAIntegration::DoFrame()
{
	if (s_ra_slots.do_frame)
		s_ra_slots.do_frame();
}

int Achievements::RAIntegration::IsHardcoreActive()
{
	return s_ra_slots.is_hardcore_active ? s_ra_slots.is_hardcore_active() : 0;
}

void Achievements::RAIntegration::DisableHardcore(int flag)
{
	if (s_ra_slots.disable_hardcore)
		s_ra_slots.disable_hardcore(flag);
}

void Achievements::RAIntegration::RACallbackCausePause()
{
	QueueRAIntegrationVMState(VMState::Paused);
}

void Achievements::RAIntegration::RACallbackCauseUnpause()
{
	QueueRAIntegrationVMState(VMState::Running);
}
