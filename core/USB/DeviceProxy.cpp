// DeviceProxy defaults and the device type registry.

#include "core/USB/DeviceProxy.h"
#include "core/USB/USB.h"
#include "core/USB/UsbBuzz.h"
#include "core/USB/UsbDrumKit.h"
#include "core/USB/UsbEyeToy.h"
#include "core/USB/UsbGametrak.h"
#include "core/USB/UsbGunCon2.h"
#include "core/USB/UsbHeadset.h"
#include "core/USB/UsbHid.h"
#include "core/USB/UsbHostServices.h"
#include "core/USB/UsbKeyboardmania.h"
#include "core/USB/UsbMic.h"
#include "core/USB/UsbMsd.h"
#include "core/USB/UsbPad.h"
#include "core/USB/UsbPrinter.h"
#include "core/USB/UsbRealPlay.h"
#include "core/USB/UsbSeamic.h"
#include "core/USB/UsbTrain.h"
#include "core/USB/UsbTranceVibrator.h"
#include "core/USB/UsbTurntable.h"

#include "core/UsbDeviceTypeNames.h"

#include <map>

// Supplies the fallback behaviour of a USB device type and the process-wide table that maps type
// numbers to proxies. A concrete type overrides just the virtuals it needs; the defaults describe
// a device with no subtypes, inputs, settings or saved state. RegisterAllDevices fills the table,
// and the USB:: queries then look a proxy up by number or type name and forward to it, with a
// neutral answer when there is no match. The table is created on demand, so a query made before
// registration finds it empty.
DeviceProxy::~DeviceProxy() = default;

std::span<const char*> DeviceProxy::SubTypes() const
{
	return {};
}

std::span<const InputBindingInfo> DeviceProxy::Bindings(uint32_t subtype) const
{
	return {};
}

std::span<const SettingInfo> DeviceProxy::Settings(uint32_t subtype) const
{
	return {};
}

float DeviceProxy::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
{
	return 0.0f;
}

void DeviceProxy::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
{
}

// Succeeds without touching the wrapper, so a type that keeps this default adds nothing to the
// saved state. A type with state of its own has to override it.
bool DeviceProxy::Freeze(USBDevice* dev, StateWrapper& sw) const
{
	return true;
}

void DeviceProxy::UpdateSettings(USBDevice* dev, SettingsInterface& si) const
{
}

void DeviceProxy::InputDeviceConnected(USBDevice* dev, std::string_view identifier) const
{
}

void DeviceProxy::InputDeviceDisconnected(USBDevice* dev, std::string_view identifier) const
{
}

namespace
{
	using UsbRegistryMap = std::map<int32_t, std::unique_ptr<DeviceProxy>>;

	// Created by the first registry operation, deleted by UnregisterAllDevices. Filled at start-up
	// on the CPU thread and only read afterwards.
	UsbRegistryMap* s_usb_registry = nullptr;

	UsbRegistryMap& UsbRegistry()
	{
		if (!s_usb_registry)
			s_usb_registry = new UsbRegistryMap();
		return *s_usb_registry;
	}

	// Linear scan for an exact, case-sensitive match on the type name. The registry keeps
	// ownership: the pointer is good until that entry is replaced or the registry is deleted.
	const DeviceProxy* UsbFindProxy(std::string_view device)
	{
		for (const auto& [type, proxy] : UsbRegistry())
		{
			if (device == proxy->TypeName())
				return proxy.get();
		}
		return nullptr;
	}
} // namespace

// The proxy must not be null, because the name scans dereference each entry unchecked.
void USB::DeviceRegistry::Register(int32_t type, std::unique_ptr<DeviceProxy> proxy)
{
	UsbRegistry()[type] = std::move(proxy);
}

const DeviceProxy* USB::DeviceRegistry::Get(int32_t type)
{
	const UsbRegistryMap& map = UsbRegistry();
	// Uses find because operator[] would insert a null proxy for an unknown number, which the next
	// name scan would dereference.
	const auto it = map.find(type);
	return (it != map.end()) ? it->second.get() : nullptr;
}

void USB::RegisterAllDevices()
{
	RegisterAllDevices(SystemHostServices());
}

void USB::RegisterAllDevices(UsbHostServices& host)
{
	// The configuration turns type names into numbers through the registry from now on.
	Config::SetUsbDeviceTypeNames(&USB::DeviceTypeNameToIndex, &USB::DeviceTypeIndexToName);

	// The name callbacks above are installed even when this returns early, but `host` is then
	// ignored.
	if (!UsbRegistry().empty())
		return;
	// The order of these calls has no effect on later listings: the map sorts by type number.
	DeviceRegistry::Register(DEVTYPE_SINGSTAR, std::make_unique<usb_mic::MicrophoneDevice>(host));
	DeviceRegistry::Register(DEVTYPE_LOGITECH_MIC, std::make_unique<usb_mic::HeadsetDevice>(host));
	DeviceRegistry::Register(DEVTYPE_HIDKBD, std::make_unique<usb_hid::HIDKbdDevice>());
	DeviceRegistry::Register(DEVTYPE_HIDMOUSE, std::make_unique<usb_hid::HIDMouseDevice>());
	DeviceRegistry::Register(DEVTYPE_PAD, std::make_unique<usb_pad::PadDevice>());
	DeviceRegistry::Register(DEVTYPE_RBKIT, std::make_unique<usb_pad::RBDrumKitDevice>());
	DeviceRegistry::Register(DEVTYPE_BUZZ, std::make_unique<usb_pad::BuzzDevice>());
	DeviceRegistry::Register(DEVTYPE_EYETOY, std::make_unique<usb_eyetoy::EyeToyWebCamDevice>(host));
	DeviceRegistry::Register(DEVTYPE_KEYBOARDMANIA, std::make_unique<usb_pad::KeyboardmaniaDevice>());
	DeviceRegistry::Register(DEVTYPE_DJ, std::make_unique<usb_pad::DJTurntableDevice>());
	DeviceRegistry::Register(DEVTYPE_TRAIN, std::make_unique<usb_pad::TrainDevice>());
	DeviceRegistry::Register(DEVTYPE_TRANCE_VIBRATOR, std::make_unique<usb_pad::TranceVibratorDevice>());
	DeviceRegistry::Register(DEVTYPE_SEAMIC, std::make_unique<usb_pad::SeamicDevice>(host));
	DeviceRegistry::Register(DEVTYPE_GAMETRAK, std::make_unique<usb_pad::GametrakDevice>());
	DeviceRegistry::Register(DEVTYPE_REALPLAY, std::make_unique<usb_pad::RealPlayDevice>());
	DeviceRegistry::Register(DEVTYPE_GUNCON2, std::make_unique<usb_lightgun::GunCon2Device>());
	DeviceRegistry::Register(DEVTYPE_MSD, std::make_unique<usb_msd::MsdDevice>());
	DeviceRegistry::Register(DEVTYPE_PRINTER, std::make_unique<usb_printer::PrinterDevice>());
}

void USB::UnregisterAllDevices()
{
	delete s_usb_registry;
	// Cleared so that the next access builds a new empty map, which RegisterAllDevices can fill
	// again. The configuration's name callbacks stay installed and find no types until then.
	s_usb_registry = nullptr;
}

int32_t USB::DeviceTypeNameToIndex(std::string_view device)
{
	for (const auto& [type, proxy] : UsbRegistry())
	{
		if (device == proxy->TypeName())
			return type;
	}
	return DEVTYPE_NONE;
}

const char* USB::DeviceTypeIndexToName(int32_t device)
{
	// Negative numbers such as DEVTYPE_NONE skip the lookup. They and unregistered numbers both
	// give "None".
	const DeviceProxy* proxy = (device >= 0) ? DeviceRegistry::Get(device) : nullptr;
	return proxy ? proxy->TypeName() : "None";
}

std::vector<std::pair<const char*, const char*>> USB::GetDeviceTypes()
{
	std::vector<std::pair<const char*, const char*>> ret;
	// Not a registry entry, so it is added by hand and comes first. The rest follow in ascending
	// type number, DEVTYPE_PAD (0) before DEVTYPE_MSD (1); the eighteen built-in types make
	// nineteen pairs.
	ret.emplace_back("None", "Not Connected");
	for (const auto& [type, proxy] : UsbRegistry())
		ret.emplace_back(proxy->TypeName(), proxy->Name());
	return ret;
}

const char* USB::GetDeviceName(std::string_view device)
{
	const DeviceProxy* proxy = UsbFindProxy(device);
	return proxy ? proxy->Name() : "Not Connected";
}

const char* USB::GetDeviceSubtypeName(std::string_view device, uint32_t subtype)
{
	const DeviceProxy* proxy = UsbFindProxy(device);
	if (!proxy)
		return "Unknown";
	const std::span<const char*> subtypes = proxy->SubTypes();
	// An index past the end gives an empty string, unlike the "Unknown" of an unmatched device:
	// with two subtypes, index 2 gives "". A type without subtypes gives "" for index 0 too.
	return (subtype < subtypes.size()) ? subtypes[subtype] : "";
}

std::span<const char*> USB::GetDeviceSubtypes(std::string_view device)
{
	const DeviceProxy* proxy = UsbFindProxy(device);
	return proxy ? proxy->SubTypes() : std::span<const char*>();
}

std::span<const InputBindingInfo> USB::GetDeviceBindings(std::string_view device, uint32_t subtype)
{
	const DeviceProxy* proxy = UsbFindProxy(device);
	return proxy ? proxy->Bindings(subtype) : std::span<const InputBindingInfo>();
}

std::span<const SettingInfo> USB::GetDeviceSettings(std::string_view device, uint32_t subtype)
{
	const DeviceProxy* proxy = UsbFindProxy(device);
	return proxy ? proxy->Settings(subtype) : std::span<const SettingInfo>();
}
