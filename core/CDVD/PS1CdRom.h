// The PS1 CD-ROM controller the IOP talks to in PS1 mode: four 8-bit registers at
// 0x1F801800-0x1F801803 (an index in register 0 picks what registers 1-3 mean), a parameter FIFO, a
// result FIFO, an interrupt status and sector data read through register 2 or IOP DMA channel 3.
// Commands complete on IOP event 7, sectors arrive on IOP event 8; sectors come from the disc access
// layer as 2340-byte reads (the raw sector after its sync pattern). CPU thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

class SaveStateBase;

// The controller's one record, zeroed at reset and saved whole as the "cdrom" section: its layout is
// a file format.
struct Cd1ControllerState
{
	uint8_t dataBusy; // a delivered sector waits to be fetched (status bit 6)
	uint8_t interruptMask; // 0x18 keeps command completions off the IOP's interrupt line
	uint8_t control; // bits 0-1 the register index, bit 7 busy
	uint8_t interruptStatus; // 1 data ready, 2 complete, 3 acknowledge, 5 disk error; 0 none
	uint8_t driveStatus; // 0x01 error, 0x02 motor on, 0x10 shell open, 0x20 reading, 0x40 seeking, 0x80 playing
	uint8_t command; // last command written
	uint8_t setLocationPending; // a set-location not yet used by a play
	uint8_t dataReady; // 0 none, 1 the game asked for the data, 255 while a read starts
	uint8_t sectorBuffer[2352]; // header, sub-header, data (the 2340 bytes after the sync pattern)
	uint32_t dataPosition; // next byte of the sector buffer for register 2 and DMA
	uint8_t previousAddress[3]; // BCD minute, second, frame of the sector being read
	uint8_t reading; // 0 none, 1 normal read, 2 whole-sector read or play
	uint8_t parameters[8];
	uint8_t parameterCount;
	uint8_t parameterPosition;
	uint8_t resultCount;
	uint8_t resultPosition;
	uint8_t result[8];
	uint8_t resultReady;
	uint8_t trackFirst; // track range (plain numbers)
	uint8_t trackLast;
	uint8_t track; // track asked for
	uint8_t trackAddress[3]; // BCD minute, second, frame of the last track asked for
	uint8_t play; // CD audio playback
	uint8_t setLocation[4]; // minute, second, frame (plain numbers) and a zero byte
	uint8_t seekLocation[4]; // the set location last used by a play or seek
	uint8_t currentTrack; // 1-170
	uint8_t mode; // bit 0 audio, bit 1 auto-pause, bit 5 whole 2340-byte sectors, bit 7 double speed
	uint8_t file;
	uint8_t channel;
	uint8_t muteFlag; // 0 after mute, 1 after demute
	uint8_t pendingStep; // the command or sub-step event 7 completes; 0xFF none
	uint8_t reserved[2];
	int32_t readResult; // result of the outstanding sector read
	int32_t stepDelay; // cycles before the pending step when acknowledging schedules it
};
static_assert(std::is_trivially_copyable_v<Cd1ControllerState> && std::is_standard_layout_v<Cd1ControllerState>);
static_assert(sizeof(Cd1ControllerState) == 2420);
static_assert(offsetof(Cd1ControllerState, dataPosition) == 2360);
static_assert(offsetof(Cd1ControllerState, readResult) == 2412);

extern Cd1ControllerState cdr;

namespace PS1CdRom
{
	static constexpr uint32_t SECTOR_BUFFER_SIZE = 2352;
	static constexpr uint8_t NO_STEP = 0xFF;

	// Register reads (0x1F801800-0x1F801803).
	uint8_t ReadStatus();
	uint8_t ReadResult();
	uint8_t ReadData();
	uint8_t ReadInterruptFlags();
	// Register access by index 0-3 (the IOP's hardware page hands the address's low two bits).
	uint8_t ReadRegister(uint32_t index);
	void WriteRegister(uint32_t index, uint8_t value);
	void WriteCommand(uint8_t command);

	// Zeroes the record; track 1, file and channel 1, the sector interval of a single-speed drive at
	// the IOP's clock.
	void Reset();
	// The sector interval for a drive speed at the IOP's clock (the switch into PS1 mode).
	void SetSectorReadRate(int32_t speed);
	// The "cdrom" section. A record whose positions or counts lie outside their buffers is refused
	// with nothing changed.
	[[nodiscard]] bool Freeze(SaveStateBase& state);
	// IOP DMA channel 3 (the drive's own mode included).
	void DmaRead(uint32_t madr, uint32_t bcr, uint32_t chcr);

	// IOP events 7 (a command step completes) and 8 (a sector arrives).
	void CommandEvent();
	void ReadEvent();
	// Starts reading the sector at the set location.
	void StartRead();
} // namespace PS1CdRom
