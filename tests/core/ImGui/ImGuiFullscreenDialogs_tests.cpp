// Notifications, the toast, the dialogs and the file selector on a real context (1280 x 720, layout
// scale 1, manual clock). The dialogs' callbacks are called with arguments of their own: a callback
// that closes its dialog (as the enum choice button's does) or opens the next one finds its
// arguments intact, and the next dialog keeps its own callback.

#include "tests/core/ImGui/ImGuiFullscreenTestFixture.h"

#include "core/ImGui/ImGuiCompat.h"
#include "common/FileSystem.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

using namespace ImGuiFullscreen;
using namespace ImGuiFullscreenTest;

namespace
{
	class ImGuiFullscreenDialogTest : public Fixture
	{
	protected:
		void TearDown() override
		{
			SetNotificationPosition(0.0f, 0.15f, 1.0f);
			Fixture::TearDown();
		}

		void At(double seconds_from_now)
		{
			Frame({}, seconds_from_now);
		}
	};

	// --- Notifications and toast ----------------------------------------------------------------------

	TEST_F(ImGuiFullscreenDialogTest, NotificationsStackFromTheirCornerAndSlideWhenOneExpires)
	{
		AddNotification("", 5.0f, "First", "one", "");
		AddNotification("", 8.0f, "Second", "two", "");
		Frame();
		auto boxes = TestImGuiFullscreen::DrawnNotifications();
		ASSERT_EQ(boxes.size(), 2u);
		EXPECT_FLOAT_EQ(boxes[0].rect.Min.x, 10.0f);
		EXPECT_FLOAT_EQ(boxes[0].rect.Min.y, 118.0f);
		EXPECT_FLOAT_EQ(boxes[0].rect.GetWidth(), 200.0f);
		const float title_h = ImGuiCompat::CalcTextSize(TitleFont.first, TitleFont.second, 740, 740, "First").y;
		const float text_h = ImGuiCompat::CalcTextSize(BodyFont.first, BodyFont.second, 740, 740, "one").y;
		EXPECT_FLOAT_EQ(boxes[0].rect.GetHeight(), std::ceil(title_h) + 20.0f + 4.0f + std::ceil(text_h));
		EXPECT_FLOAT_EQ(boxes[1].rect.Min.y, boxes[0].rect.Max.y + 4.0f + 10.0f);

		// The first expires: the second slides up over 0.5 s instead of jumping.
		At(5.0);
		boxes = TestImGuiFullscreen::DrawnNotifications();
		ASSERT_EQ(boxes.size(), 1u);
		const float from = 118.0f + boxes[0].rect.GetHeight() + 14.0f;
		EXPECT_FLOAT_EQ(boxes[0].rect.Min.y, from);
		At(0.1);
		const float expected = from + (118.0f - from) * static_cast<float>(1.0 - std::pow(2.0, -1.6));
		EXPECT_NEAR(TestImGuiFullscreen::DrawnNotifications()[0].rect.Min.y, expected, 0.01f);
		At(0.5);
		EXPECT_FLOAT_EQ(TestImGuiFullscreen::DrawnNotifications()[0].rect.Min.y, 118.0f);

		// From the right edge upwards.
		ClearNotifications();
		SetNotificationPosition(1.0f, 0.85f, -1.0f);
		AddNotification("", 5.0f, "Up", "wards", "");
		AddNotification("", 5.0f, "Up", "again", "");
		Frame();
		boxes = TestImGuiFullscreen::DrawnNotifications();
		ASSERT_EQ(boxes.size(), 2u);
		EXPECT_FLOAT_EQ(boxes[0].rect.Max.x, 1270.0f);
		EXPECT_FLOAT_EQ(boxes[0].rect.Max.y, 602.0f);
		EXPECT_FLOAT_EQ(boxes[1].rect.Max.y, boxes[0].rect.Min.y - 14.0f);
	}

	TEST_F(ImGuiFullscreenDialogTest, NotificationsFadeAndAKeyReplacesWithoutANewFadeIn)
	{
		AddNotification("key", 5.0f, "Title", "text", "");
		Frame({}, 0.0);
		EXPECT_TRUE(TestImGuiFullscreen::DrawnNotifications().empty()); // fully transparent at its start
		At(0.1);
		EXPECT_EQ(TestImGuiFullscreen::DrawnNotifications()[0].alpha, 127u);
		At(2.9); // age 3 s
		AddNotification("key", 5.0f, "Title again", "text", "");
		AddNotification("", 5.0f, "Unkeyed", "", "");
		AddNotification("", 5.0f, "Unkeyed", "", "");
		At(0.0);
		ASSERT_EQ(TestImGuiFullscreen::Notifications().size(), 3u); // the keyed one replaced, the unkeyed ones stacked
		auto boxes = TestImGuiFullscreen::DrawnNotifications();
		ASSERT_EQ(boxes.size(), 1u); // the unkeyed ones are still fully transparent
		EXPECT_EQ(boxes[0].title, "Title again");
		EXPECT_EQ(boxes[0].alpha, 255u); // age 0.2: no new fade-in
		At(3.9); // age 4.1: fading out over the last 0.8 s
		EXPECT_EQ(TestImGuiFullscreen::DrawnNotifications()[0].alpha, static_cast<uint32_t>((0.9f / 0.8f > 1.0f ? 1.0f : 0.9f / 0.8f) * 255.0f));
		At(0.5); // age 4.6
		EXPECT_EQ(TestImGuiFullscreen::DrawnNotifications()[0].alpha, static_cast<uint32_t>(0.4f / 0.8f * 255.0f));
		At(0.5); // the keyed one is gone, the two added 0.2 s after its restart are not
		boxes = TestImGuiFullscreen::DrawnNotifications();
		ASSERT_EQ(boxes.size(), 2u);
		EXPECT_EQ(boxes[0].title, "Unkeyed");
	}

	TEST_F(ImGuiFullscreenDialogTest, ToastIsCentredAboveTheFooterAndFades)
	{
		ShowToast("", "Copied", 10.0f);
		Frame({}, 0.0);
		EXPECT_FALSE(TestImGuiFullscreen::DrawnToast().has_value()); // fully transparent at its start
		At(0.125);
		std::optional<TestImGuiFullscreen::DrawnBox> toast = TestImGuiFullscreen::DrawnToast();
		ASSERT_TRUE(toast);
		EXPECT_EQ(toast->title, "Copied");
		const ImVec2 text = ImGuiCompat::CalcTextSize(BodyFont.first, BodyFont.second, 600, 600, "Copied");
		EXPECT_FLOAT_EQ(toast->rect.GetWidth(), text.x + 40.0f); // no title spacing
		EXPECT_FLOAT_EQ(toast->rect.Min.x, (1280.0f - toast->rect.GetWidth()) * 0.5f);
		EXPECT_FLOAT_EQ(toast->rect.Max.y, 720.0f - 20.0f);
		EXPECT_EQ(toast->alpha, 128u); // half way through its fade-in
		Frame([] { SetFullscreenFooterText("hints"); }, 0.125);
		toast = TestImGuiFullscreen::DrawnToast();
		EXPECT_FLOAT_EQ(toast->rect.Max.y, 720.0f - 54.0f);
		EXPECT_EQ(toast->alpha, 255u);
		At(8.75); // 9 s
		EXPECT_EQ(TestImGuiFullscreen::DrawnToast()->alpha, 255u);
		At(0.5);
		EXPECT_EQ(TestImGuiFullscreen::DrawnToast()->alpha, 128u);
		At(0.5);
		EXPECT_FALSE(TestImGuiFullscreen::DrawnToast().has_value());
	}

	// --- Choice dialog -----------------------------------------------------------------------------------

	TEST_F(ImGuiFullscreenDialogTest, ChoiceDialogSizeSelectionAndCancel)
	{
		std::vector<std::tuple<int32_t, std::string, bool>> calls;
		OpenChoiceDialog("Pick", false, {{"one", false}, {"two", true}, {"three", false}},
			[&](int32_t index, const std::string& title, bool checked) { calls.emplace_back(index, title, checked); });
		Frame();
		Frame();
		ImGuiWindow* const window = ImGui::FindWindowByName("Pick##choice_dialog");
		ASSERT_NE(window, nullptr);
		EXPECT_TRUE(IsPopupOpenNamed("Pick##choice_dialog"));
		EXPECT_FLOAT_EQ(window->Size.x, 600.0f);
		EXPECT_FLOAT_EQ(window->Size.y, std::min(480.0f, 20.0f + TitleFont.second + 40.0f + 3.0f * 46.0f));
		EXPECT_EQ(NavWindow(), window);
		EXPECT_NE(TestImGuiFullscreen::LastFooterText().find("Cancel"), std::string::npos);

		// Single choice: moving down and activating chooses "two" only; the dialog stays open.
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::DownArrow, {});
		Tap(ImGuiCompatKey::Space, {});
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0], std::make_tuple(1, std::string("two"), true));
		EXPECT_TRUE(IsChoiceDialogOpen());

		// Escape calls back with (-1, "", false) and closes it.
		Tap(ImGuiCompatKey::Escape, {});
		ASSERT_EQ(calls.size(), 2u);
		EXPECT_EQ(calls[1], std::make_tuple(-1, std::string(), false));
		EXPECT_FALSE(IsChoiceDialogOpen());
		Frame();
		EXPECT_FALSE(IsPopupOpenNamed("Pick##choice_dialog"));
	}

	TEST_F(ImGuiFullscreenDialogTest, CheckableChoiceDialogCollectsToggles)
	{
		std::vector<std::pair<int32_t, bool>> calls;
		OpenChoiceDialog("Many", true, {{"a", false}, {"b", true}},
			[&](int32_t index, const std::string&, bool checked) { calls.emplace_back(index, checked); });
		Frame();
		Frame();
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::Space, {});
		Tap(ImGuiCompatKey::DownArrow, {});
		Tap(ImGuiCompatKey::Space, {});
		Tap(ImGuiCompatKey::Space, {});
		const std::vector<std::pair<int32_t, bool>> expected = {{0, true}, {1, false}, {1, true}};
		EXPECT_EQ(calls, expected);
		EXPECT_TRUE(IsChoiceDialogOpen());
	}

	TEST_F(ImGuiFullscreenDialogTest, ChoiceCallbackThatClosesOrReopensKeepsItsArgumentsAndTheNextCallback)
	{
		// The enum choice button's callback closes the dialog, which frees the options the title
		// came from; the callback's own title stays readable and the value is applied.
		int32_t value = 0;
		auto name = [](int32_t v, void*) -> const char* {
			static const char* names[] = {"zero", "one", "two"};
			return (v >= 0 && v < 3) ? names[v] : "?";
		};
		auto screen = [&] {
			if (BeginFullscreenWindow(ImVec2(0, 0), ImVec2(1280, 686), "menu"))
			{
				ResetFocusHere();
				BeginMenuButtons();
				EnumChoiceButtonImpl("Mode", "the mode", &value, name, nullptr, 3, true, 50, TitleFont, BodyFont);
				EndMenuButtons();
			}
			EndFullscreenWindow();
		};
		QueueResetFocus(FocusResetKind::WindowChanged);
		Frame(screen);
		Frame(screen);
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::Space, screen);
		ASSERT_TRUE(IsChoiceDialogOpen());
		Frame(screen);
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::DownArrow, screen);
		Tap(ImGuiCompatKey::DownArrow, screen);
		Tap(ImGuiCompatKey::Space, screen);
		Frame(screen);
		EXPECT_FALSE(IsChoiceDialogOpen());
		EXPECT_EQ(value, 2);

		// A callback that opens the next choice dialog: the next one keeps its own callback.
		std::vector<std::string> seen;
		OpenChoiceDialog("First", false, {{"go on", false}}, [&](int32_t index, const std::string& title, bool) {
			seen.push_back(title);
			if (index < 0)
				return;
			OpenChoiceDialog("Second", false, {{"last", false}}, [&](int32_t, const std::string& t, bool) {
				seen.push_back("second: " + t);
				CloseChoiceDialog();
			});
			seen.push_back(title); // still the first dialog's text
		});
		Frame();
		Frame();
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::Space, {});
		ASSERT_TRUE(IsChoiceDialogOpen());
		Frame();
		Frame();
		EXPECT_TRUE(IsPopupOpenNamed("Second##choice_dialog"));
		EXPECT_FALSE(IsPopupOpenNamed("First##choice_dialog"));
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::Space, {});
		const std::vector<std::string> expected = {"go on", "go on", "second: last"};
		EXPECT_EQ(seen, expected);
		EXPECT_FALSE(IsChoiceDialogOpen());
	}

	// --- Message and input dialogs ---------------------------------------------------------------------

	TEST_F(ImGuiFullscreenDialogTest, MessageDialogFocusesItsDefaultButtonAndOpensTheNextFromItsCallback)
	{
		std::vector<bool> results;
		bool info_called = false;
		OpenConfirmMessageDialog("Sure?", "Really?", [&](bool yes) {
			results.push_back(yes);
			// The dialog is closed before the callback: it may open the next one.
			OpenInfoMessageDialog("", "Done", [&] { info_called = true; }, "OK");
		}, false, "Yes", "No");
		Frame();
		Frame();
		ImGuiWindow* const window = ImGui::FindWindowByName("Sure?");
		ASSERT_NE(window, nullptr);
		EXPECT_TRUE(TestImGuiFullscreen::IsMessageDialogShown("Sure?"));
		EXPECT_EQ(NavWindow(), window);
		EXPECT_EQ(NavId(), window->GetID("No")); // the second is the default
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::Space, {});
		EXPECT_EQ(results, std::vector<bool>{false});
		Frame();
		Frame();
		ASSERT_TRUE(TestImGuiFullscreen::IsMessageDialogShown(""));
		EXPECT_FALSE(TestImGuiFullscreen::IsMessageDialogShown("Sure?"));
		ImGuiWindow* const info = ImGui::FindWindowByName("##messagedialog");
		ASSERT_NE(info, nullptr);
		EXPECT_TRUE(info->Flags & ImGuiWindowFlags_NoTitleBar);
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::Space, {});
		EXPECT_TRUE(info_called);
		Frame();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
	}

	TEST_F(ImGuiFullscreenDialogTest, MessageDialogClosedByItsTitleBarButtonAnswersNo)
	{
		std::vector<bool> results;
		OpenConfirmMessageDialog("Close me", "By the corner", [&](bool yes) { results.push_back(yes); }, true, "Yes", "No");
		Frame();
		Frame();
		ImGuiWindow* const window = ImGui::FindWindowByName("Close me");
		ASSERT_NE(window, nullptr);
		const ImGuiID close_id = window->GetID("#CLOSE");
		// Find the close button under the pointer along the title bar's right end.
		const ImRect bar = window->TitleBarRect();
		bool found = false;
		for (float x = bar.Max.x - 2.0f; x > bar.Max.x - 80.0f && !found; x -= 4.0f)
		{
			ImGuiCompat::AddMousePosEvent(x, bar.GetCenter().y);
			Frame();
			found = GImGui->HoveredId == close_id;
		}
		ASSERT_TRUE(found);
		ImGuiCompat::AddMouseButtonEvent(0, true);
		Frame();
		ImGuiCompat::AddMouseButtonEvent(0, false);
		Frame();
		Frame();
		EXPECT_EQ(results, std::vector<bool>{false});
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
	}

	TEST_F(ImGuiFullscreenDialogTest, InputFiltersKeepTheirCharacters)
	{
		const struct
		{
			InputFilter filter;
			const char* typed;
			const char* kept;
		} cases[] = {
			{InputFilter::None, "1a2.5", "1a2.5"},
			{InputFilter::Numeric, "12.5", "125"},
			{InputFilter::Decimal, "12.5x", "12.5"},
		};
		// The filter itself, character by character.
		for (const auto& c : cases)
		{
			std::string kept;
			for (const char* p = c.typed; *p; p++)
			{
				ImGuiInputTextCallbackData data{};
				data.EventFlag = ImGuiInputTextFlags_CallbackCharFilter;
				data.EventChar = static_cast<ImWchar>(*p);
				data.UserData = reinterpret_cast<void*>(static_cast<uintptr_t>(c.filter));
				if (NumericInputFilter(&data) == 0)
					kept.push_back(*p);
			}
			EXPECT_EQ(kept, c.kept);
		}
	}

	TEST_F(ImGuiFullscreenDialogTest, TypedTextReachesTheCallbackThroughOk)
	{
		std::optional<std::string> result;
		OpenInputStringDialog("Name", "Your name", "", "", [&](std::string text) { result = std::move(text); }, "OK",
			InputFilter::Numeric);
		Frame();
		Frame();
		// The cursor starts on the field: activating it edits, Enter leaves it with the text kept,
		// and the OK row below confirms.
		ForceKeyNavEnabled();
		Tap(ImGuiCompatKey::Space, {});
		ImGuiCompat::AddInputCharactersUTF8("12.5");
		Frame();
		Frame();
		Tap(ImGuiCompatKey::Enter, {});
		EXPECT_FALSE(result.has_value());
		Tap(ImGuiCompatKey::DownArrow, {});
		Tap(ImGuiCompatKey::Space, {});
		ASSERT_TRUE(result.has_value());
		EXPECT_EQ(*result, "125");
		// Closed: the next frame draws no dialog.
		Frame();
		const ImGuiWindow* const dialog = ImGui::FindWindowByName("Name");
		ASSERT_NE(dialog, nullptr);
		EXPECT_FALSE(dialog->Active);
	}

	// --- Progress dialogs ----------------------------------------------------------------------------------

	TEST_F(ImGuiFullscreenDialogTest, ProgressDialogsShowTheOldestAndReportUnknownIds)
	{
		OpenProgressDialog("a", "first", 0, 10, 5);
		OpenProgressDialog("b", "second", 0, 0, 0); // a sweeping bar
		Frame();
		const ImGuiID a = ImHashStr("a", 0, 0);
		const ImGuiID b = ImHashStr("b", 0, 0);
		EXPECT_TRUE(IsPopupOpenNamed(fmt::format("##progress_dialog_{}", a).c_str()));
		EXPECT_FALSE(IsPopupOpenNamed(fmt::format("##progress_dialog_{}", b).c_str()));
		UpdateProgressDialog("b", "second, later", 0, 0, 1);
		CloseProgressDialog("a");
		Frame();
		Frame();
		EXPECT_TRUE(IsPopupOpenNamed(fmt::format("##progress_dialog_{}", b).c_str()));
		ASSERT_EQ(TestImGuiFullscreen::ProgressDialogs().size(), 1u);
		EXPECT_EQ(TestImGuiFullscreen::ProgressDialogs()[0].message, "second, later");

		TestLogCapture log;
		UpdateProgressDialog("nope", "x", 0, 1, 0);
		CloseProgressDialog("nope");
		EXPECT_NE(log.Text().find("Updating unknown progress entry."), std::string::npos);
		EXPECT_NE(log.Text().find("Closing unknown progress entry."), std::string::npos);
		EXPECT_EQ(TestImGuiFullscreen::ProgressDialogs().size(), 1u);
		CloseProgressDialog("b");
	}

	// --- File selector ---------------------------------------------------------------------------------------

	class ImGuiFileSelectorTest : public ImGuiFullscreenDialogTest
	{
	protected:
		void SetUp() override
		{
			ImGuiFullscreenDialogTest::SetUp();
			m_dir.emplace("file_selector");
			m_root = m_dir->Path().string();
			for (const char* folder : {"Zed", "a", "\xC3\xA4"})
				std::filesystem::create_directory(m_root + "/" + folder);
			for (const char* file : {"b.ISO", "a.iso", "c.bin", ".hidden.iso"})
				std::ofstream(m_root + "/" + file) << "x";
		}

		std::vector<std::string> Names()
		{
			std::vector<std::string> names;
			for (const ImGuiFullscreenInternal::FileSelectorItem& item : TestImGuiFullscreen::FileSelectorItems())
				names.push_back(item.display_name);
			return names;
		}

		std::optional<TestTempDir> m_dir;
		std::string m_root;
	};

	TEST_F(ImGuiFileSelectorTest, ListsParentFoldersThenMatchingFilesInSignedByteOrder)
	{
		OpenFileSelector("Pick", false, [](const std::string&) {}, {"*.iso"}, m_root + "///");
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorDirectory(), m_root);
		// Folders first; bytes compared as signed, so "ä" (0xC3 ...) comes before "Zed" and "a"; the
		// filter is case-sensitive (b.ISO is not listed).
		std::vector<std::string> names = Names();
		const std::vector<std::string> signed_order = {"\uF07C <Parent Directory>", "\uF07B \xC3\xA4", "\uF07B Zed",
			"\uF07B a", "\uF15B .hidden.iso", "\uF15B a.iso"};
		EXPECT_EQ(names, signed_order);
		EXPECT_EQ(
			TestImGuiFullscreen::FileSelectorItems()[0].full_path, std::filesystem::path(m_root).parent_path().string());

		// No filters: folders only.
		OpenFileSelector("Dirs", true, [](const std::string&) {}, {}, m_root);
		EXPECT_EQ(Names().size(), 4u);
		// Up to the root: "/" lists its folders with a parent entry leading to the root list.
		TestImGuiFullscreen::SetFileSelectorDirectory("/");
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorItems()[0].full_path, "");
		TestImGuiFullscreen::SetFileSelectorDirectory("/tmp");
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorItems()[0].full_path, "/");
		TestImGuiFullscreen::SetFileSelectorDirectory("");
		ASSERT_EQ(TestImGuiFullscreen::FileSelectorItems().size(), 1u);
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorItems()[0].display_name, "\uF07B /");
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorItems()[0].full_path, "/");
		// A missing initial folder falls back to the working directory.
		OpenFileSelector("Missing", false, [](const std::string&) {}, {}, m_root + "/missing");
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorDirectory(), FileSystem::GetWorkingDirectory());
		CloseFileSelector();
	}

	TEST_F(ImGuiFileSelectorTest, BackspaceAndNorthGoUpEscapeAnswersEmptyBeforeClosing)
	{
		std::vector<std::string> paths;
		bool open_during_callback = false;
		OpenFileSelector("Pick", false, [&](const std::string& path) {
			paths.push_back(path);
			open_during_callback = IsFileSelectorOpen();
		}, {"*.iso"}, m_root + "/a");
		Frame();
		Frame();
		EXPECT_TRUE(IsPopupOpenNamed("Pick##file_selector"));
		Tap(ImGuiCompatKey::Backspace, {});
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorDirectory(), m_root);
		EXPECT_EQ(GetQueuedFocusResetType(), FocusResetKind::None); // the selector took it
		Tap(ImGuiCompatKey::GamepadFaceUp, {});
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorDirectory(), std::filesystem::path(m_root).parent_path().string());
		TestImGuiFullscreen::SetFileSelectorDirectory("");
		Tap(ImGuiCompatKey::Backspace, {}); // the root list has no parent entry
		EXPECT_EQ(TestImGuiFullscreen::FileSelectorDirectory(), "");

		// Choosing a file calls back with its path and stays open until the callback closes it.
		TestImGuiFullscreen::SetFileSelectorDirectory(m_root);
		QueueResetFocus(FocusResetKind::FileSelectorChanged);
		Frame();
		Frame();
		ForceKeyNavEnabled();
		const std::vector<std::string> names = Names();
		// From the parent entry down to "a.iso", the last row (one more would wrap to the top).
		ASSERT_EQ(names.back(), "\uF15B a.iso");
		for (size_t i = 0; i + 1 < names.size(); i++)
			Tap(ImGuiCompatKey::DownArrow, {});
		Tap(ImGuiCompatKey::Space, {});
		ASSERT_EQ(paths.size(), 1u);
		EXPECT_EQ(paths[0], m_root + "/a.iso");
		EXPECT_TRUE(IsFileSelectorOpen());

		Tap(ImGuiCompatKey::Escape, {});
		ASSERT_EQ(paths.size(), 2u);
		EXPECT_EQ(paths[1], "");
		EXPECT_TRUE(open_during_callback);
		EXPECT_FALSE(IsFileSelectorOpen());
		Frame();
		EXPECT_FALSE(IsPopupOpenNamed("Pick##file_selector"));
	}

	TEST_F(ImGuiFileSelectorTest, CallbackThatClosesTheSelectorKeepsItsPath)
	{
		std::string chosen;
		OpenFileSelector("Pick", true, [&](const std::string& path) {
			CloseFileSelector(); // frees the items and the directory the path came from
			chosen = path;
		}, {}, m_root);
		Frame();
		Frame();
		ForceKeyNavEnabled();
		// "Use This Directory" is the first enabled row.
		Tap(ImGuiCompatKey::Space, {});
		EXPECT_EQ(chosen, m_root);
		EXPECT_FALSE(IsFileSelectorOpen());
	}
} // namespace
