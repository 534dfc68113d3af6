// The emulation settings page through the settings window: the rows of each scope, the speed and
// cycle-rate lists' stored values, the clock rows and the host vsync timing row enabled by the values
// in effect (the game's file, else the base layer), the year stored as its position, and the derived
// "Optimal Frame Pacing" switch that reads and writes the edited store alone.

#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include <gtest/gtest.h>

namespace FullscreenUISettingsEmulationTest
{
	using SettingsPageTest::PageFixture;
	using SettingsPageTest::SettingsPage;

	constexpr const char* NORMAL_SPEED = "\uF04B Normal Speed";
	constexpr const char* CYCLE_RATE = "\uF625 EE Cycle Rate";
	constexpr const char* FAST_CDVD = "\uF51F Enable Fast CDVD";
	constexpr const char* MANUAL_CLOCK = "\uF017 Manually Set Real-Time Clock";
	constexpr const char* YEAR = "\uF133 Year";
	constexpr const char* MAX_LATENCY = "\uF1DA Maximum Frame Latency";
	constexpr const char* OPTIMAL_PACING = "\u237D Optimal Frame Pacing";
	constexpr const char* HOST_VSYNC_TIMING = "\u237C Use Host VSync Timing";
	// The clock rows after the switch.
	constexpr const char* CLOCK_ROWS[] = {
		YEAR, "\uF133 Month", "\uF133 Day", "\uF017 Hour", "\uF017 Minute", "\uF017 Second"};

	class EmulationPageTest : public PageFixture
	{
	protected:
		// Reads the number back through the settings interface, so the checks don't depend on how
		// it is written as text. A missing key fails the test and returns -1, which no caller
		// expects.
		float StoredFloat(SettingsInterface* si, const char* section, const char* key)
		{
			auto lock = Host::GetSettingsLock();
			float value = -1.0f;
			EXPECT_TRUE(si->GetFloatValue(section, key, &value)) << key;
			return value;
		}

		int32_t StoredInt(SettingsInterface* si, const char* section, const char* key)
		{
			auto lock = Host::GetSettingsLock();
			// Outside all the values the tests expect (-3 to 3, 24 and 99), so a failed read
			// cannot pass for a stored number.
			int32_t value = -100;
			EXPECT_TRUE(si->GetIntValue(section, key, &value)) << key;
			return value;
		}
	};

	TEST_F(EmulationPageTest, EachScopeDrawsItsRows)
	{
		OpenGlobalPage(SettingsPage::Emulation);
		// Opening the page already draws a frame, so the rows can be read without a Draw here.
		EXPECT_EQ(m_rec.headings,
			(std::vector<std::string>{"Speed Control", "System Settings", "Frame Pacing / Latency Control"}));
		// Absence is tested through m_rec.Row, which gives a null pointer for a row that was not
		// drawn; Row is used where the row must exist.
		EXPECT_EQ(m_rec.Row(FAST_CDVD), nullptr);
		EXPECT_EQ(m_rec.Row(MANUAL_CLOCK), nullptr);
		for (const char* title : CLOCK_ROWS)
			EXPECT_EQ(m_rec.Row(title), nullptr) << title;
		// Absent keys show the rows' defaults.
		EXPECT_EQ(Row(NORMAL_SPEED).value, "100% [60 FPS (NTSC) / 50 FPS (PAL)]");
		EXPECT_EQ(Row("\uF050 Fast-Forward Speed").value, "200% [120 FPS (NTSC) / 100 FPS (PAL)]");
		EXPECT_EQ(Row("\u237A Slow-Motion Speed").value, "50% [30 FPS (NTSC) / 25 FPS (PAL)]");
		EXPECT_EQ(Row(CYCLE_RATE).value, "100% Speed (Default)");
		EXPECT_EQ(Row("\uE097 EE Cycle Skipping").value, "Normal (Default)");
		EXPECT_EQ(Row(MAX_LATENCY).value, "2 Frames");
		EXPECT_EQ(Row(OPTIMAL_PACING).kind, "toggle");
		EXPECT_EQ(Row("\uF0C0 Enable Multithreaded VU1 (MTVU)").kind, "toggle");

		OpenGamePage(SettingsPage::Emulation);
		EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Speed Control", "System Settings", "Real-Time Clock",
									  "Frame Pacing / Latency Control"}));
		// These two rows exist in a game's settings only, and as real setting rows they have the
		// third, "global" position.
		EXPECT_EQ(Row(FAST_CDVD).kind, "toggle3");
		EXPECT_EQ(Row(MANUAL_CLOCK).kind, "toggle3");
		for (const char* title : CLOCK_ROWS)
			EXPECT_NE(m_rec.Row(title), nullptr) << title;
		EXPECT_EQ(Row(NORMAL_SPEED).value, "Use Global Setting");
		// Not a setting row: no "Use Global Setting" position in a game's settings either.
		EXPECT_EQ(Row(OPTIMAL_PACING).kind, "toggle");
	}

	TEST_F(EmulationPageTest, SpeedsShowTheirChoiceOrUnknownAndAPickStoresTheFloat)
	{
		struct Case
		{
			const char* stored;
			const char* shown;
		};
		// The stored text is matched as a number, so "1.000000" and "0.1" both find their entries.
		// The frame rates are the percentage of 60 and 50 cut to whole numbers: 2% gives 1.2 and
		// 1, both shown as 1. A number between or beyond the entries, such as 1.3 or 12, reads
		// "Unknown".
		const Case cases[] = {
			{"1.3", "Unknown"},
			{"1.000000", "100% [60 FPS (NTSC) / 50 FPS (PAL)]"},
			{"0.1", "10% [6 FPS (NTSC) / 5 FPS (PAL)]"},
			{"0.020000", "2% [1 FPS (NTSC) / 1 FPS (PAL)]"},
			{"10", "1000% [600 FPS (NTSC) / 500 FPS (PAL)]"},
			{"12", "Unknown"},
		};
		OpenGlobalPage(SettingsPage::Emulation);
		for (const Case& c : cases)
		{
			SetBase("Framerate", "NominalScalar", c.stored);
			Draw();
			EXPECT_EQ(Row(NORMAL_SPEED).value, c.shown) << c.stored;
		}

		// The loop left 12 in the store; a speed without an entry is set again so that the list
		// opens with nothing marked.
		SetBase("Framerate", "NominalScalar", "1.3");
		PressRow(NORMAL_SPEED);
		ASSERT_TRUE(m_rec.choice.has_value());
		ASSERT_EQ(m_rec.choice->options.size(), 16u) << "no entry for a custom speed";
		for (const auto& option : m_rec.choice->options)
			EXPECT_FALSE(option.second) << "nothing marked for an unlisted speed";
		EXPECT_EQ(m_rec.choice->options[6].first, "100% [60 FPS (NTSC) / 50 FPS (PAL)]");
		// The position only selects the entry; what gets stored is its scalar, 1.0 for 100%, and
		// not the 6.
		m_rec.AnswerChoice(6);
		EXPECT_EQ(StoredFloat(&Base(), "Framerate", "NominalScalar"), 1.0f);
		EXPECT_TRUE(TakeGlobalChanged());

		PressRow("\u237A Slow-Motion Speed");
		m_rec.AnswerChoice(1);
		// Compared without tolerance: the number written must read back as exactly the same float,
		// or the row could no longer find its entry.
		EXPECT_EQ(StoredFloat(&Base(), "Framerate", "SlomoScalar"), 0.10f);
		Draw();
		EXPECT_EQ(Row("\u237A Slow-Motion Speed").value, "10% [6 FPS (NTSC) / 5 FPS (PAL)]");
	}

	// The seven positions 0 to 6 stand for -3 to 3, so the default, "100% Speed", is position 3
	// and is stored as 0.
	TEST_F(EmulationPageTest, CycleRateStoresThePositionLessThree)
	{
		OpenGlobalPage(SettingsPage::Emulation);
		const std::pair<int32_t, int32_t> picks[] = {{0, -3}, {2, -1}, {3, 0}, {6, 3}};
		for (const auto& [index, stored] : picks)
		{
			PressRow(CYCLE_RATE);
			ASSERT_TRUE(m_rec.choice.has_value());
			ASSERT_EQ(m_rec.choice->options.size(), 7u);
			m_rec.AnswerChoice(index);
			// Picking the default writes 0 as well and does not drop the key, since StoredInt
			// fails on an absent one.
			EXPECT_EQ(StoredInt(&Base(), "DovOvad/Speedhacks", "EECycleRate"), stored) << index;
		}
		Draw();
		EXPECT_EQ(Row(CYCLE_RATE).value, "300% Speed");
		// The way back adds three: -1 is position 2, "75% Speed".
		SetBase("DovOvad/Speedhacks", "EECycleRate", "-1");
		Draw();
		EXPECT_EQ(Row(CYCLE_RATE).value, "75% Speed");
	}

	// The rows follow the game's value if there is one, else the base layer's, else they are off.
	// A game's "false" therefore disables them even over a base "true".
	TEST_F(EmulationPageTest, ClockRowsFollowTheSwitchInEffect)
	{
		struct Case
		{
			std::optional<std::string> game;
			std::optional<std::string> base;
			bool enabled;
		};
		const Case cases[] = {
			{std::nullopt, std::nullopt, false},
			{std::nullopt, "true", true},
			{std::nullopt, "false", false},
			{"true", "false", true},
			{"false", "true", false},
		};
		OpenGamePage(SettingsPage::Emulation);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "game " << c.game.value_or("-") << " base " << c.base.value_or("-"));
			// The page stays open across the cases, so both stores are written each time; nullopt
			// clears what the case before left there.
			Store(GameStore(), "DovOvad", "ManuallySetRealTimeClock", c.game);
			Store(&Base(), "DovOvad", "ManuallySetRealTimeClock", c.base);
			Draw();
			// The switch must stay usable while it is off, as it is the way to enable the other
			// rows.
			EXPECT_TRUE(Row(MANUAL_CLOCK).enabled);
			for (const char* title : CLOCK_ROWS)
				EXPECT_EQ(Row(title).enabled, c.enabled) << title;
		}

		// The switch is read after its row: pressing it enables the rows in the same frame.
		Store(GameStore(), "DovOvad", "ManuallySetRealTimeClock", std::nullopt);
		Store(&Base(), "DovOvad", "ManuallySetRealTimeClock", std::nullopt);
		PressRow(MANUAL_CLOCK);
		// The row was drawn with its position from before the press, so it still reads "global",
		// while the clock rows drawn after it already see the stored "true".
		EXPECT_EQ(Row(MANUAL_CLOCK).marks, "global");
		for (const char* title : CLOCK_ROWS)
			EXPECT_TRUE(Row(title).enabled) << title;
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "ManuallySetRealTimeClock"), "true");
	}

	TEST_F(EmulationPageTest, TheYearStoresItsPositionInTheList)
	{
		OpenGamePage(SettingsPage::Emulation);
		// The year row is enabled only while the switch is on, so the switch is set before the row
		// is pressed.
		Store(GameStore(), "DovOvad", "ManuallySetRealTimeClock", "true");
		Draw();
		EXPECT_EQ(Row(YEAR).value, "Use Global Setting");

		PressRow(YEAR);
		ASSERT_TRUE(m_rec.choice.has_value());
		// "Use Global Setting", then 2000 to 2099.
		ASSERT_EQ(m_rec.choice->options.size(), 101u);
		EXPECT_EQ(m_rec.choice->options[1].first, "2000");
		EXPECT_EQ(m_rec.choice->options[100].first, "2099");
		EXPECT_EQ(m_rec.choice->options[25].first, "2024");
		m_rec.AnswerChoice(25);
		// One is taken off for the "Use Global Setting" entry: position 25 is stored as 24, which
		// counts from 2000 and so means 2024. The last position, 100, gives 99 for 2099 in the
		// same way.
		EXPECT_EQ(StoredInt(GameStore(), "DovOvad", "RtcYear"), 24);
		EXPECT_TRUE(TakeGameChanged());
		Draw();
		EXPECT_EQ(Row(YEAR).value, "2024");

		PressRow(YEAR);
		m_rec.AnswerChoice(100);
		EXPECT_EQ(StoredInt(GameStore(), "DovOvad", "RtcYear"), 99);
		Draw();
		EXPECT_EQ(Row(YEAR).value, "2099");
		// Picking a year writes its own key only; the other clock rows still follow the global
		// settings.
		EXPECT_EQ(Row("\uF133 Month").value, "Use Global Setting");
	}

	// The switch has no key of its own: it is on exactly when the edited store itself holds a
	// VsyncQueueSize of 0. A game without the key shows off even over a global 0, unlike the clock
	// rows, which fall back to the base layer.
	TEST_F(EmulationPageTest, OptimalFramePacingReadsTheEditedStoreAlone)
	{
		struct Case
		{
			bool game;
			std::optional<std::string> game_value;
			std::optional<std::string> base_value;
			bool on;
		};
		const Case cases[] = {
			{false, std::nullopt, std::nullopt, false},
			{false, std::nullopt, "0", true},
			{false, std::nullopt, "2", false},
			{false, std::nullopt, "1", false},
			{true, std::nullopt, "0", false},
			{true, "0", "2", true},
			{true, "3", "0", false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "game " << c.game << " file " << c.game_value.value_or("-") << " base "
											<< c.base_value.value_or("-"));
			// The scope changes between cases, so the page is opened anew for each one, and before
			// the stores are written.
			if (c.game)
				OpenGamePage(SettingsPage::Emulation);
			else
				OpenGlobalPage(SettingsPage::Emulation);
			if (c.game)
				Store(GameStore(), "DovOvad/GS", "VsyncQueueSize", c.game_value);
			Store(&Base(), "DovOvad/GS", "VsyncQueueSize", c.base_value);
			Draw();
			EXPECT_EQ(Row(OPTIMAL_PACING).marks, c.on ? "on" : "off");
			EXPECT_TRUE(Row(OPTIMAL_PACING).enabled);
			// The latency row edits the same key, so it is disabled while the switch holds that
			// key at 0.
			EXPECT_EQ(Row(MAX_LATENCY).enabled, !c.on);
		}
	}

	TEST_F(EmulationPageTest, FlippingOptimalFramePacingWritesZeroOrTwo)
	{
		// Global: on to off writes 2 and gives the latency row back in the next frame.
		OpenGlobalPage(SettingsPage::Emulation);
		SetBase("DovOvad/GS", "VsyncQueueSize", "0");
		Draw();
		ASSERT_FALSE(Row(MAX_LATENCY).enabled);
		// Taken right before the press, so that the difference counts only what the press queued.
		const size_t queued = TestHost::GetQueuedCount();
		PressRow(OPTIMAL_PACING);
		EXPECT_EQ(Stored(&Base(), "DovOvad/GS", "VsyncQueueSize"), "2");
		EXPECT_EQ(TestHost::GetQueuedCount(), queued + 1) << "the global change is applied";
		Draw();
		EXPECT_EQ(Row(OPTIMAL_PACING).marks, "off");
		EXPECT_TRUE(Row(MAX_LATENCY).enabled);
		// The 2 written by the switch is an ordinary value of the latency row, which shows it as
		// its own choice.
		EXPECT_EQ(Row(MAX_LATENCY).value, "2 Frames");
		// Besides testing off to on, this leaves 0 in the base layer, which the game's part below
		// relies on: its switch must read off in spite of it.
		PressRow(OPTIMAL_PACING);
		EXPECT_EQ(Stored(&Base(), "DovOvad/GS", "VsyncQueueSize"), "0");

		// A game whose file lacks the key: off whatever the global value; on writes 0 into the game's
		// file (saved at the frame's end), and off writes 2 rather than deleting the key.
		OpenGamePage(SettingsPage::Emulation);
		EXPECT_EQ(Row(OPTIMAL_PACING).marks, "off");
		PressRow(OPTIMAL_PACING);
		const std::string file = VMManager::GetGameSettingsPath(SettingsPageTest::PAGE_SERIAL, SettingsPageTest::PAGE_CRC);
		// The whole file is compared, so the press must write this one key and nothing else into
		// the game's settings.
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(file), "[DovOvad/GS]\nVsyncQueueSize = 0\n");
		EXPECT_EQ(Stored(&Base(), "DovOvad/GS", "VsyncQueueSize"), "0");
		Draw();
		EXPECT_EQ(Row(OPTIMAL_PACING).marks, "on");
		EXPECT_FALSE(Row(MAX_LATENCY).enabled);
		PressRow(OPTIMAL_PACING);
		// With the global value still 0, deleting the key would bring that 0 back into effect for
		// the game; the explicit 2 is what really turns the pacing off.
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(file), "[DovOvad/GS]\nVsyncQueueSize = 2\n");
	}

	// Each of the two switches is resolved by itself, the game's value before the base layer's,
	// and both must come out true. With vsync "true" from the game and host sync "true" from the
	// base, the row is enabled although neither store holds both.
	TEST_F(EmulationPageTest, HostVSyncTimingNeedsBothSwitchesInEffect)
	{
		struct Case
		{
			std::optional<std::string> game_vsync;
			std::optional<std::string> game_host;
			std::optional<std::string> base_vsync;
			std::optional<std::string> base_host;
			bool enabled;
		};
		const Case cases[] = {
			{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
			{std::nullopt, std::nullopt, "true", std::nullopt, false},
			{std::nullopt, std::nullopt, "true", "false", false},
			{std::nullopt, std::nullopt, "false", "true", false},
			{std::nullopt, std::nullopt, "true", "true", true},
			{"true", std::nullopt, "false", "true", true},
			{std::nullopt, "false", "true", "true", false},
			{"true", "true", std::nullopt, std::nullopt, true},
		};
		OpenGamePage(SettingsPage::Emulation);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.game_vsync.value_or("-") << " " << c.game_host.value_or("-") << " "
											<< c.base_vsync.value_or("-") << " " << c.base_host.value_or("-"));
			// All four values are written for each case, absent ones included, so nothing from the
			// case before can take part in the result.
			Store(GameStore(), "DovOvad/GS", "VsyncEnable", c.game_vsync);
			Store(GameStore(), "DovOvad/GS", "SyncToHostRefreshRate", c.game_host);
			Store(&Base(), "DovOvad/GS", "VsyncEnable", c.base_vsync);
			Store(&Base(), "DovOvad/GS", "SyncToHostRefreshRate", c.base_host);
			Draw();
			EXPECT_EQ(Row(HOST_VSYNC_TIMING).enabled, c.enabled);
		}

		// The global settings read the base layer alone.
		OpenGlobalPage(SettingsPage::Emulation);
		// Vsync is already on and host sync off, so the single press below is enough to complete
		// the pair.
		SetBase("DovOvad/GS", "VsyncEnable", "true");
		SetBase("DovOvad/GS", "SyncToHostRefreshRate", "false");
		Draw();
		EXPECT_FALSE(Row(HOST_VSYNC_TIMING).enabled);
		PressRow("\u237F Sync to Host Refresh Rate");
		EXPECT_TRUE(Row(HOST_VSYNC_TIMING).enabled) << "read after the rows that set the keys";
	}
} // namespace FullscreenUISettingsEmulationTest
