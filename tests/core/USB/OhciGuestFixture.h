// The base of the tests that drive devices through the USB front on the OHCI controller with the
// test guest driver: guest memory wired to the controller, the front opened with the two ports'
// devices, the driver started on the controller, and the whole USB state saved and loaded.
#pragma once

#include "tests/core/USB/OhciTestGuest.h"

#include "core/Config.h"
#include "core/StateWrapper.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/OHCI.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/SysMemory.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class OhciGuestFixture : public ::testing::Test
{
protected:
	static constexpr uint32_t GUEST_RAM_SIZE = ConsoleMemorySize::IopRam;

	// Guest memory handed to the controller, every device type registered on the fixture's host
	// services, the port configuration kept for the tear-down.
	void SetUp() override
	{
		m_memory.assign(GUEST_RAM_SIZE, 0);
		s_fixture_memory = m_memory.data();
		USB::SetControllerGuest(&m_guest);
		m_saved_usb = EmuConfig.USB;
		USB::UnregisterAllDevices();
		USB::RegisterAllDevices(m_host_services);
	}

	// The registry is left as the program's own fills it.
	void TearDown() override
	{
		CloseGuest();
		EmuConfig.USB = m_saved_usb;
		USB::UnregisterAllDevices();
		USB::RegisterAllDevices();
		USB::SetControllerGuest(&USB::IopGuest());
		s_fixture_memory = nullptr;
	}

	// Opens the USB front with these devices in USB1 and USB2 and starts the guest driver.
	bool OpenGuest(int32_t type1, uint32_t subtype1, int32_t type2 = USB::DEVTYPE_NONE, uint32_t subtype2 = 0)
	{
		EmuConfig.USB[0] = {type1, subtype1};
		EmuConfig.USB[1] = {type2, subtype2};
		if (!USB::Open())
			return false;
		m_usb_open = true;
		m_driver.emplace(GuestBus());
		m_driver->Start();
		return true;
	}

	// Stops the driver and closes the front, for a test that opens it again with other devices.
	void CloseGuest()
	{
		m_driver.reset();
		if (m_usb_open)
			USB::Close();
		m_usb_open = false;
	}

	// What an enumeration with the device's own endpoint-0 packet size read.
	struct GuestEnumeration
	{
		std::vector<uint8_t> device;
		std::vector<uint8_t> config;
		std::vector<uint8_t> product; // the string descriptor named by iProduct
		bool configured = false;
		bool report_served = false;
		std::vector<uint8_t> report; // the HID report descriptor
		uint32_t mps0 = 8;
	};

	// Resets the root port, reads the device descriptor, gives the address, reads the configuration
	// and product string, sets configuration 1 and asks for the HID report descriptor; every transfer
	// after the first uses the packet size the device descriptor names.
	GuestEnumeration EnumerateDevice(uint32_t root_port, uint8_t address)
	{
		GuestEnumeration e;
		OhciTestGuest::Driver& d = *m_driver;
		EXPECT_TRUE(d.ResetPort(root_port));
		e.device = d.GetDescriptor(0, 1, 0, 18).data;
		e.mps0 = e.device.size() == 18 ? e.device[7] : 8;
		const uint8_t set_address[8] = {0x00, 0x05, address, 0, 0, 0, 0, 0};
		EXPECT_TRUE(d.Control(0, set_address, {}, e.mps0).Ok());
		const uint8_t get_config[8] = {0x80, 0x06, 0, 2, 0, 0, 255, 0};
		e.config = d.Control(address, get_config, {}, e.mps0).data;
		if (e.device.size() == 18)
		{
			const uint8_t get_product[8] = {0x80, 0x06, e.device[15], 3, 0x09, 0x04, 255, 0};
			e.product = d.Control(address, get_product, {}, e.mps0).data;
		}
		const uint8_t set_config[8] = {0x00, 0x09, 1, 0, 0, 0, 0, 0};
		e.configured = d.Control(address, set_config, {}, e.mps0).Ok();
		const uint8_t get_report[8] = {0x81, 0x06, 0, 0x22, 0, 0, 255, 0};
		const OhciTestGuest::TransferResult report = d.Control(address, get_report, {}, e.mps0);
		e.report_served = report.Ok();
		e.report = report.data;
		return e;
	}

	OhciTestGuest::Driver::Bus GuestBus()
	{
		OhciTestGuest::Driver::Bus bus;
		bus.memory = m_memory.data();
		bus.memory_size = GUEST_RAM_SIZE;
		bus.read_register = [](uint32_t offset) { return USB::ReadOHCIRegister(OHCI::BASE + offset); };
		bus.write_register = [](uint32_t offset, uint32_t value) { USB::WriteOHCIRegister(OHCI::BASE + offset, value); };
		bus.run_frame = [] { USB::Update(static_cast<uint32_t>(OHCI::FrameTime())); };
		return bus;
	}

	static std::vector<uint8_t> SaveUsbState()
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(USB::DoState(sw));
		return stream.GetBuffer();
	}

	static void LoadUsbState(const std::vector<uint8_t>& state)
	{
		StateWrapper::ReadOnlyMemoryStream stream(state.data(), static_cast<uint32_t>(state.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
		EXPECT_TRUE(USB::DoState(sw));
	}

	static inline uint8_t* s_fixture_memory = nullptr;
	TestUsb::OhciGuest m_guest{[] { return s_fixture_memory; }, [] {}};
	// What the devices the front creates get from the host: the host's own unless a test sets its
	// factories.
	TestUsb::HostServices m_host_services;
	std::vector<uint8_t> m_memory;
	std::optional<OhciTestGuest::Driver> m_driver;
	std::array<KorvuConfig::UsbPortOptions, KorvuConfig::NUM_USB_PORTS> m_saved_usb{};
	// The controller's host before the test's own (the IOP's RAM and interrupt).
	bool m_usb_open = false;
};
