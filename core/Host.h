// Host: the process-wide layered settings with its locks and value accessors, the translation
// cache through which user-visible texts are looked up, and a few small text functions.
#pragma once

#include "common/SmallString.h"
#include "common/StringUtil.h"

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

namespace Host
{
	// --- Settings -------------------------------------------------------------------------------

	// Holds the settings mutex until destroyed. It guards every store installed in the layered
	// settings. The thread that holds it may take it again: the settings pages, drawn while the
	// settings window holds it, call the value accessors below.
	std::unique_lock<std::recursive_mutex> GetSettingsLock();

	// Holds the secrets mutex until destroyed. Take it before the settings lock when both are needed.
	std::unique_lock<std::mutex> GetSecretsSettingsLock();

	// The process-wide, read-only layered settings (no lock taken).
	SettingsInterface* GetLayeredSettingsInterface();

	// Value accessors: each holds the settings lock for its own duration and returns the value
	// read, or the default when there is none. The base accessors require an installed base layer.
	std::string GetBaseStringSettingValue(const char* section, const char* key, const char* default_value = "");
	SmallString<256> GetBaseSmallStringSettingValue(const char* section, const char* key, const char* default_value = "");
	SmallString<64> GetBaseTinyStringSettingValue(const char* section, const char* key, const char* default_value = "");
	bool GetBaseBoolSettingValue(const char* section, const char* key, bool default_value = false);
	int32_t GetBaseIntSettingValue(const char* section, const char* key, int32_t default_value = 0);
	float GetBaseFloatSettingValue(const char* section, const char* key, float default_value = 0.0f);
	std::vector<std::string> GetBaseStringListSetting(const char* section, const char* key);
	void SetBaseBoolSettingValue(const char* section, const char* key, bool value);
	void SetBaseStringSettingValue(const char* section, const char* key, const char* value);
	bool ContainsBaseSettingValue(const char* section, const char* key);
	void RemoveBaseSettingValue(const char* section, const char* key);

	SmallString<256> GetSmallStringSettingValue(const char* section, const char* key, const char* default_value = "");
	std::string GetStringSettingValue(const char* section, const char* key, const char* default_value = "");
	bool GetBoolSettingValue(const char* section, const char* key, bool default_value = false);
	int32_t GetIntSettingValue(const char* section, const char* key, int32_t default_value = 0);
	std::vector<std::string> GetStringListSetting(const char* section, const char* key);

	// --- Translation ----------------------------------------------------------------------------

	// The cached text of (context, message) and its length. The text is NUL-terminated and stays
	// in place until the cache overflows and is emptied (more than 4 MiB of distinct texts).
	std::pair<const char*, uint32_t> LookupTranslationString(std::string_view context, std::string_view msg);

	const char* TranslateToCString(std::string_view context, std::string_view msg);
	std::string_view TranslateToStringView(std::string_view context, std::string_view msg);
	std::string TranslateToString(std::string_view context, std::string_view msg);

	// The message with every "%n" replaced by the count in decimal.
	std::string FormatPluralString(const char* context, const char* msg, const char* disambiguation, int32_t count);

	// --- Reports and host identity --------------------------------------------------------------

	// The host program's error report; returns at once. Provided by the program that links the core.
	void ReportErrorAsync(std::string_view title, std::string_view message);

	// Formats printf-style and hands title and message to ReportErrorAsync. Defined here so that
	// only code that reports errors needs the host program's ReportErrorAsync at link time.
	inline void ReportFormattedErrorAsync(std::string_view title, const char* format, ...) __attribute__((format(printf, 2, 3)));
	inline void ReportFormattedErrorAsync(std::string_view title, const char* format, ...)
	{
		std::va_list ap;
		va_start(ap, format);
		const std::string message = StringUtil::PrintfToStringV(format, ap);
		va_end(ap);
		ReportErrorAsync(title, message);
	}

	// "KORVU <version> (<operating system>)".
	std::string GetHTTPUserAgent();

	namespace Internal
	{
		// Layer access; no lock is taken. Callers hold the settings lock whenever other threads
		// may be reading.
		SettingsInterface* GetBaseSettingsLayer();
		// Installed by the runner from its secrets file (null otherwise).
		SettingsInterface* GetSecretsSettingsLayer();

		// Installing the base layer twice is a programming error (reported, then replaced).
		void SetBaseSettingsLayer(SettingsInterface* sif);
		// Null removes the layer.
		void SetGameSettingsLayer(SettingsInterface* sif);
		void SetInputSettingsLayer(SettingsInterface* sif);
		// Null removes the layer. The caller holds the secrets lock, then the settings lock.
		void SetSecretsSettingsLayer(SettingsInterface* sif);

		// The translation provider: writes the text for (context, message) into tbuf without a
		// NUL and returns its length, or -1 when it does not fit into tbuf_space bytes. Here the
		// translation is the message itself.
		int32_t WriteTranslatedString(std::string_view context, std::string_view msg, char* tbuf, size_t tbuf_space);
	} // namespace Internal
} // namespace Host
