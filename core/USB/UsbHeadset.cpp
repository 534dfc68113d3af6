// The USB headset: audio-class speaker and microphone paths on host audio devices.

#include "core/USB/UsbHeadset.h"
#include "core/USB/AudioDevice.h"
#include "core/USB/AudioDeviceNoop.h"
#include "core/USB/USB.h"
#include "core/USB/USBDevice.h"
#include "core/USB/UsbHostServices.h"
#include "core/USB/UsbMic.h"

#include "common/Console.h"
#include "core/StateWrapper.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace usb_mic
{
	namespace
	{
		// Starting size of the two sample buffers, in frames; it is no limit, since both are
		// resized for longer packets.
		constexpr size_t HEADSET_BUFFER_FRAMES = 200;
		constexpr uint8_t HEADSET_DEFAULT_VOLUME = 240;
		constexpr uint32_t HEADSET_DEFAULT_RATE = 48000;
		// Sampling rates travel as three bytes, so this is the largest one the guest can set.
		// Freeze refuses saved rates above it.
		constexpr uint32_t HEADSET_MAX_RATE = 0xFFFFFF;

		// Entities (unit << 8, interface 0) and endpoints.
		constexpr int HEADSET_UNIT_SPEAKER = 0x0100;
		// Units 2 and 6 share one mute flag and one volume in HeadsetState, see HeadsetIsMicUnit.
		constexpr int HEADSET_UNIT_MIC = 0x0200;
		constexpr int HEADSET_UNIT_SIDETONE = 0x0600;
		constexpr int HEADSET_EP_SPEAKER = 0x01;
		// Bit 7 marks the IN direction. Control requests carry the full address, while data
		// packets carry the bare number, hence the 0x0F mask in HeadsetOnData.
		constexpr int HEADSET_EP_MIC = 0x84;

		constexpr int HEADSET_SET_CUR = 0x01;
		// The four GET codes are consecutive, and HeadsetOnControl relies on that when it accepts
		// the range 0x81 to 0x84.
		constexpr int HEADSET_GET_CUR = 0x81;
		constexpr int HEADSET_GET_MIN = 0x82;
		constexpr int HEADSET_GET_MAX = 0x83;
		constexpr int HEADSET_GET_RES = 0x84;
		constexpr int HEADSET_CS_MUTE = 0x01;
		constexpr int HEADSET_CS_VOLUME = 0x02;
		constexpr int HEADSET_CS_UNIT1_9 = 0x09;
		// Same value as HEADSET_CS_MUTE. The two are told apart by the request type: this one is
		// looked at for endpoint requests (0x22, 0xA2), mute for unit requests (0x21, 0xA1).
		constexpr int HEADSET_CS_SAMPLING_FREQ = 0x01;

		constexpr uint8_t s_headset_dev_descriptor[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x6D, 0x04,
			0x01, 0x0A, 0x12, 0x10, 0x01, 0x02, 0x00, 0x01};

// Used by the three format rows of the configuration, so stereo playback, mono playback and the
// microphone list the same rates.
#define HEADSET_RATES 0x05, 0x40, 0x1F, 0x00, 0x11, 0x2B, 0x00, 0x22, 0x56, 0x00, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00

		constexpr uint8_t s_headset_config[] = {
			0x09, 0x02, 0x3E, 0x01, 0x03, 0x01, 0x00, 0x80, 0x32, // configuration, 3 interfaces, 100 mA
			0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, // interface 0: audio control
			0x0A, 0x24, 0x01, 0x00, 0x01, 0x75, 0x00, 0x02, 0x01, 0x02, // header, streaming interfaces 1 and 2
			0x0C, 0x24, 0x02, 0x0D, 0x01, 0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, // input terminal 0x0D: microphone
			0x09, 0x24, 0x06, 0x06, 0x0D, 0x01, 0x03, 0x00, 0x00, // feature unit 6 (sidetone): mute, volume
			0x0C, 0x24, 0x02, 0x0C, 0x01, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, // input terminal 0x0C: USB streaming
			0x0D, 0x24, 0x04, 0x09, 0x02, 0x0C, 0x06, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, // mixer unit 9
			0x0A, 0x24, 0x06, 0x01, 0x09, 0x01, 0x01, 0x02, 0x02, 0x00, // feature unit 1: mute; volume per channel
			0x09, 0x24, 0x03, 0x0E, 0x01, 0x03, 0x00, 0x01, 0x00, // output terminal 0x0E: speaker
			0x0C, 0x24, 0x02, 0x0B, 0x01, 0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, // input terminal 0x0B: microphone
			0x09, 0x24, 0x06, 0x02, 0x0B, 0x01, 0x03, 0x00, 0x00, // feature unit 2: mute, volume
			0x0C, 0x24, 0x04, 0x07, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, // mixer unit 7
			0x09, 0x24, 0x03, 0x0A, 0x01, 0x01, 0x00, 0x07, 0x00, // output terminal 0x0A: USB streaming
			0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, // interface 1 (speaker), alternate 0
			0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, // alternate 1: stereo
			0x07, 0x24, 0x01, 0x0C, 0x01, 0x01, 0x00, // general: terminal 0x0C, PCM
			0x17, 0x24, 0x02, 0x01, 0x02, 0x02, 0x10, HEADSET_RATES,
			0x09, 0x05, 0x01, 0x09, 0xC0, 0x00, 0x01, 0x00, 0x00, // OUT 0x01, isochronous adaptive, 192
			0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00, // sampling-frequency control
			0x09, 0x04, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, // alternate 2: mono
			0x07, 0x24, 0x01, 0x0C, 0x01, 0x01, 0x00,
			0x17, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, HEADSET_RATES,
			0x09, 0x05, 0x01, 0x09, 0x60, 0x00, 0x01, 0x00, 0x00, // OUT 0x01, 96
			0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00,
			0x09, 0x04, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, // interface 2 (microphone), alternate 0
			0x09, 0x04, 0x02, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, // alternate 1: mono
			0x07, 0x24, 0x01, 0x0A, 0x01, 0x01, 0x00, // general: terminal 0x0A, PCM
			0x17, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, HEADSET_RATES,
			0x09, 0x05, 0x84, 0x09, 0x60, 0x00, 0x01, 0x00, 0x00, // IN 0x84, isochronous adaptive, 96
			0x07, 0x25, 0x01, 0x01, 0x02, 0x01, 0x00, // sampling-frequency control, lock delay 1 (units 2)
		};
		// Catches a row that gains or loses a byte; adjust it together with the table.
		static_assert(sizeof(s_headset_config) == 318);
#undef HEADSET_RATES

		// USB keeps string index 0 for the language list, so the texts begin at index 1.
		const char* const s_headset_strings[] = {nullptr, "Logitech", "Logitech USB Headset", "00000000"};

		// The device lists are filled by callbacks at run time. The latency default of 100 and
		// range of 1 to 1000 are repeated in HeadsetLatency and have to stay the same there.
		const SettingInfo s_headset_settings[] = {
			{SettingInfo::Type::StringList, "input_device_name", "Input Device",
				"Selects the device to read audio from.", "", nullptr, nullptr, nullptr, nullptr, nullptr,
				&GetInputAudioDevices, 0.0f},
			{SettingInfo::Type::StringList, "output_device_name", "Output Device",
				"Selects the device to output audio to.", "", nullptr, nullptr, nullptr, nullptr, nullptr,
				&GetOutputAudioDevices, 0.0f},
			{SettingInfo::Type::Integer, "input_latency", "Input Latency",
				"Specifies the latency to the host input device.", "100", "1", "1000", "1", "%dms", nullptr, nullptr,
				1.0f},
			{SettingInfo::Type::Integer, "output_latency", "Output Latency",
				"Specifies the latency to the host output device.", "100", "1", "1000", "1", "%dms", nullptr, nullptr,
				1.0f},
		};

		// Everything one plugged-in headset holds. Control requests change the volumes and rates,
		// the data packets use the volumes and the host devices, and HeadsetDestroy frees the
		// whole object.
		struct HeadsetState : USBDevice
		{
			USBDescriptorSet desc;
			USBDeviceInfo desc_dev;
			std::unique_ptr<AudioDevice> input; // never null
			std::unique_ptr<AudioDevice> output; // never null

			bool speaker_mute = false;
			// Entry 0 belongs to control channel 1 and entry 1 to channel 2, which is why the
			// requests index with cn - 1.
			std::array<uint8_t, 2> speaker_volume = {HEADSET_DEFAULT_VOLUME, HEADSET_DEFAULT_VOLUME};
			// Kept beside the host device so that GET_CUR and save states can return the rate.
			uint32_t speaker_rate = HEADSET_DEFAULT_RATE;
			bool mic_mute = false;
			uint8_t mic_volume = HEADSET_DEFAULT_VOLUME;
			uint32_t mic_rate = HEADSET_DEFAULT_RATE;
			// Kept in save states only.
			bool mixer_mute = false;
			std::array<uint8_t, 2> mixer_volume = {};
			// No code but Freeze touches these two; they hold their places in the save-state
			// layout.
			int32_t reserved0 = 0;
			int32_t reserved1 = 1;

			// Scratch space reused from packet to packet, holding nothing that must survive
			// between them, so neither is saved.
			std::vector<int16_t> capture_buffer;
			std::vector<int16_t> playback_buffer;
		};

		HeadsetState* HeadsetOf(USBDevice* dev) { return static_cast<HeadsetState*>(dev); }

		// A configured 5000 becomes 1000, and 0 becomes 1.
		int32_t HeadsetLatency(SettingsInterface& si, uint32_t port, const char* key)
		{
			// Within the setting's range: the ring buffers are sized from it.
			return std::clamp(USB::GetConfigInt(si, port, "headset", key, 100), 1, 1000);
		}

		void HeadsetDestroy(USBDevice* dev)
		{
			HeadsetState* s = HeadsetOf(dev);
			// Both streams are stopped while the state still exists; the delete then frees the
			// devices through their owning pointers.
			s->input->Stop();
			s->output->Stop();
			delete s;
		}

		bool HeadsetIsMicUnit(int index)
		{
			// Since both units lead to the same fields, a volume set on the sidetone unit is also
			// what the microphone unit reports, and the reverse.
			return index == HEADSET_UNIT_MIC || index == HEADSET_UNIT_SIDETONE;
		}

		// SET_CUR of the feature units; false when the request is not one the headset has.
		bool HeadsetSetControl(HeadsetState* s, int cs, int cn, int index, const uint8_t* data)
		{
			if (cs == HEADSET_CS_MUTE)
			{
				if (index == HEADSET_UNIT_SPEAKER)
					s->speaker_mute = (data[0] & 1) != 0;
				else if (HeadsetIsMicUnit(index))
					s->mic_mute = (data[0] & 1) != 0;
				else
					return false;
				return true;
			}
			if (cs == HEADSET_CS_VOLUME)
			{
				// Signed 16-bit value, low byte first, converted once here to the 8-bit scale that
				// ScaleSample takes for each sample.
				const uint8_t vol = VolumeFromWire(static_cast<int16_t>(data[0] | (data[1] << 8)));
				// The speaker accepts channels 1 and 2 alone; another number falls through to
				// false and the request is stalled. The microphone units ignore the channel
				// number.
				if (index == HEADSET_UNIT_SPEAKER && (cn == 1 || cn == 2))
					s->speaker_volume[cn - 1] = vol;
				else if (HeadsetIsMicUnit(index))
					s->mic_volume = vol;
				else
					return false;
				return true;
			}
			return false;
		}

		// GET requests of the feature units; the reply length, or -1.
		int HeadsetGetControl(HeadsetState* s, int brequest, int cs, int cn, int index, uint8_t* data)
		{
			const bool unit_known = (index == HEADSET_UNIT_SPEAKER || HeadsetIsMicUnit(index));
			// Settles the unit once, so the branches below can treat whatever is not the speaker
			// as the microphone.
			if (!unit_known)
				return -1;
			if (cs == HEADSET_CS_MUTE && brequest == HEADSET_GET_CUR)
			{
				data[0] = (index == HEADSET_UNIT_SPEAKER) ? s->speaker_mute : s->mic_mute;
				return 1;
			}
			if (cs == HEADSET_CS_VOLUME)
			{
				uint16_t v;
				switch (brequest)
				{
					// The current value is the one answer that depends on unit and channel. The
					// limits and the step that follow are the same for all three units.
					case HEADSET_GET_CUR:
						if (index == HEADSET_UNIT_SPEAKER)
						{
							if (cn != 1 && cn != 2)
								return -1;
							v = VolumeToWire(s->speaker_volume[cn - 1]);
						}
						else
						{
							v = VolumeToWire(s->mic_volume);
						}
						break;
					case HEADSET_GET_MIN:
						// USB audio volumes are signed counts of 1/256 dB, so the range runs from
						// just above -128 dB (0x8001) to +8 dB (0x0800) in steps of about 0.53 dB
						// (0x0088).
						v = 0x8001;
						break;
					case HEADSET_GET_MAX:
						v = 0x0800;
						break;
					case HEADSET_GET_RES:
						v = 0x0088;
						break;
					default:
						return -1;
				}
				data[0] = static_cast<uint8_t>(v);
				data[1] = static_cast<uint8_t>(v >> 8);
				return 2;
			}
			// A constant zero with no field behind it. Setting it is refused, because
			// HeadsetSetControl knows mute and volume and nothing else.
			if (cs == HEADSET_CS_UNIT1_9 && index == HEADSET_UNIT_SPEAKER && brequest == HEADSET_GET_CUR)
			{
				data[0] = 0;
				return 1;
			}
			return -1;
		}

		// Standard requests are settled first. The rest is split by request type: 0x21 and 0xA1
		// address units, 0x22 and 0xA2 address endpoints.
		void HeadsetOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			HeadsetState* s = HeadsetOf(dev);
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;

			// Assumed up front; each branch that refuses a request replaces it with Stall before
			// leaving.
			p->status = USBPacketStatus::Success;
			// Request 0x2101 with value 0x0201 and index 0x0100 splits into SET_CUR, volume,
			// channel 1 on the speaker unit.
			const int cs = (value >> 8) & 0xFF;
			const int cn = value & 0xFF;
			const int request_type = request >> 8;
			const int brequest = request & 0xFF;

			if (request_type == 0x21 && brequest == HEADSET_SET_CUR)
			{
				// A refused SET_CUR does not return here; it drops to the warning and the stall at
				// the end of the function.
				if (HeadsetSetControl(s, cs, cn, index, data))
					return;
			}
			else if (request_type == 0xA1 && brequest >= 0x81 && brequest <= 0x84)
			{
				const int ret = HeadsetGetControl(s, brequest, cs, cn, index, data);
				if (ret >= 0)
				{
					// The reply length is one byte for mute and two for volume, and it is how the
					// guest learns how much of the data buffer counts.
					p->actual_length = ret;
					return;
				}
				Console::Warning("headset: fail: get control\n");
				p->status = USBPacketStatus::Stall;
				return;
			}
			else if ((request_type == 0x22 && brequest == HEADSET_SET_CUR) ||
					 (request_type == 0xA2 && brequest == HEADSET_GET_CUR))
			{
				// For endpoint requests the index is the endpoint address, not a unit.
				if (cs == HEADSET_CS_SAMPLING_FREQ && (index == HEADSET_EP_SPEAKER || index == HEADSET_EP_MIC))
				{
					const bool speaker = (index == HEADSET_EP_SPEAKER);
					// A reference, so the read and the write below act on the same field for
					// whichever endpoint was chosen.
					uint32_t& rate = speaker ? s->speaker_rate : s->mic_rate;
					if (request_type == 0xA2)
					{
						SampleRateToWire(data, rate);
						p->actual_length = 3;
						return;
					}
					// The host device is told as well as the field, because HeadsetPlay and
					// HeadsetCapture hand over bare frames with no rate attached.
					rate = SampleRateFromWire(data);
					(speaker ? s->output : s->input)->SetSampleRate(rate);
					return;
				}
				p->status = USBPacketStatus::Stall;
				return;
			}
			else if (request_type == 0x22 || request_type == 0xA2)
			{
				// Takes the endpoint requests left over, such as GET_MIN (0xA282); the rate has a
				// current value to offer but no limits or step.
				p->status = USBPacketStatus::Stall;
				return;
			}

			Console::Warning("headset: fail: set control\n data:");
			p->status = USBPacketStatus::Stall;
		}

		void HeadsetPlay(HeadsetState* s, USBPacket* p)
		{
			// The altsetting array is indexed by interface number: 1 is the speaker, 2 the
			// microphone. Alternate 0 means the stream is closed, and the packet is left as it
			// came.
			const int alt = s->altsetting[1];
			if (alt == 0)
				return;
			const int in_channels = (alt == 2) ? 1 : 2;
			// At least one channel, so that a device reporting none cannot lead to an empty frame
			// layout.
			const int out_channels = std::max(s->output->GetChannels(), 1);
			const int size = std::max(p->size - p->actual_length, 0);
			// Whole frames of 16-bit samples. A full stereo packet of 192 bytes holds 48 frames;
			// bytes of an incomplete last frame are not taken.
			const uint32_t frames = static_cast<uint32_t>(size / (2 * in_channels));

			std::vector<int16_t> in(static_cast<size_t>(frames) * in_channels);
			usb_packet_copy(p, in.data(), in.size() * 2);
			// The copy has counted all its bytes as transferred. That is taken back here, and the
			// end of the function adds just the part the output device accepted.
			p->actual_length -= static_cast<int32_t>(in.size() * 2);

			s->playback_buffer.assign(static_cast<size_t>(frames) * out_channels, 0);
			for (uint32_t i = 0; i < frames; i++)
			{
				for (int c = 0; c < out_channels; c++)
				{
					// With equal channel counts each sample keeps its channel. Otherwise the first
					// channel goes to every output, so mono is heard on both sides and a
					// one-channel device plays the left side of a stereo stream.
					const int16_t sample = (in_channels == out_channels) ? in[i * in_channels + c] : in[i * in_channels];
					// Outputs beyond the second use the second volume, since the headset has two.
					s->playback_buffer[i * out_channels + c] = ScaleSample(sample, s->speaker_volume[std::min(c, 1)]);
				}
			}
			// Capped at what was offered, so the byte count below cannot exceed the data read. If
			// 40 of 48 stereo frames are accepted, 160 of the 192 bytes are reported.
			const uint32_t accepted = std::min(s->output->WriteFrames(s->playback_buffer.data(), frames), frames);
			p->actual_length += static_cast<int32_t>(accepted * in_channels * 2);
		}

		void HeadsetCapture(HeadsetState* s, USBPacket* p)
		{
			if (s->altsetting[2] == 0)
				return;
			uint32_t available = 0;
			// A device that cannot tell its queue length yields no samples; the packet goes back
			// without data.
			if (!s->input->QueuedFrames(&available))
				return;
			const int size = std::max(p->size - p->actual_length, 0);
			// Asks for no more than is queued and no more than fits. The guest's stream is mono,
			// two bytes per frame, so 96 bytes of room take up to 48 frames and a shorter queue
			// makes a shorter packet.
			const uint32_t want = std::min<uint32_t>(available, static_cast<uint32_t>(size / 2));
			const size_t channels = static_cast<size_t>(std::max(s->input->GetChannels(), 1));
			// A packet longer than the buffer grows it rather than overrunning it.
			if (s->capture_buffer.size() < want * channels)
				s->capture_buffer.resize(want * channels);
			// The cap keeps the loop below inside the part of the buffer sized for this request.
			const uint32_t got = std::min(s->input->ReadFrames(s->capture_buffer.data(), want), want);
			std::vector<int16_t> out(got);
			// Takes the first channel of each frame: with a two-channel host device the samples at
			// 0, 2, 4 and so on are used.
			for (uint32_t i = 0; i < got; i++)
				out[i] = ScaleSample(s->capture_buffer[i * channels], s->mic_volume);
			usb_packet_copy(p, out.data(), out.size() * 2);
		}

		void HeadsetOnData(USBDevice* dev, USBPacket* p)
		{
			HeadsetState* s = HeadsetOf(dev);
			// A packet without an endpoint becomes 0, which matches neither stream.
			const int ep = p->ep ? p->ep->nr : 0;
			switch (p->pid)
			{
				case USB_TOKEN_OUT:
					// OUT data for another endpoint is ignored without a stall, and the same goes
					// for IN below.
					if (ep == (HEADSET_EP_SPEAKER & 0x0F))
						HeadsetPlay(s, p);
					break;
				case USB_TOKEN_IN:
					if (ep == (HEADSET_EP_MIC & 0x0F))
						HeadsetCapture(s, p);
					break;
				default:
					p->status = USBPacketStatus::Stall;
					break;
			}
		}
	} // namespace

	const char* HeadsetDevice::Name() const
	{
		return "Logitech USB Headset";
	}

	const char* HeadsetDevice::TypeName() const
	{
		return "headset";
	}

	const char* HeadsetDevice::IconName() const
	{
		return "\xE2\x91\x90"; // U+2450
	}

	std::span<const SettingInfo> HeadsetDevice::Settings(uint32_t subtype) const
	{
		return s_headset_settings;
	}

	// Opens and starts the host devices before the descriptors are set up, so a failure there has
	// to stop them again. Returns null on that failure; otherwise the caller gets a device that
	// HeadsetDestroy will free.
	USBDevice* HeadsetDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		std::unique_ptr<HeadsetState> s = std::make_unique<HeadsetState>();
		const std::string input_name = USB::GetConfigString(si, port, TypeName(), "input_device_name", "");
		const std::string output_name = USB::GetConfigString(si, port, TypeName(), "output_device_name", "");
		const int32_t input_latency = HeadsetLatency(si, port, "input_latency");
		const int32_t output_latency = HeadsetLatency(si, port, "output_latency");

		if (!input_name.empty())
			s->input = m_host.CreateAudioDevice(AudioDirection::Capture, 1, input_name, input_latency);
		// Covers both an empty name and a host that could not open the device. This fallback is
		// what keeps the pointer from being null, which the rest of the code relies on without
		// testing.
		if (!s->input)
			s->input = std::make_unique<audiodev_noop::NoopAudioDevice>(AudioDirection::Capture, 1);
		if (!output_name.empty())
			s->output = m_host.CreateAudioDevice(AudioDirection::Playback, 2, output_name, output_latency);
		if (!s->output)
			s->output = std::make_unique<audiodev_noop::NoopAudioDevice>(AudioDirection::Playback, 2);

		// Sized from the channels the device reports, which need not be the number asked for: two
		// channels give 2 * 200 = 400 samples.
		s->capture_buffer.assign(static_cast<size_t>(std::max(s->input->GetChannels(), 1)) * HEADSET_BUFFER_FRAMES, 0);
		s->playback_buffer.assign(static_cast<size_t>(std::max(s->output->GetChannels(), 1)) * HEADSET_BUFFER_FRAMES, 0);
		// A device that does not start plays and records nothing; the headset still works for the guest.
		s->input->Start();
		s->output->Start();

		if (!usb_desc_init_full_speed(s.get(), s->desc, s->desc_dev, s_headset_dev_descriptor, s_headset_config,
				s_headset_strings))
		{
			s->input->Stop();
			s->output->Stop();
			return nullptr;
		}
		s->ops.on_control = HeadsetOnControl;
		s->ops.on_data = HeadsetOnData;
		s->ops.destroy = HeadsetDestroy;
		s->product_desc = "Logitech USB Headset";
		// Gives up ownership last, so that the early return above still frees the state through
		// the smart pointer.
		return s.release();
	}

	bool HeadsetDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		HeadsetState* s = HeadsetOf(dev);
		if (!sw.DoMarker("HeadsetDevice"))
			return false;

		// The rates pass through locals, so values from a damaged state can be checked before they
		// replace the live ones.
		uint32_t speaker_rate = s->speaker_rate;
		uint32_t mic_rate = s->mic_rate;
		// The sequence of these calls is the save-state layout for both directions; reordering or
		// dropping one makes existing states unreadable.
		sw.Do(&s->reserved0);
		sw.Do(&s->reserved1);
		sw.Do(&s->speaker_mute);
		sw.Do(&s->speaker_volume[0]);
		sw.Do(&s->speaker_volume[1]);
		sw.Do(&speaker_rate);
		sw.Do(&s->mic_mute);
		sw.Do(&s->mic_volume);
		sw.Do(&mic_rate);
		sw.Do(&s->mixer_mute);
		sw.Do(&s->mixer_volume[0]);
		sw.Do(&s->mixer_volume[1]);
		if (sw.HasError())
			return false;
		// Saving ends here; what follows checks and applies loaded values.
		if (sw.IsWriting())
			return true;

		if (speaker_rate > HEADSET_MAX_RATE || mic_rate > HEADSET_MAX_RATE)
		{
			Console::Error("(USB) Headset rates out of range in save state (%u and %u)", speaker_rate, mic_rate);
			return false;
		}
		s->speaker_rate = speaker_rate;
		s->mic_rate = mic_rate;
		// The host devices are not part of the state and still run at the rates from before the
		// load, so they are told the restored ones.
		s->output->SetSampleRate(s->speaker_rate);
		s->input->SetSampleRate(s->mic_rate);
		return true;
	}
} // namespace usb_mic
