// ImGuiManager: the on-screen UI layer. Owns the one ImGui context (created with the GS device and
// destroyed with it), its fonts, scale and display size, opens every ImGui frame, and keeps the
// queue of on-screen display (OSD) messages that any thread may post and that the GS thread draws
// over every presented frame.
//
// Everything except SetFonts, the OSD posting functions and the getters runs on the GS thread.
// The device draws the frame's draw data at the end of its present; the font atlas reaches it as
// the atlas's texture identifier, which is null whenever the atlas was (re)built and the device
// has not made a texture of it yet.
#pragma once

#include "core/Config.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Error;
struct ImFont;

namespace ImGuiManager
{
	// One text face handed in by the program: the bytes of a font file, which must stay valid while
	// the layer may build its atlas.
	struct TextFontSource
	{
		std::span<const uint8_t> data;
		// Inclusive pairs of code points this face must not supply (may be empty).
		std::span<const uint32_t> exclude_ranges;
		bool is_emoji_font = false;
	};
	using TextFontList = std::vector<TextFontSource>;

	// Takes the list of text faces (before any GS device exists, or on the GS thread). With a
	// context the atlas is rebuilt at once.
	void SetFonts(TextFontList fonts);
	const TextFontList& GetFonts();

	// Creates the context for a freshly created device whose window is `width` x `height` pixels
	// at `window_scale`. `options` are the GS thread's options; they must outlive the context.
	// False when the fonts cannot be built (the context is then gone again).
	bool Initialize(const KorvuConfig::GSOptions& options, int width, int height, float window_scale);
	// Destroys the context. `clear_state` also frees the font files the layer read itself (the GS
	// closes for good); without it they are kept for the next device.
	void Shutdown(bool clear_state);
	bool HasContext();

	// Starts the next ImGui frame (after a presented frame).
	void NewFrame();
	// Ends the open frame without drawing it and starts a new one (a frame not presented).
	void SkipFrame();
	// The window now has this size (pixels) and scale; only while the context exists.
	void WindowResized(int width, int height, float window_scale);
	// The OSD scale changed: the scale is recomputed at the next frame start (once the window has a
	// real size).
	void RequestScaleUpdate();
	// Re-reads the custom OSD font and rebuilds the atlas (the OSD font path changed).
	void ReloadFonts();

	// True when the bytes are a TrueType or OpenType font (or a collection) whose table directory,
	// character map, metrics and glyph locations all lie inside them, as the atlas's loader needs;
	// otherwise false with the reason.
	bool CheckFontData(std::span<const uint8_t> data, Error* error);

	float GetGlobalScale();
	float GetWindowWidth();
	float GetWindowHeight();
	ImFont* GetStandardFont();
	ImFont* GetFixedFont();
	ImFont* GetOSDFont();
	// ceil(12 x global scale) pixels.
	float GetOSDFontSize();

	// --- On-screen messages (any thread) ----------------------------------------------------------

	// Shows `message` for `duration` seconds. A message with the key of one on screen replaces its
	// text and duration instead of stacking a second one. Every message is logged.
	void AddKeyedOSDMessage(std::string key, std::string message, float duration);
	void AddOSDMessage(std::string message, float duration);
	// The same with an icon (UTF-8) in front of the text.
	void AddIconOSDMessage(std::string key, std::string_view icon, std::string message, float duration);
	// Takes the keyed message off the screen at the next drawn frame.
	void RemoveKeyedOSDMessage(std::string key);

	// The per-frame entry on the GS thread, inside the open ImGui frame and before the device draws
	// it: takes over the posted messages, draws the overlays while a VM exists, then the messages.
	void RenderOSD();

	namespace Internal
	{
		// The texts of the messages on screen, oldest first (GS thread).
		std::vector<std::string> GetActiveOSDMessages();
		// Drops every posted and shown message.
		void ClearOSDMessages();
	} // namespace Internal
} // namespace ImGuiManager
