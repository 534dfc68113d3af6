// The USB front: the ports' configuration, their devices and the ports' part of the save state.

#include "core/USB/USB.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include "common/Console.h"
#include "common/SettingsInterface.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/StateWrapper.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstring>

namespace
{
	// Keeps one device per configured port and connects it to the settings, the host controller
	// and the save state. SetHostPorts must lend the controller's root ports before CreateDevice
	// can plug anything in. CreateDevice then lets the DeviceProxy of the type in EmuConfig build
	// the device and records both pointers; input, settings updates and saving go through that
	// pair until DestroyDevice clears it. DoPortsState handles the ports first and the
	// controller's packet last, because the packet refers to an endpoint of one of their devices.
	std::array<std::atomic<int32_t>, USB::NUM_PORTS> s_port_types{-1, -1};

	// CPU thread; the GS thread reads the device and proxy pointers for the input display.
	std::array<USBDevice*, USB::NUM_PORTS> s_usb_devices{};
	// Set and cleared together with the entry in s_usb_devices, so a non-null proxy also means
	// that the port has a device.
	std::array<const DeviceProxy*, USB::NUM_PORTS> s_usb_proxies{};
	// A copy of the controller's struct, but the ports, packet and buffer it points to still
	// belong to the controller.
	USB::HostPorts s_usb_host;
	bool s_usb_host_present = false;

	// The controller's root port of a configured port.
	USBPort* UsbRootPort(uint32_t port)
	{
		// Configured port 0 sits in root port 1 and port 1 in root port 0. Callers must handle
		// null, which stands for a missing controller as well as a bad port number.
		return (s_usb_host_present && port < USB::NUM_PORTS) ? s_usb_host.root_ports[port ^ 1] : nullptr;
	}

	// Endpoint index of the save state: 0 control, 1-15 IN n, 16-30 OUT n - 15; -1 for none.
	int32_t UsbEndpointIndex(const USBDevice* dev, const USBEndpointState* ep)
	{
		// Endpoints are recognised by address, so ep must point into dev itself. For example,
		// ep_in[0] gives 1, ep_in[14] gives 15 and ep_out[0] gives 16.
		if (ep == &dev->ep_ctl)
			return 0;
		for (int i = 0; i < USB_MAX_ENDPOINTS; i++)
		{
			if (ep == &dev->ep_in[i])
				return 1 + i;
			if (ep == &dev->ep_out[i])
				return 16 + i;
		}
		return -1;
	}

	// The inverse of UsbEndpointIndex: 17 leads back to ep_out[1]. The numbers are part of the
	// save format, so both functions have to change together.
	USBEndpointState* UsbEndpointFromIndex(USBDevice* dev, int32_t index)
	{
		if (index == 0)
			return &dev->ep_ctl;
		if (index >= 1 && index <= 15)
			return &dev->ep_in[index - 1];
		if (index >= 16 && index <= 30)
			return &dev->ep_out[index - 16];
		return nullptr;
	}

	// The framework's part of a device: address, control transfer, configuration, endpoint flags.
	// Loaded values outside what the device can hold fail the section.
	[[nodiscard]] bool UsbDoDeviceFields(USBDevice* dev, StateWrapper& sw)
	{
		if (!sw.DoMarker("USBDevice"))
			return false;

		// The same Do calls save and load. The locals start with the device's values, so saving
		// writes those, while loading changes only the locals until the range checks have passed.
		// Enums travel as int32_t, so that a bad number can be rejected before it is cast back.
		int32_t speed = dev->speed;
		uint8_t addr = dev->addr;
		int32_t state = static_cast<int32_t>(dev->state);
		uint8_t setup_buf[8];
		std::memcpy(setup_buf, dev->setup_buf, sizeof(setup_buf));
		int32_t remote_wakeup = dev->remote_wakeup;
		int32_t setup_state = static_cast<int32_t>(dev->setup_state);
		int32_t setup_len = dev->setup_len;
		int32_t setup_index = dev->setup_index;
		int32_t configuration = dev->configuration;
		int32_t altsetting[USB_MAX_INTERFACES];
		std::memcpy(altsetting, dev->altsetting, sizeof(altsetting));

		sw.Do(&speed);
		sw.Do(&addr);
		sw.Do(&state);
		sw.DoBytes(setup_buf, sizeof(setup_buf));
		// Loaded straight into the device: any byte values are fine there.
		sw.DoBytes(dev->data_buf, sizeof(dev->data_buf));
		sw.Do(&remote_wakeup);
		sw.Do(&setup_state);
		sw.Do(&setup_len);
		sw.Do(&setup_index);
		sw.Do(&configuration);
		for (int32_t& alt : altsetting)
			sw.Do(&alt);

		// The order of this table is the order in the save data: control first, then the IN
		// endpoints, then the OUT endpoints.
		std::array<bool, 1 + 2 * USB_MAX_ENDPOINTS> pipeline{}, halted{};
		USBEndpointState* eps[1 + 2 * USB_MAX_ENDPOINTS];
		eps[0] = &dev->ep_ctl;
		for (int i = 0; i < USB_MAX_ENDPOINTS; i++)
		{
			eps[1 + i] = &dev->ep_in[i];
			eps[1 + USB_MAX_ENDPOINTS + i] = &dev->ep_out[i];
		}
		for (size_t i = 0; i < std::size(eps); i++)
		{
			// Loaded flags wait in the two arrays, since applying the configuration below sets up
			// the endpoint records again and would wipe flags stored there now.
			pipeline[i] = eps[i]->pipeline;
			halted[i] = eps[i]->halted;
			sw.Do(&pipeline[i]);
			sw.Do(&halted[i]);
		}
		if (sw.HasError())
			return false;
		if (sw.IsWriting())
			return true;

		// A length or index equal to the buffer size is accepted, as it describes a completely
		// used buffer; one more is refused. Configuration and alternate setting must fit in a
		// byte.
		if (speed < USB_SPEED_LOW || speed > USB_SPEED_HIGH ||
			(state != static_cast<int32_t>(USBDeviceState::Detached) &&
				state != static_cast<int32_t>(USBDeviceState::Attached) &&
				state != static_cast<int32_t>(USBDeviceState::Default)) ||
			setup_state < static_cast<int32_t>(ControlStage::Idle) || setup_state > static_cast<int32_t>(ControlStage::Ack) ||
			setup_len < 0 || setup_len > static_cast<int32_t>(USB_CONTROL_BUFFER_SIZE) || setup_index < 0 ||
			setup_index > static_cast<int32_t>(USB_CONTROL_BUFFER_SIZE) || configuration < 0 || configuration > 0xFF)
		{
			Console::Error("(USB) Device state out of range in save state (stage %d, length %d, index %d)", setup_state,
				setup_len, setup_index);
			return false;
		}
		for (const int32_t alt : altsetting)
		{
			if (alt < 0 || alt > 0xFF)
			{
				Console::Error("(USB) Alternate setting %d out of range in save state", alt);
				return false;
			}
		}

		dev->speed = speed;
		dev->addr = addr;
		dev->state = static_cast<USBDeviceState>(state);
		std::memcpy(dev->setup_buf, setup_buf, sizeof(setup_buf));
		dev->remote_wakeup = remote_wakeup;
		dev->setup_state = static_cast<ControlStage>(setup_state);
		dev->setup_len = setup_len;
		dev->setup_index = setup_index;

		// The configuration has to come first: it sets dev->config and ninterfaces, which
		// usb_desc_apply_interface and the loop below rely on.
		usb_desc_apply_config(dev, configuration);
		for (int i = 0; i < USB_MAX_INTERFACES; i++)
		{
			if (i < dev->ninterfaces)
			{
				// The configuration has just selected setting 0 for its interfaces, so a saved
				// non-zero setting also triggers the device's on_set_interface callback. That
				// happens before the device's own Freeze reads its data.
				if (usb_desc_apply_interface(dev, i, altsetting[i]) < 0)
				{
					Console::Error("(USB) Interface %d has no alternate setting %d", i, altsetting[i]);
					return false;
				}
			}
			else if (altsetting[i] != 0)
			{
				// Interfaces past the configuration's count have no setting to select. With one
				// interface, a saved altsetting[1] of 2 therefore fails the section.
				Console::Error("(USB) Alternate setting %d for interface %d outside the configuration", altsetting[i], i);
				return false;
			}
		}
		// Endpoint records were set up again by the configuration: flags last, queues empty.
		for (size_t i = 0; i < std::size(eps); i++)
		{
			eps[i]->pipeline = pipeline[i];
			eps[i]->halted = halted[i];
			// If the controller's packet was queued when saved, UsbDoPacket appends it again after
			// the ports are loaded.
			eps[i]->queue_head = nullptr;
			eps[i]->queue_tail = nullptr;
		}
		return true;
	}

	// Saves or loads the controller's one packet. A pointer to an endpoint means nothing in a
	// file, so the endpoint is stored as port and endpoint index. loaded_ports matters only on
	// loading: it names the ports whose device data was restored from this same state.
	[[nodiscard]] bool UsbDoPacket(StateWrapper& sw, const std::array<bool, USB::NUM_PORTS>& loaded_ports)
	{
		USBPacket* p = s_usb_host.packet;
		if (!sw.DoMarker("USBPacket"))
			return false;

		int32_t port = -1;
		int32_t ep_index = -1;
		bool queued = false;
		// A packet without an endpoint is saved with port and index -1.
		if (sw.IsWriting() && p->ep)
		{
			for (uint32_t i = 0; i < USB::NUM_PORTS; i++)
			{
				if (s_usb_devices[i] && p->ep->dev == s_usb_devices[i])
				{
					port = static_cast<int32_t>(i);
					ep_index = UsbEndpointIndex(s_usb_devices[i], p->ep);
					break;
				}
			}
			if (port < 0 || ep_index < 0)
			{
				// An endpoint that no port's device owns does not stop the save; the packet is
				// written as one without an endpoint.
				Console::Error("Failed to save USB packet from unknown endpoint");
				port = -1;
				ep_index = -1;
			}
			queued = usb_packet_is_queued(p);
		}

		// As with the device fields, loading goes through locals, so *p is left alone until the
		// whole record has been read and checked.
		int32_t size = p->size;
		int32_t pid = p->pid;
		uint64_t id = p->id;
		uint32_t stream = p->stream;
		uint64_t parameter = p->parameter;
		bool short_not_ok = p->short_not_ok;
		bool int_req = p->int_req;
		int32_t status = static_cast<int32_t>(p->status);
		int32_t actual_length = p->actual_length;
		int32_t state = static_cast<int32_t>(p->state);

		sw.Do(&port);
		sw.Do(&ep_index);
		sw.Do(&size);
		sw.Do(&queued);
		sw.Do(&pid);
		sw.Do(&id);
		sw.Do(&stream);
		sw.Do(&parameter);
		sw.Do(&short_not_ok);
		sw.Do(&int_req);
		sw.Do(&status);
		sw.Do(&actual_length);
		sw.Do(&state);
		if (sw.HasError())
			return false;
		if (sw.IsWriting())
			return true;

		// The size limit matters because the packet is given the shared transfer buffer with this
		// size below, and actual_length may not claim more than size. For port and endpoint, -1 is
		// valid and means none; 30 is the last OUT index.
		if (port < -1 || port >= static_cast<int32_t>(USB::NUM_PORTS) || ep_index < -1 || ep_index > 30 || size < 0 ||
			size > static_cast<int32_t>(USB::TRANSFER_BUFFER_SIZE) || actual_length < 0 || actual_length > size ||
			(pid != USB_TOKEN_SETUP && pid != USB_TOKEN_IN && pid != USB_TOKEN_OUT) ||
			status < static_cast<int32_t>(USBPacketStatus::RemoveFromQueue) ||
			status > static_cast<int32_t>(USBPacketStatus::Success) ||
			state < static_cast<int32_t>(USBPacketState::Undefined) || state > static_cast<int32_t>(USBPacketState::Canceled))
		{
			Console::Error("(USB) Packet out of range in save state (port %d, endpoint %d, size %d, length %d)", port,
				ep_index, size, actual_length);
			return false;
		}

		*p = USBPacket{};
		// The packet was just replaced by a fresh one, so fields that are not restored from here
		// on, such as the endpoint, keep their initial values.
		p->pid = pid;
		p->id = id;
		p->stream = stream;
		p->parameter = parameter;
		p->short_not_ok = short_not_ok;
		p->int_req = int_req;
		p->status = static_cast<USBPacketStatus>(status);
		p->actual_length = actual_length;
		p->state = static_cast<USBPacketState>(state);
		// The endpoint is restored only if its device was loaded from this state. A device that
		// was removed, or reattached with another type, knows nothing of the transfer.
		if (port >= 0 && ep_index >= 0 && loaded_ports[port] && s_usb_devices[port])
		{
			p->ep = UsbEndpointFromIndex(s_usb_devices[port], ep_index);
			if (size > 0)
				usb_packet_set_buffer(p, s_usb_host.transfer_buffer, size);
			// The queue's head and tail live in the endpoint, and the append gets only the packet,
			// so p->ep must be set before this.
			if (queued)
				usb_packet_queue_append(p);
		}
		else
		{
			// Without an endpoint no buffer was attached either, so the packet must not report
			// transferred bytes.
			p->actual_length = 0;
		}
		return true;
	}

	// A device's setting on a port, read with the settings getter of its type; default_value when the
	// port's section does not hold it.
	template <typename T>
	T GetConfigValue(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key,
		T default_value, bool (SettingsInterface::*get)(const char*, const char*, T*) const)
	{
		// The default is assigned again on failure, which covers a getter that writes to value and
		// then returns false.
		T value = default_value;
		if (!(si.*get)(USB::GetConfigSection(port).c_str(), USB::GetConfigSubKey(device, key).c_str(), &value))
			value = default_value;
		return value;
	}
} // namespace

void USB::SetPortDeviceType(uint32_t port, int32_t type)
{
	// Relaxed order is enough, because the number stands alone: a reader draws no conclusion from
	// it about other memory. A port out of range is ignored here and reads as -1 in
	// GetPortDeviceType.
	if (port < NUM_PORTS)
		s_port_types[port].store(type, std::memory_order_relaxed);
}

int32_t USB::GetPortDeviceType(uint32_t port)
{
	return (port < NUM_PORTS) ? s_port_types[port].load(std::memory_order_relaxed) : -1;
}

std::span<const InputBindingInfo> USB::GetPortDeviceBindings(uint32_t port)
{
	if (port >= NUM_PORTS || !s_usb_proxies[port])
		return {};
	// The subtype comes from the current configuration, not from the device object.
	return s_usb_proxies[port]->Bindings(EmuConfig.USB[port].DeviceSubtype);
}

const char* USB::GetDeviceIconName(uint32_t port)
{
	return (port < NUM_PORTS && s_usb_proxies[port]) ? s_usb_proxies[port]->IconName() : nullptr;
}

float USB::GetDeviceBindValue(uint32_t port, uint32_t bind_index)
{
	if (port >= NUM_PORTS || !s_usb_devices[port] || !s_usb_proxies[port])
		return 0.0f;
	return s_usb_proxies[port]->GetBindingValue(s_usb_devices[port], bind_index);
}

std::string USB::GetConfigSection(uint32_t port)
{
	// Sections count from 1 while ports count from 0: port 0 uses "USB1".
	return fmt::format("USB{}", port + 1);
}

std::string USB::GetConfigDevice(const SettingsInterface& si, uint32_t port)
{
	std::string device;
	if (!si.GetStringValue(GetConfigSection(port).c_str(), "Type", &device))
		device = "None";
	return device;
}

void USB::SetConfigDevice(SettingsInterface& si, uint32_t port, std::string_view device)
{
	si.SetStringValue(GetConfigSection(port).c_str(), "Type", std::string(device).c_str());
}

uint32_t USB::GetConfigSubType(const SettingsInterface& si, uint32_t port, std::string_view device)
{
	int32_t subtype = 0;
	// A device named "Pad" on port 0 has its subtype in section USB1 under "Pad_subtype".
	if (!si.GetIntValue(GetConfigSection(port).c_str(), fmt::format("{}_subtype", device).c_str(), &subtype))
		subtype = 0;
	return static_cast<uint32_t>(subtype);
}

void USB::SetConfigSubType(SettingsInterface& si, uint32_t port, std::string_view device, uint32_t subtype)
{
	si.SetUIntValue(GetConfigSection(port).c_str(), fmt::format("{}_subtype", device).c_str(), subtype);
}

std::string USB::GetConfigSubKey(std::string_view device, std::string_view bind_name)
{
	// The device name in front lets several types keep their settings side by side in one port
	// section, so changing "Type" does not lose the values of the previous type.
	return fmt::format("{}_{}", device, bind_name);
}

bool USB::ConfigKeyExists(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key)
{
	return si.ContainsValue(GetConfigSection(port).c_str(), GetConfigSubKey(device, key).c_str());
}

bool USB::GetConfigBool(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key,
	bool default_value)
{
	return GetConfigValue(si, port, device, key, default_value, &SettingsInterface::GetBoolValue);
}

int32_t USB::GetConfigInt(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key,
	int32_t default_value)
{
	return GetConfigValue(si, port, device, key, default_value, &SettingsInterface::GetIntValue);
}

float USB::GetConfigFloat(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key,
	float default_value)
{
	return GetConfigValue(si, port, device, key, default_value, &SettingsInterface::GetFloatValue);
}

std::string USB::GetConfigString(const SettingsInterface& si, uint32_t port, std::string_view device,
	std::string_view key, std::string_view default_value)
{
	// GetConfigValue cannot be used for strings: the getter fills a std::string, while the default
	// arrives as a string_view.
	std::string value;
	if (!si.GetStringValue(GetConfigSection(port).c_str(), GetConfigSubKey(device, key).c_str(), &value))
		value = default_value;
	return value;
}

void USB::ClearPortBindings(SettingsInterface& si, uint32_t port)
{
	// The type and subtype stored in si decide which keys go. Bindings of other types in the same
	// section stay, and a type without bindings, such as "None", deletes nothing.
	const std::string device = GetConfigDevice(si, port);
	const uint32_t subtype = GetConfigSubType(si, port, device);
	const std::string section = GetConfigSection(port);
	for (const InputBindingInfo& bi : GetDeviceBindings(device, subtype))
	{
		if (bi.name)
			si.DeleteValue(section.c_str(), GetConfigSubKey(device, bi.name).c_str());
	}
}

void USB::CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool copy_devices, bool copy_bindings)
{
	for (uint32_t port = 0; port < NUM_PORTS; port++)
	{
		const std::string section = GetConfigSection(port);
		// The source alone decides which device's keys are copied. Keys that the destination holds
		// for other device types are left as they are.
		const std::string device = GetConfigDevice(src, port);
		const uint32_t subtype = GetConfigSubType(src, port, device);
		const DeviceProxy* proxy = DeviceRegistry::Get(DeviceTypeNameToIndex(device));

		// A key missing from the source is deleted from the destination, so that an old value
		// there does not survive the copy.
		const auto copy_string = [&](const std::string& key) {
			std::string value;
			if (src.GetStringValue(section.c_str(), key.c_str(), &value))
				dest->SetStringValue(section.c_str(), key.c_str(), value.c_str());
			else
				dest->DeleteValue(section.c_str(), key.c_str());
		};

		if (copy_devices)
		{
			// The type name is copied even if no registered type has it; subtype and settings need
			// the proxy, which knows the type's keys.
			copy_string("Type");
			if (proxy)
			{
				copy_string(fmt::format("{}_subtype", device));
				for (const SettingInfo& setting : proxy->Settings(subtype))
					setting.CopyValue(dest, src, section.c_str(), GetConfigSubKey(device, setting.key).c_str());
			}
		}
		// Bindings are stored under the source's device name, whether or not the destination's
		// "Type" was copied too.
		if (copy_bindings && proxy)
		{
			for (const InputBindingInfo& bi : proxy->Bindings(subtype))
			{
				if (bi.name)
					copy_string(GetConfigSubKey(device, bi.name));
			}
		}
	}
}

void USB::SetDefaultConfiguration(SettingsInterface* si)
{
	for (uint32_t port = 0; port < NUM_PORTS; port++)
	{
		const std::string section = GetConfigSection(port);
		si->ClearSection(section.c_str());
		si->SetStringValue(section.c_str(), "Type", "None");
	}
}

void USB::SetDeviceBindValue(uint32_t port, uint32_t bind_index, float value)
{
	if (port < NUM_PORTS && s_usb_devices[port] && s_usb_proxies[port])
		s_usb_proxies[port]->SetBindingValue(s_usb_devices[port], bind_index, value);
}

void USB::InputDeviceConnected(std::string_view identifier)
{
	for (uint32_t port = 0; port < NUM_PORTS; port++)
	{
		if (s_usb_devices[port] && s_usb_proxies[port])
			s_usb_proxies[port]->InputDeviceConnected(s_usb_devices[port], identifier);
	}
}

void USB::InputDeviceDisconnected(std::string_view identifier)
{
	for (uint32_t port = 0; port < NUM_PORTS; port++)
	{
		if (s_usb_devices[port] && s_usb_proxies[port])
			s_usb_proxies[port]->InputDeviceDisconnected(s_usb_devices[port], identifier);
	}
}

void USB::SetHostPorts(const HostPorts* host)
{
	// The struct is copied, so the caller's may be temporary, but what it points to must stay
	// valid until the next call. Devices have to be destroyed before null is passed, since
	// DestroyDevice finds the root port and the packet through this copy.
	s_usb_host_present = (host != nullptr);
	s_usb_host = host ? *host : HostPorts{};
}

void USB::CreateDevice(uint32_t port)
{
	if (port >= NUM_PORTS)
		return;
	const int32_t type = EmuConfig.USB[port].DeviceType;
	const DeviceProxy* proxy = (type >= 0) ? DeviceRegistry::Get(type) : nullptr;
	USBPort* root = UsbRootPort(port);
	// A second call for an occupied port does nothing, so a device must be destroyed before it can
	// be replaced. Type -1 ends here too, without an error message.
	if (!proxy || !root || s_usb_devices[port] || root->dev)
		return;

	Console::VerboseWriteLn("(USB) Creating a %s in port %u", proxy->Name(), port + 1);
	USBDevice* dev = nullptr;
	{
		// The settings lock is held only while the proxy reads them, and is released before the
		// device is attached.
		auto lock = Host::GetSettingsLock();
		if (SettingsInterface* si = Host::GetLayeredSettingsInterface())
			dev = proxy->CreateDevice(*si, port, EmuConfig.USB[port].DeviceSubtype);
	}
	// Also reached when there was no settings interface, as dev is then still null.
	if (!dev)
	{
		Console::Error("Failed to create USB device in port %u (%s)", port + 1, proxy->Name());
		return;
	}

	// The root port must hold the device before usb_port_attach, which is given nothing but the
	// port.
	root->dev = dev;
	dev->attached = 1;
	usb_port_attach(root);
	s_usb_devices[port] = dev;
	s_usb_proxies[port] = proxy;
}

void USB::DestroyDevice(uint32_t port)
{
	if (port >= NUM_PORTS || !s_usb_devices[port])
		return;
	USBDevice* dev = s_usb_devices[port];
	// The root port is emptied only if it still holds this very device.
	if (USBPort* root = UsbRootPort(port); root && root->dev == dev)
		root->dev = nullptr;
	// The controller's packet must not point into a device that is gone.
	if (s_usb_host_present && s_usb_host.packet && s_usb_host.packet->ep && s_usb_host.packet->ep->dev == dev)
	{
		s_usb_host.packet->queued = false;
		s_usb_host.packet->queue_next = nullptr;
		s_usb_host.packet->queue_prev = nullptr;
		s_usb_host.packet->ep = nullptr;
	}
	// The front forgets the device before its destroy callback runs, so no pointer to it remains
	// here once it is gone.
	s_usb_devices[port] = nullptr;
	s_usb_proxies[port] = nullptr;
	if (dev->ops.destroy)
		dev->ops.destroy(dev);
}

void USB::DestroyDevices()
{
	for (uint32_t port = 0; port < NUM_PORTS; port++)
		DestroyDevice(port);
}

void USB::CheckForConfigChanges(const KorvuConfig& old_config)
{
	for (uint32_t port = 0; port < NUM_PORTS; port++)
	{
		if (EmuConfig.USB[port] == old_config.USB[port])
		{
			if (s_usb_devices[port] && s_usb_proxies[port])
			{
				// The type and subtype are the same, but other settings may have changed, so the
				// living device reads them again instead of being replugged.
				auto lock = Host::GetSettingsLock();
				if (SettingsInterface* si = Host::GetLayeredSettingsInterface())
					s_usb_proxies[port]->UpdateSettings(s_usb_devices[port], *si);
			}
			continue;
		}
		// The order matters: CreateDevice returns early while the port is still occupied.
		DestroyDevice(port);
		CreateDevice(port);
	}
}

bool USB::DoPortsState(StateWrapper& sw, bool* packet_failed)
{
	*packet_failed = false;
	// Marks the ports whose device data was restored; UsbDoPacket links the packet only to those.
	std::array<bool, NUM_PORTS> loaded{};

	for (uint32_t port = 0; port < NUM_PORTS; port++)
	{
		int32_t type = EmuConfig.USB[port].DeviceType;
		uint32_t subtype = EmuConfig.USB[port].DeviceSubtype;
		uint32_t size = 0;

		if (sw.IsWriting())
		{
			StateWrapper::IStream* stream = sw.GetStream();
			sw.Do(&type);
			sw.Do(&subtype);
			// The size is not known yet, so a 0 is written here and replaced later. With the size
			// at 8 and the data from 12 to 112, 100 is written at 8 and the stream then returns to
			// 112 for the next port.
			const uint32_t size_pos = stream->GetPosition();
			sw.Do(&size);
			if (USBDevice* dev = s_usb_devices[port])
			{
				const uint32_t start = stream->GetPosition();
				if (!UsbDoDeviceFields(dev, sw) || !s_usb_proxies[port]->Freeze(dev, sw) || sw.HasError())
				{
					Console::Error("Failed to serialize USB port %u.", port);
					return false;
				}
				const uint32_t end = stream->GetPosition();
				size = end - start;
				if (!stream->SeekAbsolute(size_pos))
					return false;
				sw.Do(&size);
				if (!stream->SeekAbsolute(end))
					return false;
			}
			if (sw.HasError())
				return false;
			continue;
		}

		int32_t saved_type = -1;
		uint32_t saved_subtype = 0;
		sw.Do(&saved_type);
		sw.Do(&saved_subtype);
		sw.Do(&size);
		if (sw.HasError())
			return false;

		StateWrapper::IStream* stream = sw.GetStream();
		const uint32_t start = stream->GetPosition();
		USBDevice* dev = s_usb_devices[port];
		// Device data is read only into a device of the same type and subtype, because its layout
		// belongs to that type.
		if (saved_type == type && saved_subtype == subtype && dev)
		{
			const bool ok = UsbDoDeviceFields(dev, sw) && s_usb_proxies[port]->Freeze(dev, sw) && !sw.HasError();
			if (!ok)
			{
				Console::Error("Failed to deserialize USB port %u, removing device.", port);
				DestroyDevice(port);
				// Bad values cost only this device, since the stored size still leads to the next
				// port. A broken stream ends the whole load.
				if (sw.HasError())
					return false;
			}
			else
			{
				loaded[port] = true;
			}
		}
		else if (saved_type != type || saved_subtype != subtype || (!dev && type >= 0))
		{
			const int32_t shown = (saved_type == type) ? type : saved_type;
			Console::Error("Save state has device type %u, but config has %u. Reattaching device.",
				static_cast<uint32_t>(shown), static_cast<uint32_t>(type));
			// The saved data is skipped and the configured device stays; it is only attached anew.
			// A port that is empty in both state and configuration does not come here.
			if (USBPort* root = UsbRootPort(port); root && root->dev)
				usb_port_reattach(root);
		}
		// Whatever was read, the next port's data starts after this one's.
		if (static_cast<uint64_t>(start) + size > UINT32_MAX || !stream->SeekAbsolute(start + size))
			return false;
	}

	// The packet section exists only while a controller lends its packet, so the ports' data is
	// then the whole record.
	if (!s_usb_host_present || !s_usb_host.packet)
		return !sw.HasError();

	if (!UsbDoPacket(sw, loaded))
	{
		// A failed packet is fatal only when saving. On loading the ports are already restored, so
		// the packet is cleared and the caller is told through packet_failed while the result
		// stays true.
		if (sw.IsWriting())
			return false;
		Console::Error("Failed to read USB packet, resetting all devices.");
		*s_usb_host.packet = USBPacket{};
		*packet_failed = true;
	}
	return true;
}
