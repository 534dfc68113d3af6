// The value in effect of a setting while a page is drawn: pages that show, hide or enable rows by
// another setting read it here, so that a game's settings follow the global value wherever the game's
// file leaves the key out.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"
#include "core/Host.h"

#include <cstdint>
#include <type_traits>

namespace
{
	// The store that holds the key in effect: the game's file when it is being edited and holds the
	// key, else the base layer. The caller holds the settings lock.
	template <typename T>
	T ReadEffectiveSetting(SettingsInterface* si, const char* section, const char* key, T default_value)
	{
		T value = default_value;
		if (FullscreenUI::IsEditingGameSettings(si))
		{
			if constexpr (std::is_same_v<T, bool>)
			{
				if (si->GetBoolValue(section, key, &value))
					return value;
			}
			else if constexpr (std::is_same_v<T, int32_t>)
			{
				if (si->GetIntValue(section, key, &value))
					return value;
			}
			else
			{
				if (si->GetFloatValue(section, key, &value))
					return value;
			}
		}

		const SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer();
		value = default_value;
		if constexpr (std::is_same_v<T, bool>)
			base->GetBoolValue(section, key, &value);
		else if constexpr (std::is_same_v<T, int32_t>)
			base->GetIntValue(section, key, &value);
		else
			base->GetFloatValue(section, key, &value);
		return value;
	}
} // namespace

bool FullscreenUI::GetEffectiveBoolSetting(SettingsInterface* si, const char* section, const char* key,
	bool default_value)
{
	auto lock = Host::GetSettingsLock();
	return ReadEffectiveSetting<bool>(si, section, key, default_value);
}

int32_t FullscreenUI::GetEffectiveIntSetting(SettingsInterface* si, const char* section, const char* key,
	int32_t default_value)
{
	auto lock = Host::GetSettingsLock();
	return ReadEffectiveSetting<int32_t>(si, section, key, default_value);
}

float FullscreenUI::GetEffectiveFloatSetting(SettingsInterface* si, const char* section, const char* key,
	float default_value)
{
	auto lock = Host::GetSettingsLock();
	return ReadEffectiveSetting<float>(si, section, key, default_value);
}
