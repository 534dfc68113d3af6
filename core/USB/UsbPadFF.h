// Force feedback of the wheels: the console's 7-byte output reports in the classic force-feedback
// command format, the per-slot bookkeeping the wheel keeps in its save state, and the host device
// the decoded forces go to. The decoder drives only the FFDevice interface; the host device is
// made by a factory that the layer owning the host input installs (the SDL one plays the forces as
// haptic effects). CPU thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace usb_pad
{
	struct PadDeviceState;

	// What the decoder keeps per force slot (slots 1-4 at indexes 0-3); saved with the wheel.
	struct FFSlotState
	{
		uint8_t force_type[4] = {};
		uint8_t constant_level[4] = {};
		uint8_t reserved[33] = {};
	};
	static_assert(sizeof(FFSlotState) == 41);

	// Force types of a download command (byte 1).
	enum FFForceType : uint8_t
	{
		FTYPE_CONSTANT = 0x00,
		FTYPE_SPRING = 0x01,
		FTYPE_DAMPER = 0x02,
		FTYPE_AUTO_CENTER_SPRING = 0x03,
		FTYPE_VARIABLE = 0x08,
		FTYPE_HIGH_RESOLUTION_SPRING = 0x0B,
		FTYPE_HIGH_RESOLUTION_DAMPER = 0x0C,
		FTYPE_FRICTION = 0x0E,
	};

	// Effect kinds StopEffect takes.
	enum FFEffectKind : int
	{
		EFFECT_CONSTANT = 0,
		EFFECT_SPRING = 1,
		EFFECT_DAMPER = 2,
		EFFECT_FRICTION = 3,
	};

	// A condition effect (spring, damper, friction) in the host's 16-bit ranges.
	struct ConditionParameters
	{
		int32_t center = 0;
		int32_t deadband = 0;
		int32_t left_coeff = 0;
		int32_t right_coeff = 0;
		int32_t left_saturation = 0;
		int32_t right_saturation = 0;

		bool operator==(const ConditionParameters&) const = default;
	};

	// Where a wheel's forces go; owned by the wheel.
	class FFDevice
	{
	public:
		virtual ~FFDevice();

		virtual void ApplyConstant(int32_t level) = 0;
		virtual void ApplySpring(const ConditionParameters& params) = 0;
		virtual void ApplyDamper(const ConditionParameters& params) = 0;
		virtual void ApplyFriction(const ConditionParameters& params) = 0;
		// Strength 0-100.
		virtual void ApplyAutoCentre(int value) = 0;
		// One of FFEffectKind; other values are ignored.
		virtual void StopEffect(int kind) = 0;

		// Restart the constant effect on every constant command (some wheels drop it now and then).
		bool dropout_workaround = false;
	};

	// Makes the force-feedback device of a host device identifier, or none (the factory logs why).
	using FFDeviceFactory = std::unique_ptr<FFDevice> (*)(std::string_view identifier);
	// Installed by the host input layer; until then (or after null) no wheel gets a device.
	void SetFFDeviceFactory(FFDeviceFactory factory);
	std::unique_ptr<FFDevice> CreateFFDevice(std::string_view identifier);

	// Interprets one output report (7 bytes) of a wheel; `dfp` is set for the Driving Force Pro
	// report types. Nothing happens without a force-feedback device.
	void DecodeForceFeedbackCommand(PadDeviceState* s, const uint8_t* data, bool dfp);

	// The 8-bit force level as a signed 16-bit level (0x80 and 0x7F are 0).
	int32_t FFLevelFrom8Bit(uint8_t level);
} // namespace usb_pad
