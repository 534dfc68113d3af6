// A controller source of the tests' own in the SDL slot of the input manager, so captured keys have
// text: "Test-<device>/Button<n>" for buttons, "Test-<device>/<+|-|Full>Axis<n>" for axes (the sign
// or "Full" by modifier), with "~" after an inverted axis. Its display form is "Test-<device> ..." and
// its icon form "[B<n>]" for buttons (axes have none).
#pragma once

#include "core/Input/InputManager.h"
#include "core/Input/InputSource.h"
#include "tests/support/TestInputSources.h"

#include <fmt/format.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace InputBindingTestSupport
{
	class TestInputSource final : public InputSource
	{
	public:
		static InputBindingKey Button(uint32_t n) { return ButtonKey(InputSourceType::SDL, 0, n); }
		static InputBindingKey Axis(uint32_t n) { return AxisKey(InputSourceType::SDL, 0, n); }

		// Puts a source into the input manager (taken out again by InputManager::Shutdown).
		static void Install() { TestInputSources::SetInputSource(InputSourceType::SDL, std::make_unique<TestInputSource>()); }

		// No device behind it: settings, shutdown, polling and motors have nothing to act on, so those
		// calls do nothing.
		bool Initialize(SettingsInterface&, std::unique_lock<std::recursive_mutex>&) override { return true; }
		void ApplySettings(SettingsInterface&, std::unique_lock<std::recursive_mutex>&) override {}
		bool RescanDevices() override { return false; }
		void Shutdown() override {}
		bool IsInitialized() const override { return true; }
		void Poll() override {}

		std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) override
		{
			if (device != "Test-0")
				return std::nullopt;
			const auto number = [](std::string_view text) -> std::optional<uint32_t> {
				uint32_t n = 0;
				const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
				return (ec == std::errc() && end == text.data() + text.size()) ? std::optional<uint32_t>(n) : std::nullopt;
			};
			if (binding.starts_with("Button"))
			{
				const std::optional<uint32_t> n = number(binding.substr(6));
				return n.has_value() ? std::optional<InputBindingKey>(Button(*n)) : std::nullopt;
			}
			InputBindingKey key = {};
			bool invert = false;
			if (binding.ends_with("~"))
			{
				invert = true;
				binding.remove_suffix(1);
			}
			InputModifier modifier = InputModifier::Plain;
			if (binding.starts_with("+"))
				binding.remove_prefix(1);
			else if (binding.starts_with("-"))
			{
				modifier = InputModifier::Negate;
				binding.remove_prefix(1);
			}
			else if (binding.starts_with("Full"))
			{
				modifier = InputModifier::FullAxis;
				binding.remove_prefix(4);
			}
			if (!binding.starts_with("Axis"))
				return std::nullopt;
			const std::optional<uint32_t> n = number(binding.substr(4));
			if (!n.has_value())
				return std::nullopt;
			key = Axis(*n);
			key.modifier = modifier;
			key.invert = invert ? 1 : 0;
			return key;
		}

		std::string KeyToString(InputBindingKey key, bool display, bool) override
		{
			if (key.source_type != InputSourceType::SDL)
				return {};
			const char separator = display ? ' ' : '/';
			const uint32_t device = key.source_index;
			const uint32_t number = key.data;
			if (key.source_subtype == InputSubtype::Button)
				return fmt::format("Test-{}{}Button{}", device, separator, number);
			if (key.source_subtype != InputSubtype::Axis)
				return {};
			const char* const modifier = (key.modifier == InputModifier::FullAxis) ? "Full" :
										 (key.modifier == InputModifier::Negate) ? "-" :
																				   "+";
			return fmt::format(
				"Test-{}{}{}Axis{}{}", device, separator, modifier, number, key.invert ? "~" : "");
		}

		std::string KeyToIcon(InputBindingKey key) override
		{
			const uint32_t number = key.data;
			return (key.source_subtype == InputSubtype::Button) ? fmt::format("[B{}]", number) : std::string();
		}

		std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return {{"Test-0", "Test Pad"}}; }
		std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
		bool GetGenericBindingMapping(std::string_view, std::vector<std::pair<GenericInputBinding, std::string>>*) override
		{
			return false;
		}
		InputLayout GetDeviceLayout(uint32_t) override { return InputLayout::Unknown; }
		void SetMotorState(InputBindingKey, float) override {}
	};
	// Whether a capture listens to the input: the release of a button no one pressed or bound is
	// taken by a capture (and changes nothing in it), and by nothing else.
	inline bool CaptureListens()
	{
		return InputManager::DispatchInputEvent(TestInputSource::Button(63), 0.0f);
	}
} // namespace InputBindingTestSupport
