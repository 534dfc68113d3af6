// On-screen messages on a real context with a manual clock, a 640 x 480 display at scale 1 (margin
// 10, padding 8, 12 px text on 15 px lines, spacing 5: a one-line box is 31 px high): replacement,
// fading, sliding and snapping, bottom stacking, the posted queue's bound, anchor None, the blank
// custom font path.

#include "core/ImGui/ImGuiCompat.h"
#include "core/Config.h"
#include "core/ImGui/ImGuiManager.h"

#include "common/Timer.h"
#include "tests/TestLogCapture.h"
#include "tests/core/ImGui/ImGuiTestFonts.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestOSDMessages.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace
{
	class ImGuiOSDTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ManualClock::Set(Timer::ConvertSecondsToValue(100.0));
			TestOSD::ClearHere();
			ImGuiTestFonts::UseTextFace();
			ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		}

		void TearDown() override
		{
			ImGuiManager::Shutdown(true);
			TestOSD::ClearHere();
			ManualClock::Release();
		}

		void At(double seconds) { ManualClock::Set(Timer::ConvertSecondsToValue(100.0 + seconds)); }

		// One presented frame at `seconds` after the start; the boxes it drew (a message at alpha 0 is
		// not drawn).
		std::vector<TestOSD::DrawnBox> Frame(double seconds)
		{
			At(seconds);
			ImGuiManager::RenderOSD();
			ImGui::Render();
			std::vector<TestOSD::DrawnBox> drawn = TestOSD::DrawnBoxes(ImGui::GetBackgroundDrawList());
			ImGuiManager::NewFrame();
			return drawn;
		}

		KorvuConfig::GSOptions m_options;
	};

	TEST_F(ImGuiOSDTest, KeyedMessagesReplaceTheShownOneAndKeepTheirFade)
	{
		ImGuiManager::AddKeyedOSDMessage("k", "one", 1.0f);
		ImGuiManager::AddKeyedOSDMessage("k", "two", 2.0f);
		ImGuiManager::AddKeyedOSDMessage("k", "three", 5.0f);
		auto drawn = Frame(0.1);
		ASSERT_EQ(drawn.size(), 1u);
		EXPECT_EQ(drawn[0].text, "three");
		// The last duration holds: still there at 4.9 s.
		EXPECT_EQ(Frame(4.9).size(), 1u);

		TestOSD::ClearHere();
		At(10.0);
		ImGuiManager::AddKeyedOSDMessage("f", "fading in", 5.0f);
		Frame(10.0);
		// Posted again 0.05 s later: the fade-in goes on where it was.
		At(10.05);
		ImGuiManager::AddKeyedOSDMessage("f", "again", 5.0f);
		drawn = Frame(10.05);
		ASSERT_EQ(drawn.size(), 1u);
		EXPECT_EQ(drawn[0].text, "again");
		EXPECT_NEAR(drawn[0].alpha, 127, 1);
		// Posted again after 2 s: fully visible at once, with its whole new duration.
		At(12.0);
		ImGuiManager::AddKeyedOSDMessage("f", "late", 3.0f);
		drawn = Frame(12.0);
		ASSERT_EQ(drawn.size(), 1u);
		EXPECT_EQ(drawn[0].alpha, 255u);
		EXPECT_EQ(Frame(14.8).size(), 1u);
		EXPECT_EQ(Frame(14.95).size(), 0u);
	}

	TEST_F(ImGuiOSDTest, MessagesFadeInAndOut)
	{
		ImGuiManager::AddOSDMessage("short", 0.3f);
		ImGuiManager::AddOSDMessage("long", 10.0f);
		const struct
		{
			double t;
			uint32_t short_alpha;
			uint32_t long_alpha;
		} frames[] = {
			{0.02, 51, 51}, // fading in: age / 0.1
			{0.2, 63, 255}, // the short one fades out from 0.1 s: (0.3 - age) / 0.4
			{0.28, 12, 255},
		};
		for (const auto& f : frames)
		{
			SCOPED_TRACE(f.t);
			const auto drawn = Frame(f.t);
			ASSERT_EQ(drawn.size(), 2u);
			EXPECT_NEAR(drawn[0].alpha, f.short_alpha, 1);
			EXPECT_NEAR(drawn[1].alpha, f.long_alpha, 1);
		}
		const auto drawn = Frame(0.31);
		ASSERT_EQ(drawn.size(), 1u);
		EXPECT_EQ(drawn[0].text, "long");
	}

	TEST_F(ImGuiOSDTest, MessagesSlideUpWhenOneAboveExpiresAndSnapAfterHalfASecond)
	{
		ImGuiManager::AddOSDMessage("first", 10.0f);
		ImGuiManager::AddOSDMessage("second", 1.0f);
		ImGuiManager::AddOSDMessage("third", 10.0f);
		auto drawn = Frame(0.1);
		ASSERT_EQ(drawn.size(), 3u);
		EXPECT_EQ(drawn[0].y, 10.0f);
		EXPECT_EQ(drawn[0].height, 31.0f);
		EXPECT_EQ(drawn[1].y, 46.0f);
		EXPECT_EQ(drawn[2].y, 82.0f);
		EXPECT_EQ(drawn[0].x, 10.0f);

		// The second expires: the third starts from where it was...
		drawn = Frame(1.01);
		ASSERT_EQ(drawn.size(), 2u);
		EXPECT_EQ(drawn[1].y, 82.0f);
		// ...eases towards its new slot, floor(82 - 36 x (1 - 2^(-16 t)))...
		drawn = Frame(1.11);
		EXPECT_EQ(drawn[1].y, 57.0f);
		drawn = Frame(1.31);
		EXPECT_GT(drawn[1].y, 46.0f);
		EXPECT_LT(drawn[1].y, 57.0f);
		// ...and lands on it exactly after half a second.
		drawn = Frame(1.51);
		EXPECT_EQ(drawn[1].y, 46.0f);
		drawn = Frame(1.61);
		EXPECT_EQ(drawn[1].y, 46.0f);
	}

	TEST_F(ImGuiOSDTest, AnchorsPlaceTheStack)
	{
		const struct
		{
			uint8_t anchor;
			float first_y;
			float second_y;
			bool right;
		} cases[] = {
			{1, 10.0f, 46.0f, false}, // top left
			{7, 439.0f, 403.0f, false}, // bottom left: the newer grows upwards above the older
			{9, 439.0f, 403.0f, true}, // bottom right
			{4, 240.0f, 276.0f, false}, // centre left: from the middle down
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.anchor));
			TestOSD::ClearHere();
			At(0.0);
			m_options.OsdMessagesPos = c.anchor;
			ImGuiManager::AddOSDMessage("older", 10.0f);
			ImGuiManager::AddOSDMessage("newer", 10.0f);
			const auto drawn = Frame(0.1);
			ASSERT_EQ(drawn.size(), 2u);
			EXPECT_EQ(drawn[0].text, "older");
			EXPECT_EQ(drawn[0].y, c.first_y);
			EXPECT_EQ(drawn[1].y, c.second_y);
			if (c.right)
				EXPECT_EQ(drawn[0].x + drawn[0].width, 630.0f);
			else
				EXPECT_EQ(drawn[0].x, 10.0f);
		}
	}

	TEST_F(ImGuiOSDTest, AnchorNoneShowsNothingNewButTheLogGetsEveryMessage)
	{
		ImGuiManager::AddOSDMessage("before", 10.0f);
		Frame(0.0);
		m_options.OsdMessagesPos = 0;
		TestLogCapture log;
		ImGuiManager::AddKeyedOSDMessage("key", "after", 10.0f);
		const auto drawn = Frame(0.1);
		EXPECT_EQ(TestOSD::Active(), (std::vector<std::string>{"before"}));
		ASSERT_EQ(drawn.size(), 1u);
		EXPECT_NEAR(drawn[0].x, 0.0f, 0.01f); // still drawn, at the left edge
		EXPECT_TRUE(log.Contains("OSD [key]: after")) << log.Text();
	}

	TEST_F(ImGuiOSDTest, PostedMessagesAreBoundedWhileNoFrameIsPresented)
	{
		// A run that presents nothing never takes them over: only the newest wait.
		for (int i = 0; i < 3000; i++)
			ImGuiManager::AddOSDMessage(std::to_string(i), 10.0f);
		EXPECT_EQ(TestOSD::PostedCount(), ImGuiManager::MAX_OSD_MESSAGES);
		Frame(0.0);
		EXPECT_EQ(TestOSD::PostedCount(), 0u);
		const std::vector<std::string> shown = TestOSD::Active();
		ASSERT_EQ(shown.size(), ImGuiManager::MAX_OSD_MESSAGES);
		EXPECT_EQ(shown.front(), "2488");
		EXPECT_EQ(shown.back(), "2999");
	}

	TEST_F(ImGuiOSDTest, IconMessagesDrawTheIconFromTheIconFont)
	{
		ImGuiManager::AddIconOSDMessage("icon", "\xEF\x81\xB1", "Warning", 10.0f); // U+F071
		ImGuiManager::AddOSDMessage("Warning", 10.0f);
		const auto drawn = Frame(0.1);
		ASSERT_EQ(drawn.size(), 2u);
		EXPECT_EQ(drawn[0].text, "\xEF\x81\xB1  Warning");
		// The icon and its two blanks add the icon's fixed 14 px (18 x 12 / 15, rounded) and two blanks.
		ImFont* const font = ImGuiCompat::GetFont(ImGuiManager::GetStandardFont(), 12.0f);
		const float blank = font->FindGlyph(' ')->AdvanceX;
		EXPECT_FLOAT_EQ(drawn[0].width - drawn[1].width, 14.0f + 2.0f * blank);
	}

	class ImGuiOSDFontPathTest : public ::testing::Test
	{
	protected:
		void TearDown() override { ImGuiManager::Shutdown(true); }
	};

	TEST_F(ImGuiOSDFontPathTest, ABlankPathSelectsTheFixedWidthFace)
	{
		const size_t fixed_size = ImGuiTestFonts::Read("RobotoMono-Medium.ttf").size();
		for (const char* path : {"", "   ", "\t \n"})
		{
			SCOPED_TRACE(testing::Message() << "'" << path << "'");
			KorvuConfig::GSOptions options;
			options.OsdFontPath = path;
			TestLogCapture log;
			ImGuiTestFonts::UseTextFace();
			ASSERT_TRUE(ImGuiManager::Initialize(options, 640, 480, 1.0f));
			const ImFont* font = ImGuiManager::GetOSDFont();
			ASSERT_NE(font, nullptr);
			ASSERT_NE(font->ConfigData, nullptr);
			EXPECT_EQ(font->ConfigData->FontDataSize, static_cast<int>(fixed_size));
			EXPECT_FALSE(log.Contains("custom OSD font")) << log.Text();
			ImGuiManager::Shutdown(true);
		}
	}
} // namespace
