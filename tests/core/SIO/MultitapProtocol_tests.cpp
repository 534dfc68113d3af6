#include "McdProtocolTestSupport.h"

#include "core/SIO/PadNotConnected.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"

#include <memory>

namespace
{
	using McdProtocolTestSupport::Bytes;

	// A pad that answers each command byte with its unified slot, so a transfer shows which pad
	// it reached.
	class MtapSlotEchoPad final : public PadNotConnected
	{
	public:
		explicit MtapSlotEchoPad(uint32_t slot)
			: PadNotConnected(slot)
			, m_slot(slot)
		{
		}
		Pad::ControllerType GetType() const override { return Pad::ControllerType::DualShock2; }
		const Pad::ControllerInfo& GetInfo() const override
		{
			static constexpr Pad::ControllerInfo info{Pad::ControllerType::DualShock2, "Test", "Test", nullptr, {}};
			return info;
		}
		uint8_t SendCommandByte(uint8_t) override { return static_cast<uint8_t>(0xA0 + m_slot); }

	private:
		const uint32_t m_slot;
	};

	class MultitapTest : public McdProtocolTestSupport::SioProtocolTest
	{
	protected:
		static Bytes SaveMultitap(MultitapProtocol& mtap)
		{
			StateWrapper::VectorMemoryStream stream;
			StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
			EXPECT_TRUE(mtap.DoState(sw));
			return stream.GetBuffer();
		}

		static bool LoadMultitap(MultitapProtocol& mtap, const Bytes& bytes)
		{
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			return mtap.DoState(sw);
		}
	};
} // namespace

// The multitap's commands with the multitap on and off, on either port: the query, both set-slot
// commands with a slot in range and one past it, and a command it does not know.
TEST_F(MultitapTest, CommandsAnswerByTheSetting)
{
	struct Case
	{
		const char* name;
		bool enabled;
		Bytes transfer;
		Bytes answer;
		uint8_t pad_slot;
		uint8_t memcard_slot;
	};
	const Bytes off7(7, 0xFF);
	const Case cases[] = {
		{"query 12", true, {0x21, 0x12, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x80, 0x5A, 0x04, 0x00, 0x5A}, 0, 0},
		{"query 13", true, {0x21, 0x13, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x80, 0x5A, 0x04, 0x00, 0x5A}, 0, 0},
		{"pad slot 2", true, {0x21, 0x21, 0x02, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x80, 0x5A, 0x00, 0x00, 0x02, 0x5A}, 2, 0},
		{"card slot 3", true, {0x21, 0x22, 0x03, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x80, 0x5A, 0x00, 0x00, 0x03, 0x5A}, 0, 3},
		{"pad slot 4", true, {0x21, 0x21, 0x04, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x80, 0x5A, 0x00, 0x00, 0xFF, 0x66}, 0, 0},
		{"card slot FF", true, {0x21, 0x22, 0xFF, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x80, 0x5A, 0x00, 0x00, 0xFF, 0x66}, 0, 0},
		{"unknown", true, {0x21, 0x44, 0x00}, {}, 0, 0},
		{"off: query", false, {0x21, 0x12, 0x00, 0x00, 0x00, 0x00}, Bytes(6, 0xFF), 0, 0},
		{"off: pad slot 2", false, {0x21, 0x21, 0x02, 0x00, 0x00, 0x00, 0x00}, off7, 0, 0},
		{"off: card slot 1", false, {0x21, 0x22, 0x01, 0x00, 0x00, 0x00, 0x00}, off7, 0, 0},
	};
	for (uint32_t port = 0; port < 2; port++)
	{
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "port " << port << ": " << c.name);
			g_MultitapPorts = {};
			EmuConfig.Pad.MultitapPort1 = (port == 0) && c.enabled;
			EmuConfig.Pad.MultitapPort2 = (port == 1) && c.enabled;
			TestLogCapture log(Console::LogLevel::Verbose);
			EXPECT_EQ(Transfer(port, c.transfer), c.answer);
			EXPECT_EQ(g_MultitapPorts[port].GetPadSlot(), c.pad_slot);
			EXPECT_EQ(g_MultitapPorts[port].GetMemcardSlot(), c.memcard_slot);
			// The other port's multitap is not touched.
			EXPECT_EQ(g_MultitapPorts[port ^ 1].GetPadSlot(), 0);
			EXPECT_EQ(g_MultitapPorts[port ^ 1].GetMemcardSlot(), 0);
			if (c.answer.empty())
			{
				EXPECT_TRUE(log.Contains("MultitapProtocol::SendToMultitap() Unhandled MultitapMode (44)"));
			}
		}
	}
}

// The slots route the transfers that follow: pad commands to the pad of the selected slot, card
// commands to the card of the other selected slot, and a refused slot leaves both where they were.
TEST_F(MultitapTest, SlotsRouteLaterPadAndCardTransfers)
{
	for (uint32_t i = 0; i < Pad::NUM_CONTROLLER_PORTS; i++)
		Pad::SetPad(i, std::make_shared<MtapSlotEchoPad>(i));
	TestMcdSlots::overrides.is_present = [](uint32_t port, uint32_t slot) { return port == 0 && slot == 1; };
	EmuConfig.Pad.MultitapPort1 = true;

	const Bytes poll = {0x01, 0x42, 0x00};
	const Bytes probe = {0x81, 0x11, 0x00, 0x00};
	EXPECT_EQ(Transfer(0, poll), (Bytes{0xFF, 0xA0, 0xA0}));
	EXPECT_EQ(Transfer(0, probe), Bytes(6, 0xFF));

	// Multitap slot 2 of port 0 is unified slot 3; slot 3 of port 1 is unified slot 7.
	Transfer(0, {0x21, 0x21, 0x02, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(Transfer(0, poll), (Bytes{0xFF, 0xA3, 0xA3}));
	EXPECT_EQ(Transfer(0, probe), Bytes(6, 0xFF)); // the card slot is still 0

	Transfer(0, {0x21, 0x22, 0x01, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(Transfer(0, probe), (Bytes{0x00, 0x00, 0x2B, 0x55}));
	EXPECT_EQ(&MemoryCardProtocol::Current(), &MemoryCardProtocol::GetState(0, 1));
	EXPECT_EQ(Transfer(0, poll), (Bytes{0xFF, 0xA3, 0xA3}));

	Transfer(0, {0x21, 0x21, 0x07, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(Transfer(0, poll), (Bytes{0xFF, 0xA3, 0xA3}));

	// Port 1 without a multitap stays on its slot 0 whatever it is sent.
	Transfer(1, {0x21, 0x21, 0x03, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(Transfer(1, poll), (Bytes{0xFF, 0xA1, 0xA1}));
	EmuConfig.Pad.MultitapPort2 = true;
	Transfer(1, {0x21, 0x21, 0x03, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(Transfer(1, poll), (Bytes{0xFF, 0xA7, 0xA7}));
}

// The "Multitap" section keeps both slots; a section naming a slot past 3, cut short or under
// another marker is refused and leaves the slots as they were.
TEST_F(MultitapTest, StateKeepsSlotsAndRefusesImpossibleOnes)
{
	EmuConfig.Pad.MultitapPort1 = true;
	Transfer(0, {0x21, 0x21, 0x03, 0x00, 0x00, 0x00, 0x00});
	Transfer(0, {0x21, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00});
	const Bytes saved = SaveMultitap(g_MultitapPorts[0]);

	MultitapProtocol loaded;
	ASSERT_TRUE(LoadMultitap(loaded, saved));
	EXPECT_EQ(loaded.GetPadSlot(), 3);
	EXPECT_EQ(loaded.GetMemcardSlot(), 2);

	struct Case
	{
		const char* name;
		Bytes bytes;
	};
	Bytes pad_slot_4 = saved;
	pad_slot_4[saved.size() - 2] = 4;
	Bytes card_slot_FF = saved;
	card_slot_FF[saved.size() - 1] = 0xFF;
	Bytes other_marker = saved;
	other_marker[other_marker.size() - 3] ^= 0x20; // a letter of the marker
	const Case cases[] = {
		{"pad slot 4", pad_slot_4},
		{"card slot FF", card_slot_FF},
		{"cut short", Bytes(saved.begin(), saved.end() - 1)},
		{"other marker", other_marker},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		MultitapProtocol target;
		ASSERT_TRUE(LoadMultitap(target, saved));
		EXPECT_FALSE(LoadMultitap(target, c.bytes));
		EXPECT_EQ(target.GetPadSlot(), 3);
		EXPECT_EQ(target.GetMemcardSlot(), 2);
	}
}
