// The machine frozen into a state and restored from its archive: the entries, what a load brings
// back, and the loads that are refused before or after the machine starts to change.

#include "SaveStateTestSupport.h"

#include "core/DebugTools/Breakpoints.h"
#include "core/EE/bios/FastBoot.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/GS/GSPrivRegs.h"
#include "core/IOP/R3000A.h"
#include "core/R5900.h"
#include "core/SaveStateBase.h"
#include "core/SIO/MultitapProtocol.h"
#include "core/SIO/Sio2.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VU/VU.h"

#include <algorithm>

#include <zip.h>

namespace SaveStateMachineTest
{
	using namespace SaveStateTestSupport;

	class SaveStateMachine : public SaveStateVMTest
	{
	protected:
		// The frozen machine, changed by `tamper` and written with compression type 1.
		std::string WriteTampered(const std::string& name, const std::function<void(SaveStateEntryList&)>& tamper)
		{
			Error error;
			std::unique_ptr<SaveStateEntryList> list = SaveState_FreezeToMemory(&error);
			EXPECT_TRUE(list) << error.GetDescription();
			if (!list)
				return {};
			tamper(*list);
			const std::string path = File(name);
			EXPECT_TRUE(SaveStateArchive::Write(std::move(list), nullptr, path, SaveStateArchive::GetCompression(1, 0),
				SaveStateBase::VERSION, &error))
				<< error.GetDescription();
			return path;
		}
	};

	TEST_F(SaveStateMachine, FrozenEntriesComeInTableOrderWithTheRequiredOnesNeverEmpty)
	{
		BootRom(IdleResetCode());
		Error error;
		std::unique_ptr<SaveStateEntryList> list = SaveState_FreezeToMemory(&error);
		ASSERT_TRUE(list) << error.GetDescription();
		ASSERT_EQ(list->entries.size(), 1 + SaveStateArchive::ENTRY_COUNT);
		EXPECT_EQ(list->entries[0].name, SaveStateArchive::INTERNAL_FILENAME);
		EXPECT_EQ(list->entries[0].data_offset, 0u);
		// The block starts with the firmware's tag.
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(list->data.data())), "BIOS");

		uint64_t expected_offset = list->entries[0].data_size;
		for (size_t i = 0; i < SaveStateArchive::ENTRY_COUNT; i++)
		{
			const SaveStateEntryList::Entry& entry = list->entries[i + 1];
			SCOPED_TRACE(entry.name);
			EXPECT_EQ(entry.name, SaveStateArchive::ENTRY_TABLE[i].filename);
			EXPECT_EQ(entry.data_offset, expected_offset);
			expected_offset += entry.data_size;
			// Achievements have nothing to keep; everything else (USB's controller and ports too)
			// has bytes.
			if (entry.name == "Achievements.bin")
				EXPECT_EQ(entry.data_size, 0u);
			else
				EXPECT_GT(entry.data_size, 0u);
		}
		EXPECT_EQ(expected_offset, list->data.size());
		EXPECT_EQ(list->entries[1].data_size, 0x2000000u); // eeMemory.bin
		EXPECT_EQ(list->entries[2].data_size, 0x200000u); // iopMemory.bin
		EXPECT_EQ(list->entries[7].data_size, 0x4000u); // vu1Memory.bin
	}

	TEST_F(SaveStateMachine, LoadBringsBackRegistersMemoriesAndUnitSections)
	{
		BootRom(IdleResetCode());
		RunFrame();

		// Values of our own in every kind of place the state covers.
		cpuRegs.GPR[8].UD[0] = 0x1122334455667788ull;
		eeFpuRegs.FPR[3] = 0x3F800000;
		std::memcpy(EERam() + 0x123450, "main ram", 8);
		std::memcpy(EERam() + SysMemory::GetEERAMSize() - 8, "ram end!", 8);
		std::memcpy(VU0.dataMem + 0x10, "vu0 data", 8);
		std::memcpy(VU1.microMem + 0x3FF0, "vu1 code", 8);
		std::memcpy(SysMemory::GetEEMemoryBlock()->Scratch + 0x20, "scratch!", 8);
		gsPrivRegs.Set64(0x80, 0xABCDEF);
		osdConfigKnown1 = true;
		osdConfigKnown2 = false;
		deci2State.deci2Handler = 0x80001234;
		const Bytes ram_before(EERam(), EERam() + 0x200000);
		const R5900Registers regs_before = cpuRegs;
		// NTSC timing, kept in the state at the rate of the settings then.
		gsVideoMode = EE_VIDEO_NTSC;
		UpdateVSyncRate(true);
		const double saved_rate = vSyncInfo.frameRate;

		const std::string path = SaveArchive("machine.p2s");
		ASSERT_FALSE(path.empty());
		EmuConfig.GS.FramerateNTSC = 50.0f;

		cpuRegs.GPR[8].UD[0] = 0;
		eeFpuRegs.FPR[3] = 0;
		std::memset(EERam(), 0xEE, 0x200000);
		std::memset(EERam() + SysMemory::GetEERAMSize() - 8, 0, 8);
		std::memset(VU0.dataMem, 0, 0x1000);
		std::memset(VU1.microMem, 0, 0x4000);
		std::memset(SysMemory::GetEEMemoryBlock()->Scratch, 0, 0x4000);
		gsPrivRegs.Set64(0x80, 0);
		osdConfigKnown1 = false;
		osdConfigKnown2 = true;
		deci2State.deci2Handler = 0;
		Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0x00100000);
		Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0x00001000);

		Error error;
		ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
		EXPECT_EQ(std::memcmp(&cpuRegs, &regs_before, sizeof(cpuRegs)), 0);
		EXPECT_EQ(eeFpuRegs.FPR[3], 0x3F800000u);
		EXPECT_TRUE(std::equal(ram_before.begin(), ram_before.end(), EERam()));
		EXPECT_EQ(std::memcmp(EERam() + SysMemory::GetEERAMSize() - 8, "ram end!", 8), 0);
		EXPECT_EQ(std::memcmp(VU0.dataMem + 0x10, "vu0 data", 8), 0);
		EXPECT_EQ(std::memcmp(VU1.microMem + 0x3FF0, "vu1 code", 8), 0);
		EXPECT_EQ(std::memcmp(SysMemory::GetEEMemoryBlock()->Scratch + 0x20, "scratch!", 8), 0);
		EXPECT_EQ(gsPrivRegs.Get64(0x80), 0xABCDEFu);
		EXPECT_TRUE(osdConfigKnown1);
		EXPECT_FALSE(osdConfigKnown2);
		EXPECT_EQ(deci2State.deci2Handler, 0x80001234u);

		// The archive holds USB's file and no achievements file, and loaded all the same.
		SaveStateArchive::Reader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		EXPECT_TRUE(reader.Has("USB.bin"));
		EXPECT_FALSE(reader.Has("Achievements.bin"));
		EXPECT_TRUE(reader.Has("SPU2.bin"));
		EXPECT_TRUE(reader.Has("PAD.bin"));
		// The load cleared the breakpoint skips and recomputed the state's timing from the frame rate
		// set now.
		{
			// With the pcs at the resume addresses set before, nothing is passed there any more.
			const uint32_t ee_pc = cpuRegs.pc, iop_pc = iopRegs.pc;
			cpuRegs.pc = 0x00100000;
			iopRegs.pc = 0x00001000;
			EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_EE), 0u);
			EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_IOP), 0u);
			cpuRegs.pc = ee_pc;
			iopRegs.pc = iop_pc;
		}
		EXPECT_EQ(gsVideoMode, static_cast<uint32_t>(EE_VIDEO_NTSC));
		EXPECT_NE(vSyncInfo.frameRate, saved_rate);
		EXPECT_EQ(vSyncInfo.frameRate, 0.5 * GetVerticalFrequency());
	}

	TEST_F(SaveStateMachine, RefusalsBeforeTheMachineChangesAndCorruptionThatResetsIt)
	{
		BootRom(IdleResetCode());
		RunFrame();
		constexpr uint32_t MARK = 0x300000;
		std::memcpy(EERam() + MARK, "unloaded", 8);

		// No GS.bin: refused before anything changes.
		const std::string no_gs = WriteTampered("nogs.p2s", [](SaveStateEntryList& list) {
			for (SaveStateEntryList::Entry& e : list.entries)
			{
				if (e.name == "GS.bin")
					e.data_size = 0;
			}
		});
		// The cpuRegs tag damaged: the internal structures are corrupt.
		const std::string bad_tag = WriteTampered("badtag.p2s", [](SaveStateEntryList& list) {
			const char tag[] = "cpuRegs";
			const auto end = list.data.begin() + static_cast<ptrdiff_t>(list.entries[0].data_size);
			const auto it = std::search(list.data.begin(), end, tag, tag + sizeof(tag));
			ASSERT_NE(it, end);
			*it = 'X';
		});
		// A damaged GS block: refused by the GS after the internal structures were loaded.
		const std::string bad_gs = WriteTampered("badgs.p2s", [](SaveStateEntryList& list) {
			for (SaveStateEntryList::Entry& e : list.entries)
			{
				if (e.name == "GS.bin")
					e.data_size = 4;
			}
		});

		// Memory written after the saves: untouched by a refusal, cleared by the reset that follows
		// a corrupt state.
		std::memcpy(EERam() + MARK, "modified", 8);
		Error error;
		EXPECT_FALSE(VMManager::LoadStateFromSlot(5, false, &error));
		EXPECT_EQ(error.GetDescription(), "The save slot is empty.");

		error = Error();
		EXPECT_FALSE(VMManager::Internal::LoadStateFromFile(no_gs.c_str(), &error));
		EXPECT_EQ(error.GetDescription(), "Some required components were not found or are incomplete.");
		EXPECT_TRUE(LogContains(" ... not found 'GS.bin'!"));
		EXPECT_EQ(std::memcmp(EERam() + MARK, "modified", 8), 0);

		error = Error();
		EXPECT_FALSE(VMManager::Internal::LoadStateFromFile(bad_tag.c_str(), &error));
		EXPECT_EQ(error.GetDescription(), "Save state corruption in internal structures.");
		EXPECT_TRUE(LogContains("Savestate data corruption detected while reading tag: cpuRegs"));
		EXPECT_EQ(ReadEERam32(MARK), 0u) << "the VM was not reset";

		std::memcpy(EERam() + MARK, "modified", 8);
		error = Error();
		EXPECT_FALSE(VMManager::Internal::LoadStateFromFile(bad_gs.c_str(), &error));
		EXPECT_EQ(error.GetDescription(), "Save state corruption in GS.bin.");
		EXPECT_EQ(ReadEERam32(MARK), 0u) << "the VM was not reset";

		// A sound state, but no machine to load it into.
		const std::string sound = WriteTampered("sound.p2s", [](SaveStateEntryList&) {});
		VMManager::Shutdown(false);
		error = Error();
		EXPECT_FALSE(VMManager::LoadState(sound.c_str(), &error));
		EXPECT_EQ(error.GetDescription(), "Cannot load a save state without a running virtual machine.");
	}

	// Sets a multitap slot of port 1 through SIO2 (0x21 pad, 0x22 card); the answer is read away.
	void SetPort1MultitapSlot(uint8_t command, uint8_t slot)
	{
		g_Sio2.SetSend3(0, (7u << 8) | 1);
		for (const uint8_t b : {uint8_t{0x21}, command, slot, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{0}})
			g_Sio2.Write(b);
		while (g_Sio2.GetFifoOutSize() > 0)
			g_Sio2.Read();
	}

	TEST_F(SaveStateMachine, MultitapSlotsComeBackAndAnImpossibleSlotIsRefused)
	{
		BootRom(IdleResetCode());
		RunFrame();
		const KorvuConfig::PadOptions saved_pad = EmuConfig.Pad;
		EmuConfig.Pad.MultitapPort2 = true;
		SetPort1MultitapSlot(0x21, 2);
		SetPort1MultitapSlot(0x22, 3);

		const std::string sound = WriteTampered("mtap.p2s", [](SaveStateEntryList&) {});
		// Port 1's section, the second "Multitap", with pad slot 4.
		const std::string bad = WriteTampered("mtapbad.p2s", [](SaveStateEntryList& list) {
			const std::string marker = "Multitap";
			const auto end = list.data.begin() + static_cast<ptrdiff_t>(list.entries[0].data_size);
			auto it = std::search(list.data.begin(), end, marker.begin(), marker.end());
			ASSERT_NE(it, end);
			it = std::search(it + 1, end, marker.begin(), marker.end());
			ASSERT_NE(it, end);
			*(it + static_cast<ptrdiff_t>(marker.size())) = 4;
		});

		SetPort1MultitapSlot(0x21, 1);
		SetPort1MultitapSlot(0x22, 0);
		Error error;
		ASSERT_TRUE(VMManager::LoadState(sound.c_str(), &error)) << error.GetDescription();
		EXPECT_EQ(g_MultitapPorts[1].GetPadSlot(), 2);
		EXPECT_EQ(g_MultitapPorts[1].GetMemcardSlot(), 3);
		EXPECT_EQ(g_MultitapPorts[0].GetPadSlot(), 0);

		SetPort1MultitapSlot(0x21, 1);
		SetPort1MultitapSlot(0x22, 0);
		error = Error();
		EXPECT_FALSE(VMManager::Internal::LoadStateFromFile(bad.c_str(), &error));
		EXPECT_EQ(error.GetDescription(), "Save state corruption in internal structures.");
		EXPECT_TRUE(LogContains("MultitapProtocol::DoState() Multitap slots out of range (pad 4, card 3)"));
		EXPECT_EQ(g_MultitapPorts[1].GetPadSlot(), 1);
		EXPECT_EQ(g_MultitapPorts[1].GetMemcardSlot(), 0);

		g_MultitapPorts = {};
		EmuConfig.Pad = saved_pad;
	}

	TEST_F(SaveStateMachine, ShortMainMemoryLoadsWithItsLine)
	{
		BootRom(IdleResetCode());
		RunFrame();
		std::memcpy(EERam() + 0x800, "kept....", 8);
		std::memcpy(EERam() + 0x100000, "past end", 8);
		const std::string path = WriteTampered("short.p2s", [](SaveStateEntryList& list) {
			ASSERT_EQ(list.entries[1].name, "eeMemory.bin");
			list.entries[1].data_size = 0x1000;
		});
		std::memset(EERam(), 0, 0x200000);
		std::memcpy(EERam() + 0x100000, "unloaded", 8);

		Error error;
		ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
		EXPECT_TRUE(LogContains(" 'eeMemory.bin' is incomplete (expected 0x2000000 bytes, loading only 0x1000 bytes)"));
		EXPECT_EQ(std::memcmp(EERam() + 0x800, "kept....", 8), 0);
		// Beyond the loaded bytes the memory stays as it was.
		EXPECT_EQ(std::memcmp(EERam() + 0x100000, "unloaded", 8), 0);
	}

	// Replaces an entry of an archive with an empty file of that name.
	void EmptyArchiveEntry(const std::string& path, const char* name)
	{
		int err = 0;
		zip_t* zip = zip_open(path.c_str(), 0, &err);
		ASSERT_NE(zip, nullptr) << err;
		const zip_int64_t index = zip_name_locate(zip, name, 0);
		zip_source_t* src = zip_source_buffer(zip, nullptr, 0, 0);
		ASSERT_GE(index, 0);
		ASSERT_NE(src, nullptr);
		ASSERT_EQ(zip_file_replace(zip, static_cast<zip_uint64_t>(index), src, 0), 0);
		ASSERT_EQ(zip_close(zip), 0);
	}

	// A fixed-size memory entry that is present but empty loads nothing into its memory, with the
	// incompleteness line, and the machine runs on.
	TEST_F(SaveStateMachine, EmptyMemoryEntriesLoadWithTheirLine)
	{
		BootRom(IdleResetCode());
		RunFrame();
		struct Case
		{
			const char* name;
			uint8_t* memory;
			const char* line;
		};
		const Case cases[] = {
			{"eeMemory.bin", EERam() + 0x100000, " 'eeMemory.bin' is incomplete (expected 0x2000000 bytes, loading only 0x0 bytes)"},
			{"vu1MicroMem.bin", vuRegs[1].microMem + 0x100,
				" 'vu1MicroMem.bin' is incomplete (expected 0x4000 bytes, loading only 0x0 bytes)"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const std::string path = WriteTampered("empty_entry.p2s", [](SaveStateEntryList&) {});
			EmptyArchiveEntry(path, c.name);
			std::memcpy(c.memory, "unloaded", 8);
			Error error;
			ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
			EXPECT_TRUE(LogContains(c.line));
			EXPECT_EQ(std::memcmp(c.memory, "unloaded", 8), 0);
			RunFrame();
			EXPECT_TRUE(VMManager::HasValidVM());
		}
	}

	// An IOP balance at the top of its range loads as it is; the frames after it add to it in 32
	// bits, wrapping round instead of overflowing.
	TEST_F(SaveStateMachine, ABalanceAtTheTopOfItsRangeLoadsAndTheMachineRunsOn)
	{
		BootRom(IdleResetCode());
		RunFrame();
		const std::string path = WriteTampered("balance.p2s", [](SaveStateEntryList& list) {
			char tag[32] = "Cycles";
			const auto end = list.data.begin() + static_cast<ptrdiff_t>(list.entries[0].data_size);
			const auto it = std::search(list.data.begin(), end, tag, tag + sizeof(tag));
			ASSERT_NE(it, end);
			const int32_t balance = INT32_MAX;
			std::memcpy(&*(it + sizeof(tag)), &balance, sizeof(balance));
		});
		Error error;
		ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
		EXPECT_EQ(iopCycleBalance, INT32_MAX);
		const uint64_t cycle = cpuRegs.cycle;
		RunFrame();
		RunFrame();
		EXPECT_GT(cpuRegs.cycle, cycle);
		EXPECT_TRUE(VMManager::HasValidVM());
	}

	TEST_F(SaveStateMachine, NeitherSavedNorLoadedWhileADumpIsReplayed)
	{
		BootRom(IdleResetCode());
		const std::string path = SaveArchive("before_dump.p2s");
		ASSERT_FALSE(path.empty());
		VMManager::Shutdown(false);

		const std::string dump = File("empty.gs");
		WriteEmptyDump(dump);
		VMBootParameters params;
		params.boot_path = dump;
		Error error;
		ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
		ASSERT_TRUE(GSDumpReplayer::IsReplayingDump());

		std::string save_message;
		VMManager::Internal::SaveStateToFile(File("during_dump.p2s"), -1, false, false,
			[&save_message](const std::string& message) { save_message = message; });
		EXPECT_EQ(save_message, "Cannot save state while replaying a GS dump.");
		EXPECT_FALSE(FileSystem::FileExists(File("during_dump.p2s")));

		EXPECT_FALSE(VMManager::Internal::LoadStateFromFile(path.c_str(), &error));
		EXPECT_EQ(error.GetDescription(), "Cannot load state while replaying a GS dump.");
	}
} // namespace SaveStateMachineTest
