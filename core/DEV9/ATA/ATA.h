// The expansion bay's hard disk: one ATA device (device 0) behind the DEV9 register window, with its
// task file, resets and interrupt, the PIO and DMA data paths to the DEV9 FIFO, the command set, and
// the image on the host (512-byte sectors, read on the CPU thread, written by a write thread through a
// queue, sparse where the file system can punch holes).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Task-file registers.
static constexpr uint32_t ATA_R_DATA = 0x10000040;
static constexpr uint32_t ATA_R_ERROR = 0x10000042;
static constexpr uint32_t ATA_R_FEATURE = 0x10000042;
static constexpr uint32_t ATA_R_NSECTOR = 0x10000044;
static constexpr uint32_t ATA_R_SECTOR = 0x10000046;
static constexpr uint32_t ATA_R_LCYL = 0x10000048;
static constexpr uint32_t ATA_R_HCYL = 0x1000004A;
static constexpr uint32_t ATA_R_SELECT = 0x1000004C;
static constexpr uint32_t ATA_R_STATUS = 0x1000004E;
static constexpr uint32_t ATA_R_CMD = 0x1000004E;
static constexpr uint32_t ATA_R_ALT_STATUS = 0x1000005C;
static constexpr uint32_t ATA_R_CONTROL = 0x1000005C;

// Status bits.
static constexpr uint8_t ATA_STAT_BUSY = 0x80;
static constexpr uint8_t ATA_STAT_READY = 0x40;
static constexpr uint8_t ATA_STAT_FAULT = 0x20;
static constexpr uint8_t ATA_STAT_SEEK = 0x10;
static constexpr uint8_t ATA_STAT_DRQ = 0x08;
static constexpr uint8_t ATA_STAT_ERR = 0x01;

// Error bits.
static constexpr uint8_t ATA_ERR_AMNF = 0x02;
static constexpr uint8_t ATA_ERR_ABORT = 0x04;
static constexpr uint8_t ATA_ERR_ID = 0x10;

class ATA
{
public:
	ATA();
	~ATA();
	ATA(const ATA&) = delete;
	ATA& operator=(const ATA&) = delete;

	// 0, or -1 when the image cannot be used.
	int Open(const std::string& hddPath);
	void Close();
	bool IsOpen() const { return m_hddImage != nullptr; }

	void HardReset();
	void Async(uint32_t cycles);

	uint16_t Read16(uint32_t addr, int width = 16);
	void Write16(uint32_t addr, uint16_t value, int width = 16);

	// The DEV9 FIFO's side of a DMA transfer: bytes copied or taken.
	int ReadDMA8Mem(uint8_t* pMem, int size);
	int WriteDMA8Mem(const uint8_t* pMem, int size);

	void ExecCmd(uint8_t command);
	void BuildIdentifyData(uint64_t sectors);

	// Set while a DMA transfer waits for the FIFO.
	bool m_dmaReady = false;

	// True when no queued write waits for the write thread.
	bool WriteQueueEmpty() const;

private:
	// The tests queue writes without waking the write thread, to see reads laid over queued data and
	// a failed write reported in order, and wait for the write thread without a command.
	friend class ATATestAccess;

	struct WriteQueueEntry
	{
		std::atomic<bool> ready{false}; // published last
		std::atomic<WriteQueueEntry*> next{nullptr};
		std::unique_ptr<uint8_t[]> data;
		uint32_t length = 0;
		uint64_t sector = 0;
	};

	using EndTransferFunc = void (ATA::*)();

	// Resets and completion.
	void ResetBegin();
	void ResetEnd(bool hard);
	void SoftReset();
	bool PreCmd();
	void PostCmdNoData();
	void CmdNoDataAbort();
	void RaiseInterrupt();
	void ClearInterrupt();
	void AbortWithError();
	// Drops what is left of the previous command's data transfer (DMA, PIO, a DMA write's buffer).
	void EndTransfer();
	// Bytes of the current read that the read buffer holds.
	int ReadBufferBytes() const;

	// Addressing.
	int64_t HDD_GetLBA();
	void HDD_SetLBA(int64_t sectorNum);
	bool HDD_CanAccess(int* sectors);
	// A DMA transfer's start lies on the disk: SEEK set, true. Else the LBA is logged and the command
	// ends with ERR and IDNF (false).
	bool HDD_SeekForDMA();
	bool HDD_CanSeek();
	bool HDD_CanAssessOrSetError();
	void HDD_SetErrorAtTransferEnd();
	int HDD_SectorCount(bool lba48);

	// Data paths.
	void HDD_ReadSync(bool isDMA);
	void DRQCmdPIODataToHost(const uint8_t* buff, int buffLen, int buffIndex, int size, bool sendIRQ);
	void HDD_ReadPIOEndBlock();
	uint16_t ReadPIO();

	// Commands.
	void HDD_Unk();
	void HDD_Nop();
	void HDD_Recalibrate();
	void HDD_ReadPio(bool isLBA48, bool isMultiple);
	void HDD_ReadDMA(bool isLBA48);
	void HDD_WriteDMA(bool isLBA48);
	void HDD_ReadVerifySectors(bool isLBA48);
	void HDD_SeekCmd();
	void HDD_SCE();
	void HDD_Diagnostic();
	void HDD_InitDevParameters();
	void HDD_Smart();
	void HDD_SetMultipleMode();
	void HDD_IdleImmediate();
	void HDD_Idle();
	void HDD_FlushCache();
	void HddidentifyDevice();
	void HDD_SetFeatures();
	void SMART_SetStatusRegisters();

	// Image and write thread.
	void IO_Thread();
	bool IO_WriteOne(std::unique_lock<std::mutex>& lock);
	bool IO_WriteEntry(const uint8_t* data, uint32_t length, uint64_t sector);
	bool IO_WritePlain(const uint8_t* data, uint32_t length, uint64_t offset);
	bool IO_SparseCacheLoad();
	void IO_SparseOff();
	bool IO_Read(int64_t lba, int sectors);
	bool IO_PauseWriter();
	void IO_ResumeWriter(bool hadWork);
	void IO_WakeWriter();
	void IO_Enqueue(std::unique_ptr<uint8_t[]> data, uint32_t length, uint64_t sector);
	void IO_DiscardQueue();
	bool IO_TakeDeferredError();

	// The command's transfer.
	int m_nsector = 0; // -1: refused for an address out of range
	int m_nsectorLeft = 0;
	bool m_lba48Supported = false;

	// Image.
	std::FILE* m_hddImage = nullptr;
	int m_hddFd = -1;
	uint64_t m_hddImageSize = 0;

	// Sparse handling.
	bool m_hddSparse = false;
	uint64_t m_hddSparseBlockSize = 4096;
	uint64_t m_hddSparseBlockOffset = 0;
	std::unique_ptr<uint8_t[]> m_hddSparseBlock;
	bool m_hddSparseBlockValid = false;

	// Transfer modes (-1: none selected).
	int m_pioMode = 4;
	int m_mdmaMode = 2;
	int m_udmaMode = -1;

	// Current geometry.
	uint8_t m_curHeads = 16;
	uint8_t m_curSectors = 63;
	uint16_t m_curCylinders = 0;
	uint8_t m_curMultipleSectorsSetting = 128;

	std::array<uint8_t, 512> m_identifyData{};

	bool m_lba48 = false;

	// Feature switches.
	bool m_fetSmartEnabled = true;
	bool m_fetSecurityEnabled = false;
	bool m_fetWriteCacheEnabled = true;
	bool m_fetHostProtectedAreaEnabled = false;

	uint16_t m_regCommand = 0;
	bool m_regControlEnableIRQ = false;
	bool m_regControlHOBRead = false;

	// Task file.
	uint8_t m_regError = 0;
	uint8_t m_regSelect = 0;
	uint8_t m_regFeature = 0;
	uint8_t m_regFeatureHOB = 0;
	uint8_t m_regSector = 0;
	uint8_t m_regSectorHOB = 0;
	uint8_t m_regLcyl = 0;
	uint8_t m_regLcylHOB = 0;
	uint8_t m_regHcyl = 0;
	uint8_t m_regHcylHOB = 0;
	uint8_t m_regNsector = 0;
	uint8_t m_regNsectorHOB = 0;
	uint8_t m_regStatus = 0;

	// Seek-complete override of the next status read: +1 on, -1 off, 0 none.
	int8_t m_pendingSeekComplete = 0;

	bool m_pendingInterrupt = false;
	bool m_awaitFlush = false;

	// The DMA write being received.
	std::unique_ptr<uint8_t[]> m_currentWrite;
	uint32_t m_currentWriteLength = 0;
	uint64_t m_currentWriteSectors = 0;

	// Write queue: the producer (CPU thread) holds the tail, an empty sentinel; the write thread the head.
	std::atomic<WriteQueueEntry*> m_writeHead{nullptr};
	WriteQueueEntry* m_writeTail = nullptr;

	// Write thread.
	std::thread m_ioThread;
	bool m_ioRunning = false;
	std::mutex m_ioMutex;
	std::condition_variable m_ioWriterIdleCond;
	bool m_ioWriterIdle = true;
	std::condition_variable m_ioReadyCond;
	std::atomic<bool> m_ioClose{false};
	bool m_ioWrite = false; // guarded by m_ioMutex
	// A write, seek or read of the write thread failed; the next command reports it.
	std::atomic<bool> m_ioDeferredError{false};

	int m_rdTransferred = 0;
	int m_wrTransferred = 0;

	std::vector<uint8_t> m_readBuffer;

	// PIO.
	int m_pioPtr = 0;
	int m_pioEnd = 0;
	std::array<uint16_t, 256> m_pioBuffer{};
	int m_sectorsPerInterrupt = 1;
	EndTransferFunc m_pioDRQEndTransferFunc = nullptr;

	// SMART.
	bool m_smartAttrAutosave = true;
	bool m_smartErrors = false;
	uint8_t m_smartSelfTestCount = 0;

	std::array<uint8_t, 512> m_hddInfo{};
};
