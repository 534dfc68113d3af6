// The hard disk's write queue as the tests drive it: ATA names this class its friend, so a test can
// queue writes the write thread has not taken yet (to read them back laid over the image) and wait
// for the write thread without a command (which would take the error of a failed write). CPU
// thread, as the drive.
#pragma once

#include "core/DEV9/ATA/ATA.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

class ATATestAccess
{
public:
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
