// Keyboardmania controller.

#include "core/USB/UsbKeyboardmania.h"

#include <iterator>

namespace usb_pad
{
	namespace
	{
		constexpr uint8_t s_kbm_dev_descriptor[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x07, 0x05, 0x10,
			0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
		constexpr uint8_t s_kbm_config_descriptor[] = {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0x80, 0x19, 0x09,
			0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x02, 0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x96, 0x00, 0x07,
			0x05, 0x81, 0x03, 0x08, 0x00, 0x04};
		static_assert(sizeof(s_kbm_config_descriptor) == 34);

		const char* const s_kbm_strings[] = {nullptr, "USB Multipurpose Controller", "", "KONAMI"};

		// Keys and buttons are report bits bind index - 8; bits 7, 15, 23 and 31 are never set.
		constexpr InputBindingInfo KbmKey(const char* name, const char* display, uint16_t index)
		{
			return {name, display, nullptr, InputBindingInfo::Type::Button, index, GenericInputBinding::Unknown};
		}

		constexpr InputBindingInfo s_kbm_bindings[] = {
			KbmKey("C1", "C 1", 8),
			KbmKey("CSharp1", "C# 1", 9),
			KbmKey("D1", "D 1", 10),
			KbmKey("DSharp1", "D# 1", 11),
			KbmKey("E1", "E 1", 12),
			KbmKey("F1", "F 1", 13),
			KbmKey("FSharp1", "F# 1", 14),
			KbmKey("G1", "G 1", 16),
			KbmKey("GSharp1", "G# 1", 17),
			KbmKey("A1", "A 1", 18),
			KbmKey("ASharp1", "A# 1", 19),
			KbmKey("B1", "B 1", 20),
			KbmKey("C2", "C 2", 21),
			KbmKey("CSharp2", "C# 2", 24),
			KbmKey("D2", "D 2", 25),
			KbmKey("DSharp2", "D# 2", 26),
			KbmKey("E2", "E 2", 27),
			KbmKey("F2", "F 2", 28),
			KbmKey("FSharp2", "F# 2", 29),
			KbmKey("G2", "G 2", 32),
			KbmKey("GSharp2", "G# 2", 33),
			KbmKey("A2", "A 2", 34),
			KbmKey("ASharp2", "A# 2", 35),
			KbmKey("B2", "B 2", 36),
			KbmKey("Start", "Start", 30),
			KbmKey("Select", "Select", 22),
			KbmKey("WheelUp", "Wheel Up", 37),
			KbmKey("WheelDown", "Wheel Down", 38),
		};
		static_assert(std::size(s_kbm_bindings) == 28);
	} // namespace

	const char* KeyboardmaniaDevice::Name() const
	{
		return "KeyboardMania";
	}

	const char* KeyboardmaniaDevice::TypeName() const
	{
		return "Keyboardmania";
	}

	const char* KeyboardmaniaDevice::IconName() const
	{
		return "\u2451";
	}

	std::span<const char*> KeyboardmaniaDevice::SubTypes() const
	{
		return {};
	}

	std::span<const InputBindingInfo> KeyboardmaniaDevice::Bindings(uint32_t subtype) const
	{
		return s_kbm_bindings;
	}

	std::span<const SettingInfo> KeyboardmaniaDevice::Settings(uint32_t subtype) const
	{
		return {};
	}

	USBDevice* KeyboardmaniaDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		// No subtypes: whatever the settings hold is ignored. The report descriptor is the pad
		// family's built-in one for this report type.
		PadDescriptors d;
		d.device = s_kbm_dev_descriptor;
		d.config = s_kbm_config_descriptor;
		d.strings = s_kbm_strings;
		return CreatePadDevice(si, port, WT_KEYBOARDMANIA_CONTROLLER, d);
	}
} // namespace usb_pad
