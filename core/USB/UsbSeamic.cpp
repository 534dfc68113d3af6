// Seamic: microphone and joystick.

#include "core/USB/UsbSeamic.h"
#include "core/USB/AudioDevice.h"
#include "core/USB/UsbMic.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace usb_pad
{
	namespace
	{
		constexpr uint8_t s_seamic_dev_descriptor[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x49, 0x0B,
			0x44, 0x06, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
		constexpr uint8_t s_seamic_config_descriptor[] = {
			0x09, 0x02, 0x86, 0x00, 0x03, 0x01, 0x00, 0x80, 0x31, // configuration: three interfaces, 98 mA
			0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, // interface 0: audio control
			0x09, 0x24, 0x01, 0x00, 0x01, 0x26, 0x00, 0x01, 0x01, // header, streaming interface 1
			0x0C, 0x24, 0x02, 0x01, 0x01, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, // input terminal 1: microphone
			0x09, 0x24, 0x03, 0x02, 0x01, 0x01, 0x01, 0x03, 0x00, // output terminal 2: USB streaming
			0x08, 0x24, 0x06, 0x03, 0x01, 0x01, 0x03, 0x00, // feature unit 3: mute, volume
			0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, // interface 1, alternate 0: no endpoints
			0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, // alternate 1
			0x07, 0x24, 0x01, 0x02, 0x01, 0x01, 0x00, // general: terminal 2, PCM
			0x0E, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, 0x02, 0x40, 0x1F, 0x00, 0x11, 0x2B, 0x00, // mono 16-bit, 8000/11025 Hz
			0x07, 0x05, 0x81, 0x01, 0x64, 0x00, 0x01, // isochronous IN 0x81, 100 bytes
			0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00, // sampling-frequency control
			0x09, 0x04, 0x02, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, // interface 2: HID
			0x09, 0x21, 0x00, 0x01, 0x00, 0x01, 0x22, 0x62, 0x00, // HID 1.00, report descriptor of 98 bytes
			0x07, 0x05, 0x82, 0x03, 0x08, 0x00, 0x0A, // interrupt IN 0x82, 8 bytes, every 10 ms
		};
		static_assert(sizeof(s_seamic_config_descriptor) == 134);

		constexpr uint8_t s_seamic_report_descriptor[] = {
			0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x95, 0x03, 0x75, 0x08, 0x15, 0x00,
			0x26, 0xFF, 0x00, 0x35, 0x00, 0x46, 0xFF, 0x00, 0x66, 0x00, 0x00, 0x05, 0x01, 0x09, 0x30, 0x09,
			0x31, 0x09, 0x32, 0x81, 0x02, 0x95, 0x01, 0x75, 0x04, 0x15, 0x00, 0x25, 0x07, 0x35, 0x00, 0x46,
			0x3B, 0x01, 0x66, 0x14, 0x00, 0x09, 0x39, 0x81, 0x42, 0x95, 0x0A, 0x75, 0x01, 0x15, 0x00, 0x25,
			0x01, 0x35, 0x00, 0x45, 0x01, 0x66, 0x00, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x0A, 0x81, 0x02,
			0x95, 0x02, 0x81, 0x01, 0x95, 0x08, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x08, 0x91, 0x02,
			0xC0, 0xC0,
		};
		static_assert(sizeof(s_seamic_report_descriptor) == 98);

		const char* const s_seamic_strings[] = {nullptr, "ASCII CORPORATION", "ASCII Mic/Joy-stick"};

		// The microphone's sample rate as the Seamic opens it.
		constexpr uint32_t SEAMIC_MIC_RATE = 48000;
		// The largest report packet; the report itself is 8 bytes and zeros follow.
		constexpr int SEAMIC_REPORT_PACKET = 64;
		constexpr uint8_t SEAMIC_MIC_ENDPOINT = 1;
		constexpr uint8_t SEAMIC_JOYSTICK_ENDPOINT = 2;

		using BT = InputBindingInfo::Type;
		using GB = GenericInputBinding;

		constexpr InputBindingInfo s_seamic_bindings[] = {
			{"StickLeft", "Stick Left", nullptr, BT::HalfAxis, 0, GB::LLeft},
			{"StickRight", "Stick Right", nullptr, BT::HalfAxis, 1, GB::LRight},
			{"StickUp", "Stick Up", nullptr, BT::HalfAxis, 2, GB::LUp},
			{"StickDown", "Stick Down", nullptr, BT::HalfAxis, 3, GB::LDown},
			{"A", "A", nullptr, BT::Button, 8, GB::Cross},
			{"B", "B", nullptr, BT::Button, 9, GB::Circle},
			{"C", "C", nullptr, BT::Button, 10, GB::R2},
			{"X", "X", nullptr, BT::Button, 11, GB::Square},
			{"Y", "Y", nullptr, BT::Button, 12, GB::Triangle},
			{"Z", "Z", nullptr, BT::Button, 13, GB::L2},
			{"L", "L", nullptr, BT::Button, 14, GB::L1},
			{"R", "R", nullptr, BT::Button, 15, GB::R1},
			{"Select", "Select", nullptr, BT::Button, 16, GB::Select},
			{"Start", "Start", nullptr, BT::Button, 17, GB::Start},
			{"DPadUp", "D-Pad Up", nullptr, BT::Button, 4, GB::Up},
			{"DPadDown", "D-Pad Down", nullptr, BT::Button, 5, GB::Down},
			{"DPadLeft", "D-Pad Left", nullptr, BT::Button, 6, GB::Left},
			{"DPadRight", "D-Pad Right", nullptr, BT::Button, 7, GB::Right},
		};
		static_assert(std::size(s_seamic_bindings) == 18);

		const SettingInfo s_seamic_settings[] = {
			{SettingInfo::Type::StringList, "input_device_name", "Input Device",
				"Selects the device to read audio from.", "", nullptr, nullptr, nullptr, nullptr, nullptr,
				&usb_mic::GetInputAudioDevices, 0.0f},
			{SettingInfo::Type::Integer, "input_latency", "Input Latency",
				"Specifies the latency to the host input device.", "100", "1", "1000", "1", "%dms", nullptr, nullptr,
				1.0f},
		};

		SeamicState* SeamicOf(USBDevice* dev) { return static_cast<SeamicState*>(dev); }

		void SeamicDestroyMic(SeamicState* s)
		{
			if (s->mic && s->mic->ops.destroy)
				s->mic->ops.destroy(s->mic);
			s->mic = nullptr;
		}

		void SeamicResetMic(SeamicState* s)
		{
			if (s->mic && s->mic->ops.on_reset)
				s->mic->ops.on_reset(s->mic);
		}

		void SeamicOnReset(USBDevice* dev)
		{
			SeamicState* s = SeamicOf(dev);
			PadResetState(s);
			SeamicResetMic(s);
		}

		void SeamicOnData(USBDevice* dev, USBPacket* p)
		{
			SeamicState* s = SeamicOf(dev);
			const uint8_t ep = p->ep ? p->ep->nr : 0;
			if (p->pid == USB_TOKEN_IN && ep == SEAMIC_JOYSTICK_ENDPOINT)
			{
				if (p->size <= 0)
				{
					// Nothing to fill: an empty packet completes, a nonsensical size fails.
					p->status = (p->size == 0) ? USBPacketStatus::Success : USBPacketStatus::Stall;
					return;
				}
				uint8_t report[SEAMIC_REPORT_PACKET] = {};
				PadBuildReport(s, report, SEAMIC_REPORT_PACKET);
				usb_packet_copy(p, report, static_cast<size_t>(std::min(p->size, SEAMIC_REPORT_PACKET)));
				return;
			}
			if (p->pid == USB_TOKEN_IN && ep == SEAMIC_MIC_ENDPOINT)
			{
				if (s->mic && s->mic->ops.on_data)
					s->mic->ops.on_data(s->mic, p);
				else
					p->status = USBPacketStatus::Stall;
				return;
			}
			if (p->pid == USB_TOKEN_OUT)
			{
				// The joystick's output report (its lamps) goes to the force-feedback decoder like a
				// wheel's; the Seamic has no force-feedback device, so nothing comes of it.
				uint8_t report[SEAMIC_REPORT_PACKET] = {};
				usb_packet_copy(p, report, sizeof(report));
				DecodeForceFeedbackCommand(s, report, false);
				return;
			}
			p->status = USBPacketStatus::Stall;
		}

		void SeamicDestroy(USBDevice* dev)
		{
			SeamicState* s = SeamicOf(dev);
			SeamicDestroyMic(s);
			delete s;
		}
	} // namespace

	const char* SeamicDevice::Name() const
	{
		return "Sega Seamic";
	}

	const char* SeamicDevice::TypeName() const
	{
		return "seamic";
	}

	const char* SeamicDevice::IconName() const
	{
		return "\u2445";
	}

	std::span<const char*> SeamicDevice::SubTypes() const
	{
		return {};
	}

	std::span<const InputBindingInfo> SeamicDevice::Bindings(uint32_t subtype) const
	{
		return s_seamic_bindings;
	}

	std::span<const SettingInfo> SeamicDevice::Settings(uint32_t subtype) const
	{
		return s_seamic_settings;
	}

	USBDevice* SeamicDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		// The microphone inside is a microphone device of its own type, reading the Seamic's
		// "input_device_name" and "input_latency" settings.
		if (!USB::DeviceRegistry::Get(USB::DEVTYPE_SINGSTAR))
			return nullptr;
		USBDevice* mic = usb_mic::MicrophoneDevice::CreateDevice(m_host, si, port, 0, false, SEAMIC_MIC_RATE, TypeName());
		if (!mic)
			return nullptr;

		SeamicState* s = new SeamicState();
		s->mic = mic;
		PadDescriptors d;
		d.device = s_seamic_dev_descriptor;
		d.config = s_seamic_config_descriptor;
		d.strings = s_seamic_strings;
		d.report = s_seamic_report_descriptor;
		if (!InitPadDevice(s, si, port, WT_SEAMIC, d))
		{
			SeamicDestroyMic(s);
			delete s;
			return nullptr;
		}
		// The wheel's control handling stays; reports, the microphone's packets, reset and
		// destruction are the Seamic's own.
		s->ops.on_reset = SeamicOnReset;
		s->ops.on_data = SeamicOnData;
		s->ops.destroy = SeamicDestroy;
		s->product_desc = s_seamic_strings[2];
		SeamicOnReset(s);
		return s;
	}

	bool SeamicDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		// The Seamic keeps nothing of its own in save states.
		Console::Warning("Not implemented!");
		return true;
	}
} // namespace usb_pad
