// VIF1's compiled unpacks on the VU1 thread: from the thread's copies of VIF1's state, registers
// and ROW/COL they write the same VU1 memory and leave the same ROW as on the CPU thread.
#include "tests/core/VIF/VifTestSupport.h"

#include "core/x86/VifDynarec.h"
#include "core/x86/VifUnpackSSE.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace VifTest;

namespace DynarecThreadTest
{
	class VifDynarecThreadTest : public VifFixture
	{
	protected:
		static void SetUpTestSuite()
		{
			VifFixture::SetUpTestSuite();
			ASSERT_TRUE(vifUnpackSSE_Init());
			mtvuThread.Open();
		}

		static void TearDownTestSuite()
		{
			mtvuThread.WaitUntilIdle();
			mtvuThread.Reset();
			vifSetUnpackRecompiler({});
			vifDynarecShutdown(1);
			vifDynarecShutdown(0);
			std::memset(vifGeneratedUnpacks, 0, sizeof(vifGeneratedUnpacks));
			VifFixture::TearDownTestSuite();
		}

		void SetUp() override
		{
			mtvuThread.WaitUntilIdle();
			mtvuThread.Reset();
			vifDynarecInstall();
			VifFixture::SetUp();
		}

		void TearDown() override
		{
			mtvuThread.WaitUntilIdle();
			vifSetUnpackRecompiler({});
			VifFixture::TearDown();
		}

		struct Outcome
		{
			std::vector<uint8_t> data;
			uint32_t row[4];
		};

		// The stream once on the CPU thread, once with VU1 on its thread.
		Outcome RunStream(const std::vector<uint32_t>& stream, bool threaded)
		{
			SetUp();
			EmuConfig.Cpu.Recompiler.EnableVU1 = threaded;
			EmuConfig.Speedhacks.vuThread = threaded;
			EXPECT_TRUE(Transfer(1, stream));
			Outcome o;
			for (uint32_t i = 0; i < 4; i++)
				o.row[i] = vif1Read32(VifReg::VIF1_BASE + VifReg::R0 + 16 * i);
			mtvuThread.WaitUntilIdle();
			o.data.assign(VU1.dataMem, VU1.dataMem + VUMemorySize::VU1Data);
			EmuConfig.Cpu.Recompiler.EnableVU1 = false;
			EmuConfig.Speedhacks.vuThread = false;
			return o;
		}
	};
} // namespace DynarecThreadTest

using namespace DynarecThreadTest;

TEST_F(VifDynarecThreadTest, UnpacksOnTheVU1ThreadMatchTheCPUThread)
{
	struct Case
	{
		const char* what;
		uint32_t format;
		bool masked;
		uint32_t mode;
		uint32_t cl, wl;
		uint32_t mask;
		uint32_t num;
	};
	const Case cases[] = {
		{"V4-32 plain", 0xC, false, 0, 1, 1, 0, 8},
		{"V4-32 offset by ROW", 0xC, false, 1, 1, 1, 0, 8},
		{"V3-16 accumulating into ROW", 0x9, false, 2, 1, 1, 0, 9},
		{"V2-8 masked with ROW and COL, filling", 0x6, true, 0, 1, 3, 0x5599A5E4, 12},
		{"S-32 skipping", 0x0, false, 3, 4, 2, 0, 10},
	};
	for (const Case& c : cases)
	{
		std::vector<uint32_t> stream = {Code(Cmd::STROW), 0x100, 0x200, 0x300, 0x400, Code(Cmd::STCOL), 7, 8, 9, 10,
			Code(Cmd::STCYCL, 0, (c.wl << 8) | c.cl), Code(Cmd::STMOD, 0, c.mode), Code(Cmd::STMASK), c.mask};
		// Two UNPACKs of the same shape: the second runs the block the first compiled.
		for (uint32_t addr : {0u, 0x80u})
		{
			stream.push_back(Unpack(c.format, c.masked, false, c.num, addr));
			const uint32_t elem = vifUnpackElementSize[c.format];
			const uint32_t with_input = c.wl > c.cl ? c.cl * (c.num / c.wl) + std::min(c.num % c.wl, c.cl) : c.num;
			const uint32_t words = (with_input * elem + 3) / 4;
			for (uint32_t i = 0; i < words; i++)
				stream.push_back(0x01010101u * (i + 3) + addr);
		}
		const Outcome cpu = RunStream(stream, false);
		const Outcome threaded = RunStream(stream, true);
		EXPECT_TRUE(cpu.data == threaded.data) << c.what;
		EXPECT_EQ(std::memcmp(cpu.row, threaded.row, sizeof(cpu.row)), 0) << c.what;
		// Something was written.
		EXPECT_NE(std::count(threaded.data.begin(), threaded.data.end(), 0), static_cast<long>(threaded.data.size())) << c.what;
	}
}
