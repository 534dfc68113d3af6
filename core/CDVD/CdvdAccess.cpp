/*
 * Routes disc calls to the operation table of the current source type and caches what the disc was
 * found to be. A caller picks a source with cdvdChangeSource, gives it a path with
 * cdvdSetSourcePath and opens it with cdvdOpenSource, which detects the disc type and may start a
 * block dump. Sector reads then pass through the table, and the data of a successful one is also
 * copied into the dump while that is open. The selected source, its table, the cached type and the
 * last two-step read are file-level state with no locking of their own, so calls must not overlap.
 */
#include "core/CDVD/CdvdAccess.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/IsoReader.h"
#include "core/CDVD/OpticalDrive.h"
#include "core/CDVD/OutputIsoFile.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

OutputIsoFile cdvdBlockDump;

namespace
{
	constexpr const char* TR_CONTEXT = "CDVD";
	constexpr char32_t ICON_WARNING = 0xF071;

	// A single-track disc of more sectors than this is a DVD.
	constexpr uint32_t MAX_CD_SECTORS = 452849;
	// The largest block a dump records: a raw sector with its sub-channel data.
	constexpr uint32_t MAX_DUMP_BLOCK_SIZE = 2448;
	constexpr uint32_t RAW_SECTOR_SIZE = 2352;
	constexpr uint32_t USER_DATA_SIZE = 2048;

	// Only cdvdLockSystem and cdvdUnlockSystem touch this flag; the other functions do not check
	// it, so holding it is a convention between callers.
	std::atomic<bool> s_system_locked{false};

	std::array<std::string, CDVD_SOURCE_TYPE_COUNT> s_source_paths;
	CdvdSourceType s_source_type = CdvdSourceType::NoDisc;
	// Null until the first use or source change. cdvdChangeSource reads null as "nothing was ever
	// opened" and then skips the closing steps.
	const CdvdAccessTable* s_table = nullptr;
	std::array<const CdvdAccessTable*, CDVD_SOURCE_TYPE_COUNT> s_source_tables{};

	CdvdDiscType s_disc_type = CdvdDiscType::Unknown;

	// The last two-step read: its sector and the bytes its mode delivers.
	uint32_t s_last_read_lsn = 0;
	// Stays at the size of the last known mode when a read starts with a mode outside 0-3.
	uint32_t s_last_read_block_size = USER_DATA_SIZE;

	// Sector 16 as detection reads it.
	std::array<uint8_t, USER_DATA_SIZE> s_detect_buffer;

	CdvdRemovableDriveQuery s_removable_drive_query = nullptr;

	// Turns a type into an array index. A value outside the enum lands on the NoDisc slot, so no
	// caller can index past the per-type arrays.
	size_t SourceIndex(CdvdSourceType type)
	{
		const size_t index = static_cast<size_t>(type);
		return (index < CDVD_SOURCE_TYPE_COUNT) ? index : static_cast<size_t>(CdvdSourceType::NoDisc);
	}

	const CdvdAccessTable* TableFor(CdvdSourceType type)
	{
		const CdvdAccessTable* const table = s_source_tables[SourceIndex(type)];
		return table ? table : &cdvdNoDiscTable;
	}

	// The table of the current source; the first use before any source change selects it.
	const CdvdAccessTable& CurrentTable()
	{
		if (!s_table)
			s_table = TableFor(s_source_type);
		return *s_table;
	}

	// Writes what a read delivered as one block of the dump; the block is zero past those bytes.
	void WriteDumpBlock(const uint8_t* data, uint32_t delivered, uint32_t lsn)
	{
		const uint32_t block_size = cdvdBlockDump.GetBlockSize();
		// The local block below has room for 2448 bytes, so a larger block size from the dump is
		// refused rather than overrun.
		if (block_size > MAX_DUMP_BLOCK_SIZE)
			return;
		std::array<uint8_t, MAX_DUMP_BLOCK_SIZE> block{};
		// The smaller size wins: 2352 raw bytes in a 2448-byte block leave the last 96 bytes zero,
		// and the copy never runs past the block.
		std::memcpy(block.data(), data, std::min(delivered, block_size));
		cdvdBlockDump.WriteSector(block.data(), lsn);
	}

	// Reads the sector again whole and records that copy; a failed read records nothing.
	void DumpRawSector(uint32_t lsn)
	{
		// The buffer has the full 2448 bytes because a mode-0 read may deliver sub-channel data
		// after the raw sector. Only the first 2352 bytes are passed on to the dump.
		std::array<uint8_t, CDVD_SECTOR_BUFFER_SIZE> raw{};
		if (CurrentTable().readSector(raw.data(), lsn, static_cast<int32_t>(CdvdReadMode::Raw2352)) == 0)
			WriteDumpBlock(raw.data(), RAW_SECTOR_SIZE, lsn);
	}

	// Records a read's data: a raw copy read again when the dump keeps raw blocks and the read was
	// not raw, otherwise the data as delivered. A mode of unknown size records nothing.
	void DumpReadData(const uint8_t* data, uint32_t delivered, bool raw, uint32_t lsn)
	{
		if (!cdvdBlockDump.IsOpened())
			return;
		// A block size of 2448 marks a dump that keeps raw sectors, as StartBlockDump chooses for
		// CD types. A 2048-byte read lacks the rest of its sector, so the sector is fetched again
		// in raw mode.
		if (!raw && cdvdBlockDump.GetBlockSize() == MAX_DUMP_BLOCK_SIZE)
			DumpRawSector(lsn);
		else if (delivered != 0)
			WriteDumpBlock(data, delivered, lsn);
	}


	void StartBlockDump(CdvdDiscType type)
	{
		const std::string& source_path = s_source_paths[SourceIndex(s_source_type)];
		std::string title(Path::GetFileTitle(source_path));
		if (title.empty())
			title = "Untitled";

		// The fallback is stored in the configuration itself, so later dumps of this run go to the
		// same folder even if the working directory changes.
		if (EmuConfig.BlockDumpSaveDirectory.empty())
			EmuConfig.BlockDumpSaveDirectory = FileSystem::GetWorkingDirectory();

		const std::time_t now = std::time(nullptr);
		std::tm local = {};
		localtime_r(&now, &local);
		const std::string path = Path::Combine(EmuConfig.BlockDumpSaveDirectory, title) +
								 fmt::format(" ({:04}-{:02}-{:02} {:02}-{:02}-{:02})", local.tm_year + 1900,
									 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
								 ".dump";

		VMHooks::AddKeyedOSDMessage("BlockDumpCreate",
			fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, "Saving CDVD block dump to '{}'.")), path),
			5.0f);

		if (cdvdBlockDump.Create(path, OutputIsoFile::BLOCK_DUMP_VERSION))
		{
			CdvdTrackInfo info = {};
			CurrentTable().getTrackInfo(0, &info);
			// Track 0 supplies the sector count of the whole disc. DVD types record 2048-byte
			// blocks, all others 2448, and DumpReadData later relies on this size to decide
			// whether a raw copy is needed.
			cdvdBlockDump.WriteHeader(0, cdvdIsDVDType(type) ? USER_DATA_SIZE : MAX_DUMP_BLOCK_SIZE, info.lsn);
		}
	}

	// Decides in three steps: CD or DVD from the track count, disc size and sector 16; then audio
	// and data tracks; then the files on the disc. The result is not cached here, cdvdDetectDisc
	// does that.
	CdvdDiscType DetectDiscType()
	{
		const CdvdAccessTable& table = CurrentTable();
		if (table.getTrayStatus() == 1 || table.getDiscType() == 0)
			return CdvdDiscType::NoDisc;

		CdvdTrackRange range = {};
		table.getTrackRange(&range);
		const int first = range.first;
		const int last = range.last;

		// Two answers are carried along: provisional is the plain medium, returned when the track
		// list gives nothing to examine, and playstation is the type used if the boot file names
		// BOOT2.
		CdvdDiscType provisional = CdvdDiscType::Unknown;
		CdvdDiscType playstation = CdvdDiscType::PS2DVD;
		bool dvd = false;
		if (first != last)
		{
			Console::WriteLn(" * CDVD Disk Open: CD, %d tracks (%d to %d):", last - first + 1, first, last);
			provisional = CdvdDiscType::CD;
			playstation = CdvdDiscType::PS2CD;
		}
		else
		{
			CdvdTrackInfo info = {};
			table.getTrackInfo(0, &info);
			// The size is tested first, so sector 16 is read only for a single-track disc small
			// enough to be either medium.
			if (info.lsn > MAX_CD_SECTORS)
			{
				dvd = true;
			}
			else if (table.readSector(s_detect_buffer.data(), 16, static_cast<int32_t>(CdvdReadMode::User2048)) != 0)
			{
				// An unreadable sector 16 does not end detection: the track and file checks below
				// still run, with PS2DVD as the answer for a BOOT2 disc.
				provisional = CdvdDiscType::Unknown;
				playstation = CdvdDiscType::PS2DVD;
			}
			else
			{
				// Has an effect only when a dump is already open, as when the type is forgotten
				// and detected again. While a source is being opened, the dump starts after
				// detection.
				DumpReadData(s_detect_buffer.data(), USER_DATA_SIZE, false, 16);

				// Equal 16-bit words at offsets 166 and 171 mean a CD, different ones a DVD. They
				// are copied out because offset 171 is odd and a direct 16-bit access there would
				// be misaligned.
				uint16_t word166, word171;
				std::memcpy(&word166, &s_detect_buffer[166], sizeof(word166));
				std::memcpy(&word171, &s_detect_buffer[171], sizeof(word171));
				if (word166 == word171)
				{
					Console::WriteLn(" * CDVD Disk Open: CD, %d tracks (%d to %d):", last - first + 1, first, last);
					provisional = CdvdDiscType::CD;
					playstation = CdvdDiscType::PS2CD;
				}
				else
				{
					dvd = true;
				}
			}
		}

		if (dvd)
		{
			int32_t dual_layer = 0;
			uint32_t layer1_start = 0;
			// Both conditions are needed: a source that cannot tell returns nonzero, and it then
			// counts as single layer.
			if (table.getDualLayerInfo(&dual_layer, &layer1_start) == 0 && dual_layer > 0)
			{
				Console::WriteLn(" * CDVD Disk Open: DVD, Double layer:");
				provisional = CdvdDiscType::DVDDual;
			}
			else
			{
				Console::WriteLn(" * CDVD Disk Open: DVD, Single layer or unknown:");
				provisional = CdvdDiscType::DVDSingle;
			}
			playstation = CdvdDiscType::PS2DVD;
		}

		// An inverted range means first and last differ, so the value returned here is the plain
		// CD chosen above.
		if (last < first)
			return provisional;

		int audio_tracks = 0;
		int data_tracks = 0;
		for (int track = first; track <= last; track++)
		{
			CdvdTrackInfo info = {};
			CdvdTrackInfo next = {};
			table.getTrackInfo(static_cast<uint32_t>(track), &info);
			// A track ends where the next one starts, and the last one ends at the disc's sector
			// count, which track 0 gives. With track 1 at sector 0, track 2 at 1000 and a count of
			// 1500, the lengths are 1000 and 500.
			table.getTrackInfo((track < last) ? static_cast<uint32_t>(track + 1) : 0, &next);
			const int sectors = static_cast<int>(next.lsn - info.lsn);
			if (info.type == CDVD_TRACK_AUDIO)
			{
				audio_tracks++;
				Console::WriteLn(" * * Track %d: Audio (%d sectors)", track, sectors);
			}
			else
			{
				data_tracks++;
				Console::WriteLn(" * * Track %d: Data (Mode %d) (%d sectors)", track,
					(info.type == CDVD_TRACK_MODE1) ? 1 : 2, sectors);
			}
		}

		if (data_tracks == 0)
			return (audio_tracks > 0) ? CdvdDiscType::AudioCD : provisional;

		// Answer for a disc with data tracks but no readable file system or known file: its audio
		// tracks can still be played, otherwise it is Illegal.
		const CdvdDiscType nothing_bootable = (audio_tracks > 0) ? CdvdDiscType::AudioCD : CdvdDiscType::Illegal;
		ISOReader reader;
		if (!reader.Open(nullptr))
			return nothing_bootable;

		CdvdDiscType type;
		std::vector<uint8_t> cnf;
		if (reader.ReadFile("SYSTEM.CNF", &cnf, nullptr))
		{
			const std::string_view text(reinterpret_cast<const char*>(cnf.data()), cnf.size());
			// BOOT2 has to be tested before BOOT, since the shorter word is also found inside the
			// longer one. A SYSTEM.CNF with neither gives Illegal, and the other file names are
			// then not tried.
			if (cnf.size() > 4 && text.find("BOOT2") != std::string_view::npos)
				type = playstation;
			else if (cnf.size() > 3 && text.find("BOOT") != std::string_view::npos)
				type = CdvdDiscType::PS1CD;
			else
				type = CdvdDiscType::Illegal;
		}
		else if (reader.FileExists("P2L_0100.02", nullptr))
		{
			type = CdvdDiscType::PS2DVD;
		}
		else if (reader.FileExists("PSX.EXE", nullptr))
		{
			type = CdvdDiscType::PS1CD;
		}
		else if (reader.FileExists("VIDEO_TS/VIDEO_TS.IFO", nullptr))
		{
			type = CdvdDiscType::VideoDVD;
		}
		else
		{
			return nothing_bootable;
		}

		// Only the two CD console types have a variant with audio. Any other type found beside
		// audio tracks, Illegal included, is reported as AudioCD.
		if (audio_tracks > 0)
		{
			if (type == CdvdDiscType::PS2CD)
				type = CdvdDiscType::PS2CDWithAudio;
			else if (type == CdvdDiscType::PS1CD)
				type = CdvdDiscType::PS1CDWithAudio;
			else
				type = CdvdDiscType::AudioCD;
		}
		return type;
	}

	// --- The no-disc table ----------------------------------------------------------------------

	void NoDiscClose() { /* nothing open */ }
	bool NoDiscOpen(std::string, Error*) { return true; }
	bool NoDiscPrecache(ProgressCallback*, Error*) { return true; }
	int NoDiscReadTrack(uint32_t, int32_t) { return -1; }
	int NoDiscGetBuffer(uint8_t*) { return -1; }
	int NoDiscReadSubQ(uint32_t, CdvdSubQ*) { return -1; }
	int NoDiscGetTrackRange(CdvdTrackRange*) { return -1; }
	int NoDiscGetTrackInfo(uint32_t, CdvdTrackInfo*) { return -1; }
	int NoDiscGetTOC(void*) { return -1; }
	// Serves four slots of the table: for the disc type 0 means no disc, for the tray status it
	// means not open, and for the two tray commands it means success.
	int NoDiscGetZero() { return 0; }
	void NoDiscSetNewDiscCallback(void (*)()) { /* no disc ever changes */ }
	int NoDiscReadSector(uint8_t*, uint32_t, int32_t) { return -1; }
	int NoDiscGetDualLayerInfo(int32_t*, uint32_t*) { return -1; }

	// The "removable" attribute of the disk that the block device (major, minor) is or is a
	// partition of.
	bool IsBlockDeviceRemovable(unsigned major_number, unsigned minor_number, const std::string& sysfs_root)
	{
		// For device 8:1 under /sys this is /sys/dev/block/8:1, a symbolic link. The system
		// follows the link before applying "..", so "/../removable" reaches the folder of the disk
		// and not /sys/dev/block.
		const std::string device = fmt::format("{}/dev/block/{}:{}", sysfs_root, major_number, minor_number);
		// A partition's folder sits inside its disk's folder.
		const std::string attribute = FileSystem::FileExists(device + "/partition") ? device + "/../removable" :
																					   device + "/removable";
		const std::optional<std::string> value = FileSystem::ReadFileToString(attribute);
		// The attribute text ends in a newline, hence the stripping. A file that cannot be read
		// counts as not removable.
		return value.has_value() && StringUtil::StripWhitespace(value.value()) == "1";
	}
} // namespace

// The entries are matched to the slots by position alone. Neighbouring slots of the same function
// type could be swapped without a compile error, so keep the order of CdvdAccessTable.
const CdvdAccessTable cdvdNoDiscTable = {
	NoDiscClose,
	NoDiscOpen,
	NoDiscPrecache,
	NoDiscReadTrack,
	NoDiscGetBuffer,
	NoDiscReadSubQ,
	NoDiscGetTrackRange,
	NoDiscGetTrackInfo,
	NoDiscGetTOC,
	NoDiscGetZero,
	NoDiscGetZero,
	NoDiscGetZero,
	NoDiscGetZero,
	NoDiscSetNewDiscCallback,
	NoDiscReadSector,
	NoDiscGetDualLayerInfo,
};

bool cdvdLockSystem(Error* error)
{
	bool expected = false;
	// One atomic step tests and sets the flag, so of two simultaneous callers exactly one
	// succeeds. A second call by the holder fails as well; the lock is not recursive.
	if (s_system_locked.compare_exchange_strong(expected, true, std::memory_order_acquire))
		return true;
	Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "The CDVD system is currently in use."));
	return false;
}

void cdvdUnlockSystem()
{
	// The flag is cleared whoever calls, so only a caller whose cdvdLockSystem succeeded may do
	// this. The release store pairs with the acquire above and makes the holder's writes visible
	// to the next one.
	s_system_locked.store(false, std::memory_order_release);
}

void cdvdSetSourcePath(CdvdSourceType type, std::string path)
{
	// Asked before the path is moved into its slot below. The answer only triggers the warning;
	// the path is stored either way.
	const bool removable = !path.empty() && s_removable_drive_query && s_removable_drive_query(path);
	if (removable)
	{
		VMHooks::AddKeyedOSDMessage("RemovableDriveWarning",
			Host::TranslateToString(TR_CONTEXT,
				"Game disc location is on a removable drive, performance issues such as jittering and freezing may occur."),
			10.0f, ICON_WARNING);
	}
	s_source_paths[SourceIndex(type)] = std::move(path);
}

const std::string& cdvdGetSourcePath(CdvdSourceType type)
{
	return s_source_paths[SourceIndex(type)];
}

CdvdSourceType cdvdGetSourceType()
{
	return s_source_type;
}

void cdvdClearSourcePaths()
{
	for (std::string& path : s_source_paths)
		path.clear();
}

void cdvdChangeSource(CdvdSourceType type)
{
	if (s_table)
	{
		cdvdBlockDump.Close();
		s_table->close();
		s_disc_type = CdvdDiscType::Unknown;
	}
	// The index goes back into the enum, so an out-of-range type is remembered as NoDisc. Nothing
	// is opened here; cdvdOpenSource does that.
	s_source_type = static_cast<CdvdSourceType>(SourceIndex(type));
	s_table = TableFor(s_source_type);
}

bool cdvdOpenSource(Error* error)
{
	const CdvdAccessTable& table = CurrentTable();
	// Installed before opening, so the source already has the callback while open runs.
	table.setNewDiscCallback(cdvdOnMediaChange);
	if (!table.open(s_source_paths[SourceIndex(s_source_type)], error))
		return false;

	// Detection has to come before the dump, whose block size depends on the type. It reuses a
	// cached type, so a source opened again needs cdvdCloseSource or cdvdForgetDiscType first for
	// its disc to be examined.
	const CdvdDiscType type = cdvdDetectDisc();
	if (type != CdvdDiscType::NoDisc && EmuConfig.CdvdDumpBlocks)
		StartBlockDump(type);
	else
		cdvdBlockDump.Close();
	return true;
}

// The selected table and the stored path are kept, so cdvdOpenSource can open the same source
// again.
void cdvdCloseSource()
{
	cdvdBlockDump.Close();
	CurrentTable().close();
	s_disc_type = CdvdDiscType::Unknown;
}

CdvdDiscType cdvdDetectDisc()
{
	// Unknown is the only negative type, so this also accepts a cached NoDisc, which is 0.
	if (static_cast<int32_t>(s_disc_type) >= 0)
		return s_disc_type;
	s_disc_type = DetectDiscType();
	return s_disc_type;
}

void cdvdForgetDiscType()
{
	s_disc_type = CdvdDiscType::Unknown;
}

bool cdvdPrecache(ProgressCallback* progress, Error* error)
{
	if (progress)
		progress->SetStatusText(Host::TranslateToCString(TR_CONTEXT, "Precaching CDVD"));
	return CurrentTable().precache(progress, error);
}

int cdvdReadSector(uint8_t* dest, uint32_t lsn, int32_t mode)
{
	const int result = CurrentTable().readSector(dest, lsn, mode);
	if (result == 0)
		DumpReadData(dest, cdvdReadModeBlockSize(mode), mode == static_cast<int32_t>(CdvdReadMode::Raw2352), lsn);
	return result;
}

int cdvdStartTrackRead(uint32_t lsn, int32_t mode)
{
	if (const uint32_t block_size = cdvdReadModeBlockSize(mode); block_size != 0)
		s_last_read_block_size = block_size;
	s_last_read_lsn = lsn;
	return CurrentTable().readTrack(lsn, mode);
}

int cdvdGetTrackBuffer(uint8_t* dest)
{
	const CdvdAccessTable& table = CurrentTable();
	const int result = table.getBuffer(dest);
	if (result == 0 && cdvdBlockDump.IsOpened())
	{
		CdvdTrackInfo info = {};
		table.getTrackInfo(0, &info);
		// Sectors at or past the disc's end are not recorded. The raw flag can be derived from the
		// size, as mode 0 alone delivers 2352 bytes.
		if (s_last_read_lsn < info.lsn)
			DumpReadData(dest, s_last_read_block_size, s_last_read_block_size == RAW_SECTOR_SIZE, s_last_read_lsn);
	}
	return result;
}

int cdvdGetTrackInfo(uint32_t track, CdvdTrackInfo* info)
{
	return CurrentTable().getTrackInfo(track, info);
}

int cdvdGetTrackRange(CdvdTrackRange* range)
{
	return CurrentTable().getTrackRange(range);
}

int cdvdReadSubQ(uint32_t lsn, CdvdSubQ* subq)
{
	return CurrentTable().readSubQ(lsn, subq);
}

int cdvdGetTOC(void* toc)
{
	return CurrentTable().getTOC(toc);
}

void cdvdGetDualLayerInfo(int32_t* dual_layer, uint32_t* layer1_start)
{
	// The failure is turned into a single-layer answer, so callers need no error check but must
	// pass two valid pointers.
	if (CurrentTable().getDualLayerInfo(dual_layer, layer1_start) != 0)
	{
		*dual_layer = 0;
		*layer1_start = 0;
	}
}

bool cdvdIsPathOnRemovableDrive(const std::string& path, const std::string& sysfs_root)
{
	struct stat st;
	if (!FileSystem::StatPathRaw(path, &st))
		return false;
	// st_dev is the device of the file system that holds the path, which is what matters for an
	// image file.
	return IsBlockDeviceRemovable(major(st.st_dev), minor(st.st_dev), sysfs_root);
}

void cdvdSetRemovableDriveQuery(CdvdRemovableDriveQuery query)
{
	s_removable_drive_query = query;
}

void cdvdSetSourceTable(CdvdSourceType type, const CdvdAccessTable* table)
{
	s_source_tables[SourceIndex(type)] = table;
}

void cdvdInstallHostSources()
{
	cdvdSetSourceTable(CdvdSourceType::IsoImage, &cdvdImageTable);
	cdvdSetSourceTable(CdvdSourceType::PhysicalDisc, &cdvdPhysicalDiscTable);
	SetOpticalDriveHost({[] { return HostOpticalDevice::ListDrives(); }, &HostOpticalDevice::CreateLinuxDevice});
	// The lambda is needed because cdvdIsPathOnRemovableDrive takes two parameters. A default
	// argument is not part of a function pointer's type, so its address would not fit the
	// one-parameter query.
	cdvdSetRemovableDriveQuery([](const std::string& path) { return cdvdIsPathOnRemovableDrive(path); });
}
