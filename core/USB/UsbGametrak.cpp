// Gametrak.

#include "core/USB/UsbGametrak.h"
#include "core/USB/USB.h"

#include "common/Console.h"
#include "core/StateWrapper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

namespace usb_pad
{
	namespace
	{
		constexpr uint8_t s_gametrak_dev_descriptor[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0xB7, 0x14,
			0x82, 0x09, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01};
		constexpr uint8_t s_gametrak_config_descriptor[] = {
			0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0x80, 0x0A, // configuration, 20 mA
			0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, // interface 0: HID
			0x09, 0x21, 0x01, 0x01, 0x00, 0x01, 0x22, 0x7A, 0x00, // HID 1.01, report descriptor of 122 bytes
			0x07, 0x05, 0x81, 0x03, 0x10, 0x00, 0x0A, // interrupt IN 0x81, 16 bytes, every 10 ms
		};
		static_assert(sizeof(s_gametrak_config_descriptor) == 34);

		constexpr uint8_t s_gametrak_report_descriptor[] = {
			0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32,
			0x09, 0x33, 0x09, 0x34, 0x09, 0x35, 0x16, 0x00, 0x00, 0x26, 0xFF, 0x0F, 0x36, 0x00, 0x00, 0x46,
			0xFF, 0x0F, 0x66, 0x00, 0x00, 0x75, 0x10, 0x95, 0x06, 0x81, 0x02, 0xC0, 0x09, 0x39, 0x15, 0x01,
			0x25, 0x08, 0x35, 0x00, 0x46, 0x3B, 0x01, 0x65, 0x14, 0x75, 0x04, 0x95, 0x01, 0x81, 0x02, 0x05,
			0x09, 0x19, 0x01, 0x29, 0x0C, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x0C, 0x55, 0x00, 0x65,
			0x00, 0x81, 0x02, 0x75, 0x08, 0x95, 0x02, 0x81, 0x01, 0x05, 0x08, 0x09, 0x43, 0x15, 0x00, 0x26,
			0xFF, 0x00, 0x35, 0x00, 0x46, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x91, 0x82, 0x09, 0x44, 0x91,
			0x82, 0x09, 0x45, 0x91, 0x82, 0x09, 0x46, 0x91, 0x82, 0xC0,
		};
		static_assert(sizeof(s_gametrak_report_descriptor) == 122);

		const char* const s_gametrak_strings[] = {nullptr, "In2Games Ltd.", "Game-Trak V1.3"};

		// What the device answers first, and what the console sends to start over.
		constexpr char GAMETRAK_MAGIC[] = "Gametrak";
		constexpr size_t GAMETRAK_MAGIC_LENGTH = sizeof(GAMETRAK_MAGIC) - 1;

		constexpr uint16_t GAMETRAK_Z_LIMIT_MIN = 100;
		constexpr uint16_t GAMETRAK_Z_LIMIT_MAX = 4095;
		// X and Y span 0-2047 steps of two.
		constexpr int64_t GAMETRAK_XY_STEPS = 2047;
		constexpr int64_t GAMETRAK_XY_MAX = 4094;
		constexpr uint8_t GAMETRAK_PEDAL_BIT = 1 << 4;
		constexpr int GAMETRAK_PEDAL_BYTE = 12;
		constexpr uint64_t GAMETRAK_LOG_INTERVAL_NS = 500'999'999;

		// Report words in binding order less the pedal: LX, LY, LZ, RX, RY, RZ.
		enum : uint32_t
		{
			GAMETRAK_BIND_PEDAL = 0,
			GAMETRAK_BIND_LX = 1,
			GAMETRAK_BIND_LY = 2,
			GAMETRAK_BIND_LZ = 3,
			GAMETRAK_BIND_RX = 4,
			GAMETRAK_BIND_RY = 5,
			GAMETRAK_BIND_RZ = 6,
		};

		using BT = InputBindingInfo::Type;

		constexpr InputBindingInfo s_gametrak_bindings[] = {
			{"FootPedal", "Foot Pedal", nullptr, BT::Button, GAMETRAK_BIND_PEDAL, GenericInputBinding::Cross},
			{"LeftX", "Left X", nullptr, BT::Axis, GAMETRAK_BIND_LX, GenericInputBinding::Unknown},
			{"LeftY", "Left Y", nullptr, BT::Axis, GAMETRAK_BIND_LY, GenericInputBinding::Unknown},
			{"LeftZ", "Left Z", nullptr, BT::Axis, GAMETRAK_BIND_LZ, GenericInputBinding::Unknown},
			{"RightX", "Right X", nullptr, BT::Axis, GAMETRAK_BIND_RX, GenericInputBinding::Unknown},
			{"RightY", "Right Y", nullptr, BT::Axis, GAMETRAK_BIND_RY, GenericInputBinding::Unknown},
			{"RightZ", "Right Z", nullptr, BT::Axis, GAMETRAK_BIND_RZ, GenericInputBinding::Unknown},
		};

		constexpr SettingInfo s_gametrak_settings[] = {
			{SettingInfo::Type::Boolean, "invert_x_axis", "Invert X axis", "Invert X axis", "false", nullptr, nullptr,
				nullptr, nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Boolean, "invert_y_axis", "Invert Y axis", "Invert Y axis", "false", nullptr, nullptr,
				nullptr, nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Boolean, "invert_z_axis", "Invert Z axis", "Invert Z axis", "false", nullptr, nullptr,
				nullptr, nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Integer, "limit_z_axis", "Limit Z axis [100-4095]",
				"- 4095 for original Gametrak controllers\n- 1790 for standard gamepads", "4095", "100", "4095", "1", "%d",
				nullptr, nullptr, 1.0f},
		};

		GametrakState* GametrakOf(USBDevice* dev) { return static_cast<GametrakState*>(dev); }
		const GametrakState* GametrakOf(const USBDevice* dev) { return static_cast<const GametrakState*>(dev); }

		uint16_t GametrakWord(const GametrakState* s, int word)
		{
			return static_cast<uint16_t>(s->report[word * 2] | (s->report[word * 2 + 1] << 8));
		}

		void GametrakPutWord(GametrakState* s, int word, uint16_t v)
		{
			s->report[word * 2] = static_cast<uint8_t>(v);
			s->report[word * 2 + 1] = static_cast<uint8_t>(v >> 8);
		}

		// The report word of an axis binding.
		int GametrakWordOf(uint32_t bind_index)
		{
			return static_cast<int>(bind_index) - 1;
		}

		// Keeps the word's key bit and puts the value above it.
		void GametrakSetAxis(GametrakState* s, int word, uint32_t value)
		{
			GametrakPutWord(s, word, static_cast<uint16_t>(((value << 1) & 0xFFFE) | (GametrakWord(s, word) & 1)));
		}

		// round(scale × value) with halves away from zero; not-a-number as 0.
		int64_t GametrakRound(double scale, float value)
		{
			return std::isnan(value) ? 0 : std::llround(scale * std::clamp(static_cast<double>(value), -2.0, 2.0));
		}

		uint64_t GametrakNowNs()
		{
			return static_cast<uint64_t>(
				std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
					.count());
		}

		void GametrakReadSettings(GametrakState* s, SettingsInterface& si, const char* type_name)
		{
			const uint32_t port = static_cast<uint32_t>(s->port);
			s->invert_x = USB::GetConfigBool(si, port, type_name, "invert_x_axis", false);
			s->invert_y = USB::GetConfigBool(si, port, type_name, "invert_y_axis", false);
			s->invert_z = USB::GetConfigBool(si, port, type_name, "invert_z_axis", false);
			// Within the setting's range: a Z value above 4095 would not fit beside the key bit.
			s->limit_z = static_cast<uint16_t>(std::clamp<int32_t>(
				USB::GetConfigInt(si, port, type_name, "limit_z_axis", GAMETRAK_Z_LIMIT_MAX), GAMETRAK_Z_LIMIT_MIN,
				GAMETRAK_Z_LIMIT_MAX));
		}

		void GametrakChallenge(GametrakState* s, const uint8_t* data)
		{
			if (data[0] == GAMETRAK_START_MARKER)
				s->key = static_cast<uint32_t>(data[1]) << 16;
			const uint8_t expected = static_cast<uint8_t>(s->key >> 16);
			if (data[1] == expected)
				s->key = GametrakNextKey(s->key);
			else
				Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed,
					"gametrak error : own key = {}, recv key = {}", expected, data[1]);
		}

		void GametrakOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			GametrakState* s = GametrakOf(dev);
			p->status = USBPacketStatus::Success;
			switch (request)
			{
				case ClassInterfaceOutRequest | 0x09: // SET_REPORT
					if (length == 2)
					{
						GametrakChallenge(s, data);
					}
					else if (length == static_cast<int>(GAMETRAK_MAGIC_LENGTH) &&
							 std::memcmp(data, GAMETRAK_MAGIC, GAMETRAK_MAGIC_LENGTH) == 0)
					{
						s->handshake_started = 0;
						s->key = 0;
					}
					return;

				default:
					usb_desc_hid_request(dev, p, request, value, index, length, data, s_gametrak_report_descriptor);
					return;
			}
		}

		void GametrakOnData(USBDevice* dev, USBPacket* p)
		{
			GametrakState* s = GametrakOf(dev);
			if (p->pid == USB_TOKEN_OUT)
				return; // the output report (lamps) has nothing to drive
			if (p->pid != USB_TOKEN_IN || !p->ep || p->ep->nr != 1)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			if (!s->handshake_started)
			{
				uint8_t hello[GAMETRAK_REPORT_SIZE] = {};
				std::memcpy(hello, GAMETRAK_MAGIC, GAMETRAK_MAGIC_LENGTH);
				usb_packet_copy(p, hello, sizeof(hello));
				s->handshake_started = 1;
				return;
			}
			for (int word = 0; word < 6; word++)
			{
				const uint16_t key_bit = static_cast<uint16_t>((s->key >> (16 + word)) & 1);
				GametrakPutWord(s, word, static_cast<uint16_t>((GametrakWord(s, word) & 0xFFFE) | key_bit));
			}
			const uint64_t now = GametrakNowNs();
			if (now - s->last_log_ns > GAMETRAK_LOG_INTERVAL_NS && Console::IsLevelEnabled(Console::LogLevel::Info))
			{
				Console::WriteFmt(Console::LogLevel::Info, Console::Color_Default,
					"{} LX={} LY={} LZ={} RX={} RY={} RZ={} Btn={}", "usb_pad::gametrak_handle_data",
					GametrakWord(s, 0) >> 1, GametrakWord(s, 1) >> 1, GametrakWord(s, 2) >> 1, GametrakWord(s, 3) >> 1,
					GametrakWord(s, 4) >> 1, GametrakWord(s, 5) >> 1, (s->report[GAMETRAK_PEDAL_BYTE] >> 4) & 1);
				s->last_log_ns = now;
			}
			usb_packet_copy(p, s->report, sizeof(s->report));
		}

		void GametrakDestroy(USBDevice* dev)
		{
			delete GametrakOf(dev);
		}
	} // namespace

	uint32_t GametrakNextKey(uint32_t key)
	{
		return key * 1664525u + 1013904223u;
	}

	const char* GametrakDevice::Name() const
	{
		return "Gametrak Device";
	}

	const char* GametrakDevice::TypeName() const
	{
		return "Gametrak";
	}

	const char* GametrakDevice::IconName() const
	{
		return "\u2448";
	}

	std::span<const InputBindingInfo> GametrakDevice::Bindings(uint32_t subtype) const
	{
		return s_gametrak_bindings;
	}

	std::span<const SettingInfo> GametrakDevice::Settings(uint32_t subtype) const
	{
		return s_gametrak_settings;
	}

	USBDevice* GametrakDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		GametrakState* s = new GametrakState();
		s->port = static_cast<int32_t>(port);
		if (!usb_desc_init_full_speed(s, s->desc, s->desc_dev, s_gametrak_dev_descriptor, s_gametrak_config_descriptor,
				s_gametrak_strings))
		{
			delete s;
			return nullptr;
		}
		GametrakReadSettings(s, si, TypeName());
		s->ops.on_control = GametrakOnControl;
		s->ops.on_data = GametrakOnData;
		s->ops.destroy = GametrakDestroy;
		return s;
	}

	float GametrakDevice::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
	{
		if (bind_index != GAMETRAK_BIND_PEDAL)
			return 0.0f;
		return (GametrakOf(dev)->report[GAMETRAK_PEDAL_BYTE] & GAMETRAK_PEDAL_BIT) ? 1.0f : 0.0f;
	}

	void GametrakDevice::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		GametrakState* s = GametrakOf(dev);
		switch (bind_index)
		{
			case GAMETRAK_BIND_PEDAL:
				if (value >= 0.5f)
					s->report[GAMETRAK_PEDAL_BYTE] |= GAMETRAK_PEDAL_BIT;
				else
					s->report[GAMETRAK_PEDAL_BYTE] &= static_cast<uint8_t>(~GAMETRAK_PEDAL_BIT);
				break;

			case GAMETRAK_BIND_LX:
			case GAMETRAK_BIND_LY:
			case GAMETRAK_BIND_RX:
			case GAMETRAK_BIND_RY:
			{
				int64_t a = GametrakRound(GAMETRAK_XY_STEPS, value);
				if (a <= 0)
					a = 0;
				else if (a >= GAMETRAK_XY_STEPS + 1)
					a = GAMETRAK_XY_MAX;
				else
					a *= 2;
				const bool is_x = (bind_index == GAMETRAK_BIND_LX || bind_index == GAMETRAK_BIND_RX);
				if (is_x ? s->invert_x : s->invert_y)
					a = GAMETRAK_XY_MAX - a;
				// a is even: the value goes in as a / 2 above the key bit.
				GametrakSetAxis(s, GametrakWordOf(bind_index), static_cast<uint32_t>(a >> 1));
				break;
			}

			case GAMETRAK_BIND_LZ:
			case GAMETRAK_BIND_RZ:
			{
				const int64_t limit = s->limit_z;
				const int64_t b = std::clamp<int64_t>(GametrakRound(static_cast<double>(limit), value), 0, limit);
				GametrakSetAxis(s, GametrakWordOf(bind_index), static_cast<uint32_t>(s->invert_z ? limit - b : b));
				break;
			}

			default:
				break;
		}
	}

	bool GametrakDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		GametrakState* s = GametrakOf(dev);
		if (!sw.DoMarker("GametrakDevice"))
			return false;
		sw.Do(&s->handshake_started);
		sw.Do(&s->key);
		if (sw.HasError())
		{
			if (sw.IsReading())
			{
				s->handshake_started = 0;
				s->key = 0;
			}
			return false;
		}
		return true;
	}

	void GametrakDevice::UpdateSettings(USBDevice* dev, SettingsInterface& si) const
	{
		GametrakReadSettings(GametrakOf(dev), si, TypeName());
	}
} // namespace usb_pad
