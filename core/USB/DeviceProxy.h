// DeviceProxy: one USB device type. It names the type for settings and menus, describes its inputs
// and settings, creates devices for a port, feeds host input into them and saves their own state.
// The registry maps the fixed type numbers to the proxies.
#pragma once

#include "core/InputBindingInfo.h"
#include "core/SettingInfo.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
class StateWrapper;
class UsbHostServices;
struct USBDevice;

class DeviceProxy
{
public:
	virtual ~DeviceProxy();

	virtual const char* Name() const = 0;
	virtual const char* TypeName() const = 0;
	virtual const char* IconName() const = 0;
	virtual std::span<const char*> SubTypes() const;
	virtual std::span<const InputBindingInfo> Bindings(uint32_t subtype) const;
	virtual std::span<const SettingInfo> Settings(uint32_t subtype) const;

	// Null when the device cannot be made (the caller reports it).
	virtual USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const = 0;

	virtual float GetBindingValue(const USBDevice* dev, uint32_t bind_index) const;
	virtual void SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const;

	// The device type's own state; false when the wrapper failed or a loaded value is out of range.
	[[nodiscard]] virtual bool Freeze(USBDevice* dev, StateWrapper& sw) const;
	virtual void UpdateSettings(USBDevice* dev, SettingsInterface& si) const;

	virtual void InputDeviceConnected(USBDevice* dev, std::string_view identifier) const;
	virtual void InputDeviceDisconnected(USBDevice* dev, std::string_view identifier) const;
};

namespace USB
{
	// The fixed type numbers of the registry.
	enum DeviceType : int32_t
	{
		DEVTYPE_NONE = -1,
		DEVTYPE_PAD = 0,
		DEVTYPE_MSD,
		DEVTYPE_SINGSTAR,
		DEVTYPE_LOGITECH_MIC,
		DEVTYPE_HIDKBD,
		DEVTYPE_HIDMOUSE,
		DEVTYPE_RBKIT,
		DEVTYPE_BUZZ,
		DEVTYPE_EYETOY,
		DEVTYPE_TRANCE_VIBRATOR,
		DEVTYPE_SEAMIC,
		DEVTYPE_PRINTER,
		DEVTYPE_KEYBOARDMANIA,
		DEVTYPE_GUNCON2,
		DEVTYPE_DJ,
		DEVTYPE_GAMETRAK,
		DEVTYPE_REALPLAY,
		DEVTYPE_TRAIN,
	};

	namespace DeviceRegistry
	{
		// Inserts or replaces (the replaced proxy is destroyed).
		void Register(int32_t type, std::unique_ptr<DeviceProxy> proxy);
		// The proxy registered under a number, or null.
		const DeviceProxy* Get(int32_t type);
	} // namespace DeviceRegistry

	// Fills the registry unless it already holds entries; the device types that need the host's
	// services (the camera, the microphones, the headset, the Seamic) get `host`, which outlives
	// the registry's entries, or without one the host's own (SystemHostServices). A filled
	// registry keeps the services its entries were given: an owner with services of its own
	// empties it first.
	void RegisterAllDevices();
	void RegisterAllDevices(UsbHostServices& host);
	// Destroys every proxy and the registry itself.
	void UnregisterAllDevices();

	int32_t DeviceTypeNameToIndex(std::string_view device);
	const char* DeviceTypeIndexToName(int32_t device);
	std::vector<std::pair<const char*, const char*>> GetDeviceTypes();
	const char* GetDeviceName(std::string_view device);
	const char* GetDeviceSubtypeName(std::string_view device, uint32_t subtype);
	std::span<const char*> GetDeviceSubtypes(std::string_view device);
	std::span<const SettingInfo> GetDeviceSettings(std::string_view device, uint32_t subtype);
} // namespace USB
