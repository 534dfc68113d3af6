// The ATA command set: dispatch, each command's effect, SMART, the console maker's vendor command and
// the identify data.

#include "core/DEV9/ATA/ATA.h"

#include "common/Console.h"
#include "core/DEV9/DEV9.h"

#include <algorithm>
#include <cstring>

// Every command passes through here in a fixed order: the previous transfer is dropped, a pending
// write error is reported, 48-bit opcodes are screened, and only then is the opcode dispatched.
// Each handler finishes the command itself or leaves that to the data path or to Async, so nothing
// is completed here after the switch.
void ATA::ExecCmd(uint8_t command)
{
	EndTransfer();

	// A write the write thread could not complete fails the next command.
	if (IO_TakeDeferredError())
	{
		Console::Error("DEV9: ATA: Reporting an earlier image write error");
		// Taking the error also clears it, so one or more failed writes cost the guest a single
		// command. That command is not carried out: the guest has to issue it again.
		CmdNoDataAbort();
		return;
	}

	// These opcodes exist only with 48-bit addressing. Open turns that on for images above
	// 0x1FFFFFFE00 bytes, which is 0x0FFFFFFF sectors of 512, so a disk of exactly that many
	// sectors still refuses them. The check covers 0xEA too, although it shares its handler with
	// 0xE7.
	const bool needs48 = command == 0x24 || command == 0x25 || command == 0x29 || command == 0x35 ||
						 command == 0x42 || command == 0xEA;
	if (needs48 && !m_lba48Supported)
	{
		HDD_Unk();
		return;
	}
	switch (command)
	{
		case 0x00: HDD_Nop(); break;
		case 0x10: HDD_Recalibrate(); break;
		case 0x20: HDD_ReadPio(false, false); break;
		case 0x24: HDD_ReadPio(true, false); break;
		case 0x25: HDD_ReadDMA(true); break;
		case 0x29: HDD_ReadPio(true, true); break;
		case 0x35: HDD_WriteDMA(true); break;
		case 0x40: HDD_ReadVerifySectors(false); break;
		case 0x42: HDD_ReadVerifySectors(true); break;
		case 0x70: HDD_SeekCmd(); break;
		case 0x8E: HDD_SCE(); break;
		case 0x90: HDD_Diagnostic(); break;
		case 0x91: HDD_InitDevParameters(); break;
		case 0xB0: HDD_Smart(); break;
		case 0xC4: HDD_ReadPio(false, true); break;
		case 0xC6: HDD_SetMultipleMode(); break;
		case 0xC8: HDD_ReadDMA(false); break;
		case 0xCA: HDD_WriteDMA(false); break;
		case 0xE1: HDD_IdleImmediate(); break;
		case 0xE3: HDD_Idle(); break;
		case 0xE7:
		case 0xEA: HDD_FlushCache(); break;
		case 0xEC: HddidentifyDevice(); break;
		case 0xEF: HDD_SetFeatures(); break;
		default: HDD_Unk(); break;
	}
}

void ATA::HDD_Unk()
{
	Console::Error("DEV9: ATA: Unknown cmd %x", m_regCommand);
	// The abort is reported whatever PreCmd answers. On true the error register is overwritten,
	// leaving ABRT alone; on false the bit is added to what is already there.
	if (PreCmd())
		m_regError = ATA_ERR_ABORT;
	else
		m_regError |= ATA_ERR_ABORT;
	m_regStatus |= ATA_STAT_ERR;
	PostCmdNoData();
}

// NOP ends in an abort by definition, so ERR with ABRT is its normal result.
void ATA::HDD_Nop()
{
	if (!PreCmd())
		return;
	m_regError |= ATA_ERR_ABORT;
	// Carries the present SEEK bit over to the next status read: +1 if it is set, -1 if it is
	// clear.
	m_pendingSeekComplete = (m_regStatus & ATA_STAT_SEEK) ? 1 : -1;
	m_regStatus &= ~ATA_STAT_BUSY;
	m_regStatus |= ATA_STAT_ERR;
	m_pendingInterrupt = true;
	RaiseInterrupt();
}

void ATA::HDD_Recalibrate()
{
	if (!PreCmd())
		return;
	m_lba48 = false;
	// Keeps the device and addressing-mode bits and clears the low four, which hold the head or
	// the top LBA bits.
	m_regSelect &= 0xF0;
	m_regHcyl = 0;
	m_regLcyl = 0;
	// Sectors count from 1 in CHS addressing but from 0 in LBA. Select 0xE5 becomes 0xE0 with
	// sector 0, while 0xA5 becomes 0xA0 with sector 1.
	m_regSector = (m_regSelect & 0x40) ? 0 : 1;
	m_regStatus &= ~ATA_STAT_BUSY;
	m_regStatus |= ATA_STAT_SEEK;
	m_pendingInterrupt = true;
	RaiseInterrupt();
}

void ATA::HDD_ReadPio(bool isLBA48, bool isMultiple)
{
	if (!PreCmd())
		return;
	m_sectorsPerInterrupt = isMultiple ? m_curMultipleSectorsSetting : 1;
	// HDD_SetMultipleMode stores a count of 0 without complaint, so a multiple read has to be
	// refused here: there would be no block size to transfer by.
	if (m_sectorsPerInterrupt == 0)
	{
		CmdNoDataAbort();
		return;
	}
	m_nsector = HDD_SectorCount(isLBA48);
	m_regStatus &= ~ATA_STAT_SEEK;
	if (HDD_CanSeek())
	{
		m_regStatus |= ATA_STAT_SEEK;
		HDD_ReadSync(false);
		return;
	}
	m_regStatus |= ATA_STAT_ERR;
	// Makes the next status read show SEEK off, matching the address that was not found.
	m_pendingSeekComplete = -1;
	m_regError |= ATA_ERR_ID;
	PostCmdNoData();
}

bool ATA::HDD_SeekForDMA()
{
	m_regStatus &= ~ATA_STAT_SEEK;
	if (!HDD_CanSeek())
	{
		const int64_t lba = HDD_GetLBA();
		Console::Error("DEV9: ATA: Transfer from invalid LBA %lu", static_cast<unsigned long>(lba < 0 ? 0 : lba));
		// Marks the transfer as refused. The command is also completed below, so on false a caller
		// must return without touching the status or raising another interrupt.
		m_nsector = -1;
		m_regStatus |= ATA_STAT_ERR;
		m_pendingSeekComplete = -1;
		m_regError |= ATA_ERR_ID;
		PostCmdNoData();
		return false;
	}
	m_regStatus |= ATA_STAT_SEEK;
	return true;
}

void ATA::HDD_ReadDMA(bool isLBA48)
{
	if (!PreCmd())
		return;
	Console::VerboseWriteLn(isLBA48 ? "DEV9: HDD_ReadDMA48" : "DEV9: HDD_ReadDMA");
	m_nsector = HDD_SectorCount(isLBA48);
	if (!HDD_SeekForDMA())
		return;
	HDD_ReadSync(true);
}

void ATA::HDD_WriteDMA(bool isLBA48)
{
	if (!PreCmd())
		return;
	Console::VerboseWriteLn(isLBA48 ? "DEV9: HDD_WriteDMA48" : "DEV9: HDD_WriteDMA");
	m_nsector = HDD_SectorCount(isLBA48);
	if (!HDD_SeekForDMA())
		return;
	if (!HDD_CanAssessOrSetError())
		return;

	m_nsectorLeft = m_nsector;
	// The buffer takes the whole transfer, not one sector: 256 sectors need 131072 bytes.
	m_currentWriteLength = static_cast<uint32_t>(m_nsector) * 512;
	m_currentWrite = std::make_unique<uint8_t[]>(m_currentWriteLength);
	// Holds the first sector of the write, not a count. It is fixed now, so the write's target
	// does not depend on the task file afterwards.
	m_currentWriteSectors = static_cast<uint64_t>(HDD_GetLBA());
	m_wrTransferred = 0;
	m_regStatus |= ATA_STAT_DRQ;
	m_regStatus &= ~ATA_STAT_BUSY;
	m_dmaReady = true;
	// Called last, once the buffer, the progress counter, DRQ and m_dmaReady are all in place for
	// the FIFO's side of the transfer.
	DEV9FifoTransfer();
}

// Checks addresses only. No sector is read from the image, so a host read error does not show up
// here.
void ATA::HDD_ReadVerifySectors(bool isLBA48)
{
	if (!PreCmd())
		return;
	m_nsector = HDD_SectorCount(isLBA48);
	m_regStatus &= ~ATA_STAT_SEEK;
	if (HDD_CanSeek())
		m_regStatus |= ATA_STAT_SEEK;
	else
	{
		m_regStatus |= ATA_STAT_ERR;
		m_pendingSeekComplete = -1;
		m_regError |= ATA_ERR_AMNF;
	}
	if (!HDD_CanAssessOrSetError())
		return;
	m_regStatus &= ~ATA_STAT_BUSY;
	m_pendingInterrupt = true;
	RaiseInterrupt();
}

void ATA::HDD_SeekCmd()
{
	if (!PreCmd())
		return;
	// The command has no 48-bit form, so a flag left by an earlier 48-bit command is cleared
	// before the address is checked.
	m_lba48 = false;
	m_regStatus &= ~ATA_STAT_SEEK;
	if (HDD_CanSeek())
		m_regStatus |= ATA_STAT_SEEK;
	else
	{
		m_regStatus |= ATA_STAT_ERR;
		m_pendingSeekComplete = -1;
		m_regError |= ATA_ERR_ID;
	}
	m_regStatus &= ~ATA_STAT_BUSY;
	m_pendingInterrupt = true;
	RaiseInterrupt();
}

void ATA::HDD_SCE()
{
	Console::VerboseWriteLn("DEV9: HDD_SCE SONY-SPECIFIC SECURITY CONTROL COMMAND %x", m_regFeature);
	switch (m_regFeature)
	{
		case 0xEC:
			PreCmd();
			// The single 512-byte block is the whole answer, so no handler is set to follow it
			// with another.
			m_pioDRQEndTransferFunc = nullptr;
			DRQCmdPIODataToHost(m_hddInfo.data(), 512, 0, 512, true);
			break;
		case 0x20:
		case 0x30:
		case 0xF1:
		case 0xF2:
		case 0xF3:
		case 0xF4:
		case 0xF5:
			Console::Error("DEV9: ATA: SCE command %x not implemented", m_regFeature);
			CmdNoDataAbort();
			break;
		default:
			Console::Error("DEV9: ATA: Unknown SCE command %x", m_regFeature);
			CmdNoDataAbort();
			break;
	}
}

// Takes its result from the end of a hard reset, without the PreCmd and PostCmdNoData steps other
// commands use.
void ATA::HDD_Diagnostic()
{
	ResetEnd(true);
}

void ATA::HDD_InitDevParameters()
{
	// The answer is ignored, so the geometry is set even when PreCmd returns false.
	PreCmd();
	// A count of 0 is stored as it is; BuildIdentifyData then reports a current geometry of all
	// zeros.
	m_curSectors = m_regNsector;
	m_curHeads = static_cast<uint8_t>((m_regSelect & 0x07) + 1);
	PostCmdNoData();
}

void ATA::HDD_SetMultipleMode()
{
	if (!PreCmd())
		return;
	// Stored unchecked. The value sets the block size of later multiple reads and appears in
	// identify word 59.
	m_curMultipleSectorsSetting = m_regNsector;
	PostCmdNoData();
}

void ATA::HDD_IdleImmediate()
{
	if (!PreCmd())
		return;
	PostCmdNoData();
}

void ATA::HDD_Idle()
{
	if (!PreCmd())
		return;
	// The timer code is not linear: 240 gives 1200 s in steps of 5, then 241 gives 1800 s and 251
	// gives 19800 s in steps of half an hour. The result is only logged; no timer is started.
	const int v = m_regNsector;
	int seconds;
	if (v == 0)
		seconds = 0;
	else if (v <= 240)
		seconds = v * 5;
	else if (v <= 251)
		seconds = (v - 240) * 1800;
	else if (v == 252)
		seconds = 1260;
	else if (v == 253)
		seconds = 36000;
	else if (v == 254)
		seconds = -1;
	else
		seconds = 1275;
	Console::VerboseWriteLn("DEV9: HDD_Idle for %is", seconds);
	PostCmdNoData();
}

void ATA::HDD_FlushCache()
{
	if (!PreCmd())
		return;
	Console::VerboseWriteLn("DEV9: HDD_FlushCache");
	// Completed by Async once the queue is empty and the write thread has finished its last entry
	// (at once when there is nothing to write).
	if (!WriteQueueEmpty())
		m_regStatus |= ATA_STAT_SEEK;
	// The command stays open until the flush is done. Calling Async directly lets an already empty
	// queue complete without waiting for the next periodic call.
	m_awaitFlush = true;
	Async(1);
}

void ATA::HddidentifyDevice()
{
	if (!PreCmd())
		return;
	Console::VerboseWriteLn("DEV9: HddidentifyDevice");
	// Rebuilt for each request, because transfer modes, geometry and feature switches may have
	// changed since Open built the block.
	BuildIdentifyData(m_hddImageSize / 512);
	m_pioDRQEndTransferFunc = nullptr;
	DRQCmdPIODataToHost(m_identifyData.data(), 512, 0, 512, true);
}

void ATA::HDD_SetFeatures()
{
	if (!PreCmd())
		return;
	Console::VerboseWriteLn("DEV9: HDD_SetFeatures");
	switch (m_regFeature)
	{
		case 0x02:
			m_fetWriteCacheEnabled = true;
			PostCmdNoData();
			break;
		case 0x82:
			m_fetWriteCacheEnabled = false;
			// Writes queued while the cache was on must reach the image before the command
			// completes, so it ends the same way as HDD_FlushCache.
			m_awaitFlush = true;
			Async(1);
			break;
		case 0x03:
		{
			// The low three bits are the mode number and the upper five its kind: 0x42 is kind 8,
			// mode 2 (UDMA 2), and 0x22 is kind 4, mode 2 (MDMA 2).
			const int mode = m_regNsector & 0x07;
			switch (m_regNsector >> 3)
			{
				case 0x00:
					Console::VerboseWriteLn("DEV9: PIO Default");
					m_pioMode = 4;
					m_mdmaMode = -1;
					m_udmaMode = -1;
					break;
				case 0x01:
					Console::VerboseWriteLn("DEV9: PIO Mode %i", mode);
					m_pioMode = mode;
					m_mdmaMode = -1;
					m_udmaMode = -1;
					break;
				case 0x04:
					Console::VerboseWriteLn("DEV9: MDMA Mode %i", mode);
					// At most one DMA kind is selected at a time, so choosing one sets the other
					// to -1. The PIO mode is kept.
					m_mdmaMode = mode;
					m_udmaMode = -1;
					break;
				case 0x08:
					Console::VerboseWriteLn("DEV9: UDMA Mode %i", mode);
					m_mdmaMode = -1;
					m_udmaMode = mode;
					break;
				default:
					Console::Error("DEV9: ATA: Unknown transfer mode");
					CmdNoDataAbort();
					break;
			}
			PostCmdNoData();
			break;
		}
		default:
			Console::Error("DEV9: ATA: Unknown feature mode");
			PostCmdNoData();
			break;
	}
}

// The healthy pair C2/4F is also the key HDD_Smart demands, so a good result leaves the registers
// ready for another SMART command. After the failure pair the guest must write the key again.
void ATA::SMART_SetStatusRegisters()
{
	if (m_smartErrors)
	{
		m_regHcyl = 0x2C;
		m_regLcyl = 0xF4;
	}
	else
	{
		m_regHcyl = 0xC2;
		m_regLcyl = 0x4F;
	}
}

void ATA::HDD_Smart()
{
	Console::VerboseWriteLn("DEV9: HDD_Smart");
	if (!(m_regStatus & ATA_STAT_READY))
		return;
	// Enabling (0xD8) is accepted while SMART is off; otherwise it could never be switched back
	// on.
	if (m_regHcyl != 0xC2 || m_regLcyl != 0x4F || (!m_fetSmartEnabled && m_regFeature != 0xD8))
	{
		CmdNoDataAbort();
		return;
	}
	switch (m_regFeature)
	{
		case 0xD0:
			Console::Error("DEV9: ATA: SMART_READ_DATA Not Implemented");
			CmdNoDataAbort();
			break;
		case 0xD1:
			Console::Error("DEV9: ATA: SMART_READ_THRESH Not Implemented");
			CmdNoDataAbort();
			break;
		case 0xD5:
			Console::Error("DEV9: ATA: SMART_READ_LOG Not Implemented");
			CmdNoDataAbort();
			break;
		case 0xD2:
			PreCmd();
			switch (m_regSector)
			{
				case 0x00:
					m_smartAttrAutosave = false;
					PostCmdNoData();
					break;
				case 0xF1:
					m_smartAttrAutosave = true;
					PostCmdNoData();
					break;
				default:
					Console::Error("DEV9: ATA: Unknown SMART_ATTR_AUTOSAVE command %x", m_regSector);
					CmdNoDataAbort();
					break;
			}
			break;
		case 0xD3:
			PreCmd();
			PostCmdNoData();
			break;
		case 0xD4:
		{
			PreCmd();
			// The count runs from 1 to 21 and then returns to 1; it is 0 only before the first
			// test.
			const auto advance = [this] {
				m_smartSelfTestCount++;
				if (m_smartSelfTestCount > 21)
					m_smartSelfTestCount = 1;
			};
			switch (m_regSector)
			{
				case 0:
				case 1:
				case 2:
					advance();
					PostCmdNoData();
					break;
				// These two also put the outcome in the cylinder registers, which the tests above
				// leave alone. All of them finish at once.
				case 0x81:
				case 0x82:
					advance();
					PreCmd();
					SMART_SetStatusRegisters();
					PostCmdNoData();
					break;
				// Tests end within their own command, so there is never a running one to stop.
				case 0x7F:
					PostCmdNoData();
					break;
				default:
					CmdNoDataAbort();
					break;
			}
			break;
		}
		case 0xD8:
			PreCmd();
			m_fetSmartEnabled = true;
			PostCmdNoData();
			break;
		case 0xD9:
			PreCmd();
			m_fetSmartEnabled = false;
			PostCmdNoData();
			break;
		case 0xDA:
			PreCmd();
			SMART_SetStatusRegisters();
			PostCmdNoData();
			break;
		default:
			Console::Error("DEV9: ATA: Unknown SMART command %x", m_regFeature);
			CmdNoDataAbort();
			break;
	}
}

// --- Identify data ----------------------------------------------------------------------------

namespace
{
	// Stores the low byte first: 0x1234 in word 60 puts 0x34 at byte 120 and 0x12 at byte 121.
	void PutWord(std::array<uint8_t, 512>& data, int word, uint16_t value)
	{
		data[word * 2] = static_cast<uint8_t>(value);
		data[word * 2 + 1] = static_cast<uint8_t>(value >> 8);
	}

	// The length is in bytes, two per word. Shorter text is padded with spaces, longer text is
	// cut, and no terminator is written.
	void PutText(std::array<uint8_t, 512>& data, int word, const char* text, size_t length)
	{
		const size_t n = std::strlen(text);
		for (size_t i = 0; i < length; i++)
			data[word * 2 + i] = i < n ? static_cast<uint8_t>(text[i]) : ' ';
	}
} // namespace

void ATA::BuildIdentifyData(uint64_t sectors)
{
	// Clearing starts at byte 14 because words 0 to 6 are all written below. A word that is only
	// set conditionally must lie in the cleared part, or an old value would survive.
	std::fill(m_identifyData.begin() + 14, m_identifyData.end(), 0);

	const uint64_t limit = m_lba48Supported ? 0xFFFFFFFFFFFFull : 0x0FFFFFFFull;
	const uint64_t s = std::min(sectors, limit);
	Console::VerboseWriteLn("DEV9: ATA: HddSize : %i", static_cast<int>(s / 2048));
	Console::VerboseWriteLn("DEV9: ATA: sizeSectors : %i", static_cast<int>(s));

	// The CHS limit is 16383 cylinders of 16 heads and 63 sectors, so word 1 stops at 16383 on
	// larger disks.
	const uint64_t chs_sectors = std::min<uint64_t>(s, 16514064);
	// A geometry of 0 heads or 0 sectors per track has no cylinders: the current geometry words
	// read 0.
	const bool geometry = m_curHeads != 0 && m_curSectors != 0;
	// Small geometries would overflow the 16-bit word: 1 head and 1 sector would give 16514064
	// cylinders, which is held at 65535.
	m_curCylinders = geometry ? static_cast<uint16_t>(std::min<uint64_t>(chs_sectors / m_curHeads / m_curSectors, 0xFFFF)) : 0;

	auto& d = m_identifyData;
	PutWord(d, 0, 0x0040);
	PutWord(d, 1, static_cast<uint16_t>(chs_sectors / 1008));
	PutWord(d, 2, 0xC837);
	PutWord(d, 3, 16);
	PutWord(d, 4, 0x7E00);
	PutWord(d, 5, 0x0200);
	PutWord(d, 6, 63);
	PutText(d, 10, "KORVU-DEV9-ATA-HDD", 20);
	PutText(d, 23, "FIRM100", 8);
	PutText(d, 27, "KORVU-DEV9-ATA-HDD", 40);
	PutWord(d, 47, 0x8080);
	PutWord(d, 49, 0x0B00);
	PutWord(d, 50, 0x4000);
	PutWord(d, 51, m_pioMode < 3 ? 0x0200 : static_cast<uint16_t>(m_pioMode << 8));
	PutWord(d, 53, 0x0007);
	PutWord(d, 54, m_curCylinders);
	PutWord(d, 55, geometry ? m_curHeads : 0);
	PutWord(d, 56, geometry ? m_curSectors : 0);
	// Cannot overflow, as the product never exceeds chs_sectors. The default geometry on a large
	// disk gives 0xFBFC10, stored as 0xFC10 and 0x00FB.
	const uint32_t cur_capacity = static_cast<uint32_t>(m_curCylinders) * m_curHeads * m_curSectors;
	PutWord(d, 57, static_cast<uint16_t>(cur_capacity));
	PutWord(d, 58, static_cast<uint16_t>(cur_capacity >> 16));
	PutWord(d, 59, static_cast<uint16_t>(0x0100 | m_curMultipleSectorsSetting));
	// Stays at the 28-bit maximum on larger disks, whose full size goes in words 100 to 103.
	const uint32_t lba28 = static_cast<uint32_t>(std::min<uint64_t>(s, 0x0FFFFFFF));
	PutWord(d, 60, static_cast<uint16_t>(lba28));
	PutWord(d, 61, static_cast<uint16_t>(lba28 >> 16));
	// The low byte lists the supported modes and the high byte flags the selected one: MDMA 2
	// gives 0x0407, and -1 leaves the high byte 0. Word 88 does the same for UDMA.
	PutWord(d, 63, static_cast<uint16_t>(0x0007 | (m_mdmaMode >= 0 ? (0x0100 << m_mdmaMode) : 0)));
	PutWord(d, 64, 0x0003);
	for (int w = 65; w <= 68; w++)
		PutWord(d, w, 120);
	PutWord(d, 80, 0x0070);
	PutWord(d, 81, 0x0018);
	PutWord(d, 82, 0x4021);
	PutWord(d, 83, static_cast<uint16_t>(0x7000 | (m_lba48Supported ? 1 << 10 : 0)));
	PutWord(d, 84, 0x4003);
	// Reports the switches as they stand now, so changes made by HDD_SetFeatures and HDD_Smart
	// show in the next identify block.
	PutWord(d, 85, static_cast<uint16_t>(0x4000 | (m_fetSmartEnabled ? 1 : 0) | (m_fetSecurityEnabled ? 1 << 1 : 0) |
										 (m_fetWriteCacheEnabled ? 1 << 5 : 0) |
										 (m_fetHostProtectedAreaEnabled ? 1 << 10 : 0)));
	PutWord(d, 86, static_cast<uint16_t>(0x3000 | (m_lba48Supported ? 1 << 10 : 0)));
	PutWord(d, 87, 0x4003);
	PutWord(d, 88, static_cast<uint16_t>(0x007F | (m_udmaMode >= 0 ? (0x0100 << m_udmaMode) : 0)));
	PutWord(d, 93, (m_regSelect & 0x10) ? 0x4300 : 0x400B);
	if (m_lba48Supported)
	{
		for (int i = 0; i < 4; i++)
			PutWord(d, 100 + i, static_cast<uint16_t>(s >> (16 * i)));
	}
	PutWord(d, 106, 0x4000);

	// Integrity word: signature, and a checksum that makes the block sum to 0.
	d[510] = 0xA5;
	// The sum wraps at 256, so a total of 0x3A gives a last byte of 0xC6. This step must stay
	// last: any word changed after it breaks the checksum.
	uint8_t sum = 0;
	for (int i = 0; i < 511; i++)
		sum += d[i];
	d[511] = static_cast<uint8_t>(-sum);
}
