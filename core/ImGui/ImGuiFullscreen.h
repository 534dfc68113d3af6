// ImGuiFullscreen: the widget library of the full-screen menus. A 1280 x 720 layout mapped onto the
// display, the theme palette, the texture cache with its loader thread, full-screen windows and the
// footer, menu-button rows with the sliding highlight, the navigation bar and the horizontal menu,
// notifications and the toast, the modal dialogs and the file selector.
//
// Everything runs on the GS thread inside one frame (BeginLayout ... EndLayout), except the loader
// thread and the progress dialogs' open, update and close, which any thread may call.
//
// Lengths handed to the widgets are layout units: multiplied by the layout scale and rounded up.
// Fonts are (font, pixel size) pairs drawn through the ImGui adapter (ImGuiCompat).
#pragma once

#include "core/InputBindingInfo.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GSTexture;
class RGBA8Image;

namespace ImGuiFullscreen
{
	// --- Layout, fonts, style -------------------------------------------------------------------

	using FontPair = std::pair<ImFont*, float>;
	// The body text at ceil(14 x scale) and the titles at ceil(22 x scale), both of the manager's
	// standard face.
	extern FontPair BodyFont;
	extern FontPair TitleFont;

	inline constexpr float LAYOUT_SCREEN_WIDTH = 1280.0f;
	inline constexpr float LAYOUT_SCREEN_HEIGHT = 720.0f;
	inline constexpr float LAYOUT_FOOTER_HEIGHT = 34.0f;

	float GetLayoutScale();
	float GetReciprocalLayoutScale();
	// ceil(v x layout scale).
	float LayoutScale(float v);
	ImVec2 LayoutScale(const ImVec2& v);
	ImVec2 LayoutScale(float x, float y);

	// The face of both font pairs (null after shutdown).
	void SetFontFace(ImFont* font);
	// From ImGui's display size; true when the scale changed.
	bool UpdateLayoutScale();
	void UpdateFontSizes();

	void PushResetLayout();
	void PopResetLayout();

	// --- Theme palette --------------------------------------------------------------------------

	namespace Palette
	{
		extern ImVec4 Window;
		extern ImVec4 WindowText;
		extern ImVec4 Border;
		extern ImVec4 Hover;
		extern ImVec4 Popup;
		extern ImVec4 Disabled;
		extern ImVec4 Accent;
		extern ImVec4 AccentLight;
		extern ImVec4 AccentDark;
		extern ImVec4 AccentText;
		extern ImVec4 Secondary;
		extern ImVec4 ToggleOn;
	} // namespace Palette

	// Overwrites the whole palette with the named theme; an unknown name changes nothing.
	void ApplyTheme(std::string_view theme);

	// --- Textures ---------------------------------------------------------------------------------

	// A device texture the UI holds; the last holder hands it back to the pool of the device that
	// made it.
	using TexturePtr = std::shared_ptr<GSTexture>;

	// The device layer makes the UI's textures through these (installed by the device; tests install
	// their own). Without them no texture is made.
	struct TextureHooks
	{
		// A one-level 32-bit colour texture of the current device; null when none could be made.
		GSTexture* (*create)(uint32_t width, uint32_t height);
		// Writes the pixels (rows `pitch` bytes apart); false when the upload failed.
		bool (*upload)(GSTexture* texture, const void* pixels, uint32_t pitch);
		// Gives the texture back to the pool of the device that made it.
		void (*recycle)(GSTexture* texture);
		// What ImGui draws the texture by.
		void* (*native_handle)(const GSTexture* texture);
		uint32_t (*width)(const GSTexture* texture);
		uint32_t (*height)(const GSTexture* texture);
	};
	void SetTextureHooks(const TextureHooks* hooks);

	void* GetTextureHandle(const GSTexture* texture);
	uint32_t GetTextureWidth(const GSTexture* texture);
	uint32_t GetTextureHeight(const GSTexture* texture);

	// How an SVG drawing is placed in the size it is rendered at.
	enum SvgFit : uint8_t
	{
		SvgFitStretch = 0,
		SvgFitFit = 1,
		SvgFitFill = 2,
	};

	bool Initialize(const char* placeholder_image_path);
	void Shutdown(bool clear_state);

	// Once per frame: trims the texture cache and pushes the layout style. EndLayout closes it.
	void BeginLayout();
	void EndLayout();

	const TexturePtr& GetPlaceholderTexture();
	std::optional<RGBA8Image> ReadImageResource(std::string_view path);
	std::optional<RGBA8Image> RasteriseSvg(std::string_view path, float width, float height, uint8_t fit);
	TexturePtr UploadTexture(std::string_view name, const RGBA8Image& image);
	TexturePtr LoadTexture(std::string_view path);
	TexturePtr LoadSvgTexture(std::string_view path, float width, float height, uint8_t fit);
	GSTexture* GetCachedTexture(std::string_view path);
	GSTexture* GetCachedTextureAsync(std::string_view path);
	GSTexture* GetCachedSvgTexture(std::string_view path, const ImVec2& size, uint8_t fit);
	GSTexture* GetCachedSvgTextureAsync(std::string_view path, const ImVec2& size, uint8_t fit);
	bool InvalidateCachedTexture(const std::string& key);
	void UploadAsyncTextures();

	ImRect CenterImageInSize(const ImVec2& box_size, const ImVec2& image_size, bool fill);
	ImRect CenterImageInRect(const ImRect& box, const ImVec2& image_size, bool fill);

	// Rasterises SVG text (no file) at a pixel size; what RasteriseSvg does with a file's bytes.
	std::optional<RGBA8Image> RasteriseSvgData(std::string_view svg, std::string_view name, float width, float height,
		uint8_t fit);

	// --- Focus, navigation, windows and footer ----------------------------------------------------

	enum class FocusResetKind : uint8_t
	{
		None = 0,
		DialogOpened = 1,
		DialogClosed = 2,
		WindowChanged = 3,
		FileSelectorChanged = 4,
	};

	struct FooterHint
	{
		std::string_view glyph;
		std::string_view label;
	};
	using FooterHints = std::vector<FooterHint>;

	void QueueResetFocus(FocusResetKind kind);
	bool ResetFocusHere();
	bool IsFocusResetQueued();
	FocusResetKind GetQueuedFocusResetType();
	void ForceKeyNavEnabled();
	bool WantsToCloseMenu();
	void ResetCloseMenuIfNeeded();
	bool IsGamepadInputSource();
	// The layout of the gamepad that last sent input.
	void SetGamepadLayout(InputLayout layout);
	InputLayout GetGamepadLayout();
	// The layout the settings force on the button glyphs (Unknown: the controller's own).
	void SetGamepadLayoutOverride(InputLayout layout);
	// The nine glyphs of the layout in use: south, east, west, north face buttons, D-pad left/right,
	// D-pad, D-pad up/down, back and start.
	const std::array<const char*, 9>& GetControllerButtonIcons();

	bool BeginFullscreenWindow(const ImVec2& position, const ImVec2& size, const char* name,
		const ImVec4& background = ImVec4(0.0f, 0.0f, 0.0f, 0.0f), float rounding = 0.0f,
		const ImVec2& padding = ImVec2(0.0f, 0.0f), ImGuiWindowFlags flags = 0);
	void EndFullscreenWindow();
	bool BeginFullscreenColumns(const char* title = nullptr, float y = 0.0f, bool full_width = false,
		bool footer = false);
	void EndFullscreenColumns();
	bool BeginFullscreenColumnWindow(float start, float end, const char* name,
		const ImVec4& background = ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
	void EndFullscreenColumnWindow();
	void PushPrimaryColor();
	void PopPrimaryColor();

	void SetFullscreenFooterText(std::string_view text);
	void SetFullscreenFooterHints(const FooterHints& hints);
	void FormatFooterHints(std::string& dest, const FooterHints& hints);
	void QueueFooterHints(const FooterHints& hints);
	void DrawFullscreenFooter();
	void GetStandardSelectionFooterText(std::string& dest, bool back_instead_of_cancel);
	void SetStandardSelectionFooterText(bool back_instead_of_cancel);
	void GetChoiceDialogFooterText(std::string& dest);
	void GetFileSelectorFooterText(std::string& dest);
	void GetInputDialogFooterText(std::string& dest);

	// --- Menu buttons -----------------------------------------------------------------------------

	inline constexpr float LAYOUT_MENU_BUTTON_HEIGHT = 50.0f;
	inline constexpr float LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY = 26.0f;
	inline constexpr float LAYOUT_MENU_BUTTON_X_PADDING = 15.0f;
	inline constexpr float LAYOUT_MENU_BUTTON_Y_PADDING = 10.0f;

	void BeginMenuButtons(uint32_t num_items = 0, float y_align = 0.0f, float x_padding = LAYOUT_MENU_BUTTON_X_PADDING,
		float y_padding = LAYOUT_MENU_BUTTON_Y_PADDING, float item_height = LAYOUT_MENU_BUTTON_HEIGHT);
	void EndMenuButtons();
	bool MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered, ImRect* bb,
		ImGuiButtonFlags flags = 0, float hover_alpha = 1.0f);
	bool MenuButtonFrameWithBounds(const char* str_id, bool enabled, float height, bool* visible, bool* hovered,
		ImVec2* min, ImVec2* max, ImGuiButtonFlags flags = 0, float hover_alpha = 1.0f);
	void DrawMenuButtonFrame(const ImVec2& p_min, const ImVec2& p_max, ImU32 fill_col, bool border = true,
		float rounding = 0.0f);
	void DrawAnimatedMenuHighlight();
	// Clears the highlight's hovered flags (the UI starts).
	void ResetMenuButtonFrame();

	void RenderAlignedTextClipped(const ImVec2& pos_min, const ImVec2& pos_max, const char* text,
		const char* text_end, const ImVec2* text_size_if_known, const ImVec2& align = ImVec2(0.0f, 0.0f),
		const ImRect* clip_rect = nullptr);
	void RenderShadowedTextClipped(ImDrawList* draw_list, const FontPair& font, const ImVec2& pos, ImU32 color,
		const char* text, const char* text_end = nullptr, float wrap_width = 0.0f, const ImVec4* clip_rect = nullptr,
		ImU32 shadow_color = IM_COL32(0, 0, 0, 64), bool hide_after_double_hash = true);

	bool MenuButton(const char* title, const char* summary, bool enabled = true,
		float height = LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = TitleFont,
		const FontPair& summary_font = BodyFont);
	bool MenuButtonWithoutSummary(const char* title, bool enabled = true,
		float height = LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, const FontPair& font = TitleFont,
		const ImVec2& text_align = ImVec2(0.0f, 0.0f));
	bool MenuImageButton(const char* title, const char* summary, ImTextureID texture, const ImVec2& image_size,
		bool enabled = true, float height = LAYOUT_MENU_BUTTON_HEIGHT, const ImVec2& uv0 = ImVec2(0.0f, 0.0f),
		const ImVec2& uv1 = ImVec2(1.0f, 1.0f), const FontPair& font = TitleFont,
		const FontPair& summary_font = BodyFont);
	bool MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled = true,
		float height = LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = TitleFont,
		const FontPair& summary_font = BodyFont);
	bool ActiveButton(const char* title, bool is_active, bool enabled = true,
		float height = LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, const FontPair& font = TitleFont);
	bool ActiveButtonWithRightText(const char* title, const char* right_title, bool is_active, bool enabled = true,
		float height = LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, const FontPair& font = TitleFont);
	void MenuHeading(const char* title, bool draw_line = true);
	bool MenuHeadingButton(const char* title, const char* value = nullptr, bool enabled = true, bool draw_line = true);
	bool ToggleButton(const char* title, const char* summary, bool* v, bool enabled = true,
		float height = LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = TitleFont,
		const FontPair& summary_font = BodyFont);
	bool ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v, bool enabled = true,
		float height = LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = TitleFont,
		const FontPair& summary_font = BodyFont);
	bool EnumChoiceButtonImpl(const char* title, const char* summary, int32_t* value_pointer,
		const char* (*to_display_name)(int32_t value, void* opaque), void* opaque, uint32_t count, bool enabled,
		float height, const FontPair& font, const FontPair& summary_font);
	bool FloatingButton(const char* text, float x, float y, float width = -1.0f,
		float height = LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, float anchor_x = 0.0f, float anchor_y = 0.0f,
		bool enabled = true, const FontPair& font = TitleFont, ImVec2* out_position = nullptr,
		bool repeat_button = false);

	// --- Navigation bar and horizontal menu -------------------------------------------------------

	void BeginNavBar(float x_padding = LAYOUT_MENU_BUTTON_X_PADDING, float y_padding = LAYOUT_MENU_BUTTON_Y_PADDING);
	void EndNavBar();
	void NavTitle(const char* title, float height = LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY,
		const FontPair& font = TitleFont);
	void RightAlignNavButtons(uint32_t num_items = 0, float item_width = 25.0f);
	bool NavButton(const char* title, bool is_active, bool enabled = true, float width = -1.0f,
		float height = LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, const FontPair& font = TitleFont);
	bool NavTab(const char* title, bool is_active, bool enabled, float width, float height, const ImVec4& background,
		const FontPair& font = TitleFont);
	bool BeginHorizontalMenu(const char* name, const ImVec2& position, const ImVec2& size, uint32_t num_items);
	void EndHorizontalMenu();
	bool HorizontalMenuItem(const char* svg_path, const char* title, const char* description, uint8_t svg_fit = 0);

	// --- Notifications and toast --------------------------------------------------------------------

	void AddNotification(std::string key, float duration, std::string title, std::string text,
		std::string image_path);
	void SetNotificationPosition(float horizontal_position, float vertical_position, float direction = 1.0f);
	void ShowToast(std::string title, std::string message, float duration = 10.0f);
	void ClearNotifications();
	void ClearToast();

	// --- Dialogs -------------------------------------------------------------------------------------

	using ChoiceDialogOptions = std::vector<std::pair<std::string, bool>>;
	using ChoiceDialogCallback = std::function<void(int32_t index, const std::string& title, bool checked)>;
	void OpenChoiceDialog(std::string_view title, bool checkable, ChoiceDialogOptions options,
		ChoiceDialogCallback callback);
	bool IsChoiceDialogOpen();
	void CloseChoiceDialog();

	enum class InputFilter : uint8_t
	{
		None = 0,
		Numeric = 1,
		Decimal = 2,
	};
	using InputStringDialogCallback = std::function<void(std::string text)>;
	void OpenInputStringDialog(std::string title, std::string message, std::string caption, std::string initial_text,
		InputStringDialogCallback callback, std::string ok_button_text, InputFilter filter = InputFilter::None);
	void CloseInputDialog();
	int NumericInputFilter(ImGuiInputTextCallbackData* data);

	using ConfirmMessageDialogCallback = std::function<void(bool)>;
	using InfoMessageDialogCallback = std::function<void()>;
	void OpenConfirmMessageDialog(std::string title, std::string message, ConfirmMessageDialogCallback callback,
		bool first_is_default, std::string first_button_text, std::string second_button_text);
	void OpenInfoMessageDialog(std::string title, std::string message, InfoMessageDialogCallback callback,
		std::string button_text);
	void CloseMessageDialog();

	void OpenProgressDialog(const char* str_id, std::string message, int32_t min, int32_t max, int32_t value);
	void UpdateProgressDialog(const char* str_id, std::string message, int32_t min, int32_t max, int32_t value);
	void CloseProgressDialog(const char* str_id);

	// --- File selector -------------------------------------------------------------------------------

	using FileSelectorCallback = std::function<void(const std::string& path)>;
	using FileSelectorFilters = std::vector<std::string>;
	void OpenFileSelector(std::string_view title, bool select_directory, FileSelectorCallback callback,
		FileSelectorFilters filters = FileSelectorFilters(), std::string initial_directory = std::string());
	bool IsFileSelectorOpen();
	void CloseFileSelector();

	namespace Internal
	{
		const std::string& GetFooterText();
	} // namespace Internal
} // namespace ImGuiFullscreen

// The local time of a seconds-since-epoch value in the "%c" form (at most 64 characters).
std::string TimeToPrintableString(int64_t t);
