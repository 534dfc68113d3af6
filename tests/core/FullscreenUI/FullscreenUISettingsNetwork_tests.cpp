// The network and HDD settings page through the settings window: which network rows are enabled by
// the switches, the back end and the DNS modes; the back-end list built once from fake adapter
// sources (duplicates, order, back ends without adapters); picking a back end or an adapter, also
// after a game switch while the dialog was open; and the HDD image list over a data root of sparse
// files. Creating images is tested with the worker threads (FullscreenUIHddCreateThreads_tests.cpp).

#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include "core/FullscreenUI/FullscreenUISettingsNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace FullscreenUISettingsNetworkTest
{
	namespace fs = std::filesystem;
	using FullscreenUI::Internal::NetworkAdapterRecord;
	using FullscreenUI::SettingsPage;
	using SettingsPageTest::PageFixture;
	using SettingsPageTest::WritePageTestFile;

	const std::string ENABLE = "\uF6FF Enable Network Adapter";
	const std::string TYPE = "\uF1E6 Ethernet Device Type";
	const std::string DEVICE = "\uF796 Ethernet Device";
	const std::string INTERCEPT = "\uF3ED Intercept DHCP";
	const std::string ADDRESS = "\uF6FF Address";
	const std::string AUTO_MASK = "\uF0D0 Auto Subnet Mask";
	const std::string MASK = "\uF6FF Subnet Mask";
	const std::string AUTO_GATEWAY = "\uF0D0 Auto Gateway";
	const std::string GATEWAY = "\uF6FF Gateway Address";
	const std::string DNS1_MODE = "\uF233 DNS1 Mode";
	const std::string DNS1 = "\uF233 DNS1 Address";
	const std::string DNS2_MODE = "\uF233 DNS2 Mode";
	const std::string DNS2 = "\uF233 DNS2 Address";
	const std::string HDD_ENABLE = "\uF0C7 Enable HDD";
	const std::string HDD_IMAGE = "\uF0A0 HDD Image Selection";

	// Rows 2 to 13, in page order.
	const std::vector<std::string> NETWORK_ROWS = {
		TYPE, DEVICE, INTERCEPT, ADDRESS, AUTO_MASK, MASK, AUTO_GATEWAY, GATEWAY, DNS1_MODE, DNS1, DNS2_MODE, DNS2};

	constexpr int32_t BRIDGED = 1;
	constexpr int32_t SWITCHED = 2;
	constexpr int32_t TAP = 3;
	constexpr int32_t SOCKETS = 4;

	struct FakeSources
	{
		std::vector<AdapterListEntry> pcap;
		std::vector<AdapterListEntry> tap;
		std::vector<AdapterListEntry> sockets;
		int calls = 0;
	};
	FakeSources s_fake;

	std::vector<AdapterListEntry> FakePcap()
	{
		s_fake.calls++;
		return s_fake.pcap;
	}
	std::vector<AdapterListEntry> FakeTap()
	{
		s_fake.calls++;
		return s_fake.tap;
	}
	std::vector<AdapterListEntry> FakeSockets()
	{
		s_fake.calls++;
		return s_fake.sockets;
	}
	constexpr FullscreenUI::Internal::NetworkAdapterSources FAKE_SOURCES = {&FakePcap, &FakeTap, &FakeSockets};

	// Capture devices come once per PCAP back end, switched first; "eth1" is reported twice, and
	// one entry names a back end the capture library does not serve.
	void UseStandardAdapters()
	{
		s_fake.pcap = {
			{SWITCHED, "eth1", "guid-1"},
			{BRIDGED, "eth1", "guid-1"},
			{SWITCHED, "Eth0", "guid-0"},
			{BRIDGED, "Eth0", "guid-0"},
			{SWITCHED, "eth1 again", "guid-1"},
			{BRIDGED, "eth1 again", "guid-1"},
			{TAP, "stray", "guid-stray"},
		};
		s_fake.tap = {};
		s_fake.sockets = {
			{SOCKETS, "wlan0", "wlan0"},
			{SOCKETS, "Auto", "Auto"},
			{SOCKETS, "Bridge", "br0"},
		};
	}

	class NetworkPageTest : public PageFixture
	{
	protected:
		void SetUp() override
		{
			PageFixture::SetUp();
			s_fake = FakeSources();
			UseStandardAdapters();
			TestFullscreenUI::SetNetworkAdapterSources(&FAKE_SOURCES);
			TestFullscreenUI::ResetNetworkAdapterCache();
		}

		void TearDown() override
		{
			TestFullscreenUI::ResetNetworkAdapterCache();
			TestFullscreenUI::SetNetworkAdapterSources(nullptr);
			PageFixture::TearDown();
		}

		void SetEth(const char* key, const std::optional<std::string>& value) { Store(&Base(), "DEV9/Eth", key, value); }
		std::optional<std::string> Eth(SettingsInterface* si, const char* key) { return Stored(si, "DEV9/Eth", key); }

		// The enabled states of rows 2 to 13 as "1" and "0".
		std::string EnabledStates()
		{
			std::string states;
			for (const std::string& title : NETWORK_ROWS)
				states += Row(title).enabled ? '1' : '0';
			return states;
		}

		std::vector<std::string> ChoiceTexts() const
		{
			std::vector<std::string> texts;
			for (const auto& [text, checked] : m_rec.choice->options)
				texts.push_back(text + (checked ? " *" : ""));
			return texts;
		}

		int ChoiceIndex(const std::string& text) const
		{
			for (size_t i = 0; i < m_rec.choice->options.size(); i++)
			{
				if (m_rec.choice->options[i].first == text)
					return static_cast<int>(i);
			}
			ADD_FAILURE() << "no option \"" << text << "\"";
			return -1;
		}
	};

	TEST_F(NetworkPageTest, RowsEnabledByTheSwitchesTheBackEndAndTheDnsModes)
	{
		struct Case
		{
			const char* name;
			std::optional<std::string> enable, api, intercept, auto_mask, auto_gateway, dns1, dns2;
			// Rows 2 to 13: type, device, intercept, address, auto mask, mask, auto gateway, gateway,
			// DNS1 mode, DNS1, DNS2 mode, DNS2.
			const char* enabled;
			const char* type_value;
		};
		const Case cases[] = {
			{"off", std::nullopt, "Sockets", "true", "false", "false", "Manual", "Manual", "000000000000", "Unset"},
			{"on, nothing chosen", "true", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
				std::nullopt, "101000000000", "Unset"},
			{"on, intercept off", "true", "PCAP Bridged", "false", "false", "false", "Manual", "Manual",
				"111000000000", "PCAP Bridged"},
			{"intercept, automatic addresses", "true", "PCAP Bridged", "true", std::nullopt, std::nullopt,
				std::nullopt, std::nullopt, "111110101010", "PCAP Bridged"},
			{"intercept, manual addresses", "true", "PCAP Switched", "true", "false", "false", "Manual",
				"Internal", "111111111110", "PCAP Switched"},
			{"intercept, DNS2 manual", "true", "PCAP Switched", "true", "true", "true", "Auto", "Manual",
				"111110101011", "PCAP Switched"},
			// The socket back end answers DHCP and decides the addresses itself.
			{"sockets", "true", "Sockets", "false", "false", "false", "Manual", "Auto", "110000001110", "Sockets"},
			{"sockets, manual DNS", "true", "Sockets", "true", "false", "false", "Internal", "Manual",
				"110000001011", "Sockets"},
			// A back end without adapters, or a name no back end has, counts as "Unset".
			{"TAP without adapters", "true", "TAP", "true", "false", "false", "Manual", "Manual", "101111111111",
				"Unset"},
			{"unknown back end", "true", "Bogus", "false", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
				"101000000000", "Unset"},
		};
		OpenGlobalPage(SettingsPage::NetworkHDD);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetEth("EthEnable", c.enable);
			SetEth("EthApi", c.api);
			SetEth("InterceptDHCP", c.intercept);
			SetEth("AutoMask", c.auto_mask);
			SetEth("AutoGateway", c.auto_gateway);
			SetEth("ModeDNS1", c.dns1);
			SetEth("ModeDNS2", c.dns2);
			Draw();
			EXPECT_EQ(EnabledStates(), c.enabled);
			EXPECT_EQ(Row(TYPE).value, c.type_value);
		}
		EXPECT_EQ(m_rec.headings,
			(std::vector<std::string>{"Network Adapter", "Network Configuration", "Internal HDD"}));
	}

	TEST_F(NetworkPageTest, AdapterListIsBuiltOnceWhenTheNetworkIsFirstOn)
	{
		OpenGlobalPage(SettingsPage::NetworkHDD);
		Draw();
		// Off: nothing is listed, the type row shows "Unset" whatever is stored.
		SetEth("EthApi", "Sockets");
		Draw();
		EXPECT_EQ(s_fake.calls, 0);
		EXPECT_FALSE(TestFullscreenUI::IsNetworkAdapterCacheBuilt());
		EXPECT_EQ(Row(TYPE).value, "Unset");
		EXPECT_FALSE(Row(TYPE).enabled);

		// Switched on: the list is filled in the same frame.
		PressRow(ENABLE);
		EXPECT_EQ(s_fake.calls, 3);
		EXPECT_TRUE(Row(TYPE).enabled);
		EXPECT_EQ(Row(TYPE).value, "Sockets");
		EXPECT_EQ(Row(DEVICE).value, "Not Selected");

		const std::vector<NetworkAdapterRecord>& cache = TestFullscreenUI::GetNetworkAdapterCache();
		std::vector<std::string> listed;
		for (const NetworkAdapterRecord& record : cache)
		{
			std::string line = std::to_string(record.api) + " " + record.name + ":";
			for (const AdapterListEntry& entry : record.adapters)
				line += " " + entry.name + "=" + entry.identifier;
			listed.push_back(line);
		}
		// Byte order puts capitals first; the second "eth1" report is dropped in each PCAP list; the
		// stray entry and the TAP back end (no adapters) are left out.
		EXPECT_EQ(listed, (std::vector<std::string>{
							  "0 Unset:",
							  "1 PCAP Bridged: Eth0=guid-0 eth1=guid-1",
							  "2 PCAP Switched: Eth0=guid-0 eth1=guid-1",
							  "4 Sockets: Auto=Auto Bridge=br0 wlan0=wlan0",
						  }));

		// Never listed again, not even after the network was off.
		PressRow(ENABLE);
		PressRow(ENABLE);
		s_fake.sockets.push_back({SOCKETS, "late", "late"});
		Draw();
		EXPECT_EQ(s_fake.calls, 3);
		EXPECT_EQ(cache.back().adapters.size(), 3u);

		PressRow(TYPE);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, TYPE);
		EXPECT_EQ(ChoiceTexts(), (std::vector<std::string>{"Unset", "PCAP Bridged", "PCAP Switched", "Sockets *"}));
	}

	TEST_F(NetworkPageTest, PickingABackEndKeepsOrReplacesTheDevice)
	{
		struct Case
		{
			const char* api;
			const char* device;
			const char* pick;
			const char* want_device;
		};
		const Case cases[] = {
			// The same capture device is offered by the other PCAP back end.
			{"PCAP Bridged", "guid-1", "PCAP Switched", "guid-1"},
			// Unknown to the socket back end: its first adapter by name.
			{"PCAP Switched", "guid-1", "Sockets", "Auto"},
			{"Sockets", "br0", "PCAP Bridged", "guid-0"},
			{"Sockets", "", "Sockets", "Auto"},
			{"PCAP Bridged", "guid-0", "Unset", ""},
		};
		SetEth("EthEnable", "true");
		OpenGlobalPage(SettingsPage::NetworkHDD);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.api) + " -> " + c.pick);
			SetEth("EthApi", c.api);
			SetEth("EthDevice", c.device);
			TakeGlobalChanged();
			PressRow(TYPE);
			ASSERT_TRUE(m_rec.choice.has_value());
			m_rec.AnswerChoice(ChoiceIndex(c.pick));
			EXPECT_FALSE(m_rec.choice.has_value());
			EXPECT_EQ(Eth(&Base(), "EthApi"), c.pick);
			EXPECT_EQ(Eth(&Base(), "EthDevice"), c.want_device);
			EXPECT_TRUE(TakeGlobalChanged());
		}

		// Dismissed: nothing written, nothing marked.
		PressRow(TYPE);
		m_rec.AnswerChoice(-1);
		EXPECT_EQ(Eth(&Base(), "EthApi"), "Unset");
		EXPECT_FALSE(TakeGlobalChanged());
	}

	TEST_F(NetworkPageTest, DeviceRowShowsAndPicksAnAdapterOfTheBackEnd)
	{
		SetEth("EthEnable", "true");
		SetEth("EthApi", "Sockets");
		OpenGlobalPage(SettingsPage::NetworkHDD);

		struct Case
		{
			std::optional<std::string> device;
			const char* shown;
		};
		const Case cases[] = {
			{std::nullopt, "Not Selected"},
			{"br0", "Bridge"},
			// An adapter that is gone shows its stored identifier.
			{"gone0", "gone0"},
		};
		for (const Case& c : cases)
		{
			SetEth("EthDevice", c.device);
			Draw();
			EXPECT_EQ(Row(DEVICE).value, c.shown);
			EXPECT_TRUE(Row(DEVICE).enabled);
		}

		SetEth("EthDevice", "br0");
		PressRow(DEVICE);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, DEVICE);
		EXPECT_EQ(ChoiceTexts(), (std::vector<std::string>{"Auto", "Bridge *", "wlan0"}));
		// The back end as it was when the dialog opened is written with the adapter.
		SetEth("EthApi", "PCAP Bridged");
		m_rec.AnswerChoice(2);
		EXPECT_EQ(Eth(&Base(), "EthApi"), "Sockets");
		EXPECT_EQ(Eth(&Base(), "EthDevice"), "wlan0");
		EXPECT_EQ(m_rec.choice_closes, 1);

		// With "Unset" the row is disabled and empty.
		SetEth("EthApi", "Unset");
		Draw();
		EXPECT_FALSE(Row(DEVICE).enabled);
		EXPECT_EQ(Row(DEVICE).value, "");
	}

	TEST_F(NetworkPageTest, EthernetDialogsWriteTheGameOpenWhenTheyAnswer)
	{
		SetEth("EthEnable", "true");
		OpenGamePage(SettingsPage::NetworkHDD);
		EXPECT_EQ(Row(ENABLE).marks, "global");
		Store(GameStore(), "DEV9/Eth", "EthApi", "PCAP Bridged");
		Store(GameStore(), "DEV9/Eth", "EthDevice", "guid-1");

		for (const std::string& row : {TYPE, DEVICE})
		{
			SCOPED_TRACE(row);
			OpenGamePage(SettingsPage::NetworkHDD);
			Store(GameStore(), "DEV9/Eth", "EthApi", "PCAP Bridged");
			PressRow(row);
			ASSERT_TRUE(m_rec.choice.has_value());
			// Another game's settings replace the store the dialog was opened over.
			OpenGamePage(SettingsPage::NetworkHDD, "SLUS-00002", 0x5678u);
			TakeGameChanged();
			m_rec.AnswerChoice(row == TYPE ? 2 : 0);
			EXPECT_EQ(Eth(GameStore(), "EthApi"), row == TYPE ? "PCAP Switched" : "PCAP Bridged");
			EXPECT_EQ(Eth(GameStore(), "EthDevice"), "guid-0");
			EXPECT_TRUE(TakeGameChanged());
			EXPECT_FALSE(Eth(&Base(), "EthApi").has_value());
		}
	}

	class HddListTest : public NetworkPageTest
	{
	protected:
		void MakeImage(const std::string& name, uintmax_t size)
		{
			const std::string path = File(name);
			WritePageTestFile(path, "");
			fs::resize_file(path, size);
		}

		std::optional<std::string> HddFile(SettingsInterface* si) { return Stored(si, "DEV9/Hdd", "HddFile"); }
	};

	TEST_F(HddListTest, ListsTheNonEmptyImagesOfTheDataRoot)
	{
		constexpr uintmax_t GiB = uintmax_t{1} << 30;
		MakeImage("empty.raw", 0);
		MakeImage("exact.raw", 120 * GiB);
		MakeImage("above.raw", 120 * GiB + 1);
		MakeImage(".hidden.raw", 3 * GiB - 1);
		MakeImage("other.img", GiB);
		fs::create_directories(File("sub"));
		MakeImage("sub/nested.raw", GiB);

		OpenGlobalPage(SettingsPage::NetworkHDD);
		EXPECT_FALSE(Row(HDD_IMAGE).enabled);
		EXPECT_EQ(Row(HDD_IMAGE).value, "None");
		PressRow(HDD_ENABLE);
		EXPECT_TRUE(Row(HDD_IMAGE).enabled);

		Store(&Base(), "DEV9/Hdd", "HddFile", File("exact.raw"));
		Draw();
		EXPECT_EQ(Row(HDD_IMAGE).value, "exact.raw");
		PressRow(HDD_IMAGE);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, "HDD Image Selection");
		std::vector<std::string> texts = ChoiceTexts();
		ASSERT_EQ(texts.size(), 6u);
		EXPECT_EQ(texts.front(), "None");
		EXPECT_EQ(texts[4], "Browse...");
		EXPECT_EQ(texts[5], "Create New...");
		// The images in the order the folder lists them.
		std::vector<std::string> images(texts.begin() + 1, texts.begin() + 4);
		std::sort(images.begin(), images.end());
		EXPECT_EQ(images, (std::vector<std::string>{".hidden.raw (2 GB, LBA28)", "above.raw (120 GB, LBA48)",
							  "exact.raw (120 GB, LBA28) *"}));

		// Picking an image stores its full path; "None" stores an empty one.
		m_rec.AnswerChoice(ChoiceIndex("above.raw (120 GB, LBA48)"));
		EXPECT_EQ(HddFile(&Base()), File("above.raw"));
		EXPECT_FALSE(m_rec.choice.has_value());
		EXPECT_TRUE(TakeGlobalChanged());
		PressRow(HDD_IMAGE);
		EXPECT_EQ(ChoiceTexts()[0], "None");
		m_rec.AnswerChoice(0);
		EXPECT_EQ(HddFile(&Base()), "");
		Draw();
		EXPECT_EQ(Row(HDD_IMAGE).value, "None");
		PressRow(HDD_IMAGE);
		EXPECT_EQ(ChoiceTexts()[0], "None *");
	}

	TEST_F(HddListTest, BrowseStoresThePickedFile)
	{
		Store(&Base(), "DEV9/Hdd", "HddEnable", "true");
		OpenGlobalPage(SettingsPage::NetworkHDD);
		PressRow(HDD_IMAGE);
		m_rec.AnswerChoice(ChoiceIndex("Browse..."));
		EXPECT_FALSE(m_rec.choice.has_value());
		ASSERT_TRUE(m_rec.file_selector.has_value());
		EXPECT_EQ(m_rec.file_selector->title, "\uF0A0 Select HDD Image File");
		EXPECT_FALSE(m_rec.file_selector->select_directory);
		EXPECT_EQ(m_rec.file_selector->filters, (ImGuiFullscreen::FileSelectorFilters{"*.raw", "*"}));
		EXPECT_EQ(m_rec.file_selector->initial_directory, EmuFolders::DataRoot);

		m_rec.AnswerFile(File("elsewhere/disk.img"));
		EXPECT_EQ(HddFile(&Base()), File("elsewhere/disk.img"));
		EXPECT_TRUE(TakeGlobalChanged());
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF0A0", "Selected HDD image: disk.img"}));
		EXPECT_FALSE(m_rec.file_selector.has_value());

		// Closed without a pick: nothing changes.
		PressRow(HDD_IMAGE);
		m_rec.AnswerChoice(ChoiceIndex("Browse..."));
		m_rec.AnswerFile("");
		EXPECT_EQ(HddFile(&Base()), File("elsewhere/disk.img"));
		EXPECT_FALSE(TakeGlobalChanged());
		EXPECT_EQ(m_rec.toasts.size(), 1u);
	}
} // namespace FullscreenUISettingsNetworkTest
