// SDLFFDevice: a wheel's forces played on a host controller through SDL's haptic effects
// (constant, spring, damper, friction along the steering axis, and auto-centre). The device is
// chosen by the identifier of the wheel's "FFDevice" binding; the SDL input source must have it
// open. Effects are made once and run with infinite length until stopped. CPU thread only.
#pragma once

#include "core/USB/UsbPadFF.h"

#include <SDL.h>

#include <memory>
#include <string_view>

namespace usb_pad
{
	class SDLFFDevice final : public FFDevice
	{
	public:
		~SDLFFDevice() override;

		// None without the SDL source, without a joystick for the identifier or without haptics
		// on it (the last two are logged).
		static std::unique_ptr<FFDevice> Create(std::string_view identifier);

		void ApplyConstant(int32_t level) override;
		void ApplySpring(const ConditionParameters& params) override;
		void ApplyDamper(const ConditionParameters& params) override;
		void ApplyFriction(const ConditionParameters& params) override;
		void ApplyAutoCentre(int value) override;
		void StopEffect(int kind) override;

	private:
		struct Effect
		{
			SDL_HapticEffect effect{};
			int id = -1;
			bool running = false;
		};

		explicit SDLFFDevice(SDL_Haptic* haptic);
		void CreateEffects(std::string_view identifier);
		// Writes a condition effect's first axis, updates it and starts it when it is not running.
		void ApplyCondition(Effect& e, const ConditionParameters& params, const char* name);

		SDL_Haptic* m_haptic = nullptr;
		Effect m_constant;
		Effect m_spring;
		Effect m_damper;
		Effect m_friction;
		bool m_autocentre_supported = false;
	};
} // namespace usb_pad
