/*
 * Forwards questions and notices from the lower layers to whichever function pointers were last
 * installed in one process-wide table. Each accessor asks Installed() for that table, tests its
 * own entry, and either calls it or gives a fixed answer that suits a process without a virtual
 * machine. Installed() reads an atomic flag that Install() raises after copying the table and
 * Clear() lowers before emptying it. The flag does not wait for accessors already holding the
 * pointer, so a different table may be installed, or the table cleared, only while no other thread
 * is asking.
 */
#include "core/VMHooks.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace
{
	VMHooks::Table s_table;
	// Set after the table is written, so that threads started later see a whole table.
	std::atomic<bool> s_installed{false};

	// Null until Install() has run and again after Clear(), which is why callers test the pointer
	// before the entry. The table is static, so the pointer itself never dangles.
	const VMHooks::Table* Installed()
	{
		return s_installed.load(std::memory_order_acquire) ? &s_table : nullptr;
	}
} // namespace

// Comparing raw bytes works because Table holds nothing but function pointers. A table that
// differs in one entry replaces all of them, so an entry left null in the new table goes back to
// its default answer.
void VMHooks::Install(const Table& table)
{
	// Installing the same table again (every CPU-thread start-up does) leaves it in place for the
	// threads that may be reading it.
	if (s_installed.load(std::memory_order_acquire) && std::memcmp(&s_table, &table, sizeof(Table)) == 0)
		return;
	s_installed.store(false, std::memory_order_release);
	s_table = table;
	// The release store pairs with the acquire load in Installed(): a thread that reads true also
	// sees the entries copied above.
	s_installed.store(true, std::memory_order_release);
}

void VMHooks::Clear()
{
	s_installed.store(false, std::memory_order_release);
	s_table = Table();
}

VMState VMHooks::GetState()
{
	const Table* t = Installed();
	return (t && t->get_state) ? t->get_state() : VMState::Shutdown;
}

void VMHooks::SetState(VMState state)
{
	if (const Table* t = Installed(); t && t->set_state)
		t->set_state(state);
}

GSVSyncMode VMHooks::GetEffectiveVSyncMode()
{
	const Table* t = Installed();
	// The header only forward-declares GSVSyncMode, so no enumerator names are available here and
	// the value has to be cast.
	return (t && t->get_effective_vsync_mode) ? t->get_effective_vsync_mode() : static_cast<GSVSyncMode>(0);
}

bool VMHooks::ShouldAllowPresentThrottle()
{
	const Table* t = Installed();
	return (t && t->should_allow_present_throttle) ? t->should_allow_present_throttle() : true;
}

float VMHooks::GetFrameRate()
{
	const Table* t = Installed();
	return (t && t->get_frame_rate) ? t->get_frame_rate() : 0.0f;
}

std::string VMHooks::GetTitle(bool prefer_en)
{
	const Table* t = Installed();
	return (t && t->get_title) ? t->get_title(prefer_en) : std::string();
}

std::string VMHooks::GetDiscSerial()
{
	const Table* t = Installed();
	return (t && t->get_disc_serial) ? t->get_disc_serial() : std::string();
}

uint32_t VMHooks::GetDiscCRC()
{
	const Table* t = Installed();
	return (t && t->get_disc_crc) ? t->get_disc_crc() : 0;
}

bool VMHooks::GetSoftwareRendererPinning(std::vector<uint32_t>* processors)
{
	const Table* t = Installed();
	// The hook owns the whole answer, including the contents of the vector. Without one, the
	// vector is cleared below so that processors from an earlier call are not taken for current
	// ones; the pointer must not be null then.
	if (t && t->get_software_renderer_pinning)
		return t->get_software_renderer_pinning(processors);
	processors->clear();
	return false;
}

// The strings arrive by value and are moved on, so a caller's temporary reaches the hook without
// another copy. With no hook they are simply destroyed on return.
void VMHooks::AddKeyedOSDMessage(std::string key, std::string message, float duration, char32_t icon)
{
	if (const Table* t = Installed(); t && t->add_keyed_osd_message)
		t->add_keyed_osd_message(std::move(key), std::move(message), duration, icon);
}

void VMHooks::RemoveKeyedOSDMessage(std::string key)
{
	if (const Table* t = Installed(); t && t->remove_keyed_osd_message)
		t->remove_keyed_osd_message(std::move(key));
}

bool VMHooks::IsHardcoreModeActive()
{
	const Table* t = Installed();
	return (t && t->is_hardcore_mode_active) ? t->is_hardcore_mode_active() : false;
}

bool VMHooks::IsReplayingDump()
{
	const Table* t = Installed();
	return (t && t->is_replaying_dump) ? t->is_replaying_dump() : false;
}

bool VMHooks::IsRunner()
{
	const Table* t = Installed();
	return (t && t->is_runner) ? t->is_runner() : false;
}

void VMHooks::RenderReplayerUI()
{
	if (const Table* t = Installed(); t && t->render_replayer_ui)
		t->render_replayer_ui();
}

void VMHooks::AddGPUFrame(float gpu_time_ms, uint64_t vs_invocations, uint64_t ps_invocations)
{
	if (const Table* t = Installed(); t && t->add_gpu_frame)
		t->add_gpu_frame(gpu_time_ms, vs_invocations, ps_invocations);
}

void VMHooks::UpdatePerformanceMetrics(bool registers_written, bool fb_blit, bool present_skipped)
{
	if (const Table* t = Installed(); t && t->update_performance_metrics)
		t->update_performance_metrics(registers_written, fb_blit, present_skipped);
}

void VMHooks::SetSoftwareRendererThreadCount(uint32_t count)
{
	if (const Table* t = Installed(); t && t->set_sw_thread_count)
		t->set_sw_thread_count(count);
}

// The handle is passed by value and moved into the hook. If there is none, this function's handle
// is destroyed on return.
void VMHooks::SetSoftwareRendererThread(uint32_t index, Threading::ThreadHandle handle)
{
	if (const Table* t = Installed(); t && t->set_sw_thread)
		t->set_sw_thread(index, std::move(handle));
}

bool VMHooks::HasValidVM()
{
	const Table* t = Installed();
	return (t && t->has_valid_vm) ? t->has_valid_vm() : false;
}

bool VMHooks::HasBootedELF()
{
	const Table* t = Installed();
	return (t && t->has_booted_elf) ? t->has_booted_elf() : false;
}

std::string VMHooks::GetCurrentELFPath()
{
	const Table* t = Installed();
	return (t && t->get_current_elf_path) ? t->get_current_elf_path() : std::string();
}

std::string VMHooks::GetDiscELF()
{
	const Table* t = Installed();
	return (t && t->get_disc_elf) ? t->get_disc_elf() : std::string();
}

uint32_t VMHooks::GetCurrentCRC()
{
	const Table* t = Installed();
	return (t && t->get_current_crc) ? t->get_current_crc() : 0;
}

void VMHooks::UpdateDiscordPresence(bool reset_start_time)
{
	if (const Table* t = Installed(); t && t->update_discord_presence)
		t->update_discord_presence(reset_start_time);
}
