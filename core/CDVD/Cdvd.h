// The CD/DVD drive as the IOP sees it: its 8-bit registers at 0x1F402004-0x1F40203F, the drive
// commands (N-commands) with their seek and read timing, sector delivery through IOP DMA channel 3,
// the virtual tray, the mechanism-controller commands (S-commands) and the real-time clock. All of
// it runs on the CPU thread, driven by register accesses and by IOP events 1, 9 and 10; every delay
// is in IOP cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

class SaveStateBase;

// The drive's one record, zeroed at reset. Saved whole as the "cdvd" section: its layout is a file
// format.
struct CdvdDriveState
{
	uint8_t ncmd; // last N-command
	uint8_t ncmdStatus; // 0x40 ready, 0x80 busy, 0x01 error
	uint8_t errorCode;
	uint8_t intrFlags; // 0x01 command complete, 0x08 medium changed; cleared by the game
	uint8_t driveStatus; // 0x01 tray open, 0x02 spinning, 0x04 reading, 0x08 paused, 0x10 seeking
	uint8_t stickyStatus; // status bits since the game last cleared them
	uint8_t discType; // CdvdDiscType of the loaded medium
	uint8_t scmd; // last S-command
	uint8_t scmdStatus; // bit 0x40 while the result buffer is empty
	uint8_t howTo; // last value written to register 0x06
	uint8_t ncmdParams[16];
	uint8_t scmdParams[16];
	uint8_t scmdResult[16];
	uint8_t ncmdParamCount;
	uint8_t ncmdParamPos;
	uint8_t scmdParamCount;
	uint8_t scmdParamPos;
	uint8_t scmdResultCount;
	uint8_t scmdResultPos;
	uint8_t configBlockIndex;
	uint8_t configArea;
	uint8_t configMode;
	uint8_t configBlockCount;
	double rtcTickAccumulator; // vsyncs toward the next clock second
	// status, second, minute, hour, pad, day, month, year: plain numbers, year since 2000, Japan time
	uint8_t rtc[8];
	uint32_t currentSector; // sector under the head
	int32_t sectorCount; // sectors still to deliver
	int32_t seekDone;
	int32_t trackReadPending;
	int32_t waitingForDma;
	int32_t readMode; // CdvdReadMode, or 4 for 2368-byte audio reads
	int32_t blockSize; // bytes delivered per sector
	int32_t speed; // 1, 2, 4, 12 or 24
	int32_t retryMax;
	int32_t retryCount;
	int32_t readResult; // 0 not fetched yet, -1 error, -2 not ready
	uint32_t spindleControl; // bit 7 CAV (clear: CLV), bits 0-5 the speed code
	uint8_t action; // IOP event 1: 0 none, 1 seek, 2 standby, 3 stop, 4 error
	uint32_t seekTarget;
	uint32_t maxSector;
	int32_t sectorTime; // cycles per sector
	int32_t rotationTime; // cycles per rotation
	uint8_t spinning;
	int32_t trayCountdown; // seconds until the next tray step
	uint32_t trayState; // 0 settled, 1 detecting, 2 spinning up, 3 closing after an eject, 4 opening
	uint8_t sectorsBuffered; // read ahead, 0 to 16
	uint8_t abortPending;
};
static_assert(std::is_trivially_copyable_v<CdvdDriveState> && std::is_standard_layout_v<CdvdDriveState>);
static_assert(sizeof(CdvdDriveState) == 176);
static_assert(offsetof(CdvdDriveState, rtcTickAccumulator) == 72);
static_assert(offsetof(CdvdDriveState, currentSector) == 88);

extern CdvdDriveState cdvd;

namespace CdvdRtc
{
	static constexpr uint32_t Status = 0;
	static constexpr uint32_t Second = 1;
	static constexpr uint32_t Minute = 2;
	static constexpr uint32_t Hour = 3;
	static constexpr uint32_t Pad = 4;
	static constexpr uint32_t Day = 5;
	static constexpr uint32_t Month = 6;
	static constexpr uint32_t Year = 7;
} // namespace CdvdRtc

// The console's OSD configuration as the clock needs it.
struct CdvdOsdConfig
{
	int32_t timezoneOffsetMinutes = 0; // signed
	bool summerTime = false;
	bool hour12 = false;
	uint8_t dateFormat = 0; // the format byte: below 0x40 Y/M/D, 0x80-0xBF D/M/Y, otherwise M/D/Y
	uint8_t location = 0; // index into the time-zone location table (low seven bits)
};

// What the drive asks of the layers above it (the VM manager installs them). An empty entry answers
// as without a VM: no fast boot, 60 Hz, no input recording, a zero configuration and BIOS version, no
// memory cards.
struct CdvdDriveHooks
{
	bool (*is_fast_boot_in_progress)() = nullptr;
	double (*get_vertical_frequency)() = nullptr;
	bool (*is_input_recording_active)() = nullptr;
	// Decodes the OSD configuration (from the NVRAM) and hands it over.
	void (*read_osd_config)(CdvdOsdConfig* config) = nullptr;
	// The loaded BIOS's version (major x 256 + minor): it picks how the clock's location is named.
	uint32_t (*get_bios_version)() = nullptr;
	// The memory cards' once-per-second step.
	void (*memory_cards_next_second)() = nullptr;
};
extern CdvdDriveHooks cdvdHooks;

// The clock the real-time clock starts from: seconds since 1970-01-01 00:00 UTC. A test replaces it
// (null restores the host's clock).
using CdvdHostClock = int64_t (*)();
void cdvdSetHostClock(CdvdHostClock clock);

// Register access, by address (its low 8 bits select the register).
uint8_t cdvdReadRegister(uint32_t address);
void cdvdWriteRegister(uint32_t address, uint8_t value);

// Zeroes the drive, sets the clock and closes the tray; the tray's answer (0, or 0x80).
uint8_t cdvdResetState();
// The access layer's new-medium callback.
void cdvdOnMediaChange();
// IOP events 1 (action), 9 (sector delivery) and 10 (read-ahead).
void cdvdActionEvent();
void cdvdReadEvent();
void cdvdSectorReadyEvent();
// Once per vsync: the clock, and once per emulated second the tray and the memory cards.
void cdvdVsyncTick();
// Once per emulated second: the tray sequence's next step.
void cdvdTrayTick();
// 0, or 0x80 when the tray already is in that position.
uint8_t cdvdOpenTray();
uint8_t cdvdCloseTray();
// A disc change asked for by the VM: the tray opens one second later and the new disc follows.
void cdvdRequestDiscChange();
// DMA channel 3 started in the drive's mode (control word 0x41000200).
void cdvdDmaRead(uint32_t madr, uint32_t bcr, uint32_t chcr);
// The "cdvd" save-state section. A section whose counts, positions, read mode, block size or speed
// the drive cannot use is refused with nothing changed.
[[nodiscard]] bool cdvdFreeze(SaveStateBase& state);

// Raises the drive's interrupt (IOP line 2) with reason bits, once until the game acknowledges them.
void cdvdRaiseIrq(uint8_t reasons);

// S-commands and the clock (CdvdSCommand.cpp).
void cdvdWriteSCommand(uint8_t command);
void cdvdWriteSCommandParam(uint8_t value);
uint8_t cdvdReadSCommandResult();
// Sets the clock at reset from the settings, an input recording or the host's clock.
void cdvdInitRtc();
// One clock second.
void cdvdAdvanceRtc();
