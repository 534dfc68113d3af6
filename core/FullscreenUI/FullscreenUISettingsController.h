// The parts of the controller settings page: input profiles and the controller reset, the automatic
// mapping of a pad from a host device, the pads' macro buttons and the USB ports. GS thread only,
// but the automatic mapping's look-ups, which it posts to the CPU thread.
#pragma once

#include "core/ImGui/ImGuiFullscreen.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SettingsInterface;

namespace Pad
{
	struct ControllerInfo;
} // namespace Pad

namespace FullscreenUI
{
	// --- Input profiles and reset ---------------------------------------------------------------------

	// Offers the saved profiles and copies the chosen one's pads, USB ports (and, into a game's
	// settings, hotkeys) over the settings being edited.
	void DoLoadInputProfile();
	// Offers "Create New..." and the saved profiles, and saves the edited controller configuration.
	void DoSaveInputProfile();
	// Writes the profile `name` afresh from the settings being edited (an existing one is replaced).
	void SaveInputProfile(const std::string& name);
	// Asks, then restores the default pads, hotkeys and USB ports in the settings being edited.
	void ResetControllerSettings();

	// --- Automatic mapping ------------------------------------------------------------------------------

	// Lists the host input devices (on the CPU thread), lets the user pick one, and writes that
	// device's mapping into the bindings of pad position `pad`.
	void StartAutomaticBinding(uint32_t pad);

	// --- Rows of the controller page (the caller holds the settings lock) --------------------------------

	// The macro heading and the sixteen macro buttons of pad position `pad` (0 to 7).
	void DrawPadMacroRows(SettingsInterface* si, uint32_t pad, const char* section, uint32_t port, uint32_t slot,
		bool multitap, const Pad::ControllerInfo& info);
	// The rows of USB port `port` (0 or 1).
	void DrawUSBPortRows(SettingsInterface* si, uint32_t port);
} // namespace FullscreenUI
