// The PS1 CD-ROM controller: registers, commands and their completion steps, sector delivery by
// register and by DMA channel 3, and the "cdrom" save-state section.

#include "core/CDVD/PS1CdRom.h"

#include "common/Console.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdBcd.h"
#include "core/Config.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <immintrin.h>

Cd1ControllerState cdr = {};

namespace
{
	// Drive status bits.
	constexpr uint8_t DRIVE_ERROR = 0x01;
	constexpr uint8_t DRIVE_MOTOR_ON = 0x02;
	constexpr uint8_t DRIVE_SHELL_OPEN = 0x10;
	constexpr uint8_t DRIVE_READING = 0x20;
	constexpr uint8_t DRIVE_PLAYING = 0x80;

	// Interrupt status values.
	constexpr uint8_t INT_DATA_READY = 1;
	constexpr uint8_t INT_COMPLETE = 2;
	constexpr uint8_t INT_ACKNOWLEDGE = 3;
	constexpr uint8_t INT_DISK_ERROR = 5;

	constexpr uint8_t MODE_AUDIO = 0x01;
	constexpr uint8_t MODE_AUTO_PAUSE = 0x02;
	constexpr uint8_t MODE_WHOLE_SECTOR = 0x20;
	constexpr uint8_t MODE_DOUBLE_SPEED = 0x80;

	constexpr uint8_t CONTROL_BUSY = 0x80;
	// Only CommandEvent compares the mask with this value; ReadEvent raises its interrupt whatever
	// the mask holds.
	constexpr uint8_t MASK_NO_COMMAND_IRQ = 0x18;

	constexpr int32_t STEP_DELAY = 2048;
	// 262144 cycles, 128 times the usual step delay, before a written pause is acknowledged. Its
	// follow-up step 0x29 takes only STEP_DELAY.
	constexpr int32_t PAUSE_DELAY = 0x40000;
	constexpr int32_t INTERRUPT_RETRY_DELAY = 2048;
	constexpr int32_t SECTOR_RETRY_DELAY = 8192;
	// A play, read or seek puts s_seek_delay back to this once it has used it, so a longer delay
	// from a set-location counts for one seek only.
	constexpr int32_t SEEK_DELAY_AFTER_USE = 1000;
	constexpr int32_t SEEK_DELAY_INITIAL = 2048;

	// Step 0xFA: a read's first sector after the seek.
	constexpr uint8_t STEP_READ_START = 0xFA;

	// 2340 bytes from the sector's header on: the sync pattern is left out.
	constexpr int32_t READ_MODE = static_cast<int32_t>(CdvdReadMode::Bytes2340);

	// Outside the record: not saved.
	int32_t s_seek_delay = SEEK_DELAY_INITIAL;
	// Cycles between two sectors before the mode's double-speed bit is applied. Reset,
	// SetSectorReadRate and the set-mode command 0x0E write it.
	int32_t s_sector_interval = 0;

	using CdvdBcd::FromBcd;
	using CdvdBcd::MsfToFrames;
	using CdvdBcd::ToBcd;

	int32_t DriveSpeed()
	{
		// A drive record that never ran through its reset holds speed 0.
		return std::max<int32_t>(cdvd.speed, 1);
	}

	int32_t ScaledSectorInterval()
	{
		// Halved here and not in s_sector_interval itself, so a mode written during a read takes
		// effect from the next sector that is scheduled.
		return (cdr.mode & MODE_DOUBLE_SPEED) ? s_sector_interval / 2 : s_sector_interval;
	}

	void ScheduleStep(uint8_t step, int32_t delay)
	{
		// There is room for one step only: a command written before the last one completed
		// overwrites it, and the earlier step never runs.
		cdr.pendingStep = step;
		psxScheduleEvent(IopEvt_Cdrom, delay);
	}

	void CancelSectorEvent()
	{
		iopRegs.pendingEvents &= ~(1u << IopEvt_CdromRead);
	}

	void StopReading()
	{
		if (!cdr.reading)
			return;
		// ReadEvent and the read-start step both test this field, so clearing it ends the read.
		// The reading bit in driveStatus is left alone here; after a pause, step 0x29 clears it.
		cdr.reading = 0;
		CancelSectorEvent();
	}

	void StopAudio()
	{
		if (!cdr.play)
			return;
		// Ends the playback flags only. Command 0x03 also sets reading, which StopReading has to
		// clear.
		cdr.driveStatus &= static_cast<uint8_t>(~DRIVE_PLAYING);
		cdr.play = 0;
	}

	// A result of n bytes whose first is the given value.
	void SetResult(uint8_t count, uint8_t first)
	{
		cdr.resultCount = count;
		// Rewinding drops whatever the game had not read of the previous answer. Bytes after the
		// first keep their old values until the caller fills them in, as step 0x0F does.
		cdr.resultPosition = 0;
		cdr.resultReady = 1;
		cdr.result[0] = first;
	}

	// The usual answer: the motor runs, and the first result byte is the drive status.
	void CdRomAnswer(uint8_t count)
	{
		// The bit goes in before the status is copied, so the answer itself already shows the
		// motor running.
		cdr.driveStatus |= DRIVE_MOTOR_ON;
		SetResult(count, cdr.driveStatus);
	}

	// The list may hold at most the 8 bytes of cdr.result; the longest one used, for step 0x3A,
	// has exactly 8.
	void SetResultBytes(std::initializer_list<uint8_t> bytes)
	{
		cdr.resultCount = static_cast<uint8_t>(bytes.size());
		cdr.resultPosition = 0;
		cdr.resultReady = 1;
		std::copy(bytes.begin(), bytes.end(), cdr.result);
	}

	void SetResultText(const char* text)
	{
		// Copies 8 characters and no terminator, so the text must have at least 8.
		std::memcpy(cdr.result, text, 8);
		cdr.resultCount = 8;
		cdr.resultPosition = 0;
		cdr.resultReady = 1;
	}

	// Drives the second half of two-part commands. For a pause, step 0x09 answers 3 and leaves
	// 0x29 in pendingStep; the acknowledge clears the status and schedules the event after
	// stepDelay, and step 0x29 then answers 2.
	void Acknowledge()
	{
		cdr.interruptStatus = 0;
		if (cdr.pendingStep == PS1CdRom::NO_STEP)
		{
			cdr.pendingStep = 0;
			return;
		}
		// 0 stands for "nothing pending" once an acknowledge has passed; only the follow-up steps
		// (pause, init, seek, identify) wait for an acknowledge, and none of them is 0.
		if (cdr.pendingStep != 0)
			psxScheduleEvent(IopEvt_Cdrom, cdr.stepDelay);
	}

	void SetLocation()
	{
		// Kept before the parameters overwrite it, because the seek delay depends on the distance
		// between the old and the new location.
		const uint8_t old_location[3] = {cdr.setLocation[0], cdr.setLocation[1], cdr.setLocation[2]};
		for (int i = 0; i < 3; i++)
			cdr.setLocation[i] = FromBcd(cdr.parameters[i]);
		cdr.setLocation[3] = 0;
		// 00:00:00 is not taken as an address: it selects the location last used by a play or
		// seek.
		if ((cdr.setLocation[0] | cdr.setLocation[1] | cdr.setLocation[2]) == 0)
			std::memcpy(cdr.setLocation, cdr.seekLocation, 4);
		const int32_t distance = std::abs(MsfToFrames(cdr.setLocation) - MsfToFrames(old_location));
		// 100 cycles for each frame of distance. From 00:02:00 to 00:02:10 is 10 frames, and 1000
		// is under the limit of 1004, so the fixed short delay applies; 11 frames give 1100.
		s_seek_delay = distance * 100;
		if (s_seek_delay < 1004)
			s_seek_delay = SEEK_DELAY_AFTER_USE;
		cdr.setLocationPending = 1;
	}

	// Moves the set location on by one frame.
	void AdvanceSetLocation()
	{
		// 75 frames make a second and 60 seconds a minute, in plain numbers: 01:59:74 moves on to
		// 02:00:00.
		if (++cdr.setLocation[2] < 75)
			return;
		cdr.setLocation[2] = 0;
		if (++cdr.setLocation[1] < 60)
			return;
		cdr.setLocation[1] = 0;
		cdr.setLocation[0]++;
	}

	int32_t PreviousAddressSector()
	{
		// Taken from previousAddress and not from setLocation, since a set-location command may
		// have changed the latter while the sector was on its way.
		const uint8_t msf[3] = {FromBcd(cdr.previousAddress[0]), FromBcd(cdr.previousAddress[1]),
			FromBcd(cdr.previousAddress[2])};
		// Sector 0 lies two seconds into the disc's addresses, 2 * 75 = 150 frames: 00:02:16 is
		// frame 166 and so sector 16.
		return MsfToFrames(msf) - 150;
	}

	void EndCdRomDma()
	{
		// The busy bit goes before the interrupt is raised, so a handler finds the channel
		// finished.
		iopDmaChannel(3).chcr &= ~IopDmaBits::CHCR_BUSY;
		psxDmaInterrupt(3);
	}

	// Step 0x11: the position within the track and on the disc, as if the disc were one track
	// starting at 00:02:00.
	void PositionResult()
	{
		const uint8_t* at = cdr.previousAddress;
		cdr.result[0] = 0x01;
		cdr.result[1] = 0x01;
		cdr.result[2] = at[0];
		cdr.result[3] = ToBcd(FromBcd(at[1]) - 2);
		cdr.result[4] = at[2];
		cdr.result[5] = at[0];
		cdr.result[6] = at[1];
		cdr.result[7] = at[2];
		cdr.resultCount = 8;
		cdr.resultPosition = 0;
		cdr.resultReady = 1;
	}

	// The interrupt status a completed step leaves (0: none).
	uint8_t CompleteStep(uint8_t step)
	{
		switch (step)
		{
			case 0x00:
			case 0x02:
			case 0x0B:
			case 0x0C:
			case 0x0D:
			case 0x0E:
				CdRomAnswer(1);
				return INT_ACKNOWLEDGE;
			case 0x01:
				cdr.driveStatus &= static_cast<uint8_t>(~DRIVE_SHELL_OPEN);
				SetResult(1, cdr.driveStatus);
				return INT_ACKNOWLEDGE;
			case 0x03:
				// Copied before the bits are set, so the answer to a play shows the status from
				// before it; the playing bit appears in the next answer.
				SetResult(1, cdr.driveStatus);
				cdr.driveStatus |= DRIVE_PLAYING | DRIVE_MOTOR_ON;
				return INT_ACKNOWLEDGE;
			case 0x04:
			case 0x05:
				CdRomAnswer(1);
				return INT_COMPLETE;
			case 0x07:
				cdr.driveStatus |= (cdr.driveStatus & DRIVE_MOTOR_ON) ? DRIVE_READING : DRIVE_MOTOR_ON;
				SetResult(1, cdr.driveStatus);
				return INT_COMPLETE;
			case 0x08:
				cdr.driveStatus &= static_cast<uint8_t>(~DRIVE_MOTOR_ON);
				SetResult(1, cdr.driveStatus);
				return INT_COMPLETE;
			case 0x09:
				SetResult(1, cdr.driveStatus);
				cdr.pendingStep = 0x29;
				cdr.stepDelay = STEP_DELAY;
				return INT_ACKNOWLEDGE;
			case 0x0A:
			case 0x1C:
				SetResult(1, DRIVE_MOTOR_ON);
				// The whole status is replaced, which also drops the error, shell, reading and
				// playing bits.
				cdr.driveStatus = DRIVE_MOTOR_ON;
				// 0x1C shares this status reset but has no second completion.
				if (step == 0x0A)
				{
					cdr.pendingStep = 0x2A;
					cdr.stepDelay = STEP_DELAY;
				}
				return INT_ACKNOWLEDGE;
			case 0x0F:
				CdRomAnswer(6);
				cdr.result[1] = cdr.mode;
				cdr.result[2] = cdr.file;
				cdr.result[3] = cdr.channel;
				cdr.result[4] = 0;
				cdr.result[5] = 0;
				return INT_ACKNOWLEDGE;
			case 0x10:
				// The sector is stored without its sync pattern, so these are the 4 header bytes
				// and the first 4 sub-header bytes of the last sector fetched. After a failed read
				// they are zero.
				std::memcpy(cdr.result, cdr.sectorBuffer, 8);
				cdr.resultCount = 8;
				cdr.resultPosition = 0;
				cdr.resultReady = 1;
				return INT_ACKNOWLEDGE;
			case 0x11:
				PositionResult();
				return INT_ACKNOWLEDGE;
			case 0x13:
			{
				CdRomAnswer(3);
				CdvdTrackRange range = {};
				const bool ok = cdvdGetTrackRange(&range) == 0;
				// When the lookup fails, the numbers from the last good one stay and are answered
				// together with the error.
				if (ok)
				{
					cdr.trackFirst = range.first;
					cdr.trackLast = range.last;
				}
				cdr.result[1] = ToBcd(cdr.trackFirst);
				cdr.result[2] = ToBcd(cdr.trackLast);
				if (ok)
					return INT_ACKNOWLEDGE;
				// Marks this answer alone: driveStatus keeps no error from a failed track query.
				cdr.result[0] |= DRIVE_ERROR;
				return INT_DISK_ERROR;
			}
			case 0x14:
			{
				// The track number arrives in BCD: 0x12 asks for track 12.
				cdr.track = FromBcd(cdr.parameters[0]);
				CdRomAnswer(4);
				CdvdTrackInfo info = {};
				const bool ok = cdvdGetTrackInfo(cdr.track, &info) == 0;
				if (ok)
				{
					CdvdBcd::ToBcdMsf(info.lsn + 150, &cdr.trackAddress[0], &cdr.trackAddress[1], &cdr.trackAddress[2]);
				}
				cdr.result[1] = cdr.trackAddress[2];
				cdr.result[2] = cdr.trackAddress[1];
				cdr.result[3] = cdr.trackAddress[0];
				if (ok)
					return INT_ACKNOWLEDGE;
				cdr.result[0] |= DRIVE_ERROR;
				return INT_DISK_ERROR;
			}
			case 0x15:
			case 0x16:
			case 0x1A:
			case 0x1E:
				CdRomAnswer(1);
				// The follow-up step is the command plus 0x20: 0x15 leads to 0x35, 0x16 to 0x36,
				// 0x1A to 0x3A and 0x1E to 0x3E. A new command in this group needs a case for that
				// step too.
				cdr.pendingStep = static_cast<uint8_t>(step + 0x20);
				cdr.stepDelay = STEP_DELAY;
				return INT_ACKNOWLEDGE;
			case 0x19:
				switch (cdr.parameters[0])
				{
					case 0x20: SetResultBytes({0x98, 0x06, 0x10, 0xC3}); break;
					case 0x22: SetResultText("for Euro"); break;
					case 0x23:
					case 0x24: SetResultText("CXD2940Q"); break;
					default: break;
				}
				return INT_ACKNOWLEDGE;
			case 0x29:
				// 0xDD masks out the motor and reading bits and the motor bit is put straight
				// back, so 0x22 becomes 0x02.
				cdr.driveStatus = static_cast<uint8_t>((cdr.driveStatus & 0xDD) | DRIVE_MOTOR_ON);
				SetResult(1, cdr.driveStatus);
				return INT_COMPLETE;
			case 0x2A:
				SetResult(1, cdr.driveStatus);
				return INT_COMPLETE;
			case 0x35:
			case 0x36:
			case 0x3E:
				CdRomAnswer(1);
				return INT_COMPLETE;
			case 0x3A:
				SetResultBytes({0x00, 0x80, 0x00, 0x00, 'N', 'D', 'R', 'A'});
				return INT_COMPLETE;
			case STEP_READ_START:
				// Returning 0 leaves the interrupt status clear, and CommandEvent then raises
				// nothing.
				if (!cdr.reading)
					return 0;
				CdRomAnswer(1);
				// Started before the first sector event is scheduled, which gives the access layer
				// one sector interval to fetch before ReadEvent collects.
				PS1CdRom::StartRead();
				psxScheduleEvent(IopEvt_CdromRead, ScaledSectorInterval());
				return INT_ACKNOWLEDGE;
			default:
				return INT_COMPLETE;
		}
	}

	// Takes the started sector from the access layer into the sector buffer; the layer's answer.
	int FetchSector()
	{
		// Mode 1 delivers 2340 bytes; the destination is sized for any mode.
		std::array<uint8_t, CDVD_SECTOR_BUFFER_SIZE> sector;
		int result;
		// While the answer is -2 the CPU thread polls here, so ReadEvent goes on only with a final
		// result.
		while ((result = cdvdGetTrackBuffer(sector.data())) == -2)
		{
			std::this_thread::yield();
			_mm_pause();
		}
		// Only a successful fetch reaches the record. The block is 2340 bytes, so the last 12
		// bytes of the 2352-byte buffer keep what they held.
		if (result == 0)
			std::memcpy(cdr.sectorBuffer, sector.data(), cdvdReadModeBlockSize(READ_MODE));
		return result;
	}

	bool UsableRecord(const Cd1ControllerState& record)
	{
		// The limits are inclusive: a position equal to the buffer's size is what remains after
		// its last byte was read, and the register code compares before it indexes.
		return record.dataPosition <= PS1CdRom::SECTOR_BUFFER_SIZE && record.parameterCount <= sizeof(record.parameters) &&
			   record.parameterPosition <= sizeof(record.parameters) && record.resultCount <= sizeof(record.result) &&
			   record.resultPosition <= sizeof(record.result);
	}
} // namespace

uint8_t PS1CdRom::ReadStatus()
{
	// Index bits 0-1, bit 2 and the busy bit come from control, bits 3 and 4 are always set, and
	// bits 5 and 6 are worked out afresh. Index 1 with a result waiting and no data gives 0x20 |
	// 0x01 | 0x18 = 0x39.
	const uint8_t value = static_cast<uint8_t>((cdr.resultReady ? 0x20 : 0) | (cdr.control & 0x87) | 0x18 |
											   (cdr.dataBusy ? 0x40 : 0));
	cdr.control = value;
	return value;
}

uint8_t PS1CdRom::ReadResult()
{
	if (!cdr.resultReady || !(cdr.control & 1))
		return 0;
	if (cdr.resultPosition >= sizeof(cdr.result))
	{
		cdr.resultReady = 0;
		return 0;
	}
	const uint8_t value = cdr.result[cdr.resultPosition++];
	// Taking the last byte drops resultReady, and status bit 5 with it; later reads answer 0 until
	// a step or sector fills the FIFO again.
	if (cdr.resultPosition >= cdr.resultCount)
		cdr.resultReady = 0;
	return value;
}

uint8_t PS1CdRom::ReadData()
{
	if (cdr.dataReady == 0)
		return 0;
	// The position stops at the end of the buffer; reads past it answer 0.
	if (cdr.dataPosition >= SECTOR_BUFFER_SIZE)
		return 0;
	return cdr.sectorBuffer[cdr.dataPosition++];
}

uint8_t PS1CdRom::ReadInterruptFlags()
{
	if (cdr.interruptStatus == 0)
		return 0;
	// With index bit 0 set, the top three bits are added to the status, so an acknowledge reads as
	// 0xE3.
	return (cdr.control & 1) ? static_cast<uint8_t>(cdr.interruptStatus | 0xE0) : 0xFF;
}

uint8_t PS1CdRom::ReadRegister(uint32_t index)
{
	switch (index & 3)
	{
		case 0: return ReadStatus();
		case 1: return ReadResult();
		case 2: return ReadData();
		default: return ReadInterruptFlags();
	}
}

void PS1CdRom::WriteRegister(uint32_t index, uint8_t value)
{
	switch (index & 3)
	{
		case 0:
			// The old index bits are replaced while the upper six bits are kept, so choosing an
			// index does not lose the busy bit: 0x80 with a write of 1 becomes 0x81.
			cdr.control = static_cast<uint8_t>(value | (cdr.control & 0xFC));
			if (value == 0)
			{
				cdr.parameterCount = 0;
				cdr.parameterPosition = 0;
				cdr.resultReady = 0;
			}
			return;
		case 1:
			if (!(cdr.control & 1))
				WriteCommand(value);
			return;
		case 2:
			if (cdr.control & 1)
			{
				if (value == 7)
				{
					cdr.parameterCount = 0;
					cdr.parameterPosition = 0;
					cdr.resultReady = 0;
					cdr.control = 0;
				}
				else
				{
					cdr.interruptMask = value;
				}
			}
			else if (cdr.parameterCount < sizeof(cdr.parameters))
			{
				// A ninth parameter is dropped, since the check above keeps the count within the 8
				// bytes.
				cdr.parameters[cdr.parameterCount++] = value;
			}
			return;
		default:
			if (value == 0x80)
			{
				// A data request while data is already ready is ignored.
				if (!(cdr.control & 1) && cdr.dataReady == 0)
				{
					cdr.dataReady = 1;
					// 12 skips the 4-byte header and the 8-byte sub-header, so the game starts at
					// the sector's data; in whole-sector mode it gets those bytes as well.
					cdr.dataPosition = (cdr.mode & MODE_WHOLE_SECTOR) ? 0 : 12;
				}
			}
			else if (value == 7 && (cdr.control & 1))
			{
				Acknowledge();
			}
			return;
	}
}

void PS1CdRom::WriteCommand(uint8_t command)
{
	cdr.command = command;
	cdr.dataBusy = 0;
	cdr.control |= CONTROL_BUSY;
	// Drops a status the game never acknowledged, which would otherwise make CommandEvent put this
	// command off.
	cdr.interruptStatus = 0;

	switch (command)
	{
		case 0x00:
		case 0x01:
		case 0x07:
		case 0x0F:
		case 0x10:
		case 0x11:
		case 0x13:
		case 0x14:
		case 0x19:
		case 0x1A:
		case 0x1E:
			ScheduleStep(command, STEP_DELAY);
			return;
		case 0x02:
			SetLocation();
			ScheduleStep(command, STEP_DELAY);
			return;
		case 0x03:
			if (cdr.setLocationPending)
			{
				std::memcpy(cdr.seekLocation, cdr.setLocation, 4);
				cdr.setLocationPending = 0;
			}
			cdr.play = 1;
			cdr.reading = 2;
			cdr.driveStatus &= static_cast<uint8_t>(~DRIVE_ERROR);
			cdr.dataReady = 255;
			ScheduleStep(command, s_seek_delay);
			s_seek_delay = SEEK_DELAY_AFTER_USE;
			return;
		case 0x04:
			// The count stops at 170: 169 still moves on, 170 stays.
			if (cdr.currentTrack <= 169)
				cdr.currentTrack++;
			ScheduleStep(command, STEP_DELAY);
			return;
		case 0x05:
			if (cdr.currentTrack > 1)
				cdr.currentTrack--;
			ScheduleStep(command, STEP_DELAY);
			return;
		case 0x06:
		case 0x1B:
			// An event left from an earlier read would otherwise fire during the seek and pass
			// ReadEvent's check, because reading is set again just below.
			CancelSectorEvent();
			cdr.reading = (command == 0x06) ? 1 : 2;
			cdr.driveStatus &= static_cast<uint8_t>(~DRIVE_ERROR);
			// Any value but 0 makes register 3 ignore a data request, until ReadEvent delivers the
			// first sector and sets 0.
			cdr.dataReady = 255;
			ScheduleStep(STEP_READ_START, s_seek_delay);
			s_seek_delay = SEEK_DELAY_AFTER_USE;
			return;
		case 0x08:
		case 0x0A:
		case 0x1C:
			StopAudio();
			StopReading();
			ScheduleStep(command, STEP_DELAY);
			return;
		case 0x09:
			StopAudio();
			StopReading();
			ScheduleStep(command, PAUSE_DELAY);
			return;
		case 0x0B:
		case 0x0C:
			cdr.muteFlag = (command == 0x0C) ? 1 : 0;
			ScheduleStep(command, STEP_DELAY);
			return;
		case 0x0D:
			cdr.file = cdr.parameters[0];
			cdr.channel = cdr.parameters[1];
			ScheduleStep(command, STEP_DELAY);
			return;
		case 0x0E:
			cdr.mode = cdr.parameters[0];
			if (cdr.mode & MODE_AUDIO)
			{
				StopAudio();
				cdvd.discType = static_cast<uint8_t>(CdvdDiscType::PS1CDWithAudio);
			}
			// 75 sectors a second for each step of speed. A clock of 33868800 Hz at speed 1 gives
			// 451584 cycles, or 225792 once the double-speed bit halves it.
			s_sector_interval = static_cast<int32_t>(iopClockHz / (DriveSpeed() * 75));
			ScheduleStep(command, STEP_DELAY);
			return;
		case 0x15:
		case 0x16:
			std::memcpy(cdr.seekLocation, cdr.setLocation, 4);
			ScheduleStep(command, s_seek_delay);
			s_seek_delay = SEEK_DELAY_AFTER_USE;
			return;
		default:
			Console::WriteLn("Unknown CD Cmd: %x\n", command);
			return;
	}
}

void PS1CdRom::CommandEvent()
{
	if (cdr.interruptStatus != 0)
	{
		// A status not yet acknowledged must not be overwritten, so the step stays pending and is
		// tried again later.
		psxScheduleEvent(IopEvt_Cdrom, INTERRUPT_RETRY_DELAY);
		return;
	}
	const uint8_t step = cdr.pendingStep;
	// Cleared before CompleteStep runs, because that may store a follow-up step here for
	// Acknowledge to schedule.
	cdr.pendingStep = NO_STEP;
	cdr.control &= static_cast<uint8_t>(~CONTROL_BUSY);
	if (step == NO_STEP)
		return;

	cdr.interruptStatus = CompleteStep(step);
	// The mask holds back only the interrupt line: the status is set either way, and a game can
	// poll it through register 3.
	if (cdr.interruptStatus != 0 && cdr.interruptMask != MASK_NO_COMMAND_IRQ)
		iopIntcIrq(2);
}

void PS1CdRom::StartRead()
{
	// The address is kept in BCD because step 0x11 answers from it; a retry and a loaded state
	// also ask for this sector again.
	for (int i = 0; i < 3; i++)
		cdr.previousAddress[i] = ToBcd(cdr.setLocation[i]);
	const int32_t sector = MsfToFrames(cdr.setLocation) - 150;
	if (EmuConfig.CdvdVerboseReads)
		Console::WriteLn("CD Read Sector %x", sector);
	// Tells only whether the read was started. At 0, ReadEvent goes on to collect the sector.
	cdr.readResult = cdvdStartTrackRead(static_cast<uint32_t>(sector), READ_MODE);
}

void PS1CdRom::ReadEvent()
{
	if (!cdr.reading)
		return;
	if (cdr.interruptStatus != 0)
	{
		// Nothing has been fetched or moved on yet, so a slow acknowledge delays the sector
		// without losing it.
		psxScheduleEvent(IopEvt_CdromRead, SECTOR_RETRY_DELAY);
		return;
	}

	cdr.dataBusy = 1;
	// 0x9F clears the reading and seeking bits before reading is set again: 0x42 becomes 0x22.
	cdr.driveStatus = static_cast<uint8_t>((cdr.driveStatus & 0x9F) | DRIVE_READING);
	SetResult(1, cdr.driveStatus);

	if (cdr.readResult == 0)
		cdr.readResult = FetchSector();
	if (cdr.readResult != 0)
	{
		Console::Error("CD err");
		std::memset(cdr.sectorBuffer, 0, sizeof(cdr.sectorBuffer));
		cdr.interruptStatus = INT_DISK_ERROR;
		cdr.driveStatus |= DRIVE_ERROR;
		// SetResult copied the status before the error bit was added, so the first result byte is
		// written again.
		cdr.result[0] = cdr.driveStatus;
		// Neither address has moved on, so the same sector is asked for and the next event tries
		// it again.
		cdr.readResult = cdvdStartTrackRead(static_cast<uint32_t>(PreviousAddressSector()), READ_MODE);
		psxScheduleEvent(IopEvt_CdromRead, ScaledSectorInterval());
		return;
	}

	cdr.interruptStatus = INT_DATA_READY;
	// Has to come before StartRead below, which reads wherever setLocation points.
	AdvanceSetLocation();
	// The game must ask for each sector anew through register 3, which also sets dataPosition back
	// to its start.
	cdr.dataReady = 0;

	// Sub-header byte 2 (the submode) with its end-of-file bit.
	if ((cdr.sectorBuffer[6] & 0x80) && (cdr.mode & MODE_AUTO_PAUSE))
	{
		Console::WriteLn("CD AutoPausing Read");
		// No further sector event is scheduled. The pause step waits for the acknowledge of this
		// data interrupt.
		cdr.pendingStep = 0x09;
		cdr.stepDelay = STEP_DELAY;
	}
	else
	{
		StartRead();
		psxScheduleEvent(IopEvt_CdromRead, ScaledSectorInterval());
	}
	iopIntcIrq(2);
}

void PS1CdRom::Reset()
{
	cdr = {};
	cdr.currentTrack = 1;
	cdr.file = 1;
	cdr.channel = 1;
	// The two delays lie outside cdr, so clearing the record does not reach them.
	s_seek_delay = SEEK_DELAY_INITIAL;
	s_sector_interval = static_cast<int32_t>((iopClockHz / 1757) * 2);
}

void PS1CdRom::SetSectorReadRate(int32_t speed)
{
	s_sector_interval = static_cast<int32_t>(iopClockHz / (std::max<int32_t>(speed, 1) * 75));
}

void PS1CdRom::DmaRead(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	switch (chcr)
	{
		case 0x11000000:
		case 0x11400100:
		{
			if (!cdr.dataReady)
			{
				Console::WriteLn("*** DMA 3 *** NOT READY");
				break;
			}
			const uint32_t ram_size = SysMemory::GetIOPRAMSize();
			// Wraps the address into IOP RAM, which works only while the RAM size is a power of
			// two.
			const uint32_t address = madr & (ram_size - 1);
			const uint32_t position = std::min<uint32_t>(cdr.dataPosition, SECTOR_BUFFER_SIZE);
			// Neither past the end of the sector buffer nor past the end of IOP RAM.
			const uint32_t bytes = std::min({(bcr & 0xFFFF) * 4, SECTOR_BUFFER_SIZE - position, ram_size - address});
			std::memcpy(iopMem + address, cdr.sectorBuffer + position, bytes);
			// The CPU core is told which memory changed, in words rounded up: 10 bytes count as 3
			// words.
			if (iopActiveCpu && bytes != 0)
				iopActiveCpu->Clear(address, (bytes + 3) / 4);
			// A later transfer carries on from here. A bcr of 0x200 words from position 12 copies
			// 2048 bytes and leaves 2060.
			cdr.dataPosition = position + bytes;
			break;
		}
		case 0x41000200:
			cdvdDmaRead(madr, bcr, chcr);
			return;
		default:
			break;
	}
	// Also reached when nothing was copied, so a game waiting for the channel to finish is not
	// left hanging. The 0x41000200 case returns earlier and does not end the channel here.
	EndCdRomDma();
}

bool PS1CdRom::Freeze(SaveStateBase& state)
{
	if (!state.FreezeTag("cdrom"))
		return false;
	// Loading goes into a copy, so cdr is replaced only after the whole record was read and
	// checked.
	Cd1ControllerState record = cdr;
	if (!state.FreezeMem(&record, sizeof(record)) || !state.IsOkay())
		return false;
	if (state.IsSaving())
		return true;

	if (!UsableRecord(record))
	{
		Console::Error("Savestate data corruption detected: the PS1 CD-ROM's record is out of range.");
		state.SetError();
		return false;
	}
	cdr = record;
	// The reader behind the access layer lost the sector it was fetching: ask for it again (unless
	// the read has not started yet, which its start step does).
	if (cdr.reading && cdr.pendingStep != STEP_READ_START)
		cdr.readResult = cdvdStartTrackRead(static_cast<uint32_t>(PreviousAddressSector()), READ_MODE);
	return true;
}
