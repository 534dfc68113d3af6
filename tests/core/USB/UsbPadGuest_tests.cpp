// A wheel (Driving Force Pro) in USB1 on the OHCI controller, driven by the test guest driver:
// enumeration, input reports by interrupt IN, force-feedback commands by interrupt OUT reaching a
// recording device, and the slot bookkeeping kept across a save state.

#include "tests/core/USB/OhciGuestFixture.h"
#include "tests/support/TestHost.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/StateWrapper.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/OHCI.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/USB/UsbPad.h"
#include "tests/core/USB/FFRecordingDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// Configured port 0 (USB1) sits in root port 1.
	constexpr uint32_t WHEEL_ROOT_PORT = 1;
	// Given to the wheel by SetAddress during enumeration. The transfers after that use it, so a
	// test has to call Enumerate before Report or Send.
	constexpr uint8_t WHEEL_ADDRESS = 3;

	// Runs the wheel behind the emulated controller: the guest driver issues transfers, the
	// controller carries them to the wheel, and the recording factory shows what reached the
	// force-feedback device. The wheel is configured through the base settings layer, as it would
	// be outside a test.
	class UsbPadGuestTest : public OhciGuestFixture
	{
	protected:
		void SetUp() override
		{
			OhciGuestFixture::SetUp();
			{
				// The lock covers the swap and is released at the end of this block, before
				// OpenGuest runs.
				auto lock = Host::GetSettingsLock();
				m_settings.SetStringValue("USB1", "Type", "Pad");
				m_settings.SetIntValue("USB1", "Pad_subtype", 1);
				m_settings.SetStringValue("USB1", "Pad_FFDevice", "SDL-0");
				// The layer that was active is kept so that TearDown can put it back. From here on
				// the settings system reads m_settings, which therefore has to stay alive until
				// then.
				m_saved_layer = TestHost::SwapBaseSettingsLayer(&m_settings);
			}
			usb_pad::SetFFDeviceFactory(&FFRecordingFactory::Create);
			FFRecordingFactory::Calls().clear();
			// Everything above must be done by now, because opening creates the wheel, which reads
			// its subtype and opens its device.
			ASSERT_TRUE(OpenGuest(USB::DEVTYPE_PAD, 1));
		}

		void TearDown() override
		{
			// The guest is shut down before the factory and the settings it was opened with are
			// taken away.
			OhciGuestFixture::TearDown();
			usb_pad::SetFFDeviceFactory(nullptr);
			auto lock = Host::GetSettingsLock();
			TestHost::SwapBaseSettingsLayer(m_saved_layer);
		}

		struct Enumerated
		{
			std::vector<uint8_t> device;
			std::vector<uint8_t> config;
			std::vector<uint8_t> product;
			std::vector<uint8_t> report;
			bool configured = false;
		};

		Enumerated Enumerate()
		{
			Enumerated e;
			OhciTestGuest::Driver& d = *m_driver;
			// After a port reset the device answers at address 0, so the first descriptor read
			// goes there and later requests go to the new address.
			EXPECT_TRUE(d.ResetPort(WHEEL_ROOT_PORT));
			e.device = d.GetDescriptor(0, 1, 0, 18).data;
			EXPECT_TRUE(d.SetAddress(0, WHEEL_ADDRESS).Ok());
			e.config = d.GetDescriptor(WHEEL_ADDRESS, 2, 0, 41).data;
			// Byte 15 is the product string's index, so it is read only if the full 18 bytes
			// arrived.
			if (e.device.size() == 18)
				e.product = d.GetDescriptor(WHEEL_ADDRESS, 3, e.device[15], 255, 0x80, 0x0409).data;
			e.configured = d.SetConfiguration(WHEEL_ADDRESS, 1).Ok();
			e.report = d.GetDescriptor(WHEEL_ADDRESS, 0x22, 0, 255, 0x81).data;
			return e;
		}

		std::optional<std::vector<uint8_t>> Report()
		{
			// Both a transfer that gives no result and one that ends in an error become nullopt,
			// so a comparison with expected bytes fails instead of reading missing data.
			auto r = m_driver->InterruptIn(WHEEL_ADDRESS, 1, 8, 8, 30);
			if (!r || !r->Ok())
				return std::nullopt;
			return r->data;
		}

		// Output reports through endpoint 2; the force-feedback calls they caused.
		std::vector<std::string> Send(const std::vector<std::vector<uint8_t>>& reports)
		{
			FFRecordingFactory::Calls().clear();
			// Taken by copy because the report is padded below.
			for (std::vector<uint8_t> report : reports)
			{
				// Reports go out as seven bytes, so parameters a case leaves out reach the wheel
				// as zeros.
				report.resize(7, 0);
				auto r = m_driver->InterruptOut(WHEEL_ADDRESS, 2, 8, report, 30);
				EXPECT_TRUE(r && r->Ok());
			}
			return FFRecordingFactory::Calls();
		}

		MemorySettingsInterface m_settings;
		SettingsInterface* m_saved_layer = nullptr;
	};

	std::string WheelGuestCond(const char* kind, int c, int db, int l, int r, int ls, int rs)
	{
		return FFRecordingDevice::Condition(kind, {c, db, l, r, ls, rs});
	}
} // namespace

TEST_F(UsbPadGuestTest, EnumeratesAndReports)
{
	// SetUp cleared the list before opening the guest, so this shows that the device was opened
	// exactly once, before any enumeration.
	EXPECT_EQ(FFRecordingFactory::Calls(), std::vector<std::string>{"open SDL-0"});
	const Enumerated e = Enumerate();
	EXPECT_EQ(e.device, (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x98, 0xC2, 0x06, 0x11, 3, 1,
							0, 1}));
	ASSERT_EQ(e.config.size(), 41u);
	// The low byte of the report descriptor's length within the HID descriptor: 0x5A is 90, the
	// size read back below.
	EXPECT_EQ(e.config[25], 0x5A);
	std::string product;
	// Skips the length and type bytes, then takes the low byte of each UTF-16 unit, which is
	// enough for ASCII.
	for (size_t i = 2; i + 1 < e.product.size(); i += 2)
		product.push_back(static_cast<char>(e.product[i]));
	EXPECT_EQ(product, "Logitech Driving Force Pro");
	EXPECT_TRUE(e.configured);
	EXPECT_EQ(e.report.size(), 90u);

	// Host input through the front's bindings.
	EXPECT_EQ(Report(), (std::vector<uint8_t>{0xFF, 0x1F, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x11}));
	USB::SetDeviceBindValue(0, 1, 1.0f); // steering right
	USB::SetDeviceBindValue(0, 2, 1.0f); // throttle
	USB::SetDeviceBindValue(0, 4, 1.0f); // d-pad up
	USB::SetDeviceBindValue(0, 8, 1.0f); // cross
	// The first two bytes form 0x7FFE: steering 16382 in the low 14 bits, plus 0x4000 for cross.
	// The high nibble of the fourth byte goes from 8, no direction, to 0, up, and the throttle
	// byte falls from 0xFF to 0.
	EXPECT_EQ(Report(), (std::vector<uint8_t>{0xFE, 0x7F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x11}));
	EXPECT_FLOAT_EQ(USB::GetDeviceBindValue(0, 2), 1.0f);
}

TEST_F(UsbPadGuestTest, ForceFeedbackThroughTheController)
{
	Enumerate();
	struct Case
	{
		std::vector<std::vector<uint8_t>> reports;
		std::vector<std::string> calls;
	};
	// One wheel serves the whole table, so slot types carry over between cases. Each stop
	// therefore names the slot that its own case has just downloaded.
	const Case cases[] = {
		{{{0x11, 0x00, 0xFF}}, {"constant 32767"}},
		{{{0xF1, 0x00, 0x80, 0x80, 0x80, 0x80}}, {"constant 0"}},
		{{{0xF5}}, {"constant 0"}},
		{{{0x21, 0x01, 0x40, 0xC0, 0x55, 0x10, 0xFF}, {0x23}},
			{WheelGuestCond("spring", 0, 32896, 16383, -16383, 65535, 65535), "stop 1"}},
		{{{0x41, 0x0C, 0x0F, 0x00, 0x03, 0x01, 0x40}, {0x43}},
			{WheelGuestCond("damper", 0, 0, 32767, -6553, 16448, 16448), "stop 2"}},
		{{{0x81, 0x03, 0xFF, 0x00, 0xFF}, {0x83}}, {"autocentre 100", "autocentre 0"}},
		{{{0x11, 0x0E, 0xC8, 0x64, 0xFF, 0x10}, {0x13}},
			{WheelGuestCond("friction", 0, 0, 25699, -12849, 32767, 32767), "stop 3"}},
		{{{0xF8, 0x01, 0x02, 0x03}, {0x12}}, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.calls.empty() ? std::string("none") : c.calls[0]);
		EXPECT_EQ(Send(c.reports), c.calls);
	}
	// Input reports go on between output reports.
	EXPECT_TRUE(Report().has_value());
}

TEST_F(UsbPadGuestTest, SaveStateKeepsTheSlotState)
{
	Enumerate();
	// Slot 1 holds a spring, slot 2 a damper, slot 3 a constant, slot 4 the auto-centre.
	Send({{0x10, 0x01}, {0x20, 0x02}, {0x41, 0x00, 0x80, 0x80, 0x20}, {0x80, 0x03}});
	// The four slots hold types with different stop calls, so a slot restored to the wrong type
	// shows in the result.
	const std::vector<uint8_t> saved = SaveUsbState();

	// Everything downloaded again as friction, then the state loaded back.
	Send({{0xF0, 0x0E}});
	// Shows that the friction download replaced the spring in slot 1; otherwise the check after
	// the load would pass even if loading did nothing.
	EXPECT_EQ(Send({{0x13}}), std::vector<std::string>{"stop 3"});
	LoadUsbState(saved);
	EXPECT_EQ(Send({{0xF3}}), (std::vector<std::string>{"stop 1", "stop 2", "stop 0", "autocentre 0"}));
	EXPECT_TRUE(Report().has_value()) << "the wheel goes on after the load";
}
