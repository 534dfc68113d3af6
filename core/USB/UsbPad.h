// The wheel device type ("Pad"): four force-feedback steering wheels as HID devices. Host inputs
// (steering halves, pedals, d-pad, buttons) become the 8-byte input report of the emulated model,
// with the steering's dead zone, response curve and smoothing applied; output reports are
// force-feedback commands (UsbPadFF.h).
//
// The record and its report builder are shared: other HID pads (drum kit, Keyboardmania, ...)
// derive from PadDevice, give their own report type and descriptors through CreatePadDevice and
// inherit binding input and read-back, control and data handling, reset, settings and save state.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"
#include "core/USB/UsbPadFF.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace usb_pad
{
	// Layout of the input report; for the wheels it is the subtype.
	enum PadReportType : uint32_t
	{
		WT_DRIVING_FORCE = 0,
		WT_DRIVING_FORCE_PRO = 1,
		WT_DRIVING_FORCE_PRO_1102 = 2,
		WT_GT_FORCE = 3,
		WT_ROCKBAND1_DRUMKIT = 4,
		WT_SEAMIC = 5,
		WT_KEYBOARDMANIA_CONTROLLER = 6,
		WT_COUNT,
	};

	// D-pad flags of PadDeviceState::dpad_flags (and of the other pads that use the hat rule).
	inline constexpr uint8_t PAD_DPAD_LEFT = 1 << 0;
	inline constexpr uint8_t PAD_DPAD_RIGHT = 1 << 1;
	inline constexpr uint8_t PAD_DPAD_UP = 1 << 2;
	inline constexpr uint8_t PAD_DPAD_DOWN = 1 << 3;

	// The hat value of a set of d-pad flags: 0 up, then clockwise in eighths, 8 centred. Opposite
	// directions resolve to up (up and down) or right (left and right).
	uint8_t HatFromDPad(uint8_t dpad_flags);

	// The steering centre (also the full travel to each side) of a report type.
	int16_t PadSteeringCentre(PadReportType type);

	// The device record of every pad of this family.
	struct PadDeviceState : USBDevice
	{
		PadDeviceState();
		~PadDeviceState();

		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;
		// What GET_DESCRIPTOR for the HID report descriptor serves (empty: a 0-byte reply).
		std::span<const uint8_t> report_descriptor;

		int32_t port = 0;
		PadReportType type = WT_DRIVING_FORCE;
		int16_t steering_centre = 511;
		// Largest change of the reported steering per update; 0xFFFF: unlimited.
		uint16_t steering_step = 0xFFFF;
		int32_t steering_deadzone = 0;
		// 0 off, 1 low, 2 medium, 3 high.
		int16_t steering_curve = 0;
		// Processed amounts of the two steering bindings, 0..centre.
		int16_t steering_left = 0;
		int16_t steering_right = 0;
		uint8_t dpad_flags = 0;
		uint8_t hat = 8;
		// Current steering, 0..2 * centre.
		uint16_t steering = 511;
		// Set to the centre at creation and kept in save states; nothing else reads it.
		uint16_t reserved_word = 511;
		// Bit n is binding 8 + n.
		uint32_t buttons = 0;
		// 255 released, 0 fully pressed.
		uint8_t throttle = 255;
		uint8_t brake = 255;

		// The host device identifier of the "FFDevice" binding and the device made for it.
		std::string ff_device_name;
		std::unique_ptr<FFDevice> ff_device;
		FFSlotState ff_slots;
		// The "FfbDropoutWorkaround" setting, given to every device made for the name (also when
		// its host device comes back).
		bool ff_dropout_workaround = false;
	};

	// Descriptors a pad is created with; the bytes and strings must outlive the device.
	struct PadDescriptors
	{
		std::span<const uint8_t> device; // 18 bytes
		std::span<const uint8_t> config;
		// Indexed by string index; entry 0 is never served.
		std::span<const char* const> strings;
		// Empty: the built-in report descriptor of the report type (every type has one; the drum
		// kit's and the Seamic's are empty replies).
		std::span<const uint8_t> report;
	};

	class PadDevice : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const char*> SubTypes() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;

		float GetBindingValue(const USBDevice* dev, uint32_t bind_index) const override;
		void SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
		void UpdateSettings(USBDevice* dev, SettingsInterface& si) const override;
		void InputDeviceConnected(USBDevice* dev, std::string_view identifier) const override;
		void InputDeviceDisconnected(USBDevice* dev, std::string_view identifier) const override;

	protected:
		// Makes the record of a report type on the given descriptors with the pad's callbacks, and
		// reads the settings under this type's TypeName(); null when the descriptors do not parse.
		PadDeviceState* CreatePadDevice(SettingsInterface& si, uint32_t port, PadReportType type,
			const PadDescriptors& descriptors) const;
		// The same on a record the caller made (a pad that keeps more than the pad record); false
		// when the descriptors do not parse, and the caller deletes the record.
		bool InitPadDevice(PadDeviceState* s, SettingsInterface& si, uint32_t port, PadReportType type,
			const PadDescriptors& descriptors) const;
	};

	// What a bus reset does to the pad record: the reported steering back to the centre, the
	// force-feedback slots cleared.
	void PadResetState(PadDeviceState* s);

	// The input report of the record's report type into `buf` (at most `size` bytes, the rest of
	// the 8-byte report cut); the number of bytes written. Applies the steering update first.
	int PadBuildReport(PadDeviceState* s, uint8_t* buf, int size);
} // namespace usb_pad
