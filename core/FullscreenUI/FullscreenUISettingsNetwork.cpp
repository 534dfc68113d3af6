// The network and HDD settings page: the expansion bay's network adapter (its switch, the host back
// end and adapter it bridges to, the internal DHCP and DNS configuration) and its internal hard disk
// (its switch, the image it uses, and creating a new image in the background). The page only edits
// the "DEV9/Eth" and "DEV9/Hdd" settings; the bay reads them when they are applied.
//
// Dialog callbacks run after the page, outside the settings lock: each keeps whether a game's
// settings were edited when it opened and fetches the store again, since a game switch may have
// replaced that store in the meantime.

#include "core/FullscreenUI/FullscreenUISettingsNetwork.h"
#include "core/FullscreenUI/FullscreenUIHddCreate.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config.h"
#include "core/DEV9/pcap_io.h"
#include "core/DEV9/sockets.h"
#include "core/DEV9/tap.h"
#include "core/EmuFolders.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
	constexpr FullscreenUI::Internal::NetworkAdapterSources NETWORK_PAGE_BACK_END_SOURCES = {
		&PCAPAdapter::GetAdapters, &TAPAdapter::GetAdapters, &SocketAdapter::GetAdapters};
} // namespace

// The table has static storage, so a pointer or reference to it stays valid for the whole run.
// FillNetworkAdapterCache reaches the back ends through such a pointer in the page state.
const FullscreenUI::Internal::NetworkAdapterSources& FullscreenUI::Internal::BackEndNetworkAdapterSources()
{
	return NETWORK_PAGE_BACK_END_SOURCES;
}

namespace
{
	using namespace FullscreenUI;
	using FullscreenUI::Internal::NetworkAdapterRecord;

	constexpr const char* ETH_SECTION = "DEV9/Eth";
	constexpr const char* HDD_SECTION = "DEV9/Hdd";
	// These two markers sit in the same list as image paths in OpenHddImageChoice. Its callback
	// tests for them before it treats an entry as a path, so they are not written to HddFile.
	constexpr const char* HDD_BROWSE_VALUE = "__browse__";
	constexpr const char* HDD_CREATE_VALUE = "__create__";
	// The largest image that 28-bit sector addresses reach: 120 GiB.
	constexpr int64_t HDD_LBA28_MAX_BYTES = int64_t{120} << 30;
	// The first whole size above the 28-bit limit: 120 GB still fits, 121 GB needs 48-bit
	// addresses.
	constexpr int32_t HDD_LBA48_MIN_GB = 121;
	// Both ends are allowed, and they are checked for typed sizes only. A preset goes straight to
	// creation, so a new preset has to be a valid size by itself.
	constexpr int32_t HDD_CUSTOM_MIN_GB = 40;
	constexpr int32_t HDD_CUSTOM_MAX_GB = 2000;

	struct HddSizePreset
	{
		const char* label;
		int32_t size_gb; // -1: ask
	};
	// The rows of the size dialog are built from this table in order, and the chosen row indexes
	// it again. A negative size marks the row that asks for a number and is never used as a size.
	constexpr std::array<HddSizePreset, 5> HDD_SIZE_PRESETS = {{
		{"40 GB (Recommended)", 40},
		{"80 GB", 80},
		{"120 GB (Max LBA28)", 120},
		{"200 GB", 200},
		{"Custom...", -1},
	}};

	// Serves as both the labels and the stored values of the two DNS mode settings. The page
	// compares the stored text with "Manual", so renaming that entry here would leave the address
	// rows disabled.
	constexpr const char* DNS_MODE_NAMES[] = {"Manual", "Auto", "Internal"};


	std::string NetRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}

	// A key missing from si yields default_value. It is assigned a second time in case the failed
	// read changed value.
	std::string ReadNetString(SettingsInterface* si, const char* section, const char* key, const char* default_value)
	{
		std::string value = default_value;
		if (!si->GetStringValue(section, key, &value))
			value = default_value;
		return value;
	}

	std::vector<AdapterListEntry> SortAdaptersByName(std::vector<AdapterListEntry> list)
	{
		// The sort is stable, so adapters with equal names keep the order in which the back end
		// reported them. Names compare by character code, which puts "Zeta" before "alpha".
		std::stable_sort(list.begin(), list.end(),
			[](const AdapterListEntry& a, const AdapterListEntry& b) { return a.name < b.name; });
		return list;
	}

	// Rebuilds the list of back ends with their adapters. Record 0 is always "Unset", and the rest
	// of the page relies on that: CurrentNetworkRecord falls back to 0, and the page takes index 0
	// to mean that no back end is chosen. Back ends without adapters get no record, so the
	// positions of the others vary between machines.
	void FillNetworkAdapterCache()
	{
		FullscreenUIState::NetworkPage& page = State().network_page;
		// page.sources has to be set before the first call. The adapters are listed through these
		// function pointers and not by naming the back ends here.
		const Internal::NetworkAdapterSources& sources = *page.sources;

		page.adapters.clear();
		// The text of each record is also what is stored in EthApi and what NetworkApiOptions
		// compares, so these names must stay the same in all three places.
		page.adapters.push_back({static_cast<int32_t>(NetApi::Unset), "Unset", {}});

		// Capture devices come once per PCAP back end; a device reported twice is listed once.
		std::vector<AdapterListEntry> bridged;
		std::vector<AdapterListEntry> switched;
		// Splits the one capture list by mode. Entries of any other kind are dropped.
		for (AdapterListEntry& entry : sources.pcap())
		{
			std::vector<AdapterListEntry>* list = nullptr;
			if (entry.api == static_cast<int32_t>(NetApi::PCAP_Bridged))
				list = &bridged;
			else if (entry.api == static_cast<int32_t>(NetApi::PCAP_Switched))
				list = &switched;
			else
				continue;
			// Duplicates are looked for within one mode only. A device reported twice as bridged
			// and once as switched ends up with one row under each.
			const bool listed = std::any_of(list->begin(), list->end(),
				[&entry](const AdapterListEntry& other) { return other.identifier == entry.identifier; });
			if (!listed)
				list->push_back(std::move(entry));
		}
		if (!bridged.empty())
			page.adapters.push_back({static_cast<int32_t>(NetApi::PCAP_Bridged), "PCAP Bridged", SortAdaptersByName(std::move(bridged))});
		if (!switched.empty())
			page.adapters.push_back({static_cast<int32_t>(NetApi::PCAP_Switched), "PCAP Switched", SortAdaptersByName(std::move(switched))});

		if (std::vector<AdapterListEntry> tap = sources.tap(); !tap.empty())
			page.adapters.push_back({static_cast<int32_t>(NetApi::TAP), "TAP", SortAdaptersByName(std::move(tap))});
		if (std::vector<AdapterListEntry> sockets = sources.sockets(); !sockets.empty())
			page.adapters.push_back({static_cast<int32_t>(NetApi::Sockets), "Sockets", SortAdaptersByName(std::move(sockets))});

		// Set last, once the list is complete. The page does not list the adapters again while
		// this is set.
		page.adapters_built = true;
	}

	// Gives 0 for a name that is not listed, and also when the list is still empty. Callers must
	// therefore check that there are records before they use the result as an index.
	size_t CurrentNetworkRecord(const std::string& api_name)
	{
		for (size_t i = 0; i < State().network_page.adapters.size(); i++)
		{
			if (State().network_page.adapters[i].name == api_name)
				return i;
		}
		return 0;
	}

	// The address settings the back end named decides itself (AdapterOverrides bits).
	uint32_t NetworkApiOptions(const std::string& api_name)
	{
		if (api_name == "PCAP Bridged" || api_name == "PCAP Switched")
			return PCAPAdapter::GetAdapterOptions();
		if (api_name == "TAP")
			return TAPAdapter::GetAdapterOptions();
		if (api_name == "Sockets")
			return SocketAdapter::GetAdapterOptions();
		return AdapterOverrides_None;
	}

	void OpenEthernetTypeChoice(bool game, size_t current)
	{
		ImGuiFullscreen::ChoiceDialogOptions options;
		for (size_t i = 0; i < State().network_page.adapters.size(); i++)
			options.emplace_back(State().network_page.adapters[i].name, i == current);

		// The callback keeps its own copy of the records, so the row index still means the row
		// that was shown even if the page's list is rebuilt while the dialog is open.
		Widgets().OpenChoiceDialog(NetRowTitle("\uF1E6", "Ethernet Device Type"), false, std::move(options),
			[game, records = State().network_page.adapters](int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<size_t>(index) >= records.size())
					return;
				// Refers into the callback's own copy, so it is used only before the dialog is
				// closed at the end.
				const NetworkAdapterRecord& record = records[static_cast<size_t>(index)];
				auto lock = Host::GetSettingsLock();
				SettingsInterface* const si = GetEditingSettingsInterface(game);
				const std::string old_device = ReadNetString(si, ETH_SECTION, "EthDevice", "");
				si->SetStringValue(ETH_SECTION, "EthApi", record.name.c_str());

				// The device stays when the new back end offers it too; else its first adapter.
				std::string device;
				// Identifiers are compared, not display names. Going from PCAP Bridged to PCAP
				// Switched keeps "eth0" if both offer it. Going to TAP, which does not list it,
				// takes the first TAP adapter by name. "Unset" has no adapters, so it stores an
				// empty device.
				const bool kept = !old_device.empty() &&
								  std::any_of(record.adapters.begin(), record.adapters.end(),
									  [&old_device](const AdapterListEntry& entry) { return entry.identifier == old_device; });
				if (kept)
					device = old_device;
				else if (!record.adapters.empty())
					device = record.adapters.front().identifier;
				si->SetStringValue(ETH_SECTION, "EthDevice", device.c_str());
				SetSettingsChanged(si);
				Widgets().CloseChoiceDialog();
			});
	}

	void OpenEthernetDeviceChoice(bool game, const NetworkAdapterRecord& record, const std::string& api_name,
		const std::string& device)
	{
		ImGuiFullscreen::ChoiceDialogOptions options;
		for (const AdapterListEntry& entry : record.adapters)
			options.emplace_back(entry.name, entry.identifier == device);

		// record and api_name are references into page data, so the callback copies them to
		// outlive this draw pass.
		Widgets().OpenChoiceDialog(NetRowTitle("\uF796", "Ethernet Device"), false, std::move(options),
			[game, adapters = record.adapters, api_name](int32_t index, const std::string&, bool) {
				if (index < 0)
					return;
				if (static_cast<size_t>(index) < adapters.size())
				{
					auto lock = Host::GetSettingsLock();
					SettingsInterface* const si = GetEditingSettingsInterface(game);
					// The back end is written along with the device, so the edited store always
					// names the back end this adapter belongs to.
					si->SetStringValue(ETH_SECTION, "EthApi", api_name.c_str());
					si->SetStringValue(ETH_SECTION, "EthDevice", adapters[static_cast<size_t>(index)].identifier.c_str());
					SetSettingsChanged(si);
				}
				Widgets().CloseChoiceDialog();
			});
	}

	// Takes the lock and looks up the store itself, because it is called from dialog callbacks and
	// from the end of an image creation, at a time when the store seen by the page may have been
	// replaced.
	void WriteHddFile(bool game, const std::string& path)
	{
		auto lock = Host::GetSettingsLock();
		SettingsInterface* const si = GetEditingSettingsInterface(game);
		si->SetStringValue(HDD_SECTION, "HddFile", path.c_str());
		SetSettingsChanged(si);
	}

	// The image is named after its size; the setting follows only once the image exists.
	void StartHddImageCreation(int32_t size_gb, bool game)
	{
		// Decides both the file name and the address mode handed to the creation: 120 gives
		// DEV9hdd_120GB_LBA28.raw and 200 gives DEV9hdd_200GB_LBA48.raw.
		const bool lba48 = size_gb >= HDD_LBA48_MIN_GB;
		const std::string file_name = fmt::format("DEV9hdd_{}GB_{}.raw", size_gb, lba48 ? "LBA48" : "LBA28");
		const std::string path = Path::Combine(EmuFolders::DataRoot, file_name);
		// Everything is captured by value, since this may run only after the overwrite question
		// has been answered, and the inner callback later still, when this function's locals are
		// gone.
		const auto commit = [path, size_gb, lba48, game]() {
			HddCreateInProgress::StartCreation(path, size_gb, lba48, [path, game]() { WriteHddFile(game, path); });
		};

		if (!FileSystem::FileExists(path))
		{
			commit();
			return;
		}
		// The same size always leads to the same file name, so asking for a size twice ends up
		// here. Answering no leaves both the image and the setting as they were.
		Widgets().OpenConfirmMessageDialog(NetRowTitle("\uF071", "File Already Exists"),
			fmt::format(fmt::runtime(Tr("HDD image '{}' already exists. Do you want to overwrite it?")), file_name),
			[commit](bool yes) {
				if (yes)
					commit();
			},
			true, "\uF00C Yes", "\uF00D No");
	}

	void OpenCustomHddSizeDialog(bool game)
	{
		Widgets().OpenInputStringDialog(NetRowTitle("\uF044", "Custom HDD Size"),
			TrString("Enter custom HDD size in gigabytes (40–2000):"), std::string(), "40",
			[game](std::string text) {
				if (text.empty())
					return;
				// Text that is no number and a number out of range are kept apart, so each gets
				// its own message. 40 and 2000 are accepted, 39 and 2001 are refused.
				const std::optional<int32_t> size_gb = Internal::ParseManualInt(text.c_str());
				if (!size_gb.has_value())
				{
					Widgets().ShowToast(
						"\uF071", TrString("Invalid size. Please enter a number between 40 and 2000."), 10.0f);
					return;
				}
				if (*size_gb < HDD_CUSTOM_MIN_GB || *size_gb > HDD_CUSTOM_MAX_GB)
				{
					Widgets().ShowToast(
						"\uF071", TrString("HDD size must be between 40 GB and 2000 GB."), 10.0f);
					return;
				}
				StartHddImageCreation(*size_gb, game);
			},
			NetRowTitle("\uF00C", "Create"), ImGuiFullscreen::InputFilter::Numeric);
	}

	void OpenHddSizeChoice(bool game)
	{
		ImGuiFullscreen::ChoiceDialogOptions options;
		for (const HddSizePreset& preset : HDD_SIZE_PRESETS)
			options.emplace_back(preset.label, false);

		Widgets().OpenChoiceDialog(fmt::format("+ {}", Tr("Select HDD Size")), false, std::move(options),
			[game](int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<size_t>(index) >= HDD_SIZE_PRESETS.size())
					return;
				const int32_t size_gb = HDD_SIZE_PRESETS[static_cast<size_t>(index)].size_gb;
				if (size_gb < 0)
				{
					Widgets().CloseChoiceDialog();
					OpenCustomHddSizeDialog(game);
					return;
				}
				StartHddImageCreation(size_gb, game);
				Widgets().CloseChoiceDialog();
			});
	}

	void OpenHddImageBrowser(bool game)
	{
		Widgets().OpenFileSelector(NetRowTitle("\uF0A0", "Select HDD Image File"), false,
			[game](const std::string& path) {
				// An empty path leaves the setting as it is.
				if (path.empty())
					return;
				WriteHddFile(game, path);
				Widgets().ShowToast("\uF0A0",
					fmt::format(fmt::runtime(Tr("Selected HDD image: {}")), Path::GetFileName(path)), 10.0f);
				// Closing comes last, after path has been used for both the setting and the
				// message.
				Widgets().CloseFileSelector();
			},
			ImGuiFullscreen::FileSelectorFilters{"*.raw", "*"}, EmuFolders::DataRoot);
	}

	// options and values grow in step, so a row's index finds its value. Row 0 holds an empty
	// path, and choosing it clears HddFile.
	void OpenHddImageChoice(bool game, const std::string& current)
	{
		ImGuiFullscreen::ChoiceDialogOptions options;
		std::vector<std::string> values;
		options.emplace_back(Tr("None"), current.empty());
		values.emplace_back();

		std::vector<FindFileEntry> files;
		FileSystem::FindFiles(EmuFolders::DataRoot, "*.raw", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES, &files);
		for (const FindFileEntry& file : files)
		{
			const int64_t size = FileSystem::GetPathFileSize(file.file_name);
			// A file that is empty or whose size cannot be read is left out, as it cannot serve as
			// an image.
			if (size <= 0)
				continue;
			// The shift rounds down to whole units of 2^30 bytes, so 42949672960 bytes show as 40
			// GB. The comparison is strict: an image of exactly 120 GB is still LBA28, in line
			// with the name StartHddImageCreation gives it.
			options.emplace_back(fmt::format("{} ({} GB, {})", Path::GetFileName(file.file_name), size >> 30,
									 (size > HDD_LBA28_MAX_BYTES) ? "LBA48" : "LBA28"),
				current == file.file_name);
			// The full path is kept, while the row shows only the file name. If the current image
			// lies outside the data folder, no row matches it and none is ticked.
			values.push_back(file.file_name);
		}
		options.emplace_back(Tr("Browse..."), false);
		values.emplace_back(HDD_BROWSE_VALUE);
		options.emplace_back(Tr("Create New..."), false);
		values.emplace_back(HDD_CREATE_VALUE);

		Widgets().OpenChoiceDialog(Tr("HDD Image Selection"), false, std::move(options),
			[game, values = std::move(values)](int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<size_t>(index) >= values.size())
					return;
				const std::string& value = values[static_cast<size_t>(index)];
				if (value == HDD_BROWSE_VALUE)
				{
					// Closing the dialog destroys this callback: nothing captured is used after it.
					const bool keep_game = game;
					Widgets().CloseChoiceDialog();
					OpenHddImageBrowser(keep_game);
					return;
				}
				if (value == HDD_CREATE_VALUE)
				{
					const bool keep_game = game;
					Widgets().CloseChoiceDialog();
					OpenHddSizeChoice(keep_game);
					return;
				}
				// value refers into the list captured by this callback, so it is written before
				// the dialog is closed.
				WriteHddFile(game, value);
				Widgets().CloseChoiceDialog();
			});
	}
} // namespace

// The rows depend on each other from top to bottom: the adapter's switch enables the back end row,
// a chosen back end enables the device row, and DHCP interception enables the address rows, less
// those the back end decides itself. The hard disk rows depend only on their own switch.
void FullscreenUI::DrawNetworkHDDSettingsPage()
{
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	const bool game = IsEditingGameSettings(si);

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Network Adapter"), true);
	DrawToggleSetting(si, NetRowTitle("\uF6FF", "Enable Network Adapter").c_str(),
		Tr("Enables the network adapter for online functionality and LAN play."), ETH_SECTION, "EthEnable", false);
	const bool network_on = GetEffectiveBoolSetting(si, ETH_SECTION, "EthEnable", false);

	// Listing the adapters waits until the network adapter is first seen switched on, and is then
	// done once. Until then the list can be empty, which the code below has to cope with.
	if (!State().network_page.adapters_built && network_on)
		FillNetworkAdapterCache();

	const std::string api_name = ReadNetString(si, ETH_SECTION, "EthApi", "Unset");
	const size_t current = CurrentNetworkRecord(api_name);
	const std::vector<Internal::NetworkAdapterRecord>& records = State().network_page.adapters;
	// With an empty list, current is 0 but there is no record 0 to read, hence the fixed text.
	const char* const api_text = records.empty() ? "Unset" : records[current].name.c_str();
	if (Widgets().MenuButtonWithValue(NetRowTitle("\uF1E6", "Ethernet Device Type").c_str(),
			Tr("Determines the simulated Ethernet adapter type."), api_text, network_on,
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
	{
		OpenEthernetTypeChoice(game, current);
	}

	const std::string device = ReadNetString(si, ETH_SECTION, "EthDevice", "");
	// Stays empty while no back end is chosen. Otherwise it shows the adapter's name, or the
	// stored identifier if the adapter is not listed now, such as one that has been unplugged.
	std::string device_text;
	if (current != 0)
	{
		if (device.empty())
		{
			device_text = "Not Selected";
		}
		else
		{
			device_text = device;
			for (const AdapterListEntry& entry : records[current].adapters)
			{
				if (entry.identifier == device)
				{
					device_text = entry.name;
					break;
				}
			}
		}
	}
	// Enabled only for a back end other than record 0. current is above 0 only when a record
	// matched, so records[current] exists when the row is pressed.
	if (Widgets().MenuButtonWithValue(NetRowTitle("\uF796", "Ethernet Device").c_str(),
			Tr("Network adapter to use for PS2 network emulation."), device_text.c_str(), network_on && current != 0,
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
	{
		OpenEthernetDeviceChoice(game, records[current], api_name, device);
	}

	// Each bit set here marks something the back end settles by itself, and the matching row below
	// is disabled for it.
	const uint32_t options = NetworkApiOptions(ReadNetString(si, ETH_SECTION, "EthApi", "Unset"));
	DrawToggleSetting(si, NetRowTitle("\uF3ED", "Intercept DHCP").c_str(),
		Tr("When enabled, DHCP packets will be intercepted and replaced with internal responses."), ETH_SECTION,
		"InterceptDHCP", false, network_on && !(options & AdapterOverrides_DHCP));
	// A back end that overrides DHCP counts as intercepting whatever the setting says: with
	// InterceptDHCP off and the bit set, the switch is disabled but the address rows are still
	// active.
	const bool dhcp_active = network_on && (GetEffectiveBoolSetting(si, ETH_SECTION, "InterceptDHCP", false) ||
											   (options & AdapterOverrides_DHCP));

	constexpr float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT;
	const FontPair& font = ImGuiFullscreen::TitleFont;
	const FontPair& summary_font = ImGuiFullscreen::BodyFont;

	Widgets().MenuHeading(Tr("Network Configuration"), true);
	DrawIPAddressSetting(si, NetRowTitle("\uF6FF", "Address").c_str(),
		Tr("IP address for the PS2 virtual network adapter."), ETH_SECTION, "PS2IP", "0.0.0.0",
		dhcp_active && !(options & AdapterOverrides_IP), height, font, summary_font, IPAddressType::PS2Address);

	// Read before its switch is drawn, so a flip made in this pass reaches the Subnet Mask row in
	// the next one. The gateway switch below works the same way.
	const bool auto_mask = GetEffectiveBoolSetting(si, ETH_SECTION, "AutoMask", true);
	DrawToggleSetting(si, NetRowTitle("\uF0D0", "Auto Subnet Mask").c_str(),
		Tr("Automatically determine the subnet mask based on the IP address class."), ETH_SECTION, "AutoMask", true,
		dhcp_active && !(options & AdapterOverrides_Netmask));
	// Editable only when the mask is served internally, the back end does not fix it, and it is
	// not derived from the address.
	DrawIPAddressSetting(si, NetRowTitle("\uF6FF", "Subnet Mask").c_str(),
		Tr("Subnet mask for the PS2 virtual network adapter."), ETH_SECTION, "Mask", "0.0.0.0",
		dhcp_active && !(options & AdapterOverrides_Netmask) && !auto_mask, height, font, summary_font,
		IPAddressType::SubnetMask);

	const bool auto_gateway = GetEffectiveBoolSetting(si, ETH_SECTION, "AutoGateway", true);
	DrawToggleSetting(si, NetRowTitle("\uF0D0", "Auto Gateway").c_str(),
		Tr("Automatically determine the gateway address based on the IP address."), ETH_SECTION, "AutoGateway", true,
		dhcp_active && !(options & AdapterOverrides_Gateway));
	DrawIPAddressSetting(si, NetRowTitle("\uF6FF", "Gateway Address").c_str(),
		Tr("Gateway address for the PS2 virtual network adapter."), ETH_SECTION, "Gateway", "0.0.0.0",
		dhcp_active && !(options & AdapterOverrides_Gateway) && !auto_gateway, height, font, summary_font,
		IPAddressType::Gateway);

	// Only "Manual" uses a typed address, so the modes "Auto" and "Internal" leave the address row
	// disabled. The fallback "Auto" has to match the default given to the mode rows below.
	const bool dns1_manual = ReadNetString(si, ETH_SECTION, "ModeDNS1", "Auto") == "Manual";
	const bool dns2_manual = ReadNetString(si, ETH_SECTION, "ModeDNS2", "Auto") == "Manual";
	DrawStringListSetting(si, NetRowTitle("\uF233", "DNS1 Mode").c_str(),
		Tr("Determines how primary DNS requests are handled."), ETH_SECTION, "ModeDNS1", "Auto", DNS_MODE_NAMES,
		DNS_MODE_NAMES, std::size(DNS_MODE_NAMES), true, dhcp_active);
	DrawIPAddressSetting(si, NetRowTitle("\uF233", "DNS1 Address").c_str(),
		Tr("Primary DNS server address for the PS2 virtual network adapter."), ETH_SECTION, "DNS1", "0.0.0.0",
		dhcp_active && dns1_manual, height, font, summary_font, IPAddressType::DNS1);
	DrawStringListSetting(si, NetRowTitle("\uF233", "DNS2 Mode").c_str(),
		Tr("Determines how secondary DNS requests are handled."), ETH_SECTION, "ModeDNS2", "Auto", DNS_MODE_NAMES,
		DNS_MODE_NAMES, std::size(DNS_MODE_NAMES), true, dhcp_active);
	DrawIPAddressSetting(si, NetRowTitle("\uF233", "DNS2 Address").c_str(),
		Tr("Secondary DNS server address for the PS2 virtual network adapter."), ETH_SECTION, "DNS2", "0.0.0.0",
		dhcp_active && dns2_manual, height, font, summary_font, IPAddressType::DNS2);

	Widgets().MenuHeading(Tr("Internal HDD"), true);
	DrawToggleSetting(si, NetRowTitle("\uF0C7", "Enable HDD").c_str(),
		Tr("Enables the internal Hard Disk Drive for expanded storage."), HDD_SECTION, "HddEnable", false);
	const bool hdd_on = GetEffectiveBoolSetting(si, HDD_SECTION, "HddEnable", false);

	const std::string hdd_file = ReadNetString(si, HDD_SECTION, "HddFile", "");
	// Shows only the file name, while OpenHddImageChoice gets the full path, which it needs to
	// find the current image among the files.
	const std::string hdd_text = hdd_file.empty() ? std::string(Tr("None")) : std::string(Path::GetFileName(hdd_file));
	if (Widgets().MenuButtonWithValue(NetRowTitle("\uF0A0", "HDD Image Selection").c_str(),
			Tr("Changes the HDD image used for PS2 internal storage."), hdd_text.c_str(), hdd_on, height, font,
			summary_font))
	{
		OpenHddImageChoice(game, hdd_file);
	}

	ImGuiFullscreen::EndMenuButtons();
}
