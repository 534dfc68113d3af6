/*
 * Passes each slot call on to that slot's FolderMemoryCard after checking the slot number, so a
 * number outside the array touches no card. Open gives all cards the stored filtering flag and
 * filter, which therefore have to be set before it runs. Read, Save and EraseBlock drop the card's
 * own result and return 1 in every case.
 */
#include "core/SIO/FolderMemoryCardAggregator.h"

#include "common/Path.h"
#include "common/Timer.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

namespace
{
	constexpr char32_t FOLDER_MCD_ICON_SAVE = U'\u2364';
	constexpr double FOLDER_MCD_NOTE_INTERVAL_SECONDS = 5.0;

	FolderMemoryCardAggregator s_folder_cards;
} // namespace

FolderMemoryCardAggregator::FolderMemoryCardAggregator()
{
	for (uint32_t i = 0; i < NUM_SLOTS; i++)
		m_cards[i].SetSlot(i);
}

void FolderMemoryCardAggregator::Open()
{
	for (uint32_t i = 0; i < NUM_SLOTS; i++)
		m_cards[i].Open(FolderMcd::SlotPath(i), EmuConfig.Mcd[i], 0, m_filtering, m_filter, false);
}

void FolderMemoryCardAggregator::Close()
{
	for (FolderMemoryCard& card : m_cards)
		card.Close(true);
}

bool FolderMemoryCardAggregator::IsPresent(uint32_t slot) const
{
	return slot < NUM_SLOTS && m_cards[slot].IsEnabled();
}

int FolderMemoryCardAggregator::Read(uint32_t slot, uint8_t* dest, uint64_t adr, int size)
{
	if (slot < NUM_SLOTS)
		m_cards[slot].Read(dest, adr, size);
	return 1;
}

int FolderMemoryCardAggregator::Save(uint32_t slot, const uint8_t* src, uint64_t adr, int size)
{
	if (slot >= NUM_SLOTS)
		return 1;
	m_cards[slot].Save(src, adr, size);

	// The process's tick clock, as every timer of the program reads it.
	const Timer::Value now = Timer::GetCurrentValue();
	// One time stamp serves all slots: three seconds after a note for slot 0, a save to slot 1
	// shows nothing. The stamp moves only when a note is shown, so uninterrupted saving still
	// brings one up about every five seconds.
	if (!m_last_save_note ||
		Timer::ConvertValueToSeconds(now - *m_last_save_note) > FOLDER_MCD_NOTE_INTERVAL_SECONDS)
	{
		VMHooks::AddKeyedOSDMessage(fmt::format("MemoryCardSave{}", slot),
			fmt::format(fmt::runtime(Host::TranslateToString("MemoryCard", "Memory Card '{}' was saved to storage.")),
				Path::GetFileName(m_cards[slot].GetFolderPath())),
			5.0f, FOLDER_MCD_ICON_SAVE);
		m_last_save_note = now;
	}
	return 1;
}

int FolderMemoryCardAggregator::EraseBlock(uint32_t slot, uint64_t adr)
{
	if (slot < NUM_SLOTS)
		m_cards[slot].EraseBlock(adr);
	return 1;
}

void FolderMemoryCardAggregator::NextFrame(uint32_t slot)
{
	if (slot < NUM_SLOTS)
		m_cards[slot].NextFrame();
}

uint64_t FolderMemoryCardAggregator::GetChangeStamp(uint32_t slot) const
{
	return (slot < NUM_SLOTS) ? static_cast<uint64_t>(m_cards[slot].GetLastWriteTime()) : 0;
}

bool FolderMemoryCardAggregator::RebuildIndex(uint32_t slot, bool enable_filtering, const std::string& filter)
{
	// Stored ahead of the slot check, so the next Open uses the new filter even when the slot is
	// out of range or its card was not reopened.
	m_filtering = enable_filtering;
	m_filter = filter;
	return slot < NUM_SLOTS && m_cards[slot].RebuildIndex(enable_filtering, filter);
}

uint32_t FolderMemoryCardAggregator::GetClustersPerCard(uint32_t slot) const
{
	return (slot < NUM_SLOTS) ? m_cards[slot].GetSuperblockClustersPerCard() : 0;
}

FolderMemoryCardAggregator& FolderMcd_GetAggregator()
{
	return s_folder_cards;
}
