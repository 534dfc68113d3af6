// A VM booted from a ROM image of our own for the save-state tests: the interpreter runs the reset
// code from the BIOS ROM, the software renderer draws, the states go into a folder of the test.
#pragma once

#include "RomBootTestSupport.h"

#include "tests/support/TestHostVM.h"
#include "tests/TestTempDir.h"
#include "tools/romimage/RomImage.h"

#include "core/EE/bios/BiosImage.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/GIF/GifUnit.h"
#include "core/SysMemory.h"
#include "core/VM/SaveState.h"
#include "core/VM/SaveStateArchive.h"
#include "tests/support/TestVMGameInfo.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace SaveStateTestSupport
{
	using Bytes = std::vector<uint8_t>;

	constexpr const char* SERIAL = "SLUS-20312";
	constexpr uint32_t DISC_CRC = 0x1234ABCD;

	// Reset code that idles at once: "b ." with its delay slot.
	inline Bytes IdleResetCode()
	{
		return Bytes{0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
	}

	using RomBootTestSupport::AssembleResetCode;

	inline uint8_t* EERam()
	{
		return SysMemory::GetEEMemoryBlock()->Main;
	}

	inline uint32_t ReadEERam32(uint32_t offset)
	{
		uint32_t value;
		std::memcpy(&value, EERam() + offset, sizeof(value));
		return value;
	}

	// The whole content of a file.
	inline Bytes ReadWholeFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

	class SaveStateVMTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		void SetUp() override
		{
			RomBootVMTest::SetUp();
			if (HasFatalFailure())
				return;
			m_saved_states_folder = EmuFolders::Savestates;
			m_states_folder_set = true;
			EmuFolders::Savestates = File("sstates");
			std::filesystem::create_directories(EmuFolders::Savestates);
		}

		void TearDown() override
		{
			VMManager::WaitForSaveStateFlush();
			RomBootVMTest::TearDown();
			if (m_states_folder_set)
				EmuFolders::Savestates = m_saved_states_folder;
		}

		// Writes the ROM with the reset code (and data after it at `data_offset`) and boots it; the
		// VM ends Paused with the test's disc serial and CRC.
		void BootRom(Bytes reset_code, const Bytes& data = {}, uint32_t data_offset = 0x800)
		{
			RomBootVMTest::BootRom(std::move(reset_code), data, data_offset);
			if (!HasFatalFailure())
				TestVMGameInfo::SetDiscDetails(SERIAL, {}, {}, {}, DISC_CRC);
		}

		// Runs one frame of the booted VM.
		void RunFrame()
		{
			VMManager::FrameAdvance(1);
			VMManager::Execute();
		}

		// The archive of the machine as it is now, with a compression type.
		std::string SaveArchive(const std::string& name, uint32_t compression_type = 2)
		{
			EmuConfig.SavestateCompressionType = static_cast<uint8_t>(compression_type);
			Error error;
			std::unique_ptr<SaveStateEntryList> list = SaveState_FreezeToMemory(&error);
			EXPECT_TRUE(list) << error.GetDescription();
			if (!list)
				return {};
			const std::string path = File(name);
			EXPECT_TRUE(SaveState_WriteArchive(std::move(list), nullptr, path.c_str(), &error)) << error.GetDescription();
			return path;
		}

		std::string m_saved_states_folder;
		bool m_states_folder_set = false;
	};
} // namespace SaveStateTestSupport
