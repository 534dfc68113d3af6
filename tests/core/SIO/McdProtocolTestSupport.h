// SIO2 driven directly, with card files in a folder of the test's own: the fixture of the multitap
// and memory-card protocol tests.
#pragma once

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/MultitapProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Sio2.h"
#include "tests/TestTempDir.h"
#include "tests/support/McdSlots.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace McdProtocolTestSupport
{
	using Bytes = std::vector<uint8_t>;

	// The first cluster of a formatted 8 MB card's allocatable area.
	constexpr uint32_t FOLDER_CARD_ALLOC_OFFSET = 41;

	// The superblock of a formatted 8 MB card (the indirect FAT cluster at 8).
	inline Bytes FolderCardSuperblock()
	{
		const auto put32 = [](Bytes& out, size_t at, uint32_t value) { std::memcpy(&out[at], &value, 4); };
		Bytes sb(8192, 0xFF);
		const char text[] = "Sony PS2 Memory Card Format 1.2.0.0";
		std::memcpy(sb.data(), text, sizeof(text) - 1);
		const uint16_t page_size = 512, pages_per_cluster = 2, pages_per_block = 16;
		std::memcpy(&sb[40], &page_size, 2);
		std::memcpy(&sb[42], &pages_per_cluster, 2);
		std::memcpy(&sb[44], &pages_per_block, 2);
		put32(sb, 48, 8192);
		put32(sb, 52, FOLDER_CARD_ALLOC_OFFSET);
		put32(sb, 56, 8135);
		put32(sb, 60, 0);
		put32(sb, 64, 1023);
		put32(sb, 68, 1022);
		put32(sb, 80, 8);
		return sb;
	}

	inline Bytes ReadCardFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	class SioProtocolTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			m_saved_folder = EmuFolders::MemoryCards;
			m_saved_cards = EmuConfig.Mcd;
			m_saved_pad = EmuConfig.Pad;
			EmuFolders::MemoryCards = m_dir.Path().string();
			for (uint32_t i = 0; i < FileMcd::NUM_SLOTS; i++)
			{
				EmuConfig.Mcd[i].Filename = FileMcd_GetDefaultName(i);
				EmuConfig.Mcd[i].Enabled = false;
				EmuConfig.Mcd[i].Type = MemoryCardType::File;
			}
			EmuConfig.Pad.MultitapPort1 = false;
			EmuConfig.Pad.MultitapPort2 = false;
			g_MultitapPorts = {};
			g_Sio2.FullReset();
			MemoryCardProtocol::ResetPS1Transfer();
			MemcardBusy::ClearBusy();
		}

		void TearDown() override
		{
			FileMcd_EmuClose();
			MemcardBusy::ClearBusy();
			MemoryCardProtocol::SetAcknowledgeHandler(nullptr);
			Pad::Shutdown();
			g_MultitapPorts = {};
			g_Sio2.FullReset();
			EmuFolders::MemoryCards = m_saved_folder;
			EmuConfig.Mcd = m_saved_cards;
			EmuConfig.Pad = m_saved_pad;
		}

		// One SIO2 transfer on a port, by itself in the queue; all of its answer.
		static Bytes Transfer(uint32_t port, const Bytes& bytes)
		{
			g_Sio2.SetSend3(0, static_cast<uint32_t>(bytes.size() << 8) | port);
			for (const uint8_t b : bytes)
				g_Sio2.Write(b);
			Bytes answer;
			while (g_Sio2.GetFifoOutSize() > 0)
				answer.push_back(g_Sio2.Read());
			return answer;
		}

		// A card file in slot index `slot`, opened with the others.
		void InsertCard(uint32_t slot, const std::string& name)
		{
			EmuConfig.Mcd[slot].Filename = name;
			EmuConfig.Mcd[slot].Enabled = true;
			FileMcd_EmuClose();
			FileMcd_EmuOpen();
		}

		std::string CardPath(const std::string& name) const { return m_dir.File(name); }

		TestTempDir m_dir{"sio_protocols"};

	private:
		TestMcdSlots::Installation m_cards;
		std::string m_saved_folder;
		std::array<KorvuConfig::MemoryCardOptions, FileMcd::NUM_SLOTS> m_saved_cards;
		KorvuConfig::PadOptions m_saved_pad;
	};
} // namespace McdProtocolTestSupport
