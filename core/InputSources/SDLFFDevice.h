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
	// The SDL haptic calls the device makes. SDL's own unless another set is installed (a haptic
	// device that SDL cannot provide here, for instance one that records what it is asked).
	struct SDLHapticCalls
	{
		SDL_Haptic* (*open_from_joystick)(SDL_Joystick* joystick);
		unsigned int (*query)(SDL_Haptic* haptic);
		int (*new_effect)(SDL_Haptic* haptic, SDL_HapticEffect* effect);
		int (*update_effect)(SDL_Haptic* haptic, int effect, SDL_HapticEffect* data);
		int (*run_effect)(SDL_Haptic* haptic, int effect, Uint32 iterations);
		int (*stop_effect)(SDL_Haptic* haptic, int effect);
		void (*destroy_effect)(SDL_Haptic* haptic, int effect);
		int (*set_autocenter)(SDL_Haptic* haptic, int autocenter);
		void (*close)(SDL_Haptic* haptic);
	};

	class SDLFFDevice final : public FFDevice
	{
	public:
		~SDLFFDevice() override;

		// Null restores SDL's own calls. Devices already made keep the set they were made with.
		static void SetHapticCalls(const SDLHapticCalls* calls);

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

		SDLFFDevice(const SDLHapticCalls& calls, SDL_Haptic* haptic);
		void CreateEffects(std::string_view identifier);
		// Writes a condition effect's first axis, updates it and starts it when it is not running.
		void ApplyCondition(Effect& e, const ConditionParameters& params, const char* name);

		const SDLHapticCalls& m_calls;
		SDL_Haptic* m_haptic = nullptr;
		Effect m_constant;
		Effect m_spring;
		Effect m_damper;
		Effect m_friction;
		bool m_autocentre_supported = false;
	};
} // namespace usb_pad
