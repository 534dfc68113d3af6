// The audio settings page through the settings window, in the global settings and a game's: its rows
// and their defaults, what the enumeration rows store, and the latency row that follows the minimal
// latency switch in effect.

#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include "common/INISettingsInterface.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace FullscreenUISettingsAudioTest
{
	using SettingsWidgetRecorderTest::RecordedRow;
	using SettingsWidgetRecorderTest::Recorder;

	constexpr const char* SECTION = "SPU2/Output";
	// The titles carry the page's icon glyph in front of the text; the tests compare and look up
	// rows by this full string.
	const std::string LATENCY = "\uE06F Output Latency";
	const std::string MINIMAL = "\uF2F2 Minimal Output Latency";

	class AudioPageTest : public SettingsPageTest::PageFixture
	{
	protected:
		void Open(bool game) { OpenPageInScope(FullscreenUI::SettingsPage::Audio, game); }

		// This one-argument Store hides the fixture's own Store, so the helpers below must write
		// PageFixture:: to reach the base versions; unqualified calls with their arguments would
		// not compile.
		static SettingsInterface* Store(bool game) { return ScopeStore(game); }

		std::optional<std::string> Stored(bool game, const char* key) { return PageFixture::Stored(Store(game), SECTION, key); }

		std::optional<bool> StoredBool(bool game, const char* key) { return PageFixture::StoredBool(Store(game), SECTION, key); }

		void SetStored(bool game, const char* key, const char* value) { PageFixture::Store(Store(game), SECTION, key, value); }

		// The page's rows (the category bar's left out).
		std::vector<const RecordedRow*> PageRows() const
		{
			// The pointers refer to elements of m_rec.rows, so they hold only as long as that
			// vector is left unchanged; fetch them again after another Draw.
			std::vector<const RecordedRow*> rows;
			for (const RecordedRow& row : m_rec.rows)
			{
				if (row.kind != "nav" && row.kind != "navtitle")
					rows.push_back(&row);
			}
			return rows;
		}
	};

	TEST_F(AudioPageTest, RowsAndDefaultsInBothScopes)
	{
		struct Expected
		{
			const char* title;
			const char* kind;
			const char* global_value;
		};
		// Rows are matched by index, so the entries must stand in the page's drawing order. The
		// kinds and values are those of the global page; a game's page is checked against the
		// titles alone.
		const Expected expected[] = {
			{"\uF028 Standard Volume", "value", "100%"},
			{"\uF050 Fast Forward Volume", "value", "100%"},
			{"\uF6A9 Mute All Sound", "toggle", "off"},
			{"\uF026 Backend", "value", "Cubeb"},
			{"\u2367 Expansion Mode", "value", "Disabled (Stereo)"},
			{"\uE4BB Synchronization", "value", "TimeStretch (Recommended)"},
			{"\uE4CF Buffer Size", "value", "50 ms"},
			{"\uE06F Output Latency", "value", "20 ms"},
			{"\uF2F2 Minimal Output Latency", "toggle", "off"},
		};
		for (const bool game : {false, true})
		{
			SCOPED_TRACE(game ? "game" : "global");
			Open(game);
			Draw();
			EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Audio Control", "Backend Settings"}));
			const std::vector<const RecordedRow*> rows = PageRows();
			// This must be an assertion: the loop indexes expected by the number of rows drawn,
			// and a longer page would read past the table's end.
			ASSERT_EQ(rows.size(), std::size(expected));
			for (size_t i = 0; i < rows.size(); i++)
			{
				EXPECT_EQ(rows[i]->title, expected[i].title);
				EXPECT_TRUE(rows[i]->enabled);
				if (!game)
				{
					EXPECT_EQ(rows[i]->kind, expected[i].kind) << rows[i]->title;
					// A toggle shows its state in marks and a list row in value. The std::string
					// makes this a text comparison; two char pointers would compare addresses.
					EXPECT_EQ(expected[i].kind == std::string("toggle") ? rows[i]->marks : rows[i]->value,
						expected[i].global_value)
						<< rows[i]->title;
				}
				else if (rows[i]->kind == "value")
				{
					EXPECT_EQ(rows[i]->value, "Use Global Setting") << rows[i]->title;
				}
				else
				{
					// In a game's settings a switch has a third position, so an absent key reads
					// "global" instead of the default "off".
					EXPECT_EQ(rows[i]->kind, "toggle3");
					EXPECT_EQ(rows[i]->marks, "global");
				}
			}
		}
	}

	TEST_F(AudioPageTest, EnumerationRowsStoreNames)
	{
		struct Case
		{
			const char* row;
			const char* option;
			const char* key;
			const char* stored;
		};
		// The text shown and the name stored differ: picking "7.1 Surround" must write
		// "Surround71", not the label or a number.
		const Case cases[] = {
			{"\uF026 Backend", "Null (No Output)", "Backend", "Null"},
			{"\uF026 Backend", "SDL", "Backend", "SDL"},
			{"\u2367 Expansion Mode", "Quadraphonic with LFE", "ExpansionMode", "QuadraphonicLFE"},
			{"\u2367 Expansion Mode", "7.1 Surround", "ExpansionMode", "Surround71"},
			{"\uE4BB Synchronization", "Disabled (Noisy)", "SyncMode", "Disabled"},
		};
		for (const bool game : {false, true})
		{
			Open(game);
			for (const Case& c : cases)
			{
				SCOPED_TRACE(std::string(game ? "game: " : "global: ") + c.option);
				Draw();
				m_rec.Press(c.row);
				Draw();
				ASSERT_TRUE(m_rec.choice.has_value());
				EXPECT_EQ(m_rec.choice->title, c.row);
				int32_t index = -1;
				// The option is found by its text because a game's list has one more entry at the
				// front, which moves the others by one. A missing text leaves -1 and stops the
				// test below.
				for (size_t i = 0; i < m_rec.choice->options.size(); i++)
				{
					if (m_rec.choice->options[i].first == c.option)
						index = static_cast<int32_t>(i);
				}
				ASSERT_GE(index, 0);
				if (game)
				{
					EXPECT_EQ(m_rec.choice->options[0].first, "Use Global Setting");
				}
				m_rec.AnswerChoice(index);
				// The answer is stored at once, without a frame in between; the row's text needs
				// the Draw that follows.
				EXPECT_EQ(Stored(game, c.key), c.stored);
				Draw();
				EXPECT_EQ(m_rec.Row(c.row)->value, c.option);
			}
			if (game)
			{
				// "Use Global Setting" takes the key out of the game's file only.
				SetStored(false, "Backend", "SDL");
				// The game's Backend is still "SDL" from the second case, so there is a key to
				// remove.
				m_rec.Press("\uF026 Backend");
				Draw();
				m_rec.AnswerChoice(0);
				EXPECT_EQ(Stored(true, "Backend"), std::nullopt);
				EXPECT_EQ(Stored(false, "Backend"), "SDL");
			}
		}
	}

	// The game's value wins over the base layer's, and with neither the switch counts as off. Base
	// "true" with game "false" therefore shows the latency row on the game's page.
	TEST_F(AudioPageTest, OutputLatencyFollowsTheMinimalLatencyInEffect)
	{
		struct Case
		{
			std::optional<const char*> base;
			std::optional<const char*> game_file;
			bool game;
			bool shown;
		};
		const Case cases[] = {
			{std::nullopt, std::nullopt, false, true},
			{"true", std::nullopt, false, false},
			{"false", std::nullopt, false, true},
			{"true", std::nullopt, true, false},
			{"true", "false", true, true},
			{"false", "true", true, false},
			{std::nullopt, "true", true, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << "base " << c.base.value_or("-") << ", game file "
											  << c.game_file.value_or("-") << (c.game ? ", game page" : ", global page"));
			Open(c.game);
			{
				auto lock = Host::GetSettingsLock();
				// Removing the key first keeps an absent value apart from a stored "false". The
				// game's key is not removed here; the cases without one all come before those that
				// write it.
				Base().DeleteValue(SECTION, "OutputLatencyMinimal");
				if (c.base.has_value())
					Base().SetStringValue(SECTION, "OutputLatencyMinimal", *c.base);
				if (c.game_file.has_value())
					Store(true)->SetStringValue(SECTION, "OutputLatencyMinimal", *c.game_file);
			}
			Draw();
			EXPECT_EQ(m_rec.Row(LATENCY) != nullptr, c.shown);
			// The switch itself has to stay in view in both states, or it could not be turned off
			// again.
			EXPECT_NE(m_rec.Row(MINIMAL), nullptr);
		}
	}

	TEST_F(AudioPageTest, SwitchingMinimalLatencyOffBringsTheStoredLatencyBack)
	{
		Open(false);
		// 45 differs from the default of 20 ms, so a value lost while the row is hidden would show
		// up at the end.
		SetStored(false, "OutputLatencyMS", "45");
		SetStored(false, "OutputLatencyMinimal", "true");
		Draw();
		EXPECT_EQ(m_rec.Row(LATENCY), nullptr);
		m_rec.Press(MINIMAL);
		Draw();
		// An absent key would give nullopt and fail here: switching off has to write an explicit
		// false.
		EXPECT_EQ(StoredBool(false, "OutputLatencyMinimal"), false);
		Draw();
		ASSERT_NE(m_rec.Row(LATENCY), nullptr);
		EXPECT_EQ(m_rec.Row(LATENCY)->value, "45 ms");
		EXPECT_EQ(Stored(false, "OutputLatencyMS"), "45");
	}
} // namespace FullscreenUISettingsAudioTest
