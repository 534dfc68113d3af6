/*
 * Gives the emulated console its memory cards as host files and routes slot-addressed reads,
 * writes, erases and change sums either to those files or to the folder-card aggregator, by the
 * type configured for the slot. Opening the set fills per-slot arrays with a stream, a name, a
 * size and a running checksum; the operations work on these until closing stores the checksum and
 * clears the slot. Raw images without spare area are expanded into a second file beside them while
 * open, and folded back on close or, after an interrupted run, on the next open. The later
 * functions list, describe and create cards in the memory-card folder without needing the set to
 * be open.
 */
#include "core/SIO/Memcard.h"

#include "core/SIO/FolderMemoryCardAggregator.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MultitapProtocol.h"
#include "core/SIO/SioCardSlots.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/PageEcc.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

namespace
{
	// Has to stay the same text as the superblock name the folder-card code uses, because this
	// name alone decides whether a folder counts as a card.
	constexpr const char* SUPERBLOCK_NAME = "_korvu_superblock";
	constexpr char32_t ICON_SAVE = U'\u2364';
	constexpr char32_t ICON_WARNING = U'\xF071';
	// Length of the format text without its NUL; the static_assert in FileMcd_IsFormatted ties the
	// two together, and it also sizes the buffers for a card's first bytes.
	constexpr uint32_t FORMAT_TEXT_LENGTH = 27;

	FileMemoryCard s_file_cards;
	// Set for the whole set at once, even when single slots failed to open; whether one slot has a
	// card is told by its stream.
	bool s_cards_open = false;
	// One note timer for all slots: a "saved" note at most every five seconds.
	std::optional<std::chrono::steady_clock::time_point> s_last_save_note;

	// These images hold 512 data bytes per page and no spare area, so Open and Close convert them.
	// The test is on the name alone and is case-sensitive: "A.BIN" is opened as an ordinary card
	// file.
	bool IsRawImageName(std::string_view name)
	{
		return name.ends_with(".bin") || name.ends_with(".mc2");
	}

	// The first two slots need no multitap; the later ones count only while the multitap of their
	// port is enabled.
	bool IsSlotUsable(uint32_t slot)
	{
		return slot < 2 || MultitapProtocol::IsEnabled(FileMcd_GetMtapPort(slot));
	}

	bool WriteFill(std::FILE* fp, uint8_t value, uint64_t size)
	{
		std::array<uint8_t, FileMcd::ERASE_BLOCK_SIZE> block;
		block.fill(value);
		while (size > 0)
		{
			// The last chunk may be shorter than an erase block, so sizes that are no multiple of
			// it work; size 0 writes nothing and succeeds.
			const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, block.size()));
			if (std::fwrite(block.data(), chunk, 1, fp) != 1)
				return false;
			size -= chunk;
		}
		return true;
	}

	// Writes a whole new file of one byte value under a temporary name, renamed into place once it
	// is whole: a failure leaves what was at the path as it was, and no part of a card behind.
	// False with the reason in *error; *opened tells whether the file could be made at all.
	bool CreateFilledFile(const std::string& path, uint64_t size, Error* error, bool* opened = nullptr)
	{
		const std::string temp_path = path + ".tmp";
		if (opened)
			*opened = false;
		{
			// A leftover of an interrupted creation goes first; the new one is made afresh ("x"),
			// never written through whatever had the name.
			FileSystem::DeleteFile(temp_path);
			FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(temp_path, "wbx", error);
			if (!fp)
				return false;
			if (opened)
				*opened = true;
			// Flushing here brings a full disk to light while errno still tells the reason, before
			// the file is closed and renamed.
			const bool written = WriteFill(fp.get(), 0xFF, size) && std::fflush(fp.get()) == 0;
			const int err = errno;
			// The stream is released from its owner so that the result of fclose can be checked;
			// the owner's destructor would drop it. It also has to be closed before the rename,
			// which Windows refuses for a file held open this way.
			const bool closed = (std::fclose(fp.release()) == 0);
			if (!written || !closed)
			{
				// A failed write reports the errno saved before fclose, which may have changed it;
				// when only the close failed, errno itself holds the reason.
				Error::SetErrno(error, written ? errno : err);
				FileSystem::DeleteFile(temp_path);
				return false;
			}
		}
		if (!FileSystem::RenamePath(temp_path, path, error))
		{
			FileSystem::DeleteFile(temp_path);
			return false;
		}
		return true;
	}

	// Builds the card with spare area from a raw image: each 512-byte page followed by its four
	// quarter ECCs and four zero bytes. The card is written under a temporary name and renamed
	// into place, so a card file that exists is always whole.
	bool ConvertRawImage(const std::string& image_path, const std::string& card_path)
	{
		// A missing, empty or unevenly sized image is refused, since a partial last page could not
		// be given its ECC.
		const int64_t image_size = FileSystem::GetPathFileSize(image_path);
		if (image_size <= 0 || (image_size % FileMcd::PAGE_DATA_SIZE) != 0)
			return false;

		FileSystem::ManagedCFilePtr in = FileSystem::OpenOwnedFile(image_path, "rb");
		if (!in)
			return false;

		const std::string temp_path = card_path + ".tmp";
		{
			FileSystem::ManagedCFilePtr out = FileSystem::OpenOwnedFile(temp_path, "wb");
			if (!out)
				return false;

			std::array<uint8_t, FileMcd::PAGE_SIZE> page;
			bool ok = true;
			for (int64_t i = 0; ok && i < image_size / FileMcd::PAGE_DATA_SIZE; i++)
			{
				if (std::fread(page.data(), FileMcd::PAGE_DATA_SIZE, 1, in.get()) != 1)
				{
					ok = false;
					break;
				}
				// Each quarter is 128 bytes and yields 3 ECC bytes: the quarters at 0, 128, 256
				// and 384 put theirs at 512, 515, 518 and 521. The zero bytes then fill 524 to
				// 527, which makes a 528-byte page.
				for (uint32_t q = 0; q < 4; q++)
					CalculatePageEcc(&page[q * 128], &page[FileMcd::PAGE_DATA_SIZE + q * 3], PageEccLineParity::FullByte);
				std::memset(&page[FileMcd::PAGE_DATA_SIZE + 12], 0, 4);
				ok = std::fwrite(page.data(), page.size(), 1, out.get()) == 1;
			}
			if (!ok || std::fflush(out.get()) != 0)
			{
				// The stream is closed before the delete, because Windows does not remove a file
				// that is still open this way.
				out.reset();
				FileSystem::DeleteFile(temp_path);
				return false;
			}
		}

		if (!FileSystem::RenamePath(temp_path, card_path))
		{
			FileSystem::DeleteFile(temp_path);
			return false;
		}
		return true;
	}

	// Writes the data bytes of the card back into the raw image: to a temporary file first, which
	// then replaces the image, and only then is the card file deleted. A card file that is not of
	// `card_size` bytes, or not whole pages, is refused: the image is never replaced by less than the
	// card. A failure leaves both files as they were.
	bool CopyBackRawImage(const std::string& card_path, const std::string& image_path, int64_t card_size)
	{
		// card_size is what the caller believes the card holds; comparing it with the file on disk
		// catches a card file that was cut short or replaced in the meantime.
		if (card_size <= 0 || (card_size % FileMcd::PAGE_SIZE) != 0 || FileSystem::GetPathFileSize(card_path) != card_size)
			return false;

		FileSystem::ManagedCFilePtr in = FileSystem::OpenOwnedFile(card_path, "rb");
		if (!in)
			return false;

		const std::string temp_path = image_path + ".tmp";
		{
			FileSystem::ManagedCFilePtr out = FileSystem::OpenOwnedFile(temp_path, "wb");
			if (!out)
				return false;

			std::array<uint8_t, FileMcd::PAGE_SIZE> page;
			bool ok = true;
			for (int64_t i = 0; ok && i < card_size / FileMcd::PAGE_SIZE; i++)
			{
				// Reads the full 528 bytes but writes only the first 512, dropping ECC and spare
				// bytes. A card of 0x840000 bytes has 16384 pages and so gives an image of
				// 0x800000 bytes.
				ok = std::fread(page.data(), page.size(), 1, in.get()) == 1 &&
					 std::fwrite(page.data(), FileMcd::PAGE_DATA_SIZE, 1, out.get()) == 1;
			}
			if (!ok || std::fflush(out.get()) != 0)
			{
				out.reset();
				FileSystem::DeleteFile(temp_path);
				return false;
			}
		}
		// The card file is deleted at the end, so the reading stream has to be closed by then.
		in.reset();

		if (!FileSystem::RenamePath(temp_path, image_path))
		{
			FileSystem::DeleteFile(temp_path);
			return false;
		}
		return FileSystem::DeleteFile(card_path);
	}

	void NoteCardRecovery(uint32_t slot, const std::string& text)
	{
		// The text goes in as an argument and not as the format string, because card names in it
		// may contain '%'.
		Console::Warning("(FileMcd) %s", text.c_str());
		VMHooks::AddKeyedOSDMessage(fmt::format("MemoryCardRecovery{}", slot), text, 15.0f, ICON_WARNING);
	}

	// A card file left beside a raw image by a run that ended with the cards open. It goes back into
	// the image only when it is a whole card of the image's size (any whole card when there is no
	// image) and newer than the image. Otherwise the image is kept as it is and the leftover is moved
	// aside to "<card file>.old", so that neither is lost. Both outcomes reach the log and the
	// screen. False when the slot cannot be opened safely (the leftover could be neither taken nor
	// moved aside).
	bool TakeLeftoverCard(uint32_t slot, const std::string& card_path, const std::string& image_path)
	{
		const int64_t card_size = FileSystem::GetPathFileSize(card_path);
		const int64_t image_size = FileSystem::GetPathFileSize(image_path);
		// An image of zero bytes counts as none, as it does in Open, which would otherwise fill it
		// anew.
		const bool has_image = image_size > 0;
		// The image's size is compared with the card's data bytes alone: a card file of 0x840000
		// bytes matches an image of 0x800000.
		const bool whole = card_size > 0 && (card_size % FileMcd::PAGE_SIZE) == 0 &&
						   (!has_image || image_size == card_size / FileMcd::PAGE_SIZE * FileMcd::PAGE_DATA_SIZE);
		bool newer = !has_image;
		if (has_image)
		{
			// Compared at the file system's full resolution: the leftover is written after the image
			// was read.
			std::error_code card_ec, image_ec;
			const auto card_time = std::filesystem::last_write_time(std::filesystem::path(card_path), card_ec);
			const auto image_time = std::filesystem::last_write_time(std::filesystem::path(image_path), image_ec);
			// Equal times, or a time that cannot be read, count as not newer, so in doubt the
			// image is kept and the leftover moved aside.
			newer = !card_ec && !image_ec && card_time > image_time;
		}

		const std::string card_name(Path::GetFileName(card_path));
		const std::string image_name(Path::GetFileName(image_path));
		if (whole && newer)
		{
			// On failure the slot stays closed for this session. Going on would let
			// ConvertRawImage overwrite the leftover with the older contents of the image.
			if (!CopyBackRawImage(card_path, image_path, card_size))
				return false;
			NoteCardRecovery(slot, fmt::format("Memory card '{}' was restored from '{}', left by a run that did not close it.",
									   image_name, card_name));
			return true;
		}

		const std::string aside_path = card_path + ".old";
		if (!FileSystem::RenamePath(card_path, aside_path))
		{
			Console::ErrorFmt("(FileMcd) Could not move '{}' aside to '{}'.", card_path, aside_path);
			return false;
		}
		NoteCardRecovery(slot, fmt::format("Memory card '{}' was kept: '{}' beside it was {}, and was moved to '{}'.",
								   image_name, card_name, whole ? "older than the card" : "not a whole card",
								   Path::GetFileName(aside_path)));
		return true;
	}

	bool ReadFormatted(const std::string& path)
	{
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "rb");
		if (!fp)
			return false;
		uint8_t head[FORMAT_TEXT_LENGTH] = {};
		// The count that was really read is passed on, so an empty or very short file is reported
		// as unformatted.
		const size_t got = std::fread(head, 1, sizeof(head), fp.get());
		return FileMcd_IsFormatted(head, got);
	}

	// The slot index of a port and multitap slot; out-of-range pairs give no slot.
	std::optional<uint32_t> SlotIndex(uint32_t port, uint32_t slot)
	{
		// Checked before the conversion so that no caller can index the per-slot arrays with a
		// number made from a bad pair; the slot-addressed functions below turn the empty result
		// into their failure value.
		if (port > 1 || slot > 3)
			return std::nullopt;
		return sioConvertPortAndSlotToPad(port, slot);
	}

	// A slot's card: a full path as it stands, other names in the memory-card folder.
	std::string SlotCardPath(uint32_t slot)
	{
		// The configured name may be a full path, in which case the card lies outside the
		// memory-card folder.
		const std::string& name = EmuConfig.Mcd[slot].Filename;
		return Path::IsAbsolute(name) ? name : EmuConfig.GetMemoryCardPath(slot);
	}

	MemoryCardType SlotType(uint32_t index)
	{
		return EmuConfig.Mcd[index].Type;
	}

} // namespace

// --- Helpers -------------------------------------------------------------------------------------

MemoryCardFileType FileMcd_GetFileTypeFromSize(int64_t size)
{
	// Each PS2 capacity has two sizes, without and with the 16 spare bytes per 512-byte page:
	// 0x800000 bytes are 16384 pages, whose spare areas add 0x40000 and give 0x840000. Other sizes
	// are Unknown, which does not stop Open from using the file.
	switch (size)
	{
		case 0x800000:
		case 0x840000:
			return MemoryCardFileType::PS2_8MB;
		case 0x1000000:
		case 0x1080000:
			return MemoryCardFileType::PS2_16MB;
		case 0x2000000:
		case 0x2100000:
			return MemoryCardFileType::PS2_32MB;
		case 0x4000000:
		case 0x4200000:
			return MemoryCardFileType::PS2_64MB;
		case 0x20000:
			return MemoryCardFileType::PS1;
		default:
			return MemoryCardFileType::Unknown;
	}
}

bool FileMcd_IsFormatted(const uint8_t* data, size_t size)
{
	static constexpr char format_text[] = "Sony PS2 Memory Card Format";
	static_assert(sizeof(format_text) - 1 == FORMAT_TEXT_LENGTH);
	// The size is tested before the bytes are compared, so a short buffer is not read past its
	// end.
	if (size >= FORMAT_TEXT_LENGTH && std::memcmp(data, format_text, FORMAT_TEXT_LENGTH) == 0)
		return true;
	// A PS1 card starts with the two letters "MC" instead of the long text.
	return size >= 2 && data[0] == 'M' && data[1] == 'C';
}

bool FileMcd_FolderHasSuperblock(std::string_view path)
{
	// Only the presence of the file counts, not its contents: FileMcd_CreateNewCard makes it with
	// zero bytes.
	return FileSystem::FileExists(Path::Combine(path, SUPERBLOCK_NAME));
}

// --- File cards ----------------------------------------------------------------------------------

FileMemoryCard::FileMemoryCard()
{
	// A size of -1 marks a slot without a card; Close puts it back.
	std::fill(std::begin(m_filesizes), std::end(m_filesizes), -1);
}

FileMemoryCard::~FileMemoryCard()
{
	// Only closes the streams: the checksum is not stored and raw images are not written back,
	// which is the work of Close. A raw image's card file left this way is dealt with by
	// TakeLeftoverCard at the next open.
	for (std::FILE*& fp : m_file)
	{
		if (fp)
			std::fclose(fp);
		fp = nullptr;
	}
}

bool FileMemoryCard::Seek(std::FILE* fp, uint64_t offset)
{
	// An offset above INT64_MAX would turn negative in the cast, so it is refused first.
	return offset <= static_cast<uint64_t>(INT64_MAX) && FileSystem::FSeek64(fp, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

bool FileMemoryCard::FitsCard(uint32_t slot, uint64_t offset, uint64_t size, const char* action) const
{
	// The slot must be open: the -1 of a closed one would become the largest 64-bit number and let
	// every range through.
	const uint64_t card_size = static_cast<uint64_t>(m_filesizes[slot]);
	// Written as a subtraction because offset + size could wrap around. With 0x840000 bytes in the
	// card, offset 0x83FFF0 leaves 0x10, so a size of 0x20 is refused.
	if (offset <= card_size && size <= card_size - offset)
		return true;
	Console::Warning("(FileMcd) Refusing to %s %llu bytes at offset %llu past the end of the card in slot %u (%llu bytes).",
		action, static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset), slot,
		static_cast<unsigned long long>(card_size));
	return false;
}

bool FileMemoryCard::WriteFillPattern(std::FILE* fp, uint8_t value, uint32_t size)
{
	return WriteFill(fp, value, size);
}

// Expects closed slots: a stream still held in m_file would be overwritten and lost.
// FileMcd_EmuOpen sees to that with s_cards_open. A slot that fails is skipped and the others are
// still opened.
void FileMemoryCard::Open()
{
	for (uint32_t slot = 0; slot < FileMcd::NUM_SLOTS; slot++)
	{
		m_filenames[slot].clear();
		m_write_failed[slot] = false;

		const KorvuConfig::MemoryCardOptions& options = EmuConfig.Mcd[slot];
		const bool enabled = options.Type == MemoryCardType::File && options.Enabled && IsSlotUsable(slot);
		// Without a memory-card folder a plain name would land in the working directory.
		const bool placed = !EmuFolders::MemoryCards.empty() || Path::IsAbsolute(options.Filename);
		if (!enabled || options.Filename.empty() || !placed)
		{
			Console::WriteFmt(Console::LogLevel::Info, Console::Color_Default, "McdSlot {} [File]: [disabled/empty filename]", slot);
			continue;
		}

		std::string path = SlotCardPath(slot);
		const bool raw_image = IsRawImageName(path);
		// "card.bin" is worked on as "card.binx" beside it. Close forms the same name again, so
		// the two places must agree.
		const std::string card_path = raw_image ? path + "x" : std::string();
		// A leftover card file is dealt with before anything else, so that a missing image is made
		// from it rather than created blank.
		if (raw_image && FileSystem::FileExists(card_path) && !TakeLeftoverCard(slot, card_path, path))
		{
			Console::WriteLnColor(Console::Color_StrongRed, "Could convert memory card: %s", path.c_str());
			continue;
		}

		const int64_t present_size = FileSystem::GetPathFileSize(path);
		// An empty file is treated like a missing one and replaced by a blank 8 MB card.
		if (present_size <= 0)
		{
			Console::WriteLn("(FileMcd) Creating new %uMB memory card: %s", 8u, path.c_str());
			// A raw image holds the data bytes only: 8 MB of them make the 8 MB card.
			Error error;
			if (!CreateFilledFile(path, raw_image ? 0x800000u : FileMcd::PS2_8MB_CARD_SIZE, &error))
			{
				Console::ErrorFmt("(FileMcd) Could not create '{}': {}", path, error.GetDescription());
				Host::ReportErrorAsync("Memory Card Creation Failed",
					fmt::format("Could not create the memory card:\n{}", path));
			}
		}

		std::string open_path = path;
		if (raw_image)
		{
			if (!ConvertRawImage(path, card_path))
			{
				Console::WriteLnColor(Console::Color_StrongRed, "Could convert memory card: %s", path.c_str());
				FileSystem::DeleteFile(card_path);
				continue;
			}
			open_path = card_path;
		}

		// Other processes are asked to be kept from writing for as long as the card is open, since
		// two instances changing the same card would corrupt it.
		m_file[slot] = FileSystem::OpenSharedFile(open_path, "r+b", FileSystem::FileShareMode::DenyWrite);
		if (!m_file[slot])
		{
			Host::ReportErrorAsync("Memory Card Read Failed",
				fmt::format("Unable to access memory card:\n\n{}\n\nAnother instance of KORVU may be using this memory "
							"card or the memory card is stored in a write-protected folder.\nClose any other instances "
							"of KORVU, or restart your computer.\n",
					path));
			continue;
		}

		const int64_t size = FileSystem::FileSize(m_file[slot]);
		// Stays true until Close, because FitsCard refuses writes past it and the file therefore
		// does not grow. CopyBackRawImage depends on that when it compares the sizes.
		m_filesizes[slot] = size;
		uint8_t head[FORMAT_TEXT_LENGTH] = {};
		size_t head_size = 0;
		if (Seek(m_file[slot], 0))
			head_size = std::fread(head, 1, sizeof(head), m_file[slot]);
		// 0x108000 is one megabyte of data with its spare area (2048 pages of 528 bytes), so a
		// card of 0x840000 bytes is shown as 8 MB.
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_Default, "McdSlot {} [File]: {} [{} MB, {}]", slot,
			Path::GetFileName(path), (size + 0x20001) / 0x108000,
			FileMcd_IsFormatted(head, head_size) ? "Formatted" : "UNFORMATTED");

		// Keeps the path of the image, not of the expanded card file: messages show the name the
		// user chose, and Close needs it to write back. The path is moved from here, so nothing
		// below may use it.
		m_filenames[slot] = std::move(path);
		// Size alone decides the kind of card; Save, Close and GetCRC all branch on this.
		m_ispsx[slot] = (size == FileMcd::PS1_CARD_SIZE);
		m_chkaddr = FileMcd::CHECKSUM_OFFSET;
		m_chksum[slot] = 0;

		if (!m_ispsx[slot])
		{
			// The sum starts from the value the last Close stored, so it carries on from one
			// session to the next. If it cannot be read the slot stays open with a sum of 0.
			uint8_t chk[8];
			if (!Seek(m_file[slot], m_chkaddr) || std::fread(chk, sizeof(chk), 1, m_file[slot]) != 1)
				Host::ReportErrorAsync("Memory Card Read Failed", "Error reading memory card.");
			else
				std::memcpy(&m_chksum[slot], chk, sizeof(chk));
		}
	}
}

void FileMemoryCard::Close()
{
	for (uint32_t slot = 0; slot < FileMcd::NUM_SLOTS; slot++)
	{
		if (!m_file[slot])
			continue;

		// Only a card that holds the checksum's place gets it: a shorter file is not grown.
		if (!m_ispsx[slot] && m_filesizes[slot] >= static_cast<int64_t>(m_chkaddr + sizeof(m_chksum[slot])) &&
			Seek(m_file[slot], m_chkaddr))
			std::fwrite(&m_chksum[slot], sizeof(m_chksum[slot]), 1, m_file[slot]);

		// Has to come before the write-back: the checksum may still sit in the stream's buffer,
		// and CopyBackRawImage reads the file through a stream of its own.
		std::fclose(m_file[slot]);
		m_file[slot] = nullptr;

		if (IsRawImageName(m_filenames[slot]))
		{
			const std::string card_path = m_filenames[slot] + "x";
			if (!CopyBackRawImage(card_path, m_filenames[slot], m_filesizes[slot]))
			{
				// The card file stays, newer than the image: the next open takes it back first.
				Console::WriteLnColor(Console::Color_StrongRed, "(FileMcd) Failed to write back memory card: %s",
					m_filenames[slot].c_str());
			}
		}

		// Cleared only now because the write-back above still needs both the name and the size.
		m_filenames[slot].clear();
		m_filesizes[slot] = -1;
	}
}

bool FileMemoryCard::IsPresent(uint32_t slot) const
{
	// The range is tested before the array is touched, so the methods that start with this check
	// also accept slot numbers beyond the last.
	return slot < FileMcd::NUM_SLOTS && m_file[slot] != nullptr;
}

bool FileMemoryCard::IsPSX(uint32_t slot) const
{
	// The kind of the card last opened in the slot stays behind after it is closed.
	return IsPresent(slot) && m_ispsx[slot];
}

void FileMemoryCard::GetSizeInfo(uint32_t slot, MemoryCardSizeInfo& outways) const
{
	outways.SectorSize = FileMcd::PAGE_DATA_SIZE;
	outways.EraseBlockSizeInSectors = 16;
	// The sectors are counted in whole 528-byte pages: 0x840000 bytes give 0x4000, which is also
	// the answer for a slot without a card.
	outways.McdSizeInSectors = IsPresent(slot) ? static_cast<uint32_t>(m_filesizes[slot] / FileMcd::PAGE_SIZE) : 0x4000;

	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&outways.McdSizeInSectors);
	// Takes the low three bytes of the count on a little-endian host. For 0x4000 these are 0x00,
	// 0x40 and 0x00, so the result is 0x12 ^ 0x40 = 0x52.
	outways.Xor = static_cast<uint8_t>(0x12 ^ bytes[0] ^ bytes[1] ^ bytes[2]);
}

bool FileMemoryCard::Read(uint32_t slot, uint8_t* dest, uint64_t offset, uint32_t size)
{
	if (!IsPresent(slot))
	{
		Console::VerboseError("(FileMcd) Ignoring attempted read from disabled slot.");
		// An absent card reads as zeros and reports success; a range outside a present card also
		// gives zeros but reports failure.
		std::memset(dest, 0, size);
		return true;
	}
	if (!FitsCard(slot, offset, size, "read"))
	{
		std::memset(dest, 0, size);
		return false;
	}
	if (!Seek(m_file[slot], offset))
		return false;
	// fread returns 0 for a size of 0, which would look like an error, hence the separate test.
	return size == 0 || std::fread(dest, size, 1, m_file[slot]) == 1;
}

bool FileMemoryCard::Save(uint32_t slot, const uint8_t* src, uint64_t offset, uint32_t size)
{
	if (!IsPresent(slot))
	{
		Console::VerboseError("(FileMcd) Ignoring attempted save/write to disabled slot.");
		return true;
	}
	if (!FitsCard(slot, offset, size, "write"))
		return false;

	std::FILE* fp = m_file[slot];
	if (m_ispsx[slot])
	{
		// PS1 cards take the new bytes as they are; the rule about erasing first holds only for
		// the PS2 flash.
		m_currentdata.assign(src, src + size);
	}
	else
	{
		// The old contents are needed first, because what ends up on the card depends on them as
		// well as on src. Nothing has been written yet when this read fails.
		m_currentdata.resize(size);
		if (!Seek(fp, offset) || (size > 0 && std::fread(m_currentdata.data(), size, 1, fp) != 1))
		{
			Host::ReportErrorAsync("Memory Card Read Failed", "Error reading memory card.");
			return false;
		}

		// Flash bits can only be cleared; setting one needs an erase first.
		for (uint32_t i = 0; i < size; i++)
		{
			// True when src wants a bit set that is clear on the card. With 0x0F on the card and
			// 0xF1 to write, the bits 0xF0 cannot be set: the warning is logged and 0x01 is
			// stored. An erased byte, 0xFF, takes any value.
			if ((src[i] & ~m_currentdata[i]) != 0)
			{
				Console::WriteFormatted(Console::LogLevel::Info, Console::Color_StrongOrange,
					"(FileMcd) Warning: writing to uncleared data. (%d) [%08llX]", static_cast<int>(slot),
					static_cast<unsigned long long>(offset));
			}
			m_currentdata[i] &= src[i];
		}

		if (offset == m_chkaddr)
		{
			Console::WriteFormatted(Console::LogLevel::Info, Console::Color_StrongOrange,
				"(FileMcd) Warning: checksum sector overwritten. (%d)", static_cast<int>(slot));
		}
	}

	// Needed even though the read above started at the same offset: it moved the position on, and
	// C requires a seek between reading and writing on one stream.
	if (!Seek(fp, offset))
		return false;
	// Flushed at once so that a full or vanished disk is reported for this write and not at some
	// later one.
	if (size > 0 && (std::fwrite(m_currentdata.data(), size, 1, fp) != 1 || std::fflush(fp) != 0))
		return WriteFailed(slot);
	// Ends a run of failures, so the next failed write is announced again.
	m_write_failed[slot] = false;

	// The change-detection sum takes what reached the card.
	if (!m_ispsx[slot])
	{
		// Whole 8-byte words only; up to seven bytes left at the end of a write do not enter the
		// sum.
		for (uint32_t i = 0; i < size / 8; i++)
		{
			uint64_t word;
			std::memcpy(&word, &m_currentdata[i * 8], sizeof(word));
			m_chksum[slot] ^= word;
		}
	}

	const auto now = std::chrono::steady_clock::now();
	if (!s_last_save_note || (now - *s_last_save_note) > std::chrono::seconds(5))
	{
		VMHooks::AddKeyedOSDMessage(fmt::format("MemoryCardSave{}", slot),
			fmt::format("Memory Card '{}' was saved to storage.", Path::GetFileName(m_filenames[slot])), 5.0f, ICON_SAVE);
		// Updated only when a note was shown, so steady saving still brings one up after each
		// interval instead of putting it off without end.
		s_last_save_note = now;
	}
	return true;
}

bool FileMemoryCard::EraseBlock(uint32_t slot, uint64_t offset)
{
	if (!IsPresent(slot))
	{
		Console::VerboseError("MemoryCard: Ignoring erase for disabled slot.");
		// Success, as for a write to an absent card: the caller sees an erase that had nothing to
		// do.
		return true;
	}
	if (!FitsCard(slot, offset, FileMcd::ERASE_BLOCK_SIZE, "erase"))
		return false;
	if (!Seek(m_file[slot], offset))
		return false;
	if (!WriteFillPattern(m_file[slot], 0xFF, FileMcd::ERASE_BLOCK_SIZE) || std::fflush(m_file[slot]) != 0)
		return WriteFailed(slot);
	// Shares the failure flag with Save, so a good erase also ends a run of failures. The change
	// sum is left as it is; only Save alters it while the card is open.
	m_write_failed[slot] = false;
	return true;
}

bool FileMemoryCard::WriteFailed(uint32_t slot)
{
	// Read before anything else here can change it. Both callers come straight from the failed
	// write or flush and return this method's false as their own result.
	const int err = errno;
	// The stream's error flag stays set until cleared; the card remains open and later writes are
	// tried again.
	std::clearerr(m_file[slot]);
	// Once for a run of failed writes, not for each page of it.
	if (m_write_failed[slot])
		return false;
	m_write_failed[slot] = true;
	const std::string reason = Error::FromErrno(err).GetDescription();
	Console::ErrorFmt("(FileMcd) Could not write memory card '{}': {}", m_filenames[slot], reason);
	// Uses the same key as the note of a successful save, so the two outcomes for a slot share one
	// message.
	VMHooks::AddKeyedOSDMessage(fmt::format("MemoryCardSave{}", slot),
		fmt::format("Memory Card '{}' could not be saved to storage: {}", Path::GetFileName(m_filenames[slot]), reason), 15.0f,
		ICON_WARNING);
	return false;
}

uint64_t FileMemoryCard::GetCRC(uint32_t slot)
{
	if (!IsPresent(slot))
		return 0;
	// A PS2 card answers from the running sum without touching the file. A PS1 card has no stored
	// sum and is read through on every call.
	if (!m_ispsx[slot])
		return m_chksum[slot];

	if (!Seek(m_file[slot], 0))
		return 0;
	uint64_t crc = 0;
	std::vector<uint8_t> chunk(FileMcd::PS1_CRC_CHUNK_SIZE);
	// Bytes after the last whole chunk are not counted. The loop leaves the stream's position
	// moved, which does no harm because the other methods seek before they read or write.
	for (int64_t i = 0; i < m_filesizes[slot] / FileMcd::PS1_CRC_CHUNK_SIZE; i++)
	{
		if (std::fread(chunk.data(), chunk.size(), 1, m_file[slot]) != 1)
			return 0;
		// Steps in 8-byte words, so the chunk size has to stay a multiple of 8; otherwise the last
		// copy would run past the buffer.
		for (size_t j = 0; j < chunk.size(); j += 8)
		{
			uint64_t word;
			std::memcpy(&word, &chunk[j], sizeof(word));
			crc ^= word;
		}
	}
	return crc;
}

namespace
{
	// Passes the port and slot straight on to the functions below, so callers of SioCardSlots
	// reach file and folder cards alike.
	class FileMcdCardSlots final : public SioCardSlots
	{
	public:
		bool IsPresent(uint32_t port, uint32_t slot) override { return FileMcd_IsPresent(port, slot); }
		uint64_t GetCRC(uint32_t port, uint32_t slot) override { return FileMcd_GetCRC(port, slot); }
		void EjectAll() override { AutoEject::SetAll(); }
	};
} // namespace

SioCardSlots& FileMcd_CardSlots()
{
	// Made on the first call and kept until the program ends, so callers may hold on to the
	// reference.
	static FileMcdCardSlots s_card_slots;
	return s_card_slots;
}

// --- Slot-addressed operations ------------------------------------------------------------------

bool FileMcd_IsPresent(uint32_t port, uint32_t slot)
{
	const std::optional<uint32_t> index = SlotIndex(port, slot);
	if (!index)
		return false;
	// The type is looked up in the configuration on every call, not remembered from the open.
	// Changing it while cards are open sends the calls to the other set, where the slot may hold
	// no card.
	switch (SlotType(*index))
	{
		case MemoryCardType::File:
			return s_file_cards.IsPresent(*index);
		case MemoryCardType::Folder:
			return FolderMcd_GetAggregator().IsPresent(*index);
		default:
			return false;
	}
}

void FileMcd_GetSizeInfo(uint32_t port, uint32_t slot, MemoryCardSizeInfo* outways)
{
	// For a bad pair, or a slot that is neither File nor Folder, outways is left untouched, so the
	// caller should fill it beforehand.
	const std::optional<uint32_t> index = SlotIndex(port, slot);
	if (!index)
		return;
	switch (SlotType(*index))
	{
		case MemoryCardType::File:
			s_file_cards.GetSizeInfo(*index, *outways);
			break;
		case MemoryCardType::Folder:
		{
			// Two sectors per cluster; a card without a size gives 16384 sectors.
			const uint32_t clusters = FolderMcd_GetAggregator().GetClustersPerCard(*index);
			outways->SectorSize = FileMcd::PAGE_DATA_SIZE;
			outways->EraseBlockSizeInSectors = 16;
			// 8192 clusters give 16384 sectors. Both 0 and 0xFFFFFFFF mean that no size is known.
			outways->McdSizeInSectors = (clusters == 0 || clusters == 0xFFFFFFFF) ? 0x4000 : clusters * 2;
			const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&outways->McdSizeInSectors);
			outways->Xor = static_cast<uint8_t>(0x12 ^ bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3]);
			break;
		}
		default:
			break;
	}
}

bool FileMcd_IsPSX(uint32_t port, uint32_t slot)
{
	const std::optional<uint32_t> index = SlotIndex(port, slot);
	return index && SlotType(*index) == MemoryCardType::File && s_file_cards.IsPSX(*index);
}

bool FileMcd_Read(uint32_t port, uint32_t slot, uint8_t* dest, uint64_t offset, int size)
{
	const std::optional<uint32_t> index = SlotIndex(port, slot);
	// A negative size is refused here because the cast to unsigned below would turn -1 into almost
	// 4 GB.
	if (!index || size < 0)
		return false;
	switch (SlotType(*index))
	{
		case MemoryCardType::File:
			return s_file_cards.Read(*index, dest, offset, static_cast<uint32_t>(size));
		case MemoryCardType::Folder:
			// The aggregator reports success as a number; anything but 0 counts as success.
			return FolderMcd_GetAggregator().Read(*index, dest, offset, size) != 0;
		default:
			return false;
	}
}

bool FileMcd_Save(uint32_t port, uint32_t slot, const uint8_t* src, uint64_t offset, int size)
{
	const std::optional<uint32_t> index = SlotIndex(port, slot);
	if (!index || size < 0)
		return false;
	switch (SlotType(*index))
	{
		case MemoryCardType::File:
			return s_file_cards.Save(*index, src, offset, static_cast<uint32_t>(size));
		case MemoryCardType::Folder:
			return FolderMcd_GetAggregator().Save(*index, src, offset, size) != 0;
		default:
			return false;
	}
}

bool FileMcd_EraseBlock(uint32_t port, uint32_t slot, uint64_t offset)
{
	const std::optional<uint32_t> index = SlotIndex(port, slot);
	if (!index)
		return false;
	switch (SlotType(*index))
	{
		case MemoryCardType::File:
			return s_file_cards.EraseBlock(*index, offset);
		case MemoryCardType::Folder:
			return FolderMcd_GetAggregator().EraseBlock(*index, offset) != 0;
		default:
			return false;
	}
}

uint64_t FileMcd_GetCRC(uint32_t port, uint32_t slot)
{
	const std::optional<uint32_t> index = SlotIndex(port, slot);
	if (!index)
		return 0;
	switch (SlotType(*index))
	{
		case MemoryCardType::File:
			return s_file_cards.GetCRC(*index);
		case MemoryCardType::Folder:
			return FolderMcd_GetAggregator().GetChangeStamp(*index);
		default:
			return 0;
	}
}

int FileMcd_ReIndex(uint32_t port, uint32_t slot, const std::string& filter)
{
	// Only folder cards are indexed by game; the filter is kept for every slot's next open.
	const std::optional<uint32_t> index = SlotIndex(port, slot);
	if (!index)
		return -1;
	// Goes to the aggregator whatever the slot's type is; -1 stands for a bad port and slot as
	// well as for a rebuild that reported nothing done.
	return FolderMcd_GetAggregator().RebuildIndex(*index, true, filter) ? 0 : -1;
}

// --- The whole set -------------------------------------------------------------------------------

void FileMcd_EmuOpen()
{
	// A second open without a close is ignored, as it would drop the streams already held and the
	// checksums not yet stored.
	if (s_cards_open)
		return;
	s_cards_open = true;
	s_file_cards.Open();
	FolderMcd_GetAggregator().Open();
}

void FileMcd_EmuClose()
{
	if (!s_cards_open)
		return;
	// Both sets are closed whatever the slot types are now, so a type changed in the meantime
	// leaves no card open.
	s_file_cards.Close();
	FolderMcd_GetAggregator().Close();
	s_cards_open = false;
}

bool FileMcd_IsOpen()
{
	return s_cards_open;
}

void FileMcd_DetectCardTypes()
{
	// Open picks its slots by this type, so it has to be settled before. A path where nothing
	// exists counts as File, and Open then creates the card; a disabled slot with a name keeps the
	// type it had.
	for (uint32_t slot = 0; slot < FileMcd::NUM_SLOTS; slot++)
	{
		KorvuConfig::MemoryCardOptions& options = EmuConfig.Mcd[slot];
		if (options.Filename.empty())
			options.Type = MemoryCardType::Empty;
		else if (options.Enabled)
			options.Type = FileSystem::DirectoryExists(SlotCardPath(slot)) ? MemoryCardType::Folder :
																							  MemoryCardType::File;
	}
}

// --- The memory-card folder ----------------------------------------------------------------------

std::vector<MemoryCardInfo> FileMcd_GetAvailableCards(bool include_in_use_cards)
{
	std::vector<FindFileEntry> files;
	FileSystem::FindFiles(EmuFolders::MemoryCards, "*",
		FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS,
		&files);

	std::vector<MemoryCardInfo> cards;
	for (const FindFileEntry& entry : files)
	{
		const std::string_view name = Path::GetFileName(entry.file_name);
		// Compares bare names and looks at disabled slots too. A slot configured with a full path
		// does not match, so its card is still listed even if it lies in this folder.
		if (!include_in_use_cards &&
			std::any_of(EmuConfig.Mcd.begin(), EmuConfig.Mcd.end(),
				[name](const KorvuConfig::MemoryCardOptions& card) { return card.Filename == name; }))
		{
			continue;
		}

		if (!name.ends_with(".ps2") && !name.ends_with(".mcr") &&
			!name.ends_with(".mcd") && !name.ends_with(".bin") &&
			!name.ends_with(".mc2"))
		{
			continue;
		}

		std::string path = Path::Combine(EmuFolders::MemoryCards, name);
		if (entry.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY)
		{
			// Folders without the superblock are ordinary folders that merely have a card's
			// extension, and are passed over.
			if (!FileMcd_FolderHasSuperblock(path))
				continue;
			// A card of its own tells whether the folder holds a formatted card; nothing is written.
			KorvuConfig::MemoryCardOptions options;
			options.Enabled = true;
			options.Type = MemoryCardType::Folder;
			const std::unique_ptr<FolderMemoryCard> card = std::make_unique<FolderMemoryCard>();
			card->Open(path, options, 8192, true, std::string(), false);
			const bool formatted = card->IsFormatted();
			card->Close(false);
			cards.push_back({std::string(name), std::move(path), entry.modification_time, MemoryCardType::Folder,
				MemoryCardFileType::Unknown, 0u, formatted});
			continue;
		}

		// Nothing smaller than a PS1 card can be a card, so such files are not listed.
		if (entry.size < static_cast<int64_t>(FileMcd::PS1_CARD_SIZE))
			continue;
		// Read before the entry is built, because the path is moved into it there.
		const bool formatted = ReadFormatted(path);
		cards.push_back({std::string(name), std::move(path), entry.modification_time, MemoryCardType::File,
			FileMcd_GetFileTypeFromSize(entry.size), static_cast<uint32_t>(entry.size), formatted});
	}

	// Sorted by byte value, so capital letters come before small ones; the order in which the file
	// system lists entries does not matter.
	std::sort(cards.begin(), cards.end(), [](const MemoryCardInfo& a, const MemoryCardInfo& b) { return a.name < b.name; });
	return cards;
}

std::optional<MemoryCardInfo> FileMcd_GetCardInfo(std::string_view name)
{
	std::string path = Path::Combine(EmuFolders::MemoryCards, name);
	FileStatData sd;
	// With an empty name the path would be the memory-card folder itself, which must not pass for
	// a card.
	if (name.empty() || !FileSystem::StatPath(path, &sd))
		return std::nullopt;

	MemoryCardInfo info;
	info.name = std::string(name);
	info.modified_time = sd.modification_time;
	if (sd.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY)
	{
		if (!FileMcd_FolderHasSuperblock(path))
			return std::nullopt;
		info.type = MemoryCardType::Folder;
		info.formatted = true;
	}
	else
	{
		if (sd.size < static_cast<int64_t>(FileMcd::PS1_CARD_SIZE))
			return std::nullopt;
		info.type = MemoryCardType::File;
		info.file_type = FileMcd_GetFileTypeFromSize(sd.size);
		info.size = static_cast<uint32_t>(sd.size);
		info.formatted = ReadFormatted(path);
	}
	info.path = std::move(path);
	return info;
}

bool FileMcd_CreateNewCard(std::string_view name, MemoryCardType type, MemoryCardFileType file_type)
{
	// The extension is not checked: a card created under another one works, but
	// FileMcd_GetAvailableCards does not list it.
	const std::string path = Path::Combine(EmuFolders::MemoryCards, name);

	if (type == MemoryCardType::Folder)
	{
		// The length is given explicitly because a string_view need not end in a NUL.
		Console::WriteLn("(FileMcd) Creating new PS2 folder memory card: '%.*s'", static_cast<int>(name.size()), name.data());
		Error error;
		if (!FileSystem::CreateDirectoryPath(path, false, &error))
		{
			Host::ReportErrorAsync("Error", fmt::format("Failed to create directory. The error was:\n{}", error.GetDescription()));
			return false;
		}
		// The file is left empty; its presence is enough for FileMcd_FolderHasSuperblock to take
		// the folder for a card.
		if (!FileSystem::WriteBinaryFile(Path::Combine(path, SUPERBLOCK_NAME), nullptr, 0))
		{
			Host::ReportErrorAsync("Error", fmt::format("Failed to create superblock. The error was:\n{}", path));
			return false;
		}
		return true;
	}

	if (type != MemoryCardType::File)
		return false;

	uint32_t size;
	// The PS2 sizes include the spare area: 16 MB is 0x1080000 bytes, which the division by
	// 0x108000 in the message below turns back into 16.
	switch (file_type)
	{
		case MemoryCardFileType::PS2_8MB: size = 0x840000; break;
		case MemoryCardFileType::PS2_16MB: size = 0x1080000; break;
		case MemoryCardFileType::PS2_32MB: size = 0x2100000; break;
		case MemoryCardFileType::PS2_64MB: size = 0x4200000; break;
		case MemoryCardFileType::PS1: size = FileMcd::PS1_CARD_SIZE; break;
		default: return false;
	}

	if (file_type == MemoryCardFileType::PS1)
		Console::WriteLn("(FileMcd) Creating new PSX 128 KiB memory card: '%s'", path.c_str());
	else
		Console::WriteLn("(FileMcd) Creating new PS2 %uMB memory card: '%s'", size / 0x108000, path.c_str());

	// A card of that name is replaced only by a whole new one.
	Error error;
	// Tells a file that could not be made at all, where the reason is shown to the user, from one
	// that failed later, where the reason goes to the log and the user sees the path.
	bool opened = false;
	if (!CreateFilledFile(path, size, &error, &opened))
	{
		if (!opened)
		{
			Host::ReportErrorAsync("Memory Card Creation Failed",
				fmt::format("Failed to create memory card. The error was:\n{}", error.GetDescription()));
			return false;
		}
		Console::ErrorFmt("(FileMcd) Could not write '{}': {}", path, error.GetDescription());
		Host::ReportErrorAsync("Memory Card Creation Failed", fmt::format("Failed to write memory card file:\n{}", path));
		return false;
	}
	return true;
}
