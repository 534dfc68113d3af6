// A VM booted from a ROM image of our own for the save-state tests: the interpreter runs the reset
// code from the BIOS ROM, the software renderer draws, the states go into a folder of the test.
#pragma once

#include "VMManagerTestSupport.h"

#include "CoreTestHost.h"
#include "tests/TestTempDir.h"
#include "tools/romimage/RomImage.h"

#include "core/EE/BiosImage.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/GifUnit.h"
#include "core/SysMemory.h"
#include "core/VM/SaveState.h"
#include "core/VM/SaveStateArchive.h"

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

	// Assembles R5900 code into raw words (the system cross assembler, at test time).
	inline Bytes AssembleResetCode(const std::string& source)
	{
		TestTempDir dir("savestate_asm");
		{
			std::ofstream out(dir.File("reset.s"));
			out << ".set noreorder\n.set noat\n.text\n" << source << "\n";
		}
		const std::string command = "mipsel-linux-gnu-as -march=r5900 -mabi=eabi -o '" + dir.File("reset.o") + "' '" +
									dir.File("reset.s") + "' && mipsel-linux-gnu-objcopy -O binary -j .text '" +
									dir.File("reset.o") + "' '" + dir.File("reset.bin") + "'";
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << "the assembler (binutils-mipsel-linux-gnu) is needed: " << command;
			return {};
		}
		std::ifstream in(dir.File("reset.bin"), std::ios::binary);
		return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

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

	class SaveStateVMTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			CoreTestHost::Reset();
			Base().SetIntValue("DovOvad/GS", "Renderer", static_cast<int>(GSRendererType::SW));
			Base().SetIntValue("DovOvad/GS", "extrathreads", 0);
			for (const char* key : {"EnableEE", "EnableIOP", "EnableVU0", "EnableVU1", "EnableEECache"})
				Base().SetBoolValue("DovOvad/CPU/Recompiler", key, false);
			Base().SetBoolValue("DovOvad/Speedhacks", "WaitLoop", true);
			Base().SetBoolValue("DovOvad/Speedhacks", "vuThread", false);
			Base().SetStringValue("Filenames", "BIOS", "synthetic.bin");
			ASSERT_TRUE(VMManager::Internal::CPUThreadInitialize());
			m_saved_bios_folder = EmuFolders::Bios;
			m_saved_states_folder = EmuFolders::Savestates;
			EmuFolders::Bios = File("bios");
			EmuFolders::Savestates = File("sstates");
			std::filesystem::create_directories(EmuFolders::Savestates);
		}

		void TearDown() override
		{
			VMManager::WaitForSaveStateFlush();
			VMManagerTest::TearDown();
			MTGS::CloseGS();
			VMManager::Internal::CPUThreadShutdown();
			CoreTestHost::Reset();
			biosRomImage.clear();
			biosZone.clear();
			biosSerial.clear();
			biosDescription.clear();
			biosPath.clear();
			biosVersion = 0;
			EmuFolders::Bios = m_saved_bios_folder;
			EmuFolders::Savestates = m_saved_states_folder;
		}

		// Writes the ROM with the reset code (and data after it at `data_offset`) and boots it; the
		// VM ends Paused with the test's disc serial and CRC.
		void BootRom(Bytes reset_code, const Bytes& data = {}, uint32_t data_offset = 0x800)
		{
			ASSERT_FALSE(reset_code.empty());
			RomImage::Options rom;
			if (!data.empty())
			{
				ASSERT_LE(reset_code.size(), data_offset);
				reset_code.resize(data_offset, 0);
				reset_code.insert(reset_code.end(), data.begin(), data.end());
			}
			rom.reset_code = std::move(reset_code);
			rom.romver = "0230AC20080220";
			std::filesystem::create_directories(EmuFolders::Bios);
			Error error;
			ASSERT_TRUE(RomImage::Write(Path::Combine(EmuFolders::Bios, "synthetic.bin"), rom, &error))
				<< error.GetDescription();
			VMBootParameters params;
			params.unlimited_speed = true;
			ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
			VMManager::Internal::SetDiscDetails(SERIAL, {}, {}, {}, DISC_CRC);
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

		std::string m_saved_bios_folder;
		std::string m_saved_states_folder;
	};
} // namespace SaveStateTestSupport
