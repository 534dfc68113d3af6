// USB: the two USB ports of the console. Each port is configured with a device type of the registry
// (DeviceProxy.h); the front creates the port's device, plugs it into the host controller's root
// port, feeds it host input, updates it when settings change and saves it.
#pragma once

#include "core/InputBindingInfo.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class SettingsInterface;
class StateWrapper;
struct KorvuConfig;
struct USBPort;
struct USBPacket;

namespace USB
{
	inline constexpr uint32_t NUM_PORTS = 2;
	// The host controller's transfer buffer.
	inline constexpr uint32_t TRANSFER_BUFFER_SIZE = 8192;

	// The device type configured on a port (-1: none). Set from the configuration on the CPU
	// thread, read from any thread.
	void SetPortDeviceType(uint32_t port, int32_t type);
	int32_t GetPortDeviceType(uint32_t port);

	// The inputs of the port's device for its configured subtype; empty without a device.
	std::span<const InputBindingInfo> GetPortDeviceBindings(uint32_t port);
	// The device type's glyph, null without a device.
	const char* GetDeviceIconName(uint32_t port);
	// The current value of the device's input `bind_index`; 0 without a device.
	float GetDeviceBindValue(uint32_t port, uint32_t bind_index);

	// Settings of a port: section "USB<port + 1>", its device type name ("Type", "None" when
	// absent), the type's subtype ("<device>_subtype", 0) and a type's keys ("<device>_<key>").
	std::string GetConfigSection(uint32_t port);
	std::string GetConfigDevice(const SettingsInterface& si, uint32_t port);
	void SetConfigDevice(SettingsInterface& si, uint32_t port, std::string_view device);
	uint32_t GetConfigSubType(const SettingsInterface& si, uint32_t port, std::string_view device);
	void SetConfigSubType(SettingsInterface& si, uint32_t port, std::string_view device, uint32_t subtype);
	std::string GetConfigSubKey(std::string_view device, std::string_view bind_name);
	bool ConfigKeyExists(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key);
	bool GetConfigBool(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key,
		bool default_value);
	int32_t GetConfigInt(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key,
		int32_t default_value);
	float GetConfigFloat(const SettingsInterface& si, uint32_t port, std::string_view device, std::string_view key,
		float default_value);
	std::string GetConfigString(const SettingsInterface& si, uint32_t port, std::string_view device,
		std::string_view key, std::string_view default_value);
	// Deletes the stored bindings of the port's configured type.
	void ClearPortBindings(SettingsInterface& si, uint32_t port);
	void CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool copy_devices, bool copy_bindings);
	// Empties sections USB1 and USB2 and writes "Type" = "None" in both.
	void SetDefaultConfiguration(SettingsInterface* si);

	// The inputs of a registered device type; empty for a name no type has.
	std::span<const InputBindingInfo> GetDeviceBindings(std::string_view device, uint32_t subtype);
	// Sets an input of the port's device; nothing without a device.
	void SetDeviceBindValue(uint32_t port, uint32_t bind_index, float value);
	// A host input device appeared or went away: the devices of both ports are told.
	void InputDeviceConnected(std::string_view identifier);
	void InputDeviceDisconnected(std::string_view identifier);

	// What the host controller lends the front while it exists: its root ports (configured port p
	// sits in root port p XOR 1), its one packet and that packet's transfer buffer.
	struct HostPorts
	{
		USBPort* root_ports[NUM_PORTS] = {};
		USBPacket* packet = nullptr;
		uint8_t* transfer_buffer = nullptr;
	};
	// Null when the controller goes away (its ports must be empty by then: see DestroyDevices).
	void SetHostPorts(const HostPorts* host);

	// Creates the configured device of a port and plugs it into its root port; an empty port, an
	// unregistered type or a failed creation (logged) leaves the port empty.
	void CreateDevice(uint32_t port);
	// Destroys the port's device and empties its root port.
	void DestroyDevice(uint32_t port);
	void DestroyDevices();
	// Re-creates the devices whose type or subtype changed; the others re-read their settings.
	void CheckForConfigChanges(const KorvuConfig& old_config);

	// The ports' part of the save state: for each port its type, subtype and device data, then the
	// controller's packet. A device whose data cannot be loaded is removed; a packet that cannot be
	// loaded sets *packet_failed (the caller resets the controller). False on a stream error while
	// saving.
	[[nodiscard]] bool DoPortsState(StateWrapper& sw, bool* packet_failed);
} // namespace USB
