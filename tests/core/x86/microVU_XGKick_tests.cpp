// microVU1's XGKICK against the interpreter's: the bytes that reach the GS through path 1 for a
// packet in the middle of data memory, one wrapping at its end and one larger than data memory,
// with the delayed and with the paced ("XgKickHack") transfer.
#include "core/x86/microVU.h"

#include "core/GIF/GifUnit.h"
#include "core/VU/VUThread.h"
#include "core/EE/R5900Events.h"
#include "tests/TestLogCapture.h"
#include "tests/core/VU/VUTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace VUTest;

namespace MicroVUXGKickTest
{
	using Bytes = std::vector<uint8_t>;

	std::vector<Bytes> s_gs_packets;

	// A GIF tag: IMAGE (FLG 2) with `nloop` quadwords of data.
	Bytes ImageTag(uint32_t nloop, bool eop)
	{
		const uint64_t lo = (nloop & 0x7FFFull) | (eop ? 1ull << 15 : 0) | (2ull << 58);
		Bytes b(16, 0);
		std::memcpy(b.data(), &lo, 8);
		return b;
	}

	// Writes a packet of image tags at byte `at` of VU1 data memory (wrapping), the last tag with
	// EOP; returns its bytes in order.
	Bytes PlacePacket(uint32_t at, const std::vector<uint32_t>& data_quadwords)
	{
		Bytes packet;
		size_t left = data_quadwords.size();
		for (const uint32_t n : data_quadwords)
		{
			const Bytes tag = ImageTag(n, --left == 0);
			packet.insert(packet.end(), tag.begin(), tag.end());
			for (uint32_t i = 0; i < n * 16; i++)
				packet.push_back(static_cast<uint8_t>(7 + packet.size()));
		}
		for (size_t i = 0; i < packet.size(); i++)
			VU1.dataMem[(at + i) & 0x3FFF] = packet[i];
		return packet;
	}

	class MicroVUXGKick : public VUFixture
	{
	protected:
		static void SetUpTestSuite()
		{
			VUFixture::SetUpTestSuite();
			mVUInitVU0();
			mVUInitVU1();
		}

		static void TearDownTestSuite()
		{
			microVU0.Close();
			microVU1.Close();
			mtvuThread.Close();
			VUFixture::TearDownTestSuite();
		}

		void SetUp() override
		{
			VUFixture::SetUp();
			cpuReset();
			x86Emitter::SetBaseDataPtr(nullptr);
			microVU1Provider.Reset();
			GifGSThreadHooks hooks;
			hooks.send_packet = [](const GSPacket& packet, uint32_t path) {
				if (path != 0)
					return;
				const uint8_t* p = gifUnit.gifPath[0].GetBuffer() + packet.offset;
				s_gs_packets.emplace_back(p, p + packet.size);
			};
			GifSetGSThreadHooks(hooks);
		}

		void TearDown() override
		{
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			vu1Provider = nullptr;
			s_gs_packets.clear();
		}

		static Bytes GSBytes()
		{
			Bytes all;
			for (const Bytes& b : s_gs_packets)
				all.insert(all.end(), b.begin(), b.end());
			return all;
		}

		// Runs a program that kicks the packet at quadword `vi` on one core; the bytes the GS got.
		static Bytes Kick(BaseVUmicroCPU& core, uint32_t vi, bool recompiled)
		{
			gifUnit.Reset();
			s_gs_packets.clear();
			vu1Provider = &core;
			Load(1, {L(LowerIADDIU(3, 0, vi)), NOPS, {LowerT3(0x1B, 0, 0, 0, 3), UPPER_NOP}, NOPS, NOPS, NOPS,
						{LOWER_NOP, UPPER_NOP | EBIT}, NOPS});
			core.Clear(0, 0);
			core.SetStartPC(0);
			Start(1, 0);
			VU1.xgkickEnable = 0;
			if (recompiled)
				WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [&] { core.Execute(1000); });
			else
				core.Execute(1000);
			EXPECT_FALSE(Running(1));
			return GSBytes();
		}

		static constexpr Pair L(uint32_t lower) { return {lower, UPPER_NOP}; }
	};

	TEST_F(MicroVUXGKick, Path1GetsWhatTheInterpreterSends)
	{
		struct Case
		{
			const char* what;
			uint32_t at; // byte address
			std::vector<uint32_t> data; // quadwords after each tag
			bool sent; // the packet fits into data memory
		};
		const Case cases[] = {
			{"a packet of two tags", 0x1000, {3, 5}, true},
			{"a packet wrapping at the end of data memory", 0x3FF0, {2}, true},
			{"a packet of several tags wrapping", 0x3F00, {4, 20, 1}, true},
			{"a packet larger than data memory", 0x200, {0x200, 0x200}, false},
		};
		for (const bool paced : {false, true})
			for (const Case& c : cases)
			{
				SCOPED_TRACE(std::string(c.what) + (paced ? ", XgKickHack" : ""));
				EmuConfig.Gamefixes.XgKickHack = paced;
				std::memset(VU1.dataMem, 0, VUMemorySize::VU1Data);
				const Bytes packet = PlacePacket(c.at, c.data);
				const Bytes interp = Kick(vu1Interp, c.at / 16, false);
				TestLogCapture log(Console::LogLevel::Verbose);
				const Bytes rec = Kick(microVU1Provider, c.at / 16, true);
				EXPECT_EQ(rec, interp);
				if (c.sent)
					EXPECT_EQ(rec, packet);
				else
				{
					EXPECT_TRUE(rec.empty());
					EXPECT_TRUE(log.Contains("Gif Unit - GS packet size exceeded VU memory size!")) << log.Text();
				}
			}
	}
} // namespace MicroVUXGKickTest
