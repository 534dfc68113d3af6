/*
 * Opens a disc image through the reader its extension calls for, works out how sectors are laid
 * out in it, and offers it to the drive code as a table of functions. Layout detection tries block
 * sizes and offsets until sector 16 shows an ISO 9660 descriptor, and falls back to audio CD.
 * Sectors are placed in buffers as in a raw 2352-byte sector, so a read mode is a plain byte
 * range. Reads go two ways: StartRead queues a sector that FinishRead waits for and copies, while
 * ReadSectorNow blocks. The table's functions share one static image, its disc type, the pending
 * read mode and the cached layer search.
 */
#include "core/CDVD/DiscImageFile.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/LittleEndian.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/CDVD/BlockdumpFileReader.h"
#include "core/CDVD/CdvdBcd.h"
#include "core/CDVD/ChdFileReader.h"
#include "core/CDVD/CsoFileReader.h"
#include "core/CDVD/FlatFileReader.h"
#include "core/CDVD/GzippedFileReader.h"
#include "core/CDVD/ThreadedFileReader.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace
{
	// Sector 16 holds the primary volume descriptor.
	constexpr uint32_t PVD_SECTOR = 16;
	// Sectors a CD's addresses count before sector 0 (the 2-second pregap).
	constexpr uint32_t PREGAP_SECTORS = 150;

	// How an image file stores sectors: the bytes each takes, the bytes before sector 0 in the
	// file, and where a stored block belongs within a raw sector.
	struct SectorLayout
	{
		uint32_t block_size;
		int32_t data_offset;
		int32_t block_offset;
	};

	// Tried in this order; the first whose sector 16 holds an ISO 9660 descriptor is taken.
	constexpr SectorLayout LAYOUTS[] = {
		{2048, 0, DiscImageFile::USER_DATA_OFFSET}, // user data only
		{2336, 0, 16}, // Mode 2 sectors without sync and header
		{2352, 0, 0}, // raw sectors
		{2448, 0, 0}, // raw sectors with sub-channel data
		{2048, DiscImageFile::GAP_OFFSET, DiscImageFile::USER_DATA_OFFSET},
		{2352, DiscImageFile::GAP_OFFSET, 0},
		{2448, DiscImageFile::GAP_OFFSET, 0},
	};

	// Byte range counted from the start of a raw sector: 12 sync bytes, a 4-byte header and an
	// 8-byte Mode 2 subheader come before user data at byte 24.
	struct ReadModeRange
	{
		int32_t start;
		int32_t length;
	};

	// The part of a raw sector each read mode delivers.
	ReadModeRange ReadModeRangeOf(int32_t mode)
	{
		switch (mode)
		{
			case 0: return {0, 2352};
			case 1: return {12, 2340};
			case 2: return {24, 2328};
			case 3: return {24, 2048};
			default: return {0, 0};
		}
	}

	void LogPastEnd(uint32_t lsn, uint32_t blocks)
	{
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed,
			"isoFile error: Block index is past the end of file! ({} >= {}).", lsn, blocks);
	}
} // namespace

const char* DiscImageTypeName(DiscImageType type)
{
	switch (type)
	{
		case DiscImageType::Illegal: return "Illegal media";
		case DiscImageType::CD: return "CD";
		case DiscImageType::DVD: return "DVD";
		case DiscImageType::AudioCD: return "Audio CD";
		case DiscImageType::DVD9: return "DVD9 (dual-layer)";
		default: return "Unknown or corrupt";
	}
}

DiscImageFile::DiscImageFile() = default;

DiscImageFile::~DiscImageFile()
{
	Close();
}

void DiscImageFile::ResetState()
{
	// Seen as unsigned, -1 is beyond any block count, so FinishRead copies nothing until StartRead
	// has named a sector.
	m_current_lsn = -1;
	m_type = DiscImageType::Illegal;
	m_offset = 0;
	m_blockofs = 0;
	m_blocksize = 0;
	m_blocks = 0;
	m_read_inprogress = false;
	// -1 means that no sector is held in the read buffer or on its way there.
	m_read_lsn = -1;
}

void DiscImageFile::Close()
{
	if (m_reader)
	{
		m_reader->Close();
		m_reader.reset();
	}
	ResetState();
}

// The extension alone decides, ignoring case; a name with none of these endings is read as a flat
// image.
std::unique_ptr<ThreadedFileReader> DiscImageFile::CreateReader(std::string_view path)
{
	const std::string_view extension = Path::GetExtension(path);
	if (StringUtil::EqualNoCase(extension, "chd"))
		return std::make_unique<ChdFileReader>();
	if (StringUtil::EqualNoCase(extension, "cso") || StringUtil::EqualNoCase(extension, "zso"))
		return std::make_unique<CsoFileReader>();
	if (StringUtil::EqualNoCase(extension, "gz"))
		return std::make_unique<GzippedFileReader>();
	if (StringUtil::EqualNoCase(extension, "dump"))
		return std::make_unique<BlockdumpFileReader>();
	return std::make_unique<FlatFileReader>();
}

bool DiscImageFile::Open(std::string path, Error* error)
{
	Close();
	m_filename = std::move(path);

	std::unique_ptr<ThreadedFileReader> reader = CreateReader(m_filename);
	if (!reader->Open(m_filename, error))
		return false;
	// The reader is kept only once it has opened, so a failure above leaves m_reader empty.
	m_reader = std::move(reader);

	if (!DetectLayout())
	{
		Error::SetStringFmt(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Unable to identify the ISO image type for '{}'"),
			Path::GetFileName(m_filename));
		Close();
		return false;
	}

	// Must follow DetectLayout, which gives the reader its data start and sector size; this also
	// replaces the provisional count used while probing.
	m_blocks = m_reader->GetBlockCount();

	Console::WriteLnColor(Console::Color_StrongBlue, "isoFile open ok: %s", m_filename.c_str());
	Console::WriteLn("  Image type  = %s", DiscImageTypeName(m_type));
	Console::VerboseWriteLn("  blocks      = %u", m_blocks);
	Console::VerboseWriteLn("  offset      = %d", m_offset);
	Console::VerboseWriteLn("  blocksize   = %u", m_blocksize);
	Console::VerboseWriteLn("  blockoffset = %d", m_blockofs);
	return true;
}

bool DiscImageFile::DetectLayout()
{
	m_type = DiscImageType::Illegal;
	// The only way detection fails: any longer image without a descriptor is taken as an audio CD.
	if (m_reader->GetBlockCount() <= PVD_SECTOR)
		return false;

	// Enough for sector 16 to be read whatever the layout.
	m_blocks = PVD_SECTOR + 1;
	for (const SectorLayout& layout : LAYOUTS)
	{
		if (TryLayout(layout.block_size, layout.data_offset, layout.block_offset))
			return true;
	}

	// No ISO 9660 volume in any layout: raw sectors of an audio CD.
	m_offset = 0;
	m_blockofs = 0;
	m_blocksize = 2448;
	m_type = DiscImageType::AudioCD;
	m_reader->SetDataStart(0);
	m_reader->SetSectorSize(m_blocksize);
	return true;
}

// Sets up the object and the reader for one layout and checks sector 16 with it. A match leaves
// these settings in force; after a miss the next attempt or the audio fallback overwrites them.
bool DiscImageFile::TryLayout(uint32_t block_size, int32_t data_offset, int32_t block_offset)
{
	m_blocksize = block_size;
	m_offset = data_offset;
	m_blockofs = block_offset;
	m_reader->SetDataStart(static_cast<uint32_t>(data_offset));
	m_reader->SetSectorSize(block_size);

	std::array<uint8_t, CDVD_SECTOR_BUFFER_SIZE> buffer = {};
	if (ReadSectorNow(buffer.data(), PVD_SECTOR) < 0)
		return false;

	// The standard identifier at user-data byte 1.
	if (std::memcmp(&buffer[USER_DATA_OFFSET + 1], "CD001", 5) != 0)
		return false;

	// A root directory of one sector (the low half of its data length, at user-data byte 166) is
	// what a CD's mastering writes.
	const uint16_t root_length = ReadLE16(&buffer[190]);
	// The value is read at 24 + 166 = 190. A length of 2048 makes the image a CD, and 4096, a
	// directory of two sectors, makes it a DVD.
	m_type = (root_length == 2048) ? DiscImageType::CD : DiscImageType::DVD;
	return true;
}

// The block lands m_blockofs bytes into dst, so dst must hold that offset plus a block. With
// 2048-byte sectors, user data starts at byte 24 and the bytes before it are left alone.
int DiscImageFile::ReadSectorNow(uint8_t* dst, uint32_t lsn)
{
	if (lsn >= m_blocks)
	{
		LogPastEnd(lsn, m_blocks);
		return -1;
	}
	return m_reader->ReadBlocksNow(dst + m_blockofs, lsn, 1);
}

void DiscImageFile::StartRead(uint32_t lsn)
{
	// Recorded even when the sector is out of range, so that FinishRead sees this and returns
	// without copying an older sector.
	m_current_lsn = static_cast<int32_t>(lsn);
	if (lsn >= m_blocks)
	{
		LogPastEnd(lsn, m_blocks);
		return;
	}
	// This sector is already queued or still in the buffer from the last read, so FinishRead can
	// deliver it, perhaps in another mode, without a new read.
	if (static_cast<int32_t>(lsn) == m_read_lsn)
		return;

	m_read_lsn = static_cast<int32_t>(lsn);
	// The reader fills m_readbuffer in the background; its contents count only after WaitForRead
	// in FinishRead.
	m_reader->QueueBlocksRead(m_readbuffer.data(), lsn, 1);
	m_read_inprogress = true;
}

int DiscImageFile::FinishRead(uint8_t* dst, int32_t mode)
{
	if (static_cast<uint32_t>(m_current_lsn) >= m_blocks)
		return 0;

	if (m_read_inprogress)
	{
		const int delivered = m_reader->WaitForRead();
		m_read_inprogress = false;
		if (delivered <= 0)
		{
			// Forgets the sector, or the next StartRead for it would take the failed buffer as
			// good and queue nothing.
			m_read_lsn = -1;
			return -1;
		}
	}

	const ReadModeRange range = ReadModeRangeOf(mode);
	// Intersects the range the mode wants with the bytes the image holds. For a 2048-byte layout
	// in mode 0, the block covers 24 to 2072: 24 zeros are written, then 2048 bytes copied.
	// Nothing is written to dst beyond that.
	const int32_t end = std::min(range.start + range.length, m_blockofs + static_cast<int32_t>(m_blocksize));
	const int32_t from = std::max(range.start, m_blockofs);
	int32_t zeros = 0;
	if (range.start < m_blockofs)
	{
		zeros = m_blockofs - range.start;
		std::memset(dst, 0, static_cast<size_t>(zeros));
	}
	if (end > from)
		std::memcpy(dst + zeros, m_readbuffer.data() + (from - m_blockofs), static_cast<size_t>(end - from));

	if (zeros >= 12 && m_type == DiscImageType::CD)
	{
		// The header the image does not hold: the sector's address and Mode 2.
		const uint32_t address = static_cast<uint32_t>(m_current_lsn) + PREGAP_SECTORS;
		// With user data only and mode 0, zeros is 24, so the address goes to bytes 12 to 14 and
		// the mode to byte 15. Sector 16 becomes address 166, or 00:02:16.
		CdvdBcd::ToBcdMsf(address, &dst[zeros - 12], &dst[zeros - 11], &dst[zeros - 10]);
		dst[zeros - 9] = 2;
	}
	return 0;
}

// --- The disc-image access table ----------------------------------------------------------------

namespace
{
	DiscImageFile s_discImage;
	int s_discType = 0;
	int32_t s_readMode = 0;
	// The first sector of layer 1; -1 for none or not searched yet.
	int32_t s_layer1Start = -1;
	// Kept apart from s_layer1Start so that a search that found nothing is remembered too.
	bool s_layer1Searched = false;
	std::array<uint8_t, CDVD_SECTOR_BUFFER_SIZE> s_scratch = {};

	// Compares the descriptor type, 1 for primary, together with the identifier that follows it.
	bool HasVolumeDescriptor(const uint8_t* descriptor)
	{
		static constexpr uint8_t PRIMARY[6] = {0x01, 'C', 'D', '0', '0', '1'};
		return std::memcmp(descriptor, PRIMARY, sizeof(PRIMARY)) == 0;
	}

	// A dual-layer DVD image holds a second volume descriptor where the first volume ends.
	void FindLayer1()
	{
		if (s_layer1Searched)
			return;
		// Set before the search, so each early return below also ends further searching until the
		// image is closed or another opened.
		s_layer1Searched = true;

		std::array<uint8_t, CDVD_SECTOR_BUFFER_SIZE> buffer = {};
		const uint8_t* descriptor = buffer.data() + DiscImageFile::USER_DATA_OFFSET;
		if (s_discImage.ReadSectorNow(buffer.data(), PVD_SECTOR) < 0 || !HasVolumeDescriptor(descriptor))
		{
			Console::Error("isoFile: Invalid layer0 Primary Volume Descriptor");
			return;
		}

		// The volume's size in sectors, from the little-endian half of the descriptor's field. It
		// doubles as the number of the first sector after the volume, where the second descriptor
		// is looked for.
		const uint32_t volume_size = ReadLE32(descriptor + 80);
		// The volume fills the whole image, so there is no second layer and nothing to report.
		if (volume_size >= s_discImage.GetBlockCount())
			return;

		// Clears layer 0's descriptor, which would otherwise pass the check below if the read
		// delivered nothing without returning -1.
		buffer.fill(0);
		if (s_discImage.ReadSectorNow(buffer.data(), volume_size) == -1)
			return;
		if (!HasVolumeDescriptor(descriptor))
		{
			Console::Error("isoFile: Invalid layer1 Primary Volume Descriptor");
			return;
		}
		s_layer1Start = static_cast<int32_t>(volume_size);
		Console::WriteLnColor(Console::Color_Blue, "isoFile: second layer found at sector 0x%08x", volume_size);
	}

	// Counts a negative sector back from the end of the image.
	uint32_t FromEnd(uint32_t lsn)
	{
		// The unsigned sum wraps to the right sector: in an image of 1000 blocks, -1 becomes 999.
		if (static_cast<int32_t>(lsn) < 0)
			lsn += s_discImage.GetBlockCount();
		return lsn;
	}

	void ImageClose()
	{
		s_discImage.Close();
		// No image, no disc.
		s_discType = 0;
		s_layer1Start = -1;
		s_layer1Searched = false;
	}

	bool ImageOpen(std::string path, Error* error)
	{
		// Runs before any check, so a failed open leaves no image and disc type 0 instead of the
		// previous disc.
		ImageClose();
		if (path.empty())
		{
			Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "No filename specified."));
			return false;
		}
		if (!s_discImage.Open(std::move(path), error))
			return false;

		switch (s_discImage.GetType())
		{
			case DiscImageType::DVD: s_discType = static_cast<int>(CdvdDiscType::PS2DVD); break;
			case DiscImageType::AudioCD: s_discType = static_cast<int>(CdvdDiscType::AudioCD); break;
			default: s_discType = static_cast<int>(CdvdDiscType::PS2CD); break;
		}
		s_layer1Start = -1;
		s_layer1Searched = false;
		return true;
	}

	bool ImagePrecache(ProgressCallback* progress, Error* error)
	{
		if (!s_discImage.IsOpened())
		{
			Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "No disc image is open."));
			return false;
		}
		return s_discImage.GetReader()->Precache(progress, error);
	}

	int ImageReadTrack(uint32_t lsn, int32_t mode)
	{
		// Only queues the sector. Success is returned at once, and a failed read shows up in
		// ImageGetBuffer, which also uses the mode stored here.
		s_discImage.StartRead(FromEnd(lsn));
		s_readMode = mode;
		return 0;
	}

	int ImageGetBuffer(uint8_t* dest)
	{
		return s_discImage.FinishRead(dest, s_readMode);
	}

	void ToMSF(uint32_t address, uint8_t* msf)
	{
		CdvdBcd::ToBcdMsf(address, &msf[0], &msf[1], &msf[2]);
	}

	// Builds the position data from the sector number alone, as though the disc were a single
	// track; the image is not read.
	int ImageReadSubQ(uint32_t lsn, CdvdSubQ* subq)
	{
		subq->ctrl = 0x14;
		subq->track_num = 1;
		subq->track_index = 1;
		uint8_t msf[3];
		ToMSF(lsn + 150, msf);
		subq->track_m = msf[0];
		subq->track_s = msf[1];
		subq->track_f = msf[2];
		subq->pad = 0;
		ToMSF(lsn + 300, msf);
		subq->disc_m = msf[0];
		subq->disc_s = msf[1];
		subq->disc_f = msf[2];
		return 0;
	}

	int ImageGetTrackRange(CdvdTrackRange* range)
	{
		range->first = 1;
		range->last = 1;
		return 0;
	}

	int ImageGetTrackInfo(uint32_t track, CdvdTrackInfo* info)
	{
		// Track 0 stands for the end of the disc, whose start is the block count. Any other number
		// gets the single track at sector 0.
		if (track == 0)
		{
			info->lsn = s_discImage.GetBlockCount();
		}
		else
		{
			info->lsn = 0;
			info->type = CDVD_TRACK_MODE1;
		}
		return 0;
	}

	void PutBE32(uint8_t* dst, uint32_t value)
	{
		dst[0] = static_cast<uint8_t>(value >> 24);
		dst[1] = static_cast<uint8_t>(value >> 16);
		dst[2] = static_cast<uint8_t>(value >> 8);
		dst[3] = static_cast<uint8_t>(value);
	}

	// Writes a 2048-byte structure for a DVD or a 1024-byte one for a CD, so the caller's buffer
	// must be that large. Without a disc it returns -1 and writes nothing.
	int ImageGetTOC(void* toc)
	{
		uint8_t* const buffer = static_cast<uint8_t*>(toc);
		if (s_discType == static_cast<int>(CdvdDiscType::PS2DVD))
		{
			std::memset(buffer, 0, 2048);
			// Must come before s_layer1Start is tested, as that stays -1 until a search has run.
			FindLayer1();
			if (s_layer1Start < 0)
			{
				static constexpr uint8_t HEAD[6] = {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72};
				static constexpr uint8_t LAYERS[8] = {0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(buffer, HEAD, sizeof(HEAD));
				std::memcpy(buffer + 12, LAYERS, sizeof(LAYERS));
				// DVD data starts at physical sector 0x30000, so the last one is 0x30000 + blocks
				// - 1. An image of 0x1000 blocks gives 0x30FFF, stored as 00 03 0F FF.
				PutBE32(buffer + 20, s_discImage.GetBlockCount() + 0x2FFFF);
			}
			else
			{
				static constexpr uint8_t HEAD[6] = {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95};
				static constexpr uint8_t LAYERS[8] = {0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(buffer, HEAD, sizeof(HEAD));
				std::memcpy(buffer + 12, LAYERS, sizeof(LAYERS));
				// The same sum for the last sector of layer 0: the sector before layer 1 starts.
				PutBE32(buffer + 20, static_cast<uint32_t>(s_layer1Start) + 0x2FFFF);
			}
			return 0;
		}

		if (s_discType == static_cast<int>(CdvdDiscType::AudioCD) || (s_discType >= 0x10 && s_discType <= 0x13))
		{
			std::memset(buffer, 0, 1024);
			// Entries are 10 bytes apart, with the entry's number in byte 2 and its value from
			// byte 7, hence the offsets 2, 12, 22 and 42 below.
			buffer[0] = 0x41;
			buffer[1] = 0x00;
			// First track, last track, lead-out.
			buffer[2] = 0xA0;
			buffer[7] = 1;
			buffer[12] = 0xA1;
			buffer[17] = 1;
			buffer[22] = 0xA2;
			// The lead-out follows the last sector. For 300000 sectors, 300150 frames at 75 a
			// second make 66:42:00 in BCD.
			ToMSF(s_discImage.GetBlockCount() + 150, buffer + 27);
			// Track 1 at 2 seconds.
			buffer[40] = 0x41;
			buffer[42] = 1;
			buffer[47] = 0x00;
			buffer[48] = 0x02;
			buffer[49] = 0x00;
			return 0;
		}
		return -1;
	}

	int ImageGetDiscType()
	{
		return s_discType;
	}

	int ImageGetZero()
	{
		return 0;
	}

	void ImageSetNewDiscCallback(void (*)())
	{
		// An image never changes by itself.
	}

	// Blocking read that leaves the StartRead buffer and its bookkeeping alone. Mode 0 reads
	// straight into dest, which must hold the block offset plus a block; modes 1 to 3 cut their
	// range out of s_scratch.
	int ImageReadSector(uint8_t* dest, uint32_t lsn, int32_t mode)
	{
		lsn = FromEnd(lsn);
		// Also refuses a negative sector that reaches back past the start of the image, since it
		// is still a huge unsigned number after FromEnd.
		if (lsn >= s_discImage.GetBlockCount())
			return -1;

		int delivered;
		if (mode == 0)
		{
			delivered = s_discImage.ReadSectorNow(dest, lsn);
		}
		else
		{
			// Nothing of an earlier image shows before this one's block.
			std::memset(s_scratch.data(), 0, static_cast<size_t>(s_discImage.GetBlockOffset()));
			delivered = s_discImage.ReadSectorNow(s_scratch.data(), lsn);
			switch (mode)
			{
				case 1: std::memcpy(dest, s_scratch.data() + 12, 2340); break;
				case 2: std::memcpy(dest, s_scratch.data() + 24, 2328); break;
				case 3: std::memcpy(dest, s_scratch.data() + 24, 2048); break;
				default: break;
			}
		}
		// A read of zero bytes counts as a failure too. The copy above has already happened by
		// then, so dest means nothing when -1 is returned.
		return (delivered <= 0) ? -1 : 0;
	}

	// On a single-layer image, layer 1 is reported as starting at the block count, just past the
	// last sector. The first call may read the disc to find out.
	int ImageGetDualLayerInfo(int32_t* dual_layer, uint32_t* layer1_start)
	{
		FindLayer1();
		if (s_layer1Start < 0)
		{
			*dual_layer = 0;
			*layer1_start = s_discImage.GetBlockCount();
		}
		else
		{
			*dual_layer = 1;
			*layer1_start = static_cast<uint32_t>(s_layer1Start);
		}
		return 0;
	}
} // namespace

// Filled by position, so the order must match the members of CdvdAccessTable. Entries with the
// same signature could be swapped without the compiler noticing.
const CdvdAccessTable cdvdImageTable = {
	ImageClose,
	ImageOpen,
	ImagePrecache,
	ImageReadTrack,
	ImageGetBuffer,
	ImageReadSubQ,
	ImageGetTrackRange,
	ImageGetTrackInfo,
	ImageGetTOC,
	ImageGetDiscType,
	ImageGetZero,
	ImageGetZero,
	ImageGetZero,
	ImageSetNewDiscCallback,
	ImageReadSector,
	ImageGetDualLayerInfo,
};
