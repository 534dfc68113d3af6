// The CD/DVD drive: registers, N-commands, seek and read timing, sector delivery through IOP DMA
// channel 3, the tray, reset and the "cdvd" save-state section.

#include "core/CDVD/Cdvd.h"

#include "common/Console.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdBcd.h"
#include "core/Config.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SaveStateBase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

// The state shared by everything below. cdvdResetState clears it with memset and cdvdFreeze saves
// it as raw bytes, so it may hold plain values only, with no pointers or owning objects.
CdvdDriveState cdvd;
// Hooks may be left unset; FastBootInProgress tests its hook before calling it.
CdvdDriveHooks cdvdHooks;

namespace
{
	// The sector the last read fetched, as the read mode delivered it.
	std::array<uint8_t, CDVD_SECTOR_BUFFER_SIZE> s_sector_buffer{};

	// Bits of intrFlags. The program acknowledges one by writing it to register 0x08.
	constexpr uint8_t IRQ_COMPLETE = 0x01;
	constexpr uint8_t IRQ_MEDIUM_CHANGED = 0x08;

	// Bit 0x40 lets IssueNCommand accept a command, bit 0x80 lets an abort be requested, and bit
	// 0x01 marks an error. NCMD_TRAY_OPENED has none of the three, so commands are refused in that
	// state.
	constexpr uint8_t NCMD_READY = 0x4C;
	constexpr uint8_t NCMD_BUSY = 0x8C;
	constexpr uint8_t NCMD_ERROR = 0x4D;
	constexpr uint8_t NCMD_TRAY_OPENED = 0x0C;

	// The reading, paused and seeking values all contain the spinning bit 0x02; the tray bit
	// stands alone.
	constexpr uint8_t STATUS_TRAY_OPEN = 0x01;
	constexpr uint8_t STATUS_SPINNING = 0x02;
	constexpr uint8_t STATUS_READING = 0x06;
	constexpr uint8_t STATUS_PAUSED = 0x0A;
	constexpr uint8_t STATUS_SEEKING = 0x12;

	// What cdvdActionEvent has to finish when its delay is over. ACTION_ERROR has no case there
	// and takes the default, which reports the failure.
	enum : uint8_t
	{
		ACTION_NONE = 0,
		ACTION_SEEK = 1,
		ACTION_STANDBY = 2,
		ACTION_STOP = 3,
		ACTION_ERROR = 4,
	};

	// Fast CDVD halves the read delays in this range.
	constexpr int32_t FAST_MIN = 2;
	// One cycle below the long seek of StartSeek (3686400), so that seek keeps its full length
	// while the short one, 1105920, can be halved to 552960.
	constexpr int32_t FAST_MAX = 3686399;

	constexpr uint32_t DVD_SECTORS_PER_POSITION = 2298496;
	constexpr uint32_t CD_SECTORS_PER_POSITION = 360000;

	// Parameter bytes each N-command takes; -1: any number.
	constexpr int8_t NCMD_PARAM_LENGTH[16] = {0, 0, 0, 0, 0, 4, 11, 11, 11, 1, -1, -1, -1, 2, 11, 1};

	bool IsDvdMedium()
	{
		return cdvdIsDVDType(static_cast<CdvdDiscType>(cdvd.discType));
	}

	// The medium kinds whose head position counts in DVD sectors (the video DVD type excepted).
	bool IsDvdPositionMedium()
	{
		return cdvd.discType == 0x03 || cdvd.discType == 0x04 || cdvd.discType == 0x14;
	}

	// The sticky status gathers every state passed through here. Code that must not leave such a
	// trace, such as the end of a stop, writes driveStatus directly.
	void SetDriveStatus(uint8_t status)
	{
		cdvd.driveStatus = status;
		cdvd.stickyStatus |= status;
	}

	// An event id is a bit number in pendingEvents, so cancelling means clearing that bit; nothing
	// happens if the event was not pending.
	void CancelEvent(uint32_t id)
	{
		iopRegs.pendingEvents &= ~(1u << id);
	}

	bool EventPending(uint32_t id)
	{
		return (iopRegs.pendingEvents & (1u << id)) != 0;
	}

	int32_t FastCdvdDelay(int32_t delay)
	{
		// Delays outside the range pass unchanged, so a delay of 1 is not cut to 0.
		if (EmuConfig.Speedhacks.fastCDVD && delay >= FAST_MIN && delay <= FAST_MAX)
			return static_cast<int32_t>(static_cast<float>(delay) * 0.5f);
		return delay;
	}

	void ScheduleRead(int32_t delay)
	{
		psxScheduleEvent(IopEvt_CdvdRead, FastCdvdDelay(delay));
	}

	void ScheduleSectorReady(int32_t delay)
	{
		psxScheduleEvent(IopEvt_CdvdSectorReady, FastCdvdDelay(delay));
	}

	// An event already on its way keeps its time. Scheduling it again would push back the sector
	// that is being read ahead.
	void ScheduleSectorReadyUnlessPending(int32_t delay)
	{
		if (!EventPending(IopEvt_CdvdSectorReady))
			ScheduleSectorReady(delay);
	}

	// A zero delay finishes the action before this returns, so callers cannot count on the action
	// still being open afterwards. Fast CDVD does not shorten this delay.
	void ScheduleAction(int32_t delay)
	{
		if (delay != 0)
			psxScheduleEvent(IopEvt_Cdvd, delay);
		else
			cdvdActionEvent();
	}

	// Twelve cycles for each 32-bit word: a block of 2048 bytes takes 512 * 12 = 6144 cycles.
	int32_t TransferTime()
	{
		return (cdvd.blockSize / 4) * 12;
	}

	// Where the head's position counts from on this medium, and the span of one position unit.
	void PositionBase(uint32_t* origin, uint32_t* span)
	{
		*origin = 0;
		*span = CD_SECTORS_PER_POSITION;
		if (!IsDvdPositionMedium())
			return;
		*span = DVD_SECTORS_PER_POSITION;
		int32_t dual_layer = 0;
		uint32_t layer1_start = 0;
		cdvdGetDualLayerInfo(&dual_layer, &layer1_start);
		// On the second layer the position counts from that layer's first sector, so it starts
		// again at 0.
		if (dual_layer > 0 && cdvd.seekTarget >= layer1_start)
			*origin = layer1_start;
	}

	// A fraction of the span: sector 180000 on a CD gives 0.5. It is taken from seekTarget and not
	// from currentSector, so seekTarget must be set before any timing is computed.
	float HeadPosition()
	{
		uint32_t origin, span;
		PositionBase(&origin, &span);
		return static_cast<float>(cdvd.seekTarget - origin) / static_cast<float>(span);
	}

	// Bit 0x80 of the spindle control selects CAV (constant rotation); without it the drive runs
	// in CLV (constant data rate).
	bool IsCav()
	{
		return (cdvd.spindleControl & 0x80) != 0;
	}

	// In CAV the rotation depends on the speed alone, such as 4 * 1515 = 6060 for a DVD. In CLV
	// the speed is capped and the disc turns slower further out: a DVD at speed 4 makes 1.6 * 1515
	// * 1.4 = 3393.6 rotations at position 0 and 1939.2 at position 1.
	float RotationsPerMinute(bool dvd, bool with_cap_and_position)
	{
		const float base = dvd ? 1515.0f : 497.0f;
		const float cap = dvd ? 1.6f : 10.3f;
		const float speed = static_cast<float>(cdvd.speed);
		if (IsCav() || !with_cap_and_position)
			return base * speed;
		return std::min(speed, cap) * base * (HeadPosition() * -0.6f + 1.0f + 0.4f);
	}

	// Cycles per millisecond times milliseconds per rotation: 3000 rotations per minute are 50 a
	// second, or 20 ms each.
	float CyclesPerRotation(float rpm)
	{
		return (static_cast<float>(iopClockHz) / 1000.0f) * (1000.0f / (rpm / 60.0f));
	}

	// One rotation at the present speed.
	int32_t RotationTime(bool dvd)
	{
		return static_cast<int32_t>(CyclesPerRotation(RotationsPerMinute(dvd, true)));
	}

	// In CAV the data rate grows with the position, from 0.4 of the full rate at 0 to the full
	// rate at 1. In CLV it is fixed by the capped speed: a DVD at speed 4 delivers 1.6 * 675 =
	// 1080 sectors a second.
	int32_t SectorTime(bool dvd)
	{
		const float per_second = dvd ? 675.0f : 75.0f;
		const float clock = static_cast<float>(iopClockHz);
		if (IsCav())
			return static_cast<int32_t>(
				clock / (per_second * static_cast<float>(cdvd.speed) * (HeadPosition() * 0.6f + 0.4f)));
		const float cap = dvd ? 1.6f : 10.3f;
		return static_cast<int32_t>(clock / (std::min(static_cast<float>(cdvd.speed), cap) * per_second));
	}

	// Half a rotation of the loaded medium: the wait for the sector to come under the head.
	int32_t HalfRotation()
	{
		const bool dvd = IsDvdMedium();
		const float rpm = IsCav() ? RotationsPerMinute(dvd, false) : RotationsPerMinute(dvd, true);
		const int64_t cycles = static_cast<int64_t>(CyclesPerRotation(rpm));
		return static_cast<int32_t>((cycles >> 1) & 0x7FFFFFFF);
	}

	// The delay of a read that needs no rotational wait. If no sector-ready event is pending, one
	// is scheduled and its sector time is added. With base 0, a sector time of 1000 and 2048-byte
	// blocks the result is 6144 with an event pending and 7144 without.
	int32_t BufferedFinish(int32_t base)
	{
		int32_t t = base;
		if (!EventPending(IopEvt_CdvdSectorReady))
		{
			ScheduleSectorReady(base + cdvd.sectorTime);
			t = base + cdvd.sectorTime;
		}
		return t + TransferTime();
	}

	// The delay when the sector must first come round under the head. A plain seek ends there and
	// leaves the buffer empty. A read adds the sector itself and its transfer, so the sector-ready
	// event it schedules is due one transfer time before the read.
	int32_t LatencyFinish(int32_t base)
	{
		int32_t total = base + HalfRotation();
		if (cdvd.action == ACTION_SEEK)
		{
			cdvd.sectorsBuffered = 0;
			CancelEvent(IopEvt_CdvdSectorReady);
			return total;
		}
		total += cdvd.sectorTime;
		ScheduleSectorReadyUnlessPending(total);
		return total + TransferTime();
	}

	// Moves the head toward target; the cycles until its first sector is ready.
	int32_t StartSeek(uint32_t target, bool dvd, bool speed_change)
	{
		// Computed in 64 bits because the difference of two unsigned sector numbers would wrap on
		// a backward seek. Ten sectors back and ten forward both give 10.
		const uint32_t distance = static_cast<uint32_t>(
			std::abs(static_cast<int64_t>(target) - static_cast<int64_t>(cdvd.currentSector)));
		cdvd.ncmdStatus = NCMD_BUSY;
		cdvd.seekDone = 0;
		cdvd.trackReadPending = 1;
		// Has to precede the two timing calls below, which read the head position from seekTarget.
		cdvd.seekTarget = target;
		// Kept before it is overwritten, since the spin time below depends on the difference
		// between the old and new rotation.
		const int32_t old_rotation = cdvd.rotationTime;
		cdvd.rotationTime = RotationTime(dvd);
		cdvd.sectorTime = SectorTime(dvd);

		int32_t spin = 0;
		if (speed_change && cdvd.spinning)
		{
			const float clock = static_cast<float>(iopClockHz);
			// Both rotation times are turned back into rotations per minute. The change costs
			// about 0.055 ms for each one, so a change of 1000 takes about 55 ms.
			const float change = std::fabs(clock / static_cast<float>(cdvd.rotationTime) * 60.0f -
											 clock / static_cast<float>(old_rotation) * 60.0f);
			spin = static_cast<int32_t>(change * 0.054950494f * (clock / 1000.0f));
			cdvd.sectorsBuffered = 0;
			CancelEvent(IopEvt_CdvdSectorReady);
		}

		SetDriveStatus(STATUS_SEEKING);

		int32_t base;
		if (!cdvd.spinning)
		{
			// Starting a stopped disc takes a third of a second whatever the distance. The spin
			// term is 0 here, as it is computed only for a spinning disc.
			const int32_t seek = static_cast<int32_t>(iopClockHz / 3);
			cdvd.spinning = 1;
			cdvd.sectorsBuffered = 0;
			ScheduleSectorReadyUnlessPending(seek + cdvd.sectorTime);
			base = seek + spin;
		}
		else if (distance >= (dvd ? 16u : 8u))
		{
			cdvd.sectorsBuffered = 0;
			CancelEvent(IopEvt_CdvdSectorReady);
			// From 16 sectors on a DVD, or 8 on a CD, the head has to jump. A DVD jump of 5000
			// sectors takes the short time and one of 20000 the long time. This path returns
			// without adding a rotational wait.
			const int32_t seek = (distance < (dvd ? 14764u : 4371u)) ? 1105920 : 3686400;
			ScheduleSectorReadyUnlessPending(seek + spin);
			return seek + spin;
		}
		else if (cdvd.action == ACTION_SEEK || spin != 0)
		{
			base = spin;
		}
		else if (target != cdvd.currentSector)
		{
			// A short move stays within the data read ahead: with 10 sectors buffered and a
			// distance of 3, 7 remain. A distance that reaches the buffered count empties the
			// buffer.
			if (distance < cdvd.sectorsBuffered)
			{
				cdvd.sectorsBuffered -= static_cast<uint8_t>(distance);
			}
			else
			{
				cdvd.sectorsBuffered = 0;
				CancelEvent(IopEvt_CdvdSectorReady);
			}
			base = 0;
		}
		else
		{
			// The head is on the sector already.
			cdvd.driveStatus = STATUS_READING;
			// 0x16 combines the bits of STATUS_READING and STATUS_SEEKING.
			cdvd.stickyStatus |= 0x16;
			// Marks the arrival as done, so cdvdReadEvent skips its own arrival step, which would
			// reset the same fields.
			cdvd.seekDone = 1;
			cdvd.trackReadPending = 1;
			cdvd.retryCount = 0;
			// A buffered sector costs its transfer, one on its way costs the rest of its wait as
			// well, and otherwise the disc has to turn to it.
			if (cdvd.sectorsBuffered)
				return TransferTime();
			if (EventPending(IopEvt_CdvdSectorReady))
				return BufferedFinish(static_cast<int32_t>(psxPendingEventCycles(IopEvt_CdvdSectorReady)) + TransferTime());
			return LatencyFinish(0);
		}

		// A read with distance 0 gets here after a spin-up or a speed change and needs no wait for
		// the sector to come round.
		if ((cdvd.action != ACTION_SEEK && distance == 0) || cdvd.sectorsBuffered)
			return BufferedFinish(base);
		return LatencyFinish(base);
	}

	void Complete()
	{
		cdvdRaiseIrq(IRQ_COMPLETE);
	}

	void EndDmaChannel3()
	{
		// The busy bit is cleared before the interrupt is raised, so the interrupt finds the
		// channel finished.
		iopDmaChannel(3).chcr &= ~IopDmaBits::CHCR_BUSY;
		psxDmaInterrupt(3);
	}

	// Hands the buffered sector to DMA channel 3; false when the channel cannot take it.
	bool TransferSector()
	{
		// The low half of bcr is the words per block and the high half the number of blocks still
		// wanted. Success moves the channel on by one sector; on failure the sector stays in
		// s_sector_buffer for another try.
		IopDmaChannel& ch = iopDmaChannel(3);
		const uint32_t words = ch.bcr & 0xFFFF;
		const uint32_t blocks = ch.bcr >> 16;
		const uint32_t size = static_cast<uint32_t>(cdvd.blockSize);
		// The channel must have room for a whole sector: 32 words by 16 blocks is exactly 2048
		// bytes. The product needs 64 bits. A word count of 0 is caught here too, which keeps the
		// division below from dividing by zero.
		if (static_cast<uint64_t>(words) * blocks * 4 < size)
		{
			if (ch.chcr & IopDmaBits::CHCR_BUSY)
				EndDmaChannel3();
			return false;
		}
		// An idle channel is no error: cdvdReadEvent notes that it waits, and cdvdDmaRead starts
		// it again.
		if (!(ch.chcr & IopDmaBits::CHCR_BUSY))
			return false;

		// A DVD block wraps the 2048 data bytes in a 12-byte header and 4 closing bytes. The first
		// header byte tells the layer and the next three hold a sector number, high byte first.
		if (size == 2064)
		{
			std::array<uint8_t, 2064> block{};
			int32_t dual_layer = 0;
			uint32_t layer1_start = 0;
			cdvdGetDualLayerInfo(&dual_layer, &layer1_start);
			uint32_t field;
			if (dual_layer == 2 && cdvd.currentSector >= layer1_start)
			{
				block[0] = 0x21;
				field = 0xFFFD0000u - layer1_start;
			}
			else if (dual_layer == 1 && cdvd.currentSector >= layer1_start)
			{
				block[0] = 0x21;
				// The numbering starts again at 0x30000 with the first sector of the second layer.
				field = cdvd.currentSector - layer1_start + 0x30000;
			}
			else
			{
				block[0] = 0x20;
				// Sector 16 becomes 0x30010, stored as the bytes 03 00 10.
				field = cdvd.currentSector + 0x30000;
			}
			block[1] = static_cast<uint8_t>(field >> 16);
			block[2] = static_cast<uint8_t>(field >> 8);
			block[3] = static_cast<uint8_t>(field);
			// The bytes not written here or above stay zero from the initialisation.
			std::memcpy(block.data() + 12, s_sector_buffer.data(), 2048);
			iopMemWriteRamWrapped(ch.madr, block.data(), size);
		}
		else
		{
			iopMemWriteRamWrapped(ch.madr, s_sector_buffer.data(), size);
		}

		// Tells the CPU core which memory changed, counted in words. It must run before madr
		// advances, since it needs the start of the block just written.
		if (iopActiveCpu)
			iopActiveCpu->Clear(ch.madr, size / 4);
		ch.madr += size;
		// With 32 words a block, a 2048-byte sector uses up 2048 / 128 = 16 blocks. The room check
		// above keeps this from exceeding the blocks left.
		const uint32_t consumed = size / (words * 4);
		const uint32_t left = blocks - consumed;
		ch.bcr = (ch.bcr & 0xFFFF) | (left << 16);
		// The channel stays busy while blocks remain, so one DMA request can span several sectors.
		if (left == 0)
			EndDmaChannel3();
		return true;
	}

	void DetectMedium()
	{
		cdvd.discType = static_cast<uint8_t>(cdvdDetectDisc());
		if (cdvd.discType != 0)
		{
			CdvdTrackInfo info = {};
			// The position reported for track 0 serves as the end of the disc. With no disc, or
			// when the lookup fails, maxSector keeps its former value.
			if (cdvdGetTrackInfo(0, &info) == 0)
				cdvd.maxSector = info.lsn;
		}
	}

	bool FastBootInProgress()
	{
		return cdvdHooks.is_fast_boot_in_progress && cdvdHooks.is_fast_boot_in_progress();
	}

	// Drive readiness after the tray settled.
	void TraySettled()
	{
		// With the tray state back at 0 the disc type register reports the detected type itself.
		cdvd.trayState = 0;
		cdvd.ncmdStatus = NCMD_READY;
		SetDriveStatus(STATUS_PAUSED);
		if (cdvdGetSourceType() != CdvdSourceType::NoDisc)
			Console::WriteLn("Media ready to use");
	}

	enum class ReadKind
	{
		CD,
		Audio,
		DVD,
	};

	// Parameters arrive as single bytes; memcpy joins four of them without needing the array to be
	// aligned. For reads, word 0 is the first sector and word 1 the sector count.
	uint32_t ParamWord(uint32_t index)
	{
		uint32_t value;
		std::memcpy(&value, cdvd.ncmdParams + index * 4, 4);
		return value;
	}

	// The drive looks busy for now. The failure shows when cdvdActionEvent runs, so the caller
	// still has to set errorCode and schedule that event.
	void FailReadSetup()
	{
		cdvd.action = ACTION_ERROR;
		SetDriveStatus(STATUS_SEEKING);
		cdvd.ncmdStatus = NCMD_BUSY;
	}

	// Decodes and checks the parameters first, then starts the seek and the source's read. The
	// data itself is delivered later, by cdvdReadEvent.
	void StartRead(ReadKind kind)
	{
		const bool dvd_medium = IsDvdMedium();
		// A CD read is accepted on either medium. The other two kinds fail at once on the wrong
		// one, before any drive state changes.
		if ((kind == ReadKind::Audio && dvd_medium) || (kind == ReadKind::DVD && !dvd_medium))
		{
			Console::Error("CDVD: DVD Read when CD Error");
			cdvd.ncmdStatus = NCMD_ERROR;
			cdvd.errorCode = 0x14;
			Complete();
			return;
		}

		cdvd.seekTarget = ParamWord(0);
		cdvd.sectorCount = static_cast<int32_t>(ParamWord(1));
		cdvd.retryMax = cdvd.ncmdParams[8] ? cdvd.ncmdParams[8] : 256;
		// Needed twice: to put the setting back when a parameter is bad, and to notice a switch
		// from CAV to CLV.
		const uint32_t old_control = cdvd.spindleControl;

		const uint8_t s = cdvd.ncmdParams[9];
		// Low bits of zero ask for the default speed while the CAV bit is kept: 0x80 becomes 0x85
		// on a CD, which selects speed 24, and 0x83 on a DVD, which selects speed 4.
		if ((s & 0x3F) == 0)
		{
			uint32_t fallback = 3;
			if (kind == ReadKind::Audio || (kind == ReadKind::CD && !dvd_medium))
				fallback = 5;
			cdvd.spindleControl = (s & 0x80u) | fallback;
		}
		else
		{
			cdvd.spindleControl = s;
		}
		if (s & 0x40)
		{
			Console::Warning(kind == ReadKind::CD	  ? "CDVD: CD Read using Nominal switch from CAV to CLV, unhandled" :
							 kind == ReadKind::Audio ? "CDVD: CDDA Read using Nominal switch from CAV to CLV, unhandled" :
													   "CDVD: DVD Read using Nominal switch from CAV to CLV, unhandled");
		}

		bool ok = true;
		const uint32_t code = cdvd.spindleControl & 7;
		if (kind == ReadKind::DVD)
		{
			switch (code)
			{
				case 1: cdvd.speed = 1; break;
				case 2: cdvd.speed = 2; break;
				case 3: cdvd.speed = 4; break;
				default:
					Console::Error("Unknown CDVD Read Speed SpindleCtrl=%x", cdvd.spindleControl);
					ok = false;
					break;
			}
		}
		else
		{
			switch (code)
			{
				case 1: cdvd.speed = 1; break;
				case 2: cdvd.speed = 2; break;
				case 3: cdvd.speed = 4; break;
				case 4:
				case 5:
					// Codes 4 and 5 stand for the CD speeds 12 and 24, which a DVD medium does not
					// accept.
					if (kind == ReadKind::CD && dvd_medium)
					{
						Console::Error("CDVD Read invalid DVD Speed %d", code);
						ok = false;
					}
					else
					{
						cdvd.speed = (code == 4) ? 12 : 24;
					}
					break;
				default:
					Console::Error("Unknown CDVD Read Speed SpindleCtrl=%x", cdvd.spindleControl);
					ok = false;
					break;
			}
		}

		if (ok)
		{
			const uint8_t format = cdvd.ncmdParams[10];
			// The block size is what the DMA channel receives for each sector, and the read mode
			// is what the source is asked for. The two must be set as a pair.
			switch (kind)
			{
				case ReadKind::CD:
					if (dvd_medium && format != 0)
						ok = false;
					else if (format == 0)
						cdvd.blockSize = 2048, cdvd.readMode = 3;
					else if (format == 1)
						cdvd.blockSize = 2328, cdvd.readMode = 2;
					else if (format == 2)
						cdvd.blockSize = 2340, cdvd.readMode = 1;
					else
						ok = false;
					break;
				case ReadKind::Audio:
					if (format == 0)
						cdvd.blockSize = 2352, cdvd.readMode = 0;
					else if (format == 1)
						cdvd.blockSize = 2368, cdvd.readMode = 4;
					else
						ok = false;
					break;
				case ReadKind::DVD:
					// Larger than the 2048 data bytes that the same read mode gives a CD read;
					// TransferSector adds the other 16.
					cdvd.blockSize = 2064;
					cdvd.readMode = 3;
					ok = (format == 0);
					break;
			}
		}

		if (!ok)
		{
			Console::Error(kind == ReadKind::CD	   ? "CDVD: CD Read Bad Parameter Error" :
						   kind == ReadKind::Audio ? "CDVD: CDDA Read Bad Parameter Error" :
													 "CDVD: DVD Read Bad Parameter Error");
			// A refused command must not change the spindle setting that later reads compare
			// against.
			cdvd.spindleControl = old_control;
			FailReadSetup();
			cdvd.errorCode = 0x22;
			ScheduleAction(cdvd.blockSize * 12);
			return;
		}

		// Audio reads skip these checks. cdvdReadEvent stops them at the end of the disc and
		// completes them if the count is not positive.
		if (kind != ReadKind::Audio)
		{
			bool in_range = true;
			// The count is signed, so a parameter of 0x80000000 or more is refused as negative.
			if (cdvd.sectorCount <= 0)
			{
				Console::Error("Bad Sector Count Error");
				cdvd.errorCode = 0x21;
				in_range = false;
			}
			else if (cdvd.seekTarget >= cdvd.maxSector)
			{
				Console::Error("Error reading past end of disc");
				cdvd.errorCode = 0x30;
				in_range = false;
			}
			if (!in_range)
			{
				FailReadSetup();
				ScheduleAction(RotationTime(dvd_medium));
				return;
			}
		}

		if (EmuConfig.CdvdVerboseReads)
		{
			const char* const mode = IsCav() ? "CAV" : "CLV";
			switch (kind)
			{
				case ReadKind::CD:
					Console::WriteLn("CDRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) Spindle=%x",
						cdvd.seekTarget, cdvd.sectorCount, cdvd.blockSize, cdvd.speed, mode, cdvd.spindleControl);
					break;
				case ReadKind::Audio:
					Console::WriteLn("CdAudioRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) Spindle=%x",
						cdvd.currentSector, cdvd.sectorCount, cdvd.blockSize, cdvd.speed, mode, cdvd.spindleControl);
					break;
				case ReadKind::DVD:
					Console::WriteLn("DvdRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) SpindleCtrl=%x",
						cdvd.seekTarget, cdvd.sectorCount, cdvd.blockSize, cdvd.speed, mode, cdvd.spindleControl);
					break;
			}
		}

		const bool dvd_flag = (kind == ReadKind::DVD) || (kind == ReadKind::CD && dvd_medium);
		// Only the change from CAV to CLV costs spin time; the opposite change is not counted.
		const bool speed_change = !(cdvd.spindleControl & 0x80) && (old_control & 0x80);
		ScheduleRead(StartSeek(cdvd.seekTarget, dvd_flag, speed_change));
		// The source starts reading now, while the emulated seek runs. cdvdReadEvent picks the
		// sector up when the delay is over.
		cdvd.readResult = cdvdStartTrackRead(cdvd.seekTarget, cdvd.readMode);
		cdvd.trackReadPending = 1;
	}

	void ReadTableOfContents()
	{
		Console::WriteLn("CDGetToc Param[0]=%d, Param[1]=%d", cdvd.ncmdParams[0], cdvd.ncmdParams[1]);
		// The table writes what it knows over IOP memory; the bytes it leaves stay as they were.
		std::array<uint8_t, 2048> toc;
		// The table goes straight to the channel's address in memory and not through
		// TransferSector, which is why the channel is ended by hand below.
		const uint32_t address = iopDmaChannel(3).madr;
		iopMemReadRamWrapped(address, toc.data(), static_cast<uint32_t>(toc.size()));
		cdvdGetTOC(toc.data());
		iopMemWriteRamWrapped(address, toc.data(), static_cast<uint32_t>(toc.size()));
		Complete();
		EndDmaChannel3();
		cdvd.ncmdStatus = NCMD_READY;
		SetDriveStatus(STATUS_PAUSED);
		cdvd.sectorsBuffered = 0;
		ScheduleSectorReadyUnlessPending(cdvd.sectorTime);
	}

	void RunNCommand(uint8_t command)
	{
		switch (command)
		{
			case 0x00:
				cdvd.ncmdStatus = NCMD_READY;
				Complete();
				break;
			case 0x01:
				Console::WriteLn("CDVD: Reset NCommand");
				cdvd.ncmdStatus = NCMD_READY;
				cdvd.scmdParamCount = 0;
				cdvd.scmdParamPos = 0;
				cdvd.driveStatus = 0;
				cdvd.spinning = 0;
				std::memset(cdvd.scmdResult, 0, sizeof(cdvd.scmdResult));
				Complete();
				break;
			case 0x02:
				Console::WriteLn("CdStandby : %d", cdvd.ncmd);
				ScheduleAction(StartSeek(0, IsDvdMedium(), false));
				SetDriveStatus(STATUS_SEEKING);
				cdvd.action = ACTION_STANDBY;
				break;
			case 0x03:
				Console::WriteLn("CdStop : %d", cdvd.ncmd);
				cdvd.ncmdStatus = NCMD_BUSY;
				cdvd.sectorsBuffered = 0;
				// Without this a sector already on its way would still be counted into the buffer
				// that was just emptied.
				CancelEvent(IopEvt_CdvdSectorReady);
				SetDriveStatus(STATUS_SPINNING);
				ScheduleAction(static_cast<int32_t>(iopClockHz / 6));
				cdvd.action = ACTION_STOP;
				break;
			case 0x04:
				// The pending action is dropped and the command completes at once. The buffer then
				// fills again from empty.
				CancelEvent(IopEvt_Cdvd);
				cdvd.ncmdStatus = NCMD_READY;
				Complete();
				SetDriveStatus(STATUS_PAUSED);
				cdvd.sectorsBuffered = 0;
				ScheduleSectorReadyUnlessPending(cdvd.sectorTime);
				break;
			case 0x05:
				// Set before StartSeek, because the seek's timing depends on it: a plain seek ends
				// when the head arrives and adds no sector or transfer time.
				cdvd.action = ACTION_SEEK;
				ScheduleAction(StartSeek(ParamWord(0), IsDvdMedium(), false));
				SetDriveStatus(STATUS_SEEKING);
				break;
			case 0x06: StartRead(ReadKind::CD); break;
			case 0x07:
			case 0x0E: StartRead(ReadKind::Audio); break;
			case 0x08: StartRead(ReadKind::DVD); break;
			case 0x09: ReadTableOfContents(); break;
			case 0x0F:
				Console::WriteLn("sceCdChgSpdlCtrl(%d)", cdvd.ncmdParams[0]);
				Complete();
				break;
			default:
				Console::WriteLn("NCMD Unknown %x", command);
				Complete();
				break;
		}
	}

	// Every refusal sets errorCode and the error bit and raises the completion interrupt, so a
	// program waiting for the command gets an answer.
	void IssueNCommand(uint8_t command)
	{
		if (!(cdvd.ncmdStatus & 0x40))
		{
			Console::Error("CDVD: Error drive not ready on command issue");
			cdvd.errorCode = 0x13;
			cdvd.ncmdStatus |= 1;
			Complete();
		}
		else
		{
			cdvd.ncmd = command;
			cdvd.abortPending = 0;
			// Command 0 is let through even with no disc or with the tray open.
			if (command != 0 && (cdvd.discType == 0 || (cdvd.driveStatus & STATUS_TRAY_OPEN)))
			{
				cdvd.errorCode = (cdvd.discType == 0) ? 0x12 : 0x11;
				cdvd.ncmdStatus |= 1;
				Complete();
			}
			else if (command >= 0x10)
			{
				// This case comes before the parameter table is consulted, as the table has just
				// 16 entries.
				Console::Error("CDVD: Error invalid NCMD");
				cdvd.errorCode = 0x10;
				cdvd.ncmdStatus |= 1;
				Complete();
			}
			else if (NCMD_PARAM_LENGTH[command] >= 0 && cdvd.ncmdParamCount != NCMD_PARAM_LENGTH[command])
			{
				Console::Error("CDVD: Error in command parameter length, expecting %d got %d",
					NCMD_PARAM_LENGTH[command], cdvd.ncmdParamCount);
				cdvd.errorCode = 0x22;
				cdvd.ncmdStatus |= 1;
				Complete();
			}
			else
			{
				// The length check has passed by now, so a read command has its 11 bytes and
				// StartRead can use ncmdParams up to index 10.
				RunNCommand(command);
			}
		}
		// The parameters are used up even when the command was refused, so the next command starts
		// with none.
		cdvd.ncmdParamCount = 0;
		cdvd.ncmdParamPos = 0;
	}

	// While a disc is being identified the register shows progress: 0x01 at first, then its
	// general kind (0x02 CD, 0x03 single-layer DVD, 0x04 dual-layer DVD), and the exact type once
	// the tray state is 0.
	uint8_t DiscTypeRegister()
	{
		switch (cdvd.trayState)
		{
			case 0: return cdvd.discType;
			case 1: return 0x01;
			case 2:
				if (cdvd.discType == 0)
					return 0x01;
				if (!IsDvdMedium())
					return 0x02;
				{
					int32_t dual_layer = 0;
					uint32_t layer1_start = 0;
					cdvdGetDualLayerInfo(&dual_layer, &layer1_start);
					return (dual_layer > 0) ? 0x04 : 0x03;
				}
			default: return 0;
		}
	}

	uint8_t SpindleSpeedRegister()
	{
		if (cdvd.trayState != 0 || !cdvd.spinning)
			return 0;
		const bool dvd = IsDvdMedium();
		uint32_t code = cdvd.spindleControl & 0x3F;
		if (code == 0)
			code = dvd ? 3 : 5;
		// Codes count from 0 here, with DVD speeds 16 higher: code 5 on a CD reads as 4 and code 3
		// on a DVD as 18.
		return static_cast<uint8_t>(code + (dvd ? 16 : 0) - 1);
	}

	// The sizes StartRead can choose. A new read format needs its size here too, or save states
	// made during it are refused.
	bool ValidBlockSize(int32_t size)
	{
		switch (size)
		{
			case 2048:
			case 2328:
			case 2340:
			case 2352:
			case 2368:
			case 2064: return true;
			default: return false;
		}
	}

	// The speeds StartRead can set. A speed of 0 must not get in, because SectorTime divides by
	// it.
	bool ValidSpeed(int32_t speed)
	{
		return speed == 1 || speed == 2 || speed == 4 || speed == 12 || speed == 24;
	}

	// The fields that index the drive's buffers or divide its timing.
	bool UsableRecord(const CdvdDriveState& s)
	{
		for (const uint8_t n : {s.ncmdParamCount, s.ncmdParamPos, s.scmdParamCount, s.scmdParamPos, s.scmdResultCount,
				 s.scmdResultPos})
		{
			// 16 itself is valid: it is the position after a full parameter buffer, and
			// cdvdWriteRegister wraps it before storing the next byte.
			if (n > 16)
				return false;
		}
		return s.readMode >= 0 && s.readMode <= 4 && ValidBlockSize(s.blockSize) && ValidSpeed(s.speed);
	}
} // namespace

void cdvdRaiseIrq(uint8_t reasons)
{
	// A reason that is still unacknowledged raises no second interrupt. The program must first
	// clear its bit through register 0x08.
	if (cdvd.intrFlags & reasons)
	{
		Console::Warning("CDVD trying to double issue IRQ %x", reasons);
	}
	else
	{
		iopIntcIrq(2);
		psxSetNextEventDelta(20);
	}
	cdvd.intrFlags |= reasons;
	// A completed command also settles an abort that was requested for it.
	cdvd.abortPending = 0;
}

uint8_t cdvdReadRegister(uint32_t address)
{
	const uint32_t reg = address & 0xFF;
	switch (reg)
	{
		case 0x04: return cdvd.ncmd;
		case 0x05: return cdvd.ncmdStatus;
		case 0x06:
		{
			// Reading the error clears it, so a second read returns 0.
			const uint8_t error = cdvd.errorCode;
			cdvd.errorCode = 0;
			return error;
		}
		case 0x07:
		case 0x15: return 0;
		case 0x08: return cdvd.intrFlags;
		case 0x0A: return cdvd.driveStatus;
		case 0x0B: return cdvd.stickyStatus;
		// 75 sectors make a second and 4500 a minute, so sector 9000 gives 2 here. The position
		// registers are in BCD.
		case 0x0C: return CdvdBcd::ToBcd(static_cast<uint8_t>(cdvd.currentSector / 4500));
		case 0x0D: return CdvdBcd::ToBcd(cdvd.currentSector / 75 % 60 + 2);
		case 0x0E: return CdvdBcd::ToBcd(cdvd.currentSector % 75);
		case 0x0F: return DiscTypeRegister();
		case 0x13: return SpindleSpeedRegister();
		case 0x16: return cdvd.scmd;
		case 0x17: return cdvd.scmdStatus;
		case 0x18: return cdvdReadSCommandResult();
		default:
			Console::WriteLn("IOP Unknown 8bit read from addr 0x1f4020%x", reg);
			return 0xFF;
	}
}

void cdvdWriteRegister(uint32_t address, uint8_t value)
{
	const uint32_t reg = address & 0xFF;
	switch (reg)
	{
		case 0x04: IssueNCommand(value); break;
		case 0x05:
			// A seventeenth byte without a command in between starts the buffer over, which keeps
			// the index within its 16 bytes.
			if (cdvd.ncmdParamPos >= 16)
			{
				Console::Warning("CDVD: NCMD Overflow");
				cdvd.ncmdParamPos = 0;
				cdvd.ncmdParamCount = 0;
			}
			cdvd.ncmdParams[cdvd.ncmdParamPos++] = value;
			cdvd.ncmdParamCount++;
			break;
		case 0x06: cdvd.howTo = value; break;
		case 0x07:
			// An abort is taken only while the drive is busy, and it is just noted here. The next
			// read or action event carries it out.
			if ((cdvd.ncmdStatus & 0x80) && !cdvd.abortPending)
				cdvd.abortPending = 1;
			break;
		// Bits written as 1 are cleared and the rest stay: with 0x09 pending, writing 0x01 leaves
		// 0x08.
		case 0x08: cdvd.intrFlags &= static_cast<uint8_t>(~value); break;
		case 0x09:
			if (value != 0)
				Console::WriteLn("8bit write to addr 0x1f402009 = 0x%x", value);
			break;
		case 0x0A: break;
		case 0x0F: Console::WriteLn("*KORVU*: CDVD TYPE %x", value); break;
		case 0x14:
			Console::WriteLn(value == 0xFE ? "*KORVU*: Unimplemented PS1 mode DISC SPEED = FAST" :
											 "*KORVU*: Unimplemented PS1 mode DISC SPEED = STANDARD");
			break;
		case 0x16: cdvdWriteSCommand(value); break;
		case 0x17: cdvdWriteSCommandParam(value); break;
		case 0x18: Console::WriteLn("*KORVU* SDATAOUT"); break;
		default: Console::WriteLn("IOP Unknown 8bit write to addr 0x1f4020%02x = 0x%x", reg, value); break;
	}
}

void cdvdActionEvent()
{
	uint8_t status = NCMD_READY;
	if (cdvd.abortPending == 1)
	{
		Console::WriteLn("Action Abort %d", cdvd.action);
		cdvd.ncmdStatus = NCMD_ERROR;
		cdvd.errorCode = 0x01;
		SetDriveStatus(STATUS_PAUSED);
		cdvd.waitingForDma = 0;
		cdvd.sectorsBuffered = 0;
		CancelEvent(IopEvt_Cdvd);
		CancelEvent(IopEvt_CdvdSectorReady);
		// The switch below still finishes the action, but with the error status in place of the
		// ready one.
		status = NCMD_ERROR;
	}

	switch (cdvd.action)
	{
		case ACTION_STOP:
			cdvd.spinning = 0;
			cdvd.ncmdStatus = status;
			cdvd.currentSector = 0;
			// Written directly, so the sticky status keeps its bits.
			cdvd.driveStatus = 0;
			break;
		case ACTION_STANDBY:
		case ACTION_SEEK:
			if (cdvd.action == ACTION_STANDBY)
				Console::WriteLn("CDVD Standby Call");
			cdvd.spinning = 1;
			cdvd.ncmdStatus = status;
			// The head counts as moved only now that the seek time has passed.
			cdvd.currentSector = cdvd.seekTarget;
			SetDriveStatus(STATUS_PAUSED);
			if (cdvd.action == ACTION_STANDBY)
				cdvd.sectorsBuffered = 0;
			ScheduleSectorReadyUnlessPending(cdvd.sectorTime);
			break;
		default:
			// Reached by a read that StartRead refused. Its errorCode was set then, and the busy
			// status turns into an error here.
			cdvd.ncmdStatus = NCMD_ERROR;
			SetDriveStatus(STATUS_PAUSED);
			break;
	}
	// A leftover ACTION_SEEK would make the next StartSeek time a read as a plain seek.
	cdvd.action = ACTION_NONE;
	Complete();
}

void cdvdSectorReadyEvent()
{
	// The drive reads ahead by itself: each event adds a sector and schedules the next. The event
	// that brings the count to 16 schedules none, so reading ahead rests until cdvdReadEvent takes
	// a sector out.
	if (cdvd.sectorsBuffered < 15)
	{
		cdvd.sectorsBuffered++;
		ScheduleSectorReadyUnlessPending(cdvd.sectorTime);
		return;
	}
	if (cdvd.sectorsBuffered == 15)
		cdvd.sectorsBuffered = 16;
	if (!cdvd.trackReadPending)
		SetDriveStatus(STATUS_PAUSED);
}

// Handles at most one sector per run, then schedules itself for the next, waits for DMA or
// completes the command.
void cdvdReadEvent()
{
	cdvd.ncmdStatus = NCMD_BUSY;
	SetDriveStatus(STATUS_READING);
	cdvd.waitingForDma = 0;
	// The first run after a seek: the head has now arrived at its target.
	if (cdvd.seekDone == 0)
	{
		cdvd.spinning = 1;
		cdvd.retryCount = 0;
		cdvd.seekDone = 1;
		cdvd.trackReadPending = 1;
		cdvd.currentSector = cdvd.seekTarget;
	}

	if (cdvd.abortPending == 1)
	{
		Console::WriteLn("Read Abort");
		cdvd.ncmdStatus = NCMD_ERROR;
		cdvd.errorCode = 0x01;
		SetDriveStatus(STATUS_PAUSED);
		CancelEvent(IopEvt_CdvdSectorReady);
		cdvd.waitingForDma = 0;
		cdvd.sectorsBuffered = 0;
		Complete();
		return;
	}

	// Also stops a read that starts on the disc and runs over its end: with maxSector 1000, a read
	// of 5 sectors from 998 delivers two and then fails.
	if (cdvd.currentSector >= cdvd.maxSector)
	{
		Console::Error("Read past end of disc Sector %d Max Sector %d", cdvd.currentSector, cdvd.maxSector);
		cdvd.ncmdStatus = NCMD_ERROR;
		cdvd.errorCode = 0x32;
		SetDriveStatus(STATUS_PAUSED);
		cdvd.waitingForDma = 0;
		Complete();
		return;
	}

	if (cdvd.trackReadPending)
	{
		// A result of 0 means that the read was started, so its data can be fetched. The loop
		// holds up emulation until the source is done, so a slow source costs real time but no
		// emulated time.
		if (cdvd.readResult == 0)
		{
			// The source may still be reading: wait for it here.
			while ((cdvd.readResult = cdvdGetTrackBuffer(s_sector_buffer.data())) == -2)
				std::this_thread::yield();
		}
		if (cdvd.readResult == -1)
		{
			cdvd.retryCount++;
			// With a retryMax of 3, the first and second failures start the sector again; the
			// third does not. trackReadPending stays set, so the retry fetches the data anew.
			if (cdvd.retryCount < cdvd.retryMax)
			{
				Console::ErrorFmt("CDVD read err, retrying... (attempt {} of {})", cdvd.retryCount, cdvd.retryMax);
				cdvd.readResult = cdvdStartTrackRead(cdvd.currentSector, cdvd.readMode);
				ScheduleRead(cdvd.sectorTime);
			}
			else
			{
				Console::ErrorFmt("CDVD READ ERROR, sector = {}", cdvd.currentSector);
			}
			return;
		}
		// The sector is in s_sector_buffer now. Later runs that wait for the drive or for DMA must
		// not fetch it again.
		cdvd.trackReadPending = 0;
	}

	if (cdvd.sectorCount > 0 && cdvd.sectorsBuffered > 0)
	{
		if (!TransferSector())
		{
			SetDriveStatus(STATUS_PAUSED);
			// The sector stays buffered, and cdvdDmaRead schedules this event again once the
			// program sets up the channel.
			cdvd.waitingForDma = 1;
			return;
		}
		cdvd.sectorsBuffered--;
		// Taking a sector out makes room to read ahead. It also ensures that a sector-ready event
		// is pending for the wait computed below when the buffer is empty.
		ScheduleSectorReadyUnlessPending(cdvd.sectorTime);
		// Kept in step with currentSector, because the timing takes the head position from
		// seekTarget.
		cdvd.seekTarget++;
		cdvd.currentSector++;
		cdvd.sectorCount--;
		if (cdvd.sectorCount > 0)
		{
			cdvd.retryCount = 0;
			cdvd.trackReadPending = 1;
			// The next sector is requested right away, so the source can work during the delay.
			cdvd.readResult = cdvdStartTrackRead(cdvd.currentSector, cdvd.readMode);
			if (cdvd.sectorsBuffered)
				ScheduleRead(TransferTime());
			else
				ScheduleRead(static_cast<int32_t>(psxPendingEventCycles(IopEvt_CdvdSectorReady)) + TransferTime());
			return;
		}
		Complete();
		cdvd.ncmdStatus = NCMD_READY;
		cdvd.trackReadPending = 0;
		SetDriveStatus(cdvd.sectorsBuffered > 15 ? STATUS_PAUSED : STATUS_READING);
		return;
	}

	if (cdvd.sectorCount > 0)
	{
		// The data is here, but by the drive's timing the sector has not passed under the head
		// yet.
		ScheduleRead(static_cast<int32_t>(psxPendingEventCycles(IopEvt_CdvdSectorReady)) + TransferTime());
		return;
	}

	// Reached with a sector count of zero or less, which completes without delivering anything.
	Complete();
	cdvd.ncmdStatus = NCMD_READY;
	SetDriveStatus(STATUS_PAUSED);
}

void cdvdDmaRead(uint32_t, uint32_t bcr, uint32_t)
{
	// No blocks requested means nothing to wait for, so the channel ends at once.
	if ((bcr >> 16) == 0)
	{
		EndDmaChannel3();
		return;
	}
	// The channel stays busy until the drive has delivered what it asks for.
	if (cdvd.waitingForDma)
		ScheduleRead(TransferTime());
}

// Returns 0x80 if the tray is already open and 0 otherwise. A physical drive goes through
// cdvdOnMediaChange instead of the steps below.
uint8_t cdvdOpenTray()
{
	if (cdvd.driveStatus & STATUS_TRAY_OPEN)
		return 0x80;
	Console::WriteLn("Open virtual disk tray");
	if (cdvdGetSourceType() == CdvdSourceType::PhysicalDisc)
	{
		cdvdOnMediaChange();
		return 0;
	}
	DetectMedium();
	SetDriveStatus(STATUS_TRAY_OPEN);
	cdvd.ncmdStatus = NCMD_TRAY_OPENED;
	cdvd.spinning = 0;
	cdvdRaiseIrq(IRQ_MEDIUM_CHANGED);
	return 0;
}

uint8_t cdvdCloseTray()
{
	if (!(cdvd.driveStatus & STATUS_TRAY_OPEN))
		return 0x80;
	Console::WriteLn("Close virtual disk tray");
	// A fast boot skips the detection steps, so the drive is ready as soon as the tray closes.
	if (FastBootInProgress())
	{
		Console::WriteLn("Media already loaded (fast boot)");
		cdvd.stickyStatus |= STATUS_PAUSED;
		cdvd.driveStatus = STATUS_PAUSED;
		cdvd.ncmdStatus = NCMD_READY;
		cdvd.spinning = 1;
		cdvd.trayCountdown = 0;
		cdvd.trayState = 0;
	}
	else
	{
		Console::WriteLn("Detecting media");
		cdvd.driveStatus = 0;
		cdvd.ncmdStatus = NCMD_BUSY;
		cdvd.spinning = 0;
		// Three ticks in state 1 and two in state 2 follow, so the drive is ready on the fifth
		// call of cdvdTrayTick.
		cdvd.trayCountdown = 3;
		cdvd.trayState = 1;
	}
	DetectMedium();
	return 0;
}

void cdvdOnMediaChange()
{
	// Must come before the detection, which could otherwise answer with the previous disc's type.
	cdvdForgetDiscType();
	DetectMedium();
	const bool disc = cdvd.discType != 0;
	// State 3 means that the old disc is already out, so a disc found now is the new one. If none
	// is found, the drive goes on waiting.
	if (FastBootInProgress() || cdvd.trayState == 3)
	{
		if (!disc)
			return;
		Console::WriteLn("Seeking new media");
		cdvd.ncmdStatus = NCMD_BUSY;
		SetDriveStatus(STATUS_SEEKING);
		cdvd.spinning = 1;
		cdvd.trayState = 1;
		cdvd.trayCountdown = 3;
		return;
	}
	Console::WriteLn("Ejecting media");
	SetDriveStatus(STATUS_TRAY_OPEN);
	cdvd.ncmdStatus = NCMD_BUSY;
	cdvd.trayState = 3;
	cdvd.spinning = 0;
	cdvdRaiseIrq(IRQ_MEDIUM_CHANGED);
	// Without a disc no countdown is started here; a later media change that finds one moves the
	// drive on.
	if (disc)
		cdvd.trayCountdown = 3;
}

// The change itself happens on the next cdvdTrayTick, which finds state 4 and opens the tray.
void cdvdRequestDiscChange()
{
	cdvd.trayCountdown = 1;
	cdvd.trayState = 4;
}

void cdvdTrayTick()
{
	if (cdvd.trayCountdown <= 0)
		return;
	// A state acts just once, on the tick that brings its countdown to 0, and may then set a new
	// countdown.
	if (--cdvd.trayCountdown != 0)
		return;
	switch (cdvd.trayState)
	{
		case 1:
			Console::WriteLn("Seeking new disc");
			SetDriveStatus(STATUS_SEEKING);
			cdvd.trayCountdown = 2;
			cdvd.trayState = 2;
			break;
		case 2:
			cdvd.spinning = 1;
			TraySettled();
			break;
		case 0: TraySettled(); break;
		case 3: cdvdCloseTray(); break;
		case 4:
			cdvdOpenTray();
			if (cdvd.discType != 0 || cdvdGetSourceType() == CdvdSourceType::NoDisc)
			{
				// The tray stays open for three ticks before state 3 closes it, so a program has
				// time to notice the change.
				cdvd.trayCountdown = 3;
				cdvd.trayState = 3;
				Console::WriteLn("Simulating ejected media");
			}
			break;
		default: break;
	}
}

uint8_t cdvdResetState()
{
	std::memset(&cdvd, 0, sizeof(cdvd));
	cdvd.scmdStatus = 0x40;
	cdvd.ncmdStatus = NCMD_READY;
	// The tray has to count as open here, or cdvdCloseTray at the end would return 0x80 without
	// detecting the disc.
	cdvd.driveStatus = STATUS_TRAY_OPEN;
	cdvd.stickyStatus = STATUS_TRAY_OPEN;
	cdvd.blockSize = 2064;
	cdvd.speed = 4;
	// The timing of a DVD in CLV mode: 675 sectors a second times the capped speed of 1.6 is 1080.
	cdvd.sectorTime = static_cast<int32_t>(iopClockHz / 1080);
	// 17.68 ms is one rotation at 3393.6 rotations per minute, the CLV rate of a DVD at position
	// 0.
	cdvd.rotationTime = static_cast<int32_t>((static_cast<float>(iopClockHz) / 1000.0f) * 17.68034f);
	cdvdInitRtc();
	return cdvdCloseTray();
}

bool cdvdFreeze(SaveStateBase& state)
{
	if (!state.FreezeTag("cdvd"))
		return false;
	// Loading goes into a copy, so a record that fails the check leaves the running drive
	// untouched.
	CdvdDriveState record = cdvd;
	if (!state.FreezeMem(&record, sizeof(record)) || !state.IsOkay())
		return false;
	if (state.IsSaving())
		return true;

	// The values are checked before use because they index the parameter buffers and divide the
	// timing.
	if (!UsableRecord(record))
	{
		Console::Error("Savestate data corruption detected: the CD/DVD drive's record is out of range.");
		state.SetError();
		return false;
	}
	cdvd = record;
	// The source's unfinished read is not part of the saved state, so it is started again: at the
	// current sector if the head had arrived, else at the seek target.
	if (cdvd.trackReadPending)
		cdvd.readResult = cdvdStartTrackRead(cdvd.seekDone ? cdvd.currentSector : cdvd.seekTarget, cdvd.readMode);
	return true;
}
