// Host input through the ImGui manager (no device): controller buttons and axes as the adapter's
// keys (stick hysteresis and dominant axis, D-pad diagonals, the north/west swap), the events that
// are not taken, host keys with their modifiers, and the software cursors with a stand-in for the
// device's texture hook.

#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/RGBA8Image.h"
#include "core/Config.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestImGuiInput.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
	// Controller number sent with the events; PAD + 1 serves as a second controller where state
	// has to be kept apart.
	constexpr uint32_t PAD = 7;

	// Puts the number into the upper 32 bits and leaves the lower ones zero, so Key(5) is
	// 0x500000000. The cast comes before the shift because shifting a 32-bit value by 32 is
	// undefined.
	ImGuiManager::InputBindingKey Key(uint32_t data)
	{
		return static_cast<ImGuiManager::InputBindingKey>(data) << 32;
	}

	// The device's side of the cursors: remembers what it was asked and hands out fake handles.
	struct FakeDevice
	{
		// One call of the hook, kept by value, so a test can check it after the cursor that caused
		// it is gone.
		struct Call
		{
			uint32_t index;
			int width;
			int height;
			// Set when the call came without pixels, which is how the manager asks for a slot's
			// texture to be dropped.
			bool destroy;
		};
		// Static because the hook is a plain function pointer with no object behind it. The list
		// therefore outlives a test, and SetUp empties it.
		static inline std::vector<Call> calls;
		// While set, Hook answers null even when it is given pixels; the call is still recorded.
		static inline bool fail = false;

		// Records the call before deciding on the answer, so refused and destroying calls count
		// towards the expected number too.
		static void* Hook(uint32_t index, int width, int height, const uint32_t* pixels)
		{
			calls.push_back({index, width, height, pixels == nullptr});
			if (!pixels || fail)
				return nullptr;
			// Slot 2 gets 0x1002. The offset keeps slot 0's handle from being null, which would
			// read as a failure. No memory stands behind the handle; it serves for comparison.
			return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + index));
		}
	};

	// The cursor image drawn for slot `index`'s fake handle in the last draw list (the foreground),
	// its extent and colour.
	bool FindImage(const ImDrawData* draw_data, uint32_t index, ImVec2* min, ImVec2* max, ImU32* colour)
	{
		// Has to be the same sum as in FakeDevice::Hook, or no command would match.
		const ImTextureID handle = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(0x1000 + index));
		// On false, here and at the end, the outputs are left untouched, so callers must check the
		// result before reading them.
		if (!draw_data || draw_data->CmdListsCount == 0)
			return false;

		const ImDrawList* const list = draw_data->CmdLists[draw_data->CmdListsCount - 1];
		for (const ImDrawCmd& cmd : list->CmdBuffer)
		{
			if (cmd.TextureId != handle)
				continue;
			// ImGui's indices are relative to the command's VtxOffset, and the command's own
			// indices start at IdxOffset; both offsets are needed to reach the right vertex.
			const ImDrawVert& first = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset]];
			*min = *max = first.pos;
			// Starts from the first vertex and widens over all indices of the command. For a quad,
			// which has six indices on four corners, this gives its bounding box whatever the
			// order of the corners.
			for (unsigned i = 0; i < cmd.ElemCount; i++)
			{
				const ImVec2 p = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]].pos;
				*min = ImVec2(std::min(min->x, p.x), std::min(min->y, p.y));
				*max = ImVec2(std::max(max->x, p.x), std::max(max->y, p.y));
			}
			*colour = first.col;
			return true;
		}
		return false;
	}

	// Gives each test a running manager with an open frame. The manager, TestHost and FakeDevice
	// keep their state outside the fixture object, so it is reset both before and after a test.
	class ImGuiInputTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			TestImGuiInput::Reset();
			ImGuiFullscreen::SetGamepadLayout(InputLayout::Unknown);
			TestHost::Reset();
			FakeDevice::calls.clear();
			FakeDevice::fail = false;
			// Installed before Initialize, because Initialize can itself ask for textures: cursors
			// that outlived an earlier context get theirs there.
			ImGuiManager::SetSoftwareCursorTextureHook(&FakeDevice::Hook);
			// At 640 x 480 and scale 1, the cursor sizes the tests expect are image size times
			// cursor scale, with no further factor.
			ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		}

		void TearDown() override
		{
			// Runs while the hook is still installed, so that textures released by the shutdown
			// still go to FakeDevice.
			ImGuiManager::Shutdown(true);
			TestImGuiInput::Reset();
			ImGuiFullscreen::SetGamepadLayout(InputLayout::Unknown);
			TestHost::Reset();
			ImGuiManager::SetSoftwareCursorTextureHook(nullptr);
			TestHost::SetKeyNameParser(nullptr);
			for (const std::string& file : m_files)
				std::remove(file.c_str());
		}

		// One presented frame: the queued input is applied when the next one starts.
		ImDrawData* Frame()
		{
			// Closes the frame that is already open, either from Initialize or from the previous
			// call, and opens the next. Events sent before the call can be checked after it.
			ImGui::Render();
			ImDrawData* const draw_data = ImGui::GetDrawData();
			ImGuiManager::NewFrame();
			return draw_data;
		}

		// Writes an opaque white image into the test's temporary folder and returns its path.
		// White leaves the cursor's tint as the one source of colour. A failed write is reported,
		// but the path is still returned.
		std::string WriteImage(const char* name, uint32_t width, uint32_t height)
		{
			const std::string path = Path::Combine(::testing::TempDir(), name);
			EXPECT_TRUE(RGBA8Image(width, height, std::vector<uint32_t>(width * height, 0xFFFFFFFFu)).SaveToFile(path));
			// Remembered so that TearDown deletes the file even when an assertion ends the test
			// early.
			m_files.push_back(path);
			return path;
		}

		// Default settings, kept in the fixture because several tests shut the manager down and
		// initialise it again with the same ones.
		KorvuConfig::GSOptions m_options;
		std::vector<std::string> m_files;
	};

	TEST_F(ImGuiInputTest, StickAxesNavigateWithHysteresisOnTheDominantAxis)
	{
		struct Step
		{
			// Names the axis by its negative direction; the loop derives the positive one from it.
			GenericInputBinding negative;
			float value;
			bool left, right, up, down; // the D-pad keys down after the step
		};
		constexpr auto X = GenericInputBinding::LLeft;
		constexpr auto Y = GenericInputBinding::LUp;
		// The values bracket the two thresholds: 0.45 does not press and 0.6 does, while 0.25
		// still holds and 0.15 lets go. So -0.3 keeps a key that is down but does not press one.
		// In the take-over case, x at 0.9 beats y at 0.7 and presses right, while down stays held
		// until y falls to 0.1.
		const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
			{"left press, hold, release",
				{{X, -0.6f, true, false, false, false}, {X, -0.3f, true, false, false, false},
					{X, -0.1f, false, false, false, false}}},
			{"under the press threshold",
				{{X, -0.45f, false, false, false, false}, {X, -0.3f, false, false, false, false}}},
			{"right press, release",
				{{X, 0.6f, false, true, false, false}, {X, 0.25f, false, true, false, false},
					{X, 0.15f, false, false, false, false}}},
			{"(0.6, 0.7) navigates down only",
				{{Y, 0.7f, false, false, false, true}, {X, 0.6f, false, false, false, true}}},
			{"the other axis takes over",
				{{Y, 0.7f, false, false, false, true}, {X, 0.9f, false, true, false, true}, {Y, 0.1f, false, true, false, false}}},
			{"up", {{Y, -0.9f, false, false, true, false}, {Y, 0.0f, false, false, false, false}}},
		};
		for (const auto& [name, steps] : cases)
		{
			SCOPED_TRACE(name);
			// Keeps the cases apart: the take-over case ends with x at 0.9 and right held, which
			// would spoil the "up" case after it.
			TestImGuiInput::Reset();
			int n = 0;
			for (const Step& step : steps)
			{
				SCOPED_TRACE(n++);
				const GenericInputBinding positive =
					(step.negative == X) ? GenericInputBinding::LRight : GenericInputBinding::LDown;
				// Reports one axis at a time, so the other keeps the value of its last step. That
				// is how 0.7 on y followed by 0.6 on x makes the position (0.6, 0.7), where x
				// alone would have been enough to press right.
				ImGuiManager::ProcessGamepadNavigationInput(step.negative, positive, InputLayout::Playstation, step.value, PAD);
				Frame();
				// All four keys are checked after each step, so a key left down by the other axis
				// shows up as well as a missing one.
				EXPECT_EQ(ImGuiCompat::IsKeyDown(ImGuiCompatKey::GamepadDpadLeft), step.left);
				EXPECT_EQ(ImGuiCompat::IsKeyDown(ImGuiCompatKey::GamepadDpadRight), step.right);
				EXPECT_EQ(ImGuiCompat::IsKeyDown(ImGuiCompatKey::GamepadDpadUp), step.up);
				EXPECT_EQ(ImGuiCompat::IsKeyDown(ImGuiCompatKey::GamepadDpadDown), step.down);
			}
		}

		// Axes that are not a stick's carry no state: each call sends both directions.
		TestImGuiInput::Reset();
		ImGuiManager::ProcessGamepadNavigationInput(GenericInputBinding::Left, GenericInputBinding::Right,
			InputLayout::Xbox, 0.8f, PAD);
		Frame();
		EXPECT_TRUE(ImGuiCompat::IsKeyDown(ImGuiCompatKey::GamepadDpadRight));
		// A trigger moves in one direction, so its negative side is Unknown and just R2 can go
		// down.
		ImGuiManager::ProcessGamepadNavigationInput(GenericInputBinding::Unknown, GenericInputBinding::R2,
			InputLayout::Xbox, 0.8f, PAD);
		Frame();
		EXPECT_TRUE(ImGuiCompat::IsKeyDown(ImGuiCompatKey::GamepadR2));
		// 0.4 lets R2 go, although a stick's key already down would be held at that value: the
		// trigger has no hysteresis.
		ImGuiManager::ProcessGamepadNavigationInput(GenericInputBinding::Unknown, GenericInputBinding::R2,
			InputLayout::Xbox, 0.4f, PAD);
		Frame();
		EXPECT_FALSE(ImGuiCompat::IsKeyDown(ImGuiCompatKey::GamepadR2));
	}

	TEST_F(ImGuiInputTest, DPadDiagonalsAreSuppressedPerController)
	{
		// One event, and the state of one key after the frame that follows it.
		struct Step
		{
			GenericInputBinding binding;
			float value;
			uint32_t pad;
			ImGuiCompatKey key;
			bool down_after;
		};
		// The steps build on one another, so their order matters. With Up held by PAD, Right from
		// PAD is dropped, but the same press from PAD + 1 goes through because that pad holds
		// nothing. Up is released in the sixth step, before Left is tried.
		const Step steps[] = {
			{GenericInputBinding::Up, 1.0f, PAD, ImGuiCompatKey::GamepadDpadUp, true},
			{GenericInputBinding::Right, 1.0f, PAD, ImGuiCompatKey::GamepadDpadRight, false}, // dropped
			{GenericInputBinding::Right, 1.0f, PAD + 1, ImGuiCompatKey::GamepadDpadRight, true}, // another pad
			{GenericInputBinding::Right, 0.0f, PAD + 1, ImGuiCompatKey::GamepadDpadRight, false},
			{GenericInputBinding::Right, 0.0f, PAD, ImGuiCompatKey::GamepadDpadRight, false}, // release passes
			{GenericInputBinding::Up, 0.0f, PAD, ImGuiCompatKey::GamepadDpadUp, false},
			{GenericInputBinding::Left, 1.0f, PAD, ImGuiCompatKey::GamepadDpadLeft, true},
			{GenericInputBinding::Down, 1.0f, PAD, ImGuiCompatKey::GamepadDpadDown, false}, // dropped
			{GenericInputBinding::LDown, 1.0f, PAD, ImGuiCompatKey::GamepadDpadDown, true}, // sticks are not
		};
		int n = 0;
		for (const Step& step : steps)
		{
			SCOPED_TRACE(n++);
			ImGuiManager::ProcessGenericInputEvent(step.binding, InputLayout::Playstation, step.value, step.pad);
			Frame();
			EXPECT_EQ(ImGuiCompat::IsKeyDown(step.key), step.down_after);
		}
	}

	TEST_F(ImGuiInputTest, FaceButtonsAndTheNorthWestSwap)
	{
		struct Case
		{
			GenericInputBinding binding;
			bool swap;
			ImGuiCompatKey key;
		};
		// Each swap row has to differ from its unswapped twin for Triangle and Square; Cross and
		// Circle run with the swap on to show that it leaves them alone.
		const Case cases[] = {
			{GenericInputBinding::Triangle, false, ImGuiCompatKey::GamepadFaceUp},
			{GenericInputBinding::Square, false, ImGuiCompatKey::GamepadFaceLeft},
			{GenericInputBinding::Triangle, true, ImGuiCompatKey::GamepadFaceLeft},
			{GenericInputBinding::Square, true, ImGuiCompatKey::GamepadFaceUp},
			{GenericInputBinding::Cross, true, ImGuiCompatKey::GamepadFaceDown},
			{GenericInputBinding::Circle, true, ImGuiCompatKey::GamepadFaceRight},
			{GenericInputBinding::Start, false, ImGuiCompatKey::GamepadStart},
			{GenericInputBinding::Select, false, ImGuiCompatKey::GamepadBack},
			{GenericInputBinding::R3, false, ImGuiCompatKey::GamepadR3},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.binding));
			// Set before the press and unchanged until after the release, so that both events of a
			// row go to the same key.
			ImGuiManager::SetSwapGamepadNorthWest(c.swap);
			EXPECT_EQ(ImGuiManager::IsGamepadNorthWestSwapped(), c.swap);
			ImGuiManager::ProcessGenericInputEvent(c.binding, InputLayout::Playstation, 1.0f, PAD);
			Frame();
			// With repeat off this is true just in the frame where the key goes down, so it also
			// shows that the previous row's key was let go.
			EXPECT_TRUE(ImGuiCompat::IsKeyPressed(c.key, false));
			ImGuiManager::ProcessGenericInputEvent(c.binding, InputLayout::Playstation, 0.0f, PAD);
			Frame();
			EXPECT_TRUE(ImGuiCompat::IsKeyReleased(c.key));
		}
	}

	// The controller that sent a button picks the full-screen UI's glyphs from the next frame on.
	TEST_F(ImGuiInputTest, ControllerLayoutPicksTheButtonGlyphs)
	{
		// Unknown comes last on purpose: the check after the loop needs a layout that differs from
		// the Xbox one it sends.
		const struct
		{
			InputLayout layout;
			const char* south;
		} cases[] = {
			{InputLayout::Playstation, "\u21E3"},
			{InputLayout::Xbox, "\u21D3"},
			{InputLayout::Nintendo, "\u21D2"},
			{InputLayout::Unknown, "\u21A7"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.layout));
			ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::Cross, c.layout, 1.0f, PAD);
			Frame();
			EXPECT_EQ(ImGuiFullscreen::GetGamepadLayout(), c.layout);
			// The first entry of the icon table is the glyph of the south button, the one Cross
			// stands for.
			EXPECT_STREQ(ImGuiFullscreen::GetControllerButtonIcons()[0], c.south);
			ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::Cross, c.layout, 0.0f, PAD);
			Frame();
		}
		// An event that is not taken leaves the layout alone.
		ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::Analog, InputLayout::Xbox, 1.0f, PAD);
		// The event carried Xbox, so a layout taken from a refused event would replace the Unknown
		// left by the last row.
		Frame();
		EXPECT_EQ(ImGuiFullscreen::GetGamepadLayout(), InputLayout::Unknown);
	}

	// ImGui's clipboard is the host's; the host hears once when typed text starts being wanted and
	// once when it stops.
	TEST_F(ImGuiInputTest, ClipboardAndTextInputReachTheHost)
	{
		EXPECT_STREQ(ImGui::GetClipboardText(), "");
		TestHost::SetClipboardText("SLUS-20062");
		EXPECT_STREQ(ImGui::GetClipboardText(), "SLUS-20062");
		ImGui::SetClipboardText("copied");
		// Comparing the whole list also shows that the two reads before it sent no request to the
		// host.
		EXPECT_EQ(TestHost::GetHostRequests(), std::vector<std::string>{"CopyTextToClipboard:copied"});

		char text[16] = {};
		// Several frames, because ImGui activates a field some time after the focus request. The
		// field then stays active in the remaining frames, where a repeated "Begin" would show.
		for (int i = 0; i < 4; i++)
		{
			ImGui::Begin("typing");
			if (i == 0)
				ImGui::SetKeyboardFocusHere();
			ImGui::InputText("##text", text, sizeof(text));
			ImGui::End();
			Frame();
		}
		EXPECT_EQ(TestHost::GetTextInputRequests(), std::vector<std::string>{"Begin"});
		// The field is no longer submitted, so ImGui drops it as the active item and stops wanting
		// text. The second frame would reveal a second "End".
		Frame();
		Frame();
		EXPECT_EQ(TestHost::GetTextInputRequests(), (std::vector<std::string>{"Begin", "End"}));
	}

	TEST_F(ImGuiInputTest, EventsNotTakenReportFalseAndChangeNothing)
	{
		// Kept as functions so that each event is sent inside the loop, under its own trace and
		// with a frame after it. ImGui has mouse buttons 0 to 4, so 5 is the first one out of
		// range; pointer axes 0 and 1 are the position and 3 is the vertical wheel.
		const std::pair<const char*, std::function<bool()>> cases[] = {
			{"mouse button 5", [] { return ImGuiManager::ProcessPointerButtonEvent(Key(5), 1.0f); }},
			{"pointer x", [] { return ImGuiManager::ProcessPointerAxisEvent(Key(0), 10.0f); }},
			{"pointer y", [] { return ImGuiManager::ProcessPointerAxisEvent(Key(1), 10.0f); }},
			{"wheel of 0", [] { return ImGuiManager::ProcessPointerAxisEvent(Key(3), 0.0f); }},
			{"host key without a map", [] { return ImGuiManager::ProcessHostKeyEvent(Key(65), 1.0f); }},
			{"unknown binding",
				[] { return ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::Unknown, InputLayout::Xbox, 1.0f, PAD); }},
			{"system button",
				[] { return ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::Analog, InputLayout::Xbox, 1.0f, PAD); }},
			{"small motor",
				[] {
					return ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::SmallMotor, InputLayout::Xbox, 1.0f, PAD);
				}},
			{"binding 200",
				[] {
					// A number cast into the enum, to show that a binding without a key is refused
					// rather than looked up.
					return ImGuiManager::ProcessGenericInputEvent(static_cast<GenericInputBinding>(200), InputLayout::Xbox, 1.0f, PAD);
				}},
		};
		for (const auto& [name, process] : cases)
		{
			SCOPED_TRACE(name);
			EXPECT_FALSE(process());
			// Events take effect at a frame start, so without this the checks below could miss one
			// that was queued despite the false result.
			Frame();
			const ImGuiIO& io = ImGui::GetIO();
			for (int button = 0; button < 5; button++)
				EXPECT_FALSE(io.MouseDown[button]);
			EXPECT_EQ(io.MouseWheel, 0.0f);
			for (bool down : io.KeysDown)
				EXPECT_FALSE(down);
		}

		// Without a context nothing is taken.
		ImGuiManager::Shutdown(false);
		EXPECT_FALSE(ImGuiManager::ProcessPointerButtonEvent(Key(0), 1.0f));
		EXPECT_FALSE(ImGuiManager::ProcessPointerAxisEvent(Key(3), 1.0f));
		EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::Cross, InputLayout::Xbox, 1.0f, PAD));
		// A new context would show the refused events if they had been kept for later, hence the
		// frame and the two checks after it.
		ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		Frame();
		EXPECT_FALSE(ImGuiCompat::IsKeyDown(ImGuiCompatKey::GamepadFaceDown));
		EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
	}

	TEST_F(ImGuiInputTest, PointerAndHostKeysReachImGui)
	{
		// The number is the button for a button event and the axis for an axis event: 2 is the
		// horizontal wheel and 3 the vertical one. Both amounts arrive with their sign unchanged.
		ImGuiManager::ProcessPointerButtonEvent(Key(2), 1.0f);
		ImGuiManager::ProcessPointerAxisEvent(Key(2), 1.5f);
		ImGuiManager::ProcessPointerAxisEvent(Key(3), -2.0f);
		Frame();
		// A reference, so the checks further down see the state of the current frame; no new
		// context is made in this test.
		const ImGuiIO& io = ImGui::GetIO();
		EXPECT_TRUE(io.MouseDown[2]);
		EXPECT_EQ(io.MouseWheelH, 1.5f);
		EXPECT_EQ(io.MouseWheel, -2.0f);

		// A host knowing some names: "LeftCtrl" only by its second name, "Return" and "Super_R".
		ImGuiManager::UpdateHostKeyMap([](std::string_view name, uint32_t* code) {
			const std::pair<std::string_view, uint32_t> known[] = {{"Control", 1}, {"Return", 2}, {"Super_R", 3}};
			for (const auto& [known_name, known_code] : known)
			{
				if (name == known_name)
				{
					*code = known_code;
					return true;
				}
			}
			// Leaves the name unknown: a key whose names all end here gets no code.
			return false;
		});
		struct Case
		{
			uint32_t code;
			ImGuiCompatKey key;
			// The modifier flag that must follow the key, as a pointer to a member of ImGuiIO, or
			// null for a key that is no modifier.
			bool ImGuiIO::*modifier;
		};
		for (const Case& c : {Case{1, ImGuiCompatKey::LeftCtrl, &ImGuiIO::KeyCtrl}, Case{2, ImGuiCompatKey::Enter, nullptr},
				 Case{3, ImGuiCompatKey::RightSuper, &ImGuiIO::KeySuper}})
		{
			SCOPED_TRACE(c.code);
			ImGuiManager::ProcessHostKeyEvent(Key(c.code), 1.0f);
			Frame();
			EXPECT_TRUE(ImGuiCompat::IsKeyDown(c.key));
			if (c.modifier)
			{
				EXPECT_TRUE(io.*c.modifier);
			}
			ImGuiManager::ProcessHostKeyEvent(Key(c.code), 0.0f);
			Frame();
			EXPECT_FALSE(ImGuiCompat::IsKeyDown(c.key));
			if (c.modifier)
			{
				EXPECT_FALSE(io.*c.modifier);
			}
		}
		// Code 4 belongs to none of the names the host knew, so no key may go down for it.
		ImGuiManager::ProcessHostKeyEvent(Key(4), 1.0f);
		Frame();
		EXPECT_FALSE(ImGuiCompat::IsKeyDown(ImGuiCompatKey::A));
	}

	// The map each initialisation builds from the host's key names: a known name maps its key, the
	// second name is asked only when the first is unknown, an unknown key stays out, and the next
	// initialisation asks the host again.
	TEST_F(ImGuiInputTest, InitializeMapsTheKeysTheHostHasNamesFor)
	{
		std::vector<std::string> asked;
		TestHost::SetKeyNameParser([&asked](std::string_view name) -> std::optional<uint32_t> {
			// Recorded before the lookup, so the list holds the unknown names too and the count
			// below covers every question.
			asked.emplace_back(name);
			const std::pair<std::string_view, uint32_t> known[] = {
				{"Right", 10}, {"Shift", 11}, {"LeftAlt", 12}, {"Alt", 13}, {"Tab", 14}};
			for (const auto& [known_name, code] : known)
			{
				if (name == known_name)
					return code;
			}
			return std::nullopt;
		});
		// The map is built during Initialize, and SetUp ran that before this parser was set, so
		// the manager has to be started again.
		ImGuiManager::Shutdown(false);
		ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		Frame();

		// Every row once, and the second names of the three unknown first names (LeftCtrl,
		// LeftShift, Meta); Tab is not a row.
		EXPECT_EQ(asked.size(), 104u + 3u);
		// The host knows LeftAlt, so its second name is not needed. That is why code 13, which the
		// host does have for Alt, ends up mapped to nothing.
		EXPECT_EQ(std::count(asked.begin(), asked.end(), "Alt"), 0);
		EXPECT_EQ(std::count(asked.begin(), asked.end(), "Tab"), 0);

		struct Case
		{
			uint32_t code;
			ImGuiCompatKey key; // None: no key goes down
			bool ImGuiIO::*modifier;
		};
		// Code 11 reaches LeftShift through its second name, Shift; code 12 reaches LeftAlt
		// through its first.
		const Case cases[] = {
			{10, ImGuiCompatKey::RightArrow, nullptr},
			{11, ImGuiCompatKey::LeftShift, &ImGuiIO::KeyShift},
			{12, ImGuiCompatKey::LeftAlt, &ImGuiIO::KeyAlt},
			{13, ImGuiCompatKey::None, nullptr},
			{14, ImGuiCompatKey::None, nullptr},
		};
		// Taken after the new Initialize, since the reference belongs to the current context; it
		// is not used past the next Shutdown.
		const ImGuiIO& io = ImGui::GetIO();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.code);
			ImGuiManager::ProcessHostKeyEvent(Key(c.code), 1.0f);
			Frame();
			if (c.key != ImGuiCompatKey::None)
			{
				EXPECT_TRUE(ImGuiCompat::IsKeyDown(c.key));
			}
			else
			{
				// Looks at the whole key array, because a code without a mapping must not press
				// some other key either.
				for (bool down : io.KeysDown)
					EXPECT_FALSE(down);
				EXPECT_FALSE(io.KeyAlt);
			}
			if (c.modifier)
			{
				EXPECT_TRUE(io.*c.modifier);
			}
			ImGuiManager::ProcessHostKeyEvent(Key(c.code), 0.0f);
			Frame();
		}

		// A host that no longer knows any name: the next initialisation leaves the map empty.
		TestHost::SetKeyNameParser(nullptr);
		ImGuiManager::Shutdown(false);
		ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		Frame();
		// Code 10 was the right arrow under the previous map, so a map that was added to instead
		// of rebuilt would still press it.
		ImGuiManager::ProcessHostKeyEvent(Key(10), 1.0f);
		Frame();
		EXPECT_FALSE(ImGuiCompat::IsKeyDown(ImGuiCompatKey::RightArrow));
	}

	TEST_F(ImGuiInputTest, SoftwareCursorUpdates)
	{
		const std::string small = WriteImage("cursor_small.png", 4, 2);
		const std::string large = WriteImage("cursor_large.png", 8, 6);
		const std::string missing = Path::Combine(::testing::TempDir(), "cursor_missing.png");

		// The cursor image drawn for the slot's fake handle, last in the frame, with its colour.
		const auto drawn = [this](uint32_t index, ImVec2* min, ImVec2* max, ImU32* colour) {
			// The search has to sit between Render and NewFrame, because ImGui's draw data is
			// valid just until the next frame starts.
			ImGui::Render();
			const bool found = FindImage(ImGui::GetDrawData(), index, min, max, colour);
			ImGuiManager::NewFrame();
			return found;
		};

		ImVec2 min, max;
		ImU32 colour = 0;
		ImGuiManager::SetSoftwareCursorPosition(2, 100.0f, 50.0f);
		ImGuiManager::SetSoftwareCursor(2, small, 2.0f, 0x00112233u);
		EXPECT_FALSE(ImGuiManager::HasSoftwareCursor(2)); // reaches the GS thread at the next frame
		Frame();
		EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(2));
		ASSERT_EQ(FakeDevice::calls.size(), 1u);
		EXPECT_EQ(FakeDevice::calls[0].index, 2u);
		// The device gets the image's own 4 x 2; the cursor scale is applied when drawing.
		EXPECT_EQ(FakeDevice::calls[0].width, 4);
		EXPECT_EQ(FakeDevice::calls[0].height, 2);
		ASSERT_TRUE(drawn(2, &min, &max, &colour));
		// The image is centred on the position: 4 x 2 at scale 2 is 8 x 4, so around (100, 50) it
		// spans 96 to 104 and 48 to 52.
		EXPECT_EQ(min.x, 96.0f);
		EXPECT_EQ(max.x, 104.0f);
		EXPECT_EQ(min.y, 48.0f);
		EXPECT_EQ(max.y, 52.0f);
		EXPECT_EQ(colour, 0xFF112233u); // alpha forced

		struct Step
		{
			const char* name;
			std::string path;
			float scale;
			uint32_t colour;
			size_t device_calls; // made by the step
			bool has_cursor;
			bool drawn;
			float half_width;
		};
		// The steps run on the same slot, each starting from what the last one left. The large
		// image at scale 1 is as wide as the small one at scale 2, 8 pixels, so there the device
		// call tells the two apart. Replacing a texture counts as one call, with no separate
		// destroying one.
		const Step steps[] = {
			{"same path and scale: only the colour", small, 2.0f, 0x80445566u, 0, true, true, 4.0f},
			{"a missing image keeps the texture", missing, 2.0f, 0xFF445566u, 0, true, true, 4.0f},
			{"a new image", large, 1.0f, 0xFF445566u, 1, true, true, 4.0f},
			{"a new scale", large, 0.5f, 0xFF445566u, 1, true, true, 2.0f},
			{"cleared", std::string(), 0.0f, 0, 1, false, false, 0.0f},
		};
		for (const Step& step : steps)
		{
			SCOPED_TRACE(step.name);
			// Emptied per step so that the count covers this step alone.
			FakeDevice::calls.clear();
			ImGuiManager::SetSoftwareCursor(2, step.path, step.scale, step.colour);
			Frame();
			EXPECT_EQ(FakeDevice::calls.size(), step.device_calls);
			EXPECT_EQ(ImGuiManager::HasSoftwareCursor(2), step.has_cursor);
			EXPECT_EQ(drawn(2, &min, &max, &colour), step.drawn);
			if (step.drawn)
			{
				// The first step passes alpha 0x80 and still expects 0xFF445566.
				EXPECT_EQ(colour, step.colour | 0xFF000000u);
				EXPECT_EQ(max.x - min.x, 2.0f * step.half_width);
			}
		}

		// A scale change reaches a cursor only with its next image or scale, or a new context.
		ImGuiManager::SetSoftwareCursor(3, small, 1.0f, 0xFFFFFFFFu);
		ImGuiManager::SetSoftwareCursorPosition(3, 20.0f, 20.0f);
		Frame();
		ImGuiManager::WindowResized(640, 480, 2.0f);
		Frame();
		ASSERT_EQ(ImGuiManager::GetGlobalScale(), 2.0f);
		ASSERT_TRUE(drawn(3, &min, &max, &colour));
		// Still the 4 pixels of the image at the old scale; with the new scale it would be 8.
		EXPECT_EQ(max.x - min.x, 4.0f);

		FakeDevice::calls.clear();
		ImGuiManager::Shutdown(false);
		// Slot 2 was cleared in the steps above, so slot 3 has the one texture left to give back.
		ASSERT_EQ(FakeDevice::calls.size(), 1u); // the texture goes with the context
		EXPECT_TRUE(FakeDevice::calls[0].destroy);
		// The slot's settings survive the context, which lets the next Initialize make the texture
		// again without a new SetSoftwareCursor.
		EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(3));
		ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 2.0f));
		// The second call comes from Initialize itself, before any frame. This time the global
		// scale counts: 4 pixels times 2 gives the 8 checked below.
		ASSERT_EQ(FakeDevice::calls.size(), 2u);
		EXPECT_FALSE(FakeDevice::calls[1].destroy);
		ASSERT_TRUE(drawn(3, &min, &max, &colour));
		EXPECT_EQ(max.x - min.x, 8.0f);

		// A device that cannot make the texture leaves the slot without one.
		FakeDevice::fail = true;
		ImGuiManager::SetSoftwareCursor(3, large, 1.0f, 0xFFFFFFFFu);
		Frame();
		// The slot still counts as having a cursor, although there is nothing to draw for it.
		EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(3));
		EXPECT_FALSE(drawn(3, &min, &max, &colour));
	}

	TEST_F(ImGuiInputTest, PointerCursorFollowsTheMouse)
	{
		const std::string image = WriteImage("cursor_pointer.png", 2, 2);
		ImGuiManager::SetSoftwareCursorPosition(0, 300.0f, 300.0f); // not used for slot 0
		ImGuiManager::SetSoftwareCursor(0, image, 1.0f, 0xFFFFFFFFu);
		Frame();
		// Queued like the other input, so the frame after it is the first to know the new
		// position.
		ImGuiCompat::AddMousePosEvent(40.0f, 30.0f);
		Frame();
		// Centred on the pointer, whatever position the slot was given.
		ImVec2 min, max;
		ImU32 colour = 0;
		ImGui::Render();
		const bool found = FindImage(ImGui::GetDrawData(), 0, &min, &max, &colour);
		ImGuiManager::NewFrame();
		ASSERT_TRUE(found);
		// A 2 x 2 image reaches one pixel to each side of (40, 30). Had the slot's own position
		// been used, the box would lie around (300, 300).
		EXPECT_EQ(min.x, 39.0f);
		EXPECT_EQ(min.y, 29.0f);
		EXPECT_EQ(max.x, 41.0f);
		EXPECT_EQ(max.y, 31.0f);
	}
} // namespace
