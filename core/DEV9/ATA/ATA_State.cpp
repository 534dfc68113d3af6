// The ATA device's registers, resets, interrupt, addressing and data paths.

#include "core/DEV9/ATA/ATA.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/DEV9/DEV9.h"

#include <algorithm>
#include <cstring>

// Head and tail must name the same entry before the queue is used. The destructor relies on this
// too: it frees the last remaining entry through m_writeTail.
ATA::ATA()
{
	// The write queue starts as one empty sentinel.
	m_writeTail = new WriteQueueEntry();
	m_writeHead.store(m_writeTail);
	HardReset();
}

ATA::~ATA()
{
	if (IsOpen())
		Close();
	if (!WriteQueueEmpty())
		Console::Error("DEV9: Queue not empty");
	IO_DiscardQueue();
	delete m_writeTail;
}

// --- Interrupt --------------------------------------------------------------------------------

void ATA::RaiseInterrupt()
{
	// While interrupts are disabled the request is dropped here. Callers set m_pendingInterrupt
	// beforehand, so enabling interrupts through ATA_R_CONTROL, or selecting device 0 again, can
	// still raise it later.
	if (m_regControlEnableIRQ)
		dev9Irq(ATA_INTR_INTRQ, 1);
}

void ATA::ClearInterrupt()
{
	// Takes down the cause bit alone and leaves m_pendingInterrupt as it is. Selecting device 1
	// can therefore hide the interrupt and selecting device 0 can bring it back; code that
	// acknowledges it clears the flag itself.
	dev9.irqcause &= ~ATA_INTR_INTRQ;
}

// --- Resets -----------------------------------------------------------------------------------

void ATA::ResetBegin()
{
	m_regStatus |= ATA_STAT_BUSY;
	m_regStatus &= ~(ATA_STAT_READY | ATA_STAT_FAULT);
	m_pendingInterrupt = false;
	ClearInterrupt();
}

void ATA::ResetEnd(bool hard)
{
	ResetBegin();
	// The signature of a disk.
	m_regError = 1;
	m_regNsector = 1;
	m_regSector = 1;
	m_regLcyl = 0;
	m_regHcyl = 0;
	// One mask drops BUSY, DRQ and ERR together. With the standard ATA bit values, BUSY plus SEEK
	// (0x90) becomes 0x10, and READY then makes it 0x50.
	m_regStatus &= ATA_STAT_FAULT | ATA_STAT_SEEK | 0x02;
	m_regStatus |= ATA_STAT_READY;
	m_regSelect &= ~0x10;
	if (hard)
	{
		m_pendingInterrupt = true;
		RaiseInterrupt();
	}
}

void ATA::SoftReset()
{
	ResetBegin();
	m_curHeads = 16;
	m_curSectors = 63;
	m_curCylinders = 0;
	m_curMultipleSectorsSetting = 128;
	m_pioMode = 4;
	// A value of -1 means that no UDMA mode is active. With m_udmaMode at 4 a soft reset leaves
	// both DMA modes alone, while HardReset forces MDMA 2 and UDMA -1.
	if (m_udmaMode == -1)
		m_mdmaMode = 2;
	m_regStatus |= ATA_STAT_SEEK;
	m_pendingSeekComplete = 0;
	ResetEnd(false);
	// ATA_R_CONTROL handles its interrupt bit before it calls SoftReset, so a write that carries
	// the reset bit leaves interrupts disabled whatever bit 0x2 said. A later write with 0x2 clear
	// enables them.
	m_regControlEnableIRQ = false;
}

void ATA::HardReset()
{
	ResetBegin();
	m_curMultipleSectorsSetting = 128;
	m_pioMode = 4;
	m_mdmaMode = 2;
	m_udmaMode = -1;
	m_curHeads = 16;
	m_curSectors = 63;
	m_curCylinders = 0;
	m_regStatus |= ATA_STAT_SEEK;
	m_pendingSeekComplete = 0;
	ResetEnd(false);
	m_regControlEnableIRQ = false;
}

// --- Command completion -----------------------------------------------------------------------

bool ATA::PreCmd()
{
	if (!(m_regStatus & ATA_STAT_READY))
		return false;
	// ERR, DRQ and FAULT of the previous command are dropped here; BUSY stays up until one of the
	// completion paths takes it down.
	m_regStatus = (m_regStatus & (ATA_STAT_READY | ATA_STAT_SEEK | 0x04 | 0x02)) | ATA_STAT_BUSY;
	m_regError = 0;
	return true;
}

void ATA::PostCmdNoData()
{
	// BUSY has to fall before the interrupt is raised, or a handler reading the status would still
	// see the command running.
	m_regStatus &= ~ATA_STAT_BUSY;
	m_pendingInterrupt = true;
	RaiseInterrupt();
}

void ATA::CmdNoDataAbort()
{
	// The result is ignored on purpose of the flow: the abort is reported even when the drive was
	// not READY.
	PreCmd();
	m_regError |= ATA_ERR_ABORT;
	// Records the present SEEK state so that status reads report it through the override in
	// Read16, until ATA_R_STATUS is read.
	m_pendingSeekComplete = (m_regStatus & ATA_STAT_SEEK) ? 1 : -1;
	m_regStatus &= ~ATA_STAT_BUSY;
	m_regStatus |= ATA_STAT_ERR;
	m_pendingInterrupt = true;
	RaiseInterrupt();
}

// An image failure ends the command with ERR and ABRT and an interrupt; the transfer is dropped.
void ATA::AbortWithError()
{
	EndTransfer();
	m_regStatus &= ~ATA_STAT_BUSY;
	m_regStatus |= ATA_STAT_ERR;
	m_regError = ATA_ERR_ABORT;
	m_pendingInterrupt = true;
	RaiseInterrupt();
}

// A transfer belongs to the command that started it: the next command, or an image failure, ends
// it, so that no later count or buffer is paired with the earlier one's.
void ATA::EndTransfer()
{
	m_regStatus &= ~ATA_STAT_DRQ;
	m_dmaReady = false;
	m_nsector = 0;
	m_nsectorLeft = 0;
	m_rdTransferred = 0;
	m_wrTransferred = 0;
	// A partly filled write buffer is freed without being queued, so an interrupted write puts
	// nothing into the image.
	m_currentWrite.reset();
	m_currentWriteLength = 0;
	m_pioDRQEndTransferFunc = nullptr;
	m_pioPtr = 0;
	m_pioEnd = 0;
}

int ATA::ReadBufferBytes() const
{
	// m_nsector can be -1 after a refused access, which counts as 0 bytes here. The upper limit
	// keeps readers inside m_readBuffer whatever the sector count says.
	const int64_t bytes = static_cast<int64_t>(std::max(m_nsector, 0)) * 512;
	return static_cast<int>(std::min<int64_t>(bytes, static_cast<int64_t>(m_readBuffer.size())));
}

// --- Registers --------------------------------------------------------------------------------

uint16_t ATA::ReadPIO()
{
	if (m_pioPtr >= m_pioEnd)
		return 0xFF;
	// The word is taken out before the end-of-block handler runs, because that handler may refill
	// m_pioBuffer with the next sector.
	const uint16_t value = m_pioBuffer[m_pioPtr++];
	if (m_pioPtr >= m_pioEnd)
	{
		// Both indices are reset before the handler is called. DRQCmdPIODataToHost sets them for
		// the next block, and a reset after the call would throw that block away.
		m_pioPtr = 0;
		m_pioEnd = 0;
		if (m_pioDRQEndTransferFunc)
		{
			m_regStatus &= ~ATA_STAT_DRQ;
			m_regStatus |= ATA_STAT_BUSY;
			(this->*m_pioDRQEndTransferFunc)();
		}
		else
			m_regStatus &= ~ATA_STAT_DRQ;
	}
	return value;
}

uint16_t ATA::Read16(uint32_t addr, int width)
{
	const bool dev1 = (m_regSelect & 0x10) != 0;
	switch (addr)
	{
		case ATA_R_DATA:
			if (width == 8)
				Console::VerboseWriteLn("DEV9:ATA : ATA_R_DATA 8bit read???, Active %s", dev1 ? "False" : "True");
			return ReadPIO();
		case ATA_R_ERROR:
			return dev1 ? 0 : m_regError;
		case ATA_R_NSECTOR:
			// After a control write with bit 0x80 the task-file registers show their previous
			// values. Writing any of the count, address, feature or command registers switches
			// back to the current ones.
			return dev1 ? 0 : (m_regControlHOBRead ? m_regNsectorHOB : m_regNsector);
		case ATA_R_SECTOR:
			return dev1 ? 0 : (m_regControlHOBRead ? m_regSectorHOB : m_regSector);
		case ATA_R_LCYL:
			return dev1 ? 0 : (m_regControlHOBRead ? m_regLcylHOB : m_regLcyl);
		case ATA_R_HCYL:
			return dev1 ? 0 : (m_regControlHOBRead ? m_regHcylHOB : m_regHcyl);
		case ATA_R_SELECT:
			return m_regSelect;
		case ATA_R_STATUS:
			// Reading ATA_R_STATUS acknowledges the interrupt; ATA_R_ALT_STATUS enters below and
			// leaves it pending.
			m_pendingInterrupt = false;
			ClearInterrupt();
			[[fallthrough]];
		case ATA_R_ALT_STATUS:
		{
			if (!EmuConfig.DEV9.HddEnable)
				return 0xFF7F;
			if (dev1)
				return 0;
			uint8_t status = m_regStatus;
			// The override wins over the stored SEEK bit until ATA_R_STATUS has been read once.
			// With status 0x50 and -1 pending, that read gives 0x40 and the next gives 0x50.
			if (m_pendingSeekComplete > 0)
				status |= ATA_STAT_SEEK;
			else if (m_pendingSeekComplete < 0)
				status &= ~ATA_STAT_SEEK;
			if (addr == ATA_R_STATUS)
				m_pendingSeekComplete = 0;
			return status;
		}
		default:
			Console::Error("DEV9: ATA: Unknown %dbit read at address %x", width, addr);
			return 0xFF;
	}
}

void ATA::Write16(uint32_t addr, uint16_t value, int width)
{
	if ((m_regStatus & (ATA_STAT_BUSY | ATA_STAT_DRQ)) && addr != ATA_R_CMD && addr != ATA_R_CONTROL)
	{
		Console::Error("DEV9: ATA: DEVICE BUSY, DROPPING WRITE");
		return;
	}
	const uint8_t byte = static_cast<uint8_t>(value);
	switch (addr)
	{
		case ATA_R_FEATURE:
			m_regControlHOBRead = false;
			m_regFeatureHOB = m_regFeature;
			m_regFeature = byte;
			break;
		case ATA_R_NSECTOR:
			m_regControlHOBRead = false;
			// Each write pushes the old value into the HOB copy, so a 48-bit command writes the
			// high byte first. Writing 0x01 and then 0x00 leaves HOB 1 and current 0, a count of
			// 256 sectors.
			m_regNsectorHOB = m_regNsector;
			m_regNsector = byte;
			break;
		case ATA_R_SECTOR:
			m_regControlHOBRead = false;
			m_regSectorHOB = m_regSector;
			m_regSector = byte;
			break;
		case ATA_R_LCYL:
			m_regControlHOBRead = false;
			m_regLcylHOB = m_regLcyl;
			m_regLcyl = byte;
			break;
		case ATA_R_HCYL:
			m_regControlHOBRead = false;
			m_regHcylHOB = m_regHcyl;
			m_regHcyl = byte;
			break;
		case ATA_R_SELECT:
			if ((byte & 0x10) && !(m_regSelect & 0x10))
				ClearInterrupt();
			else if (!(byte & 0x10) && (m_regSelect & 0x10) && m_pendingInterrupt)
				RaiseInterrupt();
			m_regSelect = byte;
			break;
		case ATA_R_CMD:
			m_regCommand = value;
			m_regControlHOBRead = false;
			// The old interrupt is dropped before ExecCmd, which may raise one for the new
			// command.
			m_pendingInterrupt = false;
			ClearInterrupt();
			ExecCmd(byte);
			break;
		case ATA_R_CONTROL:
			if (value & 0x2)
			{
				ClearInterrupt();
				m_regControlEnableIRQ = false;
			}
			else
			{
				const bool was_disabled = !m_regControlEnableIRQ;
				m_regControlEnableIRQ = true;
				// Raised only on the step from disabled to enabled, so repeating the same control
				// write does not post the interrupt again.
				if (!(m_regSelect & 0x10) && was_disabled && m_pendingInterrupt)
					RaiseInterrupt();
			}
			if (value & 0x4)
			{
				Console::VerboseWriteLn("DEV9: *ATA_R_CONTROL RESET");
				SoftReset();
			}
			if (value & 0x80)
				m_regControlHOBRead = true;
			break;
		default:
			Console::Error("DEV9: ATA: Unknown %dbit write at address %x, value %x", width, addr, value);
			break;
	}
}

// --- Addressing -------------------------------------------------------------------------------

int ATA::HDD_SectorCount(bool lba48)
{
	// HDD_GetLBA and HDD_SetLBA choose their address layout by this flag, so the sector count has
	// to be fetched before the address is used. A count of zero stands for the largest one: 65536
	// here, 256 in the short form.
	m_lba48 = lba48;
	if (lba48)
	{
		const int count = (m_regNsectorHOB << 8) | m_regNsector;
		return count == 0 ? 65536 : count;
	}
	return m_regNsector == 0 ? 256 : m_regNsector;
}

int64_t ATA::HDD_GetLBA()
{
	if (!(m_regSelect & 0x40))
	{
		m_regStatus |= ATA_STAT_ERR;
		m_regError |= ATA_ERR_ABORT;
		Console::Error("DEV9: ATA: Tried to get LBA address while LBA mode disabled");
		return -1;
	}
	if (m_lba48)
	{
		return static_cast<int64_t>(m_regSector) | static_cast<int64_t>(m_regLcyl) << 8 |
			   static_cast<int64_t>(m_regHcyl) << 16 | static_cast<int64_t>(m_regSectorHOB) << 24 |
			   static_cast<int64_t>(m_regLcylHOB) << 32 | static_cast<int64_t>(m_regHcylHOB) << 40;
	}
	// The low four bits of the select register are address bits 24 to 27. Select 0xE1, high 0x02,
	// low 0x03 and sector 0x04 give LBA 0x1020304.
	return static_cast<int64_t>(m_regSector) | static_cast<int64_t>(m_regLcyl) << 8 |
		   static_cast<int64_t>(m_regHcyl) << 16 | static_cast<int64_t>(m_regSelect & 0x0F) << 24;
}

void ATA::HDD_SetLBA(int64_t sectorNum)
{
	if (!(m_regSelect & 0x40))
	{
		m_regStatus |= ATA_STAT_ERR;
		m_regError |= ATA_ERR_ABORT;
		Console::Error("DEV9: ATA: Tried to set LBA address while LBA mode disabled");
		return;
	}
	m_regSector = static_cast<uint8_t>(sectorNum);
	m_regLcyl = static_cast<uint8_t>(sectorNum >> 8);
	m_regHcyl = static_cast<uint8_t>(sectorNum >> 16);
	if (m_lba48)
	{
		m_regSectorHOB = static_cast<uint8_t>(sectorNum >> 24);
		m_regLcylHOB = static_cast<uint8_t>(sectorNum >> 32);
		m_regHcylHOB = static_cast<uint8_t>(sectorNum >> 40);
	}
	else
		m_regSelect = static_cast<uint8_t>((m_regSelect & 0xF0) | ((sectorNum >> 24) & 0x0F));
}

// A transfer fits when it ends at or before the image's last sector; one that runs past it is
// clipped to the sectors that remain (and fails), one that starts past it is refused (count -1).
bool ATA::HDD_CanAccess(int* sectors)
{
	const int64_t lba = HDD_GetLBA();
	if (lba == -1)
	{
		*sectors = -1;
		return false;
	}
	const int64_t sector_count = static_cast<int64_t>(m_hddImageSize / 512);
	if (lba >= sector_count)
	{
		*sectors = -1;
		return false;
	}
	// With 1000 sectors in the image, 4 sectors from LBA 998 end at 1002, so the count becomes 2
	// and the result is false.
	if (lba + *sectors <= sector_count)
		return true;
	*sectors = static_cast<int>(sector_count - lba);
	return false;
}

bool ATA::HDD_CanSeek()
{
	int sectors = 0;
	return HDD_CanAccess(&sectors);
}

bool ATA::HDD_CanAssessOrSetError()
{
	// This may shorten m_nsector. A clipped transfer still returns true, with ERR already set, and
	// moves the sectors that exist; a refused one has completed its command here, so the caller
	// just returns.
	if (HDD_CanAccess(&m_nsector))
		return true;
	m_regStatus |= ATA_STAT_ERR;
	m_regError |= ATA_ERR_ID;
	if (m_nsector == -1)
	{
		m_regStatus &= ~ATA_STAT_SEEK;
		m_pendingSeekComplete = -1;
		PostCmdNoData();
		return false;
	}
	m_pendingSeekComplete = 1;
	return true;
}

void ATA::HDD_SetErrorAtTransferEnd()
{
	if (!(m_regStatus & ATA_STAT_ERR))
		return;
	const int64_t lba = HDD_GetLBA();
	if (lba < 0)
		return;
	const int64_t mark = lba + m_nsector + 1;
	HDD_SetLBA(mark);
	Console::Error("DEV9: ATA: Transfer from invalid LBA %lu", static_cast<unsigned long>(mark));
}

// --- Reads ------------------------------------------------------------------------------------

void ATA::HDD_ReadSync(bool isDMA)
{
	// The writer stays paused across the range check and the image read. Both ways out hand
	// had_work back to IO_ResumeWriter.
	const bool had_work = IO_PauseWriter();
	m_nsectorLeft = 0;
	if (!HDD_CanAssessOrSetError())
	{
		IO_ResumeWriter(had_work);
		return;
	}
	const bool read = IO_Read(HDD_GetLBA(), m_nsector);
	IO_ResumeWriter(had_work);
	if (!read)
	{
		AbortWithError();
		return;
	}

	m_rdTransferred = 0;
	if (isDMA)
	{
		m_regStatus |= ATA_STAT_DRQ;
		m_regStatus &= ~ATA_STAT_BUSY;
		// Set before DEV9FifoTransfer, which moves drive data only while m_dmaReady is true. The
		// IOP side may already be waiting for it.
		m_dmaReady = true;
		DEV9FifoTransfer();
		return;
	}
	DRQCmdPIODataToHost(m_readBuffer.data(), ReadBufferBytes(), 0, 512, true);
	m_pioDRQEndTransferFunc = &ATA::HDD_ReadPIOEndBlock;
}

void ATA::DRQCmdPIODataToHost(const uint8_t* buff, int buffLen, int buffIndex, int size, bool sendIRQ)
{
	const int len = std::max(0, std::min({size, buffLen - buffIndex, static_cast<int>(sizeof(m_pioBuffer))}));
	// A short or empty source still yields a full block of 256 words; the part without data reads
	// as zero.
	m_pioBuffer.fill(0);
	if (len > 0)
		std::memcpy(m_pioBuffer.data(), buff + buffIndex, len);
	m_pioPtr = 0;
	m_pioEnd = 256;
	m_regStatus |= ATA_STAT_DRQ;
	m_regStatus &= ~ATA_STAT_BUSY;
	if (sendIRQ && m_regControlEnableIRQ)
	{
		m_pendingInterrupt = true;
		RaiseInterrupt();
	}
}

void ATA::HDD_ReadPIOEndBlock()
{
	m_rdTransferred += 512;
	if (m_rdTransferred < m_nsector * 512)
	{
		// The first block always asks for an interrupt, later ones once per group. With
		// m_sectorsPerInterrupt at 8, the blocks starting at sectors 8 and 16 do; the lower limit
		// of 1 avoids a division by zero.
		const bool irq = ((m_rdTransferred / 512) % std::max(1, m_sectorsPerInterrupt)) == 0;
		DRQCmdPIODataToHost(m_readBuffer.data(), ReadBufferBytes(), m_rdTransferred, 512, irq);
		return;
	}
	HDD_SetErrorAtTransferEnd();
	m_regStatus &= ~ATA_STAT_BUSY;
	m_pioDRQEndTransferFunc = nullptr;
	m_rdTransferred = 0;
}

int ATA::ReadDMA8Mem(uint8_t* pMem, int size)
{
	if (size <= 0 || (m_mdmaMode == -1 && m_udmaMode == -1) || m_nsector <= 0 || !m_dmaReady)
		return 0;
	const int total = ReadBufferBytes();
	const int len = std::min(total - m_rdTransferred, size);
	if (len > 0)
	{
		std::memcpy(pMem, m_readBuffer.data() + m_rdTransferred, len);
		m_rdTransferred += len;
	}
	if (m_rdTransferred >= total)
	{
		// Uses m_nsector, so it has to run before the count is cleared.
		HDD_SetErrorAtTransferEnd();
		m_nsector = 0;
		m_nsectorLeft = 0;
		m_rdTransferred = 0;
		m_regStatus &= ~(ATA_STAT_BUSY | ATA_STAT_DRQ);
		m_dmaReady = false;
		m_pendingInterrupt = true;
		RaiseInterrupt();
	}
	return std::max(len, 0);
}

// --- Writes -----------------------------------------------------------------------------------

int ATA::WriteDMA8Mem(const uint8_t* pMem, int size)
{
	if (size <= 0 || (m_mdmaMode == -1 && m_udmaMode == -1) || m_nsector <= 0 || !m_dmaReady || !m_currentWrite)
		return 0;
	// Never more than the buffer the write command allocated.
	const int total = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(m_nsector) * 512, m_currentWriteLength));
	const int len = std::min(total - m_wrTransferred, size);
	if (len > 0)
	{
		std::memcpy(m_currentWrite.get() + m_wrTransferred, pMem, len);
		m_wrTransferred += len;
	}
	if (m_wrTransferred >= total)
	{
		HDD_SetErrorAtTransferEnd();
		m_nsector = 0;
		m_wrTransferred = 0;
		// Ownership of the buffer passes to the queue, so the length is cleared with it and
		// WriteDMA8Mem refuses data until another buffer is set.
		IO_Enqueue(std::move(m_currentWrite), static_cast<uint32_t>(total), m_currentWriteSectors);
		m_currentWriteLength = 0;
		m_nsectorLeft = 0;
		m_regStatus &= ~ATA_STAT_DRQ;
		m_dmaReady = false;
		if (m_fetWriteCacheEnabled)
			PostCmdNoData();
		else
		{
			// Completed by Async once the image holds the data.
			m_regStatus |= ATA_STAT_BUSY;
			m_awaitFlush = true;
		}
		// Starts the writer at once instead of waiting for the next periodic step.
		Async(1);
	}
	return std::max(len, 0);
}

// --- Periodic step ----------------------------------------------------------------------------

void ATA::Async(uint32_t cycles)
{
	if (!IsOpen())
	{
		// Without an image there is nothing to wait for.
		if (m_awaitFlush)
		{
			m_awaitFlush = false;
			PostCmdNoData();
		}
		return;
	}
	// A running command keeps the writer from being woken. The wait for a flush is the exception,
	// since it holds BUSY itself and would otherwise never end.
	if ((m_regStatus & (ATA_STAT_BUSY | ATA_STAT_DRQ)) && !m_awaitFlush)
		return;
	{
		// The lock covers this check alone and is released before the writer is woken.
		std::unique_lock lock(m_ioMutex);
		if (m_ioWrite)
			return;
	}
	if (!WriteQueueEmpty())
	{
		IO_WakeWriter();
		return;
	}
	if (!m_awaitFlush)
		return;
	m_awaitFlush = false;
	// A failed background write is reported here, on the command that waited for the flush.
	if (IO_TakeDeferredError())
		AbortWithError();
	else
		PostCmdNoData();
}
