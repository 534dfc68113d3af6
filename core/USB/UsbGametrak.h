// The Gametrak ("Gametrak"): two tethered position sensors (X, Y and Z each) and a foot pedal. The
// console opens with a challenge exchange, and the device marks every report with key bits that
// follow from it.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>

namespace usb_pad
{
	inline constexpr int GAMETRAK_REPORT_SIZE = 16;

	// The challenge exchange. A 2-byte output report whose first byte is the start marker starts
	// it: the key becomes the second byte in bits 16-23. Each 2-byte output report whose second byte
	// equals bits 16-23 of the key moves the key one step on (the start report itself included);
	// the console's next challenge byte is then bits 16-23 of the new key, and the reports carry
	// bits 16-21. One step of the schedule is a 32-bit linear congruential step:
	// key * 1664525 + 1013904223 (mod 2^32).
	inline constexpr uint8_t GAMETRAK_START_MARKER = 0xA5;
	uint32_t GametrakNextKey(uint32_t key);

	struct GametrakState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;

		int32_t port = 0;
		// Set once the "Gametrak" report went out; cleared by the console's "Gametrak" report.
		uint8_t handshake_started = 0;
		uint32_t key = 0;
		bool invert_x = false;
		bool invert_y = false;
		bool invert_z = false;
		uint16_t limit_z = 4095;
		// Monotonic time of the last report log line, in nanoseconds.
		uint64_t last_log_ns = 0;
		// LX, LY, LZ, RX, RY, RZ as 16-bit little-endian words (value in bits 1-15, key bit in bit
		// 0), byte 12 with the pedal in bit 4, bytes 13-15 zero.
		uint8_t report[GAMETRAK_REPORT_SIZE] = {};
	};

	class GametrakDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		float GetBindingValue(const USBDevice* dev, uint32_t bind_index) const override;
		void SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
		void UpdateSettings(USBDevice* dev, SettingsInterface& si) const override;
	};
} // namespace usb_pad
