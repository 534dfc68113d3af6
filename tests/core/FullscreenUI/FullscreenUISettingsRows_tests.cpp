// The setting rows in both editing scopes (the global settings and a game's own file): what each
// row shows for a stored value, what the user's choice writes or deletes and which changed flag it
// sets; the number popups driven in the real ImGui context; the folder, path, address and descriptor
// rows; and the settings lock that the pages take again while the window holds it.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/SettingInfo.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

namespace FullscreenUISettingsRowsTest
{
	using SettingsWidgetRecorderTest::Recorder;
	using SettingsWidgetRecorderTest::RecordedRow;

	// Shared by the tests below, which delete the key between cases: a value left in the global
	// store would be read as the stored value of the next case.
	constexpr const char* SECTION = "Rows";
	constexpr const char* KEY = "Value";
	// The same text finds the row in the recorder, presses it, titles its choice dialog and names
	// its number popup.
	constexpr const char* TITLE = "\uF013 Row";

	class RowsTest : public FullscreenUITest::Fixture
	{
	protected:
		void TearDown() override
		{
			FullscreenUITest::Fixture::TearDown();
		}

		// Opens a game's settings in a file of the test folder (empty store), or closes them.
		void SetScope(bool game)
		{
			// The settings UI takes ownership of the new store and lets go of the one it replaces.
			// A store pointer taken before this call must not be used after it; the draw lambdas
			// get theirs as an argument in each frame instead.
			if (game)
				TestFullscreenUI::SetGameSettings(std::make_unique<INISettingsInterface>(File("game.ini")));
			else
				TestFullscreenUI::SetGameSettings(nullptr);
		}

		SettingsInterface* Store(bool game) { return FullscreenUI::GetEditingSettingsInterface(game); }

		// One frame in which `draw` runs with the settings lock held, as a page does.
		void DrawRows(const std::function<void(SettingsInterface*)>& draw, bool game)
		{
			// Drops the rows of the frame before, so a test sees only what this frame drew. A
			// press queued with m_rec.Press survives this and is answered in the frame that
			// follows, so tests press first and draw afterwards.
			m_rec.NewFrame();
			Frame([&]() {
				auto lock = Host::GetSettingsLock();
				draw(Store(game));
			});
		}

		std::optional<std::string> Stored(bool game, const char* key = KEY)
		{
			// The result is the text as the store keeps it, and the two stores spell the same
			// value differently: a picked 0.5 reads back as 0.500000 from the global store and as
			// 0.5 from a game's, and a toggle switched off as 0 and as false. An absent key gives
			// nullopt, which is distinct from an empty text.
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!Store(game)->GetStringValue(SECTION, key, &value))
				return std::nullopt;
			return value;
		}

		void SetStored(bool game, const std::optional<std::string>& value, const char* key = KEY)
		{
			// Goes to the store directly instead of through a row. No value means the key is
			// deleted, which serves both for cases that start from an absent key and for cleaning
			// up after one.
			auto lock = Host::GetSettingsLock();
			if (value.has_value())
				Store(game)->SetStringValue(SECTION, key, value->c_str());
			else
				Store(game)->DeleteValue(SECTION, key);
		}

		// The changed flag of the scope, read and cleared.
		bool TakeChanged(bool game)
		{
			// Read before the frame below, which clears it. Tests call this twice: once after
			// preparing the store, to drop old flags, and once after the user's choice, to learn
			// whether that choice set the flag.
			const bool changed =
				game ? TestFullscreenUI::IsGameSettingsChanged() : TestFullscreenUI::IsSettingsChanged();
			// The frame's end consumes both flags (and queues what they ask for, dropped here).
			RenderFrame();
			TestHost::Reset();
			// Calls for the CPU thread must wait in the queue again after the reset, because the
			// folder test counts them there, starting from none.
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
			return changed;
		}

		// Closes the number popups a test left open.
		static void ClosePopups()
		{
			// ImGui asserts that the level asked for lies below the number of open popups, so
			// level 0 must not be passed while the stack is empty.
			if (!GImGui->OpenPopupStack.empty())
				ImGui::ClosePopupToLevel(0, true);
		}

		// Takes the place of the drawn widgets: it keeps the rows of the last frame, the pending
		// press and the dialog that a row asked for. Row pointers it returns belong to that frame,
		// so fetch them again after each DrawRows.
		Recorder m_rec;
	};

	// --- Choice rows ------------------------------------------------------------------------------------

	enum class ChoiceKind
	{
		Int,
		Float,
		String,
		Generated,
		Enum,
	};

	constexpr const char* INT_OPTIONS[] = {"Zero", "One", "Two", nullptr};
	constexpr const char* FLOAT_OPTIONS[] = {"Half", "One", "Two", nullptr};
	// Paired with FLOAT_OPTIONS by index and without an end mark of its own, so both must keep the
	// same number of real entries: index 0 is Half and 0.5.
	constexpr float FLOAT_VALUES[] = {0.5f, 1.0f, 2.0f};
	constexpr const char* STRING_OPTIONS[] = {"Low", "High", nullptr};
	constexpr const char* STRING_VALUES[] = {"low", "high", nullptr};

	// The values index the two name tables below, so their order must match. Count is the limit
	// handed to the row and has no name; passing it to a name function would read past the table.
	enum class RowsTestEnum
	{
		First,
		Second,
		Third,
		Count,
	};
	// The first table holds what is stored, the second what is shown: Third in the file appears as
	// 3rd in the row.
	constexpr const char* ENUM_NAMES[] = {"First", "Second", "Third"};
	constexpr const char* ENUM_DISPLAY[] = {"1st", "2nd", "3rd"};
	std::optional<RowsTestEnum> ParseRowsTestEnum(const char* name)
	{
		// The 3 has to follow the length of ENUM_NAMES. Letter case counts, and a text that is not
		// in the table, such as Bogus, gives nullopt.
		for (int i = 0; i < 3; i++)
		{
			if (std::strcmp(name, ENUM_NAMES[i]) == 0)
				return static_cast<RowsTestEnum>(i);
		}
		return std::nullopt;
	}
	const char* RowsTestEnumName(RowsTestEnum value)
	{
		return ENUM_NAMES[static_cast<int>(value)];
	}
	const char* RowsTestEnumDisplay(RowsTestEnum value)
	{
		return ENUM_DISPLAY[static_cast<int>(value)];
	}

	void DrawChoiceRow(ChoiceKind kind, SettingsInterface* si)
	{
		// The tests draw a row once to look at it and once more to press it, so both draws come
		// through here with the same arguments.
		switch (kind)
		{
			// The last argument is the offset between stored value and option index. Stored 3 is
			// index 3 - 1 = 2, shown as Two; the default 2 is index 1, shown as One; picking index
			// 0 stores 1.
			case ChoiceKind::Int:
				// Stored 1 to 3; the default is the second option.
				FullscreenUI::DrawIntListSetting(si, TITLE, "summary", SECTION, KEY, 2, INT_OPTIONS, 0, true, 1);
				break;
			case ChoiceKind::Float:
				FullscreenUI::DrawFloatListSetting(si, TITLE, "summary", SECTION, KEY, 1.0f, FLOAT_OPTIONS, FLOAT_VALUES);
				break;
			case ChoiceKind::String:
				FullscreenUI::DrawStringListSetting(si, TITLE, "summary", SECTION, KEY, "low", STRING_OPTIONS, STRING_VALUES);
				break;
			case ChoiceKind::Generated:
				FullscreenUI::DrawStringListSetting(si, TITLE, "summary", SECTION, KEY, "a", []() {
					return FullscreenUI::StringListOptions{{"a", "Alpha"}, {"b", "Beta"}};
				});
				break;
			case ChoiceKind::Enum:
				FullscreenUI::DrawEnumSetting(si, TITLE, "summary", SECTION, KEY, RowsTestEnum::Second, &ParseRowsTestEnum,
					&RowsTestEnumName, &RowsTestEnumDisplay, RowsTestEnum::Count);
				break;
		}
	}

	// One round with a choice row: the stored value, the text shown for it, the entry checked in
	// the dialog, the entry picked and what is stored afterwards. In a game the dialog has Use
	// Global Setting as entry 0, so the real options move up by one: stored 3 in the integer list
	// is index 2 but checked entry 3, and picking entry 0 deletes the key.
	struct ChoiceCase
	{
		const char* name;
		ChoiceKind kind;
		bool game;
		std::optional<std::string> stored;
		const char* value_text;
		// The checked entry of the dialog's list (-1: none); the entry picked (-1: dismissed).
		int checked;
		int pick;
		std::optional<std::string> written;
		// Says whether an entry was picked, not whether the stored value differs: picking the
		// global entry in a game whose key is already absent still sets the flag. Only a dismissed
		// dialog leaves it clear.
		bool changed;
	};

	TEST_F(RowsTest, ChoiceRowsShowPickWriteAndMarkInBothScopes)
	{
		using K = ChoiceKind;
		using S = std::optional<std::string>;
		const S none;
		const ChoiceCase cases[] = {
			// Integer list with offset 1.
			{"int: default stands for an absent key", K::Int, false, none, "One", 1, 0, S("1"), true},
			{"int: below the offset is unknown", K::Int, false, S("0"), "Unknown", -1, 2, S("3"), true},
			{"int: past the list is unknown", K::Int, false, S("4"), "Unknown", -1, 0, S("1"), true},
			{"int: the default is written in global settings", K::Int, false, none, "One", 1, 1, S("2"), true},
			{"int: game, absent shows the global setting", K::Int, true, none, "Use Global Setting", 0, 1, S("1"), true},
			{"int: game, the global entry deletes", K::Int, true, S("3"), "Two", 3, 0, none, true},
			{"int: dismissed writes nothing", K::Int, false, S("3"), "Two", 2, -1, S("3"), false},
			{"int: game, dismissed writes nothing", K::Int, true, none, "Use Global Setting", 0, -1, none, false},
			// Float list: exact matches only.
			{"float: exact match", K::Float, false, S("0.5"), "Half", 0, 2, S("2.000000"), true},
			{"float: no exact match", K::Float, false, S("1.1"), "Unknown", -1, 1, S("1.000000"), true},
			{"float: absent is the default", K::Float, false, none, "One", 1, 0, S("0.500000"), true},
			{"float: game, first real option", K::Float, true, none, "Use Global Setting", 0, 1, S("0.5"), true},
			// String list: case-sensitive.
			{"string: match", K::String, false, S("high"), "High", 1, 0, S("low"), true},
			{"string: letter case differs", K::String, false, S("High"), "Unknown", -1, 1, S("high"), true},
			{"string: game, shifted index", K::String, true, S("low"), "Low", 1, 2, S("high"), true},
			{"string: game, back to global", K::String, true, S("low"), "Low", 1, 0, none, true},
			// Generated list: the stored text itself is shown.
			{"generated: absent shows the default text", K::Generated, false, none, "a", 0, 1, S("b"), true},
			{"generated: unknown value shown as stored", K::Generated, false, S("zzz"), "zzz", -1, 0, S("a"), true},
			{"generated: game", K::Generated, true, S("b"), "b", 2, 0, none, true},
			// Enumeration by name.
			{"enum: absent is the default", K::Enum, false, none, "2nd", 1, 2, S("Third"), true},
			{"enum: unparsable name", K::Enum, false, S("Bogus"), "Use Global Setting", -1, 0, S("First"), true},
			{"enum: game stored", K::Enum, true, S("Third"), "3rd", 3, 1, S("First"), true},
			{"enum: game absent", K::Enum, true, none, "Use Global Setting", 0, 0, none, true},
			{"enum: dismissed", K::Enum, true, S("Third"), "3rd", 3, -1, S("Third"), false},
		};

		for (const ChoiceCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetScope(c.game);
			SetStored(c.game, c.stored);
			// Flags left by the case before, or by preparing this one, would otherwise be taken
			// for the effect of the pick.
			TakeChanged(c.game);

			DrawRows([&](SettingsInterface* si) { DrawChoiceRow(c.kind, si); }, c.game);
			const RecordedRow* row = m_rec.Row(TITLE);
			ASSERT_NE(row, nullptr);
			EXPECT_EQ(row->kind, "value");
			EXPECT_EQ(row->value, c.value_text);
			EXPECT_EQ(row->summary, "summary");
			EXPECT_EQ(row->height, 50.0f);
			EXPECT_FALSE(m_rec.choice.has_value()) << "the list is made only when the row is pressed";

			// The press is answered by drawing the same row once more. Only that second draw
			// builds the option list and opens the dialog.
			m_rec.Press(TITLE);
			DrawRows([&](SettingsInterface* si) { DrawChoiceRow(c.kind, si); }, c.game);
			ASSERT_TRUE(m_rec.choice.has_value());
			EXPECT_EQ(m_rec.choice->title, TITLE);
			if (c.game)
			{
				EXPECT_EQ(m_rec.choice->options[0].first, "Use Global Setting");
			}
			// Stays -1 when the stored value matches no option. For the integer list, stored 4 is
			// index 4 - 1 = 3, one past the three options, so no entry is checked.
			int checked = -1;
			for (size_t i = 0; i < m_rec.choice->options.size(); i++)
			{
				if (m_rec.choice->options[i].second)
				{
					EXPECT_EQ(checked, -1) << "one checked entry at most";
					checked = static_cast<int>(i);
				}
			}
			EXPECT_EQ(checked, c.checked);
			// Opening the dialog is not a change yet; the flag may only come with the answer.
			EXPECT_FALSE(TestFullscreenUI::IsSettingsChanged() || TestFullscreenUI::IsGameSettingsChanged());

			// The dialog answers after the page: its callback takes the lock itself.
			m_rec.AnswerChoice(c.pick);
			EXPECT_FALSE(m_rec.choice.has_value()) << "every answer closes the dialog";
			EXPECT_EQ(Stored(c.game), c.written);
			EXPECT_EQ(c.game ? TestFullscreenUI::IsSettingsChanged() : TestFullscreenUI::IsGameSettingsChanged(),
				false) << "the other scope's flag stays clear";
			// Has to follow the check of the other scope, because TakeChanged clears both flags
			// and would hide a wrongly set one.
			EXPECT_EQ(TakeChanged(c.game), c.changed);
			// SetScope replaces the game's store but not the global one, so a global value would
			// otherwise stay for the next case.
			SetStored(c.game, std::nullopt);
		}
		SetScope(false);
	}

	TEST_F(RowsTest, ChoiceAnsweredAfterTheGameClosedWritesTheGlobalSettings)
	{
		SetScope(true);
		m_rec.Press(TITLE);
		DrawRows([&](SettingsInterface* si) { DrawChoiceRow(ChoiceKind::String, si); }, true);
		ASSERT_TRUE(m_rec.choice.has_value());
		// The game's settings go while the dialog is open; the answer fetches the store anew.
		SetScope(false);
		// Entry 2 counts in the list as it was opened in the game: Use Global Setting, Low, High.
		// The global list has just two entries, so the answer must be resolved with the shift of
		// the opening scope even though it is written to the other store.
		m_rec.AnswerChoice(2);
		EXPECT_EQ(Stored(false), "high");
		EXPECT_TRUE(TakeChanged(false));
		SetStored(false, std::nullopt);
	}

	TEST_F(RowsTest, TogglesCycleThroughTheGlobalSettingOnlyInAGame)
	{
		// One press on a toggle whose default is true. Where the tri-state does not apply, an
		// absent key therefore shows as on, and the press stores the opposite: absent, on, then
		// false in the game's file.
		struct Step
		{
			bool game;
			bool tristate;
			std::optional<std::string> before;
			const char* mark_before;
			std::optional<std::string> after;
		};
		using S = std::optional<std::string>;
		const Step steps[] = {
			// absent -> on -> off -> absent in a game.
			{true, true, std::nullopt, "global", S("true")},
			{true, true, S("true"), "on", S("false")},
			{true, true, S("false"), "off", std::nullopt},
			// Without the tri-state, a game's key is always written.
			{true, false, std::nullopt, "on", S("false")},
			// Global settings never delete, also when the new value is the default (the base layer
			// keeps booleans as 0 and 1).
			{false, true, std::nullopt, "on", S("0")},
			{false, true, S("0"), "off", S("1")},
		};
		for (const Step& s : steps)
		{
			SCOPED_TRACE(testing::Message() << "game " << s.game << " tristate " << s.tristate << " before "
											<< s.before.value_or("(absent)"));
			SetScope(s.game);
			SetStored(s.game, s.before);
			TakeChanged(s.game);
			bool wrote = false;
			const auto draw = [&](SettingsInterface* si) {
				// The result tells whether this draw changed the key. Deleting it counts as well:
				// the step from off back to the global setting returns true although nothing is
				// stored afterwards.
				wrote = FullscreenUI::DrawToggleSetting(si, TITLE, "summary", SECTION, KEY, true, true, s.tristate);
			};
			DrawRows(draw, s.game);
			ASSERT_NE(m_rec.Row(TITLE), nullptr);
			// The three-state widget needs both a game and the tri-state argument. In global
			// settings the argument has no effect, since there is no further setting to fall back
			// on.
			EXPECT_EQ(m_rec.Row(TITLE)->kind, (s.game && s.tristate) ? "toggle3" : "toggle");
			EXPECT_EQ(m_rec.Row(TITLE)->marks, s.mark_before);
			EXPECT_FALSE(wrote);
			m_rec.Press(TITLE);
			DrawRows(draw, s.game);
			EXPECT_TRUE(wrote);
			EXPECT_EQ(Stored(s.game), s.after);
			EXPECT_TRUE(TakeChanged(s.game));
			SetStored(s.game, std::nullopt);
		}
		SetScope(false);
	}

	// --- Number rows ---------------------------------------------------------------------------------

	struct SpinCase
	{
		// One press of a button in the number popup. The button is given by its icon, which is all
		// the title it has in the recorder.
		const char* name;
		bool game;
		// The limits may be crossed, and the maximum is then tested first. With minimum 8 and
		// maximum 2, stored 5 plus 1 is 6, above 2, so 2 is written; stored 1 minus 1 is 0, not
		// above 2 but below 8, so 8 is written. Swapping the two tests would give 8 in both cases.
		int32_t min_value;
		int32_t max_value;
		std::optional<std::string> stored;
		const char* button;
		std::optional<std::string> written;
	};

	TEST_F(RowsTest, IntegerSpinBoxWritesByTheWriteRule)
	{
		using S = std::optional<std::string>;
		const char* const up = "\uF077";
		const char* const down = "\uF078";
		const char* const reset = "\uF1F8";
		// Default 5, step 1.
		const SpinCase cases[] = {
			{"increase from the default", false, 0, 10, std::nullopt, up, S("6")},
			{"increase at the maximum is clamped", false, 0, 10, S("10"), up, S("10")},
			{"a stored value past the maximum comes back on the next write", false, 0, 10, S("50"), down, S("10")},
			{"decrease at the minimum is clamped", false, 0, 10, S("0"), down, S("0")},
			{"reset writes the default in global settings", false, 0, 10, S("3"), reset, S("5")},
			{"game: onto the default deletes", true, 0, 10, S("6"), down, std::nullopt},
			{"game: reset deletes", true, 0, 10, S("3"), reset, std::nullopt},
			{"game: away from the default writes", true, 0, 10, S("6"), up, S("7")},
			{"game: absent starts from the default", true, 0, 10, std::nullopt, up, S("6")},
			{"minimum above maximum: the maximum wins above it", false, 8, 2, S("5"), up, S("2")},
			{"minimum above maximum: below both the minimum", false, 8, 2, S("1"), down, S("8")},
		};
		for (const SpinCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetScope(c.game);
			SetStored(c.game, c.stored);
			TakeChanged(c.game);
			const auto draw = [&](SettingsInterface* si) {
				FullscreenUI::DrawIntSpinBoxSetting(si, TITLE, "summary", SECTION, KEY, 5, c.min_value, c.max_value, 1);
			};
			DrawRows(draw, c.game);
			// The stored number is shown as it is, without clamping: 50 with a maximum of 10 still
			// reads 50. The limits apply on the next write, where 50 minus 1 is 49 and becomes 10.
			EXPECT_EQ(m_rec.Row(TITLE)->value, c.stored.has_value() ? c.stored->c_str() : (c.game ? "Use Global Setting" : "5"));
			m_rec.Press(TITLE);
			// Two frames: the first answers the press and opens the popup, and after the second
			// its buttons are among the recorded rows and can be pressed.
			DrawRows(draw, c.game);
			DrawRows(draw, c.game);
			EXPECT_TRUE(IsPopupOpenNamed(TITLE));
			ASSERT_NE(m_rec.Row(c.button), nullptr) << "the popup draws its buttons";
			m_rec.Press(c.button);
			DrawRows(draw, c.game);
			EXPECT_EQ(Stored(c.game), c.written);
			EXPECT_TRUE(TakeChanged(c.game));
			// Nothing more is written while no button is pressed.
			DrawRows(draw, c.game);
			// The popup is still open here, so this also shows that an open popup does not write
			// its value again in each frame.
			EXPECT_FALSE(TakeChanged(c.game));
			// Releases the widget ImGui may still hold as active before its popup is closed, so
			// that it cannot take part in the next case.
			ImGui::ClearActiveID();
			ClosePopups();
			SetStored(c.game, std::nullopt);
		}
		SetScope(false);
	}

	TEST_F(RowsTest, FloatSpinBoxEditsInDisplayUnits)
	{
		// Multiplier 100: stored 0.5 shows 50; a step of 0.01 is one display unit.
		SetStored(false, std::string("0.5"));
		const auto draw = [&](SettingsInterface* si) {
			// The row multiplies for display and divides before storing. Stored 0.5 times 100 is
			// 50, a step of 0.01 times 100 is 1, and the 51 that results is stored as 0.51.
			FullscreenUI::DrawFloatSpinBoxSetting(si, TITLE, "summary", SECTION, KEY, 1.5f, 0.0f, 2.0f, 0.01f, 100.0f, "%.0f%%");
		};
		DrawRows(draw, false);
		EXPECT_EQ(m_rec.Row(TITLE)->value, "50%");
		m_rec.Press(TITLE);
		DrawRows(draw, false);
		DrawRows(draw, false);
		m_rec.Press("\uF077");
		DrawRows(draw, false);
		float value = 0.0f;
		{
			auto lock = Host::GetSettingsLock();
			ASSERT_TRUE(Store(false)->GetFloatValue(SECTION, KEY, &value));
		}
		// Compared as a number with a tolerance, because the value went through the multiplier and
		// back and need not be the float nearest to 0.51.
		EXPECT_NEAR(value, 0.51f, 1e-6f);
		DrawRows(draw, false);
		EXPECT_EQ(m_rec.Row(TITLE)->value, "51%");

		// Absent in global settings: the default is shown and edited.
		SetStored(false, std::nullopt);
		DrawRows(draw, false);
		EXPECT_EQ(m_rec.Row(TITLE)->value, "150%");

		// A game moved onto the default (exactly) by reset loses its key.
		SetScope(true);
		SetStored(true, std::string("0.25"));
		DrawRows(draw, true);
		EXPECT_EQ(m_rec.Row(TITLE)->value, "25%");
		m_rec.Press(TITLE);
		DrawRows(draw, true);
		DrawRows(draw, true);
		m_rec.Press("\uF1F8");
		DrawRows(draw, true);
		EXPECT_EQ(Stored(true), std::nullopt);
		ClosePopups();
		SetScope(false);
	}

	TEST_F(RowsTest, RectangleShowsDefaultForEachAbsentCoordinateAndWritesItsOwnKey)
	{
		SetScope(true);
		SetStored(true, std::string("7"), "L");
		const auto draw = [&](SettingsInterface* si) {
			FullscreenUI::DrawIntRectSetting(si, TITLE, "summary", SECTION, "L", 0, "T", 0, "R", 0, "B", 0, -100, 100, 1);
		};
		DrawRows(draw, true);
		// The word stands for each key missing from the game's file. In global settings below, the
		// same gap shows the default number instead, so R alone gives 0/0/4/0.
		EXPECT_EQ(m_rec.Row(TITLE)->value, "7/Default/Default/Default");
		SetScope(false);
		SetStored(false, std::string("4"), "R");
		DrawRows(draw, false);
		EXPECT_EQ(m_rec.Row(TITLE)->value, "0/0/4/0");

		// Each coordinate's buttons carry their own id; the third increase is the right edge's.
		m_rec.Press(TITLE);
		DrawRows(draw, false);
		DrawRows(draw, false);
		// Four coordinates with four buttons each.
		EXPECT_EQ(m_rec.RowsOfKind("floating").size(), 16u);
		const std::vector<const RecordedRow*> floating = m_rec.RowsOfKind("floating");
		// The buttons come in the order left, top, right, bottom, so the right edge's group starts
		// at 2 x 4 = 8, with its increase button first.
		EXPECT_EQ(floating[8]->title, "\uF077");
		ClosePopups();
		SetStored(false, std::nullopt, "R");
	}

	TEST_F(RowsTest, ManualEntryFlagIsPerKindAndClearedWhenAPopupOpens)
	{
		const auto int_row = [&](SettingsInterface* si) {
			FullscreenUI::DrawIntSpinBoxSetting(si, TITLE, "summary", SECTION, KEY, 5, 0, 10, 1);
		};
		m_rec.Press(TITLE);
		DrawRows(int_row, false);
		DrawRows(int_row, false);
		// This button switches the popup from its buttons to a typed field. The flag behind it is
		// shared by the integer spin boxes, while the float and rectangle popups have their own.
		m_rec.Press("\uF11C");
		DrawRows(int_row, false);
		EXPECT_TRUE(TestFullscreenUI::IsIntSpinBoxManualEntry());
		EXPECT_FALSE(TestFullscreenUI::IsFloatSpinBoxManualEntry());
		EXPECT_FALSE(TestFullscreenUI::IsRectManualEntry());
		DrawRows(int_row, false);
		EXPECT_EQ(m_rec.RowsOfKind("floating").size(), 0u) << "manual entry has a field instead of buttons";
		ClosePopups();

		// The next opening of any integer spin box starts with its buttons.
		const auto other_row = [&](SettingsInterface* si) {
			FullscreenUI::DrawIntSpinBoxSetting(si, "\uF013 Other", "summary", SECTION, "Other", 5, 0, 10, 1);
		};
		m_rec.Press("\uF013 Other");
		DrawRows(other_row, false);
		// Another row with another key is opened on purpose: the shared flag must be cleared by
		// the opening itself, or this popup would start with the typed field of the row before.
		EXPECT_FALSE(TestFullscreenUI::IsIntSpinBoxManualEntry());
		DrawRows(other_row, false);
		EXPECT_EQ(m_rec.RowsOfKind("floating").size(), 4u);
		ClosePopups();
	}

	TEST_F(RowsTest, ManualEntryTexts)
	{
		// The leading number counts and the rest is dropped, so 1e5 ends at the letter and gives
		// 1. A text without leading digits gives no value, and neither does a number outside 32
		// bits: 2147483648, one above the maximum, is refused and not clamped.
		struct IntText
		{
			const char* text;
			std::optional<int32_t> value;
		};
		const IntText ints[] = {
			{"12", 12},
			{"12abc", 12},
			{"-40", -40},
			{"-", std::nullopt},
			{"abc", std::nullopt},
			{"", std::nullopt},
			{"2147483647", 2147483647},
			{"-2147483648", INT32_MIN},
			{"2147483648", std::nullopt},
			{"99999999999", std::nullopt},
			{"1e5", 1},
		};
		for (const IntText& t : ints)
			EXPECT_EQ(FullscreenUI::Internal::ParseManualInt(t.text), t.value) << t.text;

		// Stricter than the integer parser: the whole text has to be a number, so 12abc gives
		// nothing here where it gives 12 above. Exponents are read, and a decimal comma is
		// refused.
		struct FloatText
		{
			const char* text;
			std::optional<float> value;
		};
		const FloatText floats[] = {
			{"1.5", 1.5f},
			{"-0.25", -0.25f},
			{"1e2", 100.0f},
			{"2.5E-1", 0.25f},
			{"12abc", std::nullopt},
			{"-", std::nullopt},
			{"", std::nullopt},
			{"1,5", std::nullopt},
		};
		// Exact comparison is fine because the expected floats all have exact binary forms.
		for (const FloatText& t : floats)
			EXPECT_EQ(FullscreenUI::Internal::ParseManualFloat(t.text), t.value) << t.text;
	}

	TEST_F(RowsTest, ManualEntryTypedIntoTheRealField)
	{
		struct Typed
		{
			const char* text;
			std::optional<std::string> written;
		};
		const Typed typed[] = {
			{"12abc", std::string("10")}, // 12, clamped to the maximum
			{"7", std::string("7")},
			{"-", std::string("20")}, // nothing parses: the stored value stays
			{"99999999999", std::string("20")},
			{"-3", std::string("0")},
		};
		for (const Typed& t : typed)
		{
			SCOPED_TRACE(t.text);
			// The start value lies above the row's maximum of 10 on purpose. If a text that does
			// not parse leads to no write, 20 stays; had the row written the old value back,
			// clamping would have made it 10.
			SetStored(false, std::string("20"));
			const auto draw = [&](SettingsInterface* si) {
				FullscreenUI::DrawIntSpinBoxSetting(si, TITLE, "summary", SECTION, KEY, 5, 0, 10, 1);
			};
			m_rec.Press(TITLE);
			DrawRows(draw, false);
			DrawRows(draw, false);
			m_rec.Press("\uF11C");
			DrawRows(draw, false);
			DrawRows(draw, false);
			DrawRows(draw, false);
			const ImRect field = TestFullscreenUI::PopupValueFieldRect();
			// The clicks below are aimed at the centre of this rectangle, so without a drawn field
			// they would land elsewhere and the case would test nothing.
			ASSERT_GT(field.GetWidth(), 0.0f);
			// Click into the field, select all, type.
			ImGuiCompat::AddMousePosEvent(field.GetCenter().x, field.GetCenter().y);
			// Press and release go into separate frames, so that ImGui sees the button held for
			// one frame and takes it as a click that activates the field.
			ImGuiCompat::AddMouseButtonEvent(0, true);
			DrawRows(draw, false);
			ImGuiCompat::AddMouseButtonEvent(0, false);
			DrawRows(draw, false);
			// ImGui checks shortcuts against the modifier, which is reported apart from the key
			// itself, so both are sent. With everything selected, the typed text replaces the 20
			// instead of being added to it.
			ImGuiCompat::AddKeyEvent(ImGuiCompatKey::ModCtrl, true);
			ImGuiCompat::AddKeyEvent(ImGuiCompatKey::LeftCtrl, true);
			ImGuiCompat::AddKeyEvent(ImGuiCompatKey::A, true);
			DrawRows(draw, false);
			ImGuiCompat::AddKeyEvent(ImGuiCompatKey::A, false);
			ImGuiCompat::AddKeyEvent(ImGuiCompatKey::LeftCtrl, false);
			ImGuiCompat::AddKeyEvent(ImGuiCompatKey::ModCtrl, false);
			DrawRows(draw, false);
			ImGuiCompat::AddInputCharactersUTF8(t.text);
			DrawRows(draw, false);
			// No Enter is sent: the value is stored while typing, in the frame that receives the
			// characters.
			EXPECT_EQ(Stored(false), t.written);
			ImGui::ClearActiveID();
			ClosePopups();
			// A frame without the row, so that ImGui forgets the field and its popup before the
			// next text is typed.
			DrawRows([](SettingsInterface*) {}, false);
			TakeChanged(false);
		}
		SetStored(false, std::nullopt);
	}

	TEST_F(RowsTest, SliderWritesWhereItIsClickedAndAGameDefaultIsDeleted)
	{
		// The default here equals the maximum, 100. Reaching the right end therefore means
		// reaching the default, which in a game deletes the key instead of storing 100.
		SetScope(true);
		SetStored(true, std::string("20"));
		const auto draw = [&](SettingsInterface* si) {
			FullscreenUI::DrawIntRangeSetting(si, TITLE, "summary", SECTION, KEY, 100, 0, 100);
		};
		DrawRows(draw, true);
		EXPECT_EQ(m_rec.Row(TITLE)->value, "20");
		m_rec.Press(TITLE);
		DrawRows(draw, true);
		DrawRows(draw, true);
		DrawRows(draw, true);
		const ImRect slider = TestFullscreenUI::PopupValueFieldRect();
		ASSERT_GT(slider.GetWidth(), 0.0f);
		// Dragged past the right end: the maximum, which is this row's default, so the key goes.
		const auto drag_to = [&](float x) {
			// The button goes down inside the slider and stays down while the mouse moves. Once
			// ImGui holds the slider active it follows the mouse outside its rectangle too, and
			// the value stops at the end of the range.
			ImGuiCompat::AddMousePosEvent(slider.GetCenter().x, slider.GetCenter().y);
			ImGuiCompat::AddMouseButtonEvent(0, true);
			DrawRows(draw, true);
			ImGuiCompat::AddMousePosEvent(x, slider.GetCenter().y);
			DrawRows(draw, true);
			ImGuiCompat::AddMouseButtonEvent(0, false);
			DrawRows(draw, true);
		};
		drag_to(slider.Max.x + 200.0f);
		EXPECT_EQ(Stored(true), std::nullopt);
		EXPECT_TRUE(TestFullscreenUI::IsGameSettingsChanged());
		DrawRows(draw, true);
		EXPECT_EQ(m_rec.Row(TITLE)->value, "Use Global Setting");

		// Past the left end: the minimum is written.
		drag_to(slider.Min.x - 200.0f);
		// The minimum is not the default, so it is stored like any other value and the key exists
		// again.
		EXPECT_EQ(Stored(true), "0");
		ClosePopups();
		SetScope(false);
	}

	// --- Folders, paths, addresses and descriptors --------------------------------------------------------

	TEST_F(RowsTest, FolderAndPathRowsStoreRelativePathsAndReloadTheFolders)
	{
		// One choice in the file selector. The chosen path is absolute, while the stored one is
		// relative to the data root.
		struct Case
		{
			const char* name;
			bool game;
			bool folder;
			std::string chosen;
			std::string written;
		};
		// A sibling of the data root, so its relative form has to climb one level, to
		// ../elsewhere, instead of staying absolute.
		const std::filesystem::path outside = std::filesystem::path(EmuFolders::DataRoot).parent_path() / "elsewhere";
		const Case cases[] = {
			{"folder inside the data root", false, true, Path::Combine(EmuFolders::DataRoot, "cards"), "cards"},
			{"folder outside it", false, true, outside.string(), "../elsewhere"},
			{"path in a game", true, false, Path::Combine(EmuFolders::DataRoot, "bios/rom.bin"), "bios/rom.bin"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetScope(c.game);
			TakeChanged(c.game);
			const auto draw = [&](SettingsInterface* si) {
				if (c.folder)
					FullscreenUI::DrawFolderSetting(si, TITLE, SECTION, KEY, "/in/effect");
				else
					FullscreenUI::DrawPathSetting(si, TITLE, SECTION, KEY, "default.bin");
			};
			DrawRows(draw, c.game);
			// The folder row shows the path it is given as being in effect, whatever is stored.
			// The path row shows its own value, with the usual texts for an absent key.
			EXPECT_EQ(m_rec.Row(TITLE)->summary, c.folder ? "/in/effect" : (c.game ? "Use Global Setting" : "default.bin"));
			m_rec.Press(TITLE);
			DrawRows(draw, c.game);
			ASSERT_TRUE(m_rec.file_selector.has_value());
			EXPECT_EQ(m_rec.file_selector->select_directory, c.folder);
			EXPECT_EQ(m_rec.file_selector->filters, c.folder ? ImGuiFullscreen::FileSelectorFilters{} :
															   ImGuiFullscreen::FileSelectorFilters{"*"});

			// Dismissed: nothing.
			m_rec.AnswerFile("");
			// An empty path is how the selector reports that it was dismissed, so it must neither
			// be stored nor start a reload.
			EXPECT_EQ(Stored(c.game), std::nullopt);
			EXPECT_EQ(TestHost::GetQueuedCount(), 0u);

			m_rec.Press(TITLE);
			DrawRows(draw, c.game);
			m_rec.AnswerFile(c.chosen);
			EXPECT_EQ(Stored(c.game), c.written);
			EXPECT_FALSE(m_rec.file_selector.has_value());
			EXPECT_EQ(TestHost::GetQueuedCount(), 1u) << "one folder reload";
			EXPECT_TRUE(c.game ? TestFullscreenUI::IsGameSettingsChanged() : TestFullscreenUI::IsSettingsChanged());
			// Drops the queued reload without running it, so the folders the tests use stay as
			// they are.
			TestHost::Reset();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
			TakeChanged(c.game);

			// The path row starts the selector in the stored value's folder.
			if (!c.folder)
			{
				m_rec.Press(TITLE);
				DrawRows(draw, c.game);
				// Taken from the stored bios/rom.bin as it stands, without joining it to the data
				// root.
				EXPECT_EQ(m_rec.file_selector->initial_directory, "bios");
				m_rec.file_selector.reset();
			}
			SetStored(c.game, std::nullopt);
		}
		SetScope(false);
	}

	TEST_F(RowsTest, ReloadFoldersReadsTheBaseLayerAndCreatesTheFolder)
	{
		// Every folder is read again: the others are put back for the tests after this one.
		std::string* const folders[] = {&EmuFolders::Settings, &EmuFolders::Bios, &EmuFolders::Snapshots,
			&EmuFolders::Savestates, &EmuFolders::MemoryCards, &EmuFolders::Logs, &EmuFolders::Cheats,
			&EmuFolders::Patches, &EmuFolders::Covers, &EmuFolders::GameSettings, &EmuFolders::UserResources,
			&EmuFolders::Cache, &EmuFolders::Textures, &EmuFolders::InputProfiles, &EmuFolders::Videos,
			&EmuFolders::DebuggerLayouts, &EmuFolders::DebuggerSettings};
		std::vector<std::string> saved;
		for (std::string* folder : folders)
			saved.push_back(*folder);

		SetBase("Folders", "MemoryCards", "new-cards");
		VMManager::Internal::ReloadFolders();
		// A copy, taken before the loop below puts the old value back into the same global
		// variable. A reference would show the restored folder.
		const std::string cards = EmuFolders::MemoryCards;
		for (size_t i = 0; i < saved.size(); i++)
			*folders[i] = saved[i];
		// The relative value from the settings is joined to the data root, and the directory
		// checked next did not have to be made by the test.
		EXPECT_EQ(cards, Path::Combine(EmuFolders::DataRoot, "new-cards"));
		EXPECT_TRUE(std::filesystem::is_directory(cards));
	}

	TEST_F(RowsTest, IPAddressesAreNormalised)
	{
		// The text is cut at the dots and only the first four parts count. Each part is its
		// leading digits, held to 255, and is 0 if it has none or is missing. So 12x.7y gives 12,
		// 7, 0 and 0; -5 starts with no digit and gives 0; a number too long for an integer gives
		// 255.
		const std::pair<const char*, const char*> texts[] = {
			{"192.168.1.20", "192.168.1.20"},
			{"10.0", "10.0.0.0"},
			{"", "0.0.0.0"},
			{"1.2.3.4.5", "1.2.3.4"},
			{"300.2.3.256", "255.2.3.255"},
			{"a.b.c.d", "0.0.0.0"},
			{"12x.7y", "12.7.0.0"},
			{"099999999999999999.1.1.1", "255.1.1.1"},
			{"-5.1.1.1", "0.1.1.1"},
		};
		for (const auto& [text, normal] : texts)
			EXPECT_EQ(FullscreenUI::NormalizeIPAddress(text), normal) << text;
	}

	TEST_F(RowsTest, IPAddressRowEditsThroughItsDialog)
	{
		struct Case
		{
			bool game;
			std::optional<std::string> stored;
			const char* value_text;
			const char* initial;
			const char* entered;
			std::optional<std::string> written;
		};
		using S = std::optional<std::string>;
		const Case cases[] = {
			{false, std::nullopt, "10.0.0.1", "10.0.0.1", "10.0.0.300", S("10.0.0.255")},
			{false, S("1.2.3"), "1.2.3", "1.2.3.0", "10.0.0.1", S("10.0.0.1")},
			{true, std::nullopt, "Use Global Setting", "10.0.0.1", "10.0", S("10.0.0.0")},
			{true, S("5.5.5.5"), "5.5.5.5", "5.5.5.5", "10.0.0.1", std::nullopt},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.entered);
			SetScope(c.game);
			SetStored(c.game, c.stored);
			TakeChanged(c.game);
			const auto draw = [&](SettingsInterface* si) {
				FullscreenUI::DrawIPAddressSetting(si, TITLE, "summary", SECTION, KEY, "10.0.0.1", true, 50.0f,
					ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont, FullscreenUI::IPAddressType::Gateway);
			};
			DrawRows(draw, c.game);
			EXPECT_EQ(m_rec.Row(TITLE)->value, c.value_text);
			m_rec.Press(TITLE);
			DrawRows(draw, c.game);
			ASSERT_TRUE(m_rec.input.has_value());
			EXPECT_EQ(m_rec.input->message, "Enter the Gateway address");
			EXPECT_EQ(m_rec.input->initial_text, c.initial);
			EXPECT_EQ(m_rec.input->ok_text, "\uF00C OK");
			EXPECT_EQ(m_rec.input->filter, ImGuiFullscreen::InputFilter::Decimal);
			m_rec.AnswerInput(c.entered);
			EXPECT_EQ(Stored(c.game), c.written);
			EXPECT_TRUE(TakeChanged(c.game));
			SetStored(c.game, std::nullopt);
		}
		SetScope(false);
	}

	TEST_F(RowsTest, IPAddressDialogOutlivesTheGameItWasOpenedFor)
	{
		// The dialog is opened for one game; that game's settings are replaced by another's before
		// the answer. The answer lands in the store open then, not in the freed one.
		SetScope(true);
		const auto draw = [&](SettingsInterface* si) {
			FullscreenUI::DrawIPAddressSetting(si, TITLE, "summary", SECTION, KEY, "10.0.0.1");
		};
		m_rec.Press(TITLE);
		DrawRows(draw, true);
		ASSERT_TRUE(m_rec.input.has_value());
		TestFullscreenUI::SetGameSettings(std::make_unique<INISettingsInterface>(File("other.ini")));
		m_rec.AnswerInput("1.2.3.4");
		EXPECT_EQ(Stored(true), "1.2.3.4");
		EXPECT_TRUE(TakeChanged(true));
		// Another game has taken the first one's place, so the global store must stay untouched.
		// In the choice test above no game was left open, and there the answer went to the global
		// settings.
		EXPECT_EQ(Stored(false), std::nullopt);
		SetScope(false);
	}

	TEST_F(RowsTest, DescriptorRowsDrawTheRowOfTheirKind)
	{
		static constexpr const char* choices[] = {"Red", "Green", nullptr};
		// The plus turns the lambda into a plain function pointer, which the descriptor can hold;
		// it works only as long as nothing is captured.
		const auto provider = +[]() { return std::vector<std::pair<std::string, std::string>>{{"x", "Ex"}}; };
		struct Case
		{
			// Filled by position, so the order matters: after the help text come the default,
			// minimum, maximum and step, all as text, then the format, the options, the provider
			// and the display multiplier. For Scale, 0.5 times 100 in its format gives 50%.
			SettingInfo info;
			// Null marks a type that draws no row at all, as the plain string does.
			const char* kind;
			const char* value;
		};
		const Case cases[] = {
			{{SettingInfo::Type::Boolean, "K", "Flag", "help", "true", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
				"toggle", ""},
			{{SettingInfo::Type::Integer, "K", "Count", "help", "3", "0", "9", "1", "%d", nullptr, nullptr, 1.0f}, "value", "3"},
			{{SettingInfo::Type::IntegerList, "K", "Colour", "help", "1", "1", "2", nullptr, nullptr, choices, nullptr, 1.0f},
				"value", "Red"},
			{{SettingInfo::Type::Float, "K", "Scale", "help", "0.5", "0", "1", "0.1", "%.0f%%", nullptr, nullptr, 100.0f},
				"value", "50%"},
			{{SettingInfo::Type::String, "K", "Name", "help", "n", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
				nullptr, nullptr},
			{{SettingInfo::Type::StringList, "K", "Pick", "help", "Green", nullptr, nullptr, nullptr, nullptr, choices, nullptr, 1.0f},
				"value", "Green"},
			{{SettingInfo::Type::StringList, "K", "Made", "help", "x", nullptr, nullptr, nullptr, nullptr, nullptr, provider, 1.0f},
				"value", "x"},
			{{SettingInfo::Type::Path, "K", "File", "help", "a.bin", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
				"button", ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.info.label);
			DrawRows([&](SettingsInterface* si) { FullscreenUI::DrawSettingInfoSetting(si, SECTION, "K", c.info, "Pad"); },
				false);
			const std::string title = std::string("\uF013 ") + c.info.label;
			if (!c.kind)
			{
				EXPECT_TRUE(m_rec.rows.empty());
				continue;
			}
			ASSERT_EQ(m_rec.rows.size(), 1u);
			EXPECT_EQ(m_rec.rows[0].title, title);
			EXPECT_EQ(m_rec.rows[0].kind, c.kind);
			// The path row uses its summary for the value, here the default a.bin, so the help
			// text is not shown there.
			EXPECT_EQ(m_rec.rows[0].summary, c.info.kind == SettingInfo::Type::Path ? "a.bin" : "help");
			EXPECT_EQ(m_rec.rows[0].value, c.value);
			EXPECT_TRUE(m_rec.rows[0].enabled);
		}

		// The integer list's first option stores the minimum.
		m_rec.Press("\uF013 Colour");
		// The table is addressed by index here and below, so entry 2 must remain the integer list
		// and entry 0 the toggle. Option 0 plus the minimum 1 stores 1.
		DrawRows([&](SettingsInterface* si) { FullscreenUI::DrawSettingInfoSetting(si, SECTION, "K", cases[2].info, "Pad"); },
			false);
		m_rec.AnswerChoice(0);
		EXPECT_EQ(Stored(false, "K"), "1");
		// A plain toggle writes the flipped value.
		m_rec.Press("\uF013 Flag");
		// All descriptors share the key K, so the list's value is removed and the toggle starts
		// from its default, true. The flipped value, false, is kept as 0 by the global store.
		SetStored(false, std::nullopt, "K");
		DrawRows([&](SettingsInterface* si) { FullscreenUI::DrawSettingInfoSetting(si, SECTION, "K", cases[0].info, "Pad"); },
			false);
		EXPECT_EQ(Stored(false, "K"), "0");
		SetStored(false, std::nullopt, "K");
	}

	// --- The settings lock ---------------------------------------------------------------------------

	TEST(SettingsLockTest, ItsHolderTakesItAgainAndAnotherThreadWaits)
	{
		auto outer = Host::GetSettingsLock();
		{
			// Taken again on this thread, as pages do through the value accessors.
			auto inner = Host::GetSettingsLock();
			// Reaching this line is the main point: with a lock that its own thread cannot take
			// twice, the test would not get past the line above.
			EXPECT_TRUE(inner.owns_lock());
		}
		std::atomic<bool> taken{false};
		std::thread other([&taken]() {
			auto lock = Host::GetSettingsLock();
			taken = true;
		});
		// The other thread cannot have it while this one holds it (checked without timing: it can
		// only have set the flag after this thread released the lock).
		std::this_thread::yield();
		// Cannot fail by bad timing. If the other thread has not started yet the flag is false as
		// well, so the check catches a broken lock only when that thread was quick enough.
		EXPECT_FALSE(taken.load());
		// Must come before the join, which would otherwise wait for a thread that is itself
		// waiting for this lock.
		outer.unlock();
		other.join();
		EXPECT_TRUE(taken.load());
	}
} // namespace FullscreenUISettingsRowsTest
