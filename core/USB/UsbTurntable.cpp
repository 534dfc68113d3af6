// DJ turntable.

#include "core/USB/UsbTurntable.h"

#include "common/Console.h"
#include "core/StateWrapper.h"
#include "core/USB/USB.h"
#include "core/USB/UsbPadInput.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace usb_pad
{
	namespace
	{
		// The same string is the type name and the key under which UpdateSettings looks up the
		// multiplier, so changing it cuts the device off from settings saved under the old name.
		constexpr const char* DJ_TYPE_NAME = "DJTurntable";

		// Bind indexes.
		enum : uint32_t
		{
			// The numbers double as bit positions in `buttons` and in the report, so they cannot
			// be renumbered freely. Bits 0 to 9 go unchanged into report bytes 0 and 1, which puts
			// Select (8) at bit 0 of byte 1.
			DJ_SQUARE = 0,
			DJ_CROSS = 1,
			DJ_CIRCLE = 2,
			DJ_TRIANGLE = 3,
			DJ_SELECT = 8,
			DJ_START = 9,
			// The colour buttons reach report byte 23 after a shift by 10: right green (10)
			// becomes bit 0 and left green (14) becomes bit 4. Index 13 is left out, so bit 3 of
			// that byte stays zero.
			DJ_RIGHT_GREEN = 10,
			DJ_RIGHT_RED = 11,
			DJ_RIGHT_BLUE = 12,
			DJ_LEFT_GREEN = 14,
			DJ_LEFT_RED = 15,
			DJ_LEFT_BLUE = 16,
			// From here on the indexes are not bits of `buttons`; SetBindingValue routes them to
			// fields of their own.
			DJ_CROSSFADER_LEFT = 17,
			DJ_CROSSFADER_RIGHT = 18,
			DJ_EFFECTS_KNOB_LEFT = 19,
			DJ_EFFECTS_KNOB_RIGHT = 20,
			DJ_LEFT_TURNTABLE_CW = 21,
			DJ_LEFT_TURNTABLE_CCW = 22,
			DJ_RIGHT_TURNTABLE_CW = 23,
			DJ_RIGHT_TURNTABLE_CCW = 24,
			DJ_DPAD_UP = 25,
			DJ_DPAD_DOWN = 26,
			DJ_DPAD_LEFT = 27,
			DJ_DPAD_RIGHT = 28,
		};

		// Inputs that are plain buttons: bit n of `buttons` for bind index n.
		constexpr uint32_t DJ_BUTTON_MASK = (1u << DJ_SQUARE) | (1u << DJ_CROSS) | (1u << DJ_CIRCLE) |
											(1u << DJ_TRIANGLE) | (1u << DJ_SELECT) | (1u << DJ_START) |
											(1u << DJ_RIGHT_GREEN) | (1u << DJ_RIGHT_RED) | (1u << DJ_RIGHT_BLUE) |
											(1u << DJ_LEFT_GREEN) | (1u << DJ_LEFT_RED) | (1u << DJ_LEFT_BLUE);

		// Full travel in one direction. Setter and getter both scale by it, so a stored 256 reads
		// back as 0.5.
		constexpr int16_t DJ_SLIDER_MAX = 512;
		// One step more than the report can show: DjTurntableByte stops at 127, so 127 and 128
		// give the same byte.
		constexpr int16_t DJ_TURNTABLE_MAX = 128;
		// The report's length; the bytes after it are zero up to the length asked for.
		constexpr size_t DJ_REPORT_SIZE = 27;

		constexpr uint8_t s_dj_dev_descriptor[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0xBA, 0x12, 0x40,
			0x01, 0x00, 0x10, 0x01, 0x02, 0x00, 0x01};
		constexpr uint8_t s_dj_config_descriptor[] = {0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09,
			0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x89, 0x00, 0x07,
			0x05, 0x02, 0x03, 0x40, 0x00, 0x0A, 0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x0A};
		static_assert(sizeof(s_dj_config_descriptor) == 41);

		const char* const s_dj_strings[] = {nullptr, "RedOctane DJ", "Guitar Hero5 for PlayStation (R) 3"};

		// The bind index in a row ties it to its input; the row order does not follow the indexes
		// (the d-pad comes first but holds 25 to 28). Generic Cross, Circle and Square go to the
		// right turntable's colour buttons, which press those face buttons as well, so the plain
		// face buttons have no generic mapping.
		constexpr InputBindingInfo s_dj_bindings[] = {
			{"DPadUp", "D-Pad Up", nullptr, InputBindingInfo::Type::Button, DJ_DPAD_UP, GenericInputBinding::Up},
			{"DPadDown", "D-Pad Down", nullptr, InputBindingInfo::Type::Button, DJ_DPAD_DOWN,
				GenericInputBinding::Down},
			{"DPadLeft", "D-Pad Left", nullptr, InputBindingInfo::Type::Button, DJ_DPAD_LEFT,
				GenericInputBinding::Left},
			{"DPadRight", "D-Pad Right", nullptr, InputBindingInfo::Type::Button, DJ_DPAD_RIGHT,
				GenericInputBinding::Right},
			{"Square", "Square", nullptr, InputBindingInfo::Type::Button, DJ_SQUARE, GenericInputBinding::Unknown},
			{"Cross", "Cross", nullptr, InputBindingInfo::Type::Button, DJ_CROSS, GenericInputBinding::Unknown},
			{"Circle", "Circle", nullptr, InputBindingInfo::Type::Button, DJ_CIRCLE, GenericInputBinding::Unknown},
			{"Triangle", "Triangle / Euphoria", nullptr, InputBindingInfo::Type::Button, DJ_TRIANGLE,
				GenericInputBinding::Triangle},
			{"Select", "Select", nullptr, InputBindingInfo::Type::Button, DJ_SELECT, GenericInputBinding::Select},
			{"Start", "Start", nullptr, InputBindingInfo::Type::Button, DJ_START, GenericInputBinding::Start},
			{"CrossFaderLeft", "Crossfader Left", nullptr, InputBindingInfo::Type::HalfAxis, DJ_CROSSFADER_LEFT,
				GenericInputBinding::RDown},
			{"CrossFaderRight", "Crossfader Right", nullptr, InputBindingInfo::Type::HalfAxis, DJ_CROSSFADER_RIGHT,
				GenericInputBinding::RUp},
			{"EffectsKnobLeft", "Effects Knob Left", nullptr, InputBindingInfo::Type::HalfAxis, DJ_EFFECTS_KNOB_LEFT,
				GenericInputBinding::RLeft},
			{"EffectsKnobRight", "Effects Knob Right", nullptr, InputBindingInfo::Type::HalfAxis, DJ_EFFECTS_KNOB_RIGHT,
				GenericInputBinding::RRight},
			{"LeftTurntableCW", "Left Turntable Clockwise", nullptr, InputBindingInfo::Type::HalfAxis,
				DJ_LEFT_TURNTABLE_CW, GenericInputBinding::LRight},
			{"LeftTurntableCCW", "Left Turntable Counterclockwise", nullptr, InputBindingInfo::Type::HalfAxis,
				DJ_LEFT_TURNTABLE_CCW, GenericInputBinding::LLeft},
			{"RightTurntableCW", "Right Turntable Clockwise", nullptr, InputBindingInfo::Type::HalfAxis,
				DJ_RIGHT_TURNTABLE_CW, GenericInputBinding::LUp},
			{"RightTurntableCCW", "Right Turntable Counterclockwise", nullptr, InputBindingInfo::Type::HalfAxis,
				DJ_RIGHT_TURNTABLE_CCW, GenericInputBinding::LDown},
			{"LeftTurntableGreen", "Left Turntable Green", nullptr, InputBindingInfo::Type::Button, DJ_LEFT_GREEN,
				GenericInputBinding::Unknown},
			{"LeftTurntableRed", "Left Turntable Red", nullptr, InputBindingInfo::Type::Button, DJ_LEFT_RED,
				GenericInputBinding::Unknown},
			{"LeftTurntableBlue", "Left Turntable Blue", nullptr, InputBindingInfo::Type::Button, DJ_LEFT_BLUE,
				GenericInputBinding::Unknown},
			{"RightTurntableGreen", "Right Turntable Green", nullptr, InputBindingInfo::Type::Button, DJ_RIGHT_GREEN,
				GenericInputBinding::Cross},
			{"RightTurntableRed", "Right Turntable Red ", nullptr, InputBindingInfo::Type::Button, DJ_RIGHT_RED,
				GenericInputBinding::Circle},
			{"RightTurntableBlue", "Right Turntable Blue", nullptr, InputBindingInfo::Type::Button, DJ_RIGHT_BLUE,
				GenericInputBinding::Square},
		};
		static_assert(std::size(s_dj_bindings) == 24);

		// The default of 1 is repeated as the fallback in UpdateSettings, and the two have to
		// agree. A multiplier of 0 leaves the turntables with no rotation at all.
		constexpr SettingInfo s_dj_settings[] = {
			{SettingInfo::Type::Float, "TurntableMultiplier", "Turntable Multiplier",
				"Apply a sensitivity multiplier to turntable rotation.\nXbox 360 turntables require a 256x multiplier, "
				"most other turntables can use the default 1x multiplier.",
				"1.00", "0.00", "512.0", "1.0", "%.0fx", nullptr, nullptr, 1.0f},
		};

		// The cast is unchecked, so `dev` must be a device that this type's CreateDevice made.
		DJTurntableState* DjState(USBDevice* dev) { return static_cast<DJTurntableState*>(dev); }
		const DJTurntableState* DjState(const USBDevice* dev) { return static_cast<const DJTurntableState*>(dev); }

		// One turntable's byte: 0x80 centred, below for counter-clockwise (which wins), above for
		// clockwise.
		uint8_t DjTurntableByte(int16_t cw, int16_t ccw)
		{
			// The cap at 127 keeps the result between 1 and 255. A full clockwise 128 would
			// otherwise give 0x100, which wraps to 0 in a byte and reads as full
			// counter-clockwise.
			if (ccw > 0)
				return static_cast<uint8_t>(0x80 - std::min<int>(ccw, 127));
			return static_cast<uint8_t>(0x80 + std::min<int>(cw, 127));
		}

		// A slider's 16-bit value: 512 centred, down for the left amount (which wins), up for the right.
		uint16_t DjSliderValue(int16_t left, int16_t right)
		{
			// A left amount of 100 gives 412 whatever the right amount is; with left at 0, a right
			// amount of 100 gives 612.
			return static_cast<uint16_t>(512 + ((left > 0) ? -left : right));
		}

		// Turns the stored inputs into the 27 report bytes. It reads `hat` rather than `dpad`, so
		// the caller has to refresh `hat` first, as DjOnData does.
		void DjBuildReport(const DJTurntableState* s, uint8_t (&report)[DJ_REPORT_SIZE])
		{
			// Bytes 7 to 18 and byte 25 are not written below and depend on this clearing; the
			// caller's array is uninitialized.
			std::memset(report, 0, sizeof(report));
			const uint32_t b = s->buttons;
			// Only bits 0 to 3, 8 and 9 can be set here, because DJ_BUTTON_MASK admits no others
			// below 10. Right green alone leaves this at 0, and the step below then makes it
			// 0x002, the same as Cross.
			uint16_t face = static_cast<uint16_t>(b & 0x3FF);
			// The colour buttons of both turntables also press the face buttons the game expects.
			if (b & ((1u << DJ_RIGHT_GREEN) | (1u << DJ_LEFT_GREEN)))
				face |= 1u << 1;
			if (b & ((1u << DJ_RIGHT_RED) | (1u << DJ_LEFT_RED)))
				face |= 1u << 2;
			if (b & ((1u << DJ_RIGHT_BLUE) | (1u << DJ_LEFT_BLUE)))
				face |= 1u << 0;
			report[0] = static_cast<uint8_t>(face);
			report[1] = static_cast<uint8_t>(face >> 8);
			report[2] = static_cast<uint8_t>(s->hat & 0x0F);
			// Bytes 3 and 4 are constant; no binding feeds them.
			report[3] = 0x80;
			report[4] = 0x80;
			report[5] = DjTurntableByte(s->left_turntable_cw, s->left_turntable_ccw);
			report[6] = DjTurntableByte(s->right_turntable_cw, s->right_turntable_ccw);
			const uint16_t effects = DjSliderValue(s->effects_knob_left, s->effects_knob_right);
			// Both sliders go out low byte first: 412 is 0x19C and is sent as 0x9C, 0x01.
			report[19] = static_cast<uint8_t>(effects);
			report[20] = static_cast<uint8_t>(effects >> 8);
			const uint16_t crossfader = DjSliderValue(s->crossfader_left, s->crossfader_right);
			report[21] = static_cast<uint8_t>(crossfader);
			report[22] = static_cast<uint8_t>(crossfader >> 8);
			// This byte tells the two turntables apart where the face bits cannot: right green
			// gives 0x01 and left green 0x10, while both press Cross. The highest button is bit
			// 16, so the shifted value fits in seven bits.
			report[23] = static_cast<uint8_t>(b >> 10);
			report[24] = 2;
			report[26] = 2;
		}

		// Standard requests are offered to the shared descriptor code first, and a result of 0 or
		// more means that it dealt with the request. Only what it leaves over reaches the class
		// requests below.
		void DjOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			DJTurntableState* s = DjState(dev);
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;

			// Success is set up front so that the handled cases can simply return; a request that
			// leaves the switch is turned into a stall at the end.
			p->status = USBPacketStatus::Success;
			switch (request)
			{
				// Accepted without storing the idle rate, since DjOnData answers every read with a
				// fresh report anyway.
				case ClassInterfaceOutRequest | 0x0A: // SET_IDLE
					return;

				// A report with another first byte still succeeds, but it leaves the flag as it
				// was.
				case ClassInterfaceOutRequest | 0x09: // SET_REPORT
					// Output report 0x91 carries the flag in its third byte; a shorter one has none.
					if (length >= 3 && data[0] == 0x91)
						s->output_report = (data[2] != 0);
					return;

				default:
					break;
			}
			p->status = USBPacketStatus::Stall;
		}

		// Answers reads on endpoint 1 with the state of the inputs at that moment; nothing is
		// queued, so a button pressed and released between two reads is not reported.
		void DjOnData(USBDevice* dev, USBPacket* p)
		{
			DJTurntableState* s = DjState(dev);
			// The data is dropped here, so `output_report` changes only through SET_REPORT on the
			// control pipe.
			if (p->pid == USB_TOKEN_OUT)
				return; // output reports need no answer
			// The endpoint pointer is tested before its number is read, so a packet without an
			// endpoint stalls.
			if (p->pid != USB_TOKEN_IN || !p->ep || p->ep->nr != 1)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			// Bindings change only `dpad`, so the hat is derived again for each report.
			s->hat = HatFromDPad(s->dpad);
			uint8_t report[DJ_REPORT_SIZE];
			DjBuildReport(s, report);
			usb_packet_copy(p, report, sizeof(report));
			// The host may ask for more than a report: a 64-byte read gets the 27 bytes and then
			// 37 of filling. The test keeps the subtraction from going negative before it is cast
			// to size_t.
			if (p->size > p->actual_length)
				usb_packet_skip(p, static_cast<size_t>(p->size - p->actual_length));
		}

		// Deletes through the type that CreateDevice allocated, so that the members of the derived
		// state are destroyed too.
		void DjDestroy(USBDevice* dev)
		{
			delete DjState(dev);
		}
	} // namespace

	const char* DJTurntableDevice::Name() const
	{
		return "DJ Hero Turntable";
	}

	const char* DJTurntableDevice::TypeName() const
	{
		return DJ_TYPE_NAME;
	}

	const char* DJTurntableDevice::IconName() const
	{
		return "\u2449";
	}

	// The device has one layout, so the subtype is ignored here and in Settings.
	std::span<const InputBindingInfo> DJTurntableDevice::Bindings(uint32_t subtype) const
	{
		return s_dj_bindings;
	}

	std::span<const SettingInfo> DJTurntableDevice::Settings(uint32_t subtype) const
	{
		return s_dj_settings;
	}

	// Returns a new device that is released through its destroy callback, or null if the
	// descriptors are rejected. No settings are read here: the multiplier stays at 1 until
	// UpdateSettings runs.
	USBDevice* DJTurntableDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		DJTurntableState* s = new DJTurntableState();
		s->port = static_cast<int32_t>(port);
		if (!usb_desc_init_full_speed(
				s, s->desc, s->desc_dev, s_dj_dev_descriptor, s_dj_config_descriptor, s_dj_strings))
		{
			// The destroy callback is not installed yet, so the state is freed directly.
			delete s;
			return nullptr;
		}
		s->ops.on_control = DjOnControl;
		s->ops.on_data = DjOnData;
		s->ops.destroy = DjDestroy;
		s->turntable_multiplier = 1.0f;
		// Converts an empty d-pad in the way DjOnData does, so the hat holds the released value
		// before the first read.
		s->hat = HatFromDPad(0);
		return s;
	}

	// The reverse of SetBindingValue, returning 0 to 1. Turntable values are read after the
	// multiplier: an input of 0.25 with a multiplier of 2 is stored as 64 and comes back as 0.5.
	float DJTurntableDevice::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
	{
		const DJTurntableState* s = DjState(dev);
		switch (bind_index)
		{
			case DJ_CROSSFADER_LEFT:
				return s->crossfader_left / static_cast<float>(DJ_SLIDER_MAX);
			case DJ_CROSSFADER_RIGHT:
				return s->crossfader_right / static_cast<float>(DJ_SLIDER_MAX);
			case DJ_EFFECTS_KNOB_LEFT:
				return s->effects_knob_left / static_cast<float>(DJ_SLIDER_MAX);
			case DJ_EFFECTS_KNOB_RIGHT:
				return s->effects_knob_right / static_cast<float>(DJ_SLIDER_MAX);
			case DJ_LEFT_TURNTABLE_CW:
				return s->left_turntable_cw / static_cast<float>(DJ_TURNTABLE_MAX);
			case DJ_LEFT_TURNTABLE_CCW:
				return s->left_turntable_ccw / static_cast<float>(DJ_TURNTABLE_MAX);
			case DJ_RIGHT_TURNTABLE_CW:
				return s->right_turntable_cw / static_cast<float>(DJ_TURNTABLE_MAX);
			case DJ_RIGHT_TURNTABLE_CCW:
				return s->right_turntable_ccw / static_cast<float>(DJ_TURNTABLE_MAX);
			case DJ_DPAD_UP:
				return (s->dpad & PAD_DPAD_UP) ? 1.0f : 0.0f;
			case DJ_DPAD_DOWN:
				return (s->dpad & PAD_DPAD_DOWN) ? 1.0f : 0.0f;
			case DJ_DPAD_LEFT:
				return (s->dpad & PAD_DPAD_LEFT) ? 1.0f : 0.0f;
			case DJ_DPAD_RIGHT:
				return (s->dpad & PAD_DPAD_RIGHT) ? 1.0f : 0.0f;
			default:
				// The range test comes first because shifting a 32-bit value by 32 or more is
				// undefined. Indexes that name no input, such as 13, read as 0.
				if (bind_index < 32 && (DJ_BUTTON_MASK & (1u << bind_index)))
					return (s->buttons & (1u << bind_index)) ? 1.0f : 0.0f;
				return 0.0f;
		}
	}

	// Opposite directions are stored apart and combined only when a report is built. With
	// crossfader left at 200 and right at 300 the report shows 312; once left is released it shows
	// 812, without a new event for the right side.
	void DJTurntableDevice::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		DJTurntableState* s = DjState(dev);
		auto slider = [value]() {
			return static_cast<int16_t>(PadScaledValue(value, DJ_SLIDER_MAX, 0, DJ_SLIDER_MAX));
		};
		// The multiplier is applied before the limits, so a host axis that moves only slightly can
		// still reach full rotation.
		auto turntable = [s, value]() {
			const double scaled = static_cast<double>(value) * s->turntable_multiplier;
			return static_cast<int16_t>(PadScaledValue(scaled, DJ_TURNTABLE_MAX, 0, DJ_TURNTABLE_MAX));
		};
		switch (bind_index)
		{
			case DJ_CROSSFADER_LEFT:
				s->crossfader_left = slider();
				break;
			case DJ_CROSSFADER_RIGHT:
				s->crossfader_right = slider();
				break;
			case DJ_EFFECTS_KNOB_LEFT:
				s->effects_knob_left = slider();
				break;
			case DJ_EFFECTS_KNOB_RIGHT:
				s->effects_knob_right = slider();
				break;
			case DJ_LEFT_TURNTABLE_CW:
				s->left_turntable_cw = turntable();
				break;
			case DJ_LEFT_TURNTABLE_CCW:
				s->left_turntable_ccw = turntable();
				break;
			case DJ_RIGHT_TURNTABLE_CW:
				s->right_turntable_cw = turntable();
				break;
			case DJ_RIGHT_TURNTABLE_CCW:
				s->right_turntable_ccw = turntable();
				break;
			case DJ_DPAD_UP:
				PadSetDpadFlag(s->dpad, PAD_DPAD_UP, value);
				break;
			case DJ_DPAD_DOWN:
				PadSetDpadFlag(s->dpad, PAD_DPAD_DOWN, value);
				break;
			case DJ_DPAD_LEFT:
				PadSetDpadFlag(s->dpad, PAD_DPAD_LEFT, value);
				break;
			case DJ_DPAD_RIGHT:
				PadSetDpadFlag(s->dpad, PAD_DPAD_RIGHT, value);
				break;
			default:
				// Unknown indexes are ignored; without the mask they would set bits that
				// DjBuildReport copies into the report.
				if (bind_index < 32 && (DJ_BUTTON_MASK & (1u << bind_index)))
				{
					if (value >= 0.5f)
						s->buttons |= 1u << bind_index;
					else
						s->buttons &= ~(1u << bind_index);
				}
				break;
		}
	}

	// Saves and loads through the same calls, so their order is the saved layout. Held inputs and
	// the multiplier are not part of it and keep their current values across a load.
	bool DJTurntableDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		DJTurntableState* s = DjState(dev);
		if (!sw.DoMarker("DJTurntableDevice"))
			return false;
		sw.Do(&s->output_report);
		return !sw.HasError();
	}

	// The new multiplier takes effect at the next turntable event; amounts already stored are not
	// rescaled.
	void DJTurntableDevice::UpdateSettings(USBDevice* dev, SettingsInterface& si) const
	{
		DJTurntableState* s = DjState(dev);
		s->turntable_multiplier = USB::GetConfigFloat(si, static_cast<uint32_t>(s->port), DJ_TYPE_NAME,
			"TurntableMultiplier", 1.0f);
	}
} // namespace usb_pad
