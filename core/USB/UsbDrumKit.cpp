// Rock Band drum kit.

#include "core/USB/UsbDrumKit.h"

#include <iterator>

namespace usb_pad
{
	namespace
	{
		// Supplies a drum kit's descriptors, names and button list and leaves the behaviour to the
		// shared pad code. CreateDevice gathers the tables and passes them to CreatePadDevice
		// together with the drum kit's type constant. It adds no state or callbacks of its own.
		constexpr uint8_t s_drumkit_dev_descriptor[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0xBA, 0x12,
			0x10, 0x02, 0x00, 0x10, 0x01, 0x02, 0x00, 0x01};
		constexpr uint8_t s_drumkit_config_descriptor[] = {0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
			0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x89, 0x00,
			0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x0A, 0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x0A};
		static_assert(sizeof(s_drumkit_config_descriptor) == 41);

		// Entry 0 is the kit's serial number, which no descriptor names.
		const char* const s_drumkit_strings[] = {"1234567890AB", "Licensed by Sony Computer Entertainment America",
			"Harmonix Drum Kit for PlayStation(R)3"};

		// The name doubles as the displayed text. The index, not the place in the list, selects
		// the control: D-Pad Right stands ninth but carries 7, and 13 to 15 have no entry.
		constexpr InputBindingInfo DrumKitButton(const char* name, uint16_t index, GenericInputBinding generic)
		{
			return {name, name, nullptr, InputBindingInfo::Type::Button, index, generic};
		}

		// Bind indexes as the wheel takes them: 4-7 the d-pad, 8 and up the buttons.
		constexpr InputBindingInfo s_drumkit_bindings[] = {
			DrumKitButton("Blue", 8, GenericInputBinding::R1),
			DrumKitButton("Green", 9, GenericInputBinding::Triangle),
			DrumKitButton("Red", 10, GenericInputBinding::Circle),
			DrumKitButton("Yellow", 11, GenericInputBinding::Square),
			DrumKitButton("Orange", 12, GenericInputBinding::Cross),
			DrumKitButton("Select", 16, GenericInputBinding::Select),
			DrumKitButton("Start", 17, GenericInputBinding::Start),
			DrumKitButton("D-Pad Up", 4, GenericInputBinding::Up),
			DrumKitButton("D-Pad Right", 7, GenericInputBinding::Right),
			DrumKitButton("D-Pad Down", 5, GenericInputBinding::Down),
			DrumKitButton("D-Pad Left", 6, GenericInputBinding::Left),
		};
		// Catches an entry added or dropped by accident.
		static_assert(std::size(s_drumkit_bindings) == 11);
	} // namespace

	const char* RBDrumKitDevice::Name() const
	{
		return "Rock Band Drum Kit";
	}

	const char* RBDrumKitDevice::TypeName() const
	{
		return "RBDrumKit";
	}

	const char* RBDrumKitDevice::IconName() const
	{
		return "\uF569";
	}

	std::span<const char*> RBDrumKitDevice::SubTypes() const
	{
		// An empty span means there is no subtype to choose.
		return {};
	}

	std::span<const InputBindingInfo> RBDrumKitDevice::Bindings(uint32_t subtype) const
	{
		return s_drumkit_bindings;
	}

	std::span<const SettingInfo> RBDrumKitDevice::Settings(uint32_t subtype) const
	{
		return {};
	}

	USBDevice* RBDrumKitDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		// The kit has no subtypes: whatever the settings hold is ignored.
		PadDescriptors d;
		// The tables have static storage, so whatever keeps referring to them stays valid after
		// this function returns and its local descriptor record is gone.
		d.device = s_drumkit_dev_descriptor;
		d.config = s_drumkit_config_descriptor;
		d.strings = s_drumkit_strings;
		return CreatePadDevice(si, port, WT_ROCKBAND1_DRUMKIT, d);
	}
} // namespace usb_pad
