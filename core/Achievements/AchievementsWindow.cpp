// The achievements window of the full-screen UI: a heading with the game's icon, title, summary and
// progress bar, and the loaded game's achievements in collapsible sections by progress, with a
// sidebar of the game's sets when it has several. Also the sidebar and footer hints the leaderboards
// window shares, and the list windows' reset. GS thread, under the achievements lock.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/AchievementsLayout.h"

#include "common/Console.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace
{
	using namespace Achievements;

	constexpr const char* kWindowCloseGlyph = "\xef\x8b\x93"; // U+F2D3
	constexpr const char* kWindowCollapsedGlyph = "\xef\x81\xb8"; // U+F078
	constexpr const char* kWindowExpandedGlyph = "\xef\x81\xb7"; // U+F077
	constexpr const char* kWindowUnlockedGlyph = "\xef\x8f\x81"; // U+F3C1
	constexpr const char* kWindowLockedGlyph = "\xef\x80\xa3"; // U+F023

	// Sections are drawn in this order of bucket types: active challenges first.
	constexpr uint8_t kWindowBucketOrder[] = {
		AchievementsClient::ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE,
		AchievementsClient::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED,
		AchievementsClient::ACHIEVEMENT_BUCKET_UNLOCKED,
		AchievementsClient::ACHIEVEMENT_BUCKET_ALMOST_THERE,
		AchievementsClient::ACHIEVEMENT_BUCKET_LOCKED,
		AchievementsClient::ACHIEVEMENT_BUCKET_UNOFFICIAL,
		AchievementsClient::ACHIEVEMENT_BUCKET_UNSUPPORTED,
	};

	// The pill drawn beside an achievement's title. The label is translated when it is drawn, the
	// glyph is used as it stands.
	struct WindowTypeTag
	{
		const char* label;
		const char* glyph;
		ImVec4 colour;
	};

	// Gives the tag for an achievement type, or null for a type without one, in which case the row
	// has no pill and its title may run up to the points.
	const WindowTypeTag* GetWindowTypeTag(uint8_t type)
	{
		static const WindowTypeTag s_tags[] = {
			{"Missable", "\xe2\x8e\xb3", ImVec4(0.78f, 0.55f, 0.30f, 1.0f)}, // U+23B3
			{"Progression", "\xe2\x8e\xb2", ImVec4(0.62f, 0.48f, 0.80f, 1.0f)}, // U+23B2
			{"Win Condition", "\xe2\x8e\xb4", ImVec4(0.36f, 0.62f, 0.36f, 1.0f)}, // U+23B4
		};
		// The table has to stay in the order of the type values, which start at 1: type 2 takes
		// s_tags[1], "Progression". Type 0 and anything above 3 give null.
		return (type >= 1 && type <= 3) ? &s_tags[type - 1] : nullptr;
	}

	// The theme's progress-bar colours: background, fill and text.
	ImU32 WindowBarBackground()
	{
		return ImGui::ColorConvertFloat4ToU32(ImGuiFullscreen::Palette::AccentDark);
	}
	ImU32 WindowBarFill()
	{
		return ImGui::ColorConvertFloat4ToU32(ImGuiFullscreen::Palette::Secondary);
	}
	ImU32 WindowBarText()
	{
		return ImGui::ColorConvertFloat4ToU32(ImGuiFullscreen::Palette::WindowText);
	}

	// A bar with a `fraction` of it filled and `text` centred in it.
	void DrawWindowProgressBar(ImDrawList* dl, const ImVec2& min, const ImVec2& max, float fraction, const std::string& text)
	{
		dl->AddRectFilled(min, max, WindowBarBackground());
		// The fraction is clamped, so a value above 1 cannot paint past the right edge. A bar from
		// x 40 to 240 with fraction 0.25 is filled for 50 pixels, up to x 90.
		const float filled = (max.x - min.x) * std::clamp(fraction, 0.0f, 1.0f);
		if (filled > 0.0f)
			dl->AddRectFilled(min, ImVec2(min.x + filled, max.y), WindowBarFill());
		const ImVec2 size = LayoutMeasure(ImGuiFullscreen::BodyFont, text);
		LayoutText(dl, ImGuiFullscreen::BodyFont,
			ImVec2(min.x + (max.x - min.x - size.x) * 0.5f, min.y + (max.y - min.y - size.y) * 0.5f), WindowBarText(), text);
	}

	// Draws a square image with its top left corner at `min`. Callers place their text from the
	// size alone, so the layout stays the same whether or not there is a picture.
	void DrawWindowTexture(ImDrawList* dl, const std::string& path, const ImVec2& min, float size)
	{
		if (path.empty())
			return;
		// A null texture is simply not drawn; the lookup is repeated on every frame, so the
		// picture appears once the cache can supply it.
		if (GSTexture* const texture = ImGuiFullscreen::GetCachedTextureAsync(path))
		{
			ImGuiCompat::AddImage(dl, ImGuiFullscreen::GetTextureHandle(texture), min, ImVec2(min.x + size, min.y + size));
		}
	}

	// Every type in kWindowBucketOrder has a case here, so a type added there needs its heading
	// too or its section is called "Unknown".
	const char* AchievementBucketHeading(uint8_t type)
	{
		switch (type)
		{
			case AchievementsClient::ACHIEVEMENT_BUCKET_LOCKED:
				return "Locked";
			case AchievementsClient::ACHIEVEMENT_BUCKET_UNLOCKED:
				return "Unlocked";
			case AchievementsClient::ACHIEVEMENT_BUCKET_UNSUPPORTED:
				return "Unsupported";
			case AchievementsClient::ACHIEVEMENT_BUCKET_UNOFFICIAL:
				return "Unofficial";
			case AchievementsClient::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED:
				return "Recently Unlocked";
			case AchievementsClient::ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE:
				return "Active Challenges";
			case AchievementsClient::ACHIEVEMENT_BUCKET_ALMOST_THERE:
				return "Almost There";
			default:
				return "Unknown";
		}
	}

	// Draws one row in two passes: first the text is measured to find the row's height, then the
	// button frame reserves that height and the parts are painted inside the bounds it returns.
	// The caller holds the achievements lock, as the badge cache in the module state is read and
	// extended here.
	void DrawAchievementRow(const AchievementsClient::Achievement& achievement)
	{
		Achievements::ModuleState& st = Achievements::State();
		const ImGuiFullscreen::FontPair& medium = ImGuiFullscreen::BodyFont;
		const ImGuiFullscreen::FontPair& large = ImGuiFullscreen::TitleFont;
		const float s = ImGuiFullscreen::GetLayoutScale();
		const float L1 = LayoutLineHeight(medium);
		const float L2 = LayoutLineHeight(large);

		const bool unlocked = (achievement.state == AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
		// Unlocked wins over measured: an unlocked row shows its unlock time and no progress bar,
		// even if progress text is still set.
		const bool measured = !unlocked && !achievement.measured_progress.empty();

		// The width of a sample text fixes the right-hand column, so points and lock glyphs line
		// up from row to row whatever the number is.
		const float P = LayoutMeasure(medium, LayoutTr("XXX points")).x;
		// Text starts 65 units in (badge 50, gap 15), so taking off 80 leaves some room before the
		// points column. The lower bound of 1 keeps the wrap width positive in a very narrow
		// window.
		const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x - LayoutUnits(80.0f) - P);
		const float description_height = LayoutMeasure(medium, achievement.description, wrap).y;
		// The extra height of a wrapped description in layout units, because the frame below takes
		// its height unscaled. With scale 2, a line height of 28 and a description 84 pixels high,
		// E is (84 - 28) / 2 = 28; a description of one line or none gives 0.
		const float E = std::ceil(std::max(0.0f, description_height - L1) / s);

		float height = 50.0f + E;
		if (measured)
			height += 25.0f;
		else if (unlocked)
			height += 14.0f + LayoutUnits(4.0f);

		bool visible, hovered;
		ImVec2 min, max;
		// The frame is submitted for every row, since it is what takes up the height in the list;
		// painting is skipped when the row is not visible. The return value is ignored, so
		// pressing a row does nothing. The achievement's ID keeps the widget names apart.
		ImGuiFullscreen::MenuButtonFrameWithBounds(
			fmt::format("chv_{}", achievement.id).c_str(), true, height, &visible, &hovered, &min, &max, 0, 0.8f);
		if (!visible)
			return;

		ImDrawList* const dl = ImGui::GetWindowDrawList();
		const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);

		// The badge path is resolved once (the file check and download happen then).
		auto cached = std::find_if(st.achievement_badge_paths.begin(), st.achievement_badge_paths.end(),
			[&achievement](const auto& entry) { return entry.first == achievement.id; });
		if (cached == st.achievement_badge_paths.end())
		{
			// Reached only for visible rows, so a badge is not looked up until its row is first
			// shown. The entry is keyed by ID alone and keeps the path for the state at that
			// moment; the list has to be cleared for the path to be resolved again.
			st.achievement_badge_paths.emplace_back(
				achievement.id, Achievements::GetAchievementBadgePath(achievement, achievement.state));
			// emplace_back may move the vector's storage, which invalidates the old iterator, so
			// it is taken afresh.
			cached = st.achievement_badge_paths.end() - 1;
		}
		DrawWindowTexture(dl, cached->second, min, LayoutUnits(50.0f));

		const float text_x = min.x + LayoutUnits(50.0f) + LayoutUnits(15.0f);
		const std::string points = fmt::format(
			fmt::runtime(LayoutTr(achievement.points == 1 ? "{} point" : "{} points")), achievement.points);
		const ImVec2 points_size = LayoutMeasure(medium, points);
		const float column_left = max.x - P;
		const float points_x = column_left + (P - points_size.x) * 0.5f;
		const float title_height = L2 + LayoutUnits(4.0f);
		const float title_bottom = min.y + title_height;

		// The title may run as far as the points unless a pill takes part of that space below.
		float title_clip = points_x;
		if (const WindowTypeTag* tag = GetWindowTypeTag(achievement.type))
		{
			const std::string label = LayoutTr(tag->label);
			const float pad = LayoutUnits(6.0f);
			const float gap = LayoutUnits(4.0f);
			const ImVec2 glyph_size = LayoutMeasure(medium, tag->glyph);
			const ImVec2 label_size = LayoutMeasure(medium, label);
			const float pill_width = 2.0f * pad + glyph_size.x + gap + label_size.x;
			const float pill_height = medium.second + pad;
			const float title_width = LayoutMeasure(large, achievement.title).x;
			// The pill follows the title but never passes the points. With points_x 900, pad 6 and
			// a pill 100 wide the limit is 794: a title ending at 400 puts the pill at 406, one
			// ending at 900 puts it at 794 and is itself clipped at 788.
			const float pill_left = std::min(points_x - pad - pill_width, text_x + title_width + pad);
			const float pill_top = min.y + (title_height - pill_height) * 0.5f;
			dl->AddRectFilled(ImVec2(pill_left, pill_top), ImVec2(pill_left + pill_width, pill_top + pill_height),
				ImGui::ColorConvertFloat4ToU32(tag->colour), LayoutUnits(3.0f));
			const ImU32 white = IM_COL32(255, 255, 255, 255);
			LayoutText(dl, medium, ImVec2(pill_left + pad, pill_top + (pill_height - glyph_size.y) * 0.5f), white, tag->glyph);
			LayoutText(dl, medium,
				ImVec2(pill_left + pad + glyph_size.x + gap, pill_top + (pill_height - label_size.y) * 0.5f), white, label);
			title_clip = pill_left - pad;
		}

		// The right edge is kept from falling left of text_x, which would give an inverted clip
		// rectangle when the row is too narrow.
		const ImVec4 title_rect(text_x, min.y, std::max(text_x, title_clip), title_bottom);
		LayoutText(dl, large, ImVec2(text_x, min.y), text_colour, achievement.title, &title_rect);
		const char* const lock_glyph = unlocked ? kWindowUnlockedGlyph : kWindowLockedGlyph;
		const ImVec2 lock_size = LayoutMeasure(large, lock_glyph);
		LayoutText(dl, large, ImVec2(column_left + (P - lock_size.x) * 0.5f, min.y), text_colour, lock_glyph);

		if (!achievement.description.empty())
			LayoutText(dl, medium, ImVec2(text_x, title_bottom), text_colour, achievement.description, nullptr, wrap);
		LayoutText(dl, medium, ImVec2(points_x, title_bottom), text_colour, points);

		// E turned back into pixels, so that the unlock time sits below the last line of a wrapped
		// description: 28 units at scale 2 move it down by 56.
		const float extra = std::ceil(E * s);
		if (unlocked)
		{
			const std::string when =
				fmt::format(fmt::runtime(LayoutTr("Unlocked: {}")), TimeToPrintableString(achievement.unlock_time));
			const float y = title_bottom + L1 + extra + LayoutUnits(4.0f);
			const ImVec4 clip(text_x, y, points_x, max.y);
			LayoutText(dl, medium, ImVec2(text_x, y), text_colour, when, &clip);
		}
		else if (measured)
		{
			const float y = title_bottom + L1 + LayoutUnits(5.0f);
			DrawWindowProgressBar(dl, ImVec2(text_x, y), ImVec2(max.x, y + LayoutUnits(20.0f)),
				achievement.measured_percent * 0.01f, achievement.measured_progress);
		}
	}
} // namespace

// Prepares the data that DrawAchievementsWindow() reads: fresh lists from the client, no set
// chosen, every section expanded. Without a client both lists are null and it returns false. A
// missing set list alone is no failure, since the window then just has no sidebar.
bool Achievements::OpenAchievementsWindow()
{
	auto lock = GetLock();
	ModuleState& st = State();

	st.achievement_badge_paths.clear();

	// This points at an element of subset_list, so it is dropped before that list is released.
	st.open_subset = nullptr;
	st.subset_list.reset();
	st.subset_list = st.client ? st.client->CreateSubsetList() : nullptr;
	if (!st.subset_list)
		Console::Warning("Achievements: rc_client_create_subset_list() returned null");

	st.achievement_sections_collapsed.clear();

	st.achievement_list.reset();
	st.achievement_list = st.client ? st.client->CreateAchievementList(AchievementsClient::ACHIEVEMENT_LIST_CORE_AND_UNOFFICIAL,
										  AchievementsClient::ACHIEVEMENT_GROUPING_PROGRESS) :
									  nullptr;
	if (!st.achievement_list)
		Console::Error("Achievements: rc_client_create_achievement_list() returned null");
	return st.achievement_list != nullptr;
}

// Draws one frame of the window. The heading comes first and the body after it, so a set picked in
// the sidebar changes the list in the same frame and the heading in the next. Does nothing until
// OpenAchievementsWindow() has made a list.
void Achievements::DrawAchievementsWindow()
{
	auto lock = GetLock();
	ModuleState& st = State();
	FlushLeaderboardFetchFailure();
	if (!st.achievement_list)
		return;

	IdleUpdate();

	// A game with a single set gets no sidebar, and no set is chosen for it here.
	const bool show_subsets = st.subset_list && st.subset_list->subsets.size() > 1;
	if (!show_subsets)
		st.achievements_sidebar_focused = false;

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const ImGuiFullscreen::FontPair& medium = ImGuiFullscreen::BodyFont;
	const ImGuiFullscreen::FontPair& large = ImGuiFullscreen::TitleFont;
	const float M = LayoutUnits(10.0f);
	const float L1 = LayoutLineHeight(medium);
	const float L2 = LayoutLineHeight(large);
	const float heading_height = LayoutUnits(110.0f);
	// Leaving is only noted while drawing and carried out at the very end, when every window and
	// style pushed here has been closed again.
	bool leave = false;

	if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height),
			"achievements_heading", ImVec4(0.13f, 0.13f, 0.13f, 0.95f), 0.0f, ImVec2(0.0f, 0.0f),
			ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav))
	{
		bool visible, hovered;
		ImVec2 min, max;
		ImGuiFullscreen::MenuButtonFrameWithBounds("achievements_heading", false, 110.0f, &visible, &hovered, &min, &max);
		if (visible)
		{
			ImDrawList* const dl = ImGui::GetWindowDrawList();
			const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
			const float icon_size = LayoutUnits(85.0f);
			DrawWindowTexture(dl, st.game_icon_path, ImVec2(min.x + M, min.y + M), icon_size);

			// The button comes first in the condition so that it is drawn on every frame; the
			// menu's own close request is looked at when the button was not pressed.
			if (ImGuiFullscreen::FloatingButton(kWindowCloseGlyph, LayoutUnits(10.0f), LayoutUnits(10.0f), -1.0f, -1.0f,
					1.0f, 0.0f, true, large) ||
				ImGuiFullscreen::WantsToCloseMenu())
			{
				st.achievements_sidebar_focused = false;
				leave = true;
			}

			const float text_x = min.x + M + icon_size + M;
			const float right = max.x - M;
			// On the first frame of a game with several sets no set is open yet, as the body below
			// picks it, so the heading shows the game's own title and summary.
			std::string title = st.open_subset ? st.open_subset->title : GetGameTitle();
			if (st.hardcore_mode)
				title += LayoutTr(" (Hardcore Mode)");
			const float title_top = min.y + M;
			const ImVec4 title_clip(text_x, title_top, right, title_top + L2);
			LayoutText(dl, large, ImVec2(text_x, title_top), text_colour, title, &title_clip);

			const AchievementsClient::UserGameSummary summary =
				(st.open_subset && st.client) ? st.client->GetUserSubsetSummary(st.open_subset->id) : st.game_summary;
			const uint32_t n = summary.num_core_achievements;
			const uint32_t u = summary.num_unlocked_achievements;
			std::string text;
			// Tested before u == n, because 0 of 0 would otherwise read as everything unlocked.
			// The bar below is left out for the same count, which also avoids a division by zero.
			if (n == 0)
				text = LayoutTr("This game has no achievements.");
			else if (u == n)
				text = fmt::format(
					fmt::runtime(LayoutTr("You have unlocked all achievements and earned {} points!")), summary.points_unlocked);
			else
				text = fmt::format(
					fmt::runtime(LayoutTr("You have unlocked {0} of {1} achievements, earning {2} of {3} possible points.")),
					u, n, summary.points_unlocked, summary.points_core);
			const float summary_top = title_top + L2 + M;
			const ImVec4 summary_clip(text_x, summary_top, right, summary_top + L1);
			LayoutText(dl, medium, ImVec2(text_x, summary_top), text_colour, text, &summary_clip);

			if (n != 0)
			{
				const float bar_top = summary_top + M + L1;
				// Rounded to the nearest whole number with halves going up: 1 of 8 is 12.5 and
				// shows as "13%", while the bar itself is filled to exactly 0.125.
				const long percent = std::lround(100.0 * static_cast<double>(u) / static_cast<double>(n));
				DrawWindowProgressBar(dl, ImVec2(text_x, bar_top), ImVec2(right, bar_top + LayoutUnits(20.0f)),
					static_cast<float>(u) / static_cast<float>(n), fmt::format("{}%", percent));
			}
		}
	}
	// Called whatever BeginFullscreenWindow returned, so it stays outside the if; the same goes
	// for the body window.
	ImGuiFullscreen::EndFullscreenWindow();

	ImGui::SetNextWindowBgAlpha(0.8f);
	if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, heading_height),
			ImVec2(display.x, display.y - heading_height - LayoutUnits(ImGuiFullscreen::LAYOUT_FOOTER_HEIGHT)),
			"achievements", ImVec4(0.13f, 0.13f, 0.13f, 0.8f)))
	{
		if (show_subsets)
		{
			if (!st.open_subset)
			{
				// The first set is the default. The address is stored, not the ID, and the sidebar
				// compares addresses to find the open row.
				st.open_subset = &st.subset_list->subsets.front();
				Console::WriteLn("Achievements: Opening subset '%s' (%u)", st.open_subset->title.c_str(), st.open_subset->id);
			}
			// Applies to the next window begun, which is the sidebar's child window.
			if (st.achievements_sidebar_focus_request)
				ImGui::SetNextWindowFocus();
			if (DrawSubsetSidebar(LayoutUnits(200.0f), &st.achievements_sidebar_focused,
					&st.achievements_sidebar_focus_request, false))
			{
				// A set was picked, so the focus goes to the next window begun: the achievements
				// list beside the sidebar.
				ImGui::SetNextWindowFocus();
			}
		}

		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGuiFullscreen::LayoutScale(12.0f, 0.0f));
		ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.13f, 0.13f, 0.13f, 0.8f));
		ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGuiFullscreen::Palette::Hover);
		ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGuiFullscreen::Palette::AccentDark);
		ImGui::PushStyleColor(ImGuiCol_Separator, ImGuiFullscreen::Palette::Border);
		if (ImGui::BeginChild("achievements_content", ImVec2(ImGui::GetContentRegionAvail().x, 0.0f), false,
				ImGuiWindowFlags_NavFlattened))
		{
			if (show_subsets && !st.achievements_sidebar_focused &&
				(ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadDpadLeft, false) ||
					ImGuiCompat::IsKeyPressed(ImGuiCompatKey::LeftArrow, false)))
			{
				// The sidebar has already been drawn in this frame, so the request is left for the
				// next one. The flag is set at once so that the footer hints change without a
				// delay.
				st.achievements_sidebar_focused = true;
				st.achievements_sidebar_focus_request = true;
			}

			ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
			// Types outside, buckets inside: sections follow the order of the table, and buckets
			// of the same type keep the client's order. A bucket whose type is not in the table is
			// not shown.
			for (const uint8_t type : kWindowBucketOrder)
			{
				for (const AchievementsClient::AchievementBucket& bucket : st.achievement_list->buckets)
				{
					if (bucket.bucket_type != type || !LayoutSubsetShown(st.open_subset, bucket.subset_id))
						continue;

					// A section starts expanded the first time it is met. The key holds the set's
					// ID as well as the type, so folding "Locked" in one set leaves it open in
					// another.
					bool& collapsed = st.achievement_sections_collapsed.try_emplace(std::make_pair(bucket.subset_id, type), false)
										  .first->second;
					const std::string heading = LayoutTr(AchievementBucketHeading(type));
					// The arrow shows the state before the press, while the test below already
					// uses the new one. An empty bucket still gets its heading.
					if (ImGuiFullscreen::MenuHeadingButton(heading.c_str(), collapsed ? kWindowCollapsedGlyph : kWindowExpandedGlyph))
						collapsed = !collapsed;
					if (collapsed || bucket.achievements.empty())
						continue;
					for (const AchievementsClient::Achievement& achievement : bucket.achievements)
						DrawAchievementRow(achievement);
				}
			}
			ImGuiFullscreen::EndMenuButtons();
		}
		ImGui::EndChild();
		// Must match the four colours and one style variable pushed before BeginChild, and runs
		// even if the child was not visible, as EndChild must too.
		ImGui::PopStyleColor(4);
		ImGui::PopStyleVar();
	}
	ImGuiFullscreen::EndFullscreenWindow();

	if (show_subsets)
		SetSubsetFooterHints(st.achievements_sidebar_focused);
	else
		ImGuiFullscreen::SetStandardSelectionFooterText(true);

	if (leave)
		FullscreenUI::LeaveToPreviousWindow();
}

// Lists the sets, stores a pressed one in open_subset and returns true for that frame. With
// `leaderboards_only`, sets without leaderboards are left out. `focused` reports back where the
// focus is, and `focus_request` asks for it to move here. The caller holds the achievements lock.
bool Achievements::DrawSubsetSidebar(float width, bool* focused, bool* focus_request, bool leaderboards_only)
{
	ModuleState& st = State();
	if (!st.subset_list)
		return false;

	const ImGuiFullscreen::FontPair& medium = ImGuiFullscreen::BodyFont;
	const float M = LayoutUnits(10.0f);
	bool opened = false;

	ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.10f, 0.10f, 0.10f, 0.80f));
	if (ImGui::BeginChild("subset_sidebar", ImVec2(width, 0.0f), false, ImGuiWindowFlags_NavFlattened))
	{
		*focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) ||
				   (GImGui->NavWindow && GImGui->NavWindow == ImGui::GetCurrentWindow());
		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		// Means the first row shown, not the first set: skipped sets do not clear it.
		bool first = true;
		for (const AchievementsClient::Subset& subset : st.subset_list->subsets)
		{
			if (leaderboards_only && subset.num_leaderboards == 0)
				continue;

			const std::string id = fmt::format("sidebar_subset_{}", subset.id);
			const bool is_open = (st.open_subset == &subset);
			// The focus goes to the open set's row, or to the first row shown when no set is open.
			if (*focus_request && (is_open || (!st.open_subset && first)))
			{
				ImGuiWindow* const window = ImGui::GetCurrentWindow();
				ImGui::FocusWindow(window);
				// The ID is worked out from the same string the row's frame gets below; if the two
				// differed, the focus would land on no row.
				ImGui::SetFocusID(window->GetID(id.c_str()), window);
				// Makes the navigation highlight visible, so the focused row can be seen.
				GImGui->NavDisableHighlight = false;
				*focused = true;
			}
			first = false;

			bool visible, hovered;
			ImVec2 min, max;
			const bool pressed =
				ImGuiFullscreen::MenuButtonFrameWithBounds(id.c_str(), true, 26.0f, &visible, &hovered, &min, &max, 0, 1.0f);
			if (visible)
			{
				ImDrawList* const dl = ImGui::GetWindowDrawList();
				const ImGuiStyle& style = ImGui::GetStyle();
				if (is_open)
				{
					// A strip 4 units wide marks the open set. The padding is added back because
					// the bounds lie inside the frame.
					dl->AddRectFilled(ImVec2(min.x - style.FramePadding.x, min.y - style.FramePadding.y),
						ImVec2(min.x - style.FramePadding.x + LayoutUnits(4.0f), max.y + style.FramePadding.y),
						IM_COL32(0x34, 0x98, 0xDB, 0xFF));
				}
				const float badge = LayoutUnits(28.0f);
				// Centres the badge: in a row from y 100 to 160, a badge 28 high starts at 116.
				const float badge_top = min.y + ((max.y - min.y) - badge) * 0.5f;
				DrawWindowTexture(dl, GetSubsetBadgePath(&subset), ImVec2(min.x + M, badge_top), badge);
				const float text_x = min.x + M + badge + LayoutUnits(8.0f);
				const ImVec2 text_size = LayoutMeasure(medium, subset.title);
				const ImVec4 clip(text_x, min.y, max.x - M, max.y);
				LayoutText(dl, medium, ImVec2(text_x, min.y + ((max.y - min.y) - text_size.y) * 0.5f),
					ImGui::GetColorU32(ImGuiCol_Text), subset.title, &clip);
			}
			if (pressed)
			{
				Console::WriteLn("Achievements: Opening subset '%s' (%u)", subset.title.c_str(), subset.id);
				st.open_subset = &subset;
				opened = true;
				// The remaining rows are missing for this one frame; EndMenuButtons and EndChild
				// below still run.
				break;
			}
		}
		ImGuiFullscreen::EndMenuButtons();
	}
	ImGui::EndChild();
	ImGui::PopStyleColor();
	// Keeps the next child window to the right of the sidebar with no gap, where the caller's list
	// takes the width that is left.
	ImGui::SameLine(0.0f, 0.0f);
	*focus_request = false;
	return opened;
}

void Achievements::SetSubsetFooterHints(bool sidebar_focused)
{
	const std::string navigate = LayoutTr("Navigate Subsets");
	const std::string change = LayoutTr("Change Selection");
	const std::string select = LayoutTr("Select");
	const std::string subsets = LayoutTr("Subsets");
	const std::string back = LayoutTr("Back");
	if (ImGuiFullscreen::IsGamepadInputSource())
	{
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		const bool swap = ImGuiCompat::GetNavSwapGamepadButtons();
		// Accept and cancel trade places with ImGui's swap setting, so the hints name the buttons
		// that really act: with the swap on, accept is icons[1] and cancel icons[0].
		const char* const accept = icons[swap ? 1 : 0];
		const char* const cancel = icons[swap ? 0 : 1];
		if (sidebar_focused)
			ImGuiFullscreen::SetFullscreenFooterHints({{icons[6], navigate}, {accept, select}, {cancel, back}});
		else
			ImGuiFullscreen::SetFullscreenFooterHints({{icons[6], change}, {icons[4], subsets}, {cancel, back}});
	}
	else
	{
		if (sidebar_focused)
			ImGuiFullscreen::SetFullscreenFooterHints({{"\u23F5\u23F7", navigate}, {"\u242E", select}, {"\u242F", back}});
		else
			ImGuiFullscreen::SetFullscreenFooterHints({{"\u23F5\u23F7", change}, {"\u23F4", subsets}, {"\u242F", back}});
	}
}

// Empties everything the list windows keep between frames. DrawAchievementsWindow() then returns
// early until the window is opened again.
void Achievements::ClearUIState()
{
	auto lock = GetLock();
	ModuleState& st = State();

	// Done first, while the lists still exist, and only when one of the two windows is showing, so
	// other screens are left alone.
	if (FullscreenUI::IsShowingAchievementsWindow() || FullscreenUI::IsShowingLeaderboardsWindow())
		FullscreenUI::LeaveToMainWindow();

	st.achievement_badge_paths.clear();
	CloseLeaderboard();
	st.leaderboard_avatar_paths.clear();
	st.leaderboard_entry_pages.clear();
	st.achievement_list.reset();
	st.leaderboard_list.reset();
	// Cleared before the list it points into, as in OpenAchievementsWindow().
	st.open_subset = nullptr;
	st.subset_list.reset();
	st.achievement_sections_collapsed.clear();
	st.leaderboard_sections_collapsed.clear();
	st.achievements_sidebar_focused = st.achievements_sidebar_focus_request = false;
	st.leaderboards_sidebar_focused = st.leaderboards_sidebar_focus_request = false;
	st.leaderboard_opened_from_list = st.leaderboard_restore_focus = st.leaderboard_restore_scroll = false;
	st.leaderboard_remembered_id = 0;
	st.leaderboard_remembered_scroll = 0.0f;
	FlushLeaderboardFetchFailure();
}
