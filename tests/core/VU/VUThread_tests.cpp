// The VU1 thread: its ring loses nothing (consumer held at word 0, many wraps), programs run there
// leave VU1 exactly as on the CPU thread, and what the thread raises (GS register writes in VU1
// packets, program ends) reaches the CPU thread's registers; the "MTVU" section round-trips.

#include "tests/core/VU/VUTestSupport.h"

#include "core/GIF/GifUnit.h"
#include "core/SaveStateBase.h"
#include "core/VU/COP2.h"
#include "core/VU/VUprogram.h"
#include "core/VU/VUThread.h"
#include "core/VifRegisters.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace VUTest;

namespace
{
	constexpr uint32_t CSR = 0x1000, IMR = 0x1010, SIGLBLID = 0x1080;
	constexpr uint32_t VU1_FBRST_T = 1u << 11;

	// XTOP it, XGKICK is.
	constexpr uint32_t LowerXTOP(uint32_t it) { return LowerT3(0x1A, 0, 0, it, 0); }
	constexpr uint32_t LowerXGKICK(uint32_t is) { return LowerT3(0x1B, 0, 0, 0, is); }
	// SQ.dest fs, imm(it).
	constexpr uint32_t LowerSQ(uint32_t dest, uint32_t fs, uint32_t it, int32_t imm)
	{
		return LowerImm11(Lo::SQ, dest, it, fs, imm);
	}

	// One PACKED tag of A+D writes with EOP, as 16-byte quadwords.
	std::vector<uint8_t> ThreadADPacket(std::initializer_list<std::pair<uint8_t, uint64_t>> writes)
	{
		const uint64_t lo = writes.size() | (1ull << 15) | (1ull << 60);
		const uint64_t hi = 0xE;
		std::vector<uint8_t> b(16);
		std::memcpy(b.data(), &lo, 8);
		std::memcpy(b.data() + 8, &hi, 8);
		for (const auto& [reg, value] : writes)
		{
			uint8_t q[16] = {};
			std::memcpy(q, &value, 8);
			q[8] = reg;
			b.insert(b.end(), q, q + 16);
		}
		return b;
	}

	uint64_t Priv(const uint8_t* regs, uint32_t offset)
	{
		uint64_t v;
		std::memcpy(&v, regs + offset, 8);
		return v;
	}

	void SetPrivReg(uint8_t* regs, uint32_t offset, uint64_t v)
	{
		std::memcpy(regs + offset, &v, 8);
	}

	class VUThreadTest : public VUFixture
	{
	protected:
		void SetUp() override
		{
			VUFixture::SetUp();
			ASSERT_TRUE(mtvuThread.WaitUntilIdle());
			mtvuThread.Reset();
			mtvuThread.SetUnpackHandler(nullptr);
			mtvuGSEvents.flags.store(0);
			mtvuGSEvents.signal.store(0);
			mtvuGSEvents.label.store(0);
			mtvuPacketSema.Reset();
			mtvuThread.Open();
			vu0Provider = &vu0Interp;
			vu1Provider = &vu1Interp;
			std::memset(m_priv, 0, sizeof(m_priv));
			GifGSThreadHooks hooks;
			hooks.priv_regs = m_priv;
			GifSetGSThreadHooks(hooks);
			gifUnit.Reset();
			m_bus.pending = 0;
		}

		void TearDown() override
		{
			mtvuThread.WaitUntilIdle();
			mtvuThread.SetUnpackHandler(nullptr);
			mtvuThread.Reset();
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			vu0Provider = nullptr;
			vu1Provider = nullptr;
			EmuConfig = KorvuConfig{};
		}

		static void UseThread(bool on)
		{
			EmuConfig.Cpu.Recompiler.EnableVU1 = on;
			EmuConfig.Speedhacks.vuThread = on;
		}

		uint8_t m_priv[0x2000] = {};
	};

	// What the ring test's unpack handler saw, in order: the first word of each command's data.
	std::vector<uint32_t> s_ringSeen;
	std::atomic<uint32_t> s_ringQueued{0};
	uint32_t s_ringHoldUntil = 0;

	void RingRecordingUnpack(const uint8_t* data, bool)
	{
		uint32_t seq;
		std::memcpy(&seq, data, 4);
		// The first command holds the VU1 thread at word 0 until the producer has filled the ring
		// up to the point where it has to wrap.
		if (seq == 0)
		{
			while (s_ringQueued.load(std::memory_order_acquire) < s_ringHoldUntil)
				std::this_thread::yield();
		}
		// Each command's data is whole: its last word repeats the sequence number.
		uint32_t last;
		std::memcpy(&last, data + 0xFFFC, 4);
		s_ringSeen.push_back(seq == last ? seq : 0xFFFFFFFFu);
	}
} // namespace

// With the VU1 thread held inside the first command (at word 0) while the ring fills, and then over
// many laps of the ring, every command arrives once, whole and in order.
TEST_F(VUThreadTest, RingLosesNothingWithTheConsumerHeldAtWordZeroAndOverManyWraps)
{
	constexpr uint32_t SIZE = 0x10000; // 64 KB of data per command
	constexpr int32_t WORDS = 16 + SIZE / 4;
	// Commands that fit before the first wrap.
	const uint32_t per_lap = static_cast<uint32_t>((VU_Thread::RING_SIZE - 1) / WORDS);
	const uint32_t total = per_lap * 3 + 7;
	s_ringSeen.clear();
	s_ringQueued.store(0);
	s_ringHoldUntil = per_lap;
	mtvuThread.SetUnpackHandler(&RingRecordingUnpack);

	const uint8_t state[VU_Thread::VIF_STATE_SIZE] = {};
	const uint32_t regs[VifReg::RESET_SIZE / 4] = {};
	std::vector<uint32_t> data(SIZE / 4);
	for (uint32_t i = 0; i < total; i++)
	{
		data.front() = i;
		data.back() = i;
		mtvuThread.QueueVifUnpack(state, regs, data.data(), SIZE);
		s_ringQueued.store(i + 1, std::memory_order_release);
	}
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());

	ASSERT_EQ(s_ringSeen.size(), total);
	for (uint32_t i = 0; i < total; i++)
		ASSERT_EQ(s_ringSeen[i], i) << "command " << i;

	// The reader stopped where the writer did: the next command is read whole, next.
	data.front() = total;
	data.back() = total;
	mtvuThread.QueueVifUnpack(state, regs, data.data(), SIZE);
	s_ringQueued.store(total + 1, std::memory_order_release);
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	ASSERT_EQ(s_ringSeen.size(), total + 1);
	EXPECT_EQ(s_ringSeen.back(), total);
}

// Uploads never write past VU1's 16 KB memories: what would cross the end continues at address 0.
TEST_F(VUThreadTest, MemoryUploadsStayInsideVU1Memory)
{
	std::vector<uint8_t> bytes(64);
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = static_cast<uint8_t>(i + 1);
	mtvuThread.WriteDataMem(0x3FE0, bytes.data(), 64);
	mtvuThread.WriteMicroMem(0x7FF0, bytes.data(), 16); // the address is masked to 0x3FF0
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	EXPECT_EQ(std::memcmp(VU1.dataMem + 0x3FE0, bytes.data(), 32), 0);
	EXPECT_EQ(std::memcmp(VU1.dataMem, bytes.data() + 32, 32), 0);
	EXPECT_EQ(std::memcmp(VU1.microMem + 0x3FF0, bytes.data(), 16), 0);
	// Nothing after VU1's memories was touched: VU1 data memory ends the block.
	EXPECT_EQ(VU1.dataMem[0x20], 0);
}

// A program run on the VU1 thread leaves VU1's registers and data memory as the same program run
// on the CPU thread; XTOP reads the TOP that went with the execute command.
TEST_F(VUThreadTest, ProgramOnTheThreadMatchesTheCPUThread)
{
	const std::vector<Pair> program = {
		{LowerXTOP(3), Upper(Fn::ADD, XYZW, 1, 2, 4)},
		{LowerIADDIU(5, 3, 7), Upper(Fn::MUL, XYZW, 4, 2, 6)},
		{LowerSQ(XYZW, 6, 5, 2), Upper(Fn::MADDbc, X | Y, 1, 6, 7)},
		{LowerSQ(XYZW, 4, 0, 0x20), UPPER_NOP | EBIT},
		NOPS,
	};
	struct Snapshot
	{
		std::vector<uint8_t> regs;
		std::vector<uint8_t> data;
	};
	auto run = [&](bool threaded) {
		VUFixture::SetUp();
		gifUnit.Reset();
		UseThread(threaded);
		EmuConfig.Speedhacks.vu1Instant = true;
		Load(1, program);
		SetVF(VU1, 1, 1.5f, -2.0f, 3.25f, 8.0f);
		SetVF(VU1, 2, 0.5f, 4.0f, -1.0f, 2.0f);
		vifTop(1) = 0x123;
		vifItop(1) = 0x45;
		cpuRegs.cycle = 5000;
		vu1ExecMicro(0);
		vu1Finish(true);
		Snapshot s;
		const uint8_t* r = reinterpret_cast<const uint8_t*>(&VU1);
		s.regs.assign(r, r + 0x400 + sizeof(VECTOR)); // VF, VI and ACC
		s.data.assign(VU1.dataMem, VU1.dataMem + VUMemorySize::VU1Data);
		return s;
	};
	const Snapshot cpu = run(false);
	const Snapshot threaded = run(true);
	EXPECT_EQ(VU1.VI[3].UL, 0x123u);
	EXPECT_EQ(VU1.VI[5].UL, 0x12Au);
	EXPECT_TRUE(cpu.regs == threaded.regs);
	EXPECT_TRUE(cpu.data == threaded.data);
	// The program ran on the thread alone: the CPU thread's VPU-STAT saw no run of VU1 there, and
	// the thread recorded its length for the next estimate.
	EXPECT_EQ(VpuStat() & 0xFF00, 0u);
	EXPECT_GT(mtvuThread.m_runCycles[0].load(), 0u);
}

// The execute command starts the run on the thread itself: without "vu1Instant" (VPU-STAT bit 8 is
// then set by the CPU thread only for the estimate) the program still runs whole.
TEST_F(VUThreadTest, ExecuteRunsTheWholeProgramWhateverTheCPUThreadsVPUStat)
{
	const std::vector<Pair> program = {
		{LowerIADDIU(1, 0, 11), UPPER_NOP}, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS,
		{LowerIADDIU(2, 0, 22), UPPER_NOP | EBIT}, NOPS,
	};
	for (const bool instant : {true, false})
	{
		VUFixture::SetUp();
		UseThread(true);
		EmuConfig.Speedhacks.vu1Instant = instant;
		Load(1, program);
		vu1ExecMicro(0);
		EXPECT_EQ((VpuStat() & 0x100) != 0, !instant) << instant;
		mtvuThread.WaitUntilIdle();
		EXPECT_EQ(VU1.VI[1].UL, 11u) << instant;
		EXPECT_EQ(VU1.VI[2].UL, 22u) << instant;
	}
}

// CTC2 to CMSAR1 with VU1 on its thread: the EE waits until the thread has run the program before
// (its results can be read at once) and then queues the next at the value's low 11 bits; VI31 of
// neither unit is written.
TEST_F(VUThreadTest, CTC2ToCMSAR1WaitsForTheThreadThenQueuesTheNext)
{
	std::vector<Pair> first(200, NOPS);
	first.push_back({LowerIADDIU(2, 0, 5), UPPER_NOP | EBIT});
	first.push_back(NOPS);
	Load(1, first, 0x234);
	Load(1, {{LowerIADDIU(3, 2, 1), UPPER_NOP | EBIT}, NOPS}, 0x300);
	UseThread(true);
	EmuConfig.Speedhacks.vu1Instant = false;
	const std::vector<uint32_t> words = AssembleEE({"ctc2 $2, $vi31"});
	ASSERT_EQ(words.size(), 1u);
	VU0.VI[REG_CMSAR1].UL = 0x66;
	VU1.VI[REG_CMSAR1].UL = 0x77;
	cpuRegs.code = words[0];
	cpuRegs.GPR[2].UD[0] = 0x1234;
	cop2Table[(words[0] >> 21) & 0x1F]();
	cpuRegs.GPR[2].UD[0] = 0xF300;
	cop2Table[(words[0] >> 21) & 0x1F]();
	EXPECT_EQ(VU1.VI[2].UL, 5u) << "the program before had ended";
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	EXPECT_EQ(VU1.VI[3].UL, 6u);
	EXPECT_EQ(VU0.VI[REG_CMSAR1].UL, 0x66u);
	EXPECT_EQ(VU1.VI[REG_CMSAR1].UL, 0x77u);
}

// SIGNAL, FINISH and LABEL in a packet that VU1 sends on its thread reach CSR and SIGLBLID on the
// CPU thread; a program that ends with its T bit leaves VPU-STAT 0x04 in VU1's half and raises
// INTC bit 7 there, with or without "vu1Instant".
TEST_F(VUThreadTest, PacketRegisterWritesAndInterruptEndsReachTheCPUThread)
{
	for (const bool instant : {true, false})
	{
		VUFixture::SetUp();
		std::memset(m_priv, 0, sizeof(m_priv));
		SetPrivReg(m_priv, SIGLBLID, 0xAAAA0000'0000FFFFull);
		gifUnit.Reset();
		UseThread(true);
		EmuConfig.Speedhacks.vu1Instant = instant;
		const std::vector<uint8_t> packet = ThreadADPacket({{0x60, 0x0000FF00'00001234ull}, {0x61, 0},
			{0x62, 0x0000FFFF'00005678ull}});
		std::memcpy(VU1.dataMem, packet.data(), packet.size());
		Load(1, {{LowerXGKICK(0), UPPER_NOP}, {LOWER_NOP, UPPER_NOP | TBIT}, NOPS, NOPS});
		Fbrst() = VU1_FBRST_T;

		vu1ExecMicro(0);
		vu1Finish(true);

		const std::string name = instant ? "instant" : "timed";
		EXPECT_EQ(Priv(m_priv, CSR) & 3, 3u) << name; // SIGNAL and FINISH
		EXPECT_EQ(Priv(m_priv, SIGLBLID), 0xAAAA5678'000012FFull) << name;
		// Without "vu1Instant" the running bit belongs to the estimate: the CPU thread sets it after
		// posting the program, and slot 20 clears it; when the thread ended the program first, the
		// bit is set again after the interrupt end was applied. The rest of VU1's half is exact.
		EXPECT_EQ(VpuStat() & (instant ? 0xFF00u : 0xFE00u), 0x0400u) << name;
		EXPECT_NE(m_bus.Hu32(HwReg::INTC_STAT) & (1u << 7), 0u) << name;
		EXPECT_NE(m_bus.Hu32(HwReg::INTC_STAT) & 1u, 0u) << name; // the GS interrupt of SIGNAL
		EXPECT_EQ(mtvuGSEvents.flags.load(), 0u) << name;
	}
}

// ApplyGSEvents on events as the VU1 thread raises them.
TEST_F(VUThreadTest, ApplyGSEventsFollowsTheRegisterRules)
{
	auto ad = [](uint8_t reg, uint64_t value) {
		uint8_t q[16] = {};
		std::memcpy(q, &value, 8);
		q[8] = reg;
		gifHandlerADMTVU(q);
	};
	struct Case
	{
		const char* what;
		uint64_t csr_before;
		std::vector<std::pair<uint8_t, uint64_t>> writes;
		uint64_t csr_after;
		uint64_t siglblid_after;
		bool signal_queued;
	};
	const Case cases[] = {
		{"signal", 0, {{0x60, 0x0000000F'000000ABull}}, 1, 0x11111111'2222222Bull, false},
		{"signal while CSR.SIGNAL is set is queued", 1, {{0x60, 0xFFFFFFFF'000000ABull}}, 1, 0x11111111'22222222ull, true},
		{"label with mask 0", 0, {{0x62, 0x00000000'FFFFFFFFull}}, 0, 0x11111111'22222222ull, false},
		{"two labels merge by their masks", 0, {{0x62, 0x000000FF'000000AAull}, {0x62, 0x0000FF00'0000BB00ull}}, 0,
			0x1111BBAA'22222222ull, false},
	};
	for (const Case& c : cases)
	{
		gifUnit.Reset();
		SetPrivReg(m_priv, CSR, c.csr_before);
		SetPrivReg(m_priv, IMR, 0);
		SetPrivReg(m_priv, SIGLBLID, 0x11111111'22222222ull);
		for (const auto& [reg, value] : c.writes)
			ad(reg, value);
		mtvuThread.ApplyGSEvents();
		EXPECT_EQ(Priv(m_priv, CSR), c.csr_after) << c.what;
		EXPECT_EQ(Priv(m_priv, SIGLBLID), c.siglblid_after) << c.what;
		EXPECT_EQ(gifUnit.queuedSignal.queued, c.signal_queued) << c.what;
		EXPECT_EQ(mtvuGSEvents.flags.load(), 0u) << c.what;
	}

	// A program end clears VU1's half of VPU-STAT only with "vu1Instant".
	for (const bool instant : {false, true})
	{
		EmuConfig.Speedhacks.vu1Instant = instant;
		VpuStat() = 0x0101;
		mtvuGSEvents.flags.fetch_or(VU_Thread::EVENT_PROGRAM_END);
		mtvuThread.ApplyGSEvents();
		EXPECT_EQ(VpuStat(), instant ? 0x0001u : 0x0101u) << instant;
	}
}

// The estimate is the average of the last four run lengths (at least 4); the EE is charged it, at
// most 3,000, times "EECycleSkip", and slot 20 is due after the uncapped estimate.
TEST_F(VUThreadTest, ExecuteChargesTheEstimate)
{
	struct Case
	{
		uint32_t runs[4];
		uint8_t skip;
		uint32_t charge;
		int32_t delay;
	};
	const Case cases[] = {
		{{0, 0, 0, 0}, 1, 4, 4},
		{{100, 0, 0, 0}, 2, 50, 25},
		{{4000, 4000, 4000, 4000}, 3, 9000, 4000},
		{{10, 5, 4, 0}, 1, 4, 4},
		{{400, 0, 0, 0}, 0, 0, 100},
	};
	mtvuThread.Close();
	for (const Case& c : cases)
	{
		mtvuThread.Reset();
		UseThread(true);
		EmuConfig.Speedhacks.vu1Instant = false;
		EmuConfig.Speedhacks.EECycleSkip = c.skip;
		for (int i = 0; i < 4; i++)
			mtvuThread.m_runCycles[i].store(c.runs[i]);
		cpuRegs.cycle = 1000;
		VU0.cycle = 900;
		VpuStat() = 0;
		mtvuThread.ExecuteVU(0, 0, 0, 0);
		const std::string name = std::to_string(c.runs[0]) + " skip " + std::to_string(c.skip);
		EXPECT_EQ(cpuRegs.cycle, 1000u + c.charge) << name;
		EXPECT_EQ(VU0.cycle, 900u + c.charge) << name;
		EXPECT_EQ(VpuStat() & 0x100, 0x100u) << name;
		EXPECT_NE(m_bus.pending & (1u << VU_MTVU_BUSY), 0u) << name;
		EXPECT_EQ(m_bus.delay[VU_MTVU_BUSY], c.delay) << name;
	}
	mtvuThread.Reset();
	gifUnit.Reset();
}

// The "MTVU" section gives back what was saved; loading it brings the thread's copies up to VU1's
// loaded memories, registers and VIF1's ROW and COL.
TEST_F(VUThreadTest, SaveStateSectionRoundTrips)
{
	for (int i = 0; i < 4; i++)
		mtvuThread.m_runCycles[i].store(100 + i);
	mtvuThread.m_runCyclesIndex = 3;
	mtvuGSEvents.flags.store(VU_Thread::EVENT_LABEL);
	mtvuGSEvents.signal.store(0x1122334455667788ull);
	mtvuGSEvents.label.store(0x99AABBCCDDEEFF00ull);
	const uint32_t row[4] = {1, 2, 3, 4}, col[4] = {5, 6, 7, 8};
	std::vector<uint8_t> buffer;
	{
		SaveStateBase saving = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(vuThreadFreeze(saving, row, col));
	}

	mtvuThread.Reset();
	mtvuGSEvents.signal.store(0);
	mtvuGSEvents.label.store(0);
	VU1.dataMem[0x100] = 0x5A;
	VU1.VI[3].UL = 0x77;
	{
		SaveStateBase loading = SaveStateBase::ForLoading(buffer);
		ASSERT_TRUE(vuThreadFreeze(loading, row, col));
	}
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(mtvuThread.m_runCycles[i].load(), 100u + i);
	EXPECT_EQ(mtvuThread.m_runCyclesIndex, 3u);
	EXPECT_EQ(mtvuGSEvents.flags.load(), VU_Thread::EVENT_LABEL);
	EXPECT_EQ(mtvuGSEvents.signal.load(), 0x1122334455667788ull);
	EXPECT_EQ(mtvuGSEvents.label.load(), 0x99AABBCCDDEEFF00ull);
	mtvuGSEvents.flags.store(0);
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	EXPECT_EQ(std::memcmp(mtvuThread.m_vif, row, 16), 0);
	EXPECT_EQ(std::memcmp(mtvuThread.m_vif + 16, col, 16), 0);
	EXPECT_EQ(VU1.dataMem[0x100], 0x5A);
	EXPECT_EQ(VU1.VI[3].UL, 0x77u);

	// A short section fails and changes nothing.
	std::vector<uint8_t> short_buffer(buffer.begin(), buffer.end() - 4);
	mtvuThread.m_runCyclesIndex = 1;
	SaveStateBase loading = SaveStateBase::ForLoading(short_buffer);
	EXPECT_FALSE(vuThreadFreeze(loading, row, col));
	EXPECT_EQ(mtvuThread.m_runCyclesIndex, 1u);
	mtvuThread.WaitUntilIdle();
}
