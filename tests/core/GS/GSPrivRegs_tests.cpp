// The EE side of the GS privileged registers: reads, writes by width and their side effects.

#include "core/GS/GSPrivRegs.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/R5900.h"
#include "tests/support/TestEEBus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	int s_irqs = 0;
	int s_vsync_updates = 0;
	int s_gif_resumes = 0;

	class GSPrivRegsTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			std::memset(gsPrivRegs.bytes, 0, sizeof(gsPrivRegs.bytes));
			gifUnit.queuedSignal = {};
			gifUnit.finish = {};
			gsRegistersWritten = false;
			s_irqs = s_vsync_updates = s_gif_resumes = 0;
			gsPrivRegHooks.raise_irq = []() { s_irqs++; };
			gsPrivRegHooks.update_vsync_rate = [](bool) { s_vsync_updates++; };
			gsPrivRegHooks.resume_gif = []() { s_gif_resumes++; };
		}
		void TearDown() override { gsPrivRegHooks = {}; }

		static uint64_t Reg(size_t offset) { return gsPrivRegs.Get64(offset); }
	};

	TEST_F(GSPrivRegsTest, ReadsSeeCSRExceptTheSignalLine)
	{
		gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 0x1122334455667788ull);
		gsPrivRegs.Set64(GSPrivRegSet::SIGLBLID_OFFSET, 0xAABBCCDD01020304ull);
		gsPrivRegs.Set64(GSPrivRegSet::PMODE_OFFSET, 0xFFFF);

		EXPECT_EQ(gsRead32(0x12000000), 0x55667788u); // PMODE reads CSR
		EXPECT_EQ(gsRead32(0x12000004), 0x11223344u);
		EXPECT_EQ(gsRead8(0x12000013), 0x55u);
		EXPECT_EQ(gsRead16(0x1200002A), 0x5566u);
		EXPECT_EQ(gsRead64(0x12001010), 0x1122334455667788ull);
		EXPECT_EQ(gsRead64(0x12001018), 0u); // the upper half of CSR's line
		EXPECT_EQ(gsRead32(0x12001084), 0xAABBCCDDu);
		EXPECT_EQ(gsRead64(0x12001080), 0xAABBCCDD01020304ull);
		uint64_t line[2];
		gsRead128(0x12000000, line);
		EXPECT_EQ(line[0], 0xFFFFu);
		// Only SIGLBLID's own line reads SIGLBLID; elsewhere in the area the same offset reads CSR.
		EXPECT_EQ(gsRead32(0x1200C084), 0x11223344u);
	}

	TEST_F(GSPrivRegsTest, CSRResetByEveryWidthThatCanAskForIt)
	{
		struct Case
		{
			const char* what;
			void (*write)();
			bool resets;
		};
		const Case cases[] = {
			{"32-bit 0x200", []() { gsWrite32(0x12001000, 0x200); }, true},
			{"8-bit 0x02 at +1", []() { gsWrite8(0x12001001, 0x02); }, true},
			{"8-bit 0x01 at +1", []() { gsWrite8(0x12001001, 0x01); }, false},
			{"64-bit 0x200", []() { gsWrite64_page_01(0x12001000, 0x200); }, true},
		};
		for (const Case& c : cases)
		{
			SetUp();
			gsPrivRegs.Set64(GSPrivRegSet::PMODE_OFFSET, 0x1234);
			gsPrivRegs.Set64(GSPrivRegSet::SIGLBLID_OFFSET, 0x55);
			c.write();
			if (c.resets)
			{
				EXPECT_EQ(Reg(GSPrivRegSet::PMODE_OFFSET), 0u) << c.what;
				EXPECT_EQ(Reg(GSPrivRegSet::SIGLBLID_OFFSET), 0u) << c.what;
				EXPECT_EQ(Reg(GSPrivRegSet::CSR_OFFSET), GSPrivRegSet::CSR_RESET_VALUE) << c.what;
				EXPECT_EQ(Reg(GSPrivRegSet::IMR_OFFSET), GSPrivRegSet::IMR_RESET_VALUE) << c.what;
				EXPECT_TRUE(gifUnit.finish.fired) << c.what;
			}
			else
			{
				EXPECT_EQ(Reg(GSPrivRegSet::PMODE_OFFSET), 0x1234u) << c.what;
				EXPECT_EQ(Reg(GSPrivRegSet::CSR_OFFSET), 0u) << c.what;
			}
		}
	}

	TEST_F(GSPrivRegsTest, SignalAcknowledgeTakesThePendingSignal)
	{
		for (const uint64_t imr : {0x7F00ull, 0x6000ull})
		{
			SetUp();
			gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, imr);
			gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 1); // SIGNAL set
			gsPrivRegs.Set64(GSPrivRegSet::SIGLBLID_OFFSET, 0x77777777F0F0F0F0ull);
			gifUnit.queuedSignal.queued = true;
			gifUnit.queuedSignal.data[0] = 0x12345678;
			gifUnit.queuedSignal.data[1] = 0x0000FFFF;

			gsWrite32(0x12001000, 1);
			EXPECT_EQ(Reg(GSPrivRegSet::SIGLBLID_OFFSET), 0x77777777F0F05678ull);
			EXPECT_EQ(Reg(GSPrivRegSet::CSR_OFFSET) & 1, 1u);
			EXPECT_FALSE(gifUnit.queuedSignal.queued);
			EXPECT_EQ(s_irqs, imr == 0x6000 ? 1 : 0) << std::hex << imr;
			EXPECT_EQ(s_gif_resumes, 1);

			// Without a pending signal the bit is cleared.
			gsWrite32(0x12001000, 1);
			EXPECT_EQ(Reg(GSPrivRegSet::CSR_OFFSET) & 1, 0u);
		}
	}

	TEST_F(GSPrivRegsTest, EventBitsAndMasks)
	{
		gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 0x1F);
		gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, 0x7F00);
		gifUnit.finish.pending = true;
		gsWrite32(0x12001000, 0x1E); // FINISH, HSINT, VSINT, EDWINT
		EXPECT_EQ(Reg(GSPrivRegSet::CSR_OFFSET), 0x01u);
		EXPECT_FALSE(gifUnit.finish.pending);

		// Clearing VSMSK while VSINT is set interrupts at once; the fixed bits always read 1.
		gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 0x08);
		gsWrite32(0x12001010, 0x1700);
		EXPECT_EQ(s_irqs, 1);
		EXPECT_EQ(Reg(GSPrivRegSet::IMR_OFFSET), 0x7700u);
		gsWrite32(0x12001010, 0x0000);
		EXPECT_EQ(s_irqs, 1); // VSINT already unmasked
	}

	TEST_F(GSPrivRegsTest, DisplayRegisterWritesAndTheVsyncRate)
	{
		gsWrite32(0x12000000, 1);
		EXPECT_FALSE(gsRegistersWritten); // 32-bit PMODE writes are not tracked
		gsWrite32(0x12000010, 5);
		EXPECT_EQ(s_vsync_updates, 0); // nor change the rate

		gsWrite64_page_00(0x12000010, 5);
		EXPECT_EQ(s_vsync_updates, 0); // unchanged value
		gsWrite64_page_00(0x12000010, 6);
		EXPECT_EQ(s_vsync_updates, 1);
		gsWrite64_page_00(0x12000090, 0xABC);
		EXPECT_TRUE(gsRegistersWritten);
		EXPECT_EQ(Reg(GSPrivRegSet::DISPFB2_OFFSET), 0xABCu);

		uint64_t bus_value = 0;
		gsPrivRegHooks.bus_direction = nullptr;
		gsWrite64_page_01(0x12001040, 0);
		EXPECT_EQ(Reg(GSPrivRegSet::BUSDIR_OFFSET), bus_value);
		gsWrite64_page_01(0x12001040, 1);
		EXPECT_EQ(Reg(GSPrivRegSet::BUSDIR_OFFSET), 1u);

		gsPostVsyncStart(); // closed GS: only the flag is handed over and cleared
		EXPECT_FALSE(gsRegistersWritten);
	}

	// The GS's side of a queued SIGNAL with the real hooks: the acknowledgement takes the queued
	// value, interrupts through INTC bit 0 and resumes the GIF unit, whose packet then goes on.
	TEST_F(GSPrivRegsTest, AcknowledgedSignalResumesTheGifUnit)
	{
		gsPrivRegHooks = {};
		cpuReset();
		TestEEBus bus;
		// The GIF unit and its FIFO, which the EE's hooks reset with the register block.
		gifUnit.Reset(false);
		gifDmaReset();
		static std::vector<std::vector<uint8_t>> sent;
		sent.clear();
		GifGSThreadHooks gif;
		gif.send_packet = [](const GSPacket& packet, uint32_t path) {
			const uint8_t* p = gifUnit.gifPath[path].GetBuffer() + packet.offset;
			sent.emplace_back(p, p + packet.size);
		};
		gif.priv_regs = gsPrivRegs.bytes;
		GifSetGSThreadHooks(gif);
		gifUnit.Reset();
		gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, 0x7E00); // SIGNAL unmasked
		gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 1); // the last SIGNAL is not acknowledged yet

		// PACKED, two A+D quadwords, EOP: SIGNAL 0x42 (all bits), LABEL 0x99 (all bits).
		uint8_t packet[48] = {};
		const uint64_t tag_lo = 2 | (1u << 15) | (1ull << 60);
		std::memcpy(packet, &tag_lo, 8);
		packet[8] = 0xE;
		const uint64_t signal = 0xFFFFFFFF'00000042ull, label = 0xFFFFFFFF'00000099ull;
		std::memcpy(packet + 16, &signal, 8);
		packet[24] = 0x60;
		std::memcpy(packet + 32, &label, 8);
		packet[40] = 0x62;
		EXPECT_EQ(gifUnit.TransferGSPacket(GIF_TRANS_DIRECT, packet, sizeof(packet)), sizeof(packet));
		EXPECT_TRUE(gifUnit.queuedSignal.queued);
		EXPECT_TRUE(sent.empty());
		EXPECT_EQ(bus.Hu32(HwReg::INTC_STAT) & 1, 0u);

		gsWrite32(0x12001000, 1);
		EXPECT_FALSE(gifUnit.queuedSignal.queued);
		EXPECT_EQ(Reg(GSPrivRegSet::CSR_OFFSET) & 1, 1u);
		EXPECT_EQ(Reg(GSPrivRegSet::SIGLBLID_OFFSET), 0x00000099'00000042ull);
		EXPECT_EQ(bus.Hu32(HwReg::INTC_STAT) & 1, 1u);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0], std::vector<uint8_t>(packet, packet + sizeof(packet)));

		gifUnit.Reset();
		GifSetGSThreadHooks({});
	}
} // namespace
