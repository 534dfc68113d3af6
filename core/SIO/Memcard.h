// Memcard: memory cards kept in host files, one per card slot (0-7), and the slot-addressed
// operations through which the card protocol reads, writes and erases them. A slot holds a file
// card, a folder card or nothing; the operations dispatch by the slot's type. Besides: the listing,
// creation and inspection of cards in the memory-card folder for the settings screens.
//
// File formats: PS2 cards are pages of 512 data bytes and 16 spare bytes (the ECCs of the four
// 128-byte quarters, then 4 zero bytes), 16 pages to an erase block; raw PS2 images (".bin",
// ".mc2") hold the data bytes only and are converted to a card with spare area in the file with an
// "x" appended while the cards are open; PS1 cards are 128 KiB without spare area.
#pragma once

#include "core/Config.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class MemoryCardFileType : int32_t
{
	Unknown = 0,
	PS2_8MB = 1,
	PS2_16MB = 2,
	PS2_32MB = 3,
	PS2_64MB = 4,
	PS1 = 5,
};

struct MemoryCardInfo
{
	std::string name;
	std::string path;
	std::time_t modified_time = 0;
	MemoryCardType type = MemoryCardType::Empty;
	MemoryCardFileType file_type = MemoryCardFileType::Unknown;
	uint32_t size = 0;
	bool formatted = false;
};

// What the card protocol needs to know of a card's geometry.
struct MemoryCardSizeInfo
{
	uint16_t SectorSize = 0;
	uint16_t EraseBlockSizeInSectors = 0;
	uint32_t McdSizeInSectors = 0;
	uint8_t Xor = 0;
};

namespace FileMcd
{
	inline constexpr uint32_t NUM_SLOTS = KorvuConfig::NUM_MEMORY_CARD_SLOTS;
	inline constexpr uint32_t PAGE_DATA_SIZE = 512;
	inline constexpr uint32_t PAGE_SPARE_SIZE = 16;
	inline constexpr uint32_t PAGE_SIZE = PAGE_DATA_SIZE + PAGE_SPARE_SIZE; // 528
	inline constexpr uint32_t ERASE_BLOCK_SIZE = PAGE_SIZE * 16; // 8448
	inline constexpr uint32_t PS1_CARD_SIZE = 0x20000;
	inline constexpr uint32_t PS2_8MB_CARD_SIZE = 0x840000;
	inline constexpr uint32_t CHECKSUM_OFFSET = PAGE_SIZE;
	// The PS1 change-detection value is built from whole chunks of this size.
	inline constexpr uint32_t PS1_CRC_CHUNK_SIZE = 33792;
} // namespace FileMcd

// The card kind a file of this size holds.
MemoryCardFileType FileMcd_GetFileTypeFromSize(int64_t size);
// Whether the first bytes of a card (at least 27 of them, fewer read as not formatted) show a
// formatted card.
bool FileMcd_IsFormatted(const uint8_t* data, size_t size);
// Whether a folder holds the superblock file that marks it as a folder card.
bool FileMcd_FolderHasSuperblock(std::string_view path);

// The file cards of the eight slots. One process-wide instance.
class FileMemoryCard
{
public:
	FileMemoryCard();
	~FileMemoryCard();

	void Open();
	void Close();

	bool IsPresent(uint32_t slot) const;
	bool IsPSX(uint32_t slot) const;
	void GetSizeInfo(uint32_t slot, MemoryCardSizeInfo& outways) const;
	// Card bytes at a byte offset. An access that does not fit inside the card is refused (logged,
	// false): a read gives zeros, a write or erase leaves the file as it was.
	bool Read(uint32_t slot, uint8_t* dest, uint64_t offset, uint32_t size);
	bool Save(uint32_t slot, const uint8_t* src, uint64_t offset, uint32_t size);
	bool EraseBlock(uint32_t slot, uint64_t offset);
	uint64_t GetCRC(uint32_t slot);

private:
	bool Seek(std::FILE* fp, uint64_t offset);
	// Whether [offset, offset + size) lies inside the open card of the slot; logs a refusal.
	bool FitsCard(uint32_t slot, uint64_t offset, uint64_t size, const char* action) const;
	bool WriteFillPattern(std::FILE* fp, uint8_t value, uint32_t size);
	// A write the host refused: logged and shown on screen (once until a write succeeds); false.
	bool WriteFailed(uint32_t slot);

	std::FILE* m_file[FileMcd::NUM_SLOTS] = {};
	int64_t m_filesizes[FileMcd::NUM_SLOTS];
	std::string m_filenames[FileMcd::NUM_SLOTS];
	uint64_t m_chksum[FileMcd::NUM_SLOTS] = {};
	bool m_ispsx[FileMcd::NUM_SLOTS] = {};
	bool m_write_failed[FileMcd::NUM_SLOTS] = {};
	std::vector<uint8_t> m_currentdata;
	uint32_t m_chkaddr = 0;
};

class SioCardSlots;
// The cards of this layer as the serial ports reach them: presence and change-detection value from
// the slot-addressed operations below, the eject of all from AutoEject (MemcardSlots).
SioCardSlots& FileMcd_CardSlots();

// Slot-addressed operations (port 0-1, multitap slot 0-3).
bool FileMcd_IsPresent(uint32_t port, uint32_t slot);
void FileMcd_GetSizeInfo(uint32_t port, uint32_t slot, MemoryCardSizeInfo* outways);
bool FileMcd_IsPSX(uint32_t port, uint32_t slot);
bool FileMcd_Read(uint32_t port, uint32_t slot, uint8_t* dest, uint64_t offset, int size);
bool FileMcd_Save(uint32_t port, uint32_t slot, const uint8_t* src, uint64_t offset, int size);
bool FileMcd_EraseBlock(uint32_t port, uint32_t slot, uint64_t offset);
uint64_t FileMcd_GetCRC(uint32_t port, uint32_t slot);
int FileMcd_ReIndex(uint32_t port, uint32_t slot, const std::string& filter);

// The whole set: opened at VM start, closed at shut-down; nothing when already in that state.
void FileMcd_EmuOpen();
void FileMcd_EmuClose();
bool FileMcd_IsOpen();
// Sets each slot's card type from its configuration: empty name → empty; else folder when the
// path names a directory, file otherwise.
void FileMcd_DetectCardTypes();

// The cards of the memory-card folder, sorted by name; the cards of the configured slots only
// when include_in_use_cards.
std::vector<MemoryCardInfo> FileMcd_GetAvailableCards(bool include_in_use_cards);
std::optional<MemoryCardInfo> FileMcd_GetCardInfo(std::string_view name);
bool FileMcd_CreateNewCard(std::string_view name, MemoryCardType type, MemoryCardFileType file_type);
