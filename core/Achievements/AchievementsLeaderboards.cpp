// The leaderboards window of the full-screen UI: the loaded game's leaderboards in collapsible
// sections, and one open leaderboard's ranking, either the entries around the user or the best ones
// from rank 1, page by page as the list's end comes into view. The entry fetches' completions and the
// closing of a leaderboard are here too. GS thread, under the achievements lock; the completions run
// on the thread that polls the downloader, with the lock held.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/AchievementsLayout.h"

#include "common/Console.h"
#include "common/FileSystem.h"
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

	constexpr const char* kBoardCloseGlyph = "\xef\x8b\x93"; // U+F2D3
	constexpr const char* kBoardBackGlyph = "\xef\x86\x91"; // U+F191
	constexpr const char* kBoardCollapsedGlyph = "\xef\x81\xb8"; // U+F078
	constexpr const char* kBoardExpandedGlyph = "\xef\x81\xb7"; // U+F077

	// Entries around the user, and entries per page of the best ranking.
	constexpr uint32_t kBoardNearbyCount = 10;
	// Used both as the number asked for and as the length of a full page when the end of the
	// ranking is tested, so the two must stay the same value.
	constexpr uint32_t kBoardPageCount = 20;

	// Gives the untranslated key; the caller passes it through LayoutTr. A bucket type not listed
	// here still gets a heading.
	const char* LeaderboardBucketHeading(uint8_t type)
	{
		switch (type)
		{
			case AchievementsClient::LEADERBOARD_BUCKET_INACTIVE:
				return "Inactive";
			case AchievementsClient::LEADERBOARD_BUCKET_ACTIVE:
				return "Active";
			case AchievementsClient::LEADERBOARD_BUCKET_UNSUPPORTED:
				return "Unsupported";
			case AchievementsClient::LEADERBOARD_BUCKET_ALL:
				return "All";
			default:
				return "Unknown";
		}
	}

	const char* LeaderboardValueHeading(uint8_t format)
	{
		switch (format)
		{
			case AchievementsClient::LEADERBOARD_FORMAT_TIME:
				return "Time";
			case AchievementsClient::LEADERBOARD_FORMAT_SCORE:
				return "Score";
			default:
				return "Value";
		}
	}

	// The result points into the list, so it lasts no longer than the list does. Null stands for
	// both a missing list and an unknown id.
	const AchievementsClient::Subset* BoardFindSubset(const AchievementsClient::SubsetList* list, uint32_t id)
	{
		if (!list)
			return nullptr;
		for (const AchievementsClient::Subset& subset : list->subsets)
		{
			if (subset.id == id)
				return &subset;
		}
		return nullptr;
	}

	// Subsets without leaderboards do not count, since the sidebar is worth its space only when
	// there are at least two to choose between.
	size_t SubsetsWithLeaderboards(const AchievementsClient::SubsetList* list)
	{
		if (!list)
			return 0;
		return static_cast<size_t>(std::count_if(list->subsets.begin(), list->subsets.end(),
			[](const AchievementsClient::Subset& subset) { return subset.num_leaderboards > 0; }));
	}

	// Forgets the avatar paths of the entries of `list` (it is about to be destroyed).
	void ForgetBoardAvatars(const AchievementsClient::LeaderboardEntryList* list)
	{
		if (!list || list->entries.empty())
			return;
		// The cache is keyed by entry address, so the list's entries are exactly the half-open
		// range from first to last. A key left behind could match an entry of a later list
		// allocated at the same address and show another user's avatar.
		const AchievementsClient::LeaderboardEntry* const first = list->entries.data();
		const AchievementsClient::LeaderboardEntry* const last = first + list->entries.size();
		auto& cache = Achievements::State().leaderboard_avatar_paths;
		cache.erase(std::remove_if(cache.begin(), cache.end(),
						[first, last](const auto& entry) { return entry.first >= first && entry.first < last; }),
			cache.end());
	}

	// Must run while the list's child window is current, because the scroll position is read from
	// it. The argument has to be an element of leaderboard_list: its address is kept in
	// open_leaderboard.
	void OpenBoard(const AchievementsClient::Leaderboard& leaderboard)
	{
		Achievements::ModuleState& st = Achievements::State();
		st.leaderboard_remembered_scroll = ImGui::GetScrollY();
		Console::WriteLn("Achievements: Opening leaderboard '%s' (%u)", leaderboard.title.c_str(), leaderboard.id);
		// Drops the entries and pending fetch of whatever was open before. It leaves the
		// remembered scroll alone, so saving that first is fine; open_leaderboard, however, is
		// reset here and must be set afterwards.
		Achievements::CloseLeaderboard();
		st.leaderboard_remembered_id = leaderboard.id;
		st.leaderboard_opened_from_list = true;
		st.leaderboard_restore_focus = false;
		st.leaderboard_show_best = false;
		st.open_leaderboard = &leaderboard;
		st.open_leaderboard_id = leaderboard.id;
		if (st.client)
		{
			// The open leaderboard is set before this call because a completion that runs inside
			// it closes the leaderboard again. Storing the handle after that would leave a
			// finished request marked as pending, and paging waits for the handle to be 0.
			const AchievementsClient::RequestHandle handle = st.client->BeginFetchLeaderboardEntriesAroundUser(
				leaderboard.id, kBoardNearbyCount, &Achievements::LeaderboardFetchNearbyCallback);
			// A request that could not be made has completed already (and closed the leaderboard).
			if (st.open_leaderboard)
				st.leaderboard_fetch_request = handle;
		}
	}
} // namespace

// Builds fresh lists from the client and forgets where the last visit stood. Returns false when
// there is no leaderboard list, whether the client is missing or could not make one; the drawing
// function then draws nothing.
bool Achievements::OpenLeaderboardsWindow()
{
	auto lock = GetLock();
	ModuleState& st = State();

	st.achievement_badge_paths.clear();
	// Comes before the lists are replaced, since open_leaderboard points into the old leaderboard
	// list. For the same reason open_subset is cleared before the subset list goes.
	CloseLeaderboard();

	st.open_subset = nullptr;
	st.subset_list.reset();
	st.subset_list = st.client ? st.client->CreateSubsetList() : nullptr;
	// Not fatal: without subsets there is no sidebar and no open subset, and LayoutSubsetShown
	// then lets each bucket through.
	if (!st.subset_list)
		Console::Warning("Achievements: rc_client_create_subset_list() returned null");

	st.leaderboard_sections_collapsed.clear();
	st.leaderboard_list.reset();
	st.leaderboard_list = st.client ? st.client->CreateLeaderboardList(AchievementsClient::LEADERBOARD_GROUPING_TRACKING) : nullptr;
	if (!st.leaderboard_list)
	{
		Console::Error("Achievements: rc_client_create_leaderboard_list() returned null");
		return false;
	}

	// The place to return to belongs to the previous visit; left set, it would scroll or focus the
	// new list by an old position.
	st.leaderboard_opened_from_list = false;
	st.leaderboard_restore_focus = false;
	st.leaderboard_restore_scroll = false;
	st.leaderboard_remembered_id = 0;
	st.leaderboard_remembered_scroll = 0.0f;

	if (st.subset_list)
	{
		// Opens the first subset that has leaderboards, as an empty one would show a blank list.
		// With counts of 0, 5 and 3 the second subset is opened.
		for (const AchievementsClient::Subset& subset : st.subset_list->subsets)
		{
			if (subset.num_leaderboards == 0)
				continue;
			Console::WriteLn("Achievements: Opening subset '%s' (%u)", subset.title.c_str(), subset.id);
			st.open_subset = &subset;
			break;
		}
	}
	return true;
}

// Draws one frame: the heading window, then below it either the list of leaderboards or the open
// one's ranking, then the footer hints. Clicks on the back or close button are only noted while
// drawing and carried out at the end.
void Achievements::DrawLeaderboardsWindow()
{
	auto lock = GetLock();
	ModuleState& st = State();
	// Runs before the check for a list, so a failure that is waiting is still shown when there is
	// nothing to draw.
	FlushLeaderboardFetchFailure();
	IdleUpdate();
	if (!st.leaderboard_list)
		return;

	const bool show_sidebar = !st.open_leaderboard && SubsetsWithLeaderboards(st.subset_list.get()) > 1;
	// The column is not drawn this frame, so it cannot keep the focus; opening a leaderboard
	// therefore also returns the focus state to the list.
	if (!show_sidebar)
		st.leaderboards_sidebar_focused = false;

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const ImGuiFullscreen::FontPair& medium = ImGuiFullscreen::BodyFont;
	const ImGuiFullscreen::FontPair& large = ImGuiFullscreen::TitleFont;
	const float M = LayoutUnits(10.0f);
	const float L1 = LayoutLineHeight(medium);
	const float L2 = LayoutLineHeight(large);
	const ImVec4 heading_background(0.13f, 0.13f, 0.13f, 0.95f);
	const ImVec4 content_background(0.13f, 0.13f, 0.13f, 0.8f);

	// Column widths of the entry rows, in the large font.
	const float rank_width = std::max(LayoutMeasure(large, LayoutTr("Rank")).x, LayoutMeasure(large, "99999").x);
	// Wide sample strings fix the columns independently of the entries, so they do not shift as
	// pages arrive. The same widths go to the headings and to DrawLeaderboardEntry; longer text is
	// clipped to its column.
	const float name_width = LayoutMeasure(large, "WWWWWWWWWWWWWWWWWWWWWW").x;
	const float value_width = LayoutMeasure(large, "WWWWWWWWWWW").x;
	const float column_gap = 2.0f * M;

	// Grows by the tabs and the column strip when a leaderboard is open. At layout scale 1, M is
	// 10 and the height is 110 + 50 + 5 + 10 + 26 + 10 = 211, which is where the strip drawn below
	// ends (165 + 46).
	float heading_height = LayoutUnits(110.0f);
	if (st.open_leaderboard)
		heading_height += LayoutUnits(50.0f) + M / 2.0f + M + LayoutUnits(26.0f) + M;

	// Closing at once would switch the rest of the frame to the list under a heading already sized
	// for the ranking, so both actions wait until the windows have ended.
	bool leave = false;
	bool close_leaderboard = false;

	if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height),
			"leaderboards_heading", heading_background, 0.0f, ImVec2(0.0f, 0.0f),
			ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav))
	{
		bool visible, hovered;
		ImVec2 min, max;
		ImGuiFullscreen::MenuButtonFrameWithBounds("leaderboards_heading", false, 110.0f, &visible, &hovered, &min, &max, 0, 0.8f);
		if (visible)
		{
			ImDrawList* const dl = ImGui::GetWindowDrawList();
			const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
			const float icon_size = LayoutUnits(85.0f);
			if (!st.game_icon_path.empty())
			{
				// No texture yet means no icon in this frame; the text beside it starts at the
				// same place either way.
				if (GSTexture* const icon = ImGuiFullscreen::GetCachedTextureAsync(st.game_icon_path))
				{
					ImGuiCompat::AddImage(dl, ImGuiFullscreen::GetTextureHandle(icon), ImVec2(min.x + M, min.y + M),
						ImVec2(min.x + M + icon_size, min.y + M + icon_size));
				}
			}

			const bool pressed = ImGuiFullscreen::FloatingButton(st.open_leaderboard ? kBoardBackGlyph : kBoardCloseGlyph,
				LayoutUnits(10.0f), LayoutUnits(10.0f), -1.0f, -1.0f, 1.0f, 0.0f, true, large);
			// One button and one close request serve two levels: from a ranking they go back to
			// the list, from the list they leave the window.
			if (pressed || ImGuiFullscreen::WantsToCloseMenu())
			{
				if (st.open_leaderboard)
				{
					close_leaderboard = true;
					// Only a leaderboard opened by a click in the list has a remembered row and
					// scroll position to go back to.
					if (st.leaderboard_opened_from_list)
						st.leaderboard_restore_focus = st.leaderboard_restore_scroll = true;
				}
				else
				{
					st.leaderboards_sidebar_focused = false;
					leave = true;
				}
			}

			const float text_x = min.x + M + icon_size + M;
			const float right = max.x - M;
			float y = min.y + M;
			LayoutTextInBox(dl, large, ImVec2(text_x, y), ImVec2(right, y + L2), text_colour, GetGameTitle());
			y += L2 + M;

			if (!st.open_leaderboard)
			{
				size_t count = 0;
				// Adds up all buckets, including collapsed sections and those of subsets not open,
				// so the number is the game's total rather than the count of rows below.
				for (const AchievementsClient::LeaderboardBucket& bucket : st.leaderboard_list->buckets)
					count += bucket.leaderboards.size();
				// The format string is a translation and known only at run time, hence
				// fmt::runtime in place of the compile-time check.
				const std::string count_line = fmt::format(fmt::runtime(LayoutTr("This game has {} leaderboards.")), count);
				LayoutTextInBox(dl, medium, ImVec2(text_x, y), ImVec2(right, y + L1), text_colour, count_line);
				y += L1;
				if (!st.hardcore_mode)
				{
					const std::string read_only =
						LayoutTr("Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only.");
					LayoutTextInBox(dl, medium, ImVec2(text_x, y), ImVec2(right, y + L1), text_colour, read_only);
				}
			}
			else
			{
				LayoutTextInBox(dl, large, ImVec2(text_x, y), ImVec2(right, y + L2), text_colour, st.open_leaderboard->title);
				y += L2 + M / 2.0f;
				LayoutTextInBox(dl, medium, ImVec2(text_x, y), ImVec2(right, y + L1), text_colour, st.open_leaderboard->description);
				y += L1 + M / 2.0f;

				ImGui::SetCursorScreenPos(ImVec2(text_x, y));
				ImGuiFullscreen::BeginNavBar();
				// The tabs only change which ranking is drawn. Nearby entries and best pages are
				// stored separately, so switching back and forth keeps what has been fetched; the
				// first best page is requested by the drawing code further down.
				if (ImGuiFullscreen::NavTab(LayoutTr("Show Nearby").c_str(), !st.leaderboard_show_best, true, 150.0f, 26.0f,
						ImGuiFullscreen::Palette::Secondary, large))
				{
					st.leaderboard_show_best = false;
				}
				if (ImGuiFullscreen::NavTab(LayoutTr("Show Best").c_str(), st.leaderboard_show_best, true, 150.0f, 26.0f,
						ImGuiFullscreen::Palette::Secondary, large))
				{
					st.leaderboard_show_best = true;
				}
				ImGuiFullscreen::EndNavBar();
				// With just two rankings, left and right both lead to the other one, so each of
				// these keys simply flips the choice.
				if (ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadL1, false) ||
					ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadR1, false) ||
					ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadDpadLeft, false) ||
					ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadDpadRight, false) ||
					ImGuiCompat::IsKeyPressed(ImGuiCompatKey::LeftArrow, false) ||
					ImGuiCompat::IsKeyPressed(ImGuiCompatKey::RightArrow, false))
				{
					st.leaderboard_show_best = !st.leaderboard_show_best;
				}

				// The column headings on a strip below the tabs.
				const float strip_top = min.y + LayoutUnits(110.0f) + LayoutUnits(50.0f) + M / 2.0f;
				const float strip_height = LayoutUnits(26.0f) + 2.0f * M;
				ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0.0f, strip_top), ImVec2(display.x, strip_top + strip_height),
					ImGui::ColorConvertFloat4ToU32(heading_background));
				const float frame_left = min.x;
				const float frame_right = max.x;
				const float frame_top = strip_top + M;
				const float frame_bottom = frame_top + LayoutUnits(26.0f);
				const float row_height = LayoutUnits(26.0f);
				const float rank_x = frame_left + LayoutUnits(15.0f);
				const float name_x = rank_x + rank_width + column_gap;
				// Skips the avatar as well as the name: a row has its avatar, one row height wide,
				// and another gap before the name. The "Name" heading is centred over both, and
				// these offsets must follow those in DrawLeaderboardEntry.
				const float value_x = name_x + column_gap + row_height + name_width + column_gap;
				const float date_x = value_x + value_width + column_gap;
				LayoutTextInBox(dl, large, ImVec2(rank_x, frame_top), ImVec2(rank_x + rank_width, frame_bottom), text_colour,
					LayoutTr("Rank"), 0.5f);
				LayoutTextInBox(dl, large, ImVec2(name_x, frame_top),
					ImVec2(name_x + column_gap + row_height + name_width, frame_bottom), text_colour, LayoutTr("Name"), 0.5f);
				LayoutTextInBox(dl, large, ImVec2(value_x, frame_top), ImVec2(value_x + value_width, frame_bottom), text_colour,
					LayoutTr(LeaderboardValueHeading(st.open_leaderboard->format)), 0.5f);
				LayoutTextInBox(dl, large, ImVec2(date_x, frame_top), ImVec2(frame_right, frame_bottom), text_colour,
					LayoutTr("Date Submitted"), 0.5f);
				const float line_y = frame_top + L2 + LayoutUnits(5.0f);
				dl->AddLine(ImVec2(frame_left, line_y), ImVec2(frame_right, line_y), ImGui::GetColorU32(ImGuiCol_TextDisabled),
					LayoutUnits(1.0f));
			}
		}
	}
	// Called whatever BeginFullscreenWindow returned, as with ImGui's own Begin and End.
	ImGuiFullscreen::EndFullscreenWindow();

	const ImVec2 content_pos(0.0f, heading_height);
	const ImVec2 content_size(display.x, display.y - heading_height - LayoutUnits(ImGuiFullscreen::LAYOUT_FOOTER_HEIGHT));

	if (!st.open_leaderboard)
	{
		if (ImGuiFullscreen::BeginFullscreenWindow(content_pos, content_size, "leaderboards", content_background))
		{
			if (show_sidebar)
			{
				// SetNextWindowFocus applies to the next window begun. Here that serves the
				// sidebar; after a subset was opened in it, the call below gives the focus to the
				// list's child window instead.
				if (st.leaderboards_sidebar_focus_request)
					ImGui::SetNextWindowFocus();
				if (DrawSubsetSidebar(LayoutUnits(200.0f), &st.leaderboards_sidebar_focused,
						&st.leaderboards_sidebar_focus_request, true))
				{
					ImGui::SetNextWindowFocus();
				}
			}

			ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGuiFullscreen::LayoutScale(12.0f, 0.0f));
			ImGui::PushStyleColor(ImGuiCol_ChildBg, content_background);
			ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGuiFullscreen::Palette::Hover);
			ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGuiFullscreen::Palette::AccentDark);
			ImGui::PushStyleColor(ImGuiCol_Separator, ImGuiFullscreen::Palette::Border);
			if (ImGui::BeginChild("leaderboards_content", ImVec2(ImGui::GetContentRegionAvail().x, 0.0f), false,
					ImGuiWindowFlags_NavFlattened))
			{
				if (show_sidebar && !st.leaderboards_sidebar_focused &&
					(ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadDpadLeft, false) ||
						ImGuiCompat::IsKeyPressed(ImGuiCompatKey::LeftArrow, false)))
				{
					// The sidebar has already been drawn in this frame, so the request is honoured
					// in the next one.
					st.leaderboards_sidebar_focused = true;
					st.leaderboards_sidebar_focus_request = true;
				}

				if (st.leaderboard_restore_scroll)
				{
					// Done once and then cleared; repeated each frame it would hold the list in
					// place against the user's scrolling.
					ImGui::SetScrollY(st.leaderboard_remembered_scroll);
					st.leaderboard_restore_scroll = false;
				}
				// Remembers that this frame began with a focus to restore. The row loop clears the
				// state's flag at the first match, so a leaderboard listed in two sections takes
				// the focus once.
				const bool restore_focus = st.leaderboard_restore_focus;

				ImGuiFullscreen::BeginMenuButtons();
				// Counted before the subset filter: a subset with a single section still gets its
				// heading when other subsets have sections too.
				const bool headings = st.leaderboard_list->buckets.size() > 1;
				const AchievementsClient::Leaderboard* clicked = nullptr;
				for (const AchievementsClient::LeaderboardBucket& bucket : st.leaderboard_list->buckets)
				{
					if (!LayoutSubsetShown(st.open_subset, bucket.subset_id))
						continue;

					if (headings)
					{
						std::string heading = LayoutTr(LeaderboardBucketHeading(bucket.bucket_type));
						// With no subset open, sections of several subsets appear together, and
						// equal headings need the title to tell them apart: a subset "Bonus" gives
						// "Bonus - Active".
						if (show_sidebar && !st.open_subset)
						{
							if (const AchievementsClient::Subset* subset = BoardFindSubset(st.subset_list.get(), bucket.subset_id))
								heading = fmt::format("{} - {}", subset->title, heading);
						}
						// The first sight of a section inserts it as expanded; later frames find
						// the stored flag. The key holds subset and type, so collapsing one
						// subset's "Active" section leaves another's open. The reference goes into
						// the map itself, so the toggle below is kept.
						bool& collapsed = st.leaderboard_sections_collapsed
											  .try_emplace(std::make_pair(bucket.subset_id, bucket.bucket_type), false)
											  .first->second;
						if (ImGuiFullscreen::MenuHeadingButton(heading.c_str(), collapsed ? kBoardCollapsedGlyph : kBoardExpandedGlyph))
							collapsed = !collapsed;
						if (collapsed)
							continue;
					}

					for (const AchievementsClient::Leaderboard& leaderboard : bucket.leaderboards)
					{
						// The id, unlike the title, tells two leaderboards of the same name apart.
						// The focus code below hashes the same string, so both must stay equal.
						const std::string id = fmt::format("{}", leaderboard.id);
						bool visible, hovered;
						ImVec2 min, max;
						if (ImGuiFullscreen::MenuButtonFrameWithBounds(id.c_str(), true, 50.0f, &visible, &hovered, &min, &max))
							clicked = &leaderboard;
						if (!visible)
							continue;

						if (restore_focus && st.leaderboard_restore_focus && st.leaderboard_opened_from_list &&
							leaderboard.id == st.leaderboard_remembered_id)
						{
							ImGuiWindow* const window = ImGui::GetCurrentWindow();
							ImGui::FocusWindow(window);
							// Yields the row's own ImGui id only while the window's id stack is
							// the one the row was drawn with, so this has to stay inside the loop.
							ImGui::SetFocusID(window->GetID(id.c_str()), window);
							// The list reappears, and its first item would take the focus at the next frame.
							GImGui->NavInitRequest = false;
							GImGui->NavInitResultId = 0;
							// Shows the navigation highlight again, which ImGui hides after mouse
							// use; without it the restored row would have the focus but not look
							// selected.
							GImGui->NavDisableHighlight = false;
							st.leaderboard_restore_focus = false;
						}

						ImDrawList* const dl = ImGui::GetWindowDrawList();
						const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
						const float x = min.x + LayoutUnits(15.0f);
						const float title_bottom = min.y + L2 + LayoutUnits(4.0f);
						LayoutTextInBox(dl, large, ImVec2(x, min.y), ImVec2(max.x, title_bottom), text_colour, leaderboard.title);
						if (!leaderboard.description.empty())
							LayoutTextInBox(dl, medium, ImVec2(x, title_bottom), ImVec2(max.x, max.y), text_colour, leaderboard.description);
					}
				}
				ImGuiFullscreen::EndMenuButtons();

				// Its row was not drawn: nothing to come back to.
				if (restore_focus)
					st.leaderboard_restore_focus = false;

				// Opened after the loop, so the remaining rows are still drawn as a list, but
				// before EndChild, because OpenBoard reads the scroll position of the current
				// window.
				if (clicked)
					OpenBoard(*clicked);
			}
			// EndChild is needed even when BeginChild returned false. The pops match the four
			// colours and one variable pushed above.
			ImGui::EndChild();
			ImGui::PopStyleColor(4);
			ImGui::PopStyleVar();
		}
		ImGuiFullscreen::EndFullscreenWindow();

		if (show_sidebar)
			SetSubsetFooterHints(st.leaderboards_sidebar_focused);
		else
			ImGuiFullscreen::SetStandardSelectionFooterText(true);
	}
	else
	{
		if (ImGuiFullscreen::BeginFullscreenWindow(content_pos, content_size, "leaderboard", content_background))
		{
			ImGuiFullscreen::BeginMenuButtons();
			if (!st.leaderboard_show_best)
			{
				// No entries means the fetch is still on its way. A failed one does not end up
				// waiting here, because its completion closes the leaderboard.
				if (!st.leaderboard_nearby_entries)
				{
					const std::string waiting = LayoutTr("Downloading leaderboard data, please wait...");
					const ImVec2 pos = ImGui::GetWindowPos();
					const ImVec2 size = ImGui::GetWindowSize();
					LayoutTextInBox(ImGui::GetWindowDrawList(), large, pos, ImVec2(pos.x + size.x, pos.y + size.y),
						ImGui::GetColorU32(ImGuiCol_Text), waiting, 0.5f, 0.5f);
				}
				else
				{
					const AchievementsClient::LeaderboardEntryList& list = *st.leaderboard_nearby_entries;
					for (size_t i = 0; i < list.entries.size(); i++)
					{
						// The row index is compared as a signed number, so a negative user_index
						// matches no row and nobody is highlighted.
						DrawLeaderboardEntry(list.entries[i], static_cast<int32_t>(i) == list.user_index, rank_width, name_width,
							value_width, column_gap);
					}
				}
			}
			else
			{
				// Counts the entries of all pages held so far; the next page starts right after
				// them. The first frame has no pages, so the count stays 0 and fetching begins at
				// rank 1.
				uint32_t fetched = 0;
				// A page shorter than asked for ends the ranking: nothing more to fetch.
				const bool at_end = !st.leaderboard_entry_pages.empty() &&
									st.leaderboard_entry_pages.back()->entries.size() < kBoardPageCount;
				// Pages of 20 and 13 entries end the ranking. With two full pages the end is not
				// known yet: a third fetch is made, and an empty answer ends it, since 0 is below
				// 20.
				for (const auto& page : st.leaderboard_entry_pages)
				{
					for (size_t i = 0; i < page->entries.size(); i++)
					{
						DrawLeaderboardEntry(page->entries[i], static_cast<int32_t>(i) == page->user_index, rank_width,
							name_width, value_width, column_gap);
					}
					fetched += static_cast<uint32_t>(page->entries.size());
				}

				// Starts as false because the "Loading..." row is not laid out once the end is
				// reached, and nothing may be fetched then.
				bool visible = false, hovered;
				ImVec2 min, max;
				if (!at_end)
					ImGuiFullscreen::MenuButtonFrameWithBounds("Loading...", false, 26.0f, &visible, &hovered, &min, &max, 0, 0.7f);
				if (visible)
				{
					LayoutTextInBox(ImGui::GetWindowDrawList(), large, min, max, ImGui::GetColorU32(ImGuiCol_Text), LayoutTr("Loading..."));
					// The end of the list is in view: the next page, unless a fetch is on its way.
					if (st.leaderboard_fetch_request == 0 && st.client)
					{
						// Ranks count from 1: after two full pages 40 entries are held and the
						// next fetch starts at 41.
						const uint32_t first = 1 + fetched;
						Console::WriteLn("Achievements: Fetching entries %u to %u", first, first + kBoardPageCount);
						const AchievementsClient::RequestHandle handle = st.client->BeginFetchLeaderboardEntries(
							st.open_leaderboard->id, first, kBoardPageCount, &Achievements::LeaderboardFetchAllCallback);
						// A fetch that failed inside the call has already closed the leaderboard,
						// so its handle is dropped. From here to the end of the frame
						// open_leaderboard may be null and must not be used without a check.
						if (st.open_leaderboard)
							st.leaderboard_fetch_request = handle;
					}
				}
			}
			ImGuiFullscreen::EndMenuButtons();
		}
		ImGuiFullscreen::EndFullscreenWindow();

		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
			// The "Back" icon has to follow the setting that swaps the gamepad's confirm and
			// cancel buttons.
			const bool swap = ImGuiCompat::GetNavSwapGamepadButtons();
			ImGuiFullscreen::SetFullscreenFooterHints({{icons[4], LayoutTr("Switch Rankings")},
				{icons[6], LayoutTr("Change Selection")}, {icons[swap ? 0 : 1], LayoutTr("Back")}});
		}
		else
		{
			ImGuiFullscreen::SetFullscreenFooterHints({{"\u23F4\u23F6", LayoutTr("Switch Rankings")},
				{"\u23F5\u23F7", LayoutTr("Change Selection")}, {"\u242F", LayoutTr("Back")}});
		}
	}

	// Frees the entries drawn above, so it comes after the last use of them. The next frame finds
	// no open leaderboard and draws the list, taking up the restore flags.
	if (close_leaderboard)
		CloseLeaderboard();
	if (leave)
		FullscreenUI::LeaveToPreviousWindow();
}

// Draws one row inside the caller's menu-button block. The entry must stay at its address while
// its avatar path is cached, so callers pass elements of the stored lists, not copies.
void Achievements::DrawLeaderboardEntry(const AchievementsClient::LeaderboardEntry& entry, bool is_self,
	float rank_column_width, float name_column_width, float value_column_width, float column_spacing)
{
	ModuleState& st = State();
	bool visible, hovered;
	ImVec2 min, max;
	ImGuiFullscreen::MenuButtonFrameWithBounds(entry.user.c_str(), true, 26.0f, &visible, &hovered, &min, &max, 0, 0.8f);
	// Leaving before the avatar is looked up means that only rows that come into view cost a file
	// check or a download.
	if (!visible)
		return;

	const ImGuiFullscreen::FontPair& large = ImGuiFullscreen::TitleFont;
	ImDrawList* const dl = ImGui::GetWindowDrawList();
	const ImU32 colour = is_self ? IM_COL32(255, 242, 0, 255) : ImGui::GetColorU32(ImGuiCol_Text);
	const float line = LayoutLineHeight(large) + LayoutUnits(4.0f);

	const float rank_x = min.x + LayoutUnits(15.0f);
	LayoutTextInBox(dl, large, ImVec2(rank_x, min.y), ImVec2(rank_x + rank_column_width, min.y + line), colour,
		fmt::format("{}", entry.rank));

	// The avatar's path is resolved once: the file check, and the download when it is missing.
	const float avatar_x = rank_x + rank_column_width + column_spacing;
	const float avatar_size = max.y - min.y;
	// Matches by the entry's address, not by user name, so someone in both the nearby and the best
	// ranking has a cached path for each.
	auto cached = std::find_if(st.leaderboard_avatar_paths.begin(), st.leaderboard_avatar_paths.end(),
		[&entry](const auto& item) { return item.first == &entry; });
	if (cached == st.leaderboard_avatar_paths.end())
	{
		std::string path = GetUserBadgePath(entry.user);
		if (!path.empty() && !FileSystem::FileExists(path) && st.client)
		{
			std::string url;
			const int rc = st.client->GetLeaderboardEntryImageUrl(entry, &url);
			if (rc == AchievementsClient::RESULT_OK)
				DownloadImage(std::move(url), path);
			else
				ReportRCError(rc, fmt::format("rc_client_leaderboard_entry_get_user_image_url() for {} failed", entry.user));
		}
		// Stored even when the file is missing or its URL could not be had. The path is valid
		// before the download has finished, and a failure is reported once rather than in every
		// frame.
		st.leaderboard_avatar_paths.emplace_back(&entry, std::move(path));
		// Growing the vector may move its elements, so the earlier iterator cannot be used any
		// more.
		cached = st.leaderboard_avatar_paths.end() - 1;
	}
	if (!cached->second.empty())
	{
		if (GSTexture* const avatar = ImGuiFullscreen::GetCachedTextureAsync(cached->second))
		{
			ImGuiCompat::AddImage(dl, ImGuiFullscreen::GetTextureHandle(avatar), ImVec2(avatar_x, min.y),
				ImVec2(avatar_x + avatar_size, min.y + avatar_size));
		}
	}

	// The space of the avatar is kept even when there is no picture, so names stay in line from
	// row to row.
	const float name_x = avatar_x + avatar_size + column_spacing;
	LayoutTextInBox(dl, large, ImVec2(name_x, min.y), ImVec2(name_x + name_column_width, max.y), colour, entry.user);
	const float value_x = name_x + name_column_width + column_spacing;
	LayoutTextInBox(dl, large, ImVec2(value_x, min.y), ImVec2(value_x + value_column_width, max.y), colour, entry.display);
	const float date_x = value_x + value_column_width + column_spacing;
	LayoutTextInBox(dl, large, ImVec2(date_x, min.y), ImVec2(max.x, max.y), colour,
		TimeToPrintableString(static_cast<int64_t>(entry.submitted)));
}

// Also called when nothing is open, where it changes nothing that matters. It keeps the chosen
// ranking tab and the remembered list position, and it takes the lock again under callers that
// hold it, so GetLock has to allow nesting.
void Achievements::CloseLeaderboard()
{
	auto lock = GetLock();
	ModuleState& st = State();
	// The cached paths are keyed by addresses of the entries freed next, so they go with them.
	st.leaderboard_avatar_paths.clear();
	while (!st.leaderboard_entry_pages.empty())
		st.leaderboard_entry_pages.pop_back();
	st.leaderboard_nearby_entries.reset();
	if (st.leaderboard_fetch_request != 0)
	{
		// Stops an answer for this leaderboard from being stored under the one opened after it.
		// The completions set the handle to 0 before they call here, so they do not abort their
		// own request.
		if (st.client)
			st.client->Abort(st.leaderboard_fetch_request);
		st.leaderboard_fetch_request = 0;
	}
	st.open_leaderboard = nullptr;
	st.open_leaderboard_id = 0;
}

// The other half of the fetch completions: they leave the message in the state, and the next drawn
// frame shows it here. One message is held, so a second failure before that frame replaces the
// first.
void Achievements::FlushLeaderboardFetchFailure()
{
	auto lock = GetLock();
	ModuleState& st = State();
	if (!st.has_leaderboard_fetch_failure)
		return;
	st.has_leaderboard_fetch_failure = false;
	ImGuiFullscreen::AddNotification("leaderboard_dl_fail", 5.0f, LayoutTr("Leaderboard Download Failed"),
		std::move(st.leaderboard_fetch_failure), st.game_icon_path);
	// A moved-from string has an unspecified value; clearing it makes it empty for certain.
	st.leaderboard_fetch_failure.clear();
}

void Achievements::LeaderboardFetchNearbyCallback(
	int result, const char* message, std::unique_ptr<AchievementsClient::LeaderboardEntryList> entries)
{
	auto lock = GetLock();
	ModuleState& st = State();
	// Cleared first in either outcome: a failure goes on to CloseLeaderboard, which would
	// otherwise try to abort this finished request.
	st.leaderboard_fetch_request = 0;
	if (result == AchievementsClient::RESULT_OK && entries)
	{
		// Must come before the assignment, which destroys the old list and with it the addresses
		// to look for. Avatar paths of the best pages are kept.
		ForgetBoardAvatars(st.leaderboard_nearby_entries.get());
		st.leaderboard_nearby_entries = std::move(entries);
		return;
	}
	// A result of OK without entries counts as a failure too, then with whatever message came
	// along, or an empty one.
	st.has_leaderboard_fetch_failure = true;
	st.leaderboard_fetch_failure = message ? message : "";
	// Nulls open_leaderboard, which is how OpenBoard notices that the fetch it has just started is
	// already over.
	CloseLeaderboard();
}

void Achievements::LeaderboardFetchAllCallback(
	int result, const char* message, std::unique_ptr<AchievementsClient::LeaderboardEntryList> entries)
{
	auto lock = GetLock();
	ModuleState& st = State();
	st.leaderboard_fetch_request = 0;
	if (result == AchievementsClient::RESULT_OK && entries)
	{
		// Pages arrive in rank order because the next is requested only when no fetch is pending.
		// Each is held by pointer, so growing the vector does not move entries and the cached
		// avatar keys stay valid.
		st.leaderboard_entry_pages.push_back(std::move(entries));
		return;
	}
	st.has_leaderboard_fetch_failure = true;
	st.leaderboard_fetch_failure = message ? message : "";
	// One failed page closes the whole leaderboard, including the pages and nearby entries already
	// shown. Keeping it open would put "Loading..." back in view and start the same request again
	// in the next frame.
	CloseLeaderboard();
}
