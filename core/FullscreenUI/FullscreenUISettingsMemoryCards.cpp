// The memory-card settings page: creating cards, the card folder, the folder-card filter, and for each
// of the two console slots its switch, its card and ejecting it. The page only edits settings: a card
// is opened or closed when the settings are applied. Creating a card is a chain of dialogs (name,
// kind, compression) that ends in DoCreateMemoryCard.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using namespace FullscreenUI;

	// OpenCardChoice indexes this table with the numeric value of a card's MemoryCardFileType, so
	// the order has to follow that enum. Entry 0 doubles as the label for a value past the end.
	// The strings are untranslated and go through Tr when a row is built.
	constexpr std::array<const char*, 6> MEMORY_CARD_FILE_KIND_NAMES = {
		"Unknown", "PS2 (8MB)", "PS2 (16MB)", "PS2 (32MB)", "PS2 (64MB)", "PS1"};

	std::string CardRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}

	void ShowCardToast(const char* icon, std::string message)
	{
		Widgets().ShowToast(icon, std::move(message), 10.0f);
	}

	// The slot's switch in effect: the game's own value when its file holds the key, else the base
	// layer's (on when absent).
	bool IsCardSlotEnabled(SettingsInterface* si, const char* key)
	{
		bool value = true;
		if (IsEditingGameSettings(si) && si->GetBoolValue("MemoryCards", key, &value))
			return value;
		// Set again because the failed lookup above may have changed value, and the base layer's
		// read needs true as its starting point when the key is absent there too.
		value = true;
		Host::Internal::GetBaseSettingsLayer()->GetBoolValue("MemoryCards", key, &value);
		return value;
	}

	// Builds two lists in step: options holds the rows shown, names the file name behind each row.
	// When a game's settings are edited, options has one extra row at the front with no entry in
	// names, and the callback has to allow for that shift.
	void OpenCardChoice(SettingsInterface* si, uint32_t slot, const std::string& heading,
		const std::optional<std::string>& current)
	{
		const bool game = IsEditingGameSettings(si);
		ImGuiFullscreen::ChoiceDialogOptions options;
		std::vector<std::string> names;
		if (game)
			options.emplace_back(Tr("Use Global Setting"), !current.has_value());
		// An ejected slot is stored as an empty string. It gets no "(Current)" row, and since
		// current still has a value, the global row is not ticked either, so the dialog opens with
		// nothing marked.
		if (current.has_value() && !current->empty())
		{
			options.emplace_back(fmt::format(fmt::runtime(Tr("{} (Current)")), *current), true);
			names.push_back(*current);
		}
		for (MemoryCardInfo& card : FileMcd_GetAvailableCards(game))
		{
			if (card.type == MemoryCardType::Folder)
			{
				options.emplace_back(fmt::format(fmt::runtime(Tr("{} (Folder)")), card.name), false);
			}
			else
			{
				// An unexpected type must not index past the table: with six names, a value of 5
				// reads "PS1", while 6 falls back to entry 0, "Unknown".
				const size_t kind = static_cast<size_t>(card.file_type);
				options.emplace_back(fmt::format("{} ({})", card.name,
										 Tr(MEMORY_CARD_FILE_KIND_NAMES[kind < MEMORY_CARD_FILE_KIND_NAMES.size() ? kind : 0])),
					false);
			}
			// The name is moved out only after the row text has been formatted from it; the other
			// way round the row would show an emptied string.
			names.push_back(std::move(card.name));
		}

		// The callback runs after this function has returned, so it owns its names and key. It
		// keeps the game flag instead of si and looks the store up again under the lock.
		Widgets().OpenChoiceDialog(heading, false, std::move(options),
			[game, names = std::move(names), key = fmt::format("Slot{}_Filename", slot + 1)](
				int32_t index, const std::string&, bool) {
				if (index < 0)
					return;
				{
					auto lock = Host::GetSettingsLock();
					SettingsInterface* const si = GetEditingSettingsInterface(game);
					if (game && index == 0)
					{
						// Removing the key, as opposed to storing some value, is what makes the
						// game follow the base layer again.
						si->DeleteValue("MemoryCards", key.c_str());
					}
					else
					{
						// Undoes the shift of the extra row. With a game's settings, row 1 is
						// names[0] and row 3 is names[2]; with the base settings the row number is
						// the position itself.
						const size_t pos = static_cast<size_t>(game ? index - 1 : index);
						if (pos < names.size())
							si->SetStringValue("MemoryCards", key.c_str(), names[pos].c_str());
					}
					SetSettingsChanged(si);
				}
				// Runs after the inner block has released the settings lock, and last, because
				// names and key belong to the callback that the dialog holds.
				Widgets().CloseChoiceDialog();
			});
	}

	// Works on the names in effect: the edited layer's own, else the base layer's, else the slot's
	// default. Both results are written to the edited layer, so a game that inherited a name gets
	// its own copy. If the game sets only slot 1 to A.ps2 and the base has B.ps2 in slot 2, the
	// game ends up with B.ps2 in slot 1 and A.ps2 in slot 2.
	void SwapMemoryCards(SettingsInterface* si)
	{
		std::string first;
		if (!si->GetStringValue("MemoryCards", "Slot1_Filename", &first))
			first = Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename", FileMcd_GetDefaultName(0).c_str());
		std::string second;
		if (!si->GetStringValue("MemoryCards", "Slot2_Filename", &second))
			second = Host::GetBaseStringSettingValue("MemoryCards", "Slot2_Filename", FileMcd_GetDefaultName(1).c_str());

		// An empty name means the slot was ejected. Returning here, before either write, leaves
		// both slots as they were.
		if (first.empty() || second.empty())
		{
			ShowCardToast("\uF071", Tr("Both slots must have a card selected to swap."));
			return;
		}
		si->SetStringValue("MemoryCards", "Slot1_Filename", second.c_str());
		si->SetStringValue("MemoryCards", "Slot2_Filename", first.c_str());
		SetSettingsChanged(si);
		ShowCardToast("\uF021", Tr("Swapped Slot 1 and Slot 2 memory cards."));
	}

	// Whatever the folder holds under this name, a card or not (a dangling link too).
	bool MemoryCardEntryExists(const std::string& file_name)
	{
		// With the error_code overload a failed query gives a status and does not throw.
		// symlink_status looks at the link itself, so a link whose target is gone still reports a
		// type and counts as an entry.
		std::error_code ec;
		const std::filesystem::file_status status =
			std::filesystem::symlink_status(Path::Combine(EmuFolders::MemoryCards, file_name), ec);
		return status.type() != std::filesystem::file_type::not_found &&
			   status.type() != std::filesystem::file_type::none;
	}
} // namespace

// Draws the rows and acts on a press in the same pass. The simple edits (swap, eject) are written
// to si straight away, while card creation and card choice open dialogs whose callbacks do the
// work later.
void FullscreenUI::DrawMemoryCardSettingsPage()
{
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	const bool game = IsEditingGameSettings(si);

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Settings and Operations"), true);
	if (Widgets().MenuButton(CardRowTitle("\uE494", "Create Memory Card").c_str(),
			Tr("Creates a new memory card file or folder."), true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
			ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
	{
		OpenMemoryCardCreateDialog();
	}
	DrawFolderSetting(si, CardRowTitle("\uF07C", "Memory Card Directory").c_str(), "Folders", "MemoryCards",
		EmuFolders::MemoryCards);
	DrawToggleSetting(si, CardRowTitle("\uF002", "Folder Memory Card Filter").c_str(),
		Tr("Simulates a larger memory card by filtering saves only to the current game."), "DovOvad",
		"McdFolderAutoManage", true);
	if (Widgets().MenuButton(CardRowTitle("\uF021", "Swap Memory Cards").c_str(),
			Tr("Swaps the selected memory cards in Slot 1 and Slot 2."), true,
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
	{
		SwapMemoryCards(si);
	}

	for (uint32_t slot = 0; slot < 2; slot++)
	{
		const std::string heading = fmt::format(fmt::runtime(Tr("Slot {}")), slot + 1);
		Widgets().MenuHeading(heading.c_str(), true);

		// Slots count from 0 in the code and from 1 in the setting keys and headings: slot 0 uses
		// Slot1_Enable and Slot1_Filename.
		const std::string enable_key = fmt::format("Slot{}_Enable", slot + 1);
		const std::string file_key = fmt::format("Slot{}_Filename", slot + 1);
		// Formatted in two passes. The inner one receives "card_enabled_{}" as an argument, so its
		// braces survive for the outer one to fill with the slot. ImGui hides what follows "##"
		// but uses it for the widget's ID, which keeps the equally titled rows of both slots
		// apart: slot 1 ends in "##card_enabled_1".
		const std::string enable_title =
			fmt::format(fmt::runtime(fmt::format("{} {}##{}", "\u2364", Tr("Memory Card Enabled"), "card_enabled_{}")), slot);
		DrawToggleSetting(si, enable_title.c_str(), Tr("If not set, this card will be considered unplugged."),
			"MemoryCards", enable_key.c_str(), true);

		const bool enabled = IsCardSlotEnabled(si, enable_key.c_str());
		// Three states are told apart here: no value means the game follows the global setting, an
		// empty string means ejected, and anything else is the card's file name. In the base
		// settings a missing key becomes the slot's default name, so the first state occurs for
		// games only.
		std::optional<std::string> current;
		std::string stored;
		if (si->GetStringValue("MemoryCards", file_key.c_str(), &stored))
			current = std::move(stored);
		else if (!game)
			current = FileMcd_GetDefaultName(slot);

		const std::string name_title =
			fmt::format(fmt::runtime(fmt::format("{} {}##{}", "\uF15B", Tr("Card Name"), "card_name_{}")), slot);
		if (Widgets().MenuButtonWithValue(name_title.c_str(),
				Tr("The selected memory card image will be used for this slot."),
				current.has_value() ? current->c_str() : Tr("Use Global Setting"), enabled,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			OpenCardChoice(si, slot, heading, current);
		}

		const std::string eject_title =
			fmt::format(fmt::runtime(fmt::format("{} {}##{}", "\uF052", Tr("Eject Card"), "eject_card_{}")), slot);
		if (Widgets().MenuButton(eject_title.c_str(), Tr("Removes the current card from the slot."), enabled,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			// Stores an empty name and does not delete the key: a missing key would bring back the
			// default card in the base settings, or the global card for a game.
			si->SetStringValue("MemoryCards", file_key.c_str(), "");
			SetSettingsChanged(si);
		}
	}

	ImGuiFullscreen::EndMenuButtons();
}

void FullscreenUI::OpenMemoryCardCreateDialog()
{
	Widgets().OpenInputStringDialog(fmt::format("{} {}", "+", Tr("Create Memory Card")),
		TrString("Enter the name for the new memory card."), std::string(), std::string(),
		[](std::string text) {
			if (text.empty())
				return;
			// Dots are dropped so that the extension added in DoCreateMemoryCard is the only one:
			// "my.card" becomes "mycard" and then "mycard.ps2". A name made of dots alone ends up
			// empty and is refused with a message, whereas an empty entry just returns.
			text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
			if (text.empty())
			{
				ShowCardToast("\uF071", Tr("Memory card name cannot be empty."));
				return;
			}

			struct CardKind
			{
				const char* option;
				MemoryCardType type;
				MemoryCardFileType file_type;
			};
			// The row index of the dialog is the index into this table, so rows and kinds cannot
			// drift apart. Being static, the table can be used in the callback without a capture.
			static constexpr CardKind KINDS[] = {
				{"PS2 (8MB)", MemoryCardType::File, MemoryCardFileType::PS2_8MB},
				{"PS2 (16MB)", MemoryCardType::File, MemoryCardFileType::PS2_16MB},
				{"PS2 (32MB)", MemoryCardType::File, MemoryCardFileType::PS2_32MB},
				{"PS2 (64MB)", MemoryCardType::File, MemoryCardFileType::PS2_64MB},
				{"PS1 (128KB)", MemoryCardType::File, MemoryCardFileType::PS1},
				{"Folder", MemoryCardType::Folder, MemoryCardFileType::Unknown},
			};
			ImGuiFullscreen::ChoiceDialogOptions options;
			for (size_t i = 0; i < std::size(KINDS); i++)
				options.emplace_back(Tr(KINDS[i].option), i == 0);

			Widgets().OpenChoiceDialog(fmt::format("{} {}", "\uF0C7", Tr("Memory Card Type")), false,
				std::move(options), [name = std::move(text)](int32_t index, const std::string&, bool) {
					if (index < 0 || index >= static_cast<int32_t>(std::size(KINDS)))
						return;
					const CardKind kind = KINDS[index];
					// A folder card skips the compression question, since DoCreateMemoryCard
					// applies compression to file cards only.
					if (kind.type == MemoryCardType::Folder)
					{
						DoCreateMemoryCard(name, kind.type, kind.file_type, false);
						Widgets().CloseChoiceDialog();
						return;
					}

					// The next dialog replaces this one, and this callback with it: what it needs is
					// copied first.
					std::string card_name = name;
					ImGuiFullscreen::ChoiceDialogOptions compression = {
						{Tr("Yes - Enable NTFS compression"), true}, {Tr("No - Disable NTFS compression"), false}};
					Widgets().OpenChoiceDialog(fmt::format("{} {}", "\uF187", Tr("Use NTFS Compression?")),
						false, std::move(compression),
						[card_name = std::move(card_name), kind](int32_t index, const std::string&, bool) {
							// Nothing has been created up to this point, so backing out of the
							// compression question creates no card at all. Row 0 is the yes
							// answer; row 1 creates the card uncompressed.
							if (index < 0)
								return;
							DoCreateMemoryCard(card_name, kind.type, kind.file_type, index == 0);
							Widgets().CloseChoiceDialog();
						});
				});
		},
		fmt::format("{} {}", "\uF00C", Tr("Create")), ImGuiFullscreen::InputFilter::None);
}

// The checks run from cheap to final: a valid name, then a free name, then creation, and
// compression only on a card that exists. Each failure shows its own message and returns, so the
// success message appears only after creation succeeded.
void FullscreenUI::DoCreateMemoryCard(
	std::string name, MemoryCardType type, MemoryCardFileType file_type, bool use_ntfs_compression)
{
	// Only PS1 cards get "mcr"; a folder card arrives with the type Unknown and so gets "ps2" like
	// the PS2 images. "save" can therefore exist as both save.mcr and save.ps2, because the checks
	// below compare the full file name.
	const std::string file_name =
		fmt::format("{}.{}", name, (file_type == MemoryCardFileType::PS1) ? "mcr" : "ps2");

	if (!Path::IsValidFileName(file_name, false))
	{
		ShowCardToast("\uF071",
			fmt::format(fmt::runtime(Tr("Failed to create the Memory Card, because the name '{}' contains one or more "
										"invalid characters.")),
				name));
		return;
	}

	// Any entry of the name is kept, a card or not: creating would replace a file or fill a folder.
	if (FileMcd_GetCardInfo(file_name).has_value() || MemoryCardEntryExists(file_name))
	{
		ShowCardToast("\uF071",
			fmt::format(
				fmt::runtime(Tr("Failed to create the Memory Card, because another card with the name '{}' already exists.")),
				name));
		return;
	}

	if (!FileMcd_CreateNewCard(file_name, type, file_type))
	{
		ShowCardToast("\uF071", Tr("Failed to create the Memory Card, the log may contain more information."));
		return;
	}

	// Asking for compression where the file system has none changes nothing; it is not reported.
	if (type == MemoryCardType::File && use_ntfs_compression)
		FileSystem::SetPathCompression(Path::Combine(EmuFolders::MemoryCards, file_name), true);

	ShowCardToast("\uF058", fmt::format(fmt::runtime(Tr("Memory Card '{}' created.")), name));
}
