// The disc access layer: every reader of the emulated disc goes through it. It keeps one path per
// source type, selects the current source's table of operations, opens and closes it, detects and
// caches the disc type, reads sectors for its clients and records them into a block dump when that
// is on. Free functions over process-wide state, used on the CPU thread; the VM manager holds the
// system's try-lock for the life of a VM.
#pragma once

#include <cstdint>
#include <string>

class Error;
class OutputIsoFile;
class ProgressCallback;

// The translation context of the disc system's messages.
inline constexpr const char* CDVD_TR_CONTEXT = "CDVD";

enum class CdvdSourceType : uint8_t
{
	IsoImage = 0,
	PhysicalDisc = 1,
	NoDisc = 2,
};
inline constexpr uint32_t CDVD_SOURCE_TYPE_COUNT = 3;

// The detected disc type, as the drive reports it. -1 is "not detected yet".
enum class CdvdDiscType : int32_t
{
	Unknown = -1,
	NoDisc = 0x00,
	Detecting = 0x01,
	CD = 0x02,
	DVDSingle = 0x03,
	DVDDual = 0x04,
	PS1CD = 0x10,
	PS1CDWithAudio = 0x11,
	PS2CD = 0x12,
	PS2CDWithAudio = 0x13,
	PS2DVD = 0x14,
	AudioCD = 0xFD,
	VideoDVD = 0xFE,
	Illegal = 0xFF,
};

// The DVD kinds; every other type counts as a CD.
constexpr bool cdvdIsDVDType(CdvdDiscType type)
{
	return type == CdvdDiscType::DVDSingle || type == CdvdDiscType::DVDDual || type == CdvdDiscType::PS2DVD ||
		   type == CdvdDiscType::VideoDVD;
}

// The read mode of readTrack and readSector: the part of a 2352-byte raw sector delivered.
enum class CdvdReadMode : int32_t
{
	Raw2352 = 0,
	Bytes2340 = 1,
	Bytes2328 = 2,
	User2048 = 3,
};

// Bytes a read mode delivers; 0 for a mode outside 0-3.
constexpr uint32_t cdvdReadModeBlockSize(int32_t mode)
{
	switch (mode)
	{
		case 0: return 2352;
		case 1: return 2340;
		case 2: return 2328;
		case 3: return 2048;
		default: return 0;
	}
}

// What a destination of a raw (mode 0) readSector holds: an image with sub-channel data delivers its
// 96 bytes after the 2352-byte raw sector.
inline constexpr uint32_t CDVD_SECTOR_BUFFER_SIZE = 2448;

// Sub-channel Q: control and ADR, track, index, track-relative and absolute times (BCD).
struct CdvdSubQ
{
	uint8_t ctrl;
	uint8_t track_num;
	uint8_t track_index;
	uint8_t track_m;
	uint8_t track_s;
	uint8_t track_f;
	uint8_t pad;
	uint8_t disc_m;
	uint8_t disc_s;
	uint8_t disc_f;
};
static_assert(sizeof(CdvdSubQ) == 10);

struct CdvdTrackRange
{
	uint8_t first;
	uint8_t last;
};

// Track type 1 is audio, 0x41 Mode 1 data, anything else Mode 2 data. Track 0 gives the sector
// count of the whole disc in lsn.
struct CdvdTrackInfo
{
	uint32_t lsn;
	uint8_t type;
};

inline constexpr uint8_t CDVD_TRACK_AUDIO = 0x01;
inline constexpr uint8_t CDVD_TRACK_MODE1 = 0x41;

// The operations of one source type, in slot order. Integer results are 0 for success unless said
// otherwise.
struct CdvdAccessTable
{
	void (*close)();
	// True when the source is usable.
	bool (*open)(std::string path, Error* error);
	// True when the whole source now sits in memory.
	bool (*precache)(ProgressCallback* progress, Error* error);
	// Starts reading one sector; 0 when accepted.
	int (*readTrack)(uint32_t lsn, int32_t mode);
	// Copies the sector readTrack started: 0 done, -1 read error, -2 not ready yet.
	int (*getBuffer)(uint8_t* dest);
	int (*readSubQ)(uint32_t lsn, CdvdSubQ* subq);
	int (*getTrackRange)(CdvdTrackRange* range);
	int (*getTrackInfo)(uint32_t track, CdvdTrackInfo* info);
	int (*getTOC)(void* toc);
	// 0 when there is no disc.
	int (*getDiscType)();
	// 1 when the tray is open.
	int (*getTrayStatus)();
	int (*openTray)();
	int (*closeTray)();
	void (*setNewDiscCallback)(void (*callback)());
	// Synchronous read. A mode-0 destination holds CDVD_SECTOR_BUFFER_SIZE bytes.
	int (*readSector)(uint8_t* dest, uint32_t lsn, int32_t mode);
	// An indicator above 0 means two layers, with the first sector of layer 1.
	int (*getDualLayerInfo)(int32_t* dual_layer, uint32_t* layer1_start);
};

// The table of each source type. The disc-image table reads through the image front
// (DiscImageFile.h), the host-drive table through the host's drive (OpticalDrive.h).
extern const CdvdAccessTable cdvdNoDiscTable;
extern const CdvdAccessTable cdvdImageTable;
extern const CdvdAccessTable cdvdPhysicalDiscTable;

// The block dump being recorded; closed unless "CdvdDumpBlocks" was on when the source opened.
extern OutputIsoFile cdvdBlockDump;

// The disc system's try-lock: fails at once with "The CDVD system is currently in use." when held.
bool cdvdLockSystem(Error* error);
void cdvdUnlockSystem();

// Stores the path of a source type; warns on screen when it lies on a removable drive.
void cdvdSetSourcePath(CdvdSourceType type, std::string path);
const std::string& cdvdGetSourcePath(CdvdSourceType type);
CdvdSourceType cdvdGetSourceType();
void cdvdClearSourcePaths();

// Closes the current source (block dump, table, detected type), then selects the new type's table.
void cdvdChangeSource(CdvdSourceType type);
// Opens the current source with its stored path, detects the disc and starts a block dump when asked.
bool cdvdOpenSource(Error* error);
void cdvdCloseSource();

// The disc type, detected once and cached until forgotten.
CdvdDiscType cdvdDetectDisc();
void cdvdForgetDiscType();

bool cdvdPrecache(ProgressCallback* progress, Error* error);

// Synchronous read through the current table; recorded into an open block dump.
int cdvdReadSector(uint8_t* dest, uint32_t lsn, int32_t mode);
// Two-step read: start, then take the data; the data taken is recorded into an open block dump.
int cdvdStartTrackRead(uint32_t lsn, int32_t mode);
int cdvdGetTrackBuffer(uint8_t* dest);

// The current table's track information and sector count (track 0); -1 without a table.
int cdvdGetTrackInfo(uint32_t track, CdvdTrackInfo* info);
// The current table's first and last track; -1 without a table.
int cdvdGetTrackRange(CdvdTrackRange* range);
// The current table's sub-channel Q record, table of contents and layer answer (indicator 0 and
// sector 0 when the source cannot tell).
int cdvdReadSubQ(uint32_t lsn, CdvdSubQ* subq);
int cdvdGetTOC(void* toc);
void cdvdGetDualLayerInfo(int32_t* dual_layer, uint32_t* layer1_start);

// Whether the disk holding a path is removable: the "removable" attribute in sysfs of the disk
// (or of the disk of the partition) whose device number holds the path's file system. False when
// that cannot be found (a missing path, a file system on no block device).
bool cdvdIsPathOnRemovableDrive(const std::string& path, const std::string& sysfs_root = "/sys");

// The question cdvdSetSourcePath asks; without one no path lies on a removable drive.
using CdvdRemovableDriveQuery = bool (*)(const std::string& path);
void cdvdSetRemovableDriveQuery(CdvdRemovableDriveQuery query);

// The table a source type reads through; without one (null) the type reads as no disc. Takes effect
// at the next cdvdChangeSource.
void cdvdSetSourceTable(CdvdSourceType type, const CdvdAccessTable* table);

// Installs the host's sources: the image table, the drive table with the host's optical drives
// (SetOpticalDriveHost) and cdvdIsPathOnRemovableDrive as the removable-drive question. The VM
// manager's start-up calls it; until then every source reads as no disc, there is no drive and no
// path lies on a removable drive.
void cdvdInstallHostSources();
