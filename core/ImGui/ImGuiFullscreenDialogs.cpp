// The modal dialogs (choice, text input, message, progress), the file selector, the notifications and
// the toast of the full-screen widget library.

#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiFullscreenInternal.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include "common/Assertions.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Timer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstring>
#include <optional>
#include <variant>
#include <cmath>
#include <mutex>

using namespace ImGuiFullscreen;
using namespace ImGuiFullscreenInternal;

namespace ImGuiFullscreenInternal
{
	bool s_choice_dialog_open = false;
	// Holds the whole ImGui window name, not only the caption: a title "Theme" is stored as
	// "Theme##choice_dialog". ImGui hides the part from "##" on but still hashes it into the
	// popup's id.
	std::string s_choice_dialog_title;
	// Each entry is a label and its ticked state. DrawChoiceDialog changes the states in place
	// before the callback runs, so this list is the live state of the dialog rather than a copy of
	// what the caller passed.
	ChoiceDialogOptions s_choice_dialog_options;

	std::string s_message_dialog_title;
	std::string s_message_dialog_message;

	// Guards s_progress_dialogs, which other threads change while the GS thread draws from it. The
	// rest of the state here has no lock and belongs to the GS thread.
	std::mutex s_progress_mutex;
	// Kept in opening order. Only the front entry is drawn, so a second operation's dialog appears
	// once the first one is closed.
	std::vector<ProgressDialog> s_progress_dialogs;

	// Stored without a trailing slash, except for "/" itself. Empty means that the list of root
	// directories is shown instead of a folder.
	std::string s_file_selector_current_directory;
	std::vector<FileSelectorItem> s_file_selector_items;

	// The order of the entries is the order in which the boxes are stacked on screen. Removing one
	// makes the later boxes slide into the space it leaves.
	std::vector<Notification> s_notifications;

	std::string s_toast_title;
	std::string s_toast_message;
} // namespace ImGuiFullscreenInternal

namespace
{
	// --- State ---------------------------------------------------------------------------------------

	bool s_choice_dialog_checkable = false;
	// Empty while the callback itself is running, because CallChoiceCallback moves it out for the
	// duration of the call.
	ChoiceDialogCallback s_choice_dialog_callback;
	// Counts the choice dialogs opened: a callback that opened the next one is not stored back.
	uint64_t s_choice_dialog_serial = 0;

	bool s_input_dialog_open = false;
	std::string s_input_dialog_title;
	std::string s_input_dialog_message;
	std::string s_input_dialog_caption;
	std::string s_input_dialog_text;
	std::string s_input_dialog_ok_text;
	InputStringDialogCallback s_input_dialog_callback;
	InputFilter s_input_dialog_filter = InputFilter::None;

	bool s_message_dialog_open = false;
	// An empty string means that there is no such button. The index counts: for a confirm dialog,
	// button 0 is the one that answers true.
	std::array<std::string, 3> s_message_dialog_buttons;
	int s_message_dialog_default_button = 0;
	// The alternative held decides how DrawMessageDialog reports the result: the info form takes
	// no argument, the confirm form gets a bool, and monostate stands for no dialog.
	std::variant<std::monostate, InfoMessageDialogCallback, ConfirmMessageDialogCallback> s_message_dialog_callback;

	bool s_file_selector_open = false;
	bool s_file_selector_directory = false;
	std::string s_file_selector_title;
	FileSelectorCallback s_file_selector_callback;
	FileSelectorFilters s_file_selector_filters;
	// Raised by each OpenFileSelector, so code that has just run a callback can tell the selector
	// it started with from a new one opened meanwhile.
	uint64_t s_file_selector_serial = 0;

	// Horizontal anchor: 0 or less is the left edge, 1 or more the right edge, and anything
	// between centres the boxes on that fraction of the display width.
	float s_notification_h = 0.0f;
	// Fraction of the display height at which the stack starts. From 0.5 on, the start is moved up
	// by the spacing instead of down.
	float s_notification_v = 0.15f;
	// Stacking direction, also used as a factor on the step between boxes: 1 grows downwards, -1
	// grows upwards.
	float s_notification_d = 1.0f;

	Timer::Value s_toast_start_time = 0;
	float s_toast_duration = 0.0f;

	double SecondsSince(Timer::Value then)
	{
		const Timer::Value now = Timer::GetCurrentValue();
		// A start time later than the clock reading counts as zero seconds, so the ages worked out
		// from this are never negative.
		return now > then ? Timer::ConvertValueToSeconds(now - then) : 0.0;
	}

	// --- The shared dialog frame ---------------------------------------------------------------------

	// A dialog closed or replaced after its popup was drawn: its popup is closed too, so that no
	// stale modal keeps blocking the windows under it.
	void ClosePopupIfOpen(ImGuiID id)
	{
		ImGuiContext& g = *GImGui;
		for (int i = 0; i < g.OpenPopupStack.Size; i++)
		{
			if (g.OpenPopupStack[i].PopupId == id)
			{
				// Closes this popup and those stacked above it, and gives the focus back to the
				// window underneath. The stack has changed after this call, so the loop must not
				// go on.
				ImGui::ClosePopupToLevel(i, true);
				return;
			}
		}
	}

	// Sets up the next window and returns the popup id, which the caller can keep to close the
	// popup after the title string is gone. A height of 0 in the size lets ImGui fit the window to
	// its content.
	ImGuiID BeginDialogFrame(const char* name, const ImVec2& size)
	{
		const ImGuiIO& io = ImGui::GetIO();
		ImGui::SetNextWindowSize(size);
		// Centres the dialog in the area above the footer, using the (0.5, 0.5) pivot. On a 1280 x
		// 720 display the centre is (640, 343), as (720 - 34) / 2 = 343.
		ImGui::SetNextWindowPos(ImVec2((io.DisplaySize.x - LayoutScale(0.0f)) * 0.5f,
									(io.DisplaySize.y - LayoutScale(LAYOUT_FOOTER_HEIGHT)) * 0.5f),
			ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		// Runs on each frame the dialog is drawn. ImGui keeps a popup that was already opened on
		// the previous frame, so repeating the call does not restart it.
		ImGui::OpenPopup(name);
		// Read through ImGui::GetID: a write access would show ImGui's implicit window.
		return ImGui::GetID(name);
	}

	// Must be paired with PopDialogStyle given matching arguments, since both optional pushes
	// change the number of entries to pop. The push comes before BeginPopupModal, because padding,
	// rounding and title colours are read when the window begins.
	void PushDialogStyle(bool window_padding, const ImVec4* popup_bg)
	{
		ImGuiFullscreenText::PushFont(TitleFont);
		int vars = 0;
		if (window_padding)
		{
			ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
			vars++;
		}
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleColor(ImGuiCol_Text, Palette::AccentText);
		ImGui::PushStyleColor(ImGuiCol_TitleBg, Palette::AccentDark);
		ImGui::PushStyleColor(ImGuiCol_TitleBgActive, Palette::Accent);
		if (popup_bg)
			ImGui::PushStyleColor(ImGuiCol_PopupBg, *popup_bg);
	}

	void PopDialogStyle(bool window_padding, bool popup_bg)
	{
		// Three colours are pushed in any case (text and the two title backgrounds), and the popup
		// background makes four. The style variables count the same way: three fixed ones, plus
		// the window padding when it was asked for.
		ImGui::PopStyleColor(popup_bg ? 4 : 3);
		ImGui::PopStyleVar(window_padding ? 4 : 3);
		ImGuiFullscreenText::PopFont();
	}

	bool IsParentEntry(const FileSelectorItem& item)
	{
		// The entry is known by its label alone, so this text must stay byte for byte the same as
		// the one SetFileSelectorDirectory writes. Otherwise the "go up" keys in DrawFileSelector
		// stop working.
		return !item.is_file && item.display_name == "\xEF\x81\xBC <Parent Directory>";
	}

	// Folders before files; names byte by byte as signed bytes, a prefix first.
	bool SignedByteLess(const std::string& a, const std::string& b)
	{
		const size_t n = std::min(a.size(), b.size());
		for (size_t i = 0; i < n; i++)
		{
			// The explicit cast gives the same order whether plain char is signed or not. Bytes
			// from 0x80 up become negative, so a name starting with a UTF-8 "é" (first byte 0xC3,
			// -61) sorts before one starting with "A" (65).
			const signed char ca = static_cast<signed char>(a[i]);
			const signed char cb = static_cast<signed char>(b[i]);
			if (ca != cb)
				return ca < cb;
		}
		// When one name is the start of the other, the shorter goes first: "save" before "save2".
		// Equal names give false, as std::sort requires of its comparison.
		return a.size() < b.size();
	}
} // namespace

void ImGuiFullscreenInternal::BeginDialogRows()
{
	// Has to come first inside the popup: the focus handling below works on the window that is
	// current at this point. Each call needs an EndDialogRows before EndPopup.
	BeginMenuButtons();
	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	// While another modal blocks this window the request is left queued, so the focus is not
	// pulled under that modal and the reset can still happen on a later frame.
	if (IsFocusResetQueued() && !ImGuiCompat::FindBlockingModal(window))
	{
		QueueResetFocus(FocusResetKind::None);
		ImGui::SetWindowFocus();
		// The cursor goes to the first row (or the default one): after the selector changed folder
		// the row it was on is gone.
		ImGui::NavInitWindow(window, true);
	}
}

void ImGuiFullscreenInternal::EndDialogRows()
{
	EndMenuButtons();
}

// --- Choice dialog -------------------------------------------------------------------------------------

void ImGuiFullscreen::OpenChoiceDialog(std::string_view title, bool checkable, ChoiceDialogOptions options,
	ChoiceDialogCallback callback)
{
	// Drops a dialog that is still open without calling its callback: the earlier caller gets no
	// cancel notice when its dialog is replaced.
	CloseChoiceDialog();
	s_choice_dialog_open = true;
	s_choice_dialog_checkable = checkable;
	s_choice_dialog_title = fmt::format("{}##choice_dialog", title);
	s_choice_dialog_options = std::move(options);
	s_choice_dialog_callback = std::move(callback);
	// DrawChoiceDialog compares this number before and after the callback. Without the increment,
	// a dialog opened from inside a callback would look like the old one still being open.
	s_choice_dialog_serial++;
	QueueResetFocus(FocusResetKind::DialogOpened);
}

bool ImGuiFullscreen::IsChoiceDialogOpen()
{
	return s_choice_dialog_open;
}

void ImGuiFullscreen::CloseChoiceDialog()
{
	// OpenChoiceDialog calls this without checking first, so a call with nothing open has to do
	// nothing, including not queueing a focus reset.
	if (!s_choice_dialog_open)
		return;
	s_choice_dialog_open = false;
	s_choice_dialog_checkable = false;
	s_choice_dialog_title = {};
	s_choice_dialog_options = {};
	s_choice_dialog_callback = {};
	QueueResetFocus(FocusResetKind::DialogClosed);
}

namespace
{
	// Calls the choice dialog's callback with copies of its arguments; the callback may close the
	// dialog (clearing the options the title came from) or open another one. It is stored back
	// only while this dialog is still the open one.
	void CallChoiceCallback(int32_t index, std::string title, bool checked)
	{
		// The function object is moved to a local so that it outlives the call. If the callback
		// closes the dialog, CloseChoiceDialog resets the stored callback, which would otherwise
		// destroy the function while it is running.
		ChoiceDialogCallback callback = std::move(s_choice_dialog_callback);
		s_choice_dialog_callback = {};
		const uint64_t serial = s_choice_dialog_serial;
		if (callback)
			callback(index, title, checked);
		// A checkable list normally stays open after a tick, so its callback is needed again for
		// the next one. The three tests cover a callback that closed the dialog, one that opened
		// another, and one that already installed a new callback.
		if (s_choice_dialog_open && s_choice_dialog_serial == serial && !s_choice_dialog_callback)
			s_choice_dialog_callback = std::move(callback);
	}
} // namespace

void ImGuiFullscreenInternal::DrawChoiceDialog()
{
	if (!s_choice_dialog_open)
		return;

	// At scale 1 with a 22 pixel title font the height is 20 + 22 + 40 = 82, plus 46 for each
	// option. Five options give 312; nine would need 496, so the height stops at 480 and the rows
	// scroll.
	const float n = static_cast<float>(s_choice_dialog_options.size());
	const float height = std::min(LayoutScale(480.0f),
		2.0f * LayoutScale(10.0f) + TitleFont.second + 2.0f * LayoutScale(20.0f) +
			n * (2.0f * LayoutScale(10.0f) + LayoutScale(LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY)));
	const ImGuiID popup_id = BeginDialogFrame(s_choice_dialog_title.c_str(), ImVec2(LayoutScale(600.0f), height));
	// Taken before the callback can run, for the comparison at the end of this method.
	const uint64_t serial = s_choice_dialog_serial;
	PushDialogStyle(true, &Palette::Popup);

	// When the menu is asked to close, this is false before the popup begins. BeginPopupModal then
	// closes the popup and returns false, so no rows are drawn and the cancel branch below runs.
	// The close button in the title bar clears it too.
	bool is_open = !WantsToCloseMenu();
	int32_t choice = -1;
	if (ImGui::BeginPopupModal(s_choice_dialog_title.c_str(), &is_open,
			ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse))
	{
		BeginDialogRows();
		ImGui::PushStyleColor(ImGuiCol_Text, Palette::WindowText);
		for (size_t i = 0; i < s_choice_dialog_options.size(); i++)
		{
			auto& option = s_choice_dialog_options[i];
			if (s_choice_dialog_checkable)
			{
				// The row keeps its id when its box is ticked (the text after "###" names it), so the
				// cursor stays on it.
				const std::string title = fmt::format(
					"{0} {1}###choice{2}", option.second ? "\xEF\x85\x8A" : "\xEF\x83\x88", option.first, i);
				if (MenuButton(title.c_str(), nullptr, true, LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, TitleFont))
				{
					// Only noted here. The callback runs after the popup and the styles have been
					// ended, because it may clear the option list this loop is walking through.
					choice = static_cast<int32_t>(i);
					// Flipped before the callback runs, so the callback receives the new state:
					// ticking an unticked option reports checked = true.
					option.second = !option.second;
				}
			}
			else
			{
				// The index goes into the row's id, so two options with the same text remain
				// separate buttons.
				ImGui::PushID(static_cast<int>(i));
				if (ActiveButtonWithRightText(option.first.c_str(), option.second ? "\xEF\x80\x8C" : nullptr,
						option.second, true, LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, TitleFont))
				{
					choice = static_cast<int32_t>(i);
					// Makes the choice exclusive: the picked row becomes the only one ticked. The
					// dialog itself stays open until something calls CloseChoiceDialog, usually
					// the callback.
					for (size_t j = 0; j < s_choice_dialog_options.size(); j++)
						s_choice_dialog_options[j].second = (j == i);
				}
				ImGui::PopID();
			}
		}
		ImGui::PopStyleColor();
		EndDialogRows();
		ImGui::EndPopup();
	}
	PopDialogStyle(true, true);

	if (choice >= 0)
	{
		const auto& option = s_choice_dialog_options[static_cast<size_t>(choice)];
		// The option is a reference into s_choice_dialog_options, which the callback may clear.
		// This is why the helper takes the title by value.
		CallChoiceCallback(choice, option.first, option.second);
	}
	else if (is_open)
	{
		std::string footer;
		GetChoiceDialogFooterText(footer);
		SetFullscreenFooterText(footer);
	}
	else
	{
		// A cancel is reported as index -1 with an empty title, so callbacks must test the index
		// before using it.
		CallChoiceCallback(-1, std::string(), false);
		CloseChoiceDialog();
	}
	// True when the callback closed or replaced the dialog. The title that named the popup may be
	// gone by now, so the popup is found by the id saved at the start.
	if (!s_choice_dialog_open || s_choice_dialog_serial != serial)
		ClosePopupIfOpen(popup_id);
}

// --- Text-input dialog -------------------------------------------------------------------------------------

void ImGuiFullscreen::OpenInputStringDialog(std::string title, std::string message, std::string caption,
	std::string initial_text, InputStringDialogCallback callback, std::string ok_button_text, InputFilter filter)
{
	// An input dialog that is still open is overwritten field by field, and its callback is
	// dropped without being called.
	s_input_dialog_open = true;
	s_input_dialog_title = std::move(title);
	s_input_dialog_message = std::move(message);
	s_input_dialog_caption = std::move(caption);
	s_input_dialog_text = std::move(initial_text);
	s_input_dialog_ok_text = std::move(ok_button_text);
	s_input_dialog_callback = std::move(callback);
	s_input_dialog_filter = filter;
	QueueResetFocus(FocusResetKind::DialogOpened);
}

void ImGuiFullscreen::CloseInputDialog()
{
	if (!s_input_dialog_open)
		return;
	s_input_dialog_open = false;
	s_input_dialog_title = {};
	s_input_dialog_message = {};
	s_input_dialog_caption = {};
	s_input_dialog_text = {};
	s_input_dialog_ok_text = {};
	s_input_dialog_callback = {};
	s_input_dialog_filter = InputFilter::None;
}

int ImGuiFullscreen::NumericInputFilter(ImGuiInputTextCallbackData* data)
{
	// ImGui sends other events through the same callback type. Only the character filter carries a
	// typed character, so the others are let through untouched.
	if (data->EventFlag != ImGuiInputTextFlags_CallbackCharFilter)
		return 0;
	const ImWchar c = data->EventChar;
	const bool digit = (c >= '0' && c <= '9');
	// Here UserData carries the filter's enum value itself, not a pointer to one. Callers that
	// need UserData for something else must swap it, as InputTextCallback does.
	switch (static_cast<InputFilter>(reinterpret_cast<uintptr_t>(data->UserData)))
	{
		case InputFilter::Numeric:
			// In a character filter, returning 1 makes ImGui discard the character and 0 keeps it.
			return digit ? 0 : 1;
		case InputFilter::Decimal:
			// Each character is judged alone, without looking at the text around it. A minus sign
			// is discarded, so typing "-1.5" leaves "1.5", and the position or number of dots is
			// not checked. The dialog's callback still has to parse the result.
			return (digit || c == '.') ? 0 : 1;
		default:
			return 0;
	}
}

namespace
{
	// ImGui's text field over a growing string: the string is the buffer (its size the buffer's,
	// less the terminator) while the field edits it, and is cut to its text afterwards.
	struct FilteredInput
	{
		// Not owned: points to the dialog's text, which must stay in place while InputText runs.
		std::string* text;
		InputFilter filter;
	};

	int InputTextCallback(ImGuiInputTextCallbackData* data)
	{
		FilteredInput* const input = static_cast<FilteredInput*>(data->UserData);
		if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter)
		{
			// NumericInputFilter reads the filter value straight from UserData, while this
			// callback was registered with a FilteredInput pointer. The pointer is swapped out for
			// the call and put back afterwards.
			data->UserData = reinterpret_cast<void*>(static_cast<uintptr_t>(input->filter));
			const int result = NumericInputFilter(data);
			data->UserData = input;
			return result;
		}
		if (data->EventFlag == ImGuiInputTextFlags_CallbackResize)
		{
			// BufSize counts the terminator. Resizing to at least BufTextLen + 1 leaves room for
			// the new text and its zero inside the string's own size.
			input->text->resize(static_cast<size_t>(std::max(data->BufSize, data->BufTextLen + 1)));
			// The resize may have moved the string's storage. ImGui goes on writing through Buf,
			// so it must be given the new address.
			data->Buf = input->text->data();
		}
		return 0;
	}
} // namespace

void ImGuiFullscreenInternal::DrawInputDialog()
{
	if (!s_input_dialog_open)
		return;

	BeginDialogFrame(s_input_dialog_title.c_str(), ImVec2(LayoutScale(700.0f), 0.0f));
	PushDialogStyle(true, &Palette::Popup);

	// WantsToCloseMenu is not consulted for this dialog; the flag is cleared by the close button
	// in the title bar.
	bool is_open = true;
	bool ok = false;
	bool cancel = false;
	if (ImGui::BeginPopupModal(s_input_dialog_title.c_str(), &is_open,
			ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
				ImGuiWindowFlags_NoScrollbar))
	{
		BeginDialogRows();
		ImGui::TextWrapped("%s", s_input_dialog_message.c_str());
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
		if (!s_input_dialog_caption.empty())
		{
			ImGui::TextUnformatted(s_input_dialog_caption.c_str());
			ImGui::SetNextItemWidth(ImGui::GetCurrentWindow()->WorkRect.GetWidth());
		}
		else
		{
			ImGui::SetNextItemWidth(ImGui::GetCurrentWindow()->WorkRect.GetWidth());
		}
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
		if (IsFocusResetQueued())
			ImGui::SetKeyboardFocusHere(0);

		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(12.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		// A local is enough, as ImGui calls the callback only from inside InputText below.
		FilteredInput input{&s_input_dialog_text, s_input_dialog_filter};
		ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
		// The character filter is switched on only when there is something to filter, so plain
		// text entry does not pay for a call per character.
		if (s_input_dialog_filter != InputFilter::None)
			flags |= ImGuiInputTextFlags_CallbackCharFilter;
		// Adds 64 spare characters so that ordinary typing fits without a resize. For "abc" the
		// string grows to 67 and InputText is told 68, as std::string keeps one more byte for the
		// terminator. Longer input, such as a paste, goes through the resize event.
		s_input_dialog_text.resize(s_input_dialog_text.size() + 64);
		ImGui::InputText("##input", s_input_dialog_text.data(), s_input_dialog_text.size() + 1, flags,
			&InputTextCallback, &input);
		// Cuts the string back to the typed text. Without this the padding would grow by 64 on
		// each frame, the text would reach the callback with trailing zeros, and the empty() test
		// for the OK button would never be true.
		s_input_dialog_text.resize(std::strlen(s_input_dialog_text.c_str()));
		ImGui::PopStyleColor(5);
		ImGui::PopStyleVar(3);

		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
		// The OK row is disabled while the text is empty, so this dialog cannot hand an empty
		// string to its callback.
		if (ActiveButtonWithRightText(s_input_dialog_ok_text.c_str(), nullptr, false, !s_input_dialog_text.empty(),
				LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, TitleFont))
		{
			ok = true;
			ImGui::CloseCurrentPopup();
		}
		else if (ActiveButtonWithRightText("\xEF\x80\x8D Cancel", nullptr, false, true,
					 LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, TitleFont))
		{
			cancel = true;
			ImGui::CloseCurrentPopup();
		}
		EndDialogRows();
		ImGui::EndPopup();
	}
	PopDialogStyle(true, true);

	if (ok)
	{
		// Callback and text are moved out first because CloseInputDialog clears both. Closing
		// before the call lets the callback open another input dialog without having it closed
		// again here.
		InputStringDialogCallback callback = std::move(s_input_dialog_callback);
		std::string text = std::move(s_input_dialog_text);
		CloseInputDialog();
		if (callback)
			callback(std::move(text));
	}
	else if (cancel || !is_open)
	{
		// Cancelling does not call the callback. A caller that needs to know about a cancel gets
		// no signal from this dialog.
		CloseInputDialog();
	}
	else
	{
		std::string footer;
		GetInputDialogFooterText(footer);
		SetFullscreenFooterText(footer);
	}
}

// --- Message dialog ----------------------------------------------------------------------------------------

void ImGuiFullscreen::OpenConfirmMessageDialog(std::string title, std::string message,
	ConfirmMessageDialogCallback callback, bool first_is_default, std::string first_button_text,
	std::string second_button_text)
{
	CloseMessageDialog();
	s_message_dialog_open = true;
	s_message_dialog_title = std::move(title);
	s_message_dialog_message = std::move(message);
	s_message_dialog_buttons = {std::move(first_button_text), std::move(second_button_text), std::string()};
	// Index of the row that takes the cursor when the dialog appears: with first_is_default false
	// the cursor starts on the second button.
	s_message_dialog_default_button = first_is_default ? 0 : 1;
	s_message_dialog_callback = std::move(callback);
	QueueResetFocus(FocusResetKind::DialogOpened);
}

void ImGuiFullscreen::OpenInfoMessageDialog(std::string title, std::string message,
	InfoMessageDialogCallback callback, std::string button_text)
{
	CloseMessageDialog();
	s_message_dialog_open = true;
	s_message_dialog_title = std::move(title);
	s_message_dialog_message = std::move(message);
	s_message_dialog_buttons = {std::move(button_text), std::string(), std::string()};
	s_message_dialog_default_button = 0;
	s_message_dialog_callback = std::move(callback);
	QueueResetFocus(FocusResetKind::DialogOpened);
}

// Closes without calling the stored callback, so a caller still waiting for an answer gets none.
// Both open functions use this to replace an earlier message.
void ImGuiFullscreen::CloseMessageDialog()
{
	if (!s_message_dialog_open)
		return;
	s_message_dialog_open = false;
	s_message_dialog_title = {};
	s_message_dialog_message = {};
	s_message_dialog_buttons = {};
	s_message_dialog_default_button = 0;
	s_message_dialog_callback = {};
	QueueResetFocus(FocusResetKind::DialogClosed);
}

void ImGuiFullscreenInternal::DrawMessageDialog()
{
	if (!s_message_dialog_open)
		return;

	// ImGui needs a name to build the popup id from, so an untitled message gets a fixed one. The
	// pointer may refer to the stored title, so it must not be used once CloseMessageDialog has
	// run.
	const char* const name =
		s_message_dialog_title.empty() ? "##messagedialog" : s_message_dialog_title.c_str();
	BeginDialogFrame(name, ImVec2(LayoutScale(700.0f), 0.0f));
	PushDialogStyle(true, &Palette::Popup);

	bool is_open = true;
	int pressed = -1;
	ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
							 ImGuiWindowFlags_NoScrollbar;
	if (s_message_dialog_title.empty())
		flags |= ImGuiWindowFlags_NoTitleBar;
	if (ImGui::BeginPopupModal(name, &is_open, flags))
	{
		BeginDialogRows();
		ImGui::TextWrapped("%s", s_message_dialog_message.c_str());
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(20.0f));
		for (int i = 0; i < 3; i++)
		{
			const std::string& text = s_message_dialog_buttons[static_cast<size_t>(i)];
			// Skipping keeps the index of the remaining buttons, which is what the answer is
			// worked out from.
			if (text.empty())
				continue;
			if (ActiveButtonWithRightText(
					text.c_str(), nullptr, false, true, LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, TitleFont))
			{
				pressed = i;
				ImGui::CloseCurrentPopup();
			}
			// Applies to the item drawn just before it, so it has to follow the button directly.
			if (i == s_message_dialog_default_button)
				ImGui::SetItemDefaultFocus();
		}
		EndDialogRows();
		ImGui::EndPopup();
	}
	PopDialogStyle(true, true);

	// Nothing was pressed and the dialog was not closed: it stays for the next frame. Everything
	// below this block is the end of the dialog.
	if (pressed < 0 && is_open)
	{
		std::string footer;
		GetChoiceDialogFooterText(footer);
		SetFullscreenFooterText(footer);
		return;
	}
	// The callback is taken out and the dialog closed before the call, so a callback can open the
	// next message dialog. In the other order, CloseMessageDialog would remove the one just
	// opened.
	auto callback = std::move(s_message_dialog_callback);
	CloseMessageDialog();
	if (auto* info = std::get_if<InfoMessageDialogCallback>(&callback))
	{
		// Runs however the dialog ended, by its button or by the title bar's close button. The
		// caller cannot tell the two apart.
		if (*info)
			(*info)();
	}
	else if (auto* confirm = std::get_if<ConfirmMessageDialogCallback>(&callback))
	{
		// Only the first button answers true. The second (pressed is 1) and closing the dialog
		// (pressed is still -1) both answer false, so callers should put the confirming action on
		// the first button.
		if (*confirm)
			(*confirm)(pressed == 0);
	}
}

// --- Progress dialogs --------------------------------------------------------------------------------------

void ImGuiFullscreen::OpenProgressDialog(const char* str_id, std::string message, int32_t min, int32_t max,
	int32_t value)
{
	// Hashed with seed 0 and outside ImGui's id stack, so the same string gives the same id on any
	// thread and from any window. Update and close must pass the same string.
	const ImGuiID id = ImHashStr(str_id, 0, 0);
	std::unique_lock lock(s_progress_mutex);
	// The id is not checked against the open dialogs. With two entries under one id, update and
	// close act on the older one.
	s_progress_dialogs.push_back(ProgressDialog{std::move(message), id, min, max, value});
}

void ImGuiFullscreen::UpdateProgressDialog(const char* str_id, std::string message, int32_t min, int32_t max,
	int32_t value)
{
	const ImGuiID id = ImHashStr(str_id, 0, 0);
	std::unique_lock lock(s_progress_mutex);
	for (ProgressDialog& dialog : s_progress_dialogs)
	{
		if (dialog.id == id)
		{
			dialog.message = std::move(message);
			dialog.min = min;
			dialog.max = max;
			dialog.value = value;
			return;
		}
	}
	// Reached when the dialog was never opened or is already closed, which counts as a mistake of
	// the caller. The message given is dropped.
	GSR_FAIL("Updating unknown progress entry.");
}

void ImGuiFullscreen::CloseProgressDialog(const char* str_id)
{
	const ImGuiID id = ImHashStr(str_id, 0, 0);
	std::unique_lock lock(s_progress_mutex);
	for (auto it = s_progress_dialogs.begin(); it != s_progress_dialogs.end(); ++it)
	{
		if (it->id == id)
		{
			// Erasing invalidates the iterator, so the method returns at once. If this was the
			// front entry, the next one in line is drawn from the next frame on.
			s_progress_dialogs.erase(it);
			return;
		}
	}
	GSR_FAIL("Closing unknown progress entry.");
}

void ImGuiFullscreenInternal::ClearProgressDialogs()
{
	std::unique_lock lock(s_progress_mutex);
	s_progress_dialogs.clear();
}

void ImGuiFullscreenInternal::DrawProgressDialogs()
{
	// Held for the whole drawing, because the reference below points into the vector and another
	// thread could erase or move the entry. Open, update and close calls from other threads wait
	// until the dialog is drawn.
	std::unique_lock lock(s_progress_mutex);
	if (s_progress_dialogs.empty())
		return;
	const ProgressDialog& dialog = s_progress_dialogs.front();
	// The id is part of the popup name, so when the front entry is closed the next dialog gets a
	// popup of its own.
	const std::string name = fmt::format("##progress_dialog_{}", dialog.id);
	BeginDialogFrame(name.c_str(), ImVec2(LayoutScale(600.0f), 0.0f));
	PushDialogStyle(true, &Palette::Window);
	ImGui::PushStyleColor(ImGuiCol_PlotHistogram, Palette::Secondary);
	// Needed as an argument only and not read afterwards: the user cannot dismiss a progress
	// dialog, the code that opened it has to close it.
	bool is_open = true;
	if (ImGui::BeginPopupModal(name.c_str(), &is_open,
			ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
				ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoTitleBar))
	{
		BeginDialogRows();
		ImGui::TextWrapped("%s", dialog.message.c_str());
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(20.0f));
		// With min 0, max 200 and value 50 the bar shows 0.25. When min equals max there is no
		// known length, which also avoids a division by zero: the bar then fills from 0 to 1 every
		// two seconds, so at time 3.0 it stands at 0.5.
		const float fraction =
			(dialog.max != dialog.min) ?
				static_cast<float>(dialog.value - dialog.min) / static_cast<float>(dialog.max - dialog.min) :
				static_cast<float>(std::fmod(ImGui::GetTime(), 2.0) * 0.5);
		// The empty overlay string suppresses the percentage that ImGui would otherwise print on
		// the bar.
		ImGui::ProgressBar(fraction, ImVec2(-1.0f, LayoutScale(30.0f)), "");
		EndDialogRows();
		ImGui::EndPopup();
	}
	ImGui::PopStyleColor();
	PopDialogStyle(true, true);
}

// --- File selector -----------------------------------------------------------------------------------------

void ImGuiFullscreen::OpenFileSelector(std::string_view title, bool select_directory, FileSelectorCallback callback,
	FileSelectorFilters filters, std::string initial_directory)
{
	// A missing or empty start folder falls back to the working directory, so a stale path from
	// the settings still opens a usable list.
	if (initial_directory.empty() || !FileSystem::DirectoryExists(initial_directory))
		initial_directory = FileSystem::GetWorkingDirectory();
	CloseFileSelector();
	s_file_selector_open = true;
	s_file_selector_directory = select_directory;
	s_file_selector_title = fmt::format("{}##file_selector", title);
	s_file_selector_callback = std::move(callback);
	// Must be set before SetFileSelectorDirectory is called below, which uses the filters to
	// decide which files enter the list.
	s_file_selector_filters = std::move(filters);
	s_file_selector_serial++;
	SetFileSelectorDirectory(std::move(initial_directory));
	QueueResetFocus(FocusResetKind::DialogOpened);
}

bool ImGuiFullscreen::IsFileSelectorOpen()
{
	return s_file_selector_open;
}

void ImGuiFullscreen::CloseFileSelector()
{
	if (!s_file_selector_open)
		return;
	s_file_selector_open = false;
	s_file_selector_directory = false;
	s_file_selector_title = {};
	s_file_selector_callback = {};
	s_file_selector_filters = {};
	s_file_selector_current_directory = {};
	s_file_selector_items = {};
	// May be called when ImGui has no context or is between frames, where there is no current
	// popup to close. In those cases only the selector's own state is cleared.
	if (ImGui::GetCurrentContext() && ImGui::GetCurrentContext()->WithinFrameScope)
		ImGui::CloseCurrentPopup();
	QueueResetFocus(FocusResetKind::DialogClosed);
}

// Takes the path by value because callers pass strings taken from the item list, which this method
// clears before it has finished with the path. It only rebuilds the list; a focus reset is left to
// the caller.
void ImGuiFullscreenInternal::SetFileSelectorDirectory(std::string dir)
{
	// "/home/user//" becomes "/home/user". The size test keeps a lone "/", which would otherwise
	// turn into the empty path that stands for the root list.
	while (dir.size() > 1 && dir.back() == '/')
		dir.pop_back();
	s_file_selector_current_directory = std::move(dir);
	s_file_selector_items.clear();
	const std::string& current = s_file_selector_current_directory;

	if (current.empty())
	{
		// The root list has no parent entry, so the "go up" keys in DrawFileSelector do nothing
		// here.
		for (std::string& root : FileSystem::GetRootDirectories())
		{
			std::string display = fmt::format("\xEF\x81\xBB {}", root);
			s_file_selector_items.push_back(FileSelectorItem{std::move(display), std::move(root), false});
		}
		return;
	}

	std::vector<FindFileEntry> results;
	FileSystem::FindFiles(current, "*",
		FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS |
			FILESYSTEM_FIND_SORT_BY_NAME,
		&results);

	// The parent of "/" and of a folder directly under it is the root list's "/", the parent of the
	// root list entry itself is the root list (empty).
	std::string parent;
	if (current != "/")
	{
		// "/home/user" gives "/home", while "/home" has its only slash at 0 and gives "/". A path
		// without a slash keeps the empty parent and leads back to the root list.
		const std::string::size_type sep = current.rfind('/');
		if (sep != std::string::npos)
			parent = (sep == 0) ? std::string("/") : current.substr(0, sep);
	}
	s_file_selector_items.push_back(FileSelectorItem{"\xEF\x81\xBC <Parent Directory>", std::move(parent), false});

	// Folders and files arrive in one list, so they are put in order here before being turned into
	// items. The parent entry has already been added and stays in front.
	std::sort(results.begin(), results.end(), [](const FindFileEntry& a, const FindFileEntry& b) {
		const bool a_dir = (a.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) != 0;
		const bool b_dir = (b.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) != 0;
		if (a_dir != b_dir)
			return a_dir;
		return SignedByteLess(a.file_name, b.file_name);
	});

	for (const FindFileEntry& entry : results)
	{
		// The search was asked for relative paths, so the folder has to be put back in front of
		// the name. The item keeps the full path, which is what the callback receives.
		std::string full_path = Path::Combine(current, entry.file_name);
		if (entry.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY)
		{
			s_file_selector_items.push_back(
				FileSelectorItem{fmt::format("\xEF\x81\xBB {}", entry.file_name), std::move(full_path), false});
			continue;
		}
		// A file is listed when at least one filter matches. With an empty filter list no file is
		// shown, which suits choosing a directory; folders are listed whatever the filters say.
		bool matched = false;
		for (const std::string& filter : s_file_selector_filters)
		{
			if (StringUtil::WildcardMatch(entry.file_name.c_str(), filter.c_str(), false))
			{
				matched = true;
				break;
			}
		}
		if (matched)
		{
			s_file_selector_items.push_back(
				FileSelectorItem{fmt::format("\xEF\x85\x9B {}", entry.file_name), std::move(full_path), true});
		}
	}
}

namespace
{
	// Calls the selector's callback with its own copy of the path: the callback may close the
	// selector (clearing the items the path came from) or open another one. It is stored back only
	// while this selector is still the open one.
	void CallFileSelectorCallback(std::string path)
	{
		// Moved to a local for the same reason as in CallChoiceCallback: CloseFileSelector resets
		// the stored callback, and the running function must survive that.
		FileSelectorCallback callback = std::move(s_file_selector_callback);
		s_file_selector_callback = {};
		const uint64_t serial = s_file_selector_serial;
		if (callback)
			callback(path);
		if (s_file_selector_open && s_file_selector_serial == serial && !s_file_selector_callback)
			s_file_selector_callback = std::move(callback);
	}
} // namespace

void ImGuiFullscreenInternal::DrawFileSelector()
{
	if (!s_file_selector_open)
		return;

	const ImGuiID popup_id = BeginDialogFrame(s_file_selector_title.c_str(), LayoutScale(1000.0f, 680.0f));
	const uint64_t serial = s_file_selector_serial;
	PushDialogStyle(false, nullptr);

	bool is_open = !WantsToCloseMenu();
	// The loop below records what was picked and acts on it after EndPopup, since changing folder
	// replaces the list being drawn.
	std::optional<size_t> selected;
	bool use_directory = false;
	bool go_up = false;
	if (ImGui::BeginPopupModal(s_file_selector_title.c_str(), &is_open,
			ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse))
	{
		ImGui::PushStyleColor(ImGuiCol_Text, Palette::WindowText);
		BeginDialogRows();
		if (!s_file_selector_current_directory.empty())
		{
			const std::string title = fmt::format("\xEF\x81\xBC {}", s_file_selector_current_directory);
			// Drawn disabled: it only shows the current folder, so its result is ignored.
			MenuButton(title.c_str(), nullptr, false, LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, TitleFont);
		}
		if (s_file_selector_directory && !s_file_selector_current_directory.empty())
		{
			if (MenuButton("\xEF\x99\x9E <Use This Directory>", nullptr, true, LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY,
					TitleFont))
			{
				use_directory = true;
			}
		}
		for (size_t i = 0; i < s_file_selector_items.size(); i++)
		{
			const FileSelectorItem& item = s_file_selector_items[i];
			if (MenuButton(item.display_name.c_str(), nullptr, true, LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, TitleFont))
				selected = i;
		}
		// Goes up only when the first entry is the parent entry. The test for an empty list comes
		// first, because front() on an empty vector is undefined.
		if ((ImGuiCompat::IsKeyPressed(ImGuiCompatKey::Backspace, false) ||
				ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadFaceUp, false)) &&
			!s_file_selector_items.empty() && IsParentEntry(s_file_selector_items.front()))
		{
			go_up = true;
		}
		EndDialogRows();
		ImGui::PopStyleColor();
		ImGui::EndPopup();
	}
	PopDialogStyle(false, false);

	if (is_open)
	{
		std::string footer;
		GetFileSelectorFooterText(footer);
		SetFullscreenFooterText(footer);
	}

	if (selected.has_value())
	{
		// Copied, not referenced: both the callback and the change of folder can clear
		// s_file_selector_items while the item is still in use.
		const FileSelectorItem item = s_file_selector_items[*selected];
		if (item.is_file)
		{
			// Picking a file does not close the selector. It stays open until CloseFileSelector is
			// called, so a callback may refuse the file and let the user choose again.
			CallFileSelectorCallback(item.full_path);
			QueueResetFocus(FocusResetKind::FileSelectorChanged);
		}
		else
		{
			SetFileSelectorDirectory(item.full_path);
		}
	}
	else if (use_directory)
	{
		// The folder in view is the result. The parameter is taken by value, so the callback may
		// close the selector, which clears the stored directory.
		CallFileSelectorCallback(s_file_selector_current_directory);
	}
	else if (!is_open)
	{
		// An empty path tells the callback that the selector was cancelled.
		CallFileSelectorCallback(std::string());
		CloseFileSelector();
	}
	else if (go_up)
	{
		// The front item is known to be the parent entry, as go_up is set only after that check.
		// Its path is empty for "/", which brings up the root list.
		SetFileSelectorDirectory(std::string(s_file_selector_items.front().full_path));
		QueueResetFocus(FocusResetKind::FileSelectorChanged);
	}
	// Covers a callback that closed or replaced the selector. Callbacks run after EndPopup, so the
	// popup has to be found by its id here.
	if (!s_file_selector_open || s_file_selector_serial != serial)
		ClosePopupIfOpen(popup_id);
}

// --- Notifications and toast --------------------------------------------------------------------------------

void ImGuiFullscreen::AddNotification(std::string key, float duration, std::string title, std::string text,
	std::string image_path)
{
	const Timer::Value now = Timer::GetCurrentValue();
	// A key lets a repeated message update its box in place. Without a key each call adds a new
	// box, even for identical text.
	if (!key.empty())
	{
		for (Notification& n : s_notifications)
		{
			if (n.key != key)
				continue;
			n.duration = duration;
			n.title = std::move(title);
			n.text = std::move(text);
			n.image_path = std::move(image_path);
			const Timer::Value age = now > n.start_time ? now - n.start_time : 0;
			// Restarts the display time but skips the fade-in already shown. A box 3 s old is
			// treated as 0.2 s old and stays fully opaque, while one 0.05 s old keeps its age and
			// finishes its fade. The position fields are left alone, so the box does not jump.
			n.start_time = now - std::min(age, Timer::ConvertSecondsToValue(0.2));
			return;
		}
	}
	// The two -1 values mark a box that has no position yet. DrawNotifications replaces them on
	// the first frame.
	s_notifications.push_back(Notification{std::move(key), std::move(title), std::move(text), std::move(image_path),
		now, now, duration, -1.0f, -1.0f});
}

void ImGuiFullscreen::SetNotificationPosition(float horizontal_position, float vertical_position, float direction)
{
	s_notification_h = horizontal_position;
	s_notification_v = vertical_position;
	s_notification_d = direction;
}

void ImGuiFullscreen::ShowToast(std::string title, std::string message, float duration)
{
	s_toast_title = std::move(title);
	s_toast_message = std::move(message);
	s_toast_start_time = Timer::GetCurrentValue();
	s_toast_duration = duration;
}

void ImGuiFullscreen::ClearNotifications()
{
	s_notifications.clear();
}

void ImGuiFullscreen::ClearToast()
{
	s_toast_title.clear();
	s_toast_message.clear();
	s_toast_start_time = 0;
	s_toast_duration = 0.0f;
}

void ImGuiFullscreenInternal::DrawNotifications()
{
	if (s_notifications.empty())
		return;

	const ImGuiIO& io = ImGui::GetIO();
	const float spacing = LayoutScale(10.0f);
	const float h = s_notification_h, v = s_notification_v, d = s_notification_d;
	// Gives the left edge, centre or right edge of the boxes, depending on the anchor. The
	// matching shift by the box width follows once each width is known.
	const float base_x = (h <= 0.0f) ? spacing : (h < 1.0f ? io.DisplaySize.x * h : io.DisplaySize.x - spacing);
	// With the default 0.15 on a 720 pixel high display at scale 1, the first box starts at 108 +
	// 10 = 118.
	float y = io.DisplaySize.y * v + (v >= 0.5f ? -spacing : spacing);

	const ImVec2 padding = LayoutScale(20.0f, 10.0f);
	const float title_gap = LayoutScale(4.0f);
	const float max_width = LayoutScale(800.0f);
	const float min_width = LayoutScale(200.0f);
	const float rounding = LayoutScale(4.0f);
	const float shadow = LayoutScale(1.0f);
	// The foreground list is drawn after all windows, so notifications stay visible above open
	// dialogs.
	ImDrawList* const dl = ImGui::GetForegroundDrawList();
	const Timer::Value now = Timer::GetCurrentValue();

	for (size_t i = 0; i < s_notifications.size();)
	{
		Notification& n = s_notifications[i];
		const float age = static_cast<float>(SecondsSince(n.start_time));
		if (age >= n.duration)
		{
			// The next entry moves into slot i, so the index is not advanced. The reference n is
			// invalid from here on.
			s_notifications.erase(s_notifications.begin() + static_cast<ptrdiff_t>(i));
			continue;
		}

		const bool has_image = !n.image_path.empty();
		const float image_size = has_image ? LayoutScale(48.0f) : 0.0f;
		const float image_gap = has_image ? LayoutScale(10.0f) : 0.0f;
		// The wrap width is what is left of the largest box: at scale 1 with an image, 800 - 40 -
		// 48 - 10 = 702.
		const float text_width = max_width - 2.0f * padding.x - image_size - image_gap;
		const ImVec2 title_size = ImGuiFullscreenText::Measure(TitleFont, text_width, text_width, n.title.c_str());
		const ImVec2 text_size = ImGuiFullscreenText::Measure(BodyFont, text_width, text_width, n.text.c_str());
		const float box_width = std::max(
			min_width, std::ceil(std::max(title_size.x, text_size.x)) + 2.0f * padding.x + image_size + image_gap);
		// A box with an image is at least as high as the image and its padding, 48 + 20 = 68 at
		// scale 1, even when the text is shorter.
		const float box_height = std::max(image_size + 2.0f * padding.y,
			std::ceil(title_size.y) + 2.0f * padding.y + title_gap + std::ceil(text_size.y));

		// Fades in over the first 0.2 s and out over the last 0.8 s. With a duration of 5 s, an
		// age of 0.1 gives 127 and an age of 4.6 gives about 127 again.
		uint32_t alpha = 255;
		if (age < 0.2f)
			alpha = static_cast<uint32_t>(age / 0.2f * 255.0f);
		else if (age > n.duration - 0.8f)
			alpha = static_cast<uint32_t>(std::min(1.0f, (n.duration - age) / 0.8f) * 255.0f);

		// When the stack grows upwards, y is the bottom edge of the box, so its height is taken
		// off to get the top.
		const float wanted_y = (d < 0.0f) ? (y - box_height) : y;
		float shown_y;
		if (wanted_y != n.target_y)
		{
			n.move_time = now;
			n.target_y = wanted_y;
			// A new box has no earlier position, so it starts at its target and appears there
			// without sliding.
			if (n.last_y < 0.0f)
				n.last_y = wanted_y;
			shown_y = n.last_y;
		}
		else if (n.last_y != n.target_y)
		{
			const float m = static_cast<float>(SecondsSince(n.move_time));
			// Eases out over half a second. Sliding from 200 to 118, the box is halfway at 159
			// after 1/16 s and has 1/16 of the way left after 1/4 s. At 0.5 s about 1/256 remains,
			// so the jump to the target is not noticeable.
			if (m < 0.5f)
			{
				shown_y = n.last_y + (n.target_y - n.last_y) *
										 static_cast<float>(1.0 - std::pow(2.0, -16.0 * static_cast<double>(m)));
			}
			else
			{
				n.last_y = n.target_y;
				n.move_time = now;
				shown_y = n.target_y;
			}
		}
		else
		{
			shown_y = n.target_y;
		}

		const float box_x = (h >= 1.0f) ? base_x - box_width : (h > 0.0f ? base_x - 0.5f * box_width : base_x);
		const ImVec2 box_min(box_x, shown_y);
		const ImVec2 box_max(box_x + box_width, shown_y + box_height);
		const float shadow_offset = LayoutScale(4.0f);
		// The shadow fades with the box. Multiplying before dividing keeps the integer arithmetic
		// exact enough: an alpha of 255 gives 180 and 100 gives 70.
		dl->AddRectFilled(ImVec2(box_min.x + shadow_offset, box_min.y + shadow_offset),
			ImVec2(box_max.x + shadow_offset, box_max.y + shadow_offset), IM_COL32(20, 20, 20, alpha * 180 / 255),
			rounding);
		dl->AddRectFilled(box_min, box_max, IM_COL32(33, 33, 33, alpha), rounding);
		dl->AddRect(box_min, box_max, IM_COL32(72, 72, 72, alpha), rounding, 0, LayoutScale(1.0f));
		if (has_image)
		{
			GSTexture* const texture = GetCachedTexture(n.image_path);
			// Without a handle the picture is left out, but its space stays reserved, so the text
			// does not shift when the image becomes available.
			if (void* const handle = GetTextureHandle(texture))
			{
				const ImVec2 image_pos(box_x + padding.x, shown_y + (box_height - image_size) * 0.5f);
				dl->AddImage(ImGuiCompat::TextureID(handle), image_pos,
					ImVec2(image_pos.x + image_size, image_pos.y + image_size), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
					IM_COL32(255, 255, 255, alpha));
			}
		}

		const ImVec2 title_pos(box_x + padding.x + image_size + image_gap, shown_y + padding.y);
		const ImVec2 text_pos(title_pos.x, title_pos.y + title_size.y + title_gap);
		ImGuiFullscreenText::Add(dl, TitleFont, ImVec2(title_pos.x + shadow, title_pos.y + shadow),
			IM_COL32(0, 0, 0, alpha * 64 / 255), n.title.c_str(), nullptr, text_width);
		ImGuiFullscreenText::Add(
			dl, TitleFont, title_pos, IM_COL32(255, 255, 255, alpha), n.title.c_str(), nullptr, text_width);
		ImGuiFullscreenText::Add(dl, BodyFont, ImVec2(text_pos.x + shadow, text_pos.y + shadow),
			IM_COL32(0, 0, 0, alpha * 64 / 255), n.text.c_str(), nullptr, text_width);
		ImGuiFullscreenText::Add(
			dl, BodyFont, text_pos, IM_COL32(255, 255, 255, alpha), n.text.c_str(), nullptr, text_width);

		// The step is the box plus 14 units of space, so a box of 68 moves the next one by 82, up
		// or down depending on d. Expired boxes never reach this line and therefore leave no gap.
		y += (box_height + title_gap + spacing) * d;
		i++;
	}
}

void ImGuiFullscreenInternal::DrawToast()
{
	// Both strings empty is the state for "no toast"; there is no separate flag. Calling ShowToast
	// with two empty strings therefore shows nothing.
	if (s_toast_title.empty() && s_toast_message.empty())
		return;

	const float age = static_cast<float>(SecondsSince(s_toast_start_time));
	if (age >= s_toast_duration)
	{
		ClearToast();
		return;
	}
	// Rises to full opacity in a quarter of a second and falls during the last second: at an age
	// of 0.1 s it is 0.4, and half a second before the end it is 0.5.
	const float alpha = std::min(1.0f, std::min(s_toast_duration - age, 4.0f * age));

	const ImGuiIO& io = ImGui::GetIO();
	const bool has_title = !s_toast_title.empty();
	const bool has_message = !s_toast_message.empty();
	const float spacing = (has_title && has_message) ? LayoutScale(10.0f) : 0.0f;
	const float max_width = LayoutScale(600.0f);
	const float padding = LayoutScale(20.0f);
	// With a footer the margin is 54, the footer's 34 units plus the usual 20, so the toast does
	// not cover the hints.
	const float margin = Internal::GetFooterText().empty() ? LayoutScale(20.0f) : LayoutScale(54.0f);
	const float shadow = LayoutScale(1.0f);

	const ImVec2 title_size =
		has_title ? ImGuiFullscreenText::Measure(TitleFont, max_width, max_width, s_toast_title.c_str()) : ImVec2();
	// Title and message stand side by side, so the message starts after the title's width and the
	// gap. Without a title this is 0 and the message starts at the padding.
	const float title_advance = has_title ? title_size.x + spacing : 0.0f;
	// The message gets the width the title leaves: with a 150 wide title at scale 1, 600 - 160 =
	// 440. The minimum of 100 keeps a long title from squeezing the message to nothing.
	const float message_wrap = std::max(max_width - title_advance, LayoutScale(100.0f));
	const ImVec2 message_size =
		has_message ? ImGuiFullscreenText::Measure(BodyFont, message_wrap, message_wrap, s_toast_message.c_str()) :
					  ImVec2();
	// A part that is absent has a zero size, so it adds nothing here or to the width.
	const float content_height = std::max(title_size.y, message_size.y);
	const float content_width = title_advance + message_size.x;
	const ImVec2 box_size(content_width + 2.0f * padding, content_height + 2.0f * padding);
	const ImVec2 pos((io.DisplaySize.x - box_size.x) * 0.5f, io.DisplaySize.y - margin - box_size.y);

	ImDrawList* const dl = ImGui::GetForegroundDrawList();
	ImVec4 background = Palette::Accent;
	// Replaces the theme colour's own alpha on a local copy, leaving the shared palette unchanged.
	background.w = alpha;
	dl->AddRectFilled(pos, ImVec2(pos.x + box_size.x, pos.y + box_size.y), ImGui::GetColorU32(background), padding);
	ImVec4 text_colour = Palette::AccentText;
	text_colour.w = alpha;
	const ImU32 text = ImGui::GetColorU32(text_colour);
	const ImU32 shadow_colour = IM_COL32(0, 0, 0, static_cast<int>(64.0f * alpha));
	if (has_title)
	{
		// The shorter of the two texts is centred against the taller one, so a single-line title
		// sits beside the middle of a longer message.
		const ImVec2 p(pos.x + padding, pos.y + padding + (content_height - title_size.y) * 0.5f);
		ImGuiFullscreenText::Add(
			dl, TitleFont, ImVec2(p.x + shadow, p.y + shadow), shadow_colour, s_toast_title.c_str(), nullptr, max_width);
		ImGuiFullscreenText::Add(dl, TitleFont, p, text, s_toast_title.c_str(), nullptr, max_width);
	}
	if (has_message)
	{
		const ImVec2 p(pos.x + title_advance + padding, pos.y + padding + (content_height - message_size.y) * 0.5f);
		ImGuiFullscreenText::Add(dl, BodyFont, ImVec2(p.x + shadow, p.y + shadow), shadow_colour,
			s_toast_message.c_str(), nullptr, message_wrap);
		ImGuiFullscreenText::Add(dl, BodyFont, p, text, s_toast_message.c_str(), nullptr, message_wrap);
	}
}
