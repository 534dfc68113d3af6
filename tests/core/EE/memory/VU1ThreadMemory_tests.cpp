// The EE's view of VU1's memories while VU1 runs on its own thread: stores through the memory map
// are queued behind the thread's other work, loads and scratchpad DMA wait until it has done all of
// it, and the VU1 thread's processor time can be read.

#include "tests/core/EE/EEDmaTestSupport.h"
#include "core/EE/dma/SprDma.h"
#include "core/VU/VUThread.h"
#include "tests/TestLogCapture.h"

#include <mutex>

namespace
{
	using namespace EEDmaTest;

	// A VU1 core that runs nothing and records its program drops with the thread they came from.
	class DropRecordingVU final : public BaseVUmicroCPU
	{
	public:
		struct Drop
		{
			uint32_t address;
			uint32_t size;
			bool on_vu1_thread;
			bool operator==(const Drop&) const = default;
		};

		DropRecordingVU()
			: BaseVUmicroCPU(1)
		{
		}
		const char* GetShortName() const override { return "dropVU"; }
		const char* GetLongName() const override { return "Drop-recording VU"; }
		void Shutdown() override {}
		void Reset() override {}
		void SetStartPC(uint32_t) override {}
		void Execute(uint32_t) override {}
		void Step() override {}
		void Clear(uint32_t address, uint32_t size) override
		{
			std::lock_guard lock(m_mutex);
			m_drops.push_back({address, size, VU_Thread::IsCurrentThread()});
		}
		void ResumeXGKick() override {}

		std::vector<Drop> Drops()
		{
			std::lock_guard lock(m_mutex);
			return m_drops;
		}

	private:
		std::mutex m_mutex;
		std::vector<Drop> m_drops;
	};

	class VU1ThreadMemoryTest : public DmaFixture
	{
	protected:
		void SetUp() override
		{
			DmaFixture::SetUp();
			ASSERT_TRUE(mtvuThread.WaitUntilIdle());
			mtvuThread.Reset();
			mtvuThread.Open();
			m_saved_enable_vu1 = EmuConfig.Cpu.Recompiler.EnableVU1;
			m_saved_vu_thread = EmuConfig.Speedhacks.vuThread;
			m_saved_vu1_provider = vu1Provider;
			EmuConfig.Cpu.Recompiler.EnableVU1 = true;
			EmuConfig.Speedhacks.vuThread = true;
			vu1Provider = &m_vu1;
			std::memset(VU1.dataMem, 0, VUMemorySize::VU1Data);
			std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);
			Store(HwReg::D_CTRL, 1);
		}

		void TearDown() override
		{
			mtvuThread.WaitUntilIdle();
			mtvuThread.Reset();
			VU0.VI[REG_VPU_STAT].UL = 0;
			VU1.cycle = 0;
			// The tests after these run without the VU1 thread and never see this fixture's provider.
			EmuConfig.Cpu.Recompiler.EnableVU1 = m_saved_enable_vu1;
			EmuConfig.Speedhacks.vuThread = m_saved_vu_thread;
			vu1Provider = m_saved_vu1_provider;
			DmaFixture::TearDown();
		}

		// Queues an upload over the whole of VU1's data memory: the thread is most likely still at
		// it when the access that follows comes, so only a wait makes that access see its words.
		static void QueueDataFill(uint32_t word)
		{
			const std::vector<uint32_t> words(VUMemorySize::VU1Data / 4, word);
			mtvuThread.WriteDataMem(0, words.data(), VUMemorySize::VU1Data);
		}

		static void QueueMicroFill(uint32_t word)
		{
			const std::vector<uint32_t> words(VUMemorySize::VU1Micro / 4, word);
			mtvuThread.WriteMicroMem(0, words.data(), VUMemorySize::VU1Micro);
		}

		DropRecordingVU m_vu1;
		bool m_saved_enable_vu1 = false;
		bool m_saved_vu_thread = false;
		decltype(vu1Provider) m_saved_vu1_provider = nullptr;
	};
} // namespace

// Every width of store reaches VU1's data memory behind an upload queued before it; every load
// first waits for the thread, so it sees both.
TEST_F(VU1ThreadMemoryTest, DataMemoryStoresAreQueuedInOrderAndLoadsWait)
{
	QueueDataFill(0x11111111);
	vtlb_Write8(0x1100C001, 0x22);
	vtlb_Write16(0x1100C012, 0x3333);
	vtlb_Write32(0x1100C024, 0x44444444);
	vtlb_Write64(0x1100C038, 0x5555555566666666ull);
	vtlb_Write128(0x1100FFF0, _mm_set_epi32(0x77777777, 0x77777777, 0x77777777, 0x7777777F));

	EXPECT_EQ(vtlb_Read8(0x1100C001), 0x22);
	EXPECT_EQ(vtlb_Read8(0x1100C000), 0x11) << "the rest of the word is the fill's";
	EXPECT_EQ(vtlb_Read16(0x1100C012), 0x3333);
	EXPECT_EQ(vtlb_Read32(0x1100C020), 0x11111111u);
	EXPECT_EQ(vtlb_Read32(0x1100C024), 0x44444444u);
	EXPECT_EQ(vtlb_Read64(0x1100C038), 0x5555555566666666ull);
	const r128 q = vtlb_Read128(0x1100FFF0);
	EXPECT_EQ(_mm_cvtsi128_si32(q), 0x7777777F);
	EXPECT_EQ(vtlb_Read32(0x1100FFFC), 0x77777777u);
	// Data memory never drops programs.
	EXPECT_TRUE(m_vu1.Drops().empty());
}

// Micro-memory stores go to the thread as they are: each one, an unchanged value too, drops the
// programs over its own bytes there; loads wait as for data memory.
TEST_F(VU1ThreadMemoryTest, MicroMemoryStoresDropProgramsOnTheThread)
{
	QueueMicroFill(0xABABABAB);
	vtlb_Write16(0x11009002, 0xABAB); // the value the fill leaves there
	vtlb_Write32(0x1100800C, 0x01020304);
	vtlb_Write128(0x1100BFF0, _mm_set1_epi32(0x0F0F0F0F));

	EXPECT_EQ(vtlb_Read32(0x11009000), 0xABABABABu);
	EXPECT_EQ(vtlb_Read32(0x1100800C), 0x01020304u);
	EXPECT_EQ(vtlb_Read64(0x1100BFF8), 0x0F0F0F0F0F0F0F0Full);
	const std::vector<DropRecordingVU::Drop> expected = {
		{0x0000, 0x4000, true},
		{0x1002, 2, true},
		{0x000C, 4, true},
		{0x3FF0, 16, true},
	};
	EXPECT_EQ(m_vu1.Drops(), expected);
}

// Scratchpad DMA into VU1 memory waits for the thread first (with a verbose warning), so an upload
// queued before it cannot land over the transferred data; micro memory has its programs dropped.
TEST_F(VU1ThreadMemoryTest, Spr0IntoVU1MemoryWaitsForTheThread)
{
	TestLogCapture log(Console::LogLevel::Verbose);
	for (uint32_t i = 0; i < 0x100; i++)
		Block().Scratch[i] = static_cast<uint8_t>(i + 1);

	QueueDataFill(0x11111111);
	Store(0x1000D010, 0x1100C100);
	Store(0x1000D020, 4);
	Store(0x1000D080, 0);
	Store(DmaBase::SPR0, 0x100);
	RunDmaEvents();
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	EXPECT_EQ(std::memcmp(VU1.dataMem + 0x100, Spr(0), 0x40), 0);
	EXPECT_EQ(vtlb_Read32(0x1100C140), 0x11111111u);
	EXPECT_TRUE(log.Contains("MTVU: SPR Accessing VU1 Memory"));

	QueueMicroFill(0x22222222);
	Store(0x1000D010, 0x11008200);
	Store(0x1000D020, 2);
	Store(0x1000D080, 0x40);
	Store(DmaBase::SPR0, 0x100);
	RunDmaEvents();
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	EXPECT_EQ(std::memcmp(VU1.microMem + 0x200, Spr(0x40), 0x20), 0);
	const std::vector<DropRecordingVU::Drop> drops = m_vu1.Drops();
	ASSERT_EQ(drops.size(), 2u);
	EXPECT_EQ(drops[0], (DropRecordingVU::Drop{0, 0x4000, true}));
	EXPECT_EQ(drops[1], (DropRecordingVU::Drop{0x200, 0x20, false})) << "dropped by the DMA, on the CPU thread";
}

// Scratchpad DMA out of VU1 memory while VU1 counts as running waits for the thread and leaves the
// EE clock alone: VU1's counter on its thread starts at 0 with every program.
TEST_F(VU1ThreadMemoryTest, Spr1FromVU1MemoryWaitsAndKeepsTheEEClock)
{
	VU0.VI[REG_VPU_STAT].UL = 0x100;
	VU1.cycle = 0x7FFFFFFF;
	cpuRegs.cycle = 1000;
	QueueDataFill(0x33333333);
	sprSyncVuMemory(0x1100C000, 2, false);
	EXPECT_EQ(cpuRegs.cycle, 1000u);
	// The thread is idle now: its memory can be read here directly.
	EXPECT_EQ(GetWord(VU1.dataMem + 0x3FFC), 0x33333333u);

	QueueDataFill(0x44444444);
	Store(0x1000D410, 0x1100C000);
	Store(0x1000D420, 2);
	Store(0x1000D480, 0x80);
	Store(DmaBase::SPR1, 0x100);
	RunDmaEvents();
	for (uint32_t i = 0; i < 0x20; i += 4)
		EXPECT_EQ(GetWord(Spr(0x80 + i)), 0x44444444u) << i;
}

// The VU1 thread's processor time is 0 before it starts and grows with the work it does.
TEST_F(VU1ThreadMemoryTest, ProcessorTimeOfTheThread)
{
	{
		const VU_Thread never_started;
		EXPECT_EQ(never_started.GetThread().GetCPUTime(), 0u);
	}
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	const uint64_t before = mtvuThread.GetThread().GetCPUTime();
	EXPECT_GT(before, 0u) << "started in SetUp, the thread has run";
	for (int i = 0; i < 64; i++)
		QueueDataFill(static_cast<uint32_t>(i));
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	EXPECT_GT(mtvuThread.GetThread().GetCPUTime(), before);
	EXPECT_EQ(vtlb_Read32(0x1100C000), 63u);
}
