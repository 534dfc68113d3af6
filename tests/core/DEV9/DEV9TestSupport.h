// The bay on an IOP with its memory, in a folder of its own as the current directory (where
// "eeprom.dat" and "flash.dat" are looked for), with the bay's settings restored afterwards. Helpers
// drive the disk through the register window and IOP DMA channel 8 as the guest does.
#pragma once

#include "core/Config.h"
#include "core/DEV9/ATA/ATA.h"
#include "core/DEV9/DEV9.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SysMemory.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace DEV9Test
{
	class BayFixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			ASSERT_TRUE(SysMemory::Allocate());
			iopMemAlloc();
			IopMemory::ResetLookupTables();
			psxCpuReset();
			m_saved = EmuConfig.DEV9;
			m_cwd = std::filesystem::current_path();
			std::filesystem::current_path(m_dir.Path());
			EmuConfig.DEV9.EthEnable = false;
			EmuConfig.DEV9.HddEnable = false;
			BeforeInit();
			ASSERT_EQ(DEV9init(), 0);
		}

		void TearDown() override
		{
			DEV9close();
			DEV9shutdown();
			std::filesystem::current_path(m_cwd);
			EmuConfig.DEV9 = m_saved;
			psxCpuReset();
			IopMemory::ReleaseLookupTables();
			SysMemory::Release();
		}

		// Files the bay reads at its start go into the folder here.
		virtual void BeforeInit() { /* a fixture's settings before the bay starts; none by default */ }

		static bool IrqScheduled() { return (iopRegs.pendingEvents & (1u << IopEvt_DEV9)) != 0; }
		static void ClearScheduled() { iopRegs.pendingEvents &= ~(1u << IopEvt_DEV9); }

		// --- The disk ---------------------------------------------------------------------------

		std::string ImagePath() const { return m_dir.File("hdd.raw"); }

		// A sparse image of `sectors` zero sectors, opened with the disk on, interrupts enabled and
		// device 0 selected in LBA mode.
		void OpenImage(uint64_t sectors)
		{
			const int fd = open(ImagePath().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(ftruncate(fd, static_cast<off_t>(sectors * 512)), 0);
			close(fd);
			EmuConfig.DEV9.HddEnable = true;
			EmuConfig.DEV9.HddFile = ImagePath();
			ASSERT_EQ(DEV9open(), 0);
			ASSERT_TRUE(EmuConfig.DEV9.HddEnable);
			ASSERT_TRUE(dev9.ata->IsOpen());
			Set(ATA_R_CONTROL, 0);
			Set(ATA_R_SELECT, 0x40);
		}

		static uint16_t Reg(uint32_t addr) { return DEV9read16(addr); }
		static void Set(uint32_t addr, uint16_t value) { DEV9write16(addr, value); }

		static void Task28(uint32_t lba, uint32_t count)
		{
			Set(ATA_R_NSECTOR, count & 0xFF);
			Set(ATA_R_SECTOR, lba & 0xFF);
			Set(ATA_R_LCYL, (lba >> 8) & 0xFF);
			Set(ATA_R_HCYL, (lba >> 16) & 0xFF);
			Set(ATA_R_SELECT, 0x40 | ((lba >> 24) & 0x0F));
		}

		static void Task48(uint64_t lba, uint32_t count)
		{
			Set(ATA_R_NSECTOR, (count >> 8) & 0xFF);
			Set(ATA_R_SECTOR, (lba >> 24) & 0xFF);
			Set(ATA_R_LCYL, (lba >> 32) & 0xFF);
			Set(ATA_R_HCYL, (lba >> 40) & 0xFF);
			Set(ATA_R_NSECTOR, count & 0xFF);
			Set(ATA_R_SECTOR, lba & 0xFF);
			Set(ATA_R_LCYL, (lba >> 8) & 0xFF);
			Set(ATA_R_HCYL, (lba >> 16) & 0xFF);
			Set(ATA_R_SELECT, 0x40);
		}

		static uint64_t RegLBA28()
		{
			return Reg(ATA_R_SECTOR) | Reg(ATA_R_LCYL) << 8 | Reg(ATA_R_HCYL) << 16 |
				   static_cast<uint64_t>(Reg(ATA_R_SELECT) & 0x0F) << 24;
		}

		// The FIFO set for the drive's DMA in one direction.
		static void DmaDirection(bool toDrive)
		{
			Set(SPD_R_XFR_CTRL, static_cast<uint16_t>(0x80 | (toDrive ? 1 : 0)));
			Set(SPD_R_IF_CTRL, static_cast<uint16_t>(0x40 | 0x04 | (toDrive ? 0 : 0x02)));
		}

		// Moves `bytes` from the drive through the FIFO into IOP memory and returns them, in DMA
		// requests of one FIFO each (the channel passes twice the byte count).
		static std::vector<uint8_t> DmaRead(size_t bytes)
		{
			std::vector<uint8_t> out;
			uint8_t* at = iopMem + 0x10000;
			while (out.size() < bytes)
			{
				const size_t chunk = std::min<size_t>(bytes - out.size(), DEV9_FIFO_SIZE);
				std::memset(at, 0xCC, chunk);
				DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(at), static_cast<int32_t>(chunk * 2));
				const size_t moved = static_cast<size_t>(dev9.dma_iop_ptr ? dev9.dma_iop_transfered : chunk);
				out.insert(out.end(), at, at + moved);
				if (moved < chunk)
					break;
			}
			return out;
		}

		static void DmaWrite(const std::vector<uint8_t>& data)
		{
			uint8_t* at = iopMem + 0x10000;
			for (size_t done = 0; done < data.size();)
			{
				const size_t chunk = std::min<size_t>(data.size() - done, DEV9_FIFO_SIZE);
				std::memcpy(at, data.data() + done, chunk);
				DEV9writeDMA8Mem(reinterpret_cast<uint32_t*>(at), static_cast<int32_t>(chunk * 2));
				done += chunk;
			}
		}

		// `sectors` sectors read by PIO (command 0x20 after the task file is set).
		static std::vector<uint8_t> PioRead(size_t sectors)
		{
			std::vector<uint8_t> out;
			for (size_t i = 0; i < sectors * 256; i++)
			{
				const uint16_t w = Reg(ATA_R_DATA);
				out.push_back(static_cast<uint8_t>(w));
				out.push_back(static_cast<uint8_t>(w >> 8));
			}
			return out;
		}

		static void WriteSectors(uint32_t lba, const std::vector<uint8_t>& data)
		{
			DmaDirection(true);
			Task28(lba, static_cast<uint32_t>(data.size() / 512));
			Set(ATA_R_CMD, 0xCA);
			DmaWrite(data);
		}

		static std::vector<uint8_t> ReadSectorsDma(uint32_t lba, uint32_t count)
		{
			DmaDirection(false);
			Task28(lba, count);
			Set(ATA_R_CMD, 0xC8);
			return DmaRead(static_cast<size_t>(count) * 512);
		}

		// IDENTIFY DEVICE: the 256 words the disk answers, read through the data register.
		static std::vector<uint16_t> Identify()
		{
			Set(ATA_R_CMD, 0xEC);
			EXPECT_EQ(Reg(ATA_R_ALT_STATUS) & (ATA_STAT_DRQ | ATA_STAT_BUSY), ATA_STAT_DRQ);
			std::vector<uint16_t> words;
			for (int i = 0; i < 256; i++)
				words.push_back(Reg(ATA_R_DATA));
			EXPECT_EQ(Reg(ATA_R_ALT_STATUS) & ATA_STAT_DRQ, 0);
			return words;
		}

		// FLUSH CACHE: true once the disk has put every write so far into the image without an error.
		static bool Flush()
		{
			Set(ATA_R_CMD, 0xE7);
			return WaitNotBusy() && (Reg(ATA_R_ALT_STATUS) & ATA_STAT_ERR) == 0;
		}

		// Runs the bay's periodic step until the disk is no longer busy (the write thread drains the
		// queue meanwhile); false when it stays busy.
		static bool WaitNotBusy()
		{
			for (int i = 0; i < 20000; i++)
			{
				DEV9async(1);
				if (!(dev9.ata->Read16(ATA_R_ALT_STATUS) & ATA_STAT_BUSY))
					return true;
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			return false;
		}

		static std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed)
		{
			std::vector<uint8_t> v(bytes);
			for (size_t i = 0; i < bytes; i++)
				v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
			return v;
		}

		static std::vector<uint8_t> FileBytes(const std::string& path, uint64_t offset, size_t length)
		{
			std::vector<uint8_t> v(length);
			const int fd = open(path.c_str(), O_RDONLY);
			if (fd < 0)
				return {};
			const ssize_t n = pread(fd, v.data(), length, static_cast<off_t>(offset));
			close(fd);
			v.resize(n < 0 ? 0 : static_cast<size_t>(n));
			return v;
		}

		TestTempDir m_dir{"dev9"};

	private:
		KorvuConfig::DEV9Options m_saved;
		std::filesystem::path m_cwd;
	};
} // namespace DEV9Test
