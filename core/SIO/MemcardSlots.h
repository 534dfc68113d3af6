// MemcardSlots: how the two console ports and their multitap slots map to the eight card (and pad)
// slot indices, re-opening and swapping cards
// while the VM runs, the auto-eject countdown that makes a game notice a changed card, and the
// busy tracking that warns before a reset or a save state while the game writes a card. The
// auto-eject countdowns are those of the card protocol's states (MemoryCardProtocol).
//
// Index: 0 port 0 / slot 0, 1 port 1 / slot 0, 2-4 port 0 / multitap slots 1-3, 5-7 port 1 /
// multitap slots 1-3. All of this runs on the CPU thread; only MemcardBusy::IsBusy may be asked
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Slot index <-> console port and multitap slot.
uint32_t FileMcd_GetMtapPort(uint32_t index);
uint32_t FileMcd_GetMtapSlot(uint32_t index);
bool FileMcd_IsMultitapSlot(uint32_t index);
std::string FileMcd_GetDefaultName(uint32_t index);
uint32_t sioConvertPortAndSlotToPad(uint32_t port, uint32_t slot);
std::pair<uint32_t, uint32_t> sioConvertPadToPortAndSlot(uint32_t index);

// Closes the cards (when open), detects their types, re-indexes the folder cards for the game
// (starting the auto-eject of those that changed) and opens the cards again.
void FileMcd_Reopen(const std::string& serial);
// Once per emulated second: the folder cards' flush countdowns.
void FileMcd_NextFrame();
// Exchanges the cards of slots 0 and 1 (a hotkey). apply_settings is the VM manager's reload of
// the settings layers, called after the two names were written crosswise into the base layer.
void FileMcd_SwapSlots(void (*apply_settings)());

namespace AutoEject
{
	// Frames a card stays ejected: one second at 60 Hz.
	inline constexpr uint64_t EJECT_FRAMES = 60;

	void Set(uint32_t port, uint32_t slot);
	void SetAll();
	void ClearAll();
	// Once per vsync.
	void CountDownTicks();
} // namespace AutoEject

namespace MemcardBusy
{
	// Frames a card counts as busy after a write: five seconds at 60 Hz.
	inline constexpr uint32_t BUSY_FRAMES = 300;
	// Frames without a card write after which a save state earns a warning: two hours at 60 Hz.
	inline constexpr uint32_t SAVE_STATE_WARNING_FRAMES = 432000;

	// The frame counter the busy tracking reads (the VM's emulated frames); 0 while none is set.
	void SetFrameCounterSource(uint32_t (*source)());

	void SetBusy();
	// Once per vsync.
	void Decrement();
	bool IsBusy();
	void ClearBusy();
	void CheckSaveStateDependency();

	// The frame of the latest card write (saved with the states).
	uint32_t GetLastWriteFrame();
	void SetLastWriteFrame(uint32_t frame);
} // namespace MemcardBusy
