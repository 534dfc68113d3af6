// The full-screen widget library's state as the tests read it: the values its files share through
// their internal header (the texture cache and its loader, the footer, the menu highlight, the open
// dialogs, the notifications and the toast). GS thread, as the library.
#pragma once

#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiFullscreenInternal.h"

#include <imgui_internal.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TestImGuiFullscreen
{
	// --- Texture cache and loader ------------------------------------------------------------------------

	// Shutdown has asked the loader to end.
	inline bool IsLoaderQuitRequested()
	{
		std::unique_lock lock(ImGuiFullscreenInternal::s_loader_mutex);
		return ImGuiFullscreenInternal::s_loader_quit;
	}

	inline size_t TextureCacheSize()
	{
		return ImGuiFullscreenInternal::s_texture_cache.Size();
	}

	// Whether the cache holds `key` (an SVG is kept under "<path>_<width>x<height>_<fit>").
	inline bool IsTextureCached(const std::string& key)
	{
		return ImGuiFullscreenInternal::s_texture_cache.Contains(key);
	}

	// --- Footer and menu highlight -----------------------------------------------------------------------

	// The footer text shown (the one fading out while a new one fades in).
	inline const std::string& LastFooterText()
	{
		return ImGuiFullscreenInternal::s_last_footer_text;
	}

	// The cross-fade's time left, in seconds.
	inline float FooterTransition()
	{
		return ImGuiFullscreenInternal::s_footer_transition;
	}

	// The highlight slide's current corners.
	inline ImRect MenuHighlightRect()
	{
		using ImGuiFullscreenInternal::s_highlight_max;
		using ImGuiFullscreenInternal::s_highlight_min;
		return ImRect(s_highlight_min.current, s_highlight_max.current);
	}

	// --- Dialogs, notifications and toast ----------------------------------------------------------------

	// The open message dialog's title and message (empty when none is open).
	inline std::pair<std::string, std::string> MessageDialogText()
	{
		if (!ImGuiFullscreen::IsMessageDialogOpen())
			return {};
		return {ImGuiFullscreenInternal::s_message_dialog_title, ImGuiFullscreenInternal::s_message_dialog_message};
	}

	// The open choice dialog's title and options (empty when none is open).
	inline std::pair<std::string, ImGuiFullscreen::ChoiceDialogOptions> ChoiceDialog()
	{
		if (!ImGuiFullscreenInternal::s_choice_dialog_open)
			return {};
		std::string_view title(ImGuiFullscreenInternal::s_choice_dialog_title);
		title.remove_suffix(std::string_view("##choice_dialog").size());
		return {std::string(title), ImGuiFullscreenInternal::s_choice_dialog_options};
	}

	// The toast's title and message (empty when none is shown).
	inline std::pair<std::string, std::string> ToastText()
	{
		return {ImGuiFullscreenInternal::s_toast_title, ImGuiFullscreenInternal::s_toast_message};
	}

	// A notification that no drawn frame has removed yet, as it was given.
	struct QueuedNotification
	{
		std::string key;
		float duration;
		std::string title;
		std::string text;
		std::string image_path;
	};

	// The queued notifications, oldest first.
	inline std::vector<QueuedNotification> Notifications()
	{
		std::vector<QueuedNotification> queued;
		for (const ImGuiFullscreenInternal::Notification& n : ImGuiFullscreenInternal::s_notifications)
			queued.push_back(QueuedNotification{n.key, n.duration, n.title, n.text, n.image_path});
		return queued;
	}
} // namespace TestImGuiFullscreen
