// The settings pages in their least form: each is a column with its heading and no rows yet.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

namespace
{
	void DrawStandInPage(const char* heading)
	{
		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		FullscreenUI::Widgets().menu_heading(FullscreenUI::Tr(heading), true);
		ImGuiFullscreen::EndMenuButtons();
	}
} // namespace

void FullscreenUI::DrawNetworkHDDSettingsPage()
{
	DrawStandInPage("Network");
}
