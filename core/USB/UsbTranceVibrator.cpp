// Trance Vibrator.

#include "core/USB/UsbTranceVibrator.h"
#include "core/USB/UsbVibration.h"

#include <iterator>

namespace usb_pad
{
	namespace
	{
		constexpr uint8_t s_trance_dev_descriptor[] = {0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x49, 0x0B,
			0x4F, 0x06, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
		// The header declares 34 bytes; the device has only these 25.
		constexpr uint8_t s_trance_config_descriptor[] = {
			0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0x80, 0x31, // configuration, 98 mA
			0x09, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, // interface 0, class 0
			0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A, // interrupt IN 0x81, 8 bytes, every 10 ms
		};
		static_assert(sizeof(s_trance_config_descriptor) == 25);

		const char* const s_trance_strings[] = {nullptr, "ASCII CORPORATION", "ASCII Vib"};

		constexpr InputBindingInfo s_trance_bindings[] = {
			{"Motor", "Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::LargeMotor},
		};

		// The vendor request that sets the strength: host to device, vendor, request 0.
		constexpr int TRANCE_SET_STRENGTH = 0x4000;

		TranceVibratorState* TranceState(USBDevice* dev) { return static_cast<TranceVibratorState*>(dev); }

		void TranceOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			if (request == TRANCE_SET_STRENGTH)
			{
				// The low byte of wValue is the strength; the device has one motor, the large one.
				p->status = USBPacketStatus::Success;
				USB::SetVibrationIntensity(static_cast<uint32_t>(TranceState(dev)->port),
					static_cast<float>(value & 0xFF) / 255.0f, 0.0f);
				return;
			}
			// The device has no report descriptor: GET_DESCRIPTOR gets an empty reply.
			usb_desc_hid_request(dev, p, request, value, index, length, data, {});
		}

		void TranceOnData(USBDevice* dev, USBPacket* p)
		{
			// Nothing flows on the data endpoints: both directions complete empty.
			if (p->pid != USB_TOKEN_IN && p->pid != USB_TOKEN_OUT)
				p->status = USBPacketStatus::Stall;
		}

		void TranceDestroy(USBDevice* dev)
		{
			delete TranceState(dev);
		}
	} // namespace

	const char* TranceVibratorDevice::Name() const
	{
		return "Trance Vibrator (Rez)";
	}

	const char* TranceVibratorDevice::TypeName() const
	{
		return "TranceVibrator";
	}

	const char* TranceVibratorDevice::IconName() const
	{
		return "\u244C";
	}

	std::span<const InputBindingInfo> TranceVibratorDevice::Bindings(uint32_t subtype) const
	{
		return s_trance_bindings;
	}

	USBDevice* TranceVibratorDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		TranceVibratorState* s = new TranceVibratorState();
		s->port = static_cast<int32_t>(port);
		if (!usb_desc_init_full_speed(s, s->desc, s->desc_dev, s_trance_dev_descriptor, s_trance_config_descriptor,
				s_trance_strings))
		{
			delete s;
			return nullptr;
		}
		s->ops.on_control = TranceOnControl;
		s->ops.on_data = TranceOnData;
		s->ops.destroy = TranceDestroy;
		return s;
	}
} // namespace usb_pad
