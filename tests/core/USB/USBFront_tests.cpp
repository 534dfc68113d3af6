// The device type registry and the USB front: names and letter case, port configuration, devices
// plugged into the root ports, and the ports' save-state sections with their refused values.

#include "core/USB/DeviceProxy.h"
#include "core/USB/USB.h"
#include "core/USB/UsbHid.h"

#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
	// Checks the device registry, the per-port USB settings and the saved state of the two ports
	// against test root ports instead of a real controller. The fixture hands its ports, packet
	// and transfer buffer to the front, and its tests then go through the global EmuConfig: set a
	// type, re-create the device, look at the root port it landed in. The state tests save to
	// bytes, change or reload them and compare what was restored or refused. Registry and
	// configuration are global, so the order of registering, plugging and tearing down matters
	// throughout.
	class UsbFrontTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			USB::RegisterAllDevices();
			host.root_ports[0] = &root[0].port;
			host.root_ports[1] = &root[1].port;
			host.packet = &packet;
			host.transfer_buffer = transfer;
			USB::SetHostPorts(&host);
			// An IN packet on no endpoint, as the controller leaves it between transfers.
			usb_packet_setup(&packet, USB_TOKEN_IN, nullptr, 0, 0, false, false);
		}

		// The devices go first, while the root ports they are plugged into are still set.
		// EmuConfig is global, so a type left in it would carry over into the next test.
		void TearDown() override
		{
			USB::DestroyDevices();
			USB::SetHostPorts(nullptr);
			EmuConfig.USB[0] = {};
			EmuConfig.USB[1] = {};
		}

		// The type is written before the device is re-created because CreateDevice gets only the
		// port number and takes the rest from the configuration. Calling this again with the same
		// type gives a fresh device with none of the earlier state.
		void Configure(uint32_t port, int32_t type)
		{
			EmuConfig.USB[port].DeviceType = type;
			EmuConfig.USB[port].DeviceSubtype = 0;
			USB::DestroyDevice(port);
			USB::CreateDevice(port);
		}

		// Configured ports and root ports are crossed: port 0 is found in root[1] and port 1 in
		// root[0].
		USBDevice* Plugged(uint32_t port) { return root[port ^ 1].port.dev; }

		std::vector<uint8_t> Save()
		{
			StateWrapper::VectorMemoryStream out;
			StateWrapper sw(&out, StateWrapper::Mode::Write, 1);
			// Starts as true so that the check below passes only if DoPortsState clears it.
			bool packet_failed = true;
			EXPECT_TRUE(USB::DoPortsState(sw, &packet_failed));
			EXPECT_FALSE(packet_failed);
			return out.GetBuffer();
		}

		// Two separate results come back: the return value for the state as a whole, and
		// packet_failed for the packet section alone. A refused packet still returns true.
		bool Load(const std::vector<uint8_t>& data, bool* packet_failed)
		{
			StateWrapper::ReadOnlyMemoryStream in(data.data(), static_cast<uint32_t>(data.size()));
			StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
			return USB::DoPortsState(sw, packet_failed);
		}

		UsbTestPort root[2];
		USBPacket packet;
		uint8_t transfer[USB::TRANSFER_BUFFER_SIZE] = {};
		USB::HostPorts host;
	};

	// Byte offsets in a saved keyboard port 0 (mouse or nothing on port 1).
	constexpr size_t FRONT_PORT_HEADER = 12; // type, subtype, size
	// Four bytes precede the nine characters of the marker, 13 in total.
	constexpr size_t FRONT_DEVICE_MARKER = 4 + 9; // "USBDevice"
	// Counts from the start of the data: 12 for the port header, 13 for the marker and 4117 for
	// the fields up to the control transfer state, which gives 4142. A field added to the device
	// state before this point shifts it, and the refusal cases would then overwrite the wrong
	// value.
	constexpr size_t FRONT_SETUP_STATE = FRONT_PORT_HEADER + FRONT_DEVICE_MARKER + 4 + 1 + 4 + 8 + 4096 + 4;
	// The packet section ends the data: marker "USBPacket", then port, endpoint, size, queued, PID...
	constexpr size_t FRONT_PACKET_BYTES = 4 + 9 + 4 + 4 + 4 + 1 + 4 + 8 + 4 + 8 + 1 + 1 + 4 + 4 + 4;
	constexpr size_t FRONT_PACKET_FIELDS = 4 + 9;
	// Port, endpoint and size take 4 bytes each and the queued flag one, so the PID lies 13 bytes
	// after the marker and 26 bytes into the 64-byte packet section.
	constexpr size_t FRONT_PACKET_PID = FRONT_PACKET_FIELDS + 13;
} // namespace

TEST(UsbRegistry, NamesAndLetterCase)
{
	USB::RegisterAllDevices();
	struct Case
	{
		const char* name;
		int32_t index;
	};
	// Lookup is exact: other letter case, a trailing space, the empty string and "None" itself
	// give -1.
	const Case cases[] = {{"hidkbd", 4}, {"hidmouse", 5}, {"HIDKBD", -1}, {"HidMouse", -1}, {"None", -1}, {"", -1},
		{"hidkbd ", -1}, {"Pad", 0}, {"pad", -1}, {"TrainController", 17}};
	for (const Case& c : cases)
		EXPECT_EQ(USB::DeviceTypeNameToIndex(c.name), c.index) << c.name;

	EXPECT_STREQ(USB::DeviceTypeIndexToName(4), "hidkbd");
	EXPECT_STREQ(USB::DeviceTypeIndexToName(-1), "None");
	EXPECT_STREQ(USB::DeviceTypeIndexToName(17), "TrainController");
	// A number with no registered type reads as "None", just like -1.
	EXPECT_STREQ(USB::DeviceTypeIndexToName(40), "None");
	EXPECT_STREQ(USB::GetDeviceName("hidmouse"), "HID Mouse");
	EXPECT_STREQ(USB::GetDeviceName("Hidmouse"), "Not Connected");
	// A known type without subtypes gives an empty name, while an unknown type gives "Unknown".
	EXPECT_STREQ(USB::GetDeviceSubtypeName("hidkbd", 0), "");
	EXPECT_STREQ(USB::GetDeviceSubtypeName("nothing", 0), "Unknown");
	// "None" first, then the registered types in number order (other types sit between these).
	const auto types = USB::GetDeviceTypes();
	// "None", then the types by number.
	const std::vector<std::string> type_names = {"None", "Pad", "Msd", "singstar", "headset", "hidkbd", "hidmouse",
		"RBDrumKit", "BuzzDevice", "webcam", "TranceVibrator", "seamic", "printer", "Keyboardmania", "guncon2",
		"DJTurntable", "Gametrak", "RealPlay", "TrainController"};
	// Stops here on a mismatch, since the loop below indexes both lists by the same position.
	// "None" takes position 0, so a type's position is its number plus one: hidkbd is number 4 and
	// stands at 5.
	ASSERT_EQ(types.size(), type_names.size());
	for (size_t i = 0; i < types.size(); i++)
		EXPECT_EQ(types[i].first, type_names[i]);
	EXPECT_STREQ(types[0].second, "Not Connected");
	EXPECT_STREQ(types[5].second, "HID Keyboard (Konami)");
	EXPECT_STREQ(types.back().second, "Train Controller");
	EXPECT_STREQ(types[1].second, "Wheel Device");
	ASSERT_EQ(USB::GetDeviceBindings("hidmouse", 0).size(), 4u);
	EXPECT_EQ(USB::GetDeviceBindings("hidmouse", 0)[0].bind_index, 7);
	EXPECT_TRUE(USB::GetDeviceBindings("HIDMOUSE", 0).empty());

	// The configuration reads type names through the registry once it is filled.
	MemorySettingsInterface si;
	si.SetStringValue("USB1", "Type", "hidmouse");
	si.SetStringValue("USB2", "Type", "HidKbd");
	KorvuConfig config;
	SettingsLoadWrapper wrap(si);
	config.LoadSave(wrap);
	EXPECT_EQ(config.USB[0].DeviceType, 5);
	// "HidKbd" differs from the registered name only in case, and the port ends up with no device
	// instead of a near match.
	EXPECT_EQ(config.USB[1].DeviceType, -1);
}

TEST(UsbRegistry, RegisteringTwiceKeepsTheSecondAndUnregisterEmpties)
{
	struct UsbCountingProxy : DeviceProxy
	{
		explicit UsbCountingProxy(int* destroyed) : m_destroyed(destroyed) {}
		~UsbCountingProxy() override { (*m_destroyed)++; }
		const char* Name() const override { return "Counting"; }
		const char* TypeName() const override { return "counting"; }
		const char* IconName() const override { return ""; }
		USBDevice* CreateDevice(SettingsInterface&, uint32_t, uint32_t) const override { return nullptr; }
		// Points at a local of the test, so the registry must let go of the proxy before the test
		// returns; UnregisterAllDevices below sees to that.
		int* m_destroyed;
	};
	int destroyed = 0;
	USB::RegisterAllDevices();
	USB::DeviceRegistry::Register(40, std::make_unique<UsbCountingProxy>(&destroyed));
	USB::DeviceRegistry::Register(40, std::make_unique<UsbCountingProxy>(&destroyed));
	// The registry owns its proxies: the second one under number 40 destroys the first at once,
	// and emptying the registry destroys the other, making two.
	EXPECT_EQ(destroyed, 1);
	USB::UnregisterAllDevices();
	EXPECT_EQ(destroyed, 2);
	EXPECT_EQ(USB::GetDeviceTypes().size(), 1u);
	EXPECT_EQ(USB::DeviceTypeNameToIndex("hidkbd"), -1);
	// Fills the registry again, which shows that it can be reused after being emptied and leaves
	// the types in place for whatever runs next.
	USB::RegisterAllDevices();
	EXPECT_EQ(USB::DeviceTypeNameToIndex("hidkbd"), 4);
}

TEST(UsbConfig, SectionsAndKeys)
{
	USB::RegisterAllDevices();
	MemorySettingsInterface si;
	EXPECT_EQ(USB::GetConfigDevice(si, 0), "None");
	USB::SetConfigDevice(si, 0, "hidmouse");
	USB::SetConfigSubType(si, 0, "hidmouse", 2);
	EXPECT_EQ(USB::GetConfigSubType(si, 0, "hidmouse"), 2u);
	// Text that is not a number reads as subtype 0, not as the 2 stored before.
	si.SetStringValue("USB1", "hidmouse_subtype", "two");
	EXPECT_EQ(USB::GetConfigSubType(si, 0, "hidmouse"), 0u);
	// Port 0 uses section "USB1", and a key is the type name, an underscore and the setting name.
	// Port 1 reads "USB2", so the Speed lookup there falls back to its default of 9.
	si.SetStringValue("USB1", "hidmouse_Pointer", "Pointer-0");
	si.SetIntValue("USB1", "hidmouse_Speed", 3);
	EXPECT_TRUE(USB::ConfigKeyExists(si, 0, "hidmouse", "Pointer"));
	EXPECT_EQ(USB::GetConfigInt(si, 0, "hidmouse", "Speed", 9), 3);
	EXPECT_EQ(USB::GetConfigInt(si, 1, "hidmouse", "Speed", 9), 9);
	EXPECT_EQ(USB::GetConfigString(si, 0, "hidmouse", "Pointer", ""), "Pointer-0");

	MemorySettingsInterface copy;
	// An older value in the target, which the copy has to overwrite.
	copy.SetStringValue("USB1", "hidmouse_Pointer", "old");
	USB::CopyConfiguration(&copy, si, true, true);
	EXPECT_EQ(USB::GetConfigDevice(copy, 0), "hidmouse");
	EXPECT_EQ(USB::GetConfigString(copy, 0, "hidmouse", "Pointer", ""), "Pointer-0");

	// Clearing bindings removes the Pointer binding but keeps ordinary settings such as Speed; the
	// default configuration further down removes those too.
	USB::ClearPortBindings(si, 0);
	EXPECT_FALSE(USB::ConfigKeyExists(si, 0, "hidmouse", "Pointer"));
	EXPECT_TRUE(USB::ConfigKeyExists(si, 0, "hidmouse", "Speed"));

	USB::SetDefaultConfiguration(&si);
	EXPECT_EQ(USB::GetConfigDevice(si, 0), "None");
	EXPECT_EQ(USB::GetConfigDevice(si, 1), "None");
	EXPECT_FALSE(USB::ConfigKeyExists(si, 0, "hidmouse", "Speed"));
}

TEST_F(UsbFrontTest, DevicesGoIntoTheOtherRootPort)
{
	Configure(0, USB::DEVTYPE_HIDKBD);
	ASSERT_NE(Plugged(0), nullptr);
	EXPECT_EQ(root[0].port.dev, nullptr);
	EXPECT_EQ(Plugged(0)->state, USBDeviceState::Attached);
	EXPECT_EQ(root[1].attaches, 1);
	EXPECT_STREQ(USB::GetDeviceIconName(0), "\xE2\x8D\xA1");
	EXPECT_EQ(USB::GetDeviceIconName(1), nullptr);
	ASSERT_EQ(USB::GetPortDeviceBindings(0).size(), 1u);

	// A changed type re-creates the device; an unchanged one keeps it.
	USBDevice* kbd = Plugged(0);
	KorvuConfig old_config = EmuConfig;
	// The old configuration is an exact copy here, so no difference is found and the same device
	// object must remain.
	USB::CheckForConfigChanges(old_config);
	EXPECT_EQ(Plugged(0), kbd);
	EmuConfig.USB[0].DeviceType = USB::DEVTYPE_HIDMOUSE;
	USB::CheckForConfigChanges(old_config);
	ASSERT_NE(Plugged(0), nullptr);
	// Checked by description because the pointer would prove nothing: a new device may be
	// allocated at the address of the destroyed one.
	EXPECT_STREQ(Plugged(0)->product_desc, "HID Mouse");

	// Mouse buttons reach the device through the port.
	usb_device_bus_reset(Plugged(0));
	USB::SetDeviceBindValue(0, 0, 1.0f);
	EXPECT_EQ(USB::GetDeviceBindValue(0, 0), 1.0f);
	// Port 1 has no device, and reading a binding there gives 0 instead of failing.
	EXPECT_EQ(USB::GetDeviceBindValue(1, 0), 0.0f);
	USB::DestroyDevice(0);
	EXPECT_EQ(Plugged(0), nullptr);
}

TEST_F(UsbFrontTest, StateRoundTripMidTransfer)
{
	Configure(0, USB::DEVTYPE_HIDKBD);
	Configure(1, USB::DEVTYPE_HIDMOUSE);
	USBDevice* kbd = Plugged(0);
	usb_device_bus_reset(kbd);
	// Standard requests: 0x05 sets address 2 and 0x09 selects configuration 1. Both differ from a
	// fresh device's values, so finding them after the load shows that they came from the state.
	ASSERT_EQ(UsbControlWrite(kbd, 0x00, 0x05, 2, 0), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWrite(kbd, 0x00, 0x09, 1, 0), USBPacketStatus::Success);

	// Mid-transfer: a configuration read whose first 8 bytes went out, the controller's packet on
	// the keyboard's interrupt endpoint.
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(kbd, USB_TOKEN_SETUP, 0, UsbSetupBytes(0x80, 0x06, 0x0200, 0, 34)), USBPacketStatus::Success);
	ASSERT_EQ(t.Run(kbd, USB_TOKEN_IN, 0, {}, 8), USBPacketStatus::Success);
	usb_packet_setup(&packet, USB_TOKEN_IN, usb_get_endpoint(kbd, USB_TOKEN_IN, 1), 0, 0x4321, false, true);
	usb_packet_set_buffer(&packet, transfer, 8);
	const std::vector<uint8_t> saved = Save();

	// Into freshly created devices: the rest of the read and the packet carry on.
	Configure(0, USB::DEVTYPE_HIDKBD);
	Configure(1, USB::DEVTYPE_HIDMOUSE);
	// Wipes the packet as well, so the endpoint, id, buffer and size checked below can come only
	// from the saved data.
	packet = USBPacket{};
	bool packet_failed = true;
	TestLogCapture log;
	ASSERT_TRUE(Load(saved, &packet_failed));
	EXPECT_FALSE(packet_failed);
	EXPECT_FALSE(log.Contains("Failed"));
	// The earlier pointer is dangling, because Configure destroyed that keyboard.
	kbd = Plugged(0);
	EXPECT_EQ(kbd->addr, 2);
	EXPECT_EQ(kbd->configuration, 1);
	EXPECT_EQ(kbd->ep_in[0].type, 3);
	// Pointers cannot be saved as they are. The packet section holds a port and endpoint number,
	// and loading must turn them into the endpoint of the new keyboard, not the old one.
	EXPECT_EQ(packet.ep, &kbd->ep_in[0]);
	EXPECT_EQ(packet.id, 0x4321u);
	EXPECT_EQ(packet.buffer, transfer);
	EXPECT_EQ(packet.size, 8);
	ASSERT_EQ(t.Run(kbd, USB_TOKEN_IN, 0, {}, 64), USBPacketStatus::Success);
	// The request was for 34 bytes and 8 went out before the save, so 26 remain although 64 are
	// asked for. The first of them is byte 8, the last of the 9-byte configuration descriptor.
	EXPECT_EQ(t.packet.actual_length, 34 - 8);
	EXPECT_EQ(t.buffer[0], 0x14); // bMaxPower, then the interface descriptor
	EXPECT_EQ(t.buffer[1], 0x09);
	EXPECT_EQ(t.buffer[2], 0x04);
}

TEST_F(UsbFrontTest, StateWithAnotherDeviceTypeReattaches)
{
	Configure(0, USB::DEVTYPE_HIDKBD);
	const std::vector<uint8_t> saved = Save();
	Configure(0, USB::DEVTYPE_HIDMOUSE);
	// Taken after Configure, which detaches devices itself, so the difference counts only what the
	// load does.
	const int detaches = root[1].detaches;
	TestLogCapture log;
	bool packet_failed = true;
	ASSERT_TRUE(Load(saved, &packet_failed));
	EXPECT_TRUE(log.Contains("Save state has device type 4, but config has 5. Reattaching device."));
	EXPECT_EQ(root[1].detaches, detaches + 1);
	ASSERT_NE(Plugged(0), nullptr);
	// The configured type wins over the saved one: the mouse stays and the keyboard's state is not
	// applied.
	EXPECT_STREQ(Plugged(0)->product_desc, "HID Mouse");
	EXPECT_FALSE(packet_failed);
}

TEST_F(UsbFrontTest, OutOfRangeValuesRemoveTheDevice)
{
	Configure(0, USB::DEVTYPE_HIDKBD);
	Configure(1, USB::DEVTYPE_HIDMOUSE);
	const std::vector<uint8_t> saved = Save();

	// Four 4-byte values come before the alternate settings: stage at 0, length at 4, index at 8
	// and one more at 12. The settings follow as 4-byte entries, so entry 15 starts 60 bytes
	// further on.
	const size_t alt0 = FRONT_SETUP_STATE + 4 * 4;
	// Counted back from the end because the section of the mouse on port 1 lies in between; this
	// way its length need not be known.
	const size_t pid_offset = saved.size() - FRONT_PACKET_BYTES + FRONT_PACKET_PID;
	struct Case
	{
		const char* name;
		size_t offset;
		int32_t value;
		bool device_removed;
		bool packet_failed;
	};
	const Case cases[] = {
		{"control stage 4", FRONT_SETUP_STATE, 4, true, false},
		{"control length 4097", FRONT_SETUP_STATE + 4, 4097, true, false},
		{"control length -1", FRONT_SETUP_STATE + 4, -1, true, false},
		{"control index 4097", FRONT_SETUP_STATE + 8, 4097, true, false},
		{"alternate setting 1 of interface 0", alt0, 1, true, false},
		{"alternate setting 300", alt0 + 4, 300, true, false},
		{"alternate setting -1 of an unused interface", alt0 + 15 * 4, -1, true, false},
		{"packet PID", pid_offset, 0x55, false, true},
	};
	for (const Case& c : cases)
	{
		// An earlier case may have removed the keyboard, so port 0 gets a new one each time. The
		// data is copied afresh too, leaving a single bad value per case.
		Configure(0, USB::DEVTYPE_HIDKBD);
		std::vector<uint8_t> bad = saved;
		ASSERT_LE(c.offset + 4, bad.size()) << c.name;
		std::memcpy(bad.data() + c.offset, &c.value, 4);
		TestLogCapture log;
		bool packet_failed = false;
		// Refused values do not fail the load as a whole. They show in the log, the emptied port
		// and the packet flag, and the sections after a refused device must still be read from
		// their proper positions.
		EXPECT_TRUE(Load(bad, &packet_failed)) << c.name;
		EXPECT_EQ(log.Contains("Failed to deserialize USB port 0, removing device."), c.device_removed) << c.name;
		EXPECT_EQ(Plugged(0) == nullptr, c.device_removed) << c.name;
		EXPECT_NE(Plugged(1), nullptr) << c.name; // the other port loads regardless
		EXPECT_EQ(packet_failed, c.packet_failed) << c.name;
		EXPECT_EQ(log.Contains("Failed to read USB packet, resetting all devices."), c.packet_failed) << c.name;
	}
}

TEST_F(UsbFrontTest, PacketFieldsOutOfRangeAreRefused)
{
	Configure(0, USB::DEVTYPE_HIDKBD);
	// Packet section alone, on empty ports: marker, port, endpoint, size, queued, PID, ...
	EmuConfig.USB[0] = {};
	USB::DestroyDevice(0);
	const std::vector<uint8_t> saved = Save();
	// An empty port saves just its 12-byte header, so the data is 2 * 12 + 64 = 88 bytes and the
	// packet fields begin at 24 + 13 = 37.
	ASSERT_EQ(saved.size(), 2 * FRONT_PORT_HEADER + FRONT_PACKET_BYTES);
	const size_t fields = 2 * FRONT_PORT_HEADER + FRONT_PACKET_FIELDS;
	struct Case
	{
		const char* name;
		size_t offset;
		int32_t value;
		bool refused;
	};
	// Pairs values on both sides of the limits: size 8192 passes and 8193 does not, endpoint 30
	// passes and 31 does not.
	const Case cases[] = {
		{"port 2", fields, 2, true},
		{"port -2", fields, -2, true},
		{"endpoint 31", fields + 4, 31, true},
		{"endpoint -2", fields + 4, -2, true},
		{"size 8193", fields + 8, 8193, true},
		{"size -1", fields + 8, -1, true},
		{"size 8192", fields + 8, 8192, false},
		{"endpoint 30 of an empty port", fields + 4, 30, false},
	};
	for (const Case& c : cases)
	{
		std::vector<uint8_t> bad = saved;
		std::memcpy(bad.data() + c.offset, &c.value, 4);
		bool packet_failed = false;
		EXPECT_TRUE(Load(bad, &packet_failed)) << c.name;
		EXPECT_EQ(packet_failed, c.refused) << c.name;
		// Accepted values leave the pointers null as well: with both ports empty there is no
		// endpoint to attach the packet to.
		EXPECT_EQ(packet.ep, nullptr) << c.name;
		EXPECT_EQ(packet.buffer, nullptr) << c.name;
	}
}
