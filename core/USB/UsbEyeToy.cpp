// The USB camera: descriptors, the bridge and sensor register files, the I2C port, isochronous
// frame packets and the save-state section.

#include "core/USB/UsbEyeToy.h"

#include "core/USB/AudioDevice.h"
#include "core/USB/EyeToyV4L2.h"
#include "core/USB/USB.h"
#include "core/USB/USBDevice.h"
#include "core/USB/UsbHostServices.h"
#include "core/USB/UsbMic.h"

#include "common/Console.h"
#include "core/StateWrapper.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace usb_eyetoy
{
	namespace
	{
		// Emulates two USB cameras that share one device record and differ in descriptors, request
		// codes and frame headers. Vendor control requests read and write the bridge registers,
		// and certain writes reach the sensor registers behind them. The first data packet starts
		// the host video device; from then on each poll of the video endpoint carries the next
		// piece of the frame held in frame_data. The EyeToy also owns a microphone device that
		// answers its endpoint 2. Freeze keeps the registers and a partly sent frame, so streaming
		// can go on from the same byte.
		constexpr uint32_t EYETOY_SUBTYPE_EYETOY = 0;
		constexpr uint32_t EYETOY_SUBTYPE_CAPTURE_EYE = 1;

		// Register files hold 256 bytes so that any index byte stays inside; 255 are listed and saved.
		constexpr size_t EYETOY_REGISTER_FILE = 256;
		// The entry left out is index 255, which as a sensor address stands for no register.
		constexpr size_t EYETOY_SAVED_REGISTERS = 255;
		// 921600 bytes, a 640 x 480 picture at three bytes a pixel. It is also the limit given to
		// TakeFrame, whatever the format.
		constexpr size_t EYETOY_FRAME_BUFFER = 640 * 480 * 3;
		constexpr size_t EYETOY_HEADER = 16;
		constexpr size_t CAPTURE_EYE_HEADER = 9;
		constexpr int EYETOY_MIC_RATE = 16000;

		// Bridge registers.
		constexpr uint8_t R_WIDTH = 0x10; // width / 16
		constexpr uint8_t R_HEIGHT = 0x11; // height / 8
		constexpr uint8_t R_I2C_CONTROL_CAPTURE_EYE = 0x40;
		constexpr uint8_t R_I2C_WRITE_ADDRESS = 0x42;
		constexpr uint8_t R_I2C_READ_ADDRESS = 0x43;
		constexpr uint8_t R_I2C_DATA = 0x45;
		constexpr uint8_t R_I2C_CONTROL = 0x47;
		constexpr uint8_t R_LED = 0x71;
		constexpr uint8_t R_FORMAT = 0xA0;
		constexpr uint8_t FORMAT_MPEG = 0x42;
		constexpr uint8_t FORMAT_JPEG = 0x33;
		// I2C control values: commit a write, start a read, and the state a read needs first.
		constexpr uint8_t I2C_WRITE = 1;
		constexpr uint8_t I2C_READ_READY = 3;
		constexpr uint8_t I2C_READ = 5;
		// Sensor register 0x12: bit 7 resets the sensor, bit 6 mirrors the picture.
		constexpr uint8_t SENSOR_COMMON_CONTROL = 0x12;
		constexpr uint8_t SENSOR_RESET = 0x80;
		constexpr uint8_t SENSOR_MIRROR = 0x40;
		// Sensor writes to this address are dropped and reads from it give 0.
		constexpr uint8_t NO_SENSOR_REGISTER = 0xFF;

		// bmRequestType << 8 | bRequest of the vendor requests.
		constexpr int VENDOR_OUT = 0x40 << 8;
		// Or-ing in the request number gives the full code: 0xC000 | 0x01 = 0xC001 reads a
		// register on the EyeToy.
		constexpr int VENDOR_IN = 0xC0 << 8;

		// Reset values as runs: first index, byte count, the bytes.
		template <size_t N>
		constexpr std::array<uint8_t, EYETOY_REGISTER_FILE> EyeToyRegisterRuns(const uint8_t (&runs)[N])
		{
			// Value-initialised, so registers that no run mentions reset to 0.
			std::array<uint8_t, EYETOY_REGISTER_FILE> regs{};
			size_t i = 0;
			while (i < N)
			{
				// The run 0x1A, 2, 0x4F, 0x1D sets register 0x1A to 0x4F and 0x1B to 0x1D; i then
				// moves on by 2 + 2 = 4 to the next run.
				const size_t start = runs[i];
				const size_t count = runs[i + 1];
				for (size_t k = 0; k < count; k++)
					regs[start + k] = runs[i + 2 + k];
				i += 2 + count;
			}
			return regs;
		}

		constexpr uint8_t s_eyetoy_bridge_runs[] = {
			0x11, 6, 0x01, 0x27, 0x1D, 0x01, 0x01, 0x01,
			0x1A, 2, 0x4F, 0x1D,
			0x1D, 7, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x1A,
			0x30, 2, 0x08, 0x03,
			0x52, 1, 0x01,
			0x54, 1, 0x02,
			0x70, 9, 0x1F, 0x05, 0x06, 0x06, 0x14, 0x03, 0x04, 0x04, 0x06,
		};

		constexpr uint8_t s_capture_eye_bridge_runs[] = {
			0x00, 1, 0xC0,
			0x02, 1, 0xA8,
			0x0B, 1, 0x01,
			0x10, 2, 0x14, 0x1E,
			0x17, 1, 0x40,
			0x1B, 1, 0x44,
			0x21, 3, 0x08, 0x98, 0xFF,
			0x25, 1, 0x03,
			0x28, 3, 0x1E, 0x01, 0xF1,
			0x2C, 1, 0x01,
			0x30, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x50, 0x51, 0x52, 0x01,
			0x47, 2, 0x05, 0x3B,
			0x53, 1, 0xFF,
			0x55, 1, 0x01,
			0x57, 1, 0x21,
			0x59, 3, 0x02, 0x6D, 0x0E,
			0x5D, 1, 0x02,
			0x5F, 1, 0x11,
			0x62, 1, 0x0F,
			0x68, 3, 0x05, 0x04, 0x01,
			0x70, 1, 0xB4,
			0x72, 1, 0xFF,
			0x74, 1, 0xFF,
			0x77, 4, 0xFF, 0x03, 0x03, 0xFC,
			0x7C, 1, 0xFF,
			0x7F, 1, 0xFF,
			0x82, 1, 0xFF,
			0x84, 1, 0xFF,
			0x87, 1, 0xFF,
			0x8C, 1, 0x7F,
			0xA0, 6, 0x33, 0x04, 0x40, 0x40, 0x0C, 0x3F,
			0xA9, 1, 0x20,
			0xB1, 5, 0x0A, 0x0F, 0x1E, 0x2D, 0xFF,
			0xB7, 1, 0xFF,
			0xB9, 1, 0xFF,
			0xC1, 3, 0x01, 0x02, 0x03,
			0xC5, 3, 0x05, 0x02, 0x07,
			0xC9, 3, 0x09, 0x02, 0x0B,
			0xCD, 3, 0x0D, 0x02, 0x0F,
			0xD1, 3, 0x11, 0x02, 0x13,
			0xD5, 3, 0x15, 0x02, 0x17,
			0xD9, 3, 0x19, 0x02, 0x1B,
			0xDD, 9, 0x1D, 0x02, 0x1F, 0x50, 0x64, 0x82, 0x96, 0x82, 0x81,
			0xE7, 2, 0x01, 0x02,
			0xEA, 1, 0x10,
			0xF0, 7, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0,
		};

		constexpr uint8_t s_sensor_runs[] = {
			0x01, 7, 0x84, 0x84, 0x84, 0x34, 0x3E, 0x80, 0x8C,
			0x0A, 4, 0x76, 0x48, 0x7B, 0x5B,
			0x0F, 2, 0x98, 0x57,
			0x12, 3, 0x14, 0xA3, 0x04,
			0x17, 4, 0x1A, 0xBA, 0x03, 0xF3,
			0x1C, 2, 0x7F, 0xA2,
			0x1F, 10, 0x01, 0xC0, 0x80, 0x80, 0xDE, 0x10, 0x8A, 0xA2, 0xE2, 0x20,
			0x2C, 2, 0x88, 0x81,
			0x2F, 6, 0x94, 0x40, 0xA0, 0xC0, 0x16, 0x16,
			0x37, 1, 0x82,
			0x3D, 6, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
			0x48, 2, 0x01, 0x01,
			0x4F, 2, 0x01, 0x01,
			0x5E, 1, 0xCA,
			0x60, 10, 0x06, 0xE0, 0x88, 0x11, 0x89, 0x02, 0x55, 0x01, 0x7A, 0x04,
			0x6C, 3, 0x11, 0x01, 0x06,
			0x70, 1, 0x01,
			0x72, 4, 0x10, 0x50, 0x20, 0x02,
			0x77, 4, 0xF3, 0x80, 0x80, 0x80,
			0x7D, 4, 0x47, 0x27, 0x8A, 0x83,
			0x93, 5, 0x01, 0x01, 0x01, 0x01, 0x83,
			0x9E, 2, 0x1F, 0x1F,
			0xA8, 18, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
			0x01, 0x01,
			0xBE, 1, 0x82,
			0xC0, 22, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
			0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
			0xD7, 1, 0x7E,
			0xDC, 5, 0x01, 0x01, 0x01, 0x01, 0x01,
			0xE9, 1, 0x83,
			0xF0, 2, 0x75, 0x75,
		};

		// Expanded while compiling, so a run that reads past its table or writes past the 256
		// registers stops the build.
		constexpr std::array<uint8_t, EYETOY_REGISTER_FILE> s_eyetoy_bridge_reset = EyeToyRegisterRuns(s_eyetoy_bridge_runs);
		constexpr std::array<uint8_t, EYETOY_REGISTER_FILE> s_capture_eye_bridge_reset =
			EyeToyRegisterRuns(s_capture_eye_bridge_runs);
		constexpr std::array<uint8_t, EYETOY_REGISTER_FILE> s_sensor_reset = EyeToyRegisterRuns(s_sensor_runs);

		constexpr uint8_t s_eyetoy_dev_descriptor[] = {
			0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x4C, 0x05, 0x55, 0x01, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01,
		};

		constexpr uint8_t s_eyetoy_config_descriptor[] = {
			0x09, 0x02, 0xB4, 0x00, 0x03, 0x01, 0x00, 0x80, 0xFA,
			// Interface 0: the video stream, alternates 0-4.
			0x09, 0x04, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x00, 0x00, 0x01,
			0x09, 0x04, 0x00, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x80, 0x01, 0x01,
			0x09, 0x04, 0x00, 0x02, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x00, 0x02, 0x01,
			0x09, 0x04, 0x00, 0x03, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x00, 0x03, 0x01,
			0x09, 0x04, 0x00, 0x04, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x80, 0x03, 0x01,
			// Interface 1: audio control; header, microphone input terminal 1, streaming output terminal 2.
			0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
			0x09, 0x24, 0x01, 0x00, 0x01, 0x1E, 0x00, 0x01, 0x02,
			0x0C, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
			0x09, 0x24, 0x03, 0x02, 0x01, 0x01, 0x00, 0x01, 0x00,
			// Interface 2: audio streaming; alternate 1 is 16-bit mono PCM at 16000 Hz on endpoint 0x82.
			0x09, 0x04, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
			0x09, 0x04, 0x02, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00,
			0x07, 0x24, 0x01, 0x02, 0x01, 0x01, 0x00,
			0x0B, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, 0x01, 0x80, 0x3E, 0x00,
			0x09, 0x05, 0x82, 0x05, 0x28, 0x00, 0x01, 0x00, 0x00,
			0x07, 0x25, 0x01, 0x00, 0x00, 0x00, 0x00,
		};
		static_assert(sizeof(s_eyetoy_config_descriptor) == 180);

		constexpr uint8_t s_capture_eye_dev_descriptor[] = {
			0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0xA9, 0x05, 0x11, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
		};

		constexpr uint8_t s_capture_eye_config_descriptor[] = {
			0x09, 0x02, 0x89, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA,
			0x09, 0x04, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x00, 0x00, 0x01,
			0x09, 0x04, 0x00, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x21, 0x00, 0x01,
			0x09, 0x04, 0x00, 0x02, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x81, 0x00, 0x01,
			0x09, 0x04, 0x00, 0x03, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x01, 0x01, 0x01,
			0x09, 0x04, 0x00, 0x04, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x81, 0x01, 0x01,
			0x09, 0x04, 0x00, 0x05, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x01, 0x02, 0x01,
			0x09, 0x04, 0x00, 0x06, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0x01, 0x03, 0x01,
			0x09, 0x04, 0x00, 0x07, 0x01, 0xFF, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, 0x01, 0xC1, 0x03, 0x01,
		};
		static_assert(sizeof(s_capture_eye_config_descriptor) == 137);

		const char* const s_eyetoy_strings[] = {nullptr, "Sony corporation", "EyeToy USB camera Namtai"};
		constexpr size_t EYETOY_PRODUCT_STRING = 2;

		// The position in this list is the subtype number, so the order has to match the
		// EYETOY_SUBTYPE constants.
		const char* s_eyetoy_subtypes[] = {"Sony EyeToy", "Konami Capture Eye"};

		std::vector<std::pair<std::string, std::string>> EyeToyVideoDeviceChoices()
		{
			std::vector<std::pair<std::string, std::string>> choices;
			// Each name serves as both halves of the pair, so it is copied twice.
			for (std::string& name : linux_api::GetCaptureDeviceList())
				choices.emplace_back(name, name);
			return choices;
		}

		const SettingInfo s_eyetoy_settings[] = {
			{SettingInfo::Type::StringList, "device_name", "Video Device", "Selects the device to capture images from.",
				nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EyeToyVideoDeviceChoices, 1.0f},
			{SettingInfo::Type::StringList, "input_device_name", "Audio Device", "Selects the device to read audio from.",
				nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &usb_mic::GetInputAudioDevices, 1.0f},
			{SettingInfo::Type::Integer, "input_latency", "Audio Latency", "Specifies the latency to the host input device.",
				"100", "1", "1000", "1", "%dms", nullptr, nullptr, 1.0f},
		};

		const SettingInfo s_capture_eye_settings[] = {
			{SettingInfo::Type::StringList, "device_name", "Video Device", "Selects the device to capture images from.",
				nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EyeToyVideoDeviceChoices, 1.0f},
		};

		// The record of either camera. It owns the video device, the microphone and the frame
		// buffer; the subtype decides which tables and callbacks go with it.
		struct EyeToyState : USBDevice
		{
			USBDescriptorSet desc;
			USBDeviceInfo desc_dev;
			uint32_t subtype = 0;
			std::unique_ptr<VideoDevice> videodev;
			// Owned through a raw pointer and released through its own destroy callback. It stays
			// null for the Capture Eye.
			USBDevice* mic = nullptr;
			std::array<uint8_t, EYETOY_REGISTER_FILE> regs{};
			std::array<uint8_t, EYETOY_REGISTER_FILE> i2c_regs{};
			// 1 from the first data packet until EyeToyCloseVideo, whether or not the video device
			// could be opened.
			int32_t hw_camera_running = 0;
			// 0 between frames, otherwise the number of packets already sent for the current one.
			int32_t frame_step = 0;
			std::unique_ptr<uint8_t[]> frame_data;
			int32_t frame_size = 0;
			int32_t frame_offset = 0;
			// The LED byte last reported; -1 before the first write.
			int32_t last_led = -1;
		};

		EyeToyState* EyeToyGet(USBDevice* dev) { return static_cast<EyeToyState*>(dev); }

		void EyeToyResetRegisters(EyeToyState* s)
		{
			// Depends on the subtype, which therefore has to be set before the first reset.
			s->regs = (s->subtype == EYETOY_SUBTYPE_EYETOY) ? s_eyetoy_bridge_reset : s_capture_eye_bridge_reset;
			s->i2c_regs = s_sensor_reset;
		}

		void EyeToyResetMicrophone(EyeToyState* s)
		{
			// The Capture Eye has no microphone, and the callback may itself be null, so both are
			// checked.
			if (s->mic && s->mic->ops.on_reset)
				s->mic->ops.on_reset(s->mic);
		}

		void EyeToyOpenVideo(EyeToyState* s)
		{
			if (!s->hw_camera_running)
				return;
			int width, height, mirror;
			FrameFormat format;
			if (s->subtype == EYETOY_SUBTYPE_EYETOY)
			{
				// The registers count blocks: a width of 40 gives 40 * 16 = 640 pixels and a
				// height of 60 gives 60 * 8 = 480 lines.
				width = s->regs[R_WIDTH] * 16;
				height = s->regs[R_HEIGHT] * 8;
				// Any value other than the JPEG one is taken as MPEG.
				format = (s->regs[R_FORMAT] == FORMAT_JPEG) ? format_jpeg : format_mpeg;
				mirror = (s->i2c_regs[SENSOR_COMMON_CONTROL] & SENSOR_MIRROR) ? 1 : 0;
			}
			else
			{
				// The Capture Eye's picture is fixed, and its registers are not consulted.
				width = 320;
				height = 240;
				format = format_grey_blocks;
				mirror = 0;
			}
			Console::WriteLn("EyeToy : eyetoy_open(); hw=%d, w=%d, h=%d, fmt=%d, mirr=%d", s->hw_camera_running, width, height,
				static_cast<int>(format), mirror);
			// A failure is only logged. The running flag stays set, and the stream answers Nak for
			// as long as TakeFrame delivers nothing.
			if (s->videodev->Open(width, height, format, mirror) != 0)
				Console::Error("(Eyetoy) Failed to open video device");
		}

		void EyeToyCloseVideo(EyeToyState* s)
		{
			Console::WriteLn("EyeToy : eyetoy_close(); hw=%d", s->hw_camera_running);
			// Skips a camera that was never started, for example one destroyed before any data
			// packet. Clearing the flag lets the next data packet start the camera again.
			if (s->hw_camera_running)
			{
				s->hw_camera_running = 0;
				s->videodev->Close();
			}
		}

		// The first data packet of any kind starts the camera.
		void EyeToyStartOnFirstData(EyeToyState* s)
		{
			if (s->hw_camera_running)
				return;
			Console::WriteLn("EyeToy : initialization done; start the camera");
			// Set before the call, because EyeToyOpenVideo returns at once while the flag is 0.
			s->hw_camera_running = 1;
			EyeToyOpenVideo(s);
		}

		void EyeToyOnReset(USBDevice* dev)
		{
			EyeToyState* s = EyeToyGet(dev);
			// Only the registers and the microphone are reset; the video device and a frame in
			// progress are left alone.
			EyeToyResetRegisters(s);
			EyeToyResetMicrophone(s);
		}

		void EyeToyI2cWrite(EyeToyState* s)
		{
			const uint8_t address = s->regs[R_I2C_WRITE_ADDRESS];
			const uint8_t byte = s->regs[R_I2C_DATA];
			// The reset bit restores the whole sensor file and the written byte itself is not
			// stored: after 0x80 to register 0x12, that register holds its reset value.
			if (address == SENSOR_COMMON_CONTROL && (byte & SENSOR_RESET))
				s->i2c_regs = s_sensor_reset;
			else if (address != NO_SENSOR_REGISTER)
				s->i2c_regs[address] = byte;
			// Passed to the video device at once, since the sensor register is otherwise looked at
			// only when the video is opened.
			if (address == SENSOR_COMMON_CONTROL)
			{
				const bool mirror = (byte & SENSOR_MIRROR) != 0;
				s->videodev->SetMirrored(mirror);
				Console::WriteLn("EyeToy : mirroring %s", mirror ? "ON" : "OFF");
			}
		}

		void EyeToyI2cRead(EyeToyState* s)
		{
			const uint8_t address = s->regs[R_I2C_READ_ADDRESS];
			// The answer goes into the data register, where the guest fetches it with an ordinary
			// register read.
			s->regs[R_I2C_DATA] = (address == NO_SENSOR_REGISTER) ? 0 : s->i2c_regs[address];
		}

		// What a camera does as the guest writes byte v to bridge register reg (the register still
		// holds the old byte).
		void EyeToyRegisterWritten(EyeToyState* s, uint8_t reg, uint8_t v)
		{
			switch (reg)
			{
				case R_WIDTH:
					// Size writes are only logged here. The stored byte takes effect the next time
					// EyeToyOpenVideo reads the registers.
					Console::WriteLn("EyeToy : Image width : %d", v * 16);
					break;
				case R_HEIGHT:
					Console::WriteLn("EyeToy : Image height : %d", v * 8);
					break;
				case R_I2C_CONTROL:
					// A sensor read takes two control writes: with the address in 0x43 the guest
					// writes 3 and then 5, and the byte appears in 0x45. A 5 that does not follow
					// a 3 reads nothing.
					if (v == I2C_WRITE)
						EyeToyI2cWrite(s);
					else if (v == I2C_READ && s->regs[R_I2C_CONTROL] == I2C_READ_READY)
						EyeToyI2cRead(s);
					break;
				case R_LED:
					// Logs changes only. The initial -1 equals no byte value, so the first write
					// is logged even when it is 0.
					if (v != s->last_led)
					{
						s->last_led = v;
						Console::WriteLn("EyeToy : LED : %d", v != 0 ? 1 : 0);
					}
					break;
				case R_FORMAT:
					if (v == FORMAT_MPEG)
						Console::WriteLn("EyeToy : configured for MPEG format");
					else if (v == FORMAT_JPEG)
						Console::WriteLn("EyeToy : configured for JPEG format");
					else
						Console::WriteLn("EyeToy : configured for unknown format");
					// Writing the same format again leaves the running camera undisturbed.
					if (s->hw_camera_running && v != s->regs[R_FORMAT])
					{
						// Closing stops the hardware, so the next data packet opens the camera
						// again in the new format.
						Console::WriteLn("EyeToy : reinitialize the camera");
						EyeToyCloseVideo(s);
						EyeToyOpenVideo(s);
					}
					break;
				default:
					break;
			}
		}

		void CaptureEyeRegisterWritten(EyeToyState* s, uint8_t reg, uint8_t v)
		{
			// This camera's I2C control register is 0x40, not 0x47. Writes to the other registers
			// are stored by the caller and do nothing more.
			if (reg != R_I2C_CONTROL_CAPTURE_EYE)
				return;
			if (v == I2C_WRITE)
			{
				const uint8_t address = s->regs[R_I2C_WRITE_ADDRESS];
				// Sensor register 0x12 is an ordinary register here, with neither the reset nor
				// the mirroring of the EyeToy.
				if (address != NO_SENSOR_REGISTER)
					s->i2c_regs[address] = s->regs[R_I2C_DATA];
			}
			else if (v == I2C_READ && s->regs[R_I2C_CONTROL_CAPTURE_EYE] == I2C_READ_READY)
			{
				// The read address and data registers are the same on both cameras, so the
				// EyeToy's routine serves here too.
				EyeToyI2cRead(s);
			}
		}

		// The control requests as both cameras take them: the standard ones, then the bridge's
		// registers (the low byte of wIndex): the write request stores its byte once `written` has
		// seen it, the read request answers the register. Anything else stalls.
		void EyeToyControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data,
			int write_request, int read_request, void (*written)(EyeToyState* s, uint8_t reg, uint8_t v))
		{
			EyeToyState* s = EyeToyGet(dev);
			// A result of 0 or more means the request was dealt with, and its status must not be
			// overwritten below.
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;

			// Cut to one byte, so the index cannot leave the 256-entry file: a wIndex of 0x0143
			// means register 0x43.
			const uint8_t reg = static_cast<uint8_t>(index & 0xFF);
			p->status = USBPacketStatus::Success;
			if (request == write_request)
			{
				// Has to run before the store, because the handlers compare the new byte with the
				// old one. Stored first, a 5 would find a 5 instead of the 3 it needs, and a
				// sensor read or a change of format would never be noticed.
				written(s, reg, data[0]);
				s->regs[reg] = data[0];
				p->actual_length = 1;
			}
			else if (request == read_request)
			{
				// Reading a register has no side effects; a sensor byte was already fetched by the
				// control write.
				data[0] = s->regs[reg];
				p->actual_length = 1;
			}
			else
			{
				p->status = USBPacketStatus::Stall;
			}
		}

		void EyeToyOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			// The EyeToy writes a register with request 0x4001 and reads one with 0xC001.
			EyeToyControl(dev, p, request, value, index, length, data, VENDOR_OUT | 0x01, VENDOR_IN | 0x01,
				EyeToyRegisterWritten);
		}

		void CaptureEyeOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			// The request numbers differ from the EyeToy's: 0x4002 writes and 0xC003 reads.
			EyeToyControl(dev, p, request, value, index, length, data, VENDOR_OUT | 0x02, VENDOR_IN | 0x03,
				CaptureEyeRegisterWritten);
		}

		// A frame on the video endpoint, framed as both cameras do: the first packet carries `start`
		// and the frame's first bytes, the next ones the rest, and a packet with `end` alone closes
		// it. The packets with frame bytes leave their last `spare` bytes unused. NAK while no frame
		// is ready, or while a packet cannot hold `start` and the spare bytes (no frame is taken then).
		void EyeToyStreamFrame(EyeToyState* s, USBPacket* p, std::span<const uint8_t> start, std::span<const uint8_t> end,
			int spare)
		{
			// A negative size counts as empty, which keeps the sums below from going wrong.
			const int size = std::max(p->size, 0);
			const int head = static_cast<int>(start.size());
			if (s->frame_step == 0)
			{
				// With a 9-byte start and one spare byte, the packet needs at least 10 bytes.
				if (size < head + spare)
				{
					p->status = USBPacketStatus::Nak;
					return;
				}
				// The whole frame is copied into the device's buffer, so the later packets and a
				// save state do not depend on the video device.
				const int n = s->videodev->TakeFrame(s->frame_data.get(), EYETOY_FRAME_BUFFER);
				if (n <= 0)
				{
					p->status = USBPacketStatus::Nak;
					return;
				}
				s->frame_size = n;
				// The cast is needed because usb_packet_copy takes a plain void pointer.
				usb_packet_copy(p, const_cast<uint8_t*>(start.data()), start.size());
				// A 1000-byte frame in 384-byte packets, with a 16-byte start and no spare, goes
				// out as 16 + 368, then 384, then 248, and then the end packet.
				const int count = std::min(n, size - head - spare);
				usb_packet_copy(p, s->frame_data.get(), static_cast<size_t>(count));
				s->frame_offset = count;
				s->frame_step++;
			}
			else if (s->frame_offset < s->frame_size)
			{
				// With one spare byte a 257-byte packet takes at most 256 frame bytes. The second
				// limit stops the last piece at the end of the frame.
				const int count = std::min(std::max(size - spare, 0), s->frame_size - s->frame_offset);
				usb_packet_copy(p, s->frame_data.get() + s->frame_offset, static_cast<size_t>(count));
				s->frame_offset += count;
				s->frame_step++;
			}
			else
			{
				usb_packet_copy(p, const_cast<uint8_t*>(end.data()), end.size());
				// Back to 0, so the next poll takes a new frame.
				s->frame_step = 0;
			}
		}

		void EyeToyOnData(USBDevice* dev, USBPacket* p)
		{
			EyeToyState* s = EyeToyGet(dev);
			// Comes before the checks below, so an audio packet, or one that ends in a stall,
			// starts the camera too.
			EyeToyStartOnFirstData(s);
			if (p->pid != USB_TOKEN_IN)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			// A packet without an endpoint counts as endpoint 0 and is stalled below.
			const int ep = p->ep ? p->ep->nr : 0;
			if (ep == 2)
			{
				// Audio packets go to the microphone unchanged, and it sets their result. Without
				// one the guest is told that there is no data yet.
				if (s->mic && s->mic->ops.on_data)
					s->mic->ops.on_data(s->mic, p);
				else
					p->status = USBPacketStatus::Nak;
				return;
			}
			if (ep != 1)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}

			// The start and end headers: a marker, and the format (3 for JPEG, 1 otherwise) in byte 10.
			const uint8_t format = (s->regs[R_FORMAT] == FORMAT_JPEG) ? 3 : 1;
			// The bytes not listed are zero. Start and end differ only in the fourth byte, 0x50
			// against 0x51.
			uint8_t start[EYETOY_HEADER] = {0xFF, 0xFF, 0xFF, 0x50};
			uint8_t end[EYETOY_HEADER] = {0xFF, 0xFF, 0xFF, 0x51};
			start[10] = format;
			end[10] = format;
			EyeToyStreamFrame(s, p, start, end, 0);
		}

		void CaptureEyeOnData(USBDevice* dev, USBPacket* p)
		{
			EyeToyState* s = EyeToyGet(dev);
			EyeToyStartOnFirstData(s);
			if (p->pid != USB_TOKEN_IN || !p->ep || p->ep->nr != 1)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}

			// Start and end differ in the ninth byte, 0x28 against 0xA8, and the end carries two
			// bytes more.
			static constexpr uint8_t start[CAPTURE_EYE_HEADER] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28};
			static constexpr uint8_t end[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA8, 0x09, 0x07};
			// The last byte of every packet with frame bytes stays unused.
			EyeToyStreamFrame(s, p, start, end, 1);
		}

		void EyeToyDestroy(USBDevice* dev)
		{
			EyeToyState* s = EyeToyGet(dev);
			// Closes the stream while the video device still exists; the delete below then frees
			// that device and the frame buffer.
			EyeToyCloseVideo(s);
			if (s->mic && s->mic->ops.destroy)
				s->mic->ops.destroy(s->mic);
			s->mic = nullptr;
			// Deleted as EyeToyState, because USBDevice has no virtual destructor and the members
			// that own memory have to be released.
			delete s;
		}

		// The camera's microphone: a single 16 kHz microphone reading the camera's own
		// "input_device_name" and "input_latency" settings.
		USBDevice* EyeToyCreateMicrophone(UsbHostServices& host, SettingsInterface& si, uint32_t port)
		{
			return usb_mic::MicrophoneDevice::CreateDevice(host, si, port, 0, false, EYETOY_MIC_RATE, "webcam");
		}
	} // namespace

	const char* EyeToyWebCamDevice::Name() const
	{
		return "Webcam (EyeToy)";
	}

	const char* EyeToyWebCamDevice::TypeName() const
	{
		return "webcam";
	}

	const char* EyeToyWebCamDevice::IconName() const
	{
		return "\xE2\x8C\xBE"; // U+233E
	}

	std::span<const char*> EyeToyWebCamDevice::SubTypes() const
	{
		return s_eyetoy_subtypes;
	}

	std::span<const SettingInfo> EyeToyWebCamDevice::Settings(uint32_t subtype) const
	{
		switch (subtype)
		{
			// Audio settings are offered only for the EyeToy, the subtype that gets a microphone.
			case EYETOY_SUBTYPE_EYETOY:
				return s_eyetoy_settings;
			case EYETOY_SUBTYPE_CAPTURE_EYE:
				return s_capture_eye_settings;
			default:
				return {};
		}
	}

	USBDevice* EyeToyWebCamDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		// No descriptors, callbacks or registers exist for other subtypes.
		if (subtype > EYETOY_SUBTYPE_CAPTURE_EYE)
			return nullptr;
		// The EyeToy's microphone is a microphone device of its own type.
		if (!USB::DeviceRegistry::Get(USB::DEVTYPE_SINGSTAR))
			return nullptr;

		std::unique_ptr<VideoDevice> videodev = m_host.CreateVideoDevice();
		if (!videodev)
			return nullptr;
		videodev->SetDeviceName(USB::GetConfigString(si, port, TypeName(), "device_name", ""));

		EyeToyState* s = new EyeToyState();
		s->subtype = subtype;
		s->videodev = std::move(videodev);
		const bool eyetoy = (subtype == EYETOY_SUBTYPE_EYETOY);
		std::span<const uint8_t> dev_desc = s_capture_eye_dev_descriptor;
		std::span<const uint8_t> conf_desc = s_capture_eye_config_descriptor;
		if (eyetoy)
		{
			dev_desc = s_eyetoy_dev_descriptor;
			conf_desc = s_eyetoy_config_descriptor;
		}
		if (!usb_desc_init_full_speed(s, s->desc, s->desc_dev, dev_desc, conf_desc, s_eyetoy_strings))
		{
			// Neither the microphone nor a running stream exists yet, so a plain delete is enough;
			// it also frees the video device.
			delete s;
			return nullptr;
		}
		s->ops.on_reset = EyeToyOnReset;
		s->ops.on_control = eyetoy ? EyeToyOnControl : CaptureEyeOnControl;
		s->ops.on_data = eyetoy ? EyeToyOnData : CaptureEyeOnData;
		s->ops.destroy = EyeToyDestroy;
		if (eyetoy)
			s->mic = EyeToyCreateMicrophone(m_host, si, port);

		s->product_desc = s_eyetoy_strings[EYETOY_PRODUCT_STRING];
		EyeToyResetRegisters(s);
		EyeToyResetMicrophone(s);
		s->hw_camera_running = 0;
		// make_unique clears the buffer, so a state saved before the first frame holds zeros and
		// not stray memory.
		s->frame_data = std::make_unique<uint8_t[]>(EYETOY_FRAME_BUFFER);
		return s;
	}

	bool EyeToyWebCamDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		// The running flag is not part of the section. If the camera is idle when a state is
		// loaded, the next data packet starts it as usual.
		EyeToyState* s = EyeToyGet(dev);
		if (!sw.DoMarker("EYETOYState"))
			return false;
		sw.DoBytes(s->regs.data(), EYETOY_SAVED_REGISTERS);
		sw.DoBytes(s->i2c_regs.data(), EYETOY_SAVED_REGISTERS);
		sw.Do(&s->frame_step);
		// Stored in full whatever frame_size says, so the section has the same length in every
		// state.
		sw.DoBytes(s->frame_data.get(), EYETOY_FRAME_BUFFER);
		sw.Do(&s->frame_size);
		sw.Do(&s->frame_offset);
		if (sw.HasError())
			return false;
		// Later packets copy from frame_data + frame_offset up to frame_size, so values out of
		// range would reach outside the buffer. An offset equal to the size is valid: only the end
		// packet is still due.
		if (sw.IsReading() && (s->frame_size < 0 || static_cast<size_t>(s->frame_size) > EYETOY_FRAME_BUFFER ||
								  s->frame_offset < 0 || s->frame_offset > s->frame_size))
		{
			Console::Error("(USB) EyeToy frame length %d or bytes sent %d out of range in save state", s->frame_size,
				s->frame_offset);
			return false;
		}
		return true;
	}
} // namespace usb_eyetoy
