// Shared by the USB tests: a root port that records what the framework tells it, packet helpers
// that drive a device's control endpoint as a host controller does, and a device's saved block.
#pragma once

#include "core/StateWrapper.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// Owns a device made by a device type's factory.
struct UsbDeviceDeleter
{
	void operator()(USBDevice* dev) const
	{
		if (dev)
			dev->ops.destroy(dev);
	}
};
using UsbDevicePtr = std::unique_ptr<USBDevice, UsbDeviceDeleter>;

struct UsbTestPort
{
	USBPort port;
	USBPortOps ops;
	int attaches = 0;
	int detaches = 0;
	int wakeups = 0;
	std::vector<USBPacket*> completed;

	UsbTestPort()
	{
		ops.attach = [](USBPort* p) {
			// As the controller does: the device learns its port.
			p->dev->port = p;
			Self(p)->attaches++;
		};
		ops.detach = [](USBPort* p) { Self(p)->detaches++; };
		ops.wakeup = [](USBPort* p) { Self(p)->wakeups++; };
		ops.complete = [](USBPort* p, USBPacket* packet) { Self(p)->completed.push_back(packet); };
		port.speedmask = USB_SPEED_MASK_LOW | USB_SPEED_MASK_FULL;
		port.ops = &ops;
		port.opaque = this;
	}
	UsbTestPort(const UsbTestPort&) = delete;
	UsbTestPort& operator=(const UsbTestPort&) = delete;

	static UsbTestPort* Self(USBPort* p) { return static_cast<UsbTestPort*>(p->opaque); }

	// Plugs a created device in and resets it, as the front and a root-hub reset do.
	void Plug(USBDevice* dev)
	{
		port.dev = dev;
		dev->attached = 1;
		usb_port_attach(&port);
		usb_device_bus_reset(dev);
	}
};

// One transaction on an endpoint of the device, as the controller submits it.
struct UsbTestTransfer
{
	USBPacket packet;
	std::vector<uint8_t> buffer;

	USBPacketStatus Run(USBDevice* dev, int pid, int ep, std::vector<uint8_t> data, int size = -1)
	{
		buffer = std::move(data);
		if (size >= 0)
			buffer.resize(static_cast<size_t>(size));
		usb_packet_setup(&packet, pid, usb_get_endpoint(dev, pid, ep), 0, 0x1000, false, true);
		usb_packet_set_buffer(&packet, buffer.data(), static_cast<int>(buffer.size()));
		usb_submit_packet(dev, &packet);
		return packet.status;
	}

	std::vector<uint8_t> Received() const
	{
		return std::vector<uint8_t>(buffer.begin(), buffer.begin() + packet.actual_length);
	}
};

inline std::vector<uint8_t> UsbSetupBytes(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
	return {type, request, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(index),
		static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}

// A whole control read: SETUP, IN data packets of up to 64 bytes until a short one, OUT status.
// The reply, or nothing with *status set to the first failure.
inline std::vector<uint8_t> UsbControlRead(USBDevice* dev, uint8_t type, uint8_t request, uint16_t value,
	uint16_t index, uint16_t length, USBPacketStatus* status = nullptr)
{
	UsbTestTransfer t;
	USBPacketStatus s = t.Run(dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(type, request, value, index, length));
	std::vector<uint8_t> reply;
	while (s == USBPacketStatus::Success)
	{
		s = t.Run(dev, USB_TOKEN_IN, 0, {}, 64);
		if (s != USBPacketStatus::Success)
			break;
		const std::vector<uint8_t> part = t.Received();
		reply.insert(reply.end(), part.begin(), part.end());
		if (part.size() < 64)
		{
			s = t.Run(dev, USB_TOKEN_OUT, 0, {});
			break;
		}
	}
	if (status)
		*status = s;
	return (s == USBPacketStatus::Success) ? reply : std::vector<uint8_t>{};
}

// A control write without data: SETUP, then the IN status stage.
inline USBPacketStatus UsbControlWrite(USBDevice* dev, uint8_t type, uint8_t request, uint16_t value, uint16_t index)
{
	UsbTestTransfer t;
	const USBPacketStatus s = t.Run(dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(type, request, value, index, 0));
	if (s != USBPacketStatus::Success)
		return s;
	return t.Run(dev, USB_TOKEN_IN, 0, {});
}

// A control write with a data stage: SETUP, the OUT data (none when empty), the IN status stage.
inline USBPacketStatus UsbControlWriteData(USBDevice* dev, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
	std::vector<uint8_t> data)
{
	UsbTestTransfer t;
	const uint16_t length = static_cast<uint16_t>(data.size());
	USBPacketStatus s = t.Run(dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(type, request, value, index, length));
	if (s != USBPacketStatus::Success)
		return s;
	if (!data.empty())
	{
		s = t.Run(dev, USB_TOKEN_OUT, 0, std::move(data));
		if (s != USBPacketStatus::Success)
			return s;
	}
	return t.Run(dev, USB_TOKEN_IN, 0, {});
}

// A device's saved block as its type writes it into a state; false when the type refuses.
inline bool UsbSaveDevice(const DeviceProxy& proxy, USBDevice* dev, std::vector<uint8_t>* state)
{
	StateWrapper::VectorMemoryStream stream;
	StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
	const bool saved = proxy.Freeze(dev, sw);
	*state = stream.GetBuffer();
	return saved;
}

// Loads a saved block into a device through its type; false when the block is refused.
inline bool UsbLoadDevice(const DeviceProxy& proxy, USBDevice* dev, const std::vector<uint8_t>& state)
{
	StateWrapper::ReadOnlyMemoryStream stream(state.data(), static_cast<uint32_t>(state.size()));
	StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
	return proxy.Freeze(dev, sw);
}
