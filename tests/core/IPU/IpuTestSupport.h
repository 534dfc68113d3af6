// Shared pieces of the IPU tests: a fixture with a clean IPU and register block, and a driver that
// plays both DMA channels (quadwords into the input ring, the output ring drained) and the game's
// part (commands written, results read back).
#pragma once

#include "core/IPU/Ipu.h"

#include "core/R5900.h"
#include "tests/support/TestEEBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace IpuTest
{
	constexpr uint32_t Cmd(uint32_t command, uint32_t params = 0) { return (command << 28) | params; }

	inline uint32_t Ctrl() { return ipuRead32(IpuReg::CTRL); }
	inline bool Busy() { return (ipuRegs().ctrl & IpuReg::CTRL_BUSY) != 0; }
	inline uint32_t Ofc() { return (ipuRegs().ctrl & IpuReg::CTRL_OFC) >> 4; }
	inline bool IntcRaised() { return (eeBus().Hu32(HwReg::INTC_STAT) & (1u << IpuReg::INTC_IPU)) != 0; }
	inline void ClearIntc() { eeBus().Hu32(HwReg::INTC_STAT) &= ~(1u << IpuReg::INTC_IPU); }

	// Bits written most significant first, padded with zeros to whole quadwords.
	class BitWriter
	{
	public:
		BitWriter& Put(uint32_t value, uint32_t bits)
		{
			for (uint32_t i = bits; i-- > 0;)
			{
				if (m_bit == 0)
					m_bytes.push_back(0);
				if ((value >> i) & 1)
					m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_bit);
				m_bit = (m_bit + 1) & 7;
			}
			return *this;
		}
		// A code written as a string of '0' and '1' (spaces ignored).
		BitWriter& Code(const char* bits)
		{
			for (const char* p = bits; *p; p++)
			{
				if (*p != ' ')
					Put(*p == '1' ? 1 : 0, 1);
			}
			return *this;
		}
		BitWriter& Align()
		{
			m_bit = 0;
			return *this;
		}
		std::vector<uint8_t> Quadwords(size_t extraZeroQuadwords = 2) const
		{
			std::vector<uint8_t> v = m_bytes;
			v.resize((v.size() + 15) / 16 * 16 + extraZeroQuadwords * 16, 0);
			return v;
		}

	private:
		std::vector<uint8_t> m_bytes;
		uint32_t m_bit = 0;
	};

	class IpuFixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_bus.Clear();
			std::memset(&cpuRegs, 0, sizeof(cpuRegs));
			ipuReset();
			std::fill(std::begin(ipuThresholds), std::end(ipuThresholds), uint16_t{0});
			std::fill(std::begin(ipuVqClut), std::end(ipuVqClut), uint16_t{0});
			ipuCodedBlockPattern = 0;
			StartIpu0(true);
		}

		// IPU0 as the DMA controller leaves it while it waits for output.
		static void StartIpu0(bool started, uint32_t qwc = 0xFFFF)
		{
			eeBus().Hu32(IpuReg::IPU0_CHCR) = started ? IpuReg::CHCR_STR : 0;
			eeBus().Hu32(IpuReg::IPU0_QWC) = qwc;
		}

		// Queues data for the input ring; it goes in as the IPU makes room, at most `piece`
		// quadwords per step.
		void Queue(const std::vector<uint8_t>& data)
		{
			m_input.insert(m_input.end(), data.begin(), data.end());
		}
		// Drops what is queued and, through BCLR, what the IPU holds of the input.
		void ClearInput()
		{
			m_input.clear();
			m_inputPos = 0;
			ipuWrite32(IpuReg::CMD, Cmd(IpuCommand::BCLR));
		}
		void SetPiece(uint32_t piece) { m_piece = piece; }
		size_t PendingInput() const { return m_input.size() - m_inputPos; }

		// How the input reaches the ring, the output leaves it and the IPU gets to run: by the test
		// itself here; a fixture that plays the DMA channels replaces them.
		virtual void Feed()
		{
			const uint32_t left = static_cast<uint32_t>((m_input.size() - m_inputPos) / 16);
			const uint32_t n = IpuInFifo::write(m_input.data() + m_inputPos, std::min(left, m_piece));
			m_inputPos += n * 16;
		}

		virtual void Drain()
		{
			const uint32_t ofc = Ofc();
			if (ofc == 0)
				return;
			const size_t at = m_output.size();
			m_output.resize(at + ofc * 16);
			IpuOutFifo::read(m_output.data() + at, ofc);
		}

		virtual void Step() { ipuProcessIfBusy(); }

		// Writes a command and plays the channels until it completes; false if it stalls for good.
		bool Run(uint32_t command)
		{
			ipuWrite32(IpuReg::CMD, command);
			return Finish();
		}

		bool Finish()
		{
			for (int step = 0; step < 1000000; step++)
			{
				Feed();
				Drain();
				if (!Busy())
					return true;
				const size_t before = m_inputPos;
				const uint32_t ofc = Ofc();
				const IpuCommandState cmd = ipuCmd;
				Step();
				Drain();
				if (Busy() && before == m_inputPos && m_inputPos == m_input.size() && ofc == 0 && Ofc() == 0 &&
					std::memcmp(&cmd, &ipuCmd, sizeof(cmd)) == 0 && ipuFlow.waitingForInput)
				{
					return false; // out of input for good
				}
			}
			return false;
		}

		// The command machine's state, for failure messages.
		static std::string State()
		{
			char text[200];
			std::snprintf(text, sizeof(text), "cmd %08x pos %d %d %d %d %d %d ctrl %08x bp %u fp %u ifc %u wait in %d out %d",
				static_cast<uint32_t>(ipuCmd.current), ipuCmd.pos[0], ipuCmd.pos[1], ipuCmd.pos[2], ipuCmd.pos[3],
				ipuCmd.pos[4], ipuCmd.pos[5], ipuRegs().ctrl, ipuBitstream.bp, ipuBitstream.fp, ipuBitstream.ifc,
				ipuFlow.waitingForInput, ipuFlow.waitingForOutput);
			return text;
		}

		// The game's bit reads: FDEC peeks 32 bits; the skip rides on the command's FB field.
		uint32_t Peek()
		{
			EXPECT_TRUE(Run(Cmd(IpuCommand::FDEC)));
			return ipuRead32(IpuReg::CMD);
		}
		void SkipBits(uint32_t n)
		{
			while (n > 0)
			{
				const uint32_t k = std::min(n, 32u);
				EXPECT_TRUE(Run(Cmd(IpuCommand::FDEC, k)));
				n -= k;
			}
		}
		uint32_t GetBits(uint32_t n)
		{
			const uint32_t v = Peek() >> (32 - n);
			SkipBits(n);
			return v;
		}
		uint32_t Vdec(uint32_t tbl, uint32_t fb = 0)
		{
			EXPECT_TRUE(Run(Cmd(IpuCommand::VDEC, (tbl << 26) | fb)));
			return ipuRead32(IpuReg::CMD);
		}
		uint32_t BitPointer() { return ipuRead32(IpuReg::BP) & 0x7F; }

		// Loads a 64-byte matrix through SETIQ.
		void SetIq(bool nonIntra, const uint8_t matrix[64])
		{
			Queue(std::vector<uint8_t>(matrix, matrix + 64));
			ASSERT_TRUE(Run(Cmd(IpuCommand::SETIQ, nonIntra ? 1u << 27 : 0)));
		}

		std::vector<uint8_t>& Output() { return m_output; }

		TestEEBus m_bus;
		std::vector<uint8_t> m_input;
		size_t m_inputPos = 0;
		uint32_t m_piece = 8;
		std::vector<uint8_t> m_output;
	};
} // namespace IpuTest
