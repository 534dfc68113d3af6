// HID boot devices: the keyboard ("hidkbd") and the three-button wheel mouse ("hidmouse"). Host
// input becomes HID reports that the guest reads by interrupt IN transfers or GET_REPORT.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace usb_hid
{
	inline constexpr int HID_MOUSE = 1;
	inline constexpr int HID_TABLET = 2;
	inline constexpr int HID_KEYBOARD = 3;

	// Entries of the input ring; its index is the head or count & 15.
	inline constexpr int HID_QUEUE_LENGTH = 16;
	inline constexpr int HID_QUEUE_MASK = HID_QUEUE_LENGTH - 1;
	// Keys held at once that the keyboard tracks.
	inline constexpr int HID_MAX_PRESSED_KEYS = 16;

	struct HidPointerEvent
	{
		int32_t xdx = 0;
		int32_t ydy = 0;
		int32_t dz = 0;
		int32_t buttons_state = 0;
	};

	struct HidKeyboardState
	{
		uint32_t keycodes[HID_QUEUE_LENGTH] = {};
		uint16_t modifiers = 0;
		uint8_t leds = 0;
		uint8_t key[HID_MAX_PRESSED_KEYS] = {};
		int32_t keys = 0;
	};

	struct HidPointerState
	{
		HidPointerEvent queue[HID_QUEUE_LENGTH] = {};
		int32_t mouse_grabbed = 0;
	};

	struct UsbHIDState;

	struct HidInputState
	{
		HidKeyboardState kbd;
		HidPointerState ptr;
		int32_t head = 0;
		int32_t n = 0;
		int32_t kind = 0;
		int32_t protocol = 1;
		uint8_t idle = 0;
		void (*notify)(UsbHIDState* s) = nullptr;
	};

	struct UsbHIDState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;
		USBEndpointState* intr = nullptr;
		HidInputState hid;
		int32_t port = 0;
		// Host key code to the index of the key-name table (keyboard only).
		std::map<uint32_t, uint32_t> keymap;
	};

	class HIDKbdDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		void SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
	};

	class HIDMouseDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		float GetBindingValue(const USBDevice* dev, uint32_t bind_index) const override;
		void SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
	};
} // namespace usb_hid
