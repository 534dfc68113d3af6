// USB audio-class microphones.

#include "core/USB/UsbMic.h"
#include "core/USB/AudioDevice.h"
#include "core/USB/USB.h"
#include "core/USB/USBDevice.h"
#include "core/USB/UsbHostServices.h"

#include "common/Console.h"
#include "core/Host.h"
#include "core/StateWrapper.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace usb_mic
{
	namespace
	{
		constexpr int32_t MIC_MODE_SINGLE = 1;
		constexpr int32_t MIC_MODE_SEPARATE = 2;
		constexpr int32_t MIC_MODE_SHARED = 3;

		// Samples per channel each source's buffer starts with.
		constexpr size_t MIC_BUFFER_FRAMES = 200;
		constexpr uint8_t MIC_DEFAULT_VOLUME = 240;
		// The feature unit's entity (unit 3 on interface 0) and the streaming endpoint.
		constexpr int MIC_FEATURE_UNIT = 0x0300;
		constexpr int MIC_STREAM_ENDPOINT = 0x81;
		// The largest rate a 3-byte sampling-frequency request carries.
		constexpr uint32_t MIC_MAX_RATE = 0xFFFFFF;

		constexpr char32_t MIC_OSD_ICON = U'\u244E';

		// Class requests: request type << 8 | request.
		constexpr int MIC_SET_CUR = 0x01;
		constexpr int MIC_GET_CUR = 0x81;
		constexpr int MIC_GET_MIN = 0x82;
		constexpr int MIC_GET_MAX = 0x83;
		constexpr int MIC_GET_RES = 0x84;
		constexpr int MIC_CLASS_ENDPOINT_OUT = 0x22 << 8;
		constexpr int MIC_CLASS_ENDPOINT_IN = 0xA2 << 8;

		// Control selectors.
		constexpr int MIC_CS_MUTE = 0x01;
		constexpr int MIC_CS_VOLUME = 0x02;
		constexpr int MIC_CS_AGC = 0x07;
		constexpr int MIC_CS_SAMPLING_FREQ = 0x01;

		constexpr uint8_t s_mic_dev_descriptor_singstar[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x15,
			0x14, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01};
		constexpr uint8_t s_mic_dev_descriptor_logitech[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x6D,
			0x04, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01};
		constexpr uint8_t s_mic_dev_descriptor_konami[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x56,
			0x05, 0x01, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01};

#define MIC_RATES 0x05, 0x40, 0x1F, 0x00, 0x11, 0x2B, 0x00, 0x22, 0x56, 0x00, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00

		// Two-channel capable microphone: 177 bytes and a terminating zero.
		constexpr uint8_t s_mic_config_stereo[] = {
			0x09, 0x02, 0xB1, 0x00, 0x02, 0x01, 0x00, 0x80, 0x2D, // configuration, 90 mA
			0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, // interface 0: audio control
			0x09, 0x24, 0x01, 0x00, 0x01, 0x28, 0x00, 0x01, 0x01, // header, streaming interface 1
			0x0C, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, // input terminal 1: microphone
			0x09, 0x24, 0x03, 0x02, 0x01, 0x01, 0x00, 0x03, 0x00, // output terminal 2: USB streaming
			0x0A, 0x24, 0x06, 0x03, 0x01, 0x01, 0x01, 0x02, 0x02, 0x00, // feature unit 3: mute; volume per channel
			0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, // interface 1, alternate 0
			0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, // alternate 1: mono
			0x07, 0x24, 0x01, 0x02, 0x01, 0x01, 0x00, // general: terminal 2, delay 1, PCM
			0x17, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, MIC_RATES, // format type I, 1 channel
			0x09, 0x05, 0x81, 0x05, 0x64, 0x00, 0x01, 0x00, 0x00, // IN 0x81, isochronous asynchronous, 100
			0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00, // sampling-frequency control
			0x09, 0x04, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, // alternate 2: stereo
			0x07, 0x24, 0x01, 0x02, 0x01, 0x01, 0x00,
			0x17, 0x24, 0x02, 0x01, 0x02, 0x02, 0x10, MIC_RATES, // format type I, 2 channels
			0x09, 0x05, 0x81, 0x05, 0xC8, 0x00, 0x01, 0x00, 0x00, // IN 0x81, 200
			0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00,
			0x00,
		};
		static_assert(sizeof(s_mic_config_stereo) == 178);

		// Mono microphone: 118 bytes.
		constexpr uint8_t s_mic_config_mono[] = {
			0x09, 0x02, 0x76, 0x00, 0x02, 0x01, 0x00, 0x80, 0x2D,
			0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
			0x09, 0x24, 0x01, 0x00, 0x01, 0x26, 0x00, 0x01, 0x01,
			0x0C, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
			0x09, 0x24, 0x03, 0x02, 0x01, 0x01, 0x00, 0x03, 0x00,
			0x08, 0x24, 0x06, 0x03, 0x01, 0x01, 0x43, 0x00, // feature unit 3: mute, volume, automatic gain
			0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
			0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00,
			0x07, 0x24, 0x01, 0x02, 0x01, 0x01, 0x00,
			0x17, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, MIC_RATES,
			0x07, 0x05, 0x81, 0x01, 0x64, 0x00, 0x01, // IN 0x81, isochronous, 100
			0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00,
		};
		static_assert(sizeof(s_mic_config_mono) == 118);
#undef MIC_RATES

		const char* const s_mic_strings_singstar[] = {nullptr, "Nam Tai E&E Products Ltd.", "USBMIC", "310420811"};
		const char* const s_mic_strings_logitech[] = {nullptr, "Logitech", "USBMIC"};
		const char* const s_mic_strings_konami[] = {nullptr, "AKM", "AK5370"};

		struct MicSubtypeDescriptors
		{
			std::span<const uint8_t> device;
			std::span<const uint8_t> config;
			std::span<const char* const> strings;
		};

		const MicSubtypeDescriptors s_mic_subtype_descriptors[] = {
			{s_mic_dev_descriptor_singstar, s_mic_config_stereo, s_mic_strings_singstar},
			{s_mic_dev_descriptor_logitech, s_mic_config_stereo, s_mic_strings_logitech},
			{s_mic_dev_descriptor_konami, s_mic_config_mono, s_mic_strings_konami},
		};

		const char* s_mic_subtypes[] = {"Singstar", "Logitech", "Konami"};

		const SettingInfo s_mic_settings_dual[] = {
			{SettingInfo::Type::StringList, "player1_device_name", "Player 1 Device",
				"Selects the input for the first player.", "", nullptr, nullptr, nullptr, nullptr, nullptr,
				&GetInputAudioDevices, 0.0f},
			{SettingInfo::Type::StringList, "player2_device_name", "Player 2 Device",
				"Selects the input for the second player.", "", nullptr, nullptr, nullptr, nullptr, nullptr,
				&GetInputAudioDevices, 0.0f},
			{SettingInfo::Type::Integer, "input_latency", "Input Latency",
				"Specifies the latency to the host input device.", "100", "1", "1000", "1", "%dms", nullptr, nullptr,
				1.0f},
		};

		const SettingInfo s_mic_settings_single[] = {
			{SettingInfo::Type::StringList, "input_device_name", "Input Device",
				"Selects the device to read audio from.", "", nullptr, nullptr, nullptr, nullptr, nullptr,
				&GetInputAudioDevices, 0.0f},
			{SettingInfo::Type::Integer, "input_latency", "Input Latency",
				"Specifies the latency to the host input device.", "100", "1", "1000", "1", "%dms", nullptr, nullptr,
				1.0f},
		};

		struct MicState : USBDevice
		{
			USBDescriptorSet desc;
			USBDeviceInfo desc_dev;
			// Source 0 is player 1, source 1 player 2; either may be absent.
			std::array<std::unique_ptr<AudioDevice>, 2> sources;
			int32_t streaming_alt = 0;
			int32_t mode = MIC_MODE_SINGLE;
			uint8_t reserved = 0; // kept in save states only
			bool mute = false;
			std::array<uint8_t, 2> volume = {MIC_DEFAULT_VOLUME, MIC_DEFAULT_VOLUME};
			std::array<uint32_t, 2> rate = {};
			std::array<std::vector<int16_t>, 2> buffers;
		};

		MicState* MicOf(USBDevice* dev) { return static_cast<MicState*>(dev); }

		const char* MicModeName(int32_t mode)
		{
			switch (mode)
			{
				case MIC_MODE_SEPARATE:
					return "separate";
				case MIC_MODE_SHARED:
					return "shared";
				default:
					return "single";
			}
		}

		// The mode the opened sources serve.
		int32_t MicModeForSources(const MicState* s, bool shared)
		{
			if (shared)
				return MIC_MODE_SHARED;
			return (s->sources[0] && s->sources[1]) ? MIC_MODE_SEPARATE : MIC_MODE_SINGLE;
		}

		void MicShowError(std::string key, std::string message)
		{
			Console::Error("%s", message.c_str());
			VMHooks::AddKeyedOSDMessage(std::move(key), std::move(message), 15.0f, MIC_OSD_ICON);
		}

		int32_t MicLatency(SettingsInterface& si, uint32_t port, const char* devtype, const char* key)
		{
			// Within the setting's range: the ring buffers are sized from it.
			return std::clamp(USB::GetConfigInt(si, port, devtype, key, 100), 1, 1000);
		}

		void MicDestroy(USBDevice* dev)
		{
			MicState* s = MicOf(dev);
			for (std::unique_ptr<AudioDevice>& src : s->sources)
			{
				if (src)
					src->Stop();
				src.reset();
			}
			delete s;
		}

		void MicOnSetInterface(USBDevice* dev, int interface, int alt_old, int alt_new)
		{
			MicOf(dev)->streaming_alt = alt_new;
		}

		void MicPutWord(uint8_t* data, uint16_t v)
		{
			data[0] = static_cast<uint8_t>(v);
			data[1] = static_cast<uint8_t>(v >> 8);
		}

		// A volume request: 0 when answered into data (reply length in *len), -1 otherwise.
		int MicGetVolumeRequest(int request, uint8_t volume, uint8_t* data, int* len)
		{
			uint16_t v;
			switch (request & 0xFF)
			{
				case MIC_GET_CUR:
					v = VolumeToWire(volume);
					break;
				case MIC_GET_MIN:
					v = 0x8001;
					break;
				case MIC_GET_MAX:
					v = 0x0800;
					break;
				case MIC_GET_RES:
					v = 0x0088;
					break;
				default:
					return -1;
			}
			MicPutWord(data, v);
			*len = 2;
			return 0;
		}

		void MicSetRate(MicState* s, int source, uint32_t rate)
		{
			if (s->rate[source] == rate)
				return;
			s->rate[source] = rate;
			if (s->sources[source])
				s->sources[source]->SetSampleRate(rate);
		}

		void MicOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			MicState* s = MicOf(dev);
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;

			p->status = USBPacketStatus::Success;
			const int cs = (value >> 8) & 0xFF;
			const int cn = value & 0xFF;
			const int request_type = request >> 8;
			const int brequest = request & 0xFF;

			if (request_type == (ClassInterfaceOutRequest >> 8) && brequest >= 0x01 && brequest <= 0x04)
			{
				if (index == MIC_FEATURE_UNIT && brequest == MIC_SET_CUR)
				{
					if (cs == MIC_CS_MUTE)
					{
						s->mute = (data[0] & 1) != 0;
						return;
					}
					if (cs == MIC_CS_VOLUME && cn <= 2)
					{
						const uint8_t vol = VolumeFromWire(static_cast<int16_t>(data[0] | (data[1] << 8)));
						if (cn == 0)
							s->volume = {vol, vol};
						else
							s->volume[cn - 1] = vol;
						return;
					}
					if (cs == MIC_CS_AGC)
						return;
				}
				Console::Warning("usb_mic: fail: set control, req=%02x, val=%02x, idx=%02x", request, value, index);
				p->status = USBPacketStatus::Stall;
				return;
			}

			if ((request_type == (MIC_CLASS_ENDPOINT_OUT >> 8) && brequest >= 0x01 && brequest <= 0x04) ||
				(request_type == (MIC_CLASS_ENDPOINT_IN >> 8) && brequest >= 0x81 && brequest <= 0x84))
			{
				Console::Warning("usb_mic: ep control: cs=0x%x, cn=0x%X, attrib=0x%X, ep=0x%X", cs, cn, brequest, index);
				if (cs == MIC_CS_SAMPLING_FREQ && index == MIC_STREAM_ENDPOINT)
				{
					if (request == (MIC_CLASS_ENDPOINT_IN | MIC_GET_CUR))
					{
						SampleRateToWire(data, s->rate[0]);
						p->actual_length = 3;
						return;
					}
					if (request == (MIC_CLASS_ENDPOINT_OUT | MIC_SET_CUR))
					{
						const uint32_t rate = SampleRateFromWire(data);
						if (cn == 0)
						{
							MicSetRate(s, 0, rate);
							MicSetRate(s, 1, rate);
						}
						else if (cn <= 2)
						{
							MicSetRate(s, cn - 1, rate);
						}
						return;
					}
				}
				p->status = USBPacketStatus::Stall;
				return;
			}

			if (request_type == (ClassInterfaceRequest >> 8) && brequest >= 0x81 && brequest <= 0x84 &&
				index == MIC_FEATURE_UNIT)
			{
				if (cs == MIC_CS_MUTE && brequest == MIC_GET_CUR)
				{
					data[0] = s->mute ? 1 : 0;
					p->actual_length = 1;
					return;
				}
				int len = 0;
				if (cs == MIC_CS_VOLUME && cn <= 2 &&
					MicGetVolumeRequest(request, s->volume[(cn == 2) ? 1 : 0], data, &len) == 0)
				{
					p->actual_length = len;
					return;
				}
			}
			Console::Warning("usb_mic: fail: get control, req=%02x, val=%02x, idx=%02x, ret=%d", request, value, index, -1);
			p->status = USBPacketStatus::Stall;
		}

		void MicOnData(USBDevice* dev, USBPacket* p)
		{
			MicState* s = MicOf(dev);
			if (p->pid == USB_TOKEN_OUT)
				return;
			if (p->pid != USB_TOKEN_IN)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}

			// The only data endpoint is the streaming one (the camera hands its audio endpoint's
			// packets here too).
			const bool stereo = (s->streaming_alt == 2);
			const int out_channels = stereo ? 2 : 1;
			const uint32_t rate = s->rate[0];
			int length = std::max(p->size - p->actual_length, 0);
			if (rate == 8000 || rate == 16000 || rate == 48000)
				length = std::min<int>(length, static_cast<int>(rate * 2 * out_channels / 1000));
			const uint32_t frames = static_cast<uint32_t>(length / (2 * out_channels));

			std::array<uint32_t, 2> got = {};
			for (int i = 0; i < 2; i++)
			{
				AudioDevice* src = s->sources[i].get();
				if (!src)
					continue;
				uint32_t available = 0;
				if (!src->QueuedFrames(&available))
					available = 0;
				const uint32_t want = std::min(available, frames);
				const size_t channels = static_cast<size_t>(std::max(src->GetChannels(), 1));
				// A packet longer than the buffer grows it rather than overrunning it.
				if (s->buffers[i].size() < want * channels)
					s->buffers[i].resize(want * channels);
				got[i] = std::min(src->ReadFrames(s->buffers[i].data(), want), want);
			}

			if ((s->sources[1] && got[1] == 0) || (!s->sources[1] && frames == 0))
			{
				p->status = USBPacketStatus::Nak;
				return;
			}

			std::vector<int16_t> out(static_cast<size_t>(frames) * out_channels, 0);
			uint32_t written = 0;
			const uint8_t vol0 = s->volume[0];
			const uint8_t vol1 = s->volume[1];
			// The mode the sources can serve: a restored mode never reads a source that is absent.
			int32_t mode = s->mode;
			if (mode == MIC_MODE_SEPARATE && !(s->sources[0] && s->sources[1]))
				mode = MIC_MODE_SINGLE;
			if (mode == MIC_MODE_SHARED && !s->sources[0])
				mode = MIC_MODE_SINGLE;

			if (mode == MIC_MODE_SHARED)
			{
				const int16_t* in = s->buffers[0].data();
				const int c = std::max(s->sources[0]->GetChannels(), 1);
				written = got[0];
				for (uint32_t i = 0; i < written; i++)
				{
					const int16_t first = in[i * c];
					if (stereo)
					{
						out[i * 2] = ScaleSample(first, vol0);
						out[i * 2 + 1] = ScaleSample((c == 1) ? first : in[i * c + 1], vol0);
					}
					else
					{
						out[i] = ScaleSample(first, vol0);
					}
				}
			}
			else if (mode == MIC_MODE_SEPARATE)
			{
				written = std::min({got[0], got[1], frames});
				const int16_t* in0 = s->buffers[0].data();
				const int16_t* in1 = s->buffers[1].data();
				for (uint32_t i = 0; i < written; i++)
				{
					if (stereo)
					{
						out[i * 2] = ScaleSample(in0[i], vol0);
						out[i * 2 + 1] = ScaleSample(in1[i], vol1);
					}
					else
					{
						out[i] = ScaleSample(in0[i], vol0);
					}
				}
			}
			else
			{
				const int k = s->sources[0] ? 0 : 1;
				if (s->sources[k])
				{
					const int16_t* in = s->buffers[k].data();
					const int c = std::max(s->sources[k]->GetChannels(), 1);
					const int slot = (stereo && k == 1) ? 1 : 0;
					written = got[k];
					for (uint32_t i = 0; i < written; i++)
						out[i * out_channels + slot] = ScaleSample(in[i * c], vol0);
				}
			}

			usb_packet_copy(p, out.data(), static_cast<size_t>(written) * out_channels * 2);
		}
	} // namespace

	uint8_t VolumeFromWire(int16_t value)
	{
		const uint32_t u = static_cast<uint16_t>(static_cast<uint16_t>(value) + 32768u);
		return static_cast<uint8_t>(std::min<uint32_t>(255, (u * 255 + 17408) / 34816));
	}

	uint16_t VolumeToWire(uint8_t volume)
	{
		return static_cast<uint16_t>((static_cast<uint32_t>(volume) * 0x8800 + 127) / 255 + 0x8000);
	}

	void SampleRateToWire(uint8_t* data, uint32_t rate)
	{
		data[0] = static_cast<uint8_t>(rate);
		data[1] = static_cast<uint8_t>(rate >> 8);
		data[2] = static_cast<uint8_t>(rate >> 16);
	}

	uint32_t SampleRateFromWire(const uint8_t* data)
	{
		return data[0] | (data[1] << 8) | (data[2] << 16);
	}

	const char* MicrophoneDevice::Name() const
	{
		return "Microphone";
	}

	const char* MicrophoneDevice::TypeName() const
	{
		return "singstar";
	}

	const char* MicrophoneDevice::IconName() const
	{
		return "\xE2\x91\x8E"; // U+244E
	}

	std::span<const char*> MicrophoneDevice::SubTypes() const
	{
		return s_mic_subtypes;
	}

	std::span<const SettingInfo> MicrophoneDevice::Settings(uint32_t subtype) const
	{
		switch (subtype)
		{
			case 0:
				return s_mic_settings_dual;
			case 1:
			case 2:
				return s_mic_settings_single;
			default:
				return {};
		}
	}

	USBDevice* MicrophoneDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		return CreateDevice(m_host, si, port, subtype, subtype == 0, 48000, TypeName());
	}

	USBDevice* MicrophoneDevice::CreateDevice(UsbHostServices& host, SettingsInterface& si, uint32_t port,
		uint32_t subtype, bool dual_mic, uint32_t sample_rate, const char* devtype)
	{
		const auto open_source = [&host](int32_t channels, const std::string& name, int32_t latency) {
			return host.CreateAudioDevice(AudioDirection::Capture, channels, name, latency);
		};

		if (subtype >= std::size(s_mic_subtype_descriptors))
			return nullptr;

		std::unique_ptr<MicState> s = std::make_unique<MicState>();
		bool shared = false;
		if (dual_mic)
		{
			const std::string player1 = USB::GetConfigString(si, port, devtype, "player1_device_name", "");
			const std::string player2 = USB::GetConfigString(si, port, devtype, "player2_device_name", "");
			const int32_t latency = MicLatency(si, port, devtype, "input_latency");
			if (!player1.empty())
			{
				if (player1 == player2)
				{
					Console::WriteLn("USB-Mic: Trying to open stereo single source dual mic: '%s'", player1.c_str());
					s->sources[0] = open_source(2, player1, latency);
					shared = true;
				}
				else
				{
					s->sources[0] = open_source(1, player1, latency);
				}
			}
			if (!shared && !player2.empty())
				s->sources[1] = open_source(1, player2, latency);
		}
		else
		{
			const std::string name = USB::GetConfigString(si, port, devtype, "input_device_name", "");
			const int32_t latency = MicLatency(si, port, devtype, "input_latency");
			if (!name.empty())
				s->sources[0] = open_source(1, name, latency);
		}
		s->mode = MicModeForSources(s.get(), shared);

		if (!s->sources[0] && !s->sources[1])
		{
			MicShowError("USBMicNoSource", Host::TranslateToString("USB", "USB-Mic: Neither player 1 nor 2 is connected."));
			return nullptr;
		}

		Console::WriteLn("USB-Mic Mode: %s", MicModeName(s->mode));
		Console::WriteLn("USB-Mic Source 0: %s", s->sources[0] ? "opened" : "not opened");
		Console::WriteLn("USB-Mic Source 1: %s", s->sources[1] ? "opened" : "not opened");

		for (int i = 0; i < 2; i++)
		{
			AudioDevice* src = s->sources[i].get();
			if (!src)
				continue;
			s->buffers[i].assign(static_cast<size_t>(std::max(src->GetChannels(), 1)) * MIC_BUFFER_FRAMES, 0);
			if (!src->Start())
			{
				MicShowError(fmt::format("USBMicStart{}", port),
					fmt::format(fmt::runtime(Host::TranslateToString("USB", "USB-Mic: Failed to start player {} audio stream.")),
						i + 1));
				for (std::unique_ptr<AudioDevice>& other : s->sources)
				{
					if (other)
						other->Stop();
				}
				return nullptr;
			}
			src->SetSampleRate(sample_rate);
		}

		const MicSubtypeDescriptors& d = s_mic_subtype_descriptors[subtype];
		if (!usb_desc_init_full_speed(s.get(), s->desc, s->desc_dev, d.device, d.config, d.strings))
		{
			for (std::unique_ptr<AudioDevice>& src : s->sources)
			{
				if (src)
					src->Stop();
			}
			return nullptr;
		}
		s->ops.on_control = MicOnControl;
		s->ops.on_data = MicOnData;
		s->ops.on_set_interface = MicOnSetInterface;
		s->ops.destroy = MicDestroy;
		s->product_desc = "USBMIC";
		s->volume = {MIC_DEFAULT_VOLUME, MIC_DEFAULT_VOLUME};
		s->rate = {sample_rate, sample_rate};
		return s.release();
	}

	bool MicrophoneDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		MicState* s = MicOf(dev);
		if (!sw.DoMarker("SINGSTARMICState"))
			return false;

		int32_t streaming_alt = s->streaming_alt;
		int32_t mode = s->mode;
		std::array<uint32_t, 2> rate = s->rate;
		uint16_t rate0_low = static_cast<uint16_t>(rate[0]);
		sw.Do(&streaming_alt);
		sw.Do(&mode);
		sw.Do(&s->reserved);
		sw.Do(&s->mute);
		sw.Do(&s->volume[0]);
		sw.Do(&s->volume[1]);
		sw.Do(&rate0_low);
		sw.Do(&rate[0]);
		sw.Do(&rate[1]);
		if (sw.HasError())
			return false;
		if (sw.IsWriting())
			return true;

		if (mode < MIC_MODE_SINGLE || mode > MIC_MODE_SHARED || rate[0] > MIC_MAX_RATE || rate[1] > MIC_MAX_RATE)
		{
			Console::Error("(USB) Microphone state out of range in save state (mode %d, rates %u and %u)", mode,
				rate[0], rate[1]);
			return false;
		}
		if (mode != s->mode)
		{
			// The opened host sources decide how samples are mixed, not the machine that saved.
			Console::Warning("USB-Mic: saved mode %s differs from the configured %s; keeping %s", MicModeName(mode),
				MicModeName(s->mode), MicModeName(s->mode));
		}
		s->streaming_alt = streaming_alt;
		s->rate = rate;
		for (int i = 0; i < 2; i++)
		{
			if (s->sources[i])
				s->sources[i]->SetSampleRate(s->rate[i]);
		}
		return true;
	}
} // namespace usb_mic
