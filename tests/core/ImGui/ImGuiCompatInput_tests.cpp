// The adapter's keys on a context of the test's own with a fixed frame time: events spread over
// frames, key repeat, modifiers, and navigation by keyboard and gamepad (moving the navigation
// cursor, opening and closing a popup, no window switching from the west face button).

#include "core/ImGui/ImGuiCompatInput.h"
#include "tests/support/TestImGuiInput.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <set>

namespace
{
	// Each test runs ImGui frames by hand: it queues events, calls Frame() and checks the state of
	// the frame that call leaves open. No test needs a window or renderer, and time moves only
	// when Frame() is called.
	class ImGuiCompatInputTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			TestImGuiInput::ResetCompatInput();
			m_context = ImGui::CreateContext();
			ImGuiIO& io = ImGui::GetIO();
			// With no file name ImGui neither loads nor saves window settings, so an earlier run
			// can't move or resize a test's windows.
			io.IniFilename = nullptr;
			io.DisplaySize = ImVec2(640.0f, 480.0f);
			io.DeltaTime = 1.0f / 60.0f;
			// Together with the fixed frame time this puts the first repeat at 0.5 * 60 = 30
			// frames after the press; HeldGamepadKeyRepeatsAfterHalfASecond takes its bounds from
			// these two values.
			io.KeyRepeatDelay = 0.5f;
			io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
			// ImGui navigates by gamepad only when the backend flag and the configuration flag are
			// both set.
			io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
			io.Fonts->AddFontDefault();
			unsigned char* pixels = nullptr;
			int w = 0;
			int h = 0;
			// Called for its side effect: it builds the atlas, which must be done before NewFrame
			// when no renderer backend does it. The pixels themselves are not used.
			io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
			// m_ui is still empty here, so this only opens a first frame; the first Frame() of a
			// test body closes it.
			Frame();
		}

		void TearDown() override
		{
			ImGui::DestroyContext(m_context);
			TestImGuiInput::ResetCompatInput();
		}

		// Ends the open frame and starts the next one with the queued input, then builds the UI.
		void Frame()
		{
			// False on the call from SetUp, where no frame is open yet and Render would have
			// nothing to end.
			if (GImGui->WithinFrameScope)
				ImGui::Render();
			// Must come before NewFrame, which works out presses, releases and hold times from the
			// input state it finds.
			ImGuiCompat::ApplyQueuedInput();
			ImGui::NewFrame();
			if (m_ui)
				m_ui();
		}

		// A press and a release posted together: two frames.
		void Tap(ImGuiCompatKey key)
		{
			ImGuiCompat::AddKeyEvent(key, true);
			ImGuiCompat::AddKeyEvent(key, false);
			// The first frame sees the press, the second the release, since two changes of one key
			// never share a frame. The second frame is still open on return.
			Frame();
			Frame();
		}

		ImGuiContext* m_context = nullptr;
		std::function<void()> m_ui;
	};

	TEST_F(ImGuiCompatInputTest, ChangesBetweenFramesAreSpreadOverFrames)
	{
		for (const ImGuiCompatKey key : {ImGuiCompatKey::F1, ImGuiCompatKey::GamepadFaceDown, ImGuiCompatKey::KeypadEnter})
		{
			SCOPED_TRACE(static_cast<int>(key));
			ImGuiCompat::AddKeyEvent(key, true);
			ImGuiCompat::AddKeyEvent(key, false);
			ImGuiCompat::AddKeyEvent(ImGuiCompatKey::B, true); // posted after: waits with the release
			Frame();
			EXPECT_TRUE(ImGuiCompat::IsKeyPressed(key));
			EXPECT_TRUE(ImGuiCompat::IsKeyDown(key));
			EXPECT_FALSE(ImGuiCompat::IsKeyDown(ImGuiCompatKey::B));
			Frame();
			EXPECT_TRUE(ImGuiCompat::IsKeyReleased(key));
			EXPECT_FALSE(ImGuiCompat::IsKeyDown(key));
			EXPECT_TRUE(ImGuiCompat::IsKeyPressed(ImGuiCompatKey::B));
			// B must be up again before the next key's turn, or the check that B still waits would
			// fail there.
			ImGuiCompat::AddKeyEvent(ImGuiCompatKey::B, false);
			Frame();
		}

		// A repeated down event is no change; mouse buttons trickle the same way.
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::C, true);
		// Were this taken as a change, it would push the mouse press behind it into a later frame;
		// instead C and the button both show as down after one Frame().
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::C, true);
		ImGuiCompat::AddMouseButtonEvent(1, true);
		ImGuiCompat::AddMouseButtonEvent(1, false);
		Frame();
		EXPECT_TRUE(ImGuiCompat::IsKeyDown(ImGuiCompatKey::C));
		EXPECT_TRUE(ImGui::GetIO().MouseDown[1]);
		Frame();
		EXPECT_FALSE(ImGui::GetIO().MouseDown[1]);
		EXPECT_TRUE(ImGui::IsMouseReleased(1));

		// Keys outside the table are not taken.
		EXPECT_EQ(ImGuiCompat::GetKeyIndex(ImGuiCompatKey::None), -1);
		EXPECT_EQ(ImGuiCompat::GetKeyIndex(ImGuiCompatKey::Count), -1);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Count, true);
		// ImGui's mouse buttons are 0 to 4, so 5 is the first index out of range.
		ImGuiCompat::AddMouseButtonEvent(5, true);
		Frame();
	}

	TEST_F(ImGuiCompatInputTest, HeldGamepadKeyRepeatsAfterHalfASecond)
	{
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::GamepadDpadDown, true);
		Frame();
		EXPECT_TRUE(ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadDpadDown, false));
		// Stays -1 if no repeat comes within the 39 frames of the loop, which then fails the lower
		// bound.
		int first_repeat = -1;
		for (int frame = 1; frame < 40 && first_repeat < 0; frame++)
		{
			Frame();
			// Without repeats only the frame of the press counts, so a true result from the query
			// below can only be a repeat.
			EXPECT_FALSE(ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadDpadDown, false));
			if (ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadDpadDown))
				first_repeat = frame;
		}
		// Frames are 1/60 s apart: the first repeat comes with the frame at 0.5 s (give or take
		// one frame of rounding), none before.
		EXPECT_GE(first_repeat, 29);
		EXPECT_LE(first_repeat, 31);

		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::GamepadDpadDown, false);
		Frame();
		EXPECT_TRUE(ImGuiCompat::IsKeyReleased(ImGuiCompatKey::GamepadDpadDown));
		EXPECT_FALSE(ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadDpadDown));
	}

	TEST_F(ImGuiCompatInputTest, ModifierKeysSetTheFlagsAndCtrlTabIsNotDelivered)
	{
		const ImGuiIO& io = ImGui::GetIO();
		struct Case
		{
			ImGuiCompatKey key;
			// A pointer to member lets one loop read a different flag of the same io for each
			// modifier.
			const bool ImGuiIO::*flag;
		};
		for (const Case& c : {Case{ImGuiCompatKey::ModCtrl, &ImGuiIO::KeyCtrl}, Case{ImGuiCompatKey::ModShift, &ImGuiIO::KeyShift},
				 Case{ImGuiCompatKey::ModAlt, &ImGuiIO::KeyAlt}, Case{ImGuiCompatKey::ModSuper, &ImGuiIO::KeySuper}})
		{
			ImGuiCompat::AddKeyEvent(c.key, true);
			Frame();
			EXPECT_TRUE(io.*c.flag);
			ImGuiCompat::AddKeyEvent(c.key, false);
			Frame();
			EXPECT_FALSE(io.*c.flag);
		}

		// ImGui's own key names reach the adapter's keys.
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Tab, true);
		// Tab without Ctrl must arrive; this shows that it is Ctrl that holds it back further
		// down.
		Frame();
		EXPECT_TRUE(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Tab)));
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Tab, false);
		// Ctrl gets a frame of its own before Tab, so it is already held when Tab is posted.
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::ModCtrl, true);
		Frame();
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Tab, true);
		Frame();
		EXPECT_TRUE(io.KeyCtrl);
		EXPECT_FALSE(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Tab)));
	}

	// Three buttons in a window; the middle one opens a popup with one button.
	struct NavUI
	{
		ImGuiID one = 0;
		ImGuiID two = 0;
		ImGuiID three = 0;
		ImGuiID inside = 0;
		bool popup_open = false;

		void Build()
		{
			ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
			ImGui::SetNextWindowSize(ImVec2(300.0f, 300.0f));
			ImGui::Begin("nav", nullptr, ImGuiWindowFlags_NoSavedSettings);
			ImGui::Button("one");
			// GetItemID names the last item submitted, so each ID is read before the next button
			// is made. OpenPopup below adds no item and may stand between.
			one = ImGui::GetItemID();
			if (ImGui::Button("two"))
				ImGui::OpenPopup("popup");
			two = ImGui::GetItemID();
			ImGui::Button("three");
			three = ImGui::GetItemID();
			// Called on every build in the same window as OpenPopup, because the popup's ID
			// depends on the ID stack. EndPopup may follow only when this returned true.
			popup_open = ImGui::BeginPopup("popup");
			if (popup_open)
			{
				ImGui::Button("inside");
				inside = ImGui::GetItemID();
				ImGui::EndPopup();
			}
			ImGui::End();
		}
	};

	TEST_F(ImGuiCompatInputTest, ConfirmAndCancelMoveTheCursorAndOpenAndCloseAPopup)
	{
		struct Case
		{
			const char* name;
			ImGuiCompatKey down;
			ImGuiCompatKey up;
			ImGuiCompatKey confirm;
			ImGuiCompatKey cancel;
			bool swap;
		};
		const Case cases[] = {
			{"keyboard", ImGuiCompatKey::DownArrow, ImGuiCompatKey::UpArrow, ImGuiCompatKey::Enter, ImGuiCompatKey::Escape, false},
			{"keypad enter", ImGuiCompatKey::DownArrow, ImGuiCompatKey::UpArrow, ImGuiCompatKey::KeypadEnter,
				ImGuiCompatKey::Escape, false},
			{"gamepad", ImGuiCompatKey::GamepadDpadDown, ImGuiCompatKey::GamepadDpadUp, ImGuiCompatKey::GamepadFaceDown,
				ImGuiCompatKey::GamepadFaceRight, false},
			{"gamepad swapped", ImGuiCompatKey::GamepadDpadDown, ImGuiCompatKey::GamepadDpadUp,
				ImGuiCompatKey::GamepadFaceRight, ImGuiCompatKey::GamepadFaceDown, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ImGui::DestroyContext(m_context);
			TestImGuiInput::ResetCompatInput();
			// Gives each case a new context with nothing focused or held over from the last one.
			// m_context then names the new context, which is the one TearDown destroys.
			SetUp();
			NavUI ui;
			m_ui = [&ui]() { ui.Build(); };
			// Creates the window, which must exist before it can be focused by name.
			Frame();
			ImGui::SetWindowFocus("nav");
			ImGuiCompat::SetNavSwapGamepadButtons(c.swap);

			Tap(c.down);
			Tap(c.down);
			ASSERT_NE(GImGui->NavId, 0u);
			// The cursor stands on the second or third button; up until it is on the second.
			for (int i = 0; i < 3 && GImGui->NavId != ui.two; i++)
				Tap(c.up);
			// The first taps may land on different buttons, so the checks start only once the
			// cursor is known to be on the second.
			ASSERT_EQ(GImGui->NavId, ui.two);
			Tap(c.down);
			EXPECT_EQ(GImGui->NavId, ui.three);
			Tap(c.up);
			EXPECT_EQ(GImGui->NavId, ui.two);

			EXPECT_FALSE(ui.popup_open);
			Tap(c.confirm);
			// One frame beyond the tap's two, so popup_open comes from a build made after both
			// press and release were handled.
			Frame();
			EXPECT_TRUE(ui.popup_open);
			Tap(c.cancel);
			Frame();
			EXPECT_FALSE(ui.popup_open);
			EXPECT_EQ(GImGui->NavWindow, ImGui::FindWindowByName("nav"));
			// The lambda refers to this iteration's ui; left in place, the Frame() inside the next
			// SetUp() would call it after ui is gone.
			m_ui = nullptr;
		}
		ImGuiCompat::SetNavSwapGamepadButtons(false);
	}

	TEST_F(ImGuiCompatInputTest, WestFaceWithShouldersNeverSwitchesWindows)
	{
		m_ui = []() {
			for (const char* name : {"first", "second"})
			{
				ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoSavedSettings);
				ImGui::Button("button");
				ImGui::End();
			}
		};
		Frame();
		// The window built last would otherwise be in front; focusing the other one gives a switch
		// somewhere to go and makes it visible.
		ImGui::SetWindowFocus("first");
		Frame();
		ImGuiWindow* const first = ImGui::FindWindowByName("first");
		ASSERT_EQ(GImGui->NavWindow, first);

		// Stays held through all the shoulder taps: in ImGui's own gamepad scheme this button plus
		// a shoulder steps through the windows.
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::GamepadFaceLeft, true);
		Frame();
		for (const ImGuiCompatKey shoulder : {ImGuiCompatKey::GamepadL1, ImGuiCompatKey::GamepadR1, ImGuiCompatKey::GamepadL1})
		{
			Tap(shoulder);
			// Not null while ImGui is in the middle of choosing a window, so this catches a switch
			// that has begun but not yet changed the focus.
			EXPECT_EQ(GImGui->NavWindowingTarget, nullptr);
			EXPECT_EQ(GImGui->NavWindow, first);
		}
		// Held for over a second.
		for (int i = 0; i < 80; i++)
			Frame();
		EXPECT_EQ(GImGui->NavWindowingTarget, nullptr);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::GamepadFaceLeft, false);
		Frame();
		// ImGui would apply a chosen window when the button is let go, so the focus is checked
		// once more after the release.
		Frame();
		EXPECT_EQ(GImGui->NavWindow, first);
	}

	TEST(ImGuiCompatHostKeys, TableNamesEveryKeyOnce)
	{
		const auto rows = ImGuiCompat::GetHostKeyNames();
		// A fixed count, so adding or removing a row of the table means changing this number too.
		EXPECT_EQ(rows.size(), 104u);
		std::set<ImGuiCompatKey> keys;
		std::set<std::string_view> names;
		for (const ImGuiCompat::HostKeyName& row : rows)
		{
			// insert reports false in second when the value was already there, which is how a
			// repeated key or name shows up.
			EXPECT_TRUE(keys.insert(row.key).second) << row.name;
			EXPECT_TRUE(names.insert(row.name).second) << row.name;
			// Relies on the order of the enum: gamepad keys start at GamepadStart and must not
			// appear in this table.
			EXPECT_LT(row.key, ImGuiCompatKey::GamepadStart) << row.name;
		}
		EXPECT_FALSE(keys.count(ImGuiCompatKey::Tab));
	}
} // namespace
