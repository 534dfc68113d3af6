// The guest kernels' thread and module lists read from hand-built kernel records in a booted VM's
// memory: the fields each record gives, and the records that make a list empty.

#include "DebuggerTestSupport.h"

#include "core/Debugger/GuestThreads.h"

namespace
{
	using DebuggerTest::BootedVMTest;

	// The EE kernel's table: 256 records of 76 bytes at a physical address below 4 MB.
	constexpr uint32_t EE_TABLE = 0x00090000;

	// IOP RAM: the anchors, the first records they name, the records' contexts and module names.
	constexpr uint32_t IOP_THREAD_ANCHOR = 0x00050000;
	constexpr uint32_t IOP_THREADS = 0x00051000;
	// The last field written to a thread record ends at byte 60, so records 64 bytes apart do not
	// overlap. From 0x51000 there is room for 960 of them before the module anchor at 0x60000.
	constexpr uint32_t IOP_THREAD_STRIDE = 64;
	constexpr uint32_t IOP_CONTEXTS = 0x00070000;
	constexpr uint32_t IOP_MODULE_ANCHOR = 0x00060000;
	constexpr uint32_t IOP_MODULES = 0x00061000;
	// Module fields end at byte 40. The module area, from 0x61000 up to the contexts at 0x70000,
	// also holds 960 records.
	constexpr uint32_t IOP_MODULE_STRIDE = 64;
	constexpr uint32_t IOP_MODULE_NAMES = 0x00080000;

	class GuestThreadsTest : public BootedVMTest
	{
	protected:
		void SetUp() override
		{
			BootedVMTest::SetUp();
			// The ROM is booted but no frames are run here, so the records are placed in memory
			// without guest code running in between. Booting comes first, since the clearing below
			// needs the VM's memory.
			BootIdleRom(false);
			if (HasFatalFailure())
				return;
			std::memset(EERam() + EE_TABLE, 0, EEThread::RECORD_SIZE * EEThread::TABLE_ENTRIES);
			// Covers 0x50000 up to 0x90000, which takes in both anchors, all records, the contexts
			// and the module names. A zero anchor word or next pointer then means the end of a
			// list.
			std::memset(IOPRam() + IOP_THREAD_ANCHOR, 0, 0x40000);
		}

		// The tests fill this by position, so the order of the fields matters: swapping two of
		// them would silently change what the records mean. A default record has status 0 and
		// counts as free.
		struct EERecord
		{
			uint32_t status = 0;
			uint32_t pc = 0;
			uint32_t context = 0;
			int16_t priority = 0;
			uint32_t wait_type = 0;
			uint32_t wait_object = 0;
			uint32_t entry = 0;
		};

		static void PutEERecord(uint32_t index, const EERecord& r)
		{
			// Record 7, for example, starts at 0x90000 + 7 * 76 = 0x90214, which puts its status
			// at 0x9021C.
			const uint32_t at = EE_TABLE + index * static_cast<uint32_t>(EEThread::RECORD_SIZE);
			uint8_t* ram = EERam();
			PutWord(ram, at + 8, r.status);
			PutWord(ram, at + 12, r.pc);
			PutWord(ram, at + 16, r.context);
			PutHalf(ram, at + 26, static_cast<uint16_t>(r.priority));
			PutWord(ram, at + 28, r.wait_type);
			PutWord(ram, at + 32, r.wait_object);
			PutWord(ram, at + 48, r.entry);
		}

		struct IOPRecord
		{
			// Live by default, so a test has to spoil the tag on purpose to get a corrupt record.
			uint16_t tag = GuestThreads::IOP_THREAD_TAG;
			uint16_t tid = 0;
			uint8_t status = 0;
			uint16_t priority = 0;
			uint32_t context = 0;
			uint16_t wait_type = 0;
			uint32_t wait_object = 0;
			uint32_t next = 0;
			uint32_t entry = 0;
		};

		// Takes the record's address in IOP RAM, not an index as the EE counterpart does. Status
		// is a single byte, while tag, tid, priority and wait type are halfwords.
		static void PutIOPRecord(uint32_t at, const IOPRecord& r)
		{
			uint8_t* ram = IOPRam();
			PutHalf(ram, at + 8, r.tag);
			PutHalf(ram, at + 10, r.tid);
			ram[at + 12] = r.status;
			PutHalf(ram, at + 14, r.priority);
			PutWord(ram, at + 16, r.context);
			PutHalf(ram, at + 28, r.wait_type);
			PutWord(ram, at + 32, r.wait_object);
			PutWord(ram, at + 36, r.next);
			PutWord(ram, at + 56, r.entry);
		}

		// A chain of `count` records (each the next one's predecessor), wait type = position.
		static void PutIOPChain(uint32_t count)
		{
			// The list is reached in two steps: the emulator's variable holds the anchor's
			// address, and the word at the anchor holds the address of the first record.
			PutWord(IOPRam(), IOP_THREAD_ANCHOR, IOP_THREADS);
			iopThreadListAddress = IOP_THREAD_ANCHOR;
			for (uint32_t i = 0; i < count; i++)
			{
				IOPRecord r;
				r.tid = static_cast<uint16_t>(i + 1);
				r.wait_type = static_cast<uint16_t>(i);
				// With three records the links run 0x51000, 0x51040, 0x51080, and then 0 ends the
				// list.
				r.next = i + 1 < count ? IOP_THREADS + (i + 1) * IOP_THREAD_STRIDE : 0;
				PutIOPRecord(IOP_THREADS + i * IOP_THREAD_STRIDE, r);
			}
		}

		// Also filled by position in the tests, so keep the field order. A name of 0 stands for a
		// module without a name string.
		struct IOPModule
		{
			uint32_t next = 0;
			uint32_t name = 0;
			uint16_t version = 0;
			uint32_t entry = 0;
			uint32_t gp = 0;
			uint32_t text = 0;
			uint32_t text_size = 0;
			uint32_t data_size = 0;
			uint32_t bss_size = 0;
		};

		static void PutIOPModule(uint32_t at, const IOPModule& m)
		{
			uint8_t* ram = IOPRam();
			PutWord(ram, at + 0, m.next);
			PutWord(ram, at + 4, m.name);
			PutHalf(ram, at + 8, m.version);
			PutWord(ram, at + 16, m.entry);
			PutWord(ram, at + 20, m.gp);
			PutWord(ram, at + 24, m.text);
			PutWord(ram, at + 28, m.text_size);
			PutWord(ram, at + 32, m.data_size);
			PutWord(ram, at + 36, m.bss_size);
		}

		// Links `count` nameless modules in the same way as the thread chain, with each version
		// set to the module's position. The next pointer is the first word of a module record, not
		// at offset 36 as in a thread record.
		static void PutModuleChain(uint32_t count)
		{
			PutWord(IOPRam(), IOP_MODULE_ANCHOR, IOP_MODULES);
			iopModuleListAddress = IOP_MODULE_ANCHOR;
			for (uint32_t i = 0; i < count; i++)
			{
				IOPModule m;
				m.version = static_cast<uint16_t>(i);
				m.next = i + 1 < count ? IOP_MODULES + (i + 1) * IOP_MODULE_STRIDE : 0;
				PutIOPModule(IOP_MODULES + i * IOP_MODULE_STRIDE, m);
			}
		}
	};

	TEST_F(GuestThreadsTest, EEThreadsAreTheTableRecordsWithANonZeroStatus)
	{
		// The address carries the kernel segment bit, which has to be masked off to find the table
		// at 0x90000.
		biosThreadListAddress = 0x80000000 | EE_TABLE;
		EXPECT_TRUE(r5900Debug.GetThreadList().empty()) << "a table of free records";

		PutEERecord(1, {1, 0x00100010, 0x80095000, -3, 2, 0x11, 0x00100000});
		PutEERecord(7, {2, 0x00100020, 0x80096000, 64, 1, 0x22, 0x00100100});
		PutEERecord(8, {4, 0, 0, 0, 0, 0, 0});
		PutEERecord(9, {4, 0, 0, 0, 3, 0, 0});
		// Index 255 is the last entry of the table, so this record is found only if the scan runs
		// to the very end.
		PutEERecord(255, {0x10, 0x00100030, 0, 127, 0, 0, 0x00100200});
		const std::vector<std::unique_ptr<BiosThread>> threads = r5900Debug.GetThreadList();
		// The checks below index up to threads[4], so a wrong size has to stop the test here.
		ASSERT_EQ(threads.size(), 5u);

		const BiosThread& running = *threads[0];
		EXPECT_EQ(running.Tid(), 1u);
		EXPECT_EQ(running.RawStatus(), 1u);
		EXPECT_EQ(running.Pc(), 0x00100010u);
		EXPECT_EQ(running.ContextAddress(), 0x80095000u);
		// The halfword 0xFFFD is sign-extended to 32 bits, giving 0xFFFFFFFD for -3.
		EXPECT_EQ(running.Priority(), 0xFFFFFFFDu) << "the priority is signed";
		// The debugger numbers the two wait types the other way round: the kernel's 2 is reported
		// as 1, and its 1 as 2.
		EXPECT_EQ(running.WaitState(), 1u);
		EXPECT_EQ(running.WaitObject(), 0x11u);
		EXPECT_EQ(running.EntryPoint(), 0x00100000u);

		EXPECT_EQ(threads[1]->Tid(), 7u);
		EXPECT_EQ(threads[1]->RawStatus(), 2u);
		EXPECT_EQ(threads[1]->Priority(), 64u);
		EXPECT_EQ(threads[1]->WaitState(), 2u);
		EXPECT_EQ(threads[1]->WaitObject(), 0x22u);
		// Wait types other than 1 and 2 are no wait.
		EXPECT_EQ(threads[2]->WaitState(), 0u);
		EXPECT_EQ(threads[3]->WaitState(), 0u);
		EXPECT_EQ(threads[4]->Tid(), 255u);
		EXPECT_EQ(threads[4]->EntryPoint(), 0x00100200u);

		// The list is a copy: later changes to the table do not reach it.
		PutEERecord(1, {1, 0x00DEAD00, 0, 0, 0, 0, 0});
		EXPECT_EQ(threads[0]->Pc(), 0x00100010u);
	}

	TEST_F(GuestThreadsTest, NoEEThreadsWithoutATable)
	{
		PutEERecord(3, {1, 0x00100010, 0, 0, 0, 0, 0});
		// The search found nothing: what lies at the masked address is not a table, whatever it holds.
		const uint32_t masked = 0x3FFFFF;
		// Plants non-zero status words where 0xFFFFFFFF would land after masking. If that value
		// were taken for a table address, these would appear as threads.
		for (uint32_t i = 0; i < 4; i++)
			PutWord(EERam(), masked + 8 + i * static_cast<uint32_t>(EEThread::RECORD_SIZE), 1);
		for (const uint32_t address : {0u, 0xFFFFFFFFu})
		{
			biosThreadListAddress = address;
			EXPECT_TRUE(r5900Debug.GetThreadList().empty()) << std::hex << address;
		}
	}

	TEST_F(GuestThreadsTest, EveryListIsEmptyWithoutAValidVM)
	{
		biosThreadListAddress = EE_TABLE;
		PutEERecord(0, {1, 0, 0, 0, 0, 0, 0});
		PutIOPChain(2);
		PutModuleChain(2);
		// Establishes that all three lists have entries while the VM counts as valid, so the empty
		// results further down can only come from the changed hooks.
		ASSERT_EQ(r5900Debug.GetThreadList().size(), 1u);
		ASSERT_EQ(r3000Debug.GetThreadList().size(), 2u);
		ASSERT_EQ(r3000Debug.GetModuleList().size(), 2u);

		// The same two interfaces are installed, but has_valid_vm is left unset. The guest memory
		// and the anchors stay as they were.
		DebugHooks::Table hooks;
		hooks.ee_cpu = &r5900Debug;
		hooks.iop_cpu = &r3000Debug;
		DebugHooks::Install(hooks);
		EXPECT_TRUE(r5900Debug.GetThreadList().empty());
		EXPECT_TRUE(r3000Debug.GetThreadList().empty());
		EXPECT_TRUE(r3000Debug.GetModuleList().empty());
	}

	TEST_F(GuestThreadsTest, IOPThreadsFollowTheKernelsList)
	{
		EXPECT_TRUE(r3000Debug.GetThreadList().empty()) << "before the thread manager registered";
		iopThreadListAddress = IOP_THREAD_ANCHOR;
		EXPECT_TRUE(r3000Debug.GetThreadList().empty()) << "an anchor that names no record";

		// Nine records give wait types 0 to 8. The first is then replaced by one with distinct
		// field values.
		PutIOPChain(9);
		IOPRecord first;
		first.tid = 0x1234;
		first.status = 1;
		first.priority = 0xFFF0;
		first.context = IOP_CONTEXTS;
		first.wait_object = 0x4444;
		// The replacement has to link to the second record again; with the default of 0 the list
		// would end after one thread.
		first.next = IOP_THREADS + IOP_THREAD_STRIDE;
		first.entry = 0x00012000;
		PutIOPRecord(IOP_THREADS, first);
		// An IOP thread's pc is not in its record but at byte 140 of the saved context that the
		// record points to.
		PutWord(IOPRam(), IOP_CONTEXTS + 140, 0x00012345);

		const std::vector<std::unique_ptr<BiosThread>> threads = r3000Debug.GetThreadList();
		ASSERT_EQ(threads.size(), 9u);
		EXPECT_EQ(threads[0]->Tid(), 0x1234u);
		EXPECT_EQ(threads[0]->RawStatus(), 1u);
		EXPECT_EQ(threads[0]->Priority(), 0xFFF0u) << "the IOP's priority is unsigned";
		EXPECT_EQ(threads[0]->ContextAddress(), IOP_CONTEXTS);
		EXPECT_EQ(threads[0]->Pc(), 0x00012345u) << "the pc saved in the context";
		EXPECT_EQ(threads[0]->WaitObject(), 0x4444u);
		EXPECT_EQ(threads[0]->EntryPoint(), 0x00012000u);
		// The kernel's wait types 0 to 8, as the debugger numbers them.
		const uint32_t wait_states[9] = {0, 2, 3, 1, 4, 5, 6, 7, 0};
		// Starts at 1 because record 0 was replaced and no longer has the chain's tid.
		for (uint32_t i = 1; i < 9; i++)
		{
			EXPECT_EQ(threads[i]->Tid(), i + 1);
			EXPECT_EQ(threads[i]->WaitState(), wait_states[i]) << "wait type " << i;
		}
	}

	TEST_F(GuestThreadsTest, ACorruptIOPThreadListIsEmpty)
	{
		// A record whose tag is not the live-thread tag anywhere in the list.
		PutIOPChain(3);
		ASSERT_EQ(r3000Debug.GetThreadList().size(), 3u);
		// Spoils the tag, at offset 8, of the second of three records. The whole list is dropped,
		// including the valid first record.
		PutHalf(IOPRam(), IOP_THREADS + IOP_THREAD_STRIDE + 8, 0x7F00);
		EXPECT_TRUE(r3000Debug.GetThreadList().empty());

		// The longest list a kernel keeps, and one record more (here a record that names itself).
		PutIOPChain(GuestThreads::MAX_IOP_LIST_ENTRIES);
		EXPECT_EQ(r3000Debug.GetThreadList().size(), GuestThreads::MAX_IOP_LIST_ENTRIES);
		// Building the chain anew also restores the tag spoiled above, so the length is the only
		// thing wrong with this list.
		PutIOPChain(GuestThreads::MAX_IOP_LIST_ENTRIES + 1);
		EXPECT_TRUE(r3000Debug.GetThreadList().empty());
		PutIOPChain(1);
		// Offset 36 is the next pointer. The record is valid in itself, so the walk has no end
		// other than the entry limit.
		PutWord(IOPRam(), IOP_THREADS + 36, IOP_THREADS);
		EXPECT_TRUE(r3000Debug.GetThreadList().empty());
	}

	TEST_F(GuestThreadsTest, IOPModulesFollowTheKernelsList)
	{
		EXPECT_TRUE(r3000Debug.GetModuleList().empty()) << "before the thread manager registered";
		const char name[] = "dbgmod";
		// The size of the array includes the terminating zero, so the name is a complete C string
		// in guest memory.
		std::memcpy(IOPRam() + IOP_MODULE_NAMES, name, sizeof(name));
		iopModuleListAddress = IOP_MODULE_ANCHOR;
		PutWord(IOPRam(), IOP_MODULE_ANCHOR, IOP_MODULES);
		// The second module sits 0x100 further on rather than one stride, so it is found only by
		// following the next pointer.
		PutIOPModule(IOP_MODULES, {IOP_MODULES + 0x100, IOP_MODULE_NAMES, 0x0102, 0x00020010, 0x00028000, 0x00020000,
									  0x1000, 0x200, 0x30});
		PutIOPModule(IOP_MODULES + 0x100, {0, 0, 0x0203, 0x00030000, 0, 0x00030000, 4, 0, 0});

		const std::vector<IopModuleInfo> modules = r3000Debug.GetModuleList();
		ASSERT_EQ(modules.size(), 2u);
		EXPECT_EQ(modules[0].name, "dbgmod");
		EXPECT_EQ(modules[0].version, 0x0102);
		EXPECT_EQ(modules[0].text_address, 0x00020000u);
		EXPECT_EQ(modules[0].entry_point, 0x00020010u);
		EXPECT_EQ(modules[0].gp, 0x00028000u);
		EXPECT_EQ(modules[0].text_size, 0x1000u);
		EXPECT_EQ(modules[0].data_size, 0x200u);
		EXPECT_EQ(modules[0].bss_size, 0x30u);
		// A zero name pointer gives this placeholder instead of a string read from address 0.
		EXPECT_EQ(modules[1].name, "(NULL)");
		EXPECT_EQ(modules[1].version, 0x0203);
		EXPECT_EQ(modules[1].text_size, 4u);
		// The EE kernel keeps no module list.
		EXPECT_TRUE(r5900Debug.GetModuleList().empty());
	}

	TEST_F(GuestThreadsTest, ACorruptIOPModuleListIsEmpty)
	{
		// A module pointer at or past the end of IOP RAM.
		PutModuleChain(3);
		ASSERT_EQ(r3000Debug.GetModuleList().size(), 3u);
		// Overwrites the second module's next pointer with the first address past RAM. The two
		// modules before it are intact, but the result is still empty.
		PutWord(IOPRam(), IOP_MODULES + IOP_MODULE_STRIDE, SysMemory::GetIOPRAMSize());
		EXPECT_TRUE(r3000Debug.GetModuleList().empty());

		// The longest list, one module more, and a module that names itself.
		PutModuleChain(GuestThreads::MAX_IOP_LIST_ENTRIES);
		EXPECT_EQ(r3000Debug.GetModuleList().size(), GuestThreads::MAX_IOP_LIST_ENTRIES);
		PutModuleChain(GuestThreads::MAX_IOP_LIST_ENTRIES + 1);
		EXPECT_TRUE(r3000Debug.GetModuleList().empty());
		PutModuleChain(1);
		// The next pointer is at offset 0, so this one store makes the module its own successor.
		PutWord(IOPRam(), IOP_MODULES, IOP_MODULES);
		EXPECT_TRUE(r3000Debug.GetModuleList().empty());
	}
} // namespace
