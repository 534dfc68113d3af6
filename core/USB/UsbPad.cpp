// The wheel device type and the pad record shared with the other HID pads.

#include "core/USB/UsbPad.h"

#include "common/Console.h"
#include "core/StateWrapper.h"
#include "core/USB/USB.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace usb_pad
{
	namespace
	{
		constexpr uint8_t s_wheel_df_dev_descriptor[] = {0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x6D, 0x04,
			0x94, 0xC2, 0x00, 0x00, 0x03, 0x01, 0x00, 0x01};
		constexpr uint8_t s_wheel_dfp_dev_descriptor[] = {0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x6D, 0x04,
			0x98, 0xC2, 0x06, 0x11, 0x03, 0x01, 0x00, 0x01};
		// Differs from the table above in one byte; CreateDevice gives both Driving Force Pro
		// variants the same configuration and strings.
		constexpr uint8_t s_wheel_dfp1102_dev_descriptor[] = {0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x6D,
			0x04, 0x98, 0xC2, 0x02, 0x11, 0x03, 0x01, 0x00, 0x01};
		constexpr uint8_t s_wheel_gtf_dev_descriptor[] = {0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x6D, 0x04,
			0x93, 0xC2, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01};

		// The configurations differ only in the report descriptor length of the HID descriptor.
#define WHEEL_CONFIG_DESCRIPTOR(report_length) \
	{0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x28, \
		0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, \
		0x09, 0x21, 0x00, 0x01, 0x21, 0x01, 0x22, report_length, 0x00, \
		0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A, \
		0x07, 0x05, 0x02, 0x03, 0x08, 0x00, 0x0A}
		// (The Driving Force's report descriptor is two bytes longer than its configuration says.)
		constexpr uint8_t s_wheel_df_config_descriptor[] = WHEEL_CONFIG_DESCRIPTOR(0x82);
		// The argument has to equal the size of the matching report descriptor: 0x5A is the 90
		// bytes asserted for the Pro table below, and 0x4F the 79 bytes of the GT Force one.
		constexpr uint8_t s_wheel_dfp_config_descriptor[] = WHEEL_CONFIG_DESCRIPTOR(0x5A);
		constexpr uint8_t s_wheel_gtf_config_descriptor[] = WHEEL_CONFIG_DESCRIPTOR(0x4F);
#undef WHEEL_CONFIG_DESCRIPTOR
		// Descriptors of 9 + 9 + 9 + 7 + 7 bytes make 41, the 0x29 that the first of them states
		// as the total length. All three configurations come from one macro, so checking one
		// covers them.
		static_assert(sizeof(s_wheel_df_config_descriptor) == 41);

		constexpr uint8_t s_wheel_df_report_descriptor[] = {
			0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0xA1, 0x02, 0x95, 0x01, 0x75, 0x0A, 0x14, 0x26, 0xFF, 0x03,
			0x34, 0x46, 0xFF, 0x03, 0x09, 0x30, 0x81, 0x02, 0x95, 0x0C, 0x75, 0x01, 0x25, 0x01, 0x45, 0x01,
			0x05, 0x09, 0x19, 0x01, 0x29, 0x0C, 0x81, 0x02, 0x95, 0x02, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x81,
			0x02, 0x05, 0x01, 0x26, 0xFF, 0x00, 0x46, 0xFF, 0x00, 0x95, 0x01, 0x75, 0x08, 0x81, 0x02, 0x25,
			0x07, 0x46, 0x3B, 0x01, 0x75, 0x04, 0x65, 0x14, 0x09, 0x39, 0x81, 0x42, 0x75, 0x01, 0x95, 0x04,
			0x65, 0x00, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x25, 0x01, 0x45, 0x01, 0x81, 0x02, 0x05, 0x01, 0x95,
			0x01, 0x75, 0x08, 0x26, 0xFF, 0x00, 0x46, 0xFF, 0x00, 0x09, 0x31, 0x81, 0x02, 0x09, 0x35, 0x81,
			0x02, 0xC0, 0xA1, 0x02, 0x26, 0xFF, 0x00, 0x46, 0xFF, 0x00, 0x95, 0x07, 0x75, 0x08, 0x09, 0x03,
			0x91, 0x02, 0xC0, 0xC0,
		};
		constexpr uint8_t s_wheel_dfp_report_descriptor[] = {
			0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0xA1, 0x02, 0x95, 0x01, 0x75, 0x0E, 0x14, 0x26, 0xFF, 0x3F,
			0x34, 0x46, 0xFF, 0x3F, 0x09, 0x30, 0x81, 0x02, 0x95, 0x0E, 0x75, 0x01, 0x25, 0x01, 0x45, 0x01,
			0x05, 0x09, 0x19, 0x01, 0x29, 0x0E, 0x81, 0x02, 0x05, 0x01, 0x95, 0x01, 0x75, 0x04, 0x25, 0x07,
			0x46, 0x3B, 0x01, 0x65, 0x14, 0x09, 0x39, 0x81, 0x42, 0x65, 0x00, 0x26, 0xFF, 0x00, 0x46, 0xFF,
			0x00, 0x75, 0x08, 0x81, 0x01, 0x09, 0x31, 0x81, 0x02, 0x09, 0x35, 0x81, 0x02, 0x81, 0x01, 0xC0,
			0xA1, 0x02, 0x09, 0x02, 0x95, 0x07, 0x91, 0x02, 0xC0, 0xC0,
		};
		constexpr uint8_t s_wheel_gtf_report_descriptor[] = {
			0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0xA1, 0x02, 0x95, 0x01, 0x75, 0x0A, 0x15, 0x00, 0x26, 0xFF,
			0x03, 0x35, 0x00, 0x46, 0xFF, 0x03, 0x09, 0x30, 0x81, 0x02, 0x95, 0x06, 0x75, 0x01, 0x25, 0x01,
			0x45, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x06, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x26, 0xFF,
			0x00, 0x46, 0xFF, 0x00, 0x09, 0x01, 0x81, 0x02, 0x05, 0x01, 0x09, 0x31, 0x81, 0x02, 0x09, 0x01,
			0x95, 0x03, 0x81, 0x02, 0xC0, 0xA1, 0x02, 0x09, 0x02, 0x95, 0x07, 0x91, 0x02, 0xC0, 0xC0,
		};
		constexpr uint8_t s_wheel_kbm_report_descriptor[] = {
			0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x3A, 0x29, 0x3F, 0x15, 0x00, 0x25, 0x01,
			0x75, 0x01, 0x95, 0x06, 0x81, 0x02, 0x75, 0x01, 0x95, 0x02, 0x81, 0x01, 0x05, 0x09, 0x19, 0x01,
			0x29, 0x07, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x07, 0x81, 0x02, 0x75, 0x01, 0x95, 0x01,
			0x81, 0x01, 0x05, 0x09, 0x19, 0x08, 0x29, 0x0E, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x07,
			0x81, 0x02, 0x75, 0x01, 0x95, 0x01, 0x81, 0x01, 0x05, 0x09, 0x19, 0x0F, 0x29, 0x15, 0x15, 0x00,
			0x25, 0x01, 0x75, 0x01, 0x95, 0x07, 0x81, 0x02, 0x75, 0x01, 0x95, 0x01, 0x81, 0x01, 0x05, 0x09,
			0x19, 0x16, 0x29, 0x1C, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x07, 0x81, 0x02, 0x75, 0x01,
			0x95, 0x01, 0x81, 0x01, 0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x09, 0x30, 0x09, 0x31, 0x15, 0xFF,
			0x25, 0x01, 0x95, 0x02, 0x75, 0x02, 0x81, 0x02, 0x95, 0x04, 0x75, 0x01, 0x81, 0x01, 0xC0, 0x75,
			0x08, 0x95, 0x02, 0x81, 0x01, 0xC0,
		};
		// These sizes are what the length argument of the configuration macro refers to, so a
		// changed table needs its length revised there as well.
		static_assert(sizeof(s_wheel_df_report_descriptor) == 132 && sizeof(s_wheel_dfp_report_descriptor) == 90 &&
					  sizeof(s_wheel_gtf_report_descriptor) == 79 && sizeof(s_wheel_kbm_report_descriptor) == 150);

		constexpr const char* s_wheel_df_strings[] = {nullptr, "Logitech Driving Force", "", "Logitech"};
		constexpr const char* s_wheel_dfp_strings[] = {nullptr, "Logitech Driving Force Pro", "", "Logitech"};
		constexpr const char* s_wheel_gtf_strings[] = {nullptr, "Logitech", "Logitech GT Force"};

		// The position in this list is the subtype number, which CreateDevice casts straight to
		// PadReportType, so the order has to follow that enumeration.
		const char* s_wheel_subtypes[] = {"Driving Force", "Driving Force Pro", "Driving Force Pro (rev11.02)",
			"GT Force"};

		using BT = InputBindingInfo::Type;
		using GB = GenericInputBinding;

		// The number in each row is the bind index that SetBindingValue and GetBindingValue switch
		// on: 0-3 are steering and pedals, 4-7 the D-pad, and 8 upward is button bit (index - 8).
		// L1 at 13 is bit 5, which the Driving Force report carries at bit 15. The FFDevice row is
		// a device choice, read by name in UpdateSettings, so its 0 does not clash with
		// SteeringLeft.
		constexpr InputBindingInfo s_wheel_df_bindings[] = {
			{"SteeringLeft", "Steering Left", nullptr, BT::HalfAxis, 0, GB::LLeft},
			{"SteeringRight", "Steering Right", nullptr, BT::HalfAxis, 1, GB::LRight},
			{"Throttle", "Throttle", nullptr, BT::HalfAxis, 2, GB::R2},
			{"Brake", "Brake", nullptr, BT::HalfAxis, 3, GB::L2},
			{"DPadUp", "D-Pad Up", nullptr, BT::Button, 4, GB::Up},
			{"DPadDown", "D-Pad Down", nullptr, BT::Button, 5, GB::Down},
			{"DPadLeft", "D-Pad Left", nullptr, BT::Button, 6, GB::Left},
			{"DPadRight", "D-Pad Right", nullptr, BT::Button, 7, GB::Right},
			{"Cross", "Cross", nullptr, BT::Button, 8, GB::Cross},
			{"Square", "Square", nullptr, BT::Button, 9, GB::Square},
			{"Circle", "Circle", nullptr, BT::Button, 10, GB::Circle},
			{"Triangle", "Triangle", nullptr, BT::Button, 11, GB::Triangle},
			{"L1", "L1", nullptr, BT::Button, 13, GB::L1},
			{"R1", "R1", nullptr, BT::Button, 12, GB::R1},
			{"L2", "L2", nullptr, BT::Button, 15, GB::Unknown},
			{"R2", "R2", nullptr, BT::Button, 14, GB::Unknown},
			{"Select", "Select", nullptr, BT::Button, 16, GB::Select},
			{"Start", "Start", nullptr, BT::Button, 17, GB::Start},
			{"FFDevice", "Force Feedback", nullptr, BT::Device, 0, GB::Unknown},
		};

		// Row order is free, because only the index decides the button: R3 at 18 is bit 10 and L3
		// at 19 is bit 11, both inside the 14 button bits of this wheel's report.
		constexpr InputBindingInfo s_wheel_dfp_bindings[] = {
			{"SteeringLeft", "Steering Left", nullptr, BT::HalfAxis, 0, GB::LLeft},
			{"SteeringRight", "Steering Right", nullptr, BT::HalfAxis, 1, GB::LRight},
			{"Throttle", "Throttle", nullptr, BT::HalfAxis, 2, GB::R2},
			{"Brake", "Brake", nullptr, BT::HalfAxis, 3, GB::L2},
			{"DPadUp", "D-Pad Up", nullptr, BT::Button, 4, GB::Up},
			{"DPadDown", "D-Pad Down", nullptr, BT::Button, 5, GB::Down},
			{"DPadLeft", "D-Pad Left", nullptr, BT::Button, 6, GB::Left},
			{"DPadRight", "D-Pad Right", nullptr, BT::Button, 7, GB::Right},
			{"Cross", "Cross", nullptr, BT::Button, 8, GB::Cross},
			{"Square", "Square", nullptr, BT::Button, 9, GB::Square},
			{"Circle", "Circle", nullptr, BT::Button, 10, GB::Circle},
			{"Triangle", "Triangle", nullptr, BT::Button, 11, GB::Triangle},
			{"R1", "Shift Up / R1", nullptr, BT::Button, 12, GB::R1},
			{"L1", "Shift Down / L1", nullptr, BT::Button, 13, GB::L1},
			{"Select", "Select", nullptr, BT::Button, 16, GB::Select},
			{"Start", "Start", nullptr, BT::Button, 17, GB::Start},
			{"L2", "L2", nullptr, BT::Button, 15, GB::Unknown},
			{"R2", "R2", nullptr, BT::Button, 14, GB::Unknown},
			{"L3", "L3", nullptr, BT::Button, 19, GB::L3},
			{"R3", "R3", nullptr, BT::Button, 18, GB::R3},
			{"FFDevice", "Force Feedback", nullptr, BT::Device, 0, GB::Unknown},
		};

		// There is no D-pad here, as the GT Force report has no hat field, so indexes 4-7 are
		// unused. The six buttons at 8-13 fill button bits 0-5, the group that WheelFillReport
		// masks with 0x3F.
		constexpr InputBindingInfo s_wheel_gtf_bindings[] = {
			{"SteeringLeft", "Steering Left", nullptr, BT::HalfAxis, 0, GB::LLeft},
			{"SteeringRight", "Steering Right", nullptr, BT::HalfAxis, 1, GB::LRight},
			{"Throttle", "Throttle", nullptr, BT::HalfAxis, 2, GB::R2},
			{"Brake", "Brake", nullptr, BT::HalfAxis, 3, GB::L2},
			{"MenuUp", "Menu Up", nullptr, BT::Button, 9, GB::Up},
			{"MenuDown", "Menu Down", nullptr, BT::Button, 8, GB::Down},
			{"X", "X", nullptr, BT::Button, 10, GB::Square},
			{"Y", "Y", nullptr, BT::Button, 11, GB::Triangle},
			{"A", "A", nullptr, BT::Button, 12, GB::Cross},
			{"B", "B", nullptr, BT::Button, 13, GB::Circle},
			{"FFDevice", "Force Feedback", nullptr, BT::Device, 0, GB::Unknown},
		};

		// UpdateSettings compares the stored text with these names, so a renamed entry must be
		// renamed there too or it falls back to no curve. The null ends the list.
		constexpr const char* s_wheel_curve_names[] = {"Off", "Low", "Medium", "High", nullptr};

		// UpdateSettings reads these keys and repeats the defaults as its own fallbacks; a default
		// changed here has to change there as well.
		constexpr SettingInfo s_wheel_settings[] = {
			{SettingInfo::Type::Integer, "SteeringSmoothing", "Steering Smoothing",
				"Smooths out changes in steering to the specified percentage per poll. Needed for using keyboards.",
				"0", "0", "100", "1", "%d%%", nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Integer, "SteeringDeadzone", "Steering Deadzone",
				"Steering axis deadzone for pads or non self centering wheels.", "0", "0", "100", "1", "%d%%", nullptr,
				nullptr, 1.0f},
			{SettingInfo::Type::StringList, "SteeringCurveExponent", "Steering Damping",
				"Applies power curve filter to steering axis values. Dampens small inputs.", "Off", nullptr, nullptr,
				nullptr, nullptr, s_wheel_curve_names, nullptr, 1.0f},
			{SettingInfo::Type::Boolean, "FfbDropoutWorkaround", "Workaround for Intermittent FFB Loss",
				"Works around bugs in some wheels' firmware that result in brief interruptions in force. Leave this "
				"disabled unless you need it, as it has negative side effects on many wheels.",
				"false", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
		};

		// An unchecked downcast: it holds only for devices whose object really is a
		// PadDeviceState, such as those CreatePadDevice allocates.
		PadDeviceState* WheelState(USBDevice* dev) { return static_cast<PadDeviceState*>(dev); }
		const PadDeviceState* WheelState(const USBDevice* dev) { return static_cast<const PadDeviceState*>(dev); }

		// Used by InitPadDevice only when the caller supplies no report descriptor. A type without
		// a case gets an empty span, so its creator has to pass one in PadDescriptors.
		std::span<const uint8_t> WheelReportDescriptorOf(PadReportType type)
		{
			switch (type)
			{
				case WT_DRIVING_FORCE:
					return s_wheel_df_report_descriptor;
				case WT_DRIVING_FORCE_PRO:
				case WT_DRIVING_FORCE_PRO_1102:
					return s_wheel_dfp_report_descriptor;
				case WT_GT_FORCE:
					return s_wheel_gtf_report_descriptor;
				case WT_KEYBOARDMANIA_CONTROLLER:
					return s_wheel_kbm_report_descriptor;
				default:
					return {};
			}
		}

		// 0..1, with anything else (a stray value, not a number) held to the range.
		double WheelUnit(float value)
		{
			// NaN needs its own test because clamp passes it through (every comparison with it is
			// false), and rounding it to an integer afterwards has no defined result.
			return std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
		}

		// Dead zone, then the response curve; the result is 0..centre.
		int16_t WheelProcessSteering(const PadDeviceState* s, float value)
		{
			const double v = WheelUnit(value);
			const int64_t centre = s->steering_centre;
			const int64_t deadzone = s->steering_deadzone;
			// Input is scaled over centre plus dead zone and the dead zone is then taken off, so
			// travel starts from zero at its edge and full input still reaches the centre value.
			// With centre 511 and dead zone 51, an input of 0.5 gives 256 + 26 - 51 = 231, 1.0
			// gives 511, and 0.05 gives 26 + 3 - 51, held to 0.
			const int64_t a = std::llround(static_cast<double>(centre) * v);
			const int64_t b = std::llround(static_cast<double>(deadzone) * v);
			int64_t p = std::clamp<int64_t>(a + b - deadzone, 0, centre);
			if (s->steering_curve != 0 && centre > 0)
			{
				// The curve is p^(n+1) / centre^n, which keeps both ends fixed and flattens the
				// start. With centre 511 and n = 1, 231 becomes 53361 / 511, cut to 104. The
				// centre test above keeps the divisor from being zero.
				const double num = std::pow(static_cast<double>(p), s->steering_curve + 1);
				const double den = std::pow(static_cast<double>(centre), s->steering_curve);
				p = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(num / den)), 0, centre);
			}
			return static_cast<int16_t>(p);
		}

		int32_t WheelSteeringTarget(const PadDeviceState* s)
		{
			const int32_t centre = s->steering_centre;
			// The two half axes merge into one value from 0 (full left) to twice the centre (full
			// right). Left wins while both are held: with centre 511, any left input gives a
			// target below 511 whatever the right one holds.
			if (s->steering_left > 0)
				return (s->steering_left < centre) ? centre - s->steering_left : 0;
			return std::min(2 * centre, centre + s->steering_right);
		}

		// Moves the reported steering toward the target by at most the smoothing step.
		void WheelUpdateSteering(PadDeviceState* s)
		{
			const int32_t target = WheelSteeringTarget(s);
			// The arithmetic is done in signed 32 bits because current - step can drop below zero
			// before max brings it back to the target; in 16 bits it would wrap. A step of 0xFFFF
			// exceeds any distance here, so the target is reached at once.
			const int32_t current = s->steering;
			const int32_t step = s->steering_step;
			if (current < target)
				s->steering = static_cast<uint16_t>(std::min(current + step, target));
			else if (current > target)
				s->steering = static_cast<uint16_t>(std::max(current - step, target));
		}

		uint8_t WheelPedal(float value)
		{
			// Pedals are stored inverted, 255 released and 0 fully pressed, as most reports send
			// them. Half travel rounds 127.5 up to 128 and stores 127.
			const long pressed = std::clamp<long>(std::lround(255.0 * WheelUnit(value)), 0, 255);
			return static_cast<uint8_t>(255 - pressed);
		}

		// Writes the low byte first whatever the host's byte order, so the report layouts below
		// can be read as little-endian bit fields.
		void WheelPut32(uint8_t* buf, uint32_t v)
		{
			buf[0] = static_cast<uint8_t>(v);
			buf[1] = static_cast<uint8_t>(v >> 8);
			buf[2] = static_cast<uint8_t>(v >> 16);
			buf[3] = static_cast<uint8_t>(v >> 24);
		}

		// The full 8-byte report of the record's type.
		void WheelFillReport(const PadDeviceState* s, uint8_t (&r)[8])
		{
			// Bytes that a type does not fill go out as zero, and a type without a case yields an
			// all-zero report.
			std::memset(r, 0, sizeof(r));
			const uint32_t st = s->steering;
			const uint32_t b = s->buttons;
			const uint32_t h = s->hat & 0x0F;
			switch (s->type)
			{
				case WT_DRIVING_FORCE:
					// Steering in bits 0-9, twelve buttons in bits 10-21, and a constant 0xFF as
					// the fourth byte. Centred steering (511) with Cross held gives 0xFF0005FF,
					// sent as FF 05 00 FF.
					WheelPut32(r, (st & 0x3FF) | ((b & 0xFFF) << 10) | (0xFFu << 24));
					r[4] = static_cast<uint8_t>(h);
					r[5] = s->throttle;
					r[6] = s->brake;
					break;

				case WT_DRIVING_FORCE_PRO:
				case WT_DRIVING_FORCE_PRO_1102:
					// Fourteen bits of steering and fourteen buttons leave the top four bits for
					// the hat, so this word is full. The masks keep a stray high bit from spilling
					// into the next field.
					WheelPut32(r, (st & 0x3FFF) | ((b & 0x3FFF) << 14) | (h << 28));
					if (s->type == WT_DRIVING_FORCE_PRO)
					{
						r[5] = s->throttle;
						r[6] = s->brake;
						r[7] = 0x11;
					}
					else
					{
						// Pedals as six-bit values; the brake counts up as it is pressed.
						const uint32_t t6 = s->throttle * 63u / 255u;
						// Scales 0-255 to 0-63. A released brake (255) gives 63, which the word
						// below turns into 0, and a fully pressed one (0) ends up as 63.
						const uint32_t k6 = s->brake * 63u / 255u;
						// Throttle sits in bits 10-15 with its lowest bit forced on, brake in bits
						// 17-22, and the other set bits are constant. With both pedals released
						// the word is 0x1181FC00, so the last byte is 0x11, the same as the other
						// Pro variant sends.
						const uint32_t w = ((t6 | 1u) << 10) | (1u << 16) | ((63u - k6) << 17) | (1u << 23) | (1u << 24) |
										   (1u << 28);
						WheelPut32(r + 4, w);
					}
					break;

				case WT_GT_FORCE:
					// Button bits 0-5 go to bits 10-15 and button bits 7-11 to bits 17-21; button
					// bit 6 is not sent, and bit 16 is constant. The pedals follow in bytes 4 and
					// 5, one earlier than on the Driving Force, since no hat byte comes before
					// them.
					WheelPut32(r, (st & 0x3FF) | ((b & 0x3F) << 10) | (1u << 16) | (((b >> 7) & 0x1F) << 17) |
									  (0xFFu << 24));
					r[4] = s->throttle;
					r[5] = s->brake;
					break;

				case WT_ROCKBAND1_DRUMKIT:
					WheelPut32(r, (b & 0xFFF) | (h << 16));
					break;

				case WT_SEAMIC:
					// One byte is enough for steering because this type's centre is 127, which
					// limits the range to 0-254. The first four buttons share a byte with the hat
					// and the next six take the byte after it.
					r[0] = static_cast<uint8_t>(st);
					r[1] = s->throttle;
					r[2] = s->brake;
					r[3] = static_cast<uint8_t>(h | ((b & 0x0F) << 4));
					r[4] = static_cast<uint8_t>((b >> 4) & 0x3F);
					break;

				case WT_KEYBOARDMANIA_CONTROLLER:
					// A constant first byte, then all 32 button bits, lowest byte first. Steering,
					// pedals and hat are not part of this report.
					r[0] = 0x3F;
					r[1] = static_cast<uint8_t>(b);
					r[2] = static_cast<uint8_t>(b >> 8);
					r[3] = static_cast<uint8_t>(b >> 16);
					r[4] = static_cast<uint8_t>(b >> 24);
					break;

				default:
					break;
			}
		}

		void WheelResetState(PadDeviceState* s)
		{
			// Steering jumps straight to the centre, past the smoothing. Buttons, pedals and the
			// stored half-axis inputs are kept, so a wheel that is still held over moves back
			// toward its target on the next update.
			s->steering = static_cast<uint16_t>(s->steering_centre);
			s->ff_slots = {};
		}

		void WheelOnReset(USBDevice* dev)
		{
			WheelResetState(WheelState(dev));
		}

		void WheelOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			PadDeviceState* s = WheelState(dev);
			// Set before the early return so that SET_REPORT is acknowledged; its payload is
			// ignored, as force-feedback commands are taken from OUT packets in WheelOnData.
			p->status = USBPacketStatus::Success;
			if (request == (ClassInterfaceOutRequest | 0x09)) // SET_REPORT
				return;
			// Of the class descriptors only the report descriptor is answered; the others stall.
			if (request == (InterfaceRequest | 0x06) && (value >> 8) != 0x22)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			usb_desc_hid_request(dev, p, request, value, index, length, data, s->report_descriptor);
		}

		void WheelOnData(USBDevice* dev, USBPacket* p)
		{
			PadDeviceState* s = WheelState(dev);
			if (p->pid == USB_TOKEN_OUT)
			{
				// A short report reads as zeros past its end.
				uint8_t report[8] = {};
				usb_packet_copy(p, report, sizeof(report));
				// The flag tells the decoder that the command is for one of the two Driving Force
				// Pro variants.
				DecodeForceFeedbackCommand(s, report, s->type == WT_DRIVING_FORCE_PRO || s->type == WT_DRIVING_FORCE_PRO_1102);
				return;
			}
			// IN data comes only from endpoint 1, and the endpoint pointer is tested before it is
			// read. OUT packets above are accepted without looking at the endpoint.
			if (p->pid == USB_TOKEN_IN && p->ep && p->ep->nr == 1)
			{
				if (p->size <= 0)
				{
					// Nothing to fill: an empty packet completes, a nonsensical size fails.
					p->status = (p->size == 0) ? USBPacketStatus::Success : USBPacketStatus::Stall;
					return;
				}
				uint8_t report[8];
				// Building a report also advances the smoothed steering by one step, so each poll
				// moves the wheel on even when no new input arrives.
				const int n = PadBuildReport(s, report, std::min<int>(p->size, sizeof(report)));
				usb_packet_copy(p, report, static_cast<size_t>(n));
				// Bytes past the report are zero.
				usb_packet_skip(p, static_cast<size_t>(p->size - p->actual_length));
				return;
			}
			p->status = USBPacketStatus::Stall;
		}

		void WheelDestroy(USBDevice* dev)
		{
			// InitPadDevice installs this handler, so a state passed to it must come from new
			// unless the caller replaces the handler afterwards.
			delete WheelState(dev);
		}

		// The force-feedback device follows the stored name: made again whenever it is set.
		void WheelOpenFFDevice(PadDeviceState* s)
		{
			// The old device is released before the new one is made, so the two are not open
			// together. With an empty name, or when creation fails, the pointer stays null.
			s->ff_device.reset();
			if (!s->ff_device_name.empty())
				s->ff_device = CreateFFDevice(s->ff_device_name);
			// A newly made device does not know the user's choice, so it is handed over on each
			// open.
			if (s->ff_device)
				s->ff_device->dropout_workaround = s->ff_dropout_workaround;
		}
	} // namespace

	// Turns the D-pad flags into a hat position counted clockwise from up (0) to up-left (7), with
	// 8 for nothing pressed.
	uint8_t HatFromDPad(uint8_t f)
	{
		const bool up = f & PAD_DPAD_UP;
		const bool right = f & PAD_DPAD_RIGHT;
		const bool down = f & PAD_DPAD_DOWN;
		const bool left = f & PAD_DPAD_LEFT;
		// Diagonals are tested first, since a single-direction test would otherwise claim them.
		// Opposite directions resolve by test order: up with down gives 0, left with right gives
		// 2, and up, down and right together give 1.
		if (up && right)
			return 1;
		if (right && down)
			return 3;
		if (down && left)
			return 5;
		if (left && up)
			return 7;
		if (up)
			return 0;
		if (right)
			return 2;
		if (down)
			return 4;
		if (left)
			return 6;
		return 8;
	}

	int16_t PadSteeringCentre(PadReportType type)
	{
		// The centre is also the largest deflection to either side, so the reported range is twice
		// this value: 16382 in a 14-bit field, 254 in a byte and 1022 in ten bits. Types that
		// report no steering take the default.
		switch (type)
		{
			case WT_DRIVING_FORCE_PRO:
			case WT_DRIVING_FORCE_PRO_1102:
				return 8191;
			case WT_SEAMIC:
				return 127;
			default:
				return 511;
		}
	}

	void PadResetState(PadDeviceState* s)
	{
		// Gives code outside this file access to the reset, which is local to it.
		WheelResetState(s);
	}

	PadDeviceState::PadDeviceState() = default;
	PadDeviceState::~PadDeviceState() = default;

	int PadBuildReport(PadDeviceState* s, uint8_t* buf, int size)
	{
		// Steering and hat are derived just before the report is filled, because WheelFillReport
		// only reads them. These tests rely on the numeric order of PadReportType: a type inserted
		// into it can change which pads are smoothed.
		if (s->type <= WT_GT_FORCE || s->type == WT_SEAMIC)
			WheelUpdateSteering(s);
		// Beyond WT_SEAMIC the hat field is left as it stands instead of being derived from the
		// D-pad flags.
		if (s->type <= WT_SEAMIC)
			s->hat = HatFromDPad(s->dpad_flags);
		// The report is built whole in a local array and then cut to the requested size, so a
		// caller asking for 4 bytes gets the first 4 and its buffer is not overrun. A size of zero
		// or less copies nothing.
		uint8_t report[8];
		WheelFillReport(s, report);
		const int n = std::clamp(size, 0, static_cast<int>(sizeof(report)));
		if (n > 0)
			std::memcpy(buf, report, static_cast<size_t>(n));
		return n;
	}

	const char* PadDevice::Name() const
	{
		return "Wheel Device";
	}

	const char* PadDevice::TypeName() const
	{
		return "Pad";
	}

	const char* PadDevice::IconName() const
	{
		return "\xE2\x91\x84"; // U+2444
	}

	std::span<const char*> PadDevice::SubTypes() const
	{
		return s_wheel_subtypes;
	}

	std::span<const InputBindingInfo> PadDevice::Bindings(uint32_t subtype) const
	{
		switch (subtype)
		{
			case WT_DRIVING_FORCE:
				return s_wheel_df_bindings;
			case WT_DRIVING_FORCE_PRO:
			case WT_DRIVING_FORCE_PRO_1102:
				return s_wheel_dfp_bindings;
			case WT_GT_FORCE:
				return s_wheel_gtf_bindings;
			default:
				return {};
		}
	}

	std::span<const SettingInfo> PadDevice::Settings(uint32_t subtype) const
	{
		if (subtype <= WT_GT_FORCE)
			return s_wheel_settings;
		return {};
	}

	USBDevice* PadDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		if (subtype >= WT_COUNT)
			return nullptr;
		// The report member is not set here, so InitPadDevice picks the report descriptor by type.
		PadDescriptors d;
		switch (subtype)
		{
			case WT_DRIVING_FORCE_PRO:
				d.device = s_wheel_dfp_dev_descriptor;
				d.config = s_wheel_dfp_config_descriptor;
				d.strings = s_wheel_dfp_strings;
				break;
			case WT_DRIVING_FORCE_PRO_1102:
				d.device = s_wheel_dfp1102_dev_descriptor;
				d.config = s_wheel_dfp_config_descriptor;
				d.strings = s_wheel_dfp_strings;
				break;
			case WT_GT_FORCE:
				d.device = s_wheel_gtf_dev_descriptor;
				d.config = s_wheel_gtf_config_descriptor;
				d.strings = s_wheel_gtf_strings;
				break;
			// Covers the plain Driving Force and any other subtype below WT_COUNT that has no case
			// of its own.
			default:
				d.device = s_wheel_df_dev_descriptor;
				d.config = s_wheel_df_config_descriptor;
				d.strings = s_wheel_df_strings;
				break;
		}
		return CreatePadDevice(si, port, static_cast<PadReportType>(subtype), d);
	}

	PadDeviceState* PadDevice::CreatePadDevice(SettingsInterface& si, uint32_t port, PadReportType type,
		const PadDescriptors& descriptors) const
	{
		if (type >= WT_COUNT)
			return nullptr;
		PadDeviceState* s = new PadDeviceState();
		// On success the caller owns the state and gives it up through ops.destroy; on failure it
		// is deleted here and null is returned.
		if (!InitPadDevice(s, si, port, type, descriptors))
		{
			delete s;
			return nullptr;
		}
		return s;
	}

	bool PadDevice::InitPadDevice(PadDeviceState* s, SettingsInterface& si, uint32_t port, PadReportType type,
		const PadDescriptors& descriptors) const
	{
		if (type >= WT_COUNT)
			return false;
		// Port, type and centre have to be in place before UpdateSettings runs: it reads the
		// port's settings and scales smoothing and dead zone by the centre.
		s->port = static_cast<int32_t>(port);
		s->type = type;
		s->steering_centre = PadSteeringCentre(type);
		s->reserved_word = static_cast<uint16_t>(s->steering_centre);
		if (!usb_desc_init_full_speed(
				s, s->desc, s->desc_dev, descriptors.device, descriptors.config, descriptors.strings))
			return false;
		// A descriptor supplied by the caller takes precedence over the built-in one.
		s->report_descriptor = descriptors.report.empty() ? WheelReportDescriptorOf(type) : descriptors.report;

		// Besides reading the numbers, this opens the force-feedback device when one is named for
		// a wheel type.
		UpdateSettings(s, si);

		s->ops.on_reset = WheelOnReset;
		s->ops.on_control = WheelOnControl;
		s->ops.on_data = WheelOnData;
		s->ops.destroy = WheelDestroy;
		// Comes after the centre has been set, since the starting steering position is taken from
		// it.
		WheelResetState(s);
		return true;
	}

	float PadDevice::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
	{
		const PadDeviceState* s = WheelState(dev);
		// Held to at least 1 so that the divisions below cannot divide by zero.
		const float centre = static_cast<float>(std::max<int16_t>(s->steering_centre, 1));
		switch (bind_index)
		{
			case 0:
				// Reports the value after dead zone and curve, not the raw input: a stored 231
				// with centre 511 reads back as about 0.45.
				return static_cast<float>(s->steering_left) / centre;
			case 1:
				return static_cast<float>(s->steering_right) / centre;
			case 2:
				// Undoes the inversion of WheelPedal, so a released pedal (255) reads as 0.
				return 1.0f - static_cast<float>(s->throttle) / 255.0f;
			case 3:
				return 1.0f - static_cast<float>(s->brake) / 255.0f;
			case 4:
				return (s->dpad_flags & PAD_DPAD_UP) ? 1.0f : 0.0f;
			case 5:
				return (s->dpad_flags & PAD_DPAD_DOWN) ? 1.0f : 0.0f;
			case 6:
				return (s->dpad_flags & PAD_DPAD_LEFT) ? 1.0f : 0.0f;
			case 7:
				return (s->dpad_flags & PAD_DPAD_RIGHT) ? 1.0f : 0.0f;
			default:
				// The upper limit of 40 keeps the shift within 0-31, the width of the button word.
				if (bind_index >= 8 && bind_index < 40)
					return (s->buttons & (1u << (bind_index - 8))) ? 1.0f : 0.0f;
				return 0.0f;
		}
	}

	void PadDevice::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		PadDeviceState* s = WheelState(dev);
		// A direction counts as pressed once its value rounds to at least 1 out of 255, far
		// earlier than a button, which needs 0.5. An input of 0.1 sets a direction but not a
		// button.
		auto set_dpad = [s, value](uint8_t flag) {
			if (std::lround(255.0 * WheelUnit(value)) != 0)
				s->dpad_flags |= flag;
			else
				s->dpad_flags &= static_cast<uint8_t>(~flag);
		};
		switch (bind_index)
		{
			case 0:
				// Each half axis is stored on its own and then merged, so releasing one side lets
				// the other take effect again.
				s->steering_left = WheelProcessSteering(s, value);
				WheelUpdateSteering(s);
				break;
			case 1:
				s->steering_right = WheelProcessSteering(s, value);
				WheelUpdateSteering(s);
				break;
			case 2:
				s->throttle = WheelPedal(value);
				break;
			case 3:
				s->brake = WheelPedal(value);
				break;
			case 4:
				set_dpad(PAD_DPAD_UP);
				break;
			case 5:
				set_dpad(PAD_DPAD_DOWN);
				break;
			case 6:
				set_dpad(PAD_DPAD_LEFT);
				break;
			case 7:
				set_dpad(PAD_DPAD_RIGHT);
				break;
			default:
				if (bind_index >= 8 && bind_index < 40)
				{
					const uint32_t bit = 1u << (bind_index - 8);
					// NaN fails this comparison and therefore releases the button.
					if (value >= 0.5f)
						s->buttons |= bit;
					else
						s->buttons &= ~bit;
				}
				break;
		}
	}

	bool PadDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		PadDeviceState* s = WheelState(dev);
		// On a marker mismatch the device keeps its present state, since nothing has been read
		// yet.
		if (!sw.DoMarker("PadDevice"))
			return false;
		sw.Do(&s->reserved_word);
		// The slots are saved as raw bytes, so a change to their layout changes the saved format.
		// Buttons, pedals and steering are not saved here.
		sw.DoBytes(&s->ff_slots, sizeof(s->ff_slots));
		if (sw.IsReading() && sw.HasError())
		{
			// A failed read may have filled the fields only in part, so both are cleared rather
			// than kept half loaded.
			s->reserved_word = 0;
			s->ff_slots = {};
		}
		return !sw.HasError();
	}

	void PadDevice::UpdateSettings(USBDevice* dev, SettingsInterface& si) const
	{
		PadDeviceState* s = WheelState(dev);
		const uint32_t port = static_cast<uint32_t>(s->port);
		const char* type_name = TypeName();

		const int64_t smoothing = USB::GetConfigInt(si, port, type_name, "SteeringSmoothing", 0);
		// The step is the given percentage of the centre value. At 5% with centre 511 it is 2555 /
		// 100 = 25, so going from centre to full lock takes 21 updates.
		const int64_t c = smoothing * s->steering_centre;
		// 0x640000 is 65536 * 100, the first product whose hundredth no longer fits the 16-bit
		// step. From there on, and with smoothing off, the largest step is used. The minimum of 1
		// in the other branch keeps a small percentage from freezing the wheel.
		if (smoothing <= 0 || c >= 0x640000)
			s->steering_step = 0xFFFF;
		else
			s->steering_step = static_cast<uint16_t>(std::max<int64_t>(c / 100, 1));

		const int64_t deadzone = USB::GetConfigInt(si, port, type_name, "SteeringDeadzone", 0);
		// Multiplied in 64 bits before dividing, so the product cannot overflow: 10% of 8191 gives
		// 819.
		s->steering_deadzone = static_cast<int32_t>(int64_t{s->steering_centre} * deadzone / 100);

		// The number stored is the extra power that WheelProcessSteering applies. Text that
		// matches none of the names turns the curve off.
		const std::string curve = USB::GetConfigString(si, port, type_name, "SteeringCurveExponent", "Off");
		if (curve == "Low")
			s->steering_curve = 1;
		else if (curve == "Medium")
			s->steering_curve = 2;
		else if (curve == "High")
			s->steering_curve = 3;
		else
			s->steering_curve = 0;

		// The remaining settings concern force feedback, which only the wheel types up to the GT
		// Force have.
		if (s->type > WT_GT_FORCE)
			return;

		s->ff_dropout_workaround = USB::GetConfigBool(si, port, type_name, "FfbDropoutWorkaround", false);
		std::string name = USB::GetConfigString(si, port, type_name, "FFDevice", "");
		// The device is made again only when its name changes, so editing another setting does not
		// interrupt one that is running.
		if (name != s->ff_device_name)
		{
			s->ff_device_name = std::move(name);
			WheelOpenFFDevice(s);
		}
		// Repeated here for a device that stayed open, since WheelOpenFFDevice was not called for
		// it.
		if (s->ff_device)
			s->ff_device->dropout_workaround = s->ff_dropout_workaround;
	}

	void PadDevice::InputDeviceConnected(USBDevice* dev, std::string_view identifier) const
	{
		PadDeviceState* s = WheelState(dev);
		// Only the device the user chose is opened, which also covers one that was absent when the
		// settings were read.
		if (s->ff_device_name.empty() || identifier != s->ff_device_name || s->type > WT_GT_FORCE)
			return;
		WheelOpenFFDevice(s);
	}

	void PadDevice::InputDeviceDisconnected(USBDevice* dev, std::string_view identifier) const
	{
		PadDeviceState* s = WheelState(dev);
		// The name is kept, so InputDeviceConnected can open the device again when it returns.
		if (identifier == s->ff_device_name)
			s->ff_device.reset();
	}
} // namespace usb_pad
