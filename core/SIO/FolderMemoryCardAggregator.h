// FolderMemoryCardAggregator: the folder memory cards of the eight card slots (0 and 1 the two
// ports, 2-7 the multitap slots). The memory-card front end (Memcard) routes every access of a slot
// that holds a folder card here, opens and closes all eight together with the game's filter, and
// counts their flushes down once per frame. A game's save shows a short note, at most one every
// five seconds for all slots together. One process-wide instance; CPU thread only.
#pragma once

#include "common/Timer.h"
#include "core/SIO/FolderMemoryCard.h"

#include <cstdint>
#include <optional>
#include <string>

class FolderMemoryCardAggregator
{
public:
	static constexpr uint32_t NUM_SLOTS = KorvuConfig::NUM_MEMORY_CARD_SLOTS;

	FolderMemoryCardAggregator();

	void Open();
	void Close();
	void SetFiltering(bool enable_filtering) { m_filtering = enable_filtering; }

	bool IsPresent(uint32_t slot) const;
	int Read(uint32_t slot, uint8_t* dest, uint64_t adr, int size);
	int Save(uint32_t slot, const uint8_t* src, uint64_t adr, int size);
	int EraseBlock(uint32_t slot, uint64_t adr);
	void NextFrame(uint32_t slot);
	// Seconds since 1970 of the slot's last write.
	uint64_t GetChangeStamp(uint32_t slot) const;
	// Stores the filter for the next open; true when the slot's open card was re-indexed.
	bool RebuildIndex(uint32_t slot, bool enable_filtering, const std::string& filter);
	// The superblock's clusters-per-card field of the slot's card.
	uint32_t GetClustersPerCard(uint32_t slot) const;

private:
	FolderMemoryCard m_cards[NUM_SLOTS];
	bool m_filtering = true;
	std::string m_filter;
	// The tick value of the last note shown.
	std::optional<Timer::Value> m_last_save_note;
};

FolderMemoryCardAggregator& FolderMcd_GetAggregator();
