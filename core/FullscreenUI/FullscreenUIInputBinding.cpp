// Input binding rows and the capture of a host input for one of them.
//
// A row shows the binding text of one key. A click begins a capture: the input manager's intercept
// hook then sees every host input event (on whatever thread delivers it) until an input, or a chord of
// inputs held together, is pressed and released; the capture window counts down five seconds meanwhile.
//
// Locks: the input manager calls the hook holding its hook mutex, and the hook takes the settings
// lock. So the GS thread never installs or removes the hook while it holds the settings lock (rows are
// drawn under it): a row only asks for a capture, and the render step's DrawInputBindingWindow, which
// runs after the settings window let the lock go, installs the hook in the same frame. The hook keeps
// the capture state under the settings lock and leaves a finished binding for the GS thread, which
// writes it into the store being edited (a game's store is the GS thread's own: it may be closed or
// replaced at any time there) and marks it changed.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"
#include "common/Timer.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Input/InputManager.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::LayoutScale;

	constexpr double INPUT_BINDING_TIMEOUT_SECONDS = 5.0;

	// An input seen during the capture: the first value it reported and the lowest since.
	struct BindingValueRange
	{
		InputBindingKey key;
		float initial;
		float minimum;
	};

	// A capture's binding, left by the hook for the GS thread to write.
	struct FinishedBinding
	{
		std::string section;
		std::string key;
		std::string text;
		bool game = false;
	};

	// What the hook works on; guarded by the settings lock while a hook is installed. The type is
	// also read without the lock (the render step asks whether a capture runs).
	std::atomic<InputBindingInfo::Type> s_binding_type{InputBindingInfo::Type::Unknown};
	std::string s_binding_section;
	std::string s_binding_key;
	std::string s_binding_display_name;
	bool s_binding_game = false;
	std::vector<InputBindingKey> s_new_bindings;
	std::vector<BindingValueRange> s_value_ranges;
	std::optional<FinishedBinding> s_finished_binding;

	// GS thread only: a capture a row asked for, not started yet, and what the window shows of the
	// running one (copies taken when it began).
	struct RequestedCapture
	{
		InputBindingInfo::Type type;
		std::string section;
		std::string key;
		std::string display_name;
		bool game;
	};
	std::optional<RequestedCapture> s_requested_capture;
	std::string s_window_section;
	std::string s_window_display_name;
	uint64_t s_capture_start = 0;
	bool s_hook_installed = false;

	// The settings lock is held (or no hook is installed).
	void ClearCaptureState()
	{
		s_binding_type.store(InputBindingInfo::Type::Unknown);
		s_binding_section.clear();
		s_binding_key.clear();
		s_binding_display_name.clear();
		s_binding_game = false;
		s_new_bindings.clear();
		s_value_ranges.clear();
	}

	// Two keys name the same input when they differ only in modifier, invert and migration bits.
	bool IsSameInput(const InputBindingKey& a, const InputBindingKey& b)
	{
		return a.MaskDirection() == b.MaskDirection();
	}

	InputInterceptHook::CallbackResult CaptureHook(InputBindingKey key, float value)
	{
		using InputInterceptHook::CallbackResult;
		if (s_binding_type.load() == InputBindingInfo::Type::Unknown)
			return CallbackResult::StopProcessingEvent;

		auto lock = Host::GetSettingsLock();
		const InputBindingInfo::Type type = s_binding_type.load();
		if (type == InputBindingInfo::Type::Unknown)
			return CallbackResult::StopProcessingEvent;

		float initial = value;
		float minimum = value;
		bool seen = false;
		for (BindingValueRange& range : s_value_ranges)
		{
			if (range.key == key)
			{
				range.minimum = std::min(range.minimum, value);
				initial = range.initial;
				minimum = range.minimum;
				seen = true;
				break;
			}
		}
		if (!seen)
			s_value_ranges.push_back({key, value, value});

		// An axis that rests high (a trigger reporting -1..1 from 1) is bound by pulling it down.
		const bool reversed = (key.source_subtype == InputSubtype::Axis) && (initial > 0.5f);

		for (InputBindingKey& listed : s_new_bindings)
		{
			if (!IsSameInput(listed, key))
				continue;

			if (reversed)
			{
				// Not back within a quarter of where it started: still held.
				if ((initial - value) > 0.25f)
					return CallbackResult::StopProcessingEvent;
				if (minimum <= -0.5f)
					listed.modifier = InputModifier::FullAxis;
			}
			else if (std::abs(value) >= 0.5f)
			{
				return CallbackResult::StopProcessingEvent;
			}

			// The first release of a captured input ends the capture with everything held so far.
			FinishedBinding finished;
			finished.section = s_binding_section;
			finished.key = s_binding_key;
			finished.text = InputManager::ConvertInputBindingKeysToString(type, s_new_bindings.data(), s_new_bindings.size());
			finished.game = s_binding_game;
			s_finished_binding = std::move(finished);
			ClearCaptureState();
			return CallbackResult::RemoveHookAndStopProcessingEvent;
		}

		if (reversed)
		{
			if (std::abs(value) < 0.5f)
			{
				InputBindingKey bound = key;
				bound.modifier = InputModifier::Plain;
				bound.invert = 1;
				s_new_bindings.push_back(bound);
			}
		}
		else if (std::abs(value) >= 0.5f)
		{
			InputBindingKey bound = key;
			bound.invert = 0;
			bound.modifier = (value < 0.0f) ? InputModifier::Negate : InputModifier::Plain;
			s_new_bindings.push_back(bound);
		}
		return CallbackResult::StopProcessingEvent;
	}

	// GS thread: writes a binding the hook finished into the store being edited.
	void WriteFinishedBinding()
	{
		auto lock = Host::GetSettingsLock();
		if (!s_finished_binding.has_value())
			return;
		const FinishedBinding finished = std::move(*s_finished_binding);
		s_finished_binding.reset();
		SettingsInterface* const si = GetEditingSettingsInterface(finished.game);
		si->SetStringValue(finished.section.c_str(), finished.key.c_str(), finished.text.c_str());
		SetSettingsChanged(si);
	}

	// GS thread, settings lock not held: removes the hook of a running capture.
	void StopCaptureHook()
	{
		if (!s_hook_installed)
			return;
		InputManager::RemoveHook();
		s_hook_installed = false;
		auto lock = Host::GetSettingsLock();
		ClearCaptureState();
	}

	// GS thread, settings lock not held: starts the capture a row asked for.
	void StartRequestedCapture()
	{
		if (!s_requested_capture.has_value())
			return;
		RequestedCapture request = std::move(*s_requested_capture);
		s_requested_capture.reset();

		// A running capture is dropped, after what it may have finished meanwhile is kept.
		StopCaptureHook();
		WriteFinishedBinding();

		{
			auto lock = Host::GetSettingsLock();
			ClearCaptureState();
			s_binding_section = std::move(request.section);
			s_binding_key = std::move(request.key);
			s_binding_display_name = std::move(request.display_name);
			s_binding_game = request.game;
			s_binding_type.store(request.type);
		}
		InputManager::SetHook(&CaptureHook);
		s_hook_installed = true;
	}

	void DrawCaptureWindow(double remaining)
	{
		const std::string title = fmt::format("\uF11B {}", Tr("Set Input Binding"));
		ImGui::SetNextWindowSize(ImVec2(std::ceil(LayoutScale(500.0f)), 0.0f));
		ImGui::SetNextWindowPos(
			ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Always,
			ImVec2(0.5f, 0.5f));
		ImGui::OpenPopup(title.c_str());

		ImGuiFullscreenText::PushFont(ImGuiFullscreen::TitleFont);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, std::ceil(LayoutScale(8.0f)));
		ImGui::PushStyleVar(
			ImGuiStyleVar_WindowPadding, ImVec2(std::ceil(LayoutScale(20.0f)), std::ceil(LayoutScale(20.0f))));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleVar(
			ImGuiStyleVar_FramePadding, ImVec2(std::ceil(LayoutScale(15.0f)), std::ceil(LayoutScale(10.0f))));

		if (ImGui::BeginPopupModal(title.c_str(), nullptr,
				ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNav))
		{
			ImGui::TextWrapped(Tr("Setting %s binding %s."), s_window_section.c_str(), s_window_display_name.c_str());
			ImGui::TextUnformatted(Tr("Push a controller button or axis now."));
			ImGui::NewLine();
			ImGui::Text(Tr("Timing out in %.0f seconds..."), remaining);
			ImGui::EndPopup();
		}

		ImGui::PopStyleVar(4);
		ImGuiFullscreenText::PopFont();
	}
} // namespace

void FullscreenUI::DrawInputBindingButton(SettingsInterface* si, InputBindingInfo::Type type, const char* section,
	const char* key, const char* display_name, const char* icon_name, bool show_type)
{
	const std::string id = fmt::format("{}/{}", section, key);

	std::string value;
	if (!si->GetStringValue(section, key, &value))
		value.clear();
	if (value.size() > 255)
		value.resize(255);

	size_t ampersands = 0;
	for (const char c : value)
		ampersands += (c == '&') ? 1 : 0;
	const bool two_lines = ampersands > 1;

	std::string title;
	if (!show_type)
		title = display_name;
	else if (icon_name)
		title = fmt::format("{} {}", icon_name, display_name);
	else
	{
		const char* glyph = nullptr;
		switch (type)
		{
			case InputBindingInfo::Type::Button:
				glyph = "\uF192";
				break;
			case InputBindingInfo::Type::Axis:
			case InputBindingInfo::Type::HalfAxis:
				glyph = "\uF140";
				break;
			case InputBindingInfo::Type::Motor:
				glyph = "\u221A";
				break;
			case InputBindingInfo::Type::Macro:
				glyph = "\u235C";
				break;
			default:
				break;
		}
		title = glyph ? fmt::format("{} {}", glyph, display_name) : std::string(display_name);
	}

	std::string shown = value;
	InputManager::PrettifyInputBinding(shown, !two_lines);
	if (shown.empty())
		shown = two_lines ? Tr("No Binding") : Tr("-");

	bool hovered = false;
	bool clear = false;
	if (Widgets().InputBindingRow(id.c_str(), title.c_str(), shown.c_str(), two_lines, &hovered, &clear))
	{
		BeginInputBinding(si, type, section, key, display_name);
	}
	else if (clear)
	{
		si->DeleteValue(section, key);
		SetSettingsChanged(si);
	}
	else if (hovered)
	{
		const char* glyph = "\u27F6";
		if (ImGuiFullscreen::IsGamepadInputSource())
			glyph = ImGuiFullscreen::GetControllerButtonIcons()[ImGuiManager::IsGamepadNorthWestSwapped() ? 3 : 2];
		ImGuiFullscreen::QueueFooterHints({{glyph, Tr("Clear Binding")}});
	}
}

// --- The capture ------------------------------------------------------------------------------------

void FullscreenUI::BeginInputBinding(SettingsInterface* si, InputBindingInfo::Type type, std::string_view section,
	std::string_view key, std::string_view display_name)
{
	// The hook goes in when the render step draws the capture window, outside the settings lock.
	s_requested_capture = RequestedCapture{
		type, std::string(section), std::string(key), std::string(display_name), IsEditingGameSettings(si)};
	s_window_section = section;
	s_window_display_name = display_name;
	s_capture_start = Timer::GetCurrentValue();
	State().windows.input_binding_open = true;
}

void FullscreenUI::DrawInputBindingWindow()
{
	StartRequestedCapture();
	WriteFinishedBinding();

	if (s_binding_type.load() == InputBindingInfo::Type::Unknown)
	{
		// Finished: the input manager removed the hook itself.
		s_hook_installed = false;
		State().windows.input_binding_open = false;
		return;
	}

	const double remaining =
		INPUT_BINDING_TIMEOUT_SECONDS - Timer::ConvertValueToSeconds(Timer::GetCurrentValue() - s_capture_start);
	if (remaining <= 0.0)
	{
		StopCaptureHook();
		// An input released just before the hook went keeps its binding.
		WriteFinishedBinding();
		State().windows.input_binding_open = false;
		return;
	}

	DrawCaptureWindow(remaining);
}

void FullscreenUI::CancelInputBinding()
{
	s_requested_capture.reset();
	StopCaptureHook();
	WriteFinishedBinding();
	State().windows.input_binding_open = false;
}
