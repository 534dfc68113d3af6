// RealPlay motion controllers.

#include "core/USB/UsbRealPlay.h"
#include "core/USB/USB.h"

#include "common/Console.h"
#include "core/StateWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace usb_pad
{
	namespace
	{
		// The subtypes differ only in idProduct (bytes 10-11).
#define REALPLAY_DEVICE_DESCRIPTOR(product_low) \
	{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0xB7, 0x14, product_low, 0x09, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01}
		// Indexed by subtype, so the rows have to keep the order of s_realplay_subtypes.
		constexpr uint8_t s_realplay_dev_descriptors[REALPLAY_SUBTYPE_COUNT][18] = {
			REALPLAY_DEVICE_DESCRIPTOR(0xB2), // Racing
			REALPLAY_DEVICE_DESCRIPTOR(0xB3), // Sphere
			REALPLAY_DEVICE_DESCRIPTOR(0xB5), // Golf
			REALPLAY_DEVICE_DESCRIPTOR(0xB6), // Pool
		};
#undef REALPLAY_DEVICE_DESCRIPTOR

		constexpr uint8_t s_realplay_config_descriptor[] = {
			0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, // configuration, 100 mA
			0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, // interface 0: HID
			0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x85, 0x00, // HID 1.11, report descriptor of 133 bytes
			0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x0A, // interrupt OUT 0x02, 64 bytes
			0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x0A, // interrupt IN 0x81, 64 bytes
		};
		// The total length in bytes 2-3 of the descriptor (0x0029) has to match this size.
		static_assert(sizeof(s_realplay_config_descriptor) == 41);

		constexpr uint8_t s_realplay_report_descriptor[] = {
			0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x0F, 0x35, 0x00, 0x46, 0xFF, 0x0F,
			0x09, 0x30, 0x75, 0x0C, 0x95, 0x01, 0x81, 0x02, 0x75, 0x01, 0x95, 0x04, 0x81, 0x03, 0x09, 0x31,
			0x75, 0x0C, 0x95, 0x01, 0x81, 0x02, 0x75, 0x01, 0x95, 0x04, 0x81, 0x03, 0x09, 0x32, 0x75, 0x0C,
			0x95, 0x01, 0x81, 0x02, 0x75, 0x01, 0x95, 0x04, 0x81, 0x03, 0x06, 0x00, 0xFF, 0x09, 0x20, 0x09,
			0x21, 0x09, 0x22, 0x09, 0x23, 0x09, 0x24, 0x09, 0x25, 0x09, 0x26, 0x09, 0x27, 0x26, 0xFF, 0x00,
			0x46, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x15, 0x00, 0x25, 0x01, 0x35, 0x00, 0x45,
			0x01, 0x75, 0x01, 0x95, 0x08, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x81, 0x02, 0x06, 0x00, 0xFF,
			0x09, 0x28, 0x09, 0x29, 0x09, 0x2A, 0x09, 0x2B, 0x26, 0xFF, 0x00, 0x46, 0xFF, 0x00, 0x75, 0x08,
			0x95, 0x04, 0x81, 0x02, 0xC0,
		};
		// The configuration descriptor announces this length as 0x85, so the two have to change
		// together.
		static_assert(sizeof(s_realplay_report_descriptor) == 133);

		const char* const s_realplay_strings[] = {nullptr, "In2Games", "Real Play"};

		const char* s_realplay_subtypes[] = {"RealPlay Racing", "RealPlay Sphere", "RealPlay Golf", "RealPlay Pool"};

		constexpr uint32_t REALPLAY_BUTTONS = 8;
		// Binding indexes 0-7 are also the bit numbers in the button byte, and 8-10 are the X, Y
		// and Z axes, so the entries of s_realplay_bindings can't be renumbered on their own.
		constexpr uint32_t REALPLAY_BIND_X = 8;
		constexpr int REALPLAY_BUTTON_BYTE = 14;
		// All 12 low bits are set, so an exclusive-or with this value mirrors an axis: a becomes
		// 4095 - a.
		constexpr int64_t REALPLAY_AXIS_MAX = 4095;

		using BT = InputBindingInfo::Type;
		using GB = GenericInputBinding;

		constexpr InputBindingInfo s_realplay_bindings[] = {
			{"DPadUp", "D-Pad Up", nullptr, BT::Button, 0, GB::Up},
			{"DPadDown", "D-Pad Down", nullptr, BT::Button, 1, GB::Down},
			{"DPadLeft", "D-Pad Left", nullptr, BT::Button, 2, GB::Left},
			{"DPadRight", "D-Pad Right", nullptr, BT::Button, 3, GB::Right},
			{"Red", "Red", nullptr, BT::Button, 4, GB::Triangle},
			{"Green", "Green", nullptr, BT::Button, 5, GB::Cross},
			{"Yellow", "Yellow", nullptr, BT::Button, 6, GB::Square},
			{"Blue", "Blue", nullptr, BT::Button, 7, GB::Circle},
			{"AccelX", "Accel X", nullptr, BT::Axis, 8, GB::Unknown},
			{"AccelY", "Accel Y", nullptr, BT::Axis, 9, GB::Unknown},
			{"AccelZ", "Accel Z", nullptr, BT::Axis, 10, GB::Unknown},
		};

		// The keys and the false defaults are repeated in RealPlayReadSettings and have to stay
		// the same in both places.
		constexpr SettingInfo s_realplay_settings[] = {
			{SettingInfo::Type::Boolean, "invert_x_axis", "Invert X axis", "Invert X axis", "false", nullptr, nullptr,
				nullptr, nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Boolean, "invert_y_axis", "Invert Y axis", "Invert Y axis", "false", nullptr, nullptr,
				nullptr, nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Boolean, "invert_z_axis", "Invert Z axis", "Invert Z axis", "false", nullptr, nullptr,
				nullptr, nullptr, nullptr, nullptr, 1.0f},
		};

		RealPlayState* RealPlayOf(USBDevice* dev) { return static_cast<RealPlayState*>(dev); }
		const RealPlayState* RealPlayOf(const USBDevice* dev) { return static_cast<const RealPlayState*>(dev); }

		// The settings are looked up by port, so s->port has to be set before this call. A changed
		// inversion shows only when SetBindingValue next gets a value for that axis, as the stored
		// report is not recomputed here.
		void RealPlayReadSettings(RealPlayState* s, SettingsInterface& si, const char* type_name)
		{
			const uint32_t port = static_cast<uint32_t>(s->port);
			s->invert_x = USB::GetConfigBool(si, port, type_name, "invert_x_axis", false);
			s->invert_y = USB::GetConfigBool(si, port, type_name, "invert_y_axis", false);
			s->invert_z = USB::GetConfigBool(si, port, type_name, "invert_z_axis", false);
		}

		void RealPlayOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			if (request == (ClassInterfaceOutRequest | 0x09)) // SET_REPORT: taken with no effect
			{
				p->status = USBPacketStatus::Success;
				return;
			}
			usb_desc_hid_request(dev, p, request, value, index, length, data, s_realplay_report_descriptor);
		}

		// Answers a read of endpoint 1 from the report that SetBindingValue keeps up to date.
		// Output packets are accepted and ignored; anything else stalls.
		void RealPlayOnData(USBDevice* dev, USBPacket* p)
		{
			RealPlayState* s = RealPlayOf(dev);
			if (p->pid == USB_TOKEN_OUT)
				return; // nothing on the controller answers output reports
			if (p->pid != USB_TOKEN_IN || !p->ep || p->ep->nr != 1)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			uint8_t report[REALPLAY_REPORT_SIZE];
			// The toggle is applied to a copy, so the stored axis stays exact. With X resting at
			// 2048, its low byte goes out as 0x00, 0x01, 0x00 and so on, which makes two reports
			// in a row differ even when no input changes.
			std::memcpy(report, s->report, sizeof(report));
			report[0] ^= s->toggle;
			s->toggle ^= 1;
			usb_packet_copy(p, report, sizeof(report));
		}

		void RealPlayDestroy(USBDevice* dev)
		{
			delete RealPlayOf(dev);
		}
	} // namespace

	const char* RealPlayDevice::Name() const
	{
		return "RealPlay Device";
	}

	const char* RealPlayDevice::TypeName() const
	{
		return "RealPlay";
	}

	const char* RealPlayDevice::IconName() const
	{
		return "\u244A";
	}

	std::span<const char*> RealPlayDevice::SubTypes() const
	{
		return s_realplay_subtypes;
	}

	std::span<const InputBindingInfo> RealPlayDevice::Bindings(uint32_t subtype) const
	{
		return s_realplay_bindings;
	}

	std::span<const SettingInfo> RealPlayDevice::Settings(uint32_t subtype) const
	{
		return s_realplay_settings;
	}

	USBDevice* RealPlayDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		// The subtype indexes the descriptor table below, so it is checked before anything is
		// allocated.
		if (subtype >= REALPLAY_SUBTYPE_COUNT)
			return nullptr;
		// Deleted here if the descriptors are rejected; otherwise the caller gets the pointer and
		// RealPlayDestroy frees it through ops.destroy.
		RealPlayState* s = new RealPlayState();
		s->port = static_cast<int32_t>(port);
		s->subtype = subtype;
		if (!usb_desc_init_full_speed(s, s->desc, s->desc_dev, s_realplay_dev_descriptors[subtype],
				s_realplay_config_descriptor, s_realplay_strings))
		{
			delete s;
			return nullptr;
		}
		RealPlayReadSettings(s, si, TypeName());
		s->ops.on_control = RealPlayOnControl;
		s->ops.on_data = RealPlayOnData;
		s->ops.destroy = RealPlayDestroy;
		return s;
	}

	float RealPlayDevice::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
	{
		// Axis values are not read back and give 0. For a button its bit is tested: index 5
		// (Green) tests 0x20.
		if (bind_index >= REALPLAY_BUTTONS)
			return 0.0f;
		return (RealPlayOf(dev)->report[REALPLAY_BUTTON_BYTE] & (1u << bind_index)) ? 1.0f : 0.0f;
	}

	void RealPlayDevice::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		RealPlayState* s = RealPlayOf(dev);
		if (bind_index < REALPLAY_BUTTONS)
		{
			const uint8_t bit = static_cast<uint8_t>(1u << bind_index);
			// Half-way or more counts as pressed; a NaN fails the comparison and releases the
			// button.
			if (value >= 0.5f)
				s->report[REALPLAY_BUTTON_BYTE] |= bit;
			else
				s->report[REALPLAY_BUTTON_BYTE] &= static_cast<uint8_t>(~bit);
			return;
		}
		// An index above 10 would write past the three axes, into other bytes of the report.
		if (bind_index > REALPLAY_BIND_X + 2)
			return;
		const uint32_t axis = bind_index - REALPLAY_BIND_X;
		// A NaN counts as 0, and the limit of 2 either way keeps huge or infinite values within
		// what llround can return. The clamp on the next line then sets the final range.
		const double v = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), -2.0, 2.0);
		// Negative input gives 0, so only the positive half moves the axis. A value of 0.5 gives
		// 2047.5, rounded to 2048 and stored as 0x00, 0x08; inverted it is 2047, stored as 0xFF,
		// 0x07.
		int64_t a = std::clamp<int64_t>(std::llround(static_cast<double>(REALPLAY_AXIS_MAX) * v), 0, REALPLAY_AXIS_MAX);
		const bool invert = (axis == 0) ? s->invert_x : (axis == 1) ? s->invert_y : s->invert_z;
		if (invert)
			a ^= REALPLAY_AXIS_MAX;
		// Low byte first: X is in bytes 0-1, Y in 2-3 and Z in 4-5. The top 4 bits of each pair
		// stay zero.
		s->report[axis * 2] = static_cast<uint8_t>(a);
		s->report[axis * 2 + 1] = static_cast<uint8_t>(a >> 8);
	}

	// Only the subtype and the toggle are saved. The report and the inversion flags are left as
	// they are, so a load doesn't change what the inputs currently hold.
	bool RealPlayDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		RealPlayState* s = RealPlayOf(dev);
		if (!sw.DoMarker("RealPlayDevice"))
			return false;
		// The subtype is saved for the record; the one the device was made with stays.
		uint32_t subtype = s->subtype;
		sw.Do(&subtype);
		sw.Do(&s->toggle);
		if (sw.HasError())
		{
			// A failed read may have left the toggle with an unusable value, so it goes back to a
			// valid one before the error is returned.
			if (sw.IsReading())
				s->toggle = 0;
			return false;
		}
		if (sw.IsReading() && s->toggle > 1)
		{
			// Any other value would flip more than the low bit of X in every report.
			Console::Error("(USB) RealPlay report toggle %u out of range in save state", s->toggle);
			s->toggle = 0;
			return false;
		}
		return true;
	}

	void RealPlayDevice::UpdateSettings(USBDevice* dev, SettingsInterface& si) const
	{
		RealPlayReadSettings(RealPlayOf(dev), si, TypeName());
	}
} // namespace usb_pad
