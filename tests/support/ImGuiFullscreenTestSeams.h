// The full-screen widget library's state as the tests read it: the values its files share through
// their internal header (the texture loader, the footer, the menu highlight, the open dialogs, the
// progress dialogs, the file selector's folder, the notifications and the toast); the notification
// boxes and the toast as the last rendered frame drew them, read back from the foreground draw list;
// and the dialogs the last frame drew. GS thread, as the library.
#pragma once

#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiFullscreenInternal.h"
#include "tests/support/DrawListReader.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TestImGuiFullscreen
{
	// --- Texture loader ----------------------------------------------------------------------------------

	// Shutdown has asked the loader to end.
	inline bool IsLoaderQuitRequested()
	{
		std::unique_lock lock(ImGuiFullscreenInternal::s_loader_mutex);
		return ImGuiFullscreenInternal::s_loader_quit;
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

	// The open message dialog's title and message (empty when none is open: closing it clears both).
	inline std::pair<std::string, std::string> MessageDialogText()
	{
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

	// The open progress dialogs, oldest first (any thread).
	inline std::vector<ImGuiFullscreenInternal::ProgressDialog> ProgressDialogs()
	{
		std::unique_lock lock(ImGuiFullscreenInternal::s_progress_mutex);
		return ImGuiFullscreenInternal::s_progress_dialogs;
	}

	// The open progress dialog of `str_id`, if there is one.
	inline std::optional<ImGuiFullscreenInternal::ProgressDialog> FindProgressDialog(const char* str_id)
	{
		const ImGuiID id = ImHashStr(str_id, 0, 0);
		for (ImGuiFullscreenInternal::ProgressDialog& dialog : ProgressDialogs())
		{
			if (dialog.id == id)
				return std::move(dialog);
		}
		return std::nullopt;
	}

	// The file selector's folder (empty: the list of root folders) and its rows.
	inline const std::string& FileSelectorDirectory()
	{
		return ImGuiFullscreenInternal::s_file_selector_current_directory;
	}

	inline const std::vector<ImGuiFullscreenInternal::FileSelectorItem>& FileSelectorItems()
	{
		return ImGuiFullscreenInternal::s_file_selector_items;
	}

	// Moves the open file selector to `dir`, as choosing a folder's row does.
	inline void SetFileSelectorDirectory(std::string dir)
	{
		ImGuiFullscreenInternal::SetFileSelectorDirectory(std::move(dir));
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

	// --- What the last frame drew ------------------------------------------------------------------------

	// The main viewport's foreground draw list, where notifications and the toast are drawn; null
	// before the first frame. Read after ImGui::Render() and before the next frame starts.
	inline const ImDrawList* ForegroundDrawList()
	{
		return static_cast<ImGuiViewportP*>(ImGui::GetMainViewport())->DrawLists[1];
	}

	// The dialogs the last finished frame drew, by their window names: the message, choice, input and
	// progress dialogs and the file selector, all modal. A message dialog's name is its title,
	// "##messagedialog" when it has none; a choice dialog's is its title and "##choice_dialog". A
	// dialog drawn in the frame it appears in (or appears again: a dialog left open after ImGui
	// closed its popup) is hidden there while it sizes itself, and counts. Read on the thread that
	// draws, between frames or after the next frame began and before it drew its dialogs.
	inline std::vector<std::string> DrawnDialogs()
	{
		std::vector<std::string> names;
		for (const ImGuiWindow* window : GImGui->Windows)
		{
			if ((window->Flags & ImGuiWindowFlags_Modal) && TestDrawList::LastDrawnWindow(window->Name) == window)
				names.emplace_back(window->Name);
		}
		return names;
	}

	// `text` as `font` at `size` draws it: a glyph the font lacks becomes its fallback glyph.
	inline std::string TextAsDrawn(const ImFont* font, float size, std::string_view text)
	{
		ImDrawList dl(ImGui::GetDrawListSharedData());
		dl._ResetForNewFrame();
		dl.PushClipRectFullScreen();
		dl.PushTextureID(font->ContainerAtlas->TexID);
		dl.AddText(font, size, ImVec2(0.0f, 0.0f), IM_COL32_WHITE, text.data(), text.data() + text.size());
		std::string drawn;
		for (const TestDrawList::TextRun& run : TestDrawList::TextRuns(&dl, font->ContainerAtlas))
			drawn += run.text;
		return drawn;
	}

	// Whether the last finished frame showed the message dialog (a confirm or an info dialog) titled
	// `title`, the title written in its title bar; "" asks for the dialog without a title, which has
	// no title bar. The frame a dialog appears in does not show it yet. Read as DrawnDialogs.
	inline bool IsMessageDialogShown(std::string_view title)
	{
		const std::string name = title.empty() ? std::string("##messagedialog") : std::string(title);
		const ImGuiWindow* const window = TestDrawList::LastDrawnWindow(name.c_str());
		if (!window || window->Hidden || !(window->Flags & ImGuiWindowFlags_Modal))
			return false;
		if (title.empty())
			return (window->Flags & ImGuiWindowFlags_NoTitleBar) != 0;
		const ImRect bar = window->TitleBarRect();
		for (const TestDrawList::TextRun& run : TestDrawList::TextRuns(window->DrawList))
		{
			if (bar.Contains(run.bounds.GetCenter()) && run.text == TextAsDrawn(run.font, run.size, title))
				return true;
		}
		return false;
	}

	// An anti-aliased convex fill (a rounded box): the bounds of its outline and its colour.
	struct Fill
	{
		ImRect rect;
		ImU32 colour;
	};

	// The fills of `dl` in the colour `rgb` at any visible alpha, in drawing order. ImGui writes such a
	// fill as pairs of vertices, an inner one in the colour and an outer one in its transparent fringe,
	// half a pixel either side of each point of the outline: the outline is the pairs' midpoints.
	inline std::vector<Fill> Fills(const ImDrawList& dl, ImU32 rgb)
	{
		std::vector<Fill> fills;
		bool in_fill = false;
		const ImVector<ImDrawVert>& v = dl.VtxBuffer;
		for (int i = 0; i + 1 < v.Size;)
		{
			const ImU32 colour = v[i].col;
			const ImU32 fringe = colour & ~IM_COL32_A_MASK;
			if (fringe != rgb || fringe == colour || v[i + 1].col != fringe)
			{
				in_fill = false;
				i++;
				continue;
			}
			const ImVec2 point((v[i].pos.x + v[i + 1].pos.x) * 0.5f, (v[i].pos.y + v[i + 1].pos.y) * 0.5f);
			if (in_fill && fills.back().colour == colour)
				fills.back().rect.Add(point);
			else
				fills.push_back(Fill{ImRect(point, point), colour});
			in_fill = true;
			i += 2;
		}
		return fills;
	}

	// A notification box or the toast as drawn: its first line of text in the text colour (the title of
	// a notification, the toast's title or else its message), its box and the box's alpha.
	struct DrawnBox
	{
		std::string title;
		ImRect rect;
		uint32_t alpha;
	};

	// The boxes filled in `box_rgb` on the foreground draw list, each with the first text in `text_rgb`
	// that starts inside it.
	inline std::vector<DrawnBox> DrawnBoxes(ImU32 box_rgb, ImU32 text_rgb)
	{
		std::vector<DrawnBox> boxes;
		const ImDrawList* const dl = ForegroundDrawList();
		if (!dl)
			return boxes;
		const std::vector<TestDrawList::TextRun> runs = TestDrawList::TextRuns(dl);
		for (const Fill& fill : Fills(*dl, box_rgb))
		{
			DrawnBox box{std::string(), fill.rect, (fill.colour & IM_COL32_A_MASK) >> IM_COL32_A_SHIFT};
			for (const TestDrawList::TextRun& run : runs)
			{
				if ((run.colour & ~IM_COL32_A_MASK) == text_rgb && fill.rect.Contains(run.pos))
				{
					box.title = run.text;
					break;
				}
			}
			boxes.push_back(std::move(box));
		}
		return boxes;
	}

	// The notification boxes, oldest first (a fully transparent box is not drawn).
	inline std::vector<DrawnBox> DrawnNotifications()
	{
		return DrawnBoxes(IM_COL32(33, 33, 33, 0), IM_COL32(255, 255, 255, 0));
	}

	// The toast's box, when one was drawn.
	inline std::optional<DrawnBox> DrawnToast()
	{
		const ImU32 accent = ImGui::GetColorU32(ImGuiFullscreen::Palette::Accent) & ~IM_COL32_A_MASK;
		const ImU32 text = ImGui::GetColorU32(ImGuiFullscreen::Palette::AccentText) & ~IM_COL32_A_MASK;
		std::vector<DrawnBox> boxes = DrawnBoxes(accent, text);
		if (boxes.empty())
			return std::nullopt;
		return std::move(boxes.front());
	}
} // namespace TestImGuiFullscreen
