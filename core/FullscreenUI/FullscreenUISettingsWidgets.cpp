// The table of widgets the settings window and its rows draw through. It holds the widget library's
// functions unless a test installed a table of its own.

#include "core/FullscreenUI/FullscreenUISettings.h"

namespace
{
	constexpr FullscreenUI::SettingsWidgets s_library_widgets = {
		&ImGuiFullscreen::MenuHeading,
		&ImGuiFullscreen::MenuButton,
		&ImGuiFullscreen::MenuButtonWithValue,
		&ImGuiFullscreen::ToggleButton,
		&ImGuiFullscreen::ThreeWayToggleButton,
		&ImGuiFullscreen::NavTitle,
		&ImGuiFullscreen::NavButton,
		&ImGuiFullscreen::OpenChoiceDialog,
		&ImGuiFullscreen::CloseChoiceDialog,
		&ImGuiFullscreen::OpenFileSelector,
		&ImGuiFullscreen::CloseFileSelector,
		&ImGuiFullscreen::OpenInputStringDialog,
		&ImGuiFullscreen::CloseInputDialog,
		&ImGuiFullscreen::ShowToast,
		&ImGuiFullscreen::FloatingButton,
		&ImGuiFullscreen::ActiveButton,
		&ImGuiFullscreen::OpenConfirmMessageDialog,
		&FullscreenUI::DrawInputBindingRowWidget,
	};

	const FullscreenUI::SettingsWidgets* s_widgets = &s_library_widgets;
} // namespace

const FullscreenUI::SettingsWidgets& FullscreenUI::Widgets()
{
	return *s_widgets;
}

void FullscreenUI::SetSettingsWidgets(const SettingsWidgets* widgets)
{
	s_widgets = widgets ? widgets : &s_library_widgets;
}

const FullscreenUI::SettingsWidgets& FullscreenUI::GetLibrarySettingsWidgets()
{
	return s_library_widgets;
}
