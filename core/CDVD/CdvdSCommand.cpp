// The drive's S-commands (mechanism-controller requests answered at once) and its real-time clock.

#include "core/CDVD/Cdvd.h"

#include "common/Console.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdBcd.h"
#include "core/CDVD/CdvdNvram.h"
#include "core/Config.h"
#include "core/HostHooks.h"
#include "core/VMHooks.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

namespace
{
	// The RTC runs on Japan time.
	constexpr int64_t JAPAN_OFFSET_SECONDS = 9 * 3600;

	// Null selects the operating system's clock. A replacement must return UTC seconds since 1970,
	// because cdvdInitRtc adds the Japan offset and the configured time zone itself.
	CdvdHostClock s_host_clock = nullptr;

	using CdvdBcd::FromBcd;
	using CdvdBcd::ToBcd;

	// Whole seconds since 1970 in UTC. The zeroed timespec makes a failed clock read come out as
	// 0.
	int64_t HostClockNow()
	{
		timespec ts = {};
		clock_gettime(CLOCK_REALTIME, &ts);
		return static_cast<int64_t>(ts.tv_sec);
	}

	// An answer of `count` bytes, the listed ones first and the rest 0.
	void Answer(uint8_t count, std::initializer_list<uint8_t> bytes = {})
	{
		// Only the listed bytes are stored here. The rest are 0 because cdvdWriteSCommand clears
		// the result buffer before it runs a command, so a handler may also fill bytes of its own
		// around this call.
		cdvd.scmdResultCount = count;
		cdvd.scmdResultPos = 0;
		// With bit 0x40 clear, cdvdReadSCommandResult hands out bytes; it sets the bit again with
		// the last one.
		cdvd.scmdStatus &= static_cast<uint8_t>(~0x40);
		uint32_t i = 0;
		for (const uint8_t b : bytes)
			cdvd.scmdResult[i++] = b;
	}

	// The parameter byte `back` places before the current position; positions wrap inside the
	// buffer, so fewer bytes than asked for read older ones instead of memory before it.
	uint8_t ParamBefore(uint32_t back)
	{
		// With 8 bytes written the position is 8, so back 7 reads index 1 and back 1 reads index
		// 7. With only 3 written, back 7 gives 3 - 7 = -4, which the mask turns into index 12.
		return cdvd.scmdParams[(cdvd.scmdParamPos - back) & 15u];
	}

	// Takes the last seven parameter bytes in the order of command 0x08's answer: second, minute,
	// hour, one skipped byte, day, month, year, in BCD. Counting from the end means that extra
	// leading bytes do no harm. Only minute and hour are reduced to their range; cdvdAdvanceRtc
	// has to cope with odd values in the others.
	void SetRtcFromParams()
	{
		cdvd.rtc[CdvdRtc::Second] = static_cast<uint8_t>(FromBcd(ParamBefore(7)));
		cdvd.rtc[CdvdRtc::Minute] = static_cast<uint8_t>(FromBcd(ParamBefore(6)) % 60);
		cdvd.rtc[CdvdRtc::Hour] = static_cast<uint8_t>(FromBcd(ParamBefore(5)) % 24);
		cdvd.rtc[CdvdRtc::Day] = static_cast<uint8_t>(FromBcd(ParamBefore(3)));
		cdvd.rtc[CdvdRtc::Month] = static_cast<uint8_t>(FromBcd(ParamBefore(2) & 0x7F));
		cdvd.rtc[CdvdRtc::Year] = static_cast<uint8_t>(FromBcd(ParamBefore(1)));
		cdvd.rtc[CdvdRtc::Pad] = 0;
	}

	// Answers a status byte followed by the subchannel data of the current sector. A result of -1
	// becomes 0x80, and the structure starts zeroed, so fields the read leaves alone go out as 0.
	void AnswerSubQ()
	{
		CdvdSubQ subq = {};
		const int result = cdvdReadSubQ(cdvd.currentSector, &subq);
		Answer(11, {static_cast<uint8_t>(result == -1 ? 0x80 : result)});
		std::memcpy(cdvd.scmdResult + 1, &subq, sizeof(subq));
	}

	// An answer of a zero byte followed by eight NVRAM bytes.
	void AnswerNvram8(uint32_t offset)
	{
		Answer(9);
		cdvdNvramRead(cdvd.scmdResult + 1, offset, 8);
	}

	// Byte 0 of the answer is the status, so the identifier's third and fourth bytes sit at
	// indexes 3 and 4; both being zero marks it as unset. The default goes into the answer only,
	// and the NVRAM image keeps its zeros.
	void AnswerILinkId()
	{
		AnswerNvram8(cdvdNvramILinkIdOffset());
		// A console that never had one answers with the usual identifier.
		if (cdvd.scmdResult[3] == 0 && cdvd.scmdResult[4] == 0)
		{
			static constexpr uint8_t DEFAULT_ID[8] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};
			std::memcpy(cdvd.scmdResult + 1, DEFAULT_ID, sizeof(DEFAULT_ID));
		}
	}

	// Byte 1 is a one-bit mask made from the low five bits of the version word: the default
	// 0x00020603 gives 3, hence 1 << 3 = 0x08. Values of 8 and up shift out of the byte and leave
	// 0. The eight parameter bytes start at index 3; byte 2 and the last four stay 0.
	void AnswerRegionParams()
	{
		static constexpr const char* REGIONS[8] = {"Japan", "USA", "Europe", "Oceania", "Asia", "Russia", "China", "Mexico"};
		Answer(15, {0, static_cast<uint8_t>(1u << (MechaconVersion & 0x1F))});
		cdvdNvramRead(cdvd.scmdResult + 3, cdvdNvramRegionParamsOffset(), 8);
		// The ninth byte stays zero and ends the string, since the eight NVRAM bytes need not
		// contain a terminator.
		char text[9] = {};
		std::memcpy(text, cdvd.scmdResult + 3, 8);
		Console::WriteLn("REGION PARAMS = %s %s", REGIONS[MechaconVersion & 7], text);
	}

	// NVRAM words (page x 512 + index x 2), most significant byte first in the parameters and the
	// answer. Pages above 1 are refused with 0xFF.
	void AnswerNvramWord()
	{
		uint16_t word = 0;
		if (!cdvdNvramReadWord(cdvd.scmdParams[0], cdvd.scmdParams[1], &word))
			Answer(1, {0xFF});
		else
			Answer(3, {0, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
	}

	void WriteNvramWord()
	{
		// Parameters 0x12, 0x34 make the word 0x1234. The first two parameters are the page and
		// index, as for the read.
		const uint16_t word = static_cast<uint16_t>((cdvd.scmdParams[2] << 8) | cdvd.scmdParams[3]);
		if (!cdvdNvramWriteWord(cdvd.scmdParams[0], cdvd.scmdParams[1], word))
			Answer(1, {0xFF});
		else
			Answer(1);
	}

	// Command 0x03 is a family of its own: the first parameter picks the subcommand, and data for
	// it starts at the second.
	void RunMechaconCommand()
	{
		const uint8_t sub = cdvd.scmdParams[0];
		switch (sub)
		{
			case 0x00:
				// The version word goes out least significant byte first, unlike the NVRAM words:
				// 0x00020603 is answered as 03 06 02 00.
				Answer(4, {static_cast<uint8_t>(MechaconVersion), static_cast<uint8_t>(MechaconVersion >> 8),
							  static_cast<uint8_t>(MechaconVersion >> 16), static_cast<uint8_t>(MechaconVersion >> 24)});
				break;
			case 0x44:
				cdvdNvramWrite(cdvd.scmdParams + 1, cdvdNvramConsoleIdOffset(), 8);
				Answer(1);
				break;
			case 0x45: AnswerNvram8(cdvdNvramConsoleIdOffset()); break;
			case 0x30:
				Answer(2, {cdvd.driveStatus, static_cast<uint8_t>((cdvd.driveStatus & 0x01) ? 0x08 : 0)});
				break;
			case 0xEF: Answer(3, {0x00, 0x0F, 0x05}); break;
			case 0xFD: Answer(6, {0x00, 0x04, 0x12, 0x10, 0x01, 0x30}); break;
			default:
				// An unknown subcommand answers 0x81, which a caller can tell from the 0x80 of an
				// unknown command.
				Console::WriteLn("*Unknown Mecacon Command param Test2 subparams - param[0]=%02X", sub);
				Answer(1, {0x81});
				break;
		}
	}

	// Both loops stop at the end of the serial, so a short or empty one leaves zeros in the rest
	// of the 13 bytes.
	void AnswerDiscSerial()
	{
		const std::string serial = VMHooks::GetDiscSerial();
		Answer(13);
		for (uint32_t i = 0; i < 8 && i < serial.size(); i++)
			cdvd.scmdResult[1 + i] = static_cast<uint8_t>(serial[i]);
		for (uint32_t i = 9; i < 13 && i < serial.size(); i++)
			cdvd.scmdResult[i] = static_cast<uint8_t>(serial[i]);
	}

	// Runs one command to completion. A handler reads scmdParams directly and makes its result
	// readable through Answer; cdvdWriteSCommand prepares the result buffer before and resets the
	// parameter position after.
	void RunSCommand(uint8_t command)
	{
		switch (command)
		{
			case 0x02: AnswerSubQ(); break;
			case 0x03: RunMechaconCommand(); break;
			case 0x05:
				// Overwrites the sticky status with bit 0 of the present drive status, so whatever
				// other bits it had gathered are dropped.
				cdvd.stickyStatus = cdvd.driveStatus & 0x01;
				Answer(1);
				break;
			// Parameter 0 opens the tray and any other value closes it; the tray function's return
			// value is the answer.
			case 0x06: Answer(1, {cdvd.scmdParams[0] == 0 ? cdvdOpenTray() : cdvdCloseTray()}); break;
			case 0x08:
				// The registers hold plain binary and are converted to BCD only here: 45 seconds
				// goes out as 0x45. The zero between hour and day fills the place SetRtcFromParams
				// skips.
				Answer(8, {0, ToBcd(cdvd.rtc[CdvdRtc::Second]), ToBcd(cdvd.rtc[CdvdRtc::Minute]),
							  ToBcd(cdvd.rtc[CdvdRtc::Hour]), 0, ToBcd(cdvd.rtc[CdvdRtc::Day]),
							  ToBcd(cdvd.rtc[CdvdRtc::Month]), ToBcd(cdvd.rtc[CdvdRtc::Year])});
				break;
			case 0x09:
				SetRtcFromParams();
				Answer(1);
				break;
			case 0x0A: AnswerNvramWord(); break;
			case 0x0B: WriteNvramWord(); break;
			case 0x0F:
				// There is no Answer call on this path, so the result count, position and status
				// bit stay as the previous command left them.
				Console::WriteLn("sceCdPowerOff called. Shutting down VM.");
				Host::RequestVMShutdown(false, false, false);
				break;
			case 0x12: AnswerILinkId(); break;
			case 0x13:
				cdvdNvramWrite(cdvd.scmdParams + 1, cdvdNvramILinkIdOffset(), 8);
				Answer(1);
				break;
			// The first parameter is a byte offset into the model number, so a caller reads or
			// writes the text in eight-byte pieces.
			case 0x17: AnswerNvram8(cdvdNvramModelNumberOffset() + cdvd.scmdParams[0]); break;
			case 0x18:
				cdvdNvramWrite(cdvd.scmdParams + 1, cdvdNvramModelNumberOffset() + cdvd.scmdParams[0], 8);
				Answer(1);
				break;
			case 0x14:
			case 0x16:
			case 0x1B:
			case 0x1C:
			case 0x24:
			case 0x29:
			case 0x31: Answer(1); break;
			case 0x15: Answer(1, {0x05}); break;
			case 0x1A: Answer(1, {0x01}); break;
			case 0x1E: Answer(5, {0x00, 0x14, 0x00, 0x00, 0x00}); break;
			case 0x20: Answer(3, {0x00, 0x01, 0x00}); break;
			case 0x22: Answer(10); break;
			case 0x27: AnswerDiscSerial(); break;
			case 0x32: Answer(2); break;
			case 0x36: AnswerRegionParams(); break;
			case 0x37: AnswerNvram8(CDVD_NVRAM_SCMD_37_38_OFFSET); break;
			case 0x38:
				// The data starts at the first parameter here, but at the second for 0x13 and 0x18
				// and at the third for 0x3E.
				cdvdNvramWrite(cdvd.scmdParams, CDVD_NVRAM_SCMD_37_38_OFFSET, 8);
				Answer(1);
				break;
			case 0x3E:
				cdvdNvramWrite(cdvd.scmdParams + 2, cdvdNvramRegionParamsOffset(), 8);
				Answer(1);
				break;
			case 0x40:
				// Opens a configuration transfer. 0x41 and 0x42 then move one 16-byte block per
				// call and advance the index, and 0x43 ends the transfer by zeroing this state.
				// Reopening restarts at block 0.
				cdvd.configMode = cdvd.scmdParams[0];
				cdvd.configArea = cdvd.scmdParams[1];
				cdvd.configBlockCount = cdvd.scmdParams[2];
				cdvd.configBlockIndex = 0;
				Answer(1);
				break;
			case 0x41:
				// The return value of the read is dropped: a refused read still answers 16 bytes,
				// holding whatever is in the cleared buffer.
				Answer(16);
				cdvdReadConfigBlock(cdvd.scmdResult, cdvd.configMode, cdvd.configArea, cdvd.configBlockCount,
					&cdvd.configBlockIndex);
				break;
			case 0x42:
				// The parameters are the block itself, all 16 bytes of the buffer. The answer is 0
				// whether or not the block was accepted.
				cdvdWriteConfigBlock(cdvd.scmdParams, cdvd.configMode, cdvd.configArea, cdvd.configBlockCount,
					&cdvd.configBlockIndex);
				Answer(1);
				break;
			case 0x43:
				cdvd.configBlockIndex = 0;
				cdvd.configArea = 0;
				cdvd.configMode = 0;
				cdvd.configBlockCount = 0;
				Answer(1);
				break;
			default:
				Console::WriteLn("SCMD Unknown %x", command);
				Answer(1, {0x80});
				break;
		}
	}

	// The time-zone locations of the OSD configuration: (country, city).
	struct Location
	{
		const char* country;
		const char* city;
	};
	// The index is the location number stored in the configuration, so the order is data: sorting
	// or inserting entries would mislabel the ones after. Index 51, for example, is Japan. The 128
	// entries cover every value the 0x7F mask in LogOsdConfig lets through.
	constexpr Location LOCATIONS[128] = {
		{"Afghanistan", "Kabul"},
		{"Albania", "Tirana"},
		{"Algeria", "Algiers"},
		{"Andorra", "Andorra la Vella"},
		{"Armenia", "Yerevan"},
		{"Australia – Perth", "Perth"},
		{"Australia – Adelaide", "Adelaide"},
		{"Australia – Sydney", "Sydney"},
		{"Australia – Lord Howe Island", "Lord Howe Island"},
		{"Austria", "Vienna"},
		{"Azerbaijan", "Baku"},
		{"Bahrain", "Manama"},
		{"Bangladesh", "Dhaka"},
		{"Belarus", "Minsk"},
		{"Belgium", "Brussels"},
		{"Bosnia and Herzegovina", "Sarajevo"},
		{"Bulgaria", "Sofia"},
		{"Canada – Pacific, Yukon", "Pacific (Canada)"},
		{"Canada – Mountain", "Mountain (Canada)"},
		{"Canada – Central", "Central (Canada)"},
		{"Canada – Eastern", "Eastern (Canada)"},
		{"Canada – Atlantic", "Atlantic (Canada)"},
		{"Canada – Newfoundland", "Newfoundland"},
		{"Cape Verde", "Praia"},
		{"Chile – Santiago", "Santiago"},
		{"Chile – Easter Island", "Easter Island"},
		{"China", "Beijing"},
		{"Croatia", "Zagreb"},
		{"Cyprus", "Nicosia"},
		{"Czech Republic", "Prague"},
		{"Denmark", "Copenhagen"},
		{"Egypt", "Cairo"},
		{"Estonia", "Tallinn"},
		{"Fiji", "Suva"},
		{"Finland", "Helsinki"},
		{"France", "Paris"},
		{"Georgia", "Tbilisi"},
		{"Germany", "Berlin"},
		{"Gibraltar", "Gibraltar"},
		{"Greece", "Athens"},
		{"Greenland – Pituffik", "Northwestern Greenland"},
		{"Greenland – Greenland", "Southwestern Greenland"},
		{"Greenland – Ittoqqortoormiit", "Eastern Greenland"},
		{"Hungary", "Budapest"},
		{"Iceland", "Reykjavik"},
		{"India", "New Delhi"},
		{"Iran", "Tehran"},
		{"Iraq", "Baghdad"},
		{"Ireland", "Dublin"},
		{"Israel", "Jerusalem"},
		{"Italy", "Rome"},
		{"Japan", "Tokyo"},
		{"Jordan", "Amman"},
		{"Kazakhstan – Western", "Western (Kazakhstan)"},
		{"Kazakhstan – Central", "Central (Kazakhstan)"},
		{"Kazakhstan – Eastern", "Eastern (Kazakhstan)"},
		{"Kuwait", "Kuwait City"},
		{"Kyrgyzstan", "Bishkek"},
		{"Latvia", "Riga"},
		{"Lebanon", "Beirut"},
		{"Liechtenstein", "Vaduz"},
		{"Lithuania", "Vilnius"},
		{"Luxembourg", "Luxembourg"},
		{"Macedonia", "Skopje"},
		{"Malta", "Valletta"},
		{"Mexico – Tijuana", "Tijuana"},
		{"Mexico – Chihuahua", "Chihuahua"},
		{"Mexico – Mexico City", "Mexico City"},
		{"Midway Islands", "Midway Islands"},
		{"Monaco", "Monaco"},
		{"Morocco", "Rabat"},
		{"Namibia", "Windhoek"},
		{"Nepal", "Kathmandu"},
		{"Netherlands", "Amsterdam"},
		{"New Caledonia", "Noumea"},
		{"New Zealand", "Wellington"},
		{"Norway", "Oslo"},
		{"Oman", "Muscat"},
		{"Pakistan", "Islamabad"},
		{"Panama", "Panama City"},
		{"Poland", "Warsaw"},
		{"Portugal – Azores", "Azores"},
		{"Portugal – Lisbon", "Lisbon"},
		{"Puerto Rico", "San Juan"},
		{"Reunion", "Saint-Denis"},
		{"Romania", "Bucharest"},
		{"Russian Federation – Kaliningrad", "Kaliningrad"},
		{"Russian Federation – Moscow", "Moscow"},
		{"Russian Federation – Izhevsk", "Izhevsk"},
		{"Russian Federation – Perm", "Perm"},
		{"Russian Federation – Omsk", "Omsk"},
		{"Russian Federation – Norilsk", "Norilsk"},
		{"Russian Federation – Bratsk", "Bratsk"},
		{"Russian Federation – Yakutsk", "Yakutsk"},
		{"Russian Federation – Vladivostok", "Vladivostok"},
		{"Russian Federation – Magadan", "Magadan"},
		{"Russian Federation – Petropavlovsk-Kamchatsky", "Petropavlovsk-Kamchatsky"},
		{"Samoa", "Apia"},
		{"San Marino", "San Marino"},
		{"Saudi Arabia", "Riyadh"},
		{"Slovakia", "Bratislava"},
		{"Slovenia", "Ljubljana"},
		{"South Africa", "Pretoria"},
		{"Spain – Canary Islands", "Canary Islands"},
		{"Spain – Madrid", "Madrid"},
		{"Sweden", "Stockholm"},
		{"Switzerland", "Bern"},
		{"Syria", "Damascus"},
		{"Tunisia", "Tunis"},
		{"Turkey", "Ankara"},
		{"Ukraine", "Kyiv"},
		{"United Arab Emirates", "Abu Dhabi"},
		{"United Kingdom", "London"},
		{"United States – Hawaii", "Hawaii"},
		{"United States – Alaska", "Alaska"},
		{"United States – Pacific", "Pacific (United States)"},
		{"United States – Mountain", "Mountain (United States)"},
		{"United States – Central", "Central (United States)"},
		{"United States – Eastern", "Eastern (United States)"},
		{"Uzbekistan", "Tashkent"},
		{"Venezuela", "Caracas"},
		{"Yugoslavia", "Belgrade"},
		{"Thailand", "Bangkok"},
		{"Hong Kong", "Hong Kong"},
		{"Malaysia", "Kuala Lumpur"},
		{"Singapore", "Singapore"},
		{"Taiwan", "Taipei"},
		{"South Korea", "Seoul"},
	};

	// Takes a full year and a month from 1 to 12. timegm reads the fields as UTC, so the host's
	// own time zone has no influence: 2020-03-04 00:00:00 gives 1583280000. Out-of-range fields
	// carry over into the next larger one.
	int64_t SecondsOf(int year, int month, int day, int hour, int minute, int second)
	{
		tm t = {};
		t.tm_year = year - 1900;
		t.tm_mon = month - 1;
		t.tm_mday = day;
		t.tm_hour = hour;
		t.tm_min = minute;
		t.tm_sec = second;
		return static_cast<int64_t>(timegm(&t));
	}

	// The reverse of SecondsOf. Callers add their zone offset to the seconds first, so the UTC
	// fields are already the wanted local time.
	tm TimeOf(int64_t seconds)
	{
		const time_t t = static_cast<time_t>(seconds);
		tm out = {};
		gmtime_r(&t, &out);
		return out;
	}

	void LogOsdConfig(const CdvdOsdConfig& config, uint32_t bios_version, const char* basis)
	{
		const int32_t offset = config.timezoneOffsetMinutes;
		if (offset < 0)
			Console::VerboseWriteLn("Time Zone Offset: GMT%03d:%02d", offset / 60, std::abs(offset % 60));
		else
			Console::VerboseWriteLn("Time Zone Offset: GMT+%02d:%02d", offset / 60, std::abs(offset % 60));
		// The mask keeps a damaged location number inside the table.
		const Location& location = LOCATIONS[config.location & 0x7F];
		// Chooses between city and country names by BIOS version: 0x160 passes the first test
		// (0x60 is above 0x59), 0x150 does not, and major version 2 passes by the second test
		// whatever its minor part.
		const bool city = ((bios_version & 0xFE) > 0x59) || ((bios_version & 0xF00) == 0x200);
		Console::VerboseWriteLn("Time Zone Location: %s", city ? location.city : location.country);
		Console::VerboseWriteLn("DST: %s Time", config.summerTime ? "Summer" : "Winter");
		Console::VerboseWriteLn("Time Format: %s-Hour", config.hour12 ? "12" : "24");
		// The top two bits of the value decide: 0x00-0x3F is year first, 0x80-0xBF day first, and
		// both remaining quarters are month first.
		const char* date = (config.dateFormat < 0x40)					 ? "YYYY/MM/DD" :
						   (config.dateFormat >= 0x80 && config.dateFormat < 0xC0) ? "DD/MM/YYYY" :
																				   "MM/DD/YYYY";
		Console::VerboseWriteLn("Date Format: %s", date);
		Console::VerboseWriteLn("System Time Basis: %s", basis);
	}
} // namespace

// Takes effect at the next cdvdInitRtc; the RTC registers already running are not touched.
void cdvdSetHostClock(CdvdHostClock clock)
{
	s_host_clock = clock;
}

void cdvdWriteSCommandParam(uint8_t value)
{
	// The buffer holds 16 bytes. A seventeenth starts over at index 0, so the command then sees a
	// count of 1 and the older bytes still lying behind it.
	if (cdvd.scmdParamPos >= 16)
	{
		Console::Warning("CDVD: SCMD Overflow");
		cdvd.scmdParamPos = 0;
		cdvd.scmdParamCount = 0;
	}
	cdvd.scmdParams[cdvd.scmdParamPos++] = value;
	cdvd.scmdParamCount++;
}

uint8_t cdvdReadSCommandResult()
{
	if (cdvd.scmdStatus & 0x40)
		return 0;
	if (cdvd.scmdResultPos >= cdvd.scmdResultCount)
		return 0;
	const uint8_t value = cdvd.scmdResult[cdvd.scmdResultPos++ & 15u];
	// The bit goes up together with the last byte, so a three-byte answer reads as empty right
	// after the third read, and a fourth returns 0.
	if (cdvd.scmdResultPos >= cdvd.scmdResultCount)
		cdvd.scmdStatus |= 0x40;
	return value;
}

void cdvdWriteSCommand(uint8_t command)
{
	cdvd.scmd = command;
	// Must come before the handler, since Answer relies on unlisted bytes being zero already.
	std::memset(cdvd.scmdResult, 0, sizeof(cdvd.scmdResult));
	RunSCommand(command);
	// Reset only after the handler, because SetRtcFromParams counts back from the position. The
	// bytes themselves stay, so a command sent with too few parameters sees older ones.
	cdvd.scmdParamCount = 0;
	cdvd.scmdParamPos = 0;
}

// Works out two times: the Japan time that goes into the RTC registers, and the console's local
// time, which is only logged. Manual settings win over an input recording, and that over the host
// clock.
void cdvdInitRtc()
{
	CdvdOsdConfig config;
	if (cdvdHooks.read_osd_config)
		cdvdHooks.read_osd_config(&config);
	const uint32_t bios_version = cdvdHooks.get_bios_version ? cdvdHooks.get_bios_version() : 0;
	// In seconds: GMT+1 with summer time is (60 + 60) * 60 = 7200.
	const int64_t local_offset = static_cast<int64_t>(config.timezoneOffsetMinutes + (config.summerTime ? 60 : 0)) * 60;

	int64_t rtc;
	int64_t local;
	const char* basis;
	if (EmuConfig.ManuallySetRealTimeClock)
	{
		basis = "Manual RTC";
		local = SecondsOf(2000 + EmuConfig.RtcYear, EmuConfig.RtcMonth, EmuConfig.RtcDay, EmuConfig.RtcHour,
			EmuConfig.RtcMinute, EmuConfig.RtcSecond);
		// The manual setting is the time the console should display, so the zone is taken out
		// before Japan's is added: 12:00 at GMT+1 in winter becomes 12 + 9 - 1 = 20:00 in the RTC.
		rtc = local + JAPAN_OFFSET_SECONDS - local_offset;
	}
	else if (cdvdHooks.is_input_recording_active && cdvdHooks.is_input_recording_active())
	{
		basis = "Default Input Recording Time";
		// A recording starts from the same RTC value whatever the host clock says. The constant is
		// already Japan time, so here the local time is derived from it.
		rtc = SecondsOf(2020, 3, 4, 0, 0, 0);
		local = rtc - JAPAN_OFFSET_SECONDS + local_offset;
	}
	else
	{
		basis = "Operating System Time";
		const int64_t now = s_host_clock ? s_host_clock() : HostClockNow();
		rtc = now + JAPAN_OFFSET_SECONDS;
		local = now + local_offset;
	}
	LogOsdConfig(config, bios_version, basis);

	const tm r = TimeOf(rtc);
	cdvd.rtc[CdvdRtc::Second] = static_cast<uint8_t>(r.tm_sec);
	cdvd.rtc[CdvdRtc::Minute] = static_cast<uint8_t>(r.tm_min);
	cdvd.rtc[CdvdRtc::Hour] = static_cast<uint8_t>(r.tm_hour);
	cdvd.rtc[CdvdRtc::Day] = static_cast<uint8_t>(r.tm_mday);
	cdvd.rtc[CdvdRtc::Month] = static_cast<uint8_t>(r.tm_mon + 1);
	// tm_year counts from 1900 and the register from 2000: 2024 is 124 in tm_year and 24 here.
	cdvd.rtc[CdvdRtc::Year] = static_cast<uint8_t>(r.tm_year - 100);

	const tm l = TimeOf(local);
	Console::WriteLn("Resulting System Time: 20%02u-%02u-%02u %02u:%02u:%02u", static_cast<uint8_t>(l.tm_year - 100),
		static_cast<unsigned>(l.tm_mon + 1), static_cast<unsigned>(l.tm_mday), static_cast<unsigned>(l.tm_hour),
		static_cast<unsigned>(l.tm_min), static_cast<unsigned>(l.tm_sec));
}

// Moves the clock on by one second, returning at the first field that does not carry: 23:59:59 on
// 31 December of year 99 runs through to 00:00:00 on 1 January of year 0. A field already past its
// limit, such as second 75, folds to 0 and carries on the next tick.
void cdvdAdvanceRtc()
{
	uint8_t* const rtc = cdvd.rtc;
	if (++rtc[CdvdRtc::Second] < 60)
		return;
	rtc[CdvdRtc::Second] = 0;
	if (++rtc[CdvdRtc::Minute] < 60)
		return;
	rtc[CdvdRtc::Minute] = 0;
	if (++rtc[CdvdRtc::Hour] < 24)
		return;
	rtc[CdvdRtc::Hour] = 0;
	rtc[CdvdRtc::Day]++;

	static constexpr uint8_t MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	const uint8_t month = rtc[CdvdRtc::Month];
	// A month outside 1-12 (set by a game, the settings or a save state) has no entry: it counts 31.
	uint32_t days = (month >= 1 && month <= 12) ? MONTH_DAYS[month - 1] : 31;
	// Every fourth year is enough for the register's range of 2000 to 2099, as 2000 was a leap
	// year.
	if (month == 2 && (rtc[CdvdRtc::Year] % 4) == 0)
		days = 29;
	if (rtc[CdvdRtc::Day] <= days)
		return;
	rtc[CdvdRtc::Day] = 1;
	if (++rtc[CdvdRtc::Month] <= 12)
		return;
	rtc[CdvdRtc::Month] = 1;
	if (++rtc[CdvdRtc::Year] >= 100)
		rtc[CdvdRtc::Year] = 0;
}

// Counts calls until one second's worth of vertical frequency has gathered, then runs the
// once-a-second work. The rate is 60 when no hook supplies one.
void cdvdVsyncTick()
{
	cdvd.rtcTickAccumulator += 1.0;
	const double frequency = cdvdHooks.get_vertical_frequency ? cdvdHooks.get_vertical_frequency() : 60.0;
	if (cdvd.rtcTickAccumulator < frequency)
		return;
	// Subtracting instead of clearing keeps the fraction: at 59.94 Hz the sixtieth call leaves
	// 0.06 over, and the clock does not drift.
	cdvd.rtcTickAccumulator -= frequency;
	cdvdTrayTick();
	if (cdvdHooks.memory_cards_next_second)
		cdvdHooks.memory_cards_next_second();
	cdvdAdvanceRtc();
}
