// SMAP and the network together: a frame the guest queues in the transmit FIFO reaches the adapter
// byte for byte, a frame the adapter receives lands in the receive FIFO through the receive thread,
// and a DHCP discover sent through SMAP comes back from the internal server as an offer the guest
// reads out of the FIFO.
#include "tests/core/DEV9/DEV9TestSupport.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include "core/DEV9/net.h"
#include "core/DEV9/smap.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace NetTest;

namespace
{
	class SmapNetwork : public DEV9Test::BayFixture
	{
	protected:
		void SetUp() override
		{
			DEV9Test::BayFixture::SetUp();
			EmuConfig.DEV9.EthEnable = true;
			EmuConfig.DEV9.InterceptDHCP = true;
			EmuConfig.DEV9.PS2IP = {192, 0, 2, 100};
			EmuConfig.DEV9.AutoMask = false;
			EmuConfig.DEV9.Mask = {255, 255, 255, 0};
			auto owned = std::make_unique<TestAdapter>();
			m_adapter = owned.get();
			ASSERT_TRUE(InitNet(std::move(owned)));
			for (uint32_t i = 0; i < SMAP_BD_COUNT; i++)
				DEV9write16(SMAP_BD_RX_BASE + i * 8, SMAP_BD_RX_EMPTY);
		}

		void TearDown() override
		{
			TermNet();
			DEV9Test::BayFixture::TearDown();
		}

		// The guest's transmission of one frame: its bytes through the FIFO data register, a ready
		// descriptor, the frame count, then the go bit of transmit mode 0.
		static void GuestSend(const NetFrame& frame)
		{
			const uint32_t start = DEV9read32(SMAP_R_TXFIFO_WR_PTR);
			for (int32_t i = 0; i < frame.size; i += 4)
			{
				uint32_t word = 0;
				for (int b = 0; b < 4 && i + b < frame.size; b++)
					word |= static_cast<uint32_t>(frame.buffer[i + b]) << (8 * b);
				DEV9write32(SMAP_R_TXFIFO_DATA, word);
			}
			const uint32_t bd = SMAP_BD_TX_BASE + dev9.txbdi * 8;
			DEV9write16(bd, SMAP_BD_TX_READY);
			DEV9write16(bd + 4, static_cast<uint16_t>(frame.size));
			DEV9write16(bd + 6, static_cast<uint16_t>(0x1000 + start));
			DEV9write8(SMAP_R_TXFIFO_FRAME_INC, 0);
			DEV9write16(SMAP_R_EMAC3_TxMODE0_H, static_cast<uint16_t>(SMAP_E3_TX_GNP_0 >> 16));
			DEV9write16(SMAP_R_EMAC3_TxMODE0_L, static_cast<uint16_t>(SMAP_E3_TX_GNP_0));
		}

		// Waits (up to a generous bound, never asserting a time) until the receive thread has
		// stored `count` frames.
		static bool WaitForFrames(uint8_t count)
		{
			for (int i = 0; i < 10000; i++)
			{
				if (DEV9read8(SMAP_R_RXFIFO_FRAME_CNT) >= count)
					return true;
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			return false;
		}

		// The guest's read of received frame `index` out of the FIFO.
		static NetFrame GuestReceive(uint32_t index)
		{
			const uint32_t bd = SMAP_BD_RX_BASE + index * 8;
			NetFrame frame;
			frame.size = DEV9read16(bd + 4);
			DEV9write32(SMAP_R_RXFIFO_RD_PTR, DEV9read16(bd + 6) - 0x4000u);
			for (int32_t i = 0; i < frame.size; i += 4)
			{
				const uint32_t word = DEV9read32(SMAP_R_RXFIFO_DATA);
				for (int b = 0; b < 4 && i + b < frame.size; b++)
					frame.buffer[i + b] = static_cast<uint8_t>(word >> (8 * b));
			}
			return frame;
		}

		TestAdapter* m_adapter = nullptr;
	};
} // namespace

TEST_F(SmapNetwork, FramesCrossBetweenTheGuestAndTheAdapter)
{
	// Out: an odd-sized datagram for another host, not for the internal servers.
	std::vector<uint8_t> data(101);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<uint8_t>(i * 7 + 3);
	const NetFrame out = UdpFrame(NetAdapter::defaultMAC, kOtherMAC, kConsoleIP, IPv4Address::FromBytes(192, 0, 2, 7),
		Datagram(5000, 9, data));
	GuestSend(out);
	ASSERT_EQ(m_adapter->forwarded.size(), 1u);
	const NetFrame& sent = m_adapter->forwarded[0];
	ASSERT_EQ(sent.size, out.size);
	EXPECT_EQ(std::vector<uint8_t>(sent.buffer, sent.buffer + sent.size), std::vector<uint8_t>(out.buffer, out.buffer + out.size));

	// In: a frame for the console, through the receive thread into the FIFO.
	const NetFrame in = UdpFrame(kOtherMAC, NetAdapter::defaultMAC, IPv4Address::FromBytes(192, 0, 2, 7), kConsoleIP,
		Datagram(9, 5000, {1, 2, 3, 4, 5}));
	m_adapter->Feed(in);
	ASSERT_TRUE(WaitForFrames(1));
	const NetFrame got = GuestReceive(0);
	ASSERT_EQ(got.size, in.size);
	EXPECT_EQ(std::vector<uint8_t>(got.buffer, got.buffer + got.size), std::vector<uint8_t>(in.buffer, in.buffer + in.size));
}

TEST_F(SmapNetwork, DhcpDiscoverThroughSmapIsAnsweredIntoTheReceiveFifo)
{
	const NetFrame discover = UdpFrame(NetAdapter::defaultMAC, NetAdapter::broadcastMAC, {}, NetAdapter::broadcastIP,
		Datagram(68, 67, DhcpRequest(1, {1, 3, 6})));
	GuestSend(discover);
	EXPECT_TRUE(m_adapter->forwarded.empty()) << "the internal server takes the discover";
	ASSERT_TRUE(WaitForFrames(1));

	NetFrame reply = GuestReceive(0);
	ParsedReply parsed;
	ASSERT_TRUE(ParseReply(&reply, &parsed));
	EXPECT_EQ(parsed.udp->sourcePort, 67);
	EXPECT_EQ(parsed.udp->destinationPort, 68);
	EXPECT_TRUE(parsed.ip->sourceIP == NetAdapter::internalIP);
	EXPECT_TRUE(parsed.eth->destinationMAC == NetAdapter::defaultMAC);
	// A DHCP reply (op 2) for the console's transaction, carrying the offer message type.
	ASSERT_GE(parsed.data.size(), 240u);
	EXPECT_EQ(parsed.data[0], 2);
	EXPECT_EQ(parsed.data[4], 0x12);
	EXPECT_EQ(parsed.data[7], 0x78);
	bool offer = false;
	for (size_t i = 240; i + 2 < parsed.data.size() && parsed.data[i] != 255; i += (parsed.data[i] == 0) ? 1 : 2 + parsed.data[i + 1])
		offer |= parsed.data[i] == 53 && parsed.data[i + 2] == 2;
	EXPECT_TRUE(offer);
	// The offered address is the configured one.
	EXPECT_EQ(std::vector<uint8_t>(parsed.data.begin() + 16, parsed.data.begin() + 20), (std::vector<uint8_t>{192, 0, 2, 100}));
}
