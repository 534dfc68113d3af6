// Input binding rows and the capture of a host input for one of them.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

void FullscreenUI::DrawInputBindingButton(SettingsInterface* si, InputBindingInfo::Type type, const char* section,
	const char* key, const char* display_name, const char* icon_name, bool show_type)
{
	// Not drawn yet.
}

void FullscreenUI::BeginInputBinding(SettingsInterface* si, InputBindingInfo::Type type, std::string_view section,
	std::string_view key, std::string_view display_name)
{
	// No capture yet.
}

void FullscreenUI::DrawInputBindingWindow()
{
	// No capture yet.
}

void FullscreenUI::CancelInputBinding()
{
	// No capture yet.
}

bool FullscreenUI::DrawInputBindingRowWidget(
	const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear)
{
	*hovered = false;
	*clear = false;
	return false;
}
