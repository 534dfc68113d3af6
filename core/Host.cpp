#include "core/Host.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "common/LayeredSettingsInterface.h"

#include <cstring>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#ifndef GSR_VERSION
#define GSR_VERSION "0.0.0"
#endif

// --- Settings ---------------------------------------------------------------------------------------

static std::recursive_mutex s_settings_mutex;
static std::mutex s_secrets_settings_mutex;

// Created on first use, so that code running before main() finds it constructed.
static LayeredSettingsInterface& LayeredSettings()
{
	static LayeredSettingsInterface s_layered_settings;
	return s_layered_settings;
}

std::unique_lock<std::recursive_mutex> Host::GetSettingsLock()
{
	return std::unique_lock<std::recursive_mutex>(s_settings_mutex);
}

std::unique_lock<std::mutex> Host::GetSecretsSettingsLock()
{
	return std::unique_lock<std::mutex>(s_secrets_settings_mutex);
}

SettingsInterface* Host::GetLayeredSettingsInterface()
{
	return &LayeredSettings();
}

SettingsInterface* Host::Internal::GetBaseSettingsLayer()
{
	return LayeredSettings().GetLayer(LayeredSettingsInterface::LayerBase);
}

SettingsInterface* Host::Internal::GetSecretsSettingsLayer()
{
	return LayeredSettings().GetLayer(LayeredSettingsInterface::LayerSecrets);
}

void Host::Internal::SetBaseSettingsLayer(SettingsInterface* sif)
{
	if (LayeredSettings().GetLayer(LayeredSettingsInterface::LayerBase))
		GSR_FAIL("Base layer has already been set");

	LayeredSettings().SetLayer(LayeredSettingsInterface::LayerBase, sif);
}

void Host::Internal::SetGameSettingsLayer(SettingsInterface* sif)
{
	LayeredSettings().SetLayer(LayeredSettingsInterface::LayerGame, sif);
}

void Host::Internal::SetInputSettingsLayer(SettingsInterface* sif)
{
	LayeredSettings().SetLayer(LayeredSettingsInterface::LayerInput, sif);
}

void Host::Internal::SetSecretsSettingsLayer(SettingsInterface* sif)
{
	LayeredSettings().SetLayer(LayeredSettingsInterface::LayerSecrets, sif);
}

std::string Host::GetBaseStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	std::string ret;
	if (!Internal::GetBaseSettingsLayer()->GetStringValue(section, key, &ret))
		ret = default_value;
	return ret;
}

SmallString<256> Host::GetBaseSmallStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	SmallString<256> ret;
	if (!Internal::GetBaseSettingsLayer()->GetStringValue(section, key, &ret))
		ret = default_value;
	return ret;
}

SmallString<64> Host::GetBaseTinyStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	SmallString<64> ret;
	if (!Internal::GetBaseSettingsLayer()->GetStringValue(section, key, &ret))
		ret = default_value;
	return ret;
}

bool Host::GetBaseBoolSettingValue(const char* section, const char* key, bool default_value)
{
	std::unique_lock lock(s_settings_mutex);
	bool ret = default_value;
	return Internal::GetBaseSettingsLayer()->GetBoolValue(section, key, &ret) ? ret : default_value;
}

int32_t Host::GetBaseIntSettingValue(const char* section, const char* key, int32_t default_value)
{
	std::unique_lock lock(s_settings_mutex);
	int32_t ret = default_value;
	return Internal::GetBaseSettingsLayer()->GetIntValue(section, key, &ret) ? ret : default_value;
}

float Host::GetBaseFloatSettingValue(const char* section, const char* key, float default_value)
{
	std::unique_lock lock(s_settings_mutex);
	float ret = default_value;
	return Internal::GetBaseSettingsLayer()->GetFloatValue(section, key, &ret) ? ret : default_value;
}

std::vector<std::string> Host::GetBaseStringListSetting(const char* section, const char* key)
{
	std::unique_lock lock(s_settings_mutex);
	return Internal::GetBaseSettingsLayer()->GetStringList(section, key);
}

void Host::SetBaseBoolSettingValue(const char* section, const char* key, bool value)
{
	std::unique_lock lock(s_settings_mutex);
	Internal::GetBaseSettingsLayer()->SetBoolValue(section, key, value);
}

void Host::SetBaseStringSettingValue(const char* section, const char* key, const char* value)
{
	std::unique_lock lock(s_settings_mutex);
	Internal::GetBaseSettingsLayer()->SetStringValue(section, key, value);
}

bool Host::ContainsBaseSettingValue(const char* section, const char* key)
{
	std::unique_lock lock(s_settings_mutex);
	return Internal::GetBaseSettingsLayer()->ContainsValue(section, key);
}

void Host::RemoveBaseSettingValue(const char* section, const char* key)
{
	std::unique_lock lock(s_settings_mutex);
	Internal::GetBaseSettingsLayer()->DeleteValue(section, key);
}

SmallString<256> Host::GetSmallStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	SmallString<256> ret;
	if (!LayeredSettings().GetStringValue(section, key, &ret))
		ret = default_value;
	return ret;
}

std::string Host::GetStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	std::string ret;
	if (!LayeredSettings().GetStringValue(section, key, &ret))
		ret = default_value;
	return ret;
}

bool Host::GetBoolSettingValue(const char* section, const char* key, bool default_value)
{
	std::unique_lock lock(s_settings_mutex);
	bool ret = default_value;
	return LayeredSettings().GetBoolValue(section, key, &ret) ? ret : default_value;
}

int32_t Host::GetIntSettingValue(const char* section, const char* key, int32_t default_value)
{
	std::unique_lock lock(s_settings_mutex);
	int32_t ret = default_value;
	return LayeredSettings().GetIntValue(section, key, &ret) ? ret : default_value;
}

std::vector<std::string> Host::GetStringListSetting(const char* section, const char* key)
{
	std::unique_lock lock(s_settings_mutex);
	return LayeredSettings().GetStringList(section, key);
}

// --- Translation ------------------------------------------------------------------------------------

namespace
{
	struct TransparentStringHash
	{
		using is_transparent = void;
		size_t operator()(std::string_view str) const { return std::hash<std::string_view>()(str); }
	};

	// (offset in the buffer, length) of one cached text.
	using TranslationEntry = std::pair<uint32_t, uint32_t>;
	using MessageMap = std::unordered_map<std::string, TranslationEntry, TransparentStringHash, std::equal_to<>>;
	using ContextMap = std::unordered_map<std::string, MessageMap, TransparentStringHash, std::equal_to<>>;

	struct TranslationCache
	{
		static constexpr uint32_t BUFFER_SIZE = 4194304;

		std::shared_mutex lock;
		std::unique_ptr<char[]> buffer;
		uint32_t write_pos = 0;
		ContextMap map;

		const TranslationEntry* Find(std::string_view context, std::string_view msg) const
		{
			const auto cit = map.find(context);
			if (cit == map.end())
				return nullptr;
			const auto mit = cit->second.find(msg);
			return (mit != cit->second.end()) ? &mit->second : nullptr;
		}

		// Room for the next text: one byte of the buffer always stays free for the final NUL.
		uint32_t Room() const { return (write_pos < BUFFER_SIZE - 1) ? (BUFFER_SIZE - 1 - write_pos) : 0; }
	};
} // namespace

static TranslationCache& GetTranslationCache()
{
	static TranslationCache s_cache;
	return s_cache;
}

int32_t Host::Internal::WriteTranslatedString(std::string_view context, std::string_view msg, char* tbuf, size_t tbuf_space)
{
	if (msg.size() > tbuf_space)
		return -1;
	if (msg.empty())
		return 0;

	std::memcpy(tbuf, msg.data(), msg.size());
	return static_cast<int32_t>(msg.size());
}

std::pair<const char*, uint32_t> Host::LookupTranslationString(std::string_view context, std::string_view msg)
{
	if (msg.empty())
		return {"", 0};

	TranslationCache& cache = GetTranslationCache();
	{
		std::shared_lock lock(cache.lock);
		if (const TranslationEntry* entry = cache.Find(context, msg))
			return {cache.buffer.get() + entry->first, entry->second};
	}

	std::unique_lock lock(cache.lock);

	// Another thread may have added the same text while no lock was held.
	if (const TranslationEntry* entry = cache.Find(context, msg))
		return {cache.buffer.get() + entry->first, entry->second};

	if (!cache.buffer)
	{
		// Every text is written with its NUL: the rest of the 4 MiB is neither read nor cleared.
		cache.buffer = std::make_unique_for_overwrite<char[]>(TranslationCache::BUFFER_SIZE);
		cache.buffer[0] = '\0';
		cache.write_pos = 0;
	}

	int32_t len = Internal::WriteTranslatedString(context, msg, cache.buffer.get() + cache.write_pos, cache.Room());
	if (len < 0)
	{
		Console::Error("WARNING: Clearing translation string cache, it might need to be larger.");
		cache.map.clear();
		cache.write_pos = 0;

		len = Internal::WriteTranslatedString(context, msg, cache.buffer.get(), cache.Room());
		if (len < 0)
		{
			GSR_FAIL("Failed to get translated string after clearing cache.");
			len = 0;
		}
	}

	const uint32_t offset = cache.write_pos;
	const uint32_t length = static_cast<uint32_t>(len);
	cache.buffer[offset + length] = '\0';

	auto cit = cache.map.find(context);
	if (cit == cache.map.end())
		cit = cache.map.emplace(std::string(context), MessageMap()).first;
	cit->second.emplace(std::string(msg), TranslationEntry(offset, length));

	cache.write_pos = offset + length + 1;
	return {cache.buffer.get() + offset, length};
}

const char* Host::TranslateToCString(std::string_view context, std::string_view msg)
{
	return LookupTranslationString(context, msg).first;
}

std::string_view Host::TranslateToStringView(std::string_view context, std::string_view msg)
{
	const auto [text, length] = LookupTranslationString(context, msg);
	return std::string_view(text, length);
}

std::string Host::TranslateToString(std::string_view context, std::string_view msg)
{
	return std::string(TranslateToStringView(context, msg));
}

std::string Host::FormatPluralString(const char* context, const char* msg, const char* disambiguation, int32_t count)
{
	const std::string count_text = fmt::format("{}", count);
	std::string ret(msg);
	for (size_t pos = ret.find("%n"); pos != std::string::npos; pos = ret.find("%n", pos + count_text.size()))
		ret.replace(pos, 2, count_text);
	return ret;
}

std::string Host::GetHTTPUserAgent()
{
	return fmt::format("KORVU {} ({})", GSR_VERSION, HostSys::GetOSVersionString());
}
