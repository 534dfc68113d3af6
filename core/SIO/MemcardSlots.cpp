/*
 * Maps card slot indices to console ports and multitap slots, and coordinates changes to the
 * inserted cards with what the game sees through the card protocol. Swapping or re-opening closes
 * the card set, detects the types again and opens it, and the protocol states get an eject
 * countdown so that the game sees a card leave and return. Ticks run those countdowns down and
 * restore the normal terminator. A separate atomic counter marks cards as busy after a write, and
 * a swap is refused while it is above zero or while an eject is running.
 */
#include "core/SIO/MemcardSlots.h"

#include "core/SIO/FolderMemoryCardAggregator.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemoryCardProtocol.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <array>
#include <atomic>

namespace
{
	constexpr char32_t ICON_CARD = U'\u2364';
	// Read as columns: index 5 gives port 1 here and multitap slot 1 in the next table. Both must
	// agree with the arithmetic of the sioConvert functions below.
	constexpr uint32_t s_mtap_port[FileMcd::NUM_SLOTS] = {0, 1, 0, 0, 0, 1, 1, 1};
	constexpr uint32_t s_mtap_slot[FileMcd::NUM_SLOTS] = {0, 0, 1, 2, 3, 1, 2, 3};

	// Runs fn on each card protocol state, port-major.
	template <typename Fn>
	void ForEachState(Fn&& fn)
	{
		for (uint32_t i = 0; i < MemoryCardProtocol::NUM_STATES; i++)
			fn(MemoryCardProtocol::GetState(i));
	}

	// Atomic because other threads may ask IsBusy; the plain fields beside it belong to the CPU
	// thread.
	std::atomic<uint32_t> s_busy_count{0};
	uint32_t s_last_write_frame = 0;
	uint32_t (*s_frame_counter)() = nullptr;

	uint32_t CurrentFrame()
	{
		return s_frame_counter ? s_frame_counter() : 0;
	}

	void ShowMessage(const char* key, std::string message, float duration)
	{
		VMHooks::AddKeyedOSDMessage(key, std::move(message), duration, ICON_CARD);
	}

	// Starts one entry's countdown unless it is counting already.
	void StartEject(MemoryCardSlotState& state)
	{
		// A running countdown is not extended, so repeated requests cannot keep a card out longer
		// than the first one asked for.
		if (state.autoEjectCountdown != 0)
			return;
		state.autoEjectCountdown = AutoEject::EJECT_FRAMES;
		state.terminator = MemoryCardProtocol::TERM_EJECTED;
	}

	void ReIndexAndEject(const std::string& serial)
	{
		// A result of -1 leaves that entry's card inserted; any other result ejects it.
		ForEachState([&serial](MemoryCardSlotState& state) {
			if (FileMcd_ReIndex(state.port, state.slot, serial) != -1)
				StartEject(state);
		});
	}
} // namespace

// --- Slot indices ----------------------------------------------------------------------------------

uint32_t FileMcd_GetMtapPort(uint32_t index)
{
	return (index < FileMcd::NUM_SLOTS) ? s_mtap_port[index] : 0;
}

uint32_t FileMcd_GetMtapSlot(uint32_t index)
{
	return (index < FileMcd::NUM_SLOTS) ? s_mtap_slot[index] : 0;
}

bool FileMcd_IsMultitapSlot(uint32_t index)
{
	return index > 1;
}

// Numbers in the names count from 1: index 0 gives "Mcd001.ps2", index 2 gives
// "Mcd-Multitap1-Slot02.ps2" and index 7 gives "Mcd-Multitap2-Slot04.ps2".
std::string FileMcd_GetDefaultName(uint32_t index)
{
	if (FileMcd_IsMultitapSlot(index))
		return fmt::format("Mcd-Multitap{}-Slot{:02}.ps2", FileMcd_GetMtapPort(index) + 1, FileMcd_GetMtapSlot(index) + 1);
	return fmt::format("Mcd{:03}.ps2", index + 1);
}

// Port 0 / slot 3 becomes 4 and port 1 / slot 1 becomes 5, so the multitap slots of port 1 follow
// those of port 0 without a gap.
uint32_t sioConvertPortAndSlotToPad(uint32_t port, uint32_t slot)
{
	if (slot == 0)
		return port;
	return (port == 0) ? slot + 1 : slot + 4;
}

// Inverse of sioConvertPortAndSlotToPad: index 4 gives {0, 3} and index 7 gives {1, 3}.
std::pair<uint32_t, uint32_t> sioConvertPadToPortAndSlot(uint32_t index)
{
	if (index < 2)
		return {index, 0};
	if (index < 5)
		return {0, index - 1};
	return {1, index - 4};
}

// --- Re-opening, swapping, flushing -----------------------------------------------------------------

void FileMcd_Reopen(const std::string& serial)
{
	Console::WriteLn("Reopening memory cards...");
	const bool was_open = FileMcd_IsOpen();
	if (was_open)
		FileMcd_EmuClose();
	// Types are detected while the set is closed, since opening depends on whether a slot now
	// names a file or a folder.
	FileMcd_DetectCardTypes();
	ReIndexAndEject(serial);
	FolderMcd_GetAggregator().SetFiltering(true);
	// Opens the set even if it was closed on entry.
	FileMcd_EmuOpen();
}

void FileMcd_NextFrame()
{
	for (uint32_t slot = 0; slot < FileMcd::NUM_SLOTS; slot++)
		FolderMcd_GetAggregator().NextFrame(slot);
}

void FileMcd_SwapSlots(void (*apply_settings)())
{
	if (MemcardBusy::IsBusy())
	{
		ShowMessage("MemoryCardSwap_Busy", Host::TranslateToString("MemoryCard", "Memory cards are busy. Can't swap right now."), 2.0f);
		return;
	}

	for (uint32_t i = 0; i < MemoryCardProtocol::NUM_STATES; i++)
	{
		if (MemoryCardProtocol::GetState(i).autoEjectCountdown != 0)
		{
			ShowMessage("MemoryCardSwap_AutoEject",
				Host::TranslateToString("MemoryCard", "Memory cards are being auto-ejected. Can't swap right now."), 2.0f);
			return;
		}
	}

	const std::string name1 = Host::GetStringSettingValue("MemoryCards", "Slot1_Filename", "");
	const std::string name2 = Host::GetStringSettingValue("MemoryCards", "Slot2_Filename", "");
	if (!EmuConfig.Mcd[0].Enabled || !EmuConfig.Mcd[1].Enabled || name1.empty() || name2.empty())
	{
		ShowMessage("MemoryCard_EmptySlot",
			Host::TranslateToString("MemoryCard", "Both slots must have a card selected to swap."), 2.0f);
		return;
	}

	// The names cross over here: slot 1 takes the old name of slot 2 and the reverse.
	Host::SetBaseStringSettingValue("MemoryCards", "Slot1_Filename", name2.c_str());
	Host::SetBaseStringSettingValue("MemoryCards", "Slot2_Filename", name1.c_str());
	if (apply_settings)
		apply_settings();
	// The configuration read back from the layers holds the new names now; it is made to hold
	// them even where no settings reload ran.
	EmuConfig.Mcd[0].Filename = name2;
	EmuConfig.Mcd[1].Filename = name1;

	FileMcd_EmuClose();
	FileMcd_DetectCardTypes();
	FileMcd_EmuOpen();
	AutoEject::SetAll();

	// The translated text is known only at run time, hence fmt::runtime; a translation may use no
	// more than the two placeholders supplied.
	ShowMessage("MemoryCardSwap",
		fmt::format(fmt::runtime(Host::TranslateToString("MemoryCard", "Memory Cards have been swapped.\nSlot 1: {}\nSlot 2: {}")),
			name2, name1),
		5.0f);
}

// --- Auto-eject ----------------------------------------------------------------------------------

void AutoEject::Set(uint32_t port, uint32_t slot)
{
	StartEject(MemoryCardProtocol::GetState(port, slot));
}

void AutoEject::SetAll()
{
	ShowMessage("AutoEjectAllSet",
		Host::TranslateToString("MemoryCard", "Force ejecting all Memory Cards. Reinserting in 1 second."), 5.0f);
	ForEachState(StartEject);
}

void AutoEject::ClearAll()
{
	ForEachState([](MemoryCardSlotState& state) { state.autoEjectCountdown = 0; });
}

void AutoEject::CountDownTicks()
{
	bool reinserted = false;
	ForEachState([&reinserted](MemoryCardSlotState& state) {
		if (state.autoEjectCountdown == 0)
			return;
		// With 60 set at the start, the 60th tick reaches zero and reinserts the card.
		if (--state.autoEjectCountdown == 0)
		{
			// The card answers as inserted again.
			state.terminator = MemoryCardProtocol::TERM_NORMAL;
			// Configuration is ordered by slot index, not port-major like the states, so the pair
			// is converted. Disabled slots finish their countdown without causing the message.
			reinserted |= EmuConfig.Mcd[sioConvertPortAndSlotToPad(state.port, state.slot)].Enabled;
		}
	});
	if (reinserted)
		ShowMessage("AutoEjectAllSet", Host::TranslateToString("MemoryCard", "Memory Cards reinserted."), 5.0f);
}

// --- Busy tracking -------------------------------------------------------------------------------

void MemcardBusy::SetFrameCounterSource(uint32_t (*source)())
{
	s_frame_counter = source;
}

// Each write restarts the full busy period rather than adding to it.
void MemcardBusy::SetBusy()
{
	s_busy_count.store(BUSY_FRAMES, std::memory_order_release);
	s_last_write_frame = CurrentFrame();
}

void MemcardBusy::Decrement()
{
	uint32_t count = s_busy_count.load(std::memory_order_acquire);
	// The exchange succeeds only if the count is unchanged, so a SetBusy from in between is not
	// overwritten; a failed try reloads count. Stopping at zero matters because an unsigned
	// decrement would wrap and leave the cards busy.
	while (count != 0 && !s_busy_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
	{
	}
}

bool MemcardBusy::IsBusy()
{
	return s_busy_count.load(std::memory_order_acquire) != 0;
}

void MemcardBusy::ClearBusy()
{
	s_busy_count.store(0, std::memory_order_release);
	s_last_write_frame = 0;
}

void MemcardBusy::CheckSaveStateDependency()
{
	// Unsigned subtraction stays right when the frame counter wraps. With a last write at frame
	// 1000, frame 433000 is still silent and frame 433001 warns.
	if (CurrentFrame() - s_last_write_frame > SAVE_STATE_WARNING_FRAMES)
	{
		ShowMessage("MemcardBusy",
			Host::TranslateToString("MemoryCard", "The virtual console hasn't saved to your memory card in a long time.\n"
												  "Savestates should not be used in place of in-game saves."),
			5.0f);
	}
}

uint32_t MemcardBusy::GetLastWriteFrame()
{
	return s_last_write_frame;
}

void MemcardBusy::SetLastWriteFrame(uint32_t frame)
{
	s_last_write_frame = frame;
}
