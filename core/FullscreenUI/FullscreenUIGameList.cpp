// The game list window: a heading with the view switch, the games as a grid of covers or as a list
// beside an information panel, the order they are shown in, their covers, the launch options of one
// game and the window's shortcuts and footer. Everything runs on the GS thread, with the game-list
// lock held for the whole frame so that the entries stay where the display order points.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUICoverDownloader.h"
#include "core/FullscreenUI/GameList.h"

#include "common/Path.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::LayoutScale;

	// What the order of an entry depends on, as it was at the last sort. The list holds its entries
	// by value, so a rescan that moves one to the end leaves every index at the same address: the
	// order is compared by what the entries hold, not by where they are.
	struct SortedEntryState
	{
		// Compared as an address and never followed here, so it does no harm if a rescan has since
		// freed the entry it points to.
		const GameList::Entry* entry;
		GameList::EntryType type;
		uint32_t crc;
		uint64_t total_size;
		std::time_t last_played_time;
		std::time_t total_played_time;
		std::string path;
		std::string serial;
		std::string title;
		std::string sort_title;
		std::string english_title;

		// Copies the strings instead of keeping views, because the entry can be rewritten in place
		// and the old text is what the next frame has to be compared with.
		explicit SortedEntryState(const GameList::Entry* e)
			: entry(e)
			, type(e->type)
			, crc(e->crc)
			, total_size(e->total_size)
			, last_played_time(e->last_played_time)
			, total_played_time(e->total_played_time)
			, path(e->path)
			, serial(e->serial)
			, title(e->title)
			, sort_title(e->sort_title)
			, english_title(e->english_title)
		{
		}

		// Tells whether the entry now at this index would sort as it did before. The cheap number
		// tests come first, so the strings are compared only when those agree. A new sort key that
		// reads another field needs that field in the struct, the constructor and this test, or a
		// change to it leaves the old order on screen.
		bool Matches(const GameList::Entry* e) const
		{
			return entry == e && type == e->type && crc == e->crc && total_size == e->total_size &&
				   last_played_time == e->last_played_time && total_played_time == e->total_played_time &&
				   path == e->path && serial == e->serial && title == e->title && sort_title == e->sort_title &&
				   english_title == e->english_title;
		}
	};

	// The entries in list order as they were at the last sort.
	std::vector<SortedEntryState> s_game_list_snapshot;
	// The sort setting defaults to 0, so -1 makes the first call of SortGameListIfChanged see a
	// changed key.
	int32_t s_game_list_sort_key = -1;
	bool s_game_list_sort_reverse = false;
	bool s_game_list_sort_english = false;
	// Entry path to cover file path; an empty path: the entry has no cover.
	std::unordered_map<std::string, std::string> s_cover_image_map;

	// One character, but three bytes in UTF-8, which is why its measured length is taken with
	// strlen and not assumed to be 1.
	constexpr const char* TITLE_ELLIPSIS = "\u2026";

	// Repeats are off by default, so that holding a key acts once and does not, for example, flip
	// the view back and forth.
	bool GameListKeyPressed(ImGuiCompatKey key, bool repeat = false)
	{
		return ImGuiCompat::IsKeyPressed(key, repeat);
	}

	// Text of 26, padding of 10 above and below and 2 more: 48 layout units in all. The 26 and the
	// 10 match the font size and padding used by DrawGameListHeading, and both views start at this
	// height, so these values change together.
	float GameListHeadingHeight()
	{
		return LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f) + LayoutScale(2.0f);
	}

	bool IsGameListView()
	{
		// Any other value, from a settings file written by hand, shows the grid.
		return State().game_list.view == static_cast<int32_t>(GameListView::List);
	}

	// Hands out a reference and not a copy. Use it while the game-list lock is held, as the
	// drawing code does.
	const std::string& EntryDisplayTitle(const GameList::Entry* entry)
	{
		return entry->GetDisplayTitle(State().settings.prefer_english_titles);
	}

	// Three-way result without a subtraction, which would wrap for unsigned values: for CRCs 1 and
	// 0xFFFFFFFF this gives -1, as it should.
	template <typename T>
	int CompareForSort(T a, T b)
	{
		return (a < b) ? -1 : ((b < a) ? 1 : 0);
	}

	// Folds A to Z only and ignores the locale. Going through unsigned char keeps bytes of 0x80
	// and above positive, so the parts of a UTF-8 character pass unchanged and sort after ASCII.
	unsigned char LowerAsciiForSort(char c)
	{
		const unsigned char u = static_cast<unsigned char>(c);
		return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
	}

	// Only the common length counts: a file title that begins another one compares equal to it.
	int CompareFileTitles(std::string_view a, std::string_view b)
	{
		const size_t n = std::min(a.size(), b.size());
		for (size_t i = 0; i < n; i++)
		{
			const unsigned char ca = LowerAsciiForSort(a[i]);
			const unsigned char cb = LowerAsciiForSort(b[i]);
			if (ca != cb)
				return (ca < cb) ? -1 : 1;
		}
		// Zero sends CompareGameListEntries on to the sort names, so "Game" and "Game 2" are
		// ordered by those.
		return 0;
	}

	// While a dialog is open the back button belongs to it. Without the first test, closing a
	// dialog could also leave the game list.
	bool GameListWantsBack()
	{
		return !IsModalOpen() && ImGuiFullscreen::WantsToCloseMenu();
	}

	// The resume prompt gets the first chance. A false result means it did not take over, and the
	// game is then started directly from its path.
	void StartGameListEntry(const GameList::Entry* entry)
	{
		if (!OpenResumeStateForGame(entry))
			DoStartPath(entry->path);
	}

	void DrawGameListHeading(float heading_height)
	{
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		ImVec4 background = ImGuiFullscreen::Palette::Accent;
		// Slightly see-through while a VM exists, at 0.9 of the accent colour's own alpha.
		if (VMManager::HasValidVM())
			background.w *= 0.9f;
		if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height),
				"gamelist_view", background, 0.0f, ImVec2(0.0f, 0.0f)))
		{
			ImGuiFullscreen::BeginNavBar(15.0f, 10.0f);
			if (Widgets().NavButton("\u23CC", true, true, -1.0f, 26.0f, ImGuiFullscreen::TitleFont))
			{
				// Leaves only after this frame: the rest of the heading and the list are still
				// drawn, so nothing below may assume that the window is still the current one.
				State().windows.main_window = MainWindowType::Landing;
				QueueWindowChange();
			}
			Widgets().NavTitle(IsGameListView() ? Tr("Game List") : Tr("Game Grid"), 26.0f, ImGuiFullscreen::TitleFont);
			// The count and width given here must match the two view buttons that follow, each 25
			// wide, or they will not sit flush at the right edge.
			ImGuiFullscreen::RightAlignNavButtons(2, 25.0f);
			if (Widgets().NavButton("\uF84C", !IsGameListView(), true, 25.0f, 26.0f, ImGuiFullscreen::TitleFont))
				State().game_list.view = static_cast<int32_t>(GameListView::Grid);
			// The view is read again here, so after a click on the grid button this one is already
			// drawn as inactive in the same frame.
			if (Widgets().NavButton("\uF03A", IsGameListView(), true, 25.0f, 26.0f, ImGuiFullscreen::TitleFont))
				State().game_list.view = static_cast<int32_t>(GameListView::List);
			ImGuiFullscreen::EndNavBar();
		}
		// Called whether or not the window was begun successfully, as ImGui requires for its Begin
		// and End pairs. The other windows here follow the same rule.
		ImGuiFullscreen::EndFullscreenWindow();
	}

	// One chain, so at most one shortcut acts in a frame, and the earlier one wins if two keys go
	// down together. The launch options key is not here, because it needs the hovered entry, which
	// only the grid and the list know.
	void HandleGameListShortcuts()
	{
		if (GameListKeyPressed(ImGuiCompatKey::GamepadFaceUp) || GameListKeyPressed(ImGuiCompatKey::F1))
		{
			State().game_list.view = static_cast<int32_t>(IsGameListView() ? GameListView::Grid : GameListView::List);
		}
		else if (GameListKeyPressed(ImGuiCompatKey::GamepadStart) || GameListKeyPressed(ImGuiCompatKey::F2, true))
		{
			State().windows.main_window = MainWindowType::GameListSettings;
			QueueWindowChange();
		}
		else if (GameListKeyPressed(ImGuiCompatKey::GamepadBack) || GameListKeyPressed(ImGuiCompatKey::F4))
		{
			FullscreenUI::OpenCoverDownloader();
		}
		else if (GameListKeyPressed(ImGuiCompatKey::GamepadL2) || GameListKeyPressed(ImGuiCompatKey::F5))
		{
			Widgets().ShowToast(std::string(), TrString("Scanning for new games..."), 4.0f);
			Host::RequestGameListRefresh(false);
		}
	}

	// A white veil over the list while a game runs; it takes the pointer's clicks too.
	void DrawGameListVeil()
	{
		// Any state but Shutdown counts as a running game, so a paused one or one still starting
		// gets the veil too.
		if (VMManager::GetState() == VMState::Shutdown)
			return;
		// Takes the place of the alpha of the window colour pushed below, so the opaque white ends
		// up at a quarter strength.
		ImGui::SetNextWindowBgAlpha(0.25f);
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
		ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		ImGui::Begin("##dummy", nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
				ImGuiWindowFlags_NoCollapse);
		ImGui::End();
		ImGui::PopStyleColor();
	}

	// The hints are plain labels with no link to the input code. A key changed in
	// HandleGameListShortcuts, or in the launch options test of the grid and the list, has to be
	// changed here too. On the keyboard F1 changes the view, F2 opens the settings, F3 the launch
	// options, F4 the cover downloader, and F5 refreshes.
	void SetGameListFooterHints()
	{
		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
			// Two separate swaps: this one trades the icons of Start Game and Back, the next those
			// of Change View and Launch Options. With confirm swapped, Start Game shows icon 1 and
			// Back icon 0.
			const bool swap_confirm = ImGuiCompat::GetNavSwapGamepadButtons();
			const bool swap_north_west = ImGuiManager::IsGamepadNorthWestSwapped();
			ImGuiFullscreen::SetFullscreenFooterHints({{icons[5], Tr("Select Game")}, {icons[7], Tr("Cover Downloader")},
				{icons[8], Tr("Settings")}, {"\u21B2", Tr("Refresh List")},
				{icons[swap_north_west ? 2 : 3], Tr("Change View")}, {icons[swap_north_west ? 3 : 2], Tr("Launch Options")},
				{icons[swap_confirm ? 1 : 0], Tr("Start Game")}, {icons[swap_confirm ? 0 : 1], Tr("Back")}});
		}
		else
		{
			ImGuiFullscreen::SetFullscreenFooterHints({{"\u23F5\u23F7\u23F4\u23F6", Tr("Select Game")},
				{"\u2460", Tr("Change View")}, {"\u2461", Tr("Settings")}, {"\u2462", Tr("Launch Options")},
				{"\u2463", Tr("Cover Downloader")}, {"\u2464", Tr("Refresh List")}, {"\u242E", Tr("Start Game")},
				{"\u242F", Tr("Back")}});
		}
	}

	// The type icon of an entry without a cover, rendered square.
	GSTexture* EntryTypeIcon(const GameList::Entry* entry, float side, uint8_t fit)
	{
		// Only a bare ELF gets the system icon; each other entry type is shown as a disc.
		const char* const path = (entry->type == GameList::EntryType::ELF) ? "fullscreenui/applications-system.svg" :
																			 "fullscreenui/media-cdrom.svg";
		return ImGuiFullscreen::GetCachedSvgTexture(path, ImVec2(side, side), fit);
	}

	// Draws `text` whole (a "##" in a title is shown) in the current ImGui font (the pair pushed) into
	// the rectangle, clipped to it.
	void DrawGameListClippedText(const ImVec2& min, const ImVec2& max, const std::string& text)
	{
		ImGui::RenderTextClippedEx(ImGui::GetWindowDrawList(), min, max, text.c_str(), text.c_str() + text.size(),
			nullptr, ImVec2(0.0f, 0.0f), nullptr);
	}

	// A line of the information panel, centred in `width`.
	void DrawInfoPanelCentredText(const std::string& text, const ImGuiFullscreen::FontPair& font, float width)
	{
		// Measured with the font passed in but drawn with the one pushed, so the caller has to
		// push the same font or the line is off centre. With a width of 530 and a text of 200 the
		// line starts at 165. A text wider than the panel would start left of it, which is why the
		// title is shortened beforehand.
		const float text_width = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, text.c_str(), text.c_str() + text.size()).x;
		ImGui::SetCursorPosX((width - text_width) * 0.5f);
		ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
	}

	// Writes the panel's text from top to bottom at the cursor set by DrawGameList. The height
	// reserved there counts a title, a serial, a gap of 12 and seven body lines, so a line added
	// or removed here needs that sum changed as well, or the text runs out of the panel.
	void DrawInfoPanelText(const GameList::Entry* entry, float width)
	{
		using ImGuiFullscreen::BodyFont;
		using ImGuiFullscreen::TitleFont;
		if (!entry)
		{
			ImGuiFullscreenText::PushFont(TitleFont);
			DrawInfoPanelCentredText(TrString("No Game Selected"), TitleFont, width);
			ImGuiFullscreenText::PopFont();
			return;
		}

		ImGuiFullscreenText::PushFont(TitleFont);
		DrawInfoPanelCentredText(Internal::EllipsiseForWidth(EntryDisplayTitle(entry), TitleFont, width), TitleFont, width);
		ImGuiFullscreenText::PopFont();

		ImGuiFullscreenText::PushFont(BodyFont);
		DrawInfoPanelCentredText(entry->serial, BodyFont, width);
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(12.0f));

		// The format strings are translations, known only at run time, hence fmt::runtime. A
		// translation has to keep placeholders that fit the argument, since fmt throws on a bad
		// format instead of failing the build.
		const std::string file = fmt::format(fmt::runtime(Tr("File: {}")), Path::GetFileName(entry->path));
		ImGui::TextUnformatted(file.c_str(), file.c_str() + file.size());
		// Padded with zeros to eight digits: 0x1A2B is shown as 00001A2B.
		const std::string crc = fmt::format(fmt::runtime(Tr("CRC: {:08X}")), entry->crc);
		ImGui::TextUnformatted(crc.c_str(), crc.c_str() + crc.size());

		ImGui::TextUnformatted(Tr("Region: "));
		// Keeps the label, the image and the text in brackets on one line. Without it each would
		// take a line of its own and exceed the reserved height.
		ImGui::SameLine();
		const ImVec2 flag_size = LayoutScale(23.0f, 16.0f);
		DrawSvgTexture(ImGuiFullscreen::GetCachedSvgTextureAsync(
						   fmt::format("icons/flags/{}.svg", GameList::RegionToFlagCode(entry->region)), flag_size,
						   ImGuiFullscreen::SvgFitFit),
			flag_size);
		ImGui::SameLine();
		ImGui::Text(" (%s)", GameList::RegionToString(entry->region, true));

		ImGui::TextUnformatted(Tr("Compatibility: "));
		ImGui::SameLine();
		const uint32_t rating = static_cast<uint32_t>(entry->compatibility);
		// Ratings 1 to 6 map to star images 0 to 5, so a rating of 5 uses index 4. Any other
		// value, zero included, shows the text alone and never indexes the array.
		if (rating >= 1 && rating <= 6)
		{
			// A star image that failed to load draws nothing.
			DrawSvgTexture(State().images.star_textures[rating - 1].get(), LayoutScale(64.0f, 16.0f));
			ImGui::SameLine();
		}
		ImGui::Text(" (%s)", GameList::EntryCompatibilityRatingToString(entry->compatibility, true));

		const std::string played = fmt::format(
			fmt::runtime(Tr("Time Played: {}")), GameList::FormatDuration(entry->total_played_time, false));
		ImGui::TextUnformatted(played.c_str(), played.c_str() + played.size());
		const std::string last =
			fmt::format(fmt::runtime(Tr("Last Played: {}")), GameList::FormatDate(entry->last_played_time));
		ImGui::TextUnformatted(last.c_str(), last.c_str() + last.size());
		// Bytes divided by 1024 * 1024: 734003200 bytes are shown as 700.00 MB.
		const std::string size = fmt::format(
			fmt::runtime(Tr("Size: {:.2f} MB")), static_cast<float>(entry->total_size) / 1048576.0f);
		ImGui::TextUnformatted(size.c_str(), size.c_str() + size.size());
		ImGuiFullscreenText::PopFont();
	}
} // namespace

// --- Window ---------------------------------------------------------------------------------------------

void FullscreenUI::DrawGameListWindow()
{
	// Held by a named variable until the function returns. The sorted list holds bare pointers
	// into the game list, and the views below follow them.
	auto game_list_lock = GameList::GetLock();
	// Must come before any drawing: after a rescan the old pointers may no longer be valid, and
	// this is where they are replaced.
	SortGameListIfChanged();

	const float heading_height = GameListHeadingHeight();
	DrawGameListHeading(heading_height);
	// Runs after the heading and before the view is chosen, so a switch made by button or by key
	// takes effect in this same frame.
	HandleGameListShortcuts();

	if (IsGameListView())
		DrawGameList(heading_height);
	else
		DrawGameGrid(heading_height);

	DrawGameListVeil();
	SetGameListFooterHints();
}

// --- Display order --------------------------------------------------------------------------------------

bool FullscreenUI::CompareGameListEntries(int32_t key, bool reverse, const GameList::Entry* a, const GameList::Entry* b)
{
	int result = 0;
	switch (static_cast<GameListSortKey>(key))
	{
		case GameListSortKey::Type:
			result = CompareForSort(static_cast<int32_t>(a->type), static_cast<int32_t>(b->type));
			break;
		case GameListSortKey::Serial:
			result = a->serial.compare(b->serial);
			break;
		// Leaves the result at 0 on purpose, so the sort names below decide. An unknown key from
		// the settings takes the same route through the default case.
		case GameListSortKey::Title:
			break;
		case GameListSortKey::FileTitle:
			result = CompareFileTitles(Path::GetFileTitle(a->path), Path::GetFileTitle(b->path));
			break;
		case GameListSortKey::CRC:
			result = CompareForSort(a->crc, b->crc);
			break;
		case GameListSortKey::TimePlayed:
			result = CompareForSort(a->total_played_time, b->total_played_time);
			break;
		// The arguments are swapped: with `a` played at 200 and `b` at 100 this compares 100 with
		// 200, gives -1 and puts `a` first. An entry with a time of 0 goes to the end, or to the
		// front when reversed.
		case GameListSortKey::LastPlayed:
			// The most recent first.
			result = CompareForSort(b->last_played_time, a->last_played_time);
			break;
		case GameListSortKey::Size:
			result = CompareForSort(a->total_size, b->total_size);
			break;
		default:
			break;
	}
	if (result == 0)
		result = a->GetSortName(State().settings.prefer_english_titles).compare(b->GetSortName(State().settings.prefer_english_titles));
	// Equal entries give false in both directions. Returning the negated result for reverse would
	// claim that each of two equal entries goes before the other, which std::stable_sort does not
	// allow.
	return reverse ? (result > 0) : (result < 0);
}

// Called each frame. It compares the settings and all the entries with the last sort and returns
// early if nothing differs; otherwise it rebuilds the pointers and the snapshot together. Call it
// with the game-list lock held.
void FullscreenUI::SortGameListIfChanged()
{
	const int32_t key = Host::GetBaseIntSettingValue("UI", "FullscreenUIGameSort", 0);
	const bool reverse = Host::GetBaseBoolSettingValue("UI", "FullscreenUIGameSortReverse", false);
	const uint32_t count = GameList::CountEntries();

	// The size test also protects the loop below, which indexes the snapshot by list position and
	// runs only while this is still true.
	bool unchanged = key == s_game_list_sort_key && reverse == s_game_list_sort_reverse &&
					 State().settings.prefer_english_titles == s_game_list_sort_english && s_game_list_snapshot.size() == count;
	for (uint32_t i = 0; unchanged && i < count; i++)
		unchanged = s_game_list_snapshot[i].Matches(GameList::GetEntryAt(i));
	if (unchanged)
		return;

	s_game_list_sort_key = key;
	s_game_list_sort_reverse = reverse;
	s_game_list_sort_english = State().settings.prefer_english_titles;
	s_game_list_snapshot.clear();
	s_game_list_snapshot.reserve(count);
	State().game_list.sorted.resize(count);
	for (uint32_t i = 0; i < count; i++)
	{
		// Filled in list order and copied to the snapshot before the sort, because the next check
		// compares the snapshot with the list index by index, not with the display order.
		State().game_list.sorted[i] = GameList::GetEntryAt(i);
		s_game_list_snapshot.emplace_back(State().game_list.sorted[i]);
	}
	// Stable, so entries that tie on both the key and the sort name keep their list order instead
	// of trading places between sorts.
	std::stable_sort(State().game_list.sorted.begin(), State().game_list.sorted.end(),
		[key, reverse](const GameList::Entry* a, const GameList::Entry* b) {
			return CompareGameListEntries(key, reverse, a, b);
		});
	// Goes up only when the order was rebuilt, not on each call.
	State().game_list.sort_count++;
}

// The pointers and the snapshot go together: with the snapshot empty, the next
// SortGameListIfChanged finds a different count and builds the order afresh. If only the pointers
// were cleared, an unchanged list would pass the check and stay blank.
void FullscreenUI::ClearGameListWindowState()
{
	State().game_list.sorted.clear();
	s_game_list_snapshot.clear();
	s_cover_image_map.clear();
}

// --- Grid -------------------------------------------------------------------------------------------------

void FullscreenUI::DrawGameGrid(float heading_height)
{
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	if (!ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, heading_height),
			ImVec2(display.x, display.y - heading_height - LayoutScale(ImGuiFullscreen::LAYOUT_FOOTER_HEIGHT)),
			"game_grid", ImGuiFullscreen::Palette::Window, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		ImGuiFullscreen::EndFullscreenWindow();
		return;
	}

	if (GameListWantsBack())
	{
		State().windows.main_window = MainWindowType::Landing;
		QueueWindowChange();
	}

	ImGuiFullscreen::ResetFocusHere();
	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	const ImVec2 padding = ImGui::GetStyle().FramePadding;
	// The distance from one cell's left edge to the next. The gap is part of it, so a cell is 236
	// units wide and the image loses the frame padding on both sides of that.
	const float pitch = LayoutScale(256.0f);
	const float spacing = LayoutScale(20.0f);
	const float item_width = pitch - spacing;
	const float image_width = item_width - 2.0f * padding.x;
	const float image_height = image_width * 1.33f;
	const float title_gap = LayoutScale(10.0f);
	const float item_height = 2.0f * padding.y + image_height + title_gap + LayoutScale(14.0f);
	const float window_width = ImGui::GetWindowWidth();
	// At least one column, even when the window is narrower than a cell, so the row logic has no
	// zero to deal with. With a pitch of 256 pixels, a window of 1400 holds 5 columns, and the 120
	// left over are split so that the first starts at 60.
	const int per_row = std::max(1, static_cast<int>(std::floor(window_width / pitch)));
	const float start_x = (window_width - static_cast<float>(per_row) * pitch) * 0.5f;
	const bool show_titles = Host::GetBaseBoolSettingValue("UI", "FullscreenUIShowGameGridTitles", true);

	int column = 0;
	for (const GameList::Entry* entry : State().game_list.sorted)
	{
		if (window->SkipItems)
			break;

		// The row is full, so this entry starts the next one. The column becomes 1 and not 0
		// because this entry already takes the first place. With 5 per row, the sixth entry comes
		// here and the seventh is placed at column 1.
		if (column == per_row)
		{
			ImGui::SetCursorPosX(start_x);
			ImGui::SetCursorPosY(ImGui::GetCursorPosY() + spacing);
			column = 1;
		}
		else
		{
			if (column == 0)
				ImGui::SetCursorPosX(start_x);
			else
				ImGui::SameLine(start_x + static_cast<float>(column) * pitch);
			column++;
		}

		// Hashed from the path, so a cell keeps its identity, and with it focus and a held button,
		// when a new sort moves it. Titles would clash for two copies of one game.
		const ImGuiID id = window->GetID(entry->path.c_str(), entry->path.c_str() + entry->path.size());
		const ImVec2 pos = window->DC.CursorPos;
		const ImRect bb(pos, ImVec2(pos.x + item_width, pos.y + item_height));
		// The space is claimed before the visibility test. Cells scrolled out of view then still
		// count for the layout and the scroll range, while the `continue` below spares them the
		// cover lookup and drawing.
		ImGui::ItemSize(bb.GetSize());
		if (!ImGui::ItemAdd(bb, id))
			continue;

		bool hovered, held;
		const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
		if (hovered)
		{
			// Makes the border pulse with time. The factor 1.1 with the cap at 1 holds it at full
			// strength for a moment at each peak instead of just touching it.
			const float alpha = std::min(1.0f, std::abs(std::sin(static_cast<float>(ImGui::GetTime()) * 0.75f) * 1.1f));
			ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetColorU32(ImGuiCol_Border, alpha));
			ImGuiFullscreen::DrawMenuButtonFrame(bb.Min, bb.Max,
				ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, 0.7f), true, LayoutScale(6.0f));
			ImGui::PopStyleColor();
		}

		const ImRect inner(ImVec2(bb.Min.x + padding.x, bb.Min.y + padding.y), ImVec2(bb.Max.x - padding.x, bb.Max.y - padding.y));
		// Draws straight to the draw list and submits no ImGui item, so the cell is still the last
		// item when IsItemClicked is asked further down.
		DrawCoverOrTypeIcon(entry, ImGui::GetWindowDrawList(), inner.Min,
			ImVec2(inner.Min.x + image_width, inner.Min.y + image_height));

		std::string title;
		if (show_titles)
		{
			// What is left of the cell below the image and its gap, 14 units high. The item height
			// above includes this strip even when titles are hidden, so the setting does not move
			// the rows.
			const ImRect title_bb(ImVec2(inner.Min.x, inner.Min.y + image_height + title_gap), inner.Max);
			title = Internal::EllipsiseForWidth(EntryDisplayTitle(entry), ImGuiFullscreen::BodyFont, title_bb.GetWidth());
			ImGuiFullscreenText::PushFont(ImGuiFullscreen::BodyFont);
			ImGuiFullscreen::RenderAlignedTextClipped(title_bb.Min, title_bb.Max, title.c_str(),
				title.c_str() + title.size(), nullptr, ImVec2(0.5f, 0.0f), &title_bb);
			ImGuiFullscreenText::PopFont();
		}

		if (pressed)
		{
			StartGameListEntry(entry);
		}
		else if (hovered && (ImGui::IsItemClicked(ImGuiMouseButton_Right) ||
								GameListKeyPressed(ImGuiCompatKey::GamepadFaceLeft) || GameListKeyPressed(ImGuiCompatKey::F3)))
		{
			HandleGameListOptions(entry);
		}
	}

	ImGuiFullscreen::EndMenuButtons();
	ImGuiFullscreen::EndFullscreenWindow();
}

// --- List and information panel ---------------------------------------------------------------------

void FullscreenUI::DrawGameList(float heading_height)
{
	using ImGuiFullscreen::BodyFont;
	using ImGuiFullscreen::TitleFont;

	// Popped on both ways out, the early return included, to keep ImGui's style stack balanced.
	ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGuiFullscreen::Palette::Window);
	if (!ImGuiFullscreen::BeginFullscreenColumns(nullptr, heading_height, true, true))
	{
		ImGuiFullscreen::EndFullscreenColumns();
		ImGui::PopStyleColor();
		return;
	}

	if (GameListWantsBack())
	{
		State().windows.main_window = MainWindowType::Landing;
		QueueWindowChange();
	}

	// Set by the rows and read by the information panel later in the same frame, so the list
	// column has to be drawn first. It stays null when no row is hovered, and the panel then shows
	// its placeholder.
	const GameList::Entry* selected = nullptr;
	bool selected_right_clicked = false;
	// The negative end is taken from the right edge: the list gets everything but the last 530
	// units, which the panel below takes with the same number.
	if (ImGuiFullscreen::BeginFullscreenColumnWindow(0.0f, -530.0f, "game_list_entries", ImGuiFullscreen::Palette::Window))
	{
		ImGuiFullscreen::ResetFocusHere();
		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		const float title_height = std::ceil(ImGuiFullscreenText::LineHeight(TitleFont));
		for (const GameList::Entry* entry : State().game_list.sorted)
		{
			bool visible, hovered;
			ImVec2 min, max;
			const bool pressed = ImGuiFullscreen::MenuButtonFrameWithBounds(
				entry->path.c_str(), true, 50.0f, &visible, &hovered, &min, &max, 0, 0.7f);
			// A row out of view has its place in the layout already, so the text and the cover
			// lookup can be skipped.
			if (!visible)
				continue;

			// Serial, region and file name joined by dashes. An entry without a serial starts with
			// the region, so the line has no stray dash in front.
			std::string summary = entry->serial.empty() ?
									  fmt::format("{} - ", GameList::RegionToString(entry->region, true)) :
									  fmt::format("{} - {} - ", entry->serial, GameList::RegionToString(entry->region, true));
			summary.append(Path::GetFileName(entry->path));

			// The cover box is as high as the 50-unit row, and 34 wide for the usual upright
			// shape. The text starts 15 units to the right of it, whatever the real shape of the
			// cover.
			const ImVec2 cover_max(min.x + LayoutScale(34.0f), min.y + LayoutScale(50.0f));
			DrawCoverOrTypeIcon(entry, ImGui::GetWindowDrawList(), min, cover_max);

			const float text_x = min.x + LayoutScale(34.0f) + LayoutScale(15.0f);
			const float summary_y = min.y + title_height + LayoutScale(4.0f);
			ImGuiFullscreenText::PushFont(TitleFont);
			DrawGameListClippedText(ImVec2(text_x, min.y), ImVec2(max.x, summary_y), EntryDisplayTitle(entry));
			ImGuiFullscreenText::PopFont();
			if (!summary.empty())
			{
				ImGuiFullscreenText::PushFont(BodyFont);
				DrawGameListClippedText(ImVec2(text_x, summary_y), max, summary);
				ImGuiFullscreenText::PopFont();
			}

			if (pressed)
				StartGameListEntry(entry);

			if (hovered)
			{
				selected = entry;
				// Asked while this row is still the last item. After the loop the answer would be
				// for another row, so it is kept for the test below.
				selected_right_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
			}
		}
		ImGuiFullscreen::EndMenuButtons();

		// Once a frame, for the row under the pointer or the navigation cursor.
		if (selected &&
			(selected_right_clicked || GameListKeyPressed(ImGuiCompatKey::GamepadFaceLeft) || GameListKeyPressed(ImGuiCompatKey::F3)))
		{
			HandleGameListOptions(selected);
		}
	}
	ImGuiFullscreen::EndFullscreenColumnWindow();

	if (ImGuiFullscreen::BeginFullscreenColumnWindow(-530.0f, 0.0f, "game_list_info", ImGuiFullscreen::Palette::AccentDark))
	{
		const ImGuiStyle& style = ImGui::GetStyle();
		ImGuiWindow* const window = ImGui::GetCurrentWindow();
		const float usable_height = std::floor(window->InnerRect.GetHeight() - 2.0f * style.WindowPadding.y);
		// The room DrawInfoPanelText needs: seven body lines of 14 with 8 between, a title of 22,
		// a serial of 14 and the gap of 12, plus 12 spare. At a scale of 1 that is 154 + 64 + 12 =
		// 230.
		const float text_height = 7.0f * (LayoutScale(14.0f) + LayoutScale(8.0f)) +
								  (LayoutScale(22.0f) + LayoutScale(8.0f) + LayoutScale(14.0f) + LayoutScale(8.0f) +
									  LayoutScale(12.0f)) +
								  LayoutScale(12.0f);
		// The cover gives way to the text. At a scale of 1, a usable height of 600 leaves 600 -
		// 230 - 40 = 330 for the box, below its limit of 400.
		const ImVec2 box(LayoutScale(275.0f),
			std::min(LayoutScale(400.0f), usable_height - text_height - 2.0f * LayoutScale(20.0f)));
		ImGui::SetCursorPos(ImVec2(LayoutScale(128.0f), LayoutScale(20.0f)));
		if (selected)
		{
			DrawCoverOrTypeIconAtCursor(selected, box);
		}
		else
		{
			const float side = std::min(box.x, box.y);
			GSTexture* const icon =
				ImGuiFullscreen::GetCachedSvgTexture("fullscreenui/media-cdrom.svg", ImVec2(side, side), 0);
			const ImVec2 cursor = ImGui::GetCursorPos();
			const ImRect placed = ImGuiFullscreen::CenterImageInSize(box, ImVec2(side, side), false);
			ImGui::SetCursorPos(ImVec2(cursor.x + placed.Min.x, cursor.y + placed.Min.y));
			DrawSvgTexture(icon, placed.GetSize());
			// Goes back to the box's corner and claims the whole box, so the layout is the same
			// whatever size the icon inside it has.
			ImGui::SetCursorPos(cursor);
			ImGui::Dummy(box);
		}

		ImGuiFullscreen::PushPrimaryColor();
		// One margin above the box and one below: with a box 330 high the text starts at 370, and
		// its 230 units end at 600.
		ImGui::SetCursorPos(ImVec2(LayoutScale(50.0f), 2.0f * LayoutScale(20.0f) + box.y));
		// The 8 between lines is the same 8 counted in text_height above.
		ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, LayoutScale(8.0f)));
		ImGui::PushTextWrapPos(LayoutScale(490.0f));
		ImGui::BeginGroup();
		DrawInfoPanelText(selected, window->WorkRect.GetWidth());
		ImGui::EndGroup();
		ImGui::PopTextWrapPos();
		ImGui::PopStyleVar();
		ImGuiFullscreen::PopPrimaryColor();
	}
	ImGuiFullscreen::EndFullscreenColumnWindow();

	ImGuiFullscreen::EndFullscreenColumns();
	ImGui::PopStyleColor();
}

// --- Covers --------------------------------------------------------------------------------------------

GSTexture* FullscreenUI::GetCoverForEntry(const GameList::Entry* entry)
{
	auto it = s_cover_image_map.find(entry->path);
	if (it == s_cover_image_map.end())
		it = s_cover_image_map.emplace(entry->path, GameList::FindCoverImagePath(entry)).first;
	if (it->second.empty())
		return nullptr;
	return ImGuiFullscreen::GetCachedTextureAsync(it->second);
}

// Forgets the failed searches as well as the paths found. Until this is called, a cover added for
// an entry that had none stays unseen.
void FullscreenUI::InvalidateCoverCache()
{
	s_cover_image_map.clear();
}

// For drawing at a fixed place, as in grid cells and list rows: it neither moves the cursor nor
// adds an item. The image is centred in the box with its proportions kept.
void FullscreenUI::DrawCoverOrTypeIcon(const GameList::Entry* entry, ImDrawList* draw_list, const ImVec2& min, const ImVec2& max)
{
	const ImRect box(min, max);
	if (GSTexture* const cover = GetCoverForEntry(entry))
	{
		const ImRect placed = ImGuiFullscreen::CenterImageInRect(box,
			ImVec2(static_cast<float>(ImGuiFullscreen::GetTextureWidth(cover)),
				static_cast<float>(ImGuiFullscreen::GetTextureHeight(cover))),
			false);
		draw_list->AddImage(ImGuiFullscreen::GetTextureHandle(cover), placed.Min, placed.Max, ImVec2(0.0f, 0.0f),
			ImVec2(1.0f, 1.0f), IM_COL32(255, 255, 255, 255));
		return;
	}

	// The icon is square, so the shorter side sets its size: a list box of 34 by 50 gets a 34 by
	// 34 icon, centred in the height.
	const float side = std::min(box.GetWidth(), box.GetHeight());
	const ImRect square = ImGuiFullscreen::CenterImageInRect(box, ImVec2(side, side), false);
	DrawListSvgTexture(draw_list, EntryTypeIcon(entry, side, ImGuiFullscreen::SvgFitFit), square.Min, square.Max);
}

// The counterpart of DrawCoverOrTypeIcon for a normal ImGui layout: it draws at the cursor and
// takes up exactly `size`.
void FullscreenUI::DrawCoverOrTypeIconAtCursor(const GameList::Entry* entry, const ImVec2& size)
{
	const ImVec2 cursor = ImGui::GetCursorPos();
	if (GSTexture* const cover = GetCoverForEntry(entry))
	{
		const ImRect placed = ImGuiFullscreen::CenterImageInSize(size,
			ImVec2(static_cast<float>(ImGuiFullscreen::GetTextureWidth(cover)),
				static_cast<float>(ImGuiFullscreen::GetTextureHeight(cover))),
			false);
		ImGui::SetCursorPos(ImVec2(cursor.x + placed.Min.x, cursor.y + placed.Min.y));
		ImGui::Image(ImGuiFullscreen::GetTextureHandle(cover), placed.GetSize(), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
	}
	else
	{
		const float side = std::min(size.x, size.y);
		const ImRect placed = ImGuiFullscreen::CenterImageInSize(size, ImVec2(side, side), false);
		ImGui::SetCursorPos(ImVec2(cursor.x + placed.Min.x, cursor.y + placed.Min.y));
		DrawSvgTexture(EntryTypeIcon(entry, side, 0), placed.GetSize());
	}
	// Drawing the image moved the cursor by the image's own size. Going back and claiming the full
	// size makes a wide cover, a tall one and an icon all leave the layout at the same point.
	ImGui::SetCursorPos(cursor);
	ImGui::Dummy(size);
}

// --- Launch options ---------------------------------------------------------------------------------------

void FullscreenUI::HandleGameListOptions(const GameList::Entry* entry)
{
	const auto option = [](const char* glyph, const char* label) {
		return std::make_pair(fmt::format("{} {}", glyph, Tr(label)), false);
	};
	const std::time_t played_time = GameList::GetPlayedTimeForSerial(entry->serial);
	// The position of an option is the index the callback switches on, so the order here and the
	// case numbers change together.
	ImGuiFullscreen::ChoiceDialogOptions options = {
		option("\uF0AD", "Game Properties"),
		option("\uF04B", "Resume Game"),
		option("\uF0E2", "Load State"),
		option("\u2605", "Default Boot"),
		option("\uF050", "Fast Boot"),
		option("\uF51F", "Full Boot"),
	};
	// Only offered when there is time to reset. This shifts Close Menu: it is index 7 with this
	// option and index 6 without it.
	if (played_time != 0)
		options.push_back(option("\uF2F2", "Reset Play Time"));
	options.push_back(option("\uF2D3", "Close Menu"));

	// Looked up once, as the menu opens, and kept for the callback. Slot -1 is the resume state.
	const bool has_resume_state = VMManager::HasSaveStateInSlot(entry->serial.c_str(), entry->crc, -1);
	Widgets().OpenChoiceDialog(EntryDisplayTitle(entry), false, std::move(options),
		[path = entry->path, serial = entry->serial, title = entry->title, played_time, has_resume_state](
			int32_t index, const std::string&, bool) {
			switch (index)
			{
				case 0:
					SwitchToGameSettingsForPath(path);
					break;
				case 1:
					// Without a resume state this is an ordinary start, the same as Default Boot,
					// not an error.
					DoStartPath(path, has_resume_state ? std::optional<int32_t>(-1) : std::nullopt);
					break;
				case 2:
					OpenStateListForGame(path);
					break;
				case 3:
					// Gives no boot choice, so the default applies. The next two cases force it
					// with true for fast and false for full.
					DoStartPath(path);
					break;
				case 4:
					DoStartPath(path, std::nullopt, true);
					break;
				case 5:
					DoStartPath(path, std::nullopt, false);
					break;
				case 6:
					// With no play time, index 6 is Close Menu, so it only needs to fall out to
					// the close call below.
					if (played_time == 0)
						break;
					// An irreversible loss: "No" is the default button.
					Widgets().OpenConfirmMessageDialog(fmt::format("\uF2F2 {}", Tr("Confirm Reset")),
						fmt::format(fmt::runtime(Tr("Are you sure you want to reset the play time for '{}' ({})?\n\nYour "
													"current play time is {}.\n\nThis action cannot be undone.")),
							title.empty() ? TrString("empty title") : title, serial.empty() ? TrString("no serial") : serial,
							GameList::FormatDuration(played_time, true)),
						[serial](bool yes) {
							if (yes)
								GameList::ResetPlayedTimeForSerial(serial);
						},
						false, "\uF00C Yes", "\uF00D No");
					break;
				default:
					break;
			}
			// Reached from each case, so a choice with no action of its own, such as Close Menu,
			// still closes the menu.
			Widgets().CloseChoiceDialog();
		});
}

// --- Clipboard ----------------------------------------------------------------------------------------------

void FullscreenUI::CopyTextToClipboard(std::string message, std::string_view text)
{
	if (Host::CopyTextToClipboard(text))
		Widgets().ShowToast("\uF328", std::move(message), 10.0f);
	else
		Widgets().ShowToast("\uF071", TrString("Failed to copy text to clipboard."), 10.0f);
}

// --- What tests look at ------------------------------------------------------------------------------------

std::string FullscreenUI::Internal::EllipsiseForWidth(const std::string& text, const std::pair<ImFont*, float>& font, float width)
{
	const auto measure = [&font](const char* begin, const char* end) {
		return ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, begin, end).x;
	};
	const char* const begin = text.c_str();
	const char* const end = begin + text.size();
	if (measure(begin, end) <= width)
		return text;

	// The widest leading part, cut between characters, that leaves room for the ellipsis. Widths
	// grow with the length, so the cut is searched by halving.
	const float room = width - measure(TITLE_ELLIPSIS, TITLE_ELLIPSIS + std::strlen(TITLE_ELLIPSIS));
	std::vector<size_t> cuts;
	for (size_t i = 0; i <= text.size(); i++)
	{
		if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
			cuts.push_back(i);
	}
	size_t low = 0;
	size_t high = cuts.size() - 1;
	while (low < high)
	{
		// Rounded up, so that `low = mid` makes progress; rounded down, low 2 and high 3 would
		// give 2 for ever. With four characters of width 10 and room for 25, mid 2 fits (20), mid
		// 3 does not (30), and the search ends at two characters.
		const size_t mid = (low + high + 1) / 2;
		if (measure(begin, begin + cuts[mid]) <= room)
			low = mid;
		else
			high = mid - 1;
	}
	return text.substr(0, cuts[low]).append(TITLE_ELLIPSIS);
}
