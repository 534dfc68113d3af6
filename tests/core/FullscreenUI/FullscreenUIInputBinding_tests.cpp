// Input binding rows, the capture they start and the hotkey page built from them. The capture is fed
// through InputManager::DispatchInputEvent with keys of a test source; the render step installs its
// hook, writes what it captured and ends it on time-out (the capture's clock is the fixture's).

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/core/FullscreenUI/InputBindingTestSource.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "common/INISettingsInterface.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/Input/InputManager.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace FullscreenUIInputBindingTest
{
	using InputBindingTestSupport::CaptureListens;
	using InputBindingTestSupport::TestInputSource;
	using SettingsWidgetRecorderTest::RecordedRow;
	using SettingsWidgetRecorderTest::Recorder;

	// Feeds key and axis events into a capture and compares what the settings store, the recorded
	// rows and the capture state show afterwards. The helpers take the settings lock for a single
	// step and let it go again, so a test body runs without it. A test usually goes Begin,
	// DispatchInputEvent, RenderFrame, Stored: dispatching writes no binding by itself, so a
	// result read before the next RenderFrame would still be the old one.
	class InputBindingTest : public FullscreenUITest::Fixture
	{
	protected:
		void SetUp() override
		{
			FullscreenUITest::Fixture::SetUp();
			InputManager::Shutdown();
			TestInputSource::Install();
		}

		// The capture is cancelled while the input manager is still up, and the base fixture goes
		// last because the steps before it work on what it set up.
		void TearDown() override
		{
			FullscreenUI::CancelInputBinding();
			InputManager::Shutdown();
			// Game settings are set through a static seam and would outlive the test that put them
			// in.
			TestFullscreenUI::SetGameSettings(nullptr);
			FullscreenUITest::Fixture::TearDown();
		}

		// Takes no lock itself, so the helpers here take the settings lock before they call it.
		// For true, a test must have set game settings first.
		SettingsInterface* Store(bool game) { return FullscreenUI::GetEditingSettingsInterface(game); }

		// An empty result means the store had no value for the key, which is how the tests tell a
		// binding that was never written or was deleted.
		std::optional<std::string> Stored(const char* section, const char* key, bool game = false)
		{
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!Store(game)->GetStringValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		// Writes straight to the store without going through a row, so a changed flag seen later
		// comes from the row or the capture under test.
		void SetStored(const char* section, const char* key, const char* value, bool game = false)
		{
			auto lock = Host::GetSettingsLock();
			Store(game)->SetStringValue(section, key, value);
		}

		// Starts a capture as a row would (with the settings lock held) and lets a frame install it.
		void Begin(InputBindingInfo::Type type, const char* section = "Pad1", const char* key = "Cross",
			bool game = false)
		{
			{
				// The block ends the lock before the frame is drawn. The frame installs the input
				// hook, and an arriving event holds the hook mutex while it takes the settings
				// lock; installing under the settings lock would take the two in the opposite
				// order and could deadlock.
				auto lock = Host::GetSettingsLock();
				FullscreenUI::BeginInputBinding(Store(game), type, section, key, "Cross");
			}
			RenderFrame();
		}

		// One row drawn with the settings lock held, as a page draws it.
		void DrawRow(const std::function<void(SettingsInterface*)>& draw, bool game = false)
		{
			// Drops the rows of the draw before, so a test can expect exactly one row after each
			// call. A press, right click or hover requested beforehand survives it and is answered
			// during the draw.
			m_rec.NewFrame();
			Frame([&]() {
				auto lock = Host::GetSettingsLock();
				draw(Store(game));
			});
		}

		Recorder m_rec;
	};

	// --- The capture ---------------------------------------------------------------------------------

	TEST_F(InputBindingTest, CaptureOfEventSequences)
	{
		const InputBindingKey b0 = TestInputSource::Button(0);
		const InputBindingKey b1 = TestInputSource::Button(1);
		const InputBindingKey b2 = TestInputSource::Button(2);
		const InputBindingKey a0 = TestInputSource::Axis(0);
		const InputBindingKey a1 = TestInputSource::Axis(1);
		using Events = std::vector<std::pair<InputBindingKey, float>>;
		struct Case
		{
			const char* name;
			// Decides the form of an axis binding: a0 pushed to -0.8 as HalfAxis is stored with
			// its sign as -Axis0, while a1 as Axis is stored as FullAxis1.
			InputBindingInfo::Type type;
			// Fed in order before a single frame is drawn. Letting go of one input of a chord ends
			// the capture with all inputs pressed so far, in the order of pressing: b1, b0, then
			// b1 released gives "Button1 & Button0".
			Events events;
			// No value means that these events must not end the capture, which then has to run
			// into its time-out.
			std::optional<std::string> stored;
		};
		// The axis cases that begin at 1.0 turn on the distance from that start. After the dip to
		// 0.3, a value of 0.6 is 0.4 away and 0.7 is 0.3 away, so both keep the capture open; 0.8
		// is 0.2 away and commits. For buttons the magnitude counts: -0.5 presses b1, while b2 at
		// 0.49 never enters the chord.
		const Case cases[] = {
			{"one key", InputBindingInfo::Type::Button, {{b0, 1.0f}, {b0, 0.0f}}, "Test-0/Button0"},
			{"chord, second released first", InputBindingInfo::Type::Button, {{b0, 1.0f}, {b1, 1.0f}, {b1, 0.0f}},
				"Test-0/Button0 & Test-0/Button1"},
			{"chord, first released first", InputBindingInfo::Type::Button, {{b1, 1.0f}, {b0, 1.0f}, {b1, 0.0f}},
				"Test-0/Button1 & Test-0/Button0"},
			{"stick pushed to -0.8", InputBindingInfo::Type::HalfAxis, {{a0, -0.3f}, {a0, -0.8f}, {a0, -0.1f}},
				"Test-0/-Axis0"},
			{"stick pushed to +0.8", InputBindingInfo::Type::HalfAxis, {{a0, 0.3f}, {a0, 0.8f}, {a0, 0.0f}},
				"Test-0/+Axis0"},
			// Starts high: bound inverted once below 0.5, committed back within 0.25 of where it began.
			{"axis starting high", InputBindingInfo::Type::HalfAxis,
				{{a1, 1.0f}, {a1, 0.7f}, {a1, 0.3f}, {a1, 0.6f}, {a1, 0.8f}}, "Test-0/+Axis1~"},
			{"axis starting high with a dip", InputBindingInfo::Type::Axis,
				{{a1, 1.0f}, {a1, 0.3f}, {a1, -0.5f}, {a1, 0.2f}, {a1, 0.9f}}, "Test-0/FullAxis1~"},
			{"axis starting high, not back yet", InputBindingInfo::Type::HalfAxis, {{a1, 1.0f}, {a1, 0.3f}, {a1, 0.7f}},
				std::nullopt},
			// 0.5 is pressed; just below it neither presses nor holds.
			{"values of exactly 0.5", InputBindingInfo::Type::Button,
				{{b2, 0.49f}, {b0, 0.5f}, {b1, -0.5f}, {b0, 0.49f}}, "Test-0/Button0 & Test-0/Button1"},
			{"below 0.5 only", InputBindingInfo::Type::Button, {{b2, 0.49f}, {b2, 0.0f}}, std::nullopt},
			{"held, never released", InputBindingInfo::Type::Button, {{b0, 1.0f}, {b0, 0.9f}}, std::nullopt},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			{
				// Cases share one key, so a binding left by the case before would pass for this
				// one's result, above all where nothing may be stored.
				auto lock = Host::GetSettingsLock();
				Base().DeleteValue("Pad1", "Cross");
			}
			Begin(c.type);
			// Without the hook the events below would not reach the capture, and the remaining
			// checks would say nothing about it.
			ASSERT_TRUE(CaptureListens());
			for (const auto& [key, value] : c.events)
				EXPECT_TRUE(InputManager::DispatchInputEvent(key, value)) << "every event is the capture's";

			// Counted after the events and before the frame, so the one item more expected below
			// can only come from drawing that frame.
			const size_t queued = TestHost::GetQueuedCount();
			RenderFrame();
			EXPECT_EQ(Stored("Pad1", "Cross"), c.stored);
			if (c.stored.has_value())
			{
				EXPECT_FALSE(CaptureListens());
				EXPECT_FALSE(TestFullscreenUI::IsInputBindingOpen());
				// Marked changed: the frame's end queued the settings' application.
				EXPECT_EQ(TestHost::GetQueuedCount(), queued + 1);
			}
			else
			{
				EXPECT_TRUE(CaptureListens());
				// Silence until the time-out ends it; nothing is written.
				RenderFrame(5.0);
				EXPECT_FALSE(CaptureListens());
				EXPECT_FALSE(TestFullscreenUI::IsInputBindingOpen());
				EXPECT_EQ(Stored("Pad1", "Cross"), std::nullopt);
			}
			// The frame's end consumed the changed flag.
			RenderFrame();
			// Empties the queue for the next case, then selects queueing again so that its
			// settings application is counted and not run.
			TestHost::Reset();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
		}
	}

	TEST_F(InputBindingTest, TimeOutRunsFromTheClickAndKeepsTheOldBinding)
	{
		// Button7 is never pressed in this test, so finding it at the end shows that the capture
		// wrote nothing, not even the Button0 still held at the time-out.
		SetStored("Pad1", "Cross", "Test-0/Button7");
		Begin(InputBindingInfo::Type::Button);

		// Input just before the end does not extend the capture.
		RenderFrame(4.5);
		EXPECT_TRUE(InputManager::DispatchInputEvent(TestInputSource::Button(0), 1.0f));
		// The clock stands at about 4.5 + 0.4 = 4.9 seconds and the capture still listens; the
		// next 0.2 bring it to 5.1 and end it. Had the press at 4.5 restarted the time, it would
		// still be listening then.
		RenderFrame(0.4);
		EXPECT_TRUE(CaptureListens());
		RenderFrame(0.2);
		EXPECT_FALSE(CaptureListens());
		EXPECT_FALSE(TestFullscreenUI::IsInputBindingOpen());
		EXPECT_EQ(Stored("Pad1", "Cross"), "Test-0/Button7");

		// After it, events are the input manager's again.
		EXPECT_FALSE(InputManager::DispatchInputEvent(TestInputSource::Button(0), 0.0f));
	}

	TEST_F(InputBindingTest, SecondCaptureReplacesTheFirst)
	{
		Begin(InputBindingInfo::Type::Button, "Pad1", "Cross");
		EXPECT_TRUE(InputManager::DispatchInputEvent(TestInputSource::Button(0), 1.0f));
		// Begun while the first capture is open with Button0 down. That capture is dropped without
		// a write, so Cross stays absent.
		Begin(InputBindingInfo::Type::Button, "Pad1", "Circle");

		// The held button belongs to the old capture: the new one starts empty.
		EXPECT_TRUE(InputManager::DispatchInputEvent(TestInputSource::Button(0), 0.0f));
		// The release of Button0 just before did not commit, since the new capture never saw its
		// press. Were the press carried over, the result would hold Button0 as well.
		EXPECT_TRUE(InputManager::DispatchInputEvent(TestInputSource::Button(3), 1.0f));
		EXPECT_TRUE(InputManager::DispatchInputEvent(TestInputSource::Button(3), 0.0f));
		RenderFrame();
		EXPECT_EQ(Stored("Pad1", "Cross"), std::nullopt);
		EXPECT_EQ(Stored("Pad1", "Circle"), "Test-0/Button3");
	}

	TEST_F(InputBindingTest, CaptureInGameSettingsWritesTheGameFile)
	{
		// Must come before Begin, which looks up the game's store and hands it to the capture.
		TestFullscreenUI::SetGameSettings(std::make_unique<INISettingsInterface>(File("game.ini")));
		Begin(InputBindingInfo::Type::Button, "Pad1", "Cross", true);
		InputManager::DispatchInputEvent(TestInputSource::Button(4), 1.0f);
		InputManager::DispatchInputEvent(TestInputSource::Button(4), 0.0f);
		RenderFrame();
		EXPECT_EQ(Stored("Pad1", "Cross", true), "Test-0/Button4");
		// The base store is checked too: a capture that wrote to both would pass the check above.
		EXPECT_EQ(Stored("Pad1", "Cross", false), std::nullopt);
	}

	TEST_F(InputBindingTest, CaptureWindowOpensWithTheCaptureAndCloses)
	{
		Begin(InputBindingInfo::Type::Button, "Hotkeys", "ToggleFullscreen");
		RenderFrame();
		EXPECT_TRUE(IsPopupOpenNamed("\uF11B Set Input Binding"));
		EXPECT_TRUE(FullscreenUI::IsModalOpen());
		// The first frame runs the time out; one more is drawn before the popup is looked for, so
		// that it has a frame in which to close.
		RenderFrame(5.0);
		RenderFrame();
		EXPECT_FALSE(IsPopupOpenNamed("\uF11B Set Input Binding"));
	}

	// --- Binding rows ----------------------------------------------------------------------------------

	TEST_F(InputBindingTest, RowsByBindingText)
	{
		struct Case
		{
			const char* stored;
			const char* value;
			const char* lines;
			float height;
		};
		// An absent key and an empty text both show "-". Up to two inputs fit beside the title in
		// their short form, as in "[B1] + [B2]"; the third switches the whole text to full names,
		// moves it to a second line and raises the row from 26 to 50.
		const Case cases[] = {
			{nullptr, "-", "one", 26.0f},
			{"", "-", "one", 26.0f},
			{"Test-0/Button1", "[B1]", "one", 26.0f},
			{"Test-0/Button1 & Test-0/Button2", "[B1] + [B2]", "one", 26.0f},
			// Three inputs and more are spelled out, below the title.
			{"Test-0/Button1 & Test-0/Button2 & Test-0/-Axis0", "Test-0 Button1 + Test-0 Button2 + Test-0 -Axis0", "two",
				50.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.stored ? c.stored : "(absent)");
			{
				// The lock ends with this block, before DrawRow takes it for the draw.
				auto lock = Host::GetSettingsLock();
				if (c.stored)
					Base().SetStringValue("Pad1", "Cross", c.stored);
				else
					Base().DeleteValue("Pad1", "Cross");
			}
			DrawRow([](SettingsInterface* si) {
				FullscreenUI::DrawInputBindingButton(si, InputBindingInfo::Type::Button, "Pad1", "Cross", "Cross", nullptr, false);
			});
			const std::vector<const RecordedRow*> rows = m_rec.RowsOfKind("binding");
			ASSERT_EQ(rows.size(), 1u);
			EXPECT_EQ(rows[0]->title, "Cross");
			EXPECT_EQ(rows[0]->summary, "Pad1/Cross");
			EXPECT_EQ(rows[0]->value, c.value);
			EXPECT_EQ(rows[0]->marks, c.lines);
			EXPECT_EQ(rows[0]->height, c.height);
		}
	}

	TEST_F(InputBindingTest, RowTitlesByTypeAndIcon)
	{
		struct Case
		{
			InputBindingInfo::Type type;
			const char* icon;
			bool show_type;
			const char* title;
		};
		// An icon passed in replaces the one of the type, and show_type set to false hides both.
		// Pointer has no icon of its own, so its title stays bare.
		const Case cases[] = {
			{InputBindingInfo::Type::Button, nullptr, true, "\uF192 Cross"},
			{InputBindingInfo::Type::Axis, nullptr, true, "\uF140 Cross"},
			{InputBindingInfo::Type::HalfAxis, nullptr, true, "\uF140 Cross"},
			{InputBindingInfo::Type::Motor, nullptr, true, "\u221A Cross"},
			{InputBindingInfo::Type::Macro, nullptr, true, "\u235C Cross"},
			{InputBindingInfo::Type::Pointer, nullptr, true, "Cross"},
			{InputBindingInfo::Type::Button, "\u2715", true, "\u2715 Cross"},
			{InputBindingInfo::Type::Button, "\u2715", false, "Cross"},
		};
		for (const Case& c : cases)
		{
			DrawRow([&](SettingsInterface* si) {
				FullscreenUI::DrawInputBindingButton(si, c.type, "Pad1", "Cross", "Cross", c.icon, c.show_type);
			});
			ASSERT_EQ(m_rec.RowsOfKind("binding").size(), 1u);
			EXPECT_EQ(m_rec.RowsOfKind("binding")[0]->title, c.title);
		}
	}

	TEST_F(InputBindingTest, RightClickDeletesTheKeyAndClickStartsACapture)
	{
		for (const bool game : {false, true})
		{
			SCOPED_TRACE(game ? "game" : "global");
			// Set before the values are stored, because SetStored with game set writes into this
			// interface. The global pass runs with no game settings at all.
			TestFullscreenUI::SetGameSettings(
				game ? std::make_unique<INISettingsInterface>(File("game.ini")) : nullptr);
			SetStored("Pad1", "Cross", "Test-0/Button1", game);
			SetStored("Pad1", "Circle", "Test-0/Button2", game);
			// Two rows are drawn so that a right click which cleared more than its own key would
			// show on Circle.
			const auto draw = [](SettingsInterface* si) {
				FullscreenUI::DrawInputBindingButton(si, InputBindingInfo::Type::Button, "Pad1", "Cross", "Cross", nullptr, false);
				FullscreenUI::DrawInputBindingButton(si, InputBindingInfo::Type::Button, "Pad1", "Circle", "Circle", nullptr, false);
			};

			m_rec.RightClick("Cross");
			DrawRow(draw, game);
			EXPECT_EQ(Stored("Pad1", "Cross", game), std::nullopt);
			EXPECT_EQ(Stored("Pad1", "Circle", game), "Test-0/Button2");
			// The flag can still be read here because DrawRow draws the rows alone, without the
			// end of a full frame that consumes it. The next line checks that the other store was
			// not marked along with it.
			EXPECT_TRUE(game ? TestFullscreenUI::IsGameSettingsChanged() : TestFullscreenUI::IsSettingsChanged());
			EXPECT_FALSE(game ? TestFullscreenUI::IsSettingsChanged() : TestFullscreenUI::IsGameSettingsChanged());
			// The text is checked on a draw that begins after the deletion, when the row reads a
			// store without the key.
			DrawRow(draw, game);
			EXPECT_EQ(m_rec.Row("Cross")->value, "-");
			EXPECT_FALSE(TestFullscreenUI::IsInputBindingOpen());

			// A click asks for a capture; the hook goes in with the capture window, outside the lock.
			m_rec.Press("Circle");
			DrawRow(draw, game);
			EXPECT_FALSE(CaptureListens());
			RenderFrame();
			EXPECT_TRUE(CaptureListens());
			InputManager::DispatchInputEvent(TestInputSource::Button(5), 1.0f);
			InputManager::DispatchInputEvent(TestInputSource::Button(5), 0.0f);
			RenderFrame();
			EXPECT_EQ(Stored("Pad1", "Circle", game), "Test-0/Button5");
			// Consumes the flag set by the captured binding. Otherwise the game pass would begin
			// with the global settings still marked changed and fail its check that they are not.
			RenderFrame();
		}
	}

	TEST_F(InputBindingTest, HoveredRowQueuesTheClearHint)
	{
		// Requested before the draw, since the row queues its hint while it is being drawn.
		m_rec.Hover("Cross");
		DrawRow([](SettingsInterface* si) {
			FullscreenUI::DrawInputBindingButton(si, InputBindingInfo::Type::Button, "Pad1", "Cross", "Cross", nullptr, false);
		});
		EXPECT_NE(TestImGuiFullscreen::LastFooterText().find("\u27F6 Clear Binding"), std::string::npos)
			<< TestImGuiFullscreen::LastFooterText();
	}

	// --- The hotkey page ---------------------------------------------------------------------------------

	TEST_F(InputBindingTest, HotkeyPageHasAHeadingWheneverTheCategoryChanges)
	{
		const std::vector<const HotkeyInfo*>& hotkeys = FullscreenUI::GetKeptHotkeyList();
		ASSERT_FALSE(hotkeys.empty());
		SetStored("Hotkeys", hotkeys[0]->name, "Test-0/Button1 & Test-0/Button2");

		TestFullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Settings);
		TestFullscreenUI::SetSettingsPage(FullscreenUI::SettingsPage::Hotkeys);
		m_rec.NewFrame();
		RenderFrame();

		std::vector<std::string> expected_headings;
		for (size_t i = 0; i < hotkeys.size(); i++)
		{
			// Building a std::string makes this compare the text of the categories, not the
			// addresses of two strings. Only neighbours are compared, so a category that comes
			// back later gets a second heading, as "System" does after "Audio".
			if (i == 0 || std::string(hotkeys[i]->category) != hotkeys[i - 1]->category)
				expected_headings.push_back(hotkeys[i]->category);
		}
		EXPECT_EQ(m_rec.headings, expected_headings);
		// The expected headings above come from the same list the page draws and would follow any
		// change to it; this literal, like the count of 64 below, pins the list itself.
		const std::vector<std::string> first = {"Navigation", "Speed", "System", "Save States", "Audio", "System", "Graphics"};
		EXPECT_EQ(m_rec.headings, first);

		const std::vector<const RecordedRow*> rows = m_rec.RowsOfKind("binding");
		ASSERT_EQ(rows.size(), hotkeys.size());
		EXPECT_EQ(rows.size(), 64u);
		for (size_t i = 0; i < rows.size(); i++)
		{
			EXPECT_EQ(rows[i]->title, hotkeys[i]->display_name);
			EXPECT_EQ(rows[i]->summary, std::string("Hotkeys/") + hotkeys[i]->name);
		}
		EXPECT_EQ(rows[0]->title, "Toggle Fullscreen");
		EXPECT_EQ(rows[0]->value, "[B1] + [B2]");
		EXPECT_EQ(rows[1]->value, "-");
		// Navigation rows are counted apart, so a toggle or other widget added to the page would
		// break the sum.
		EXPECT_EQ(m_rec.rows.size(), rows.size() + m_rec.RowsOfKind("nav").size() + m_rec.RowsOfKind("navtitle").size())
			<< "nothing but bindings on the page";

		// A click binds the hotkey, a chord of two joined by " & ".
		m_rec.Press(hotkeys[1]->display_name);
		m_rec.NewFrame();
		// A full frame both draws the clicked row and installs the hook, so a single one is enough
		// here, unlike after DrawRow.
		RenderFrame();
		ASSERT_TRUE(CaptureListens());
		InputManager::DispatchInputEvent(TestInputSource::Button(8), 1.0f);
		InputManager::DispatchInputEvent(TestInputSource::Button(9), 1.0f);
		// Releasing the first button ends the chord while the second is still down, and both are
		// stored.
		InputManager::DispatchInputEvent(TestInputSource::Button(8), 0.0f);
		RenderFrame();
		EXPECT_EQ(Stored("Hotkeys", hotkeys[1]->name), "Test-0/Button8 & Test-0/Button9");
	}
} // namespace FullscreenUIInputBindingTest
