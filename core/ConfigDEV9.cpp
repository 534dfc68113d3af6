// Network adapter and hard disk options: sections "DEV9/Eth", "DEV9/Eth/Hosts" with one section
// per host entry, and "DEV9/Hdd".
#include "core/Config.h"

#include "common/Console.h"
#include "common/SettingsWrapper.h"

#include <fmt/format.h>

// Moves the network and hard disk options between memory and the settings file; one routine serves
// both directions, and the wrapper says whether it is loading. IP addresses travel as text: they
// are formatted before the wrapper call and parsed back afterwards, when loading. The host list is
// stored as a count plus one numbered section per entry, so the count is settled before the
// entries are visited. The DNS logging flag is read before the hosts, because the host loop
// consults it.
const char* const KorvuConfig::DEV9Options::NetApiNames[] = {
	"Unset",
	"PCAP Bridged",
	"PCAP Switched",
	"TAP",
	"Sockets",
	nullptr,
};

// The closing nullptr marks the end of the names and has to stay last.
const char* const KorvuConfig::DEV9Options::DnsModeNames[] = {
	"Manual",
	"Auto",
	"Internal",
	nullptr,
};

namespace
{
	using IPAddress = std::array<uint8_t, 4>;

	std::string FormatIPAddress(const IPAddress& ip)
	{
		return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
	}

	// Four decimal numbers of 0 to 255 joined by dots, nothing before or after. Octets that do not
	// fit a byte are refused rather than wrapped round.
	bool ParseIPAddress(std::string_view text, IPAddress* ip)
	{
		// Filled in apart from the caller's address, so a refusal halfway leaves *ip as it was.
		IPAddress result{};
		size_t pos = 0;
		for (size_t octet = 0; octet < result.size(); octet++)
		{
			if (octet > 0)
			{
				if (pos >= text.size() || text[pos] != '.')
					return false;
				pos++;
			}

			uint32_t value = 0;
			size_t digits = 0;
			while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
			{
				value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
				pos++;
				digits++;
				// Tested after each digit, so a long run of digits cannot overflow: "256" is
				// refused at the 6, and value never gets past 2559.
				if (value > 255)
					return false;
			}
			// Refuses an empty octet, as in "1..2.3".
			if (digits == 0)
				return false;

			result[octet] = static_cast<uint8_t>(value);
		}

		if (pos != text.size())
			return false;

		*ip = result;
		return true;
	}

	// An address stored as text. When loading, a text that is not an address logs an error and
	// gives 0.0.0.0; the text read is handed back for messages.
	std::string LoadSaveIPAddress(SettingsWrapper& wrap, const char* section, const char* key, IPAddress& ip)
	{
		// The current address is passed as both value and default, so one call serves loading and
		// saving.
		std::string text = FormatIPAddress(ip);
		wrap.EntryString(section, key, text, text);
		if (wrap.IsLoading() && !ParseIPAddress(text, &ip))
		{
			Console::Error("Invalid IP address in settings file");
			ip = IPAddress{};
		}
		return text;
	}
} // namespace

void KorvuConfig::DEV9Options::LoadSave(SettingsWrapper& wrap)
{
	{
		SettingsWrapSection("DEV9/Eth");

		SettingsWrapEntry(EthEnable);
		SettingsWrapIntEnum(EthApi, NetApiNames);
		SettingsWrapEntry(EthDevice);
		SettingsWrapEntry(EthLogDHCP);
		SettingsWrapEntry(EthLogDNS);
		SettingsWrapEntry(EthAllowLoopback);

		SettingsWrapEntry(InterceptDHCP);
		LoadSaveIPAddress(wrap, CURRENT_SETTINGS_SECTION, "PS2IP", PS2IP);
		LoadSaveIPAddress(wrap, CURRENT_SETTINGS_SECTION, "Mask", Mask);
		LoadSaveIPAddress(wrap, CURRENT_SETTINGS_SECTION, "Gateway", Gateway);
		LoadSaveIPAddress(wrap, CURRENT_SETTINGS_SECTION, "DNS1", DNS1);
		LoadSaveIPAddress(wrap, CURRENT_SETTINGS_SECTION, "DNS2", DNS2);

		SettingsWrapEntry(AutoMask);
		SettingsWrapEntry(AutoGateway);
		SettingsWrapIntEnum(ModeDNS1, DnsModeNames);
		SettingsWrapIntEnum(ModeDNS2, DnsModeNames);
	}

	{
		static constexpr const char* hosts_section = "DEV9/Eth/Hosts";

		// Entries are appended below, so loading into options already in use would otherwise keep
		// the old hosts in front.
		if (wrap.IsLoading())
			EthHosts.clear();

		int32_t count = static_cast<int32_t>(EthHosts.size());
		wrap.EntryInt(hosts_section, "Count", count, count);
		// A count from the file is limited before it drives the loop. When saving, the list's own
		// size is used, which keeps the index below within the list.
		if (wrap.IsLoading())
			count = Config::Internal::LimitListCount(hosts_section, count);
		else
			count = static_cast<int32_t>(EthHosts.size());

		for (int32_t i = 0; i < count; i++)
		{
			// Two hosts give "DEV9/Eth/Hosts/Host0" and "DEV9/Eth/Hosts/Host1".
			const std::string section = fmt::format("{}/Host{}", hosts_section, i);
			HostEntry entry = wrap.IsLoading() ? HostEntry() : EthHosts[static_cast<size_t>(i)];

			wrap.EntryString(section.c_str(), "Url", entry.Url, entry.Url);
			wrap.EntryString(section.c_str(), "Desc", entry.Desc, entry.Desc);
			const std::string address = LoadSaveIPAddress(wrap, section.c_str(), "Address", entry.Address);
			wrap.EntryBool(section.c_str(), "Enabled", entry.Enabled, entry.Enabled);

			if (wrap.IsLoading())
			{
				// Logged before the push, which moves the strings out of entry.
				if (EthLogDNS && entry.Enabled)
					Console::WriteLn("DEV9: Host entry %i: url %s mapped to %s", i, entry.Url.c_str(), address.c_str());
				EthHosts.push_back(std::move(entry));
			}
		}
	}

	{
		SettingsWrapSection("DEV9/Hdd");

		SettingsWrapEntry(HddEnable);
		SettingsWrapEntry(HddFile);
	}
}

// Host lists are compared in order, so the same two hosts swapped round count as a difference.
bool KorvuConfig::DEV9Options::Equals(const DEV9Options& right) const
{
	return EthEnable == right.EthEnable &&
		   EthApi == right.EthApi &&
		   EthDevice == right.EthDevice &&
		   EthLogDHCP == right.EthLogDHCP &&
		   EthLogDNS == right.EthLogDNS &&
		   EthAllowLoopback == right.EthAllowLoopback &&
		   InterceptDHCP == right.InterceptDHCP &&
		   PS2IP == right.PS2IP &&
		   Gateway == right.Gateway &&
		   DNS1 == right.DNS1 &&
		   DNS2 == right.DNS2 &&
		   AutoMask == right.AutoMask &&
		   AutoGateway == right.AutoGateway &&
		   ModeDNS1 == right.ModeDNS1 &&
		   ModeDNS2 == right.ModeDNS2 &&
		   EthHosts == right.EthHosts &&
		   HddEnable == right.HddEnable &&
		   HddFile == right.HddFile;
}
