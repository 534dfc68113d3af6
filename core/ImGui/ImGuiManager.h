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

#include "core/GSOptions.h"
#include "core/InputBindingInfo.h"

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
		// Family name of the face to take from a collection or a variable font (null: the first).
		const char* face_name = nullptr;
		bool is_emoji_font = false;
	};
	using TextFontList = std::vector<TextFontSource>;

	// Takes the list of text faces (before any GS device exists, or on the GS thread). With a
	// context the atlas is rebuilt at once; fonts prepared for the next device are dropped.
	void SetFonts(TextFontList fonts);

	// Creates the context for a freshly created device whose window is `width` x `height` pixels
	// at `window_scale`. `options` are the GS thread's options (replaced in place by every GS
	// settings update); they must outlive the context. False with the reason when a resource font
	// cannot be read ("Failed to load font data") or the fonts cannot be built (the context is then
	// gone again).
	bool Initialize(const GSOptions& options, int width, int height, float window_scale,
		Error* error = nullptr);
	// Reads the font files and starts baking the fonts Initialize makes for a window at
	// `window_scale`, on other threads while the GS thread goes on (no context may exist
	// meanwhile); the options are read during the call only. A bake already started for the same
	// custom OSD font and scale goes on. Initialize takes the fonts when its options name the same
	// custom OSD font and its sizes are the same, and bakes afresh otherwise; a failure is left for
	// Initialize to report.
	void PrepareFonts(const GSOptions& options, float window_scale);
	// Waits for the fonts PrepareFonts started and drops them (the device was not made).
	void DiscardPreparedFonts();
	// Destroys the context. `clear_state` also frees the font files the layer read itself (the GS
	// closes for good); without it they are kept for the next device.
	void Shutdown(bool clear_state);
	// Frees the resource fonts read from the resources folder (read again at the next start).
	void FreeFontFiles();
	bool HasContext();

	// Asks for the full-screen menus (made with the context whenever it is created); true when they
	// are up, or will be once a context exists; false when FullscreenUI::Initialize fails.
	bool InitializeFullscreenUI();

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

	// Resource fonts, read from the resources folder (a file of the same name in the user resources
	// folder wins).
	inline constexpr const char* FIXED_FONT_FILE = "fonts/RobotoMono-Medium.ttf";
	inline constexpr const char* ICON_FONT_FILE = "fonts/fa-solid-900.ttf";
	inline constexpr const char* PROMPT_FONT_FILE = "fonts/promptfont.otf";

	// Code points of controller and key prompts (inclusive pairs): the text faces never supply them,
	// the prompt font does.
	std::span<const uint32_t> GetPromptGlyphRanges();

	// The face of `source` whose family name is its face name (its "Regular" named instance in a
	// variable font); 0 without a name, when nothing matches or the data cannot be read.
	uint32_t FindFaceIndex(const TextFontSource& source);

	// The text without icon glyphs (the private-use block U+E000-U+F8FF and code points from
	// U+33000 on), trimmed of white space: titles handed to host dialogs.
	std::string RemoveIconGlyphs(std::string_view text);

	float GetGlobalScale();
	float GetWindowWidth();
	float GetWindowHeight();
	// The fonts, each baked at its size: standard and fixed at ceil(15 x global scale) pixels, the
	// OSD font at GetOSDFontSize(). Another size of the same faces: ImGuiCompat::GetFont(font, size),
	// or draw through ImGuiCompat::AddText, which takes the size.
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
	// it: takes over the posted messages, draws the overlays while a VM exists, then the messages,
	// stacked clear of what the overlays (and the replayer's own lines before them) reserved.
	void RenderOSD();

	// Keeps this frame's messages clear of a rectangle (window pixels, left top right bottom) that an
	// overlay drew before them, such as a statistics line (GS thread, inside the open frame). The
	// rectangles are dropped when the next frame starts.
	void ReserveOSDArea(float left, float top, float right, float bottom);

	// At most this many messages wait for a drawn frame, and at most this many are on screen; the
	// oldest go first.
	inline constexpr size_t MAX_OSD_MESSAGES = 512;

	// --- Host input and software cursors (ImGuiInput.cpp) -------------------------------------------
	//
	// The input layer's events become ImGui input, queued to the GS thread and applied at the next
	// frame start. Each processing function answers whether ImGui wanted that kind of input at the
	// last frame start (the event is then not passed on). CPU thread, unless said otherwise.

	// One host input: the high 32 bits carry the pointer button number, the pointer axis (0 x, 1 y,
	// 2 horizontal wheel, 3 vertical wheel) or the host key code.
	using InputBindingKey = uint64_t;
	// Mouse buttons 0 to 4 (down when value != 0).
	bool ProcessPointerButtonEvent(InputBindingKey key, float value);
	// Wheel steps (axes 2 and 3); the pointer position axes and zero steps are not taken.
	bool ProcessPointerAxisEvent(InputBindingKey key, float value);
	// Keys of the host key map; the Ctrl, Shift, Alt and Super keys also drive their modifier.
	bool ProcessHostKeyEvent(InputBindingKey key, float value);
	// A controller button (value > 0 is down). The unknown binding, the system button and the motors
	// are not taken; while one D-pad axis is held, presses on the other are dropped.
	bool ProcessGenericInputEvent(GenericInputBinding binding, InputLayout layout, float value, uint32_t controller);
	// One full axis (-1..1) turned into its two direction bindings; stick axes with hysteresis, and
	// only the stick's dominant axis navigates.
	void ProcessGamepadNavigationInput(GenericInputBinding negative, GenericInputBinding positive, InputLayout layout,
		float value, uint32_t controller);
	// UTF-8 text typed by the user.
	void AddTextInput(std::string text);
	// The host key map: each key of the adapter's table whose name (or second name) `parse` turns
	// into a host key code. GS thread. Initialize builds it from Host::ParseKeyboardKeyName; a host
	// without key names leaves the map empty, and every key event is then ignored.
	void UpdateHostKeyMap(bool (*parse)(std::string_view name, uint32_t* code));

	// North and west face buttons swapped (Triangle drives the west key and Square the north one).
	void SetSwapGamepadNorthWest(bool swap);
	bool IsGamepadNorthWestSwapped();

	// Five cursor images drawn over everything: slot 0 at the host pointer, slots 1 to 4 at the
	// position set for them. `colour` tints the image (ImGui packing; alpha is always 255). The
	// update reaches the GS thread at the next frame start.
	void SetSoftwareCursor(uint32_t index, std::string image_path, float scale, uint32_t colour);
	void ClearSoftwareCursor(uint32_t index);
	bool HasSoftwareCursor(uint32_t index);
	// Any thread.
	void SetSoftwareCursorPosition(uint32_t index, float x, float y);
	// Loads the slot's image into a device texture again (GS thread).
	void RefreshSoftwareCursorTexture(uint32_t index);

	// The device layer makes the cursor textures: given `width` x `height` RGBA8 pixels (rows packed)
	// it replaces slot `index`'s texture and answers the handle ImGui draws it by, null when none
	// could be made; null pixels destroy the slot's texture. GS thread.
	using SoftwareCursorTextureHook = void* (*)(uint32_t index, int width, int height, const uint32_t* pixels);
	void SetSoftwareCursorTextureHook(SoftwareCursorTextureHook hook);

	namespace Internal
	{
		// Frame start (GS thread, before ImGui's NewFrame): applies the queued input. A new context
		// gets the layer's hooks (cursors drawn last, want flags copied) and its cursor textures.
		void ApplyInput();
	} // namespace Internal
} // namespace ImGuiManager
