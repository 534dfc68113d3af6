// The hard disk's state as the tests reach it: ATA names this class its friend, so the tests read
// what the drive keeps private (its identify block, its image's sparse layout) and drive its write
// queue. CPU thread, as the drive, unless a function says otherwise.
#pragma once

#include "core/DEV9/ATA/ATA.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

class ATATestAccess
{
public:
	// The 256 words IDENTIFY DEVICE answers, little-endian.
	static const std::array<uint8_t, 512>& IdentifyData(const ATA& ata) { return ata.m_identifyData; }

	// Whether the open image is written sparsely (zero blocks left as holes), and its block size.
	static bool IsSparse(const ATA& ata) { return ata.m_hddSparse; }
	static uint64_t SparseBlockSize(const ATA& ata) { return ata.m_hddSparseBlockSize; }

	// Queues a write as the DMA path does, without waking the write thread.
	static void Queue(ATA& ata, uint64_t lba, const std::vector<uint8_t>& data)
	{
		auto buffer = std::make_unique<uint8_t[]>(data.size());
		std::memcpy(buffer.get(), data.data(), data.size());
		ata.IO_Enqueue(std::move(buffer), static_cast<uint32_t>(data.size()), lba);
	}

	// Returns once the write thread has written every queued entry and is idle.
	static void Settle(ATA& ata)
	{
		for (int i = 0; i < 20000; i++)
		{
			ata.IO_PauseWriter();
			// Nothing left to write: the thread stays asleep.
			if (ata.WriteQueueEmpty())
				return;
			ata.IO_ResumeWriter(true);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
};
