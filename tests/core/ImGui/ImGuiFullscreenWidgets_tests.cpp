// Screens and rows of the full-screen widget library on a real context (1280 x 720, layout scale 1,
// 60 frames a second of fake time): focus resets and modal blocking, close detection, the footer's
// cross-fade and hint glyphs, column windows, menu rows (summary growth, disabled rows, the sliding
// highlight, switches), floating buttons, the navigation bar and the horizontal menu.

#include "tests/core/ImGui/ImGuiFullscreenTestFixture.h"

#include "core/ImGui/ImGuiCompat.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace ImGuiFullscreen;
using namespace ImGuiFullscreenTest;

namespace
{
	class ImGuiFullscreenWidgetTest : public Fixture
	{
	protected:
		void TearDown() override
		{
			SetGamepadLayoutOverride(InputLayout::Unknown);
			SetGamepadLayout(InputLayout::Unknown);
			ImGuiCompat::SetNavSwapGamepadButtons(false);
			Fixture::TearDown();
		}

		// A full-screen window of rows; the reset it takes puts the cursor on the first row.
		static void Menu(const std::function<void()>& rows)
		{
			if (BeginFullscreenWindow(ImVec2(0, 0), ImVec2(1280, 686), "menu"))
			{
				ResetFocusHere();
				BeginMenuButtons();
				rows();
				EndMenuButtons();
			}
			EndFullscreenWindow();
		}
	};

	TEST_F(ImGuiFullscreenWidgetTest, FocusResetIsTakenByTheNextWindowNoModalBlocks)
	{
		auto draw = [](bool open_modal) {
			return [open_modal] {
				if (BeginFullscreenWindow(ImVec2(0, 0), ImVec2(400, 400), "under"))
					ImGui::Text("under");
				EndFullscreenWindow();
				if (open_modal)
					ImGui::OpenPopup("blocker");
				if (ImGui::BeginPopupModal("blocker"))
				{
					ResetFocusHere();
					ImGui::EndPopup();
				}
			};
		};
		Frame(draw(true));
		ASSERT_TRUE(IsPopupOpenNamed("blocker"));
		QueueResetFocus(FocusResetKind::WindowChanged);
		// The window under the modal cannot take it; the modal's does.
		Frame([] {
			if (BeginFullscreenWindow(ImVec2(0, 0), ImVec2(400, 400), "under"))
			{
				EXPECT_FALSE(ResetFocusHere());
				EXPECT_TRUE(IsFocusResetQueued());
				EXPECT_EQ(GetQueuedFocusResetType(), FocusResetKind::WindowChanged);
			}
			EndFullscreenWindow();
			if (ImGui::BeginPopupModal("blocker"))
			{
				ResetFocusHere();
				ImGui::EndPopup();
			}
		});
		EXPECT_FALSE(IsFocusResetQueued());
		ASSERT_NE(NavWindow(), nullptr);
		EXPECT_STREQ(NavWindow()->Name, "blocker");
	}

	TEST_F(ImGuiFullscreenWidgetTest, CloseDetectionEscapeOnReleaseCancelOnPressHeldClosesOneScreen)
	{
		bool wants = false;
		auto screen = [&] { wants = WantsToCloseMenu(); };

		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Escape, true);
		Frame(screen);
		EXPECT_FALSE(wants); // Escape closes on its release
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Escape, false);
		Frame(screen);
		EXPECT_TRUE(wants);
		Frame(screen);
		EXPECT_FALSE(wants); // cleared at the end of that frame

		// The gamepad's cancel closes on the press; held across a screen change it closes only the first.
		int closed = 0;
		auto changing_screen = [&] {
			if (WantsToCloseMenu())
			{
				closed++;
				QueueResetFocus(FocusResetKind::WindowChanged);
			}
		};
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::GamepadFaceRight, true);
		Frame(changing_screen);
		EXPECT_EQ(closed, 1);
		for (int i = 0; i < 5; i++)
			Frame(changing_screen);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::GamepadFaceRight, false);
		Frame(changing_screen);
		Frame(changing_screen);
		EXPECT_EQ(closed, 1);

		// With confirm and cancel swapped the south button cancels and the east one does not.
		ImGuiCompat::SetNavSwapGamepadButtons(true);
		Tap(ImGuiCompatKey::GamepadFaceRight, changing_screen);
		EXPECT_EQ(closed, 1);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::GamepadFaceDown, true);
		Frame(changing_screen);
		EXPECT_EQ(closed, 2);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::GamepadFaceDown, false);
		Frame(changing_screen);
	}

	TEST_F(ImGuiFullscreenWidgetTest, FooterCrossFadesByFrameTime)
	{
		auto footer = [](const char* text) { return [text] { SetFullscreenFooterText(text); }; };
		Frame(footer("old"));
		EXPECT_EQ(TestImGuiFullscreen::LastFooterText(), "old");
		EXPECT_EQ(TestImGuiFullscreen::FooterTransition(), 0.0f);
		// The change: the old text alone for one frame (timer 0.15), then both for 0.15 s.
		Frame(footer("new"), 0.05);
		EXPECT_FLOAT_EQ(TestImGuiFullscreen::FooterTransition(), 0.15f);
		EXPECT_EQ(TestImGuiFullscreen::LastFooterText(), "old");
		Frame(footer("new"), 0.05);
		EXPECT_NEAR(TestImGuiFullscreen::FooterTransition(), 0.10f, 1e-6);
		Frame(footer("newer"), 0.05); // a change during the fade keeps its timer
		EXPECT_NEAR(TestImGuiFullscreen::FooterTransition(), 0.05f, 1e-6);
		Frame(footer("newer"), 0.06);
		EXPECT_EQ(TestImGuiFullscreen::FooterTransition(), 0.0f);
		EXPECT_EQ(TestImGuiFullscreen::LastFooterText(), "newer");
		// EndLayout clears the text: a frame without a footer shows none and forgets the last one.
		EXPECT_EQ(Internal::GetFooterText(), "");
		Frame();
		EXPECT_EQ(TestImGuiFullscreen::LastFooterText(), "");

		// Queued hints are appended to the footer of the frame.
		Frame([] {
			SetFullscreenFooterText("a b");
			QueueFooterHints({{"X", "Extra"}});
			QueueFooterHints({{"Y", "More"}});
		});
		EXPECT_EQ(TestImGuiFullscreen::LastFooterText(), "a b    X Extra    Y More");
	}

	TEST_F(ImGuiFullscreenWidgetTest, HintGlyphsFollowLayoutOverrideAndInputSource)
	{
		const struct
		{
			InputLayout layout;
			InputLayout override_layout;
			const char* north;
			const char* start;
		} cases[] = {
			{InputLayout::Unknown, InputLayout::Unknown, "\u21A5", "\u21FB"},
			{InputLayout::Xbox, InputLayout::Unknown, "\u21D1", "\u21FB"},
			{InputLayout::Playstation, InputLayout::Unknown, "\u21E1", "\u21F8"},
			{InputLayout::Nintendo, InputLayout::Unknown, "\u21D0", "\u21FE"},
			{InputLayout::Generic, InputLayout::Unknown, "\u21A5", "\u21FB"},
			{InputLayout::Xbox, InputLayout::Nintendo, "\u21D0", "\u21FE"}, // the override wins whatever controller is used
		};
		for (const auto& c : cases)
		{
			SetGamepadLayout(c.layout);
			SetGamepadLayoutOverride(c.override_layout);
			EXPECT_EQ(GetGamepadLayout(), c.layout);
			EXPECT_STREQ(GetControllerButtonIcons()[3], c.north);
			EXPECT_STREQ(GetControllerButtonIcons()[8], c.start);
		}
		SetGamepadLayoutOverride(InputLayout::Unknown);
		SetGamepadLayout(InputLayout::Playstation);

		std::string text;
		GImGui->NavInputSource = ImGuiInputSource_Keyboard;
		GetStandardSelectionFooterText(text, true);
		EXPECT_EQ(text, "\u23F5\u23F7 Change Selection    \u242E Select    \u242F Back");
		GetFileSelectorFooterText(text);
		EXPECT_EQ(text, "\u23F5\u23F7 Change Selection    \u242D Parent Directory    \u242E Select    \u242F Cancel");
		GImGui->NavInputSource = ImGuiInputSource_Gamepad;
		EXPECT_TRUE(IsGamepadInputSource());
		GetChoiceDialogFooterText(text);
		EXPECT_EQ(text, "\u21A3 Change Selection    \u21E3 Select    \u21E2 Cancel");
		ImGuiCompat::SetNavSwapGamepadButtons(true);
		GetInputDialogFooterText(text);
		EXPECT_EQ(text, "\u243D Enter Value    \u21E2 Select    \u21E3 Cancel");
		ImGuiManager::SetSwapGamepadNorthWest(true);
		GetFileSelectorFooterText(text);
		EXPECT_NE(text.find("\u21E0 Parent Directory"), std::string::npos);
		ImGuiManager::SetSwapGamepadNorthWest(false);
	}

	TEST_F(ImGuiFullscreenWidgetTest, ColumnWindowsCountFromTheRightAndWindowsPopWhatTheyPush)
	{
		ImRect column;
		const int colours = GImGui->ColorStack.Size;
		Frame([&] {
			const int vars = GImGui->StyleVarStack.Size;
			if (BeginFullscreenColumns(nullptr, 0.0f, true, true))
			{
				if (BeginFullscreenColumnWindow(-300.0f, 0.0f, "right"))
					column = ImGui::GetCurrentWindow()->Rect();
				EndFullscreenColumnWindow();
			}
			EndFullscreenColumns();
			EXPECT_EQ(GImGui->StyleVarStack.Size, vars);
			PushPrimaryColor();
			PopPrimaryColor();
		});
		EXPECT_EQ(GImGui->ColorStack.Size, colours);
		EXPECT_FLOAT_EQ(column.Min.x, 980.0f);
		EXPECT_FLOAT_EQ(column.Max.x, 1280.0f);
		EXPECT_FLOAT_EQ(column.GetHeight(), 720.0f - 34.0f);
	}

	TEST_F(ImGuiFullscreenWidgetTest, SummaryGrowsTheRowAndEmptyOrNullSummariesDoNot)
	{
		const char* long_summary = "A summary long enough to wrap over several lines in a row of this width, "
								   "which makes the row taller than its fifty units by the extra lines of text.";
		float heights[3] = {};
		float wrap = 0.0f;
		Frame([&] {
			if (BeginFullscreenWindow(ImVec2(0, 0), ImVec2(400, 600), "rows"))
			{
				BeginMenuButtons();
				wrap = ImGui::GetContentRegionAvail().x - 2.0f * ImGui::GetStyle().FramePadding.x;
				MenuButton("long", long_summary);
				heights[0] = ImGui::GetItemRectSize().y;
				MenuButton("empty", "");
				heights[1] = ImGui::GetItemRectSize().y;
				MenuButton("null", nullptr);
				heights[2] = ImGui::GetItemRectSize().y;
				EndMenuButtons();
			}
			EndFullscreenWindow();
		});
		const ImVec2 summary = ImGuiCompat::CalcTextSize(BodyFont.first, BodyFont.second, FLT_MAX, wrap, long_summary);
		ASSERT_GT(summary.y, 2.5f * ImGuiCompat::LineHeight(BodyFont.second)); // three lines or more
		const float grown = std::ceil(ImGuiCompat::LineHeight(TitleFont.second) + 4.0f + summary.y);
		EXPECT_FLOAT_EQ(heights[0], grown + 20.0f);
		EXPECT_FLOAT_EQ(heights[1], 50.0f + 20.0f);
		EXPECT_FLOAT_EQ(heights[2], 50.0f + 20.0f);
	}

	TEST_F(ImGuiFullscreenWidgetTest, NavigationSkipsDisabledRowsAndTheHighlightSlides)
	{
		int pressed = -1;
		auto rows = [&] {
			Menu([&] {
				if (MenuButton("first", nullptr))
					pressed = 0;
				MenuButton("disabled", nullptr, false);
				MenuHeading("heading");
				if (MenuButton("third", nullptr))
					pressed = 2;
			});
		};
		QueueResetFocus(FocusResetKind::WindowChanged);
		GImGui->NavInputSource = ImGuiInputSource_Keyboard;
		Frame(rows);
		Frame(rows);
		ASSERT_EQ(NavId(), IdIn("menu", "first"));

		// The first highlighted row (the disabled row and the heading are skipped) shows its frame
		// in place.
		Tap(ImGuiCompatKey::DownArrow, rows);
		ASSERT_EQ(NavId(), IdIn("menu", "third"));
		const float window_top = ImGui::FindWindowByName("menu")->Pos.y;
		const float third_top = window_top + 70.0f * 2.0f + 46.0f;
		EXPECT_FLOAT_EQ(TestImGuiFullscreen::MenuHighlightRect().Min.y, third_top);

		// Moving back up slides over 0.5 s: the row advances the slide in the frame the cursor
		// moves, and each later frame advances it twice (the column's highlight, then the row).
		auto expected_top = [&](int steps) {
			const double elapsed = steps * FRAME_TIME;
			const float f = std::min(1.0f, static_cast<float>(1.0 - std::pow(2.0, -8.0 * elapsed / 0.5)) + 0.05f);
			return third_top + f * (window_top - third_top);
		};
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::UpArrow, true);
		Frame(rows);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::UpArrow, false);
		int steps = 0;
		for (int i = 0; i < 4 && NavId() != IdIn("menu", "first"); i++)
			Frame(rows);
		ASSERT_EQ(NavId(), IdIn("menu", "first"));
		steps = 1;
		EXPECT_NEAR(TestImGuiFullscreen::MenuHighlightRect().Min.y, expected_top(steps), 0.01f);
		for (int i = 0; i < 3; i++)
		{
			Frame(rows);
			steps += 2;
			EXPECT_NEAR(TestImGuiFullscreen::MenuHighlightRect().Min.y, expected_top(steps), 0.01f) << steps;
		}
		for (int i = 0; i < 30; i++)
			Frame(rows);
		EXPECT_FLOAT_EQ(TestImGuiFullscreen::MenuHighlightRect().Min.y, window_top);
		Tap(ImGuiCompatKey::DownArrow, rows);

		// Down again stays on the last enabled row; activation presses it.
		Tap(ImGuiCompatKey::DownArrow, rows);
		EXPECT_EQ(NavId(), IdIn("menu", "third"));
		Tap(ImGuiCompatKey::Space, rows);
		EXPECT_EQ(pressed, 2);
	}

	TEST_F(ImGuiFullscreenWidgetTest, SwitchesFlipOnTheirPress)
	{
		bool toggle = false;
		std::optional<bool> three;
		auto rows = [&] {
			Menu([&] {
				ToggleButton("toggle", "a switch", &toggle);
				ThreeWayToggleButton("three", "three states", &three);
			});
		};
		QueueResetFocus(FocusResetKind::WindowChanged);
		GImGui->NavInputSource = ImGuiInputSource_Keyboard;
		Frame(rows);
		Frame(rows);
		ASSERT_EQ(NavId(), IdIn("menu", "toggle"));
		// A screen opened from the controller shows the cursor at once.
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::Space, rows);
		EXPECT_TRUE(toggle);
		Tap(ImGuiCompatKey::Space, rows);
		EXPECT_FALSE(toggle);

		Tap(ImGuiCompatKey::DownArrow, rows);
		ASSERT_EQ(NavId(), IdIn("menu", "three"));
		const std::optional<bool> sequence[] = {true, false, std::nullopt};
		for (const auto& expected : sequence)
		{
			Tap(ImGuiCompatKey::Space, rows);
			EXPECT_EQ(three, expected);
		}
	}

	TEST_F(ImGuiFullscreenWidgetTest, FloatingButtonAnchors)
	{
		const struct
		{
			float anchor_x, anchor_y;
			ImVec2 offset;
		} cases[] = {
			{0.0f, 0.0f, ImVec2(10, 20)},
			{1.0f, 1.0f, ImVec2(600 - 100 - 10, 400 - 40 - 20)},
			{-1.0f, -1.0f, ImVec2(10 - 100, 20 - 40)},
			{-0.5f, -0.5f, ImVec2(10 - 50, 20 - 20)},
			{0.5f, 0.5f, ImVec2(300 - 50 - 10, 200 - 20 - 20)},
		};
		for (const auto& c : cases)
		{
			ImVec2 offset(-1, -1);
			ImVec2 auto_size;
			Frame([&] {
				if (BeginFullscreenWindow(ImVec2(0, 0), ImVec2(600, 400), "float"))
				{
					BeginMenuButtons();
					FloatingButton("button", 10, 20, 100, 40, c.anchor_x, c.anchor_y, true, TitleFont, &offset);
					FloatingButton("wide", 0, 0, -1.0f, -1.0f);
					auto_size = ImGui::GetItemRectSize();
					EndMenuButtons();
				}
				EndFullscreenWindow();
			});
			EXPECT_FLOAT_EQ(offset.x, c.offset.x) << c.anchor_x;
			EXPECT_FLOAT_EQ(offset.y, c.offset.y) << c.anchor_y;
			const ImVec2 text = ImGuiCompat::CalcTextSize(TitleFont.first, TitleFont.second, FLT_MAX, 0.0f, "wide");
			EXPECT_FLOAT_EQ(auto_size.x, text.x + 30.0f);
		}
	}

	TEST_F(ImGuiFullscreenWidgetTest, BarButtonsAndTabsAreNeverNavigatedTo)
	{
		bool bar_pressed = false;
		float button_width = 0.0f;
		auto screen = [&] {
			if (BeginFullscreenWindow(ImVec2(0, 0), ImVec2(1280, 686), "menu"))
			{
				ResetFocusHere();
				BeginNavBar();
				NavTitle("Title");
				RightAlignNavButtons(2);
				bar_pressed |= NavButton("button", false);
				button_width = ImGui::GetItemRectSize().x;
				NavTab("tab", true, true, 100, 26, Palette::Accent);
				NavButton("disabled", false, false);
				EndNavBar();
				ImGui::NewLine();
				BeginMenuButtons();
				MenuButton("row", nullptr);
				EndMenuButtons();
			}
			EndFullscreenWindow();
		};
		QueueResetFocus(FocusResetKind::WindowChanged);
		GImGui->NavInputSource = ImGuiInputSource_Keyboard;
		Frame(screen);
		Frame(screen);
		for (ImGuiCompatKey key : {ImGuiCompatKey::UpArrow, ImGuiCompatKey::LeftArrow, ImGuiCompatKey::RightArrow,
				 ImGuiCompatKey::UpArrow, ImGuiCompatKey::GamepadDpadUp, ImGuiCompatKey::GamepadDpadLeft})
		{
			Tap(key, screen);
			EXPECT_EQ(NavId(), IdIn("menu", "row"));
		}
		EXPECT_FALSE(bar_pressed);
		// A button of width -1 is its title plus the bar's frame padding on both sides.
		const ImVec2 text = ImGuiCompat::CalcTextSize(TitleFont.first, TitleFont.second, FLT_MAX, 0.0f, "button");
		EXPECT_FLOAT_EQ(button_width, text.x + 30.0f);
	}

	TEST_F(ImGuiFullscreenWidgetTest, HorizontalMenuCentresItsItems)
	{
		ImVec2 first, second;
		Frame([&] {
			if (BeginHorizontalMenu("landing", ImVec2(0, 0), ImVec2(1280, 720), 3))
			{
				HorizontalMenuItem("fullscreenui/start-game.svg", "Start", "Starts a game");
				first = ImGui::GetItemRectMin();
				HorizontalMenuItem("fullscreenui/exit.svg", "Exit", "Leaves");
				second = ImGui::GetItemRectMin();
				HorizontalMenuItem("fullscreenui/missing.svg", "Other", "");
			}
			EndHorizontalMenu();
		});
		EXPECT_FLOAT_EQ(first.x, 235.0f);
		EXPECT_FLOAT_EQ(first.y, 200.0f);
		EXPECT_FLOAT_EQ(second.x, 235.0f + 280.0f);
		// The icon was rendered at 150 x 150 and cached under its size and fit.
		EXPECT_TRUE(InvalidateCachedTexture("fullscreenui/start-game.svg_150x150_0"));
	}

	// The "%c" form of the local time, at most 64 characters (the C locale, in UTC here).
	TEST(ImGuiFullscreenTime, PrintableTimeIsTheLocalTimeInTheLocaleForm)
	{
		const char* const old_tz = std::getenv("TZ");
		const std::string saved = old_tz ? old_tz : "";
		setenv("TZ", "UTC", 1);
		tzset();
		EXPECT_EQ(TimeToPrintableString(0), "Thu Jan  1 00:00:00 1970");
		EXPECT_EQ(TimeToPrintableString(1700000000), "Tue Nov 14 22:13:20 2023");
		EXPECT_LE(TimeToPrintableString(253402300799).size(), 64u);
		if (old_tz)
			setenv("TZ", saved.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}
} // namespace
