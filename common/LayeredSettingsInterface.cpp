#include "common/LayeredSettingsInterface.h"

#include "common/Assertions.h"

#include <string_view>
#include <unordered_set>

LayeredSettingsInterface::LayeredSettingsInterface() = default;

LayeredSettingsInterface::~LayeredSettingsInterface() = default;

bool LayeredSettingsInterface::Save(Error* error)
{
	GSR_FAIL("Attempting to save layered settings interface");
	return false;
}

void LayeredSettingsInterface::Clear()
{
	GSR_FAIL("Attempting to clear layered settings interface");
}

bool LayeredSettingsInterface::IsEmpty()
{
	return false;
}

// The first installed layer whose getter answers true gives the result.
template <typename F>
static bool FirstLayerHit(const std::array<SettingsInterface*, LayeredSettingsInterface::NUM_LAYERS>& layers, F&& getter)
{
	for (SettingsInterface* sif : layers)
	{
		if (sif && getter(sif))
			return true;
	}
	return false;
}

bool LayeredSettingsInterface::GetIntValue(const char* section, const char* key, int32_t* value) const
{
	return FirstLayerHit(m_layers, [&](SettingsInterface* sif) { return sif->GetIntValue(section, key, value); });
}

bool LayeredSettingsInterface::GetUIntValue(const char* section, const char* key, uint32_t* value) const
{
	return FirstLayerHit(m_layers, [&](SettingsInterface* sif) { return sif->GetUIntValue(section, key, value); });
}

bool LayeredSettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
	return FirstLayerHit(m_layers, [&](SettingsInterface* sif) { return sif->GetFloatValue(section, key, value); });
}

bool LayeredSettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
	return FirstLayerHit(m_layers, [&](SettingsInterface* sif) { return sif->GetDoubleValue(section, key, value); });
}

bool LayeredSettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
	return FirstLayerHit(m_layers, [&](SettingsInterface* sif) { return sif->GetBoolValue(section, key, value); });
}

bool LayeredSettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	return FirstLayerHit(
		m_layers, [&](SettingsInterface* sif) { return sif->GetStringValue(section, key, value); });
}

bool LayeredSettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
	return FirstLayerHit(
		m_layers, [&](SettingsInterface* sif) { return sif->GetStringValue(section, key, value); });
}

bool LayeredSettingsInterface::ContainsValue(const char* section, const char* key) const
{
	return FirstLayerHit(m_layers, [&](SettingsInterface* sif) { return sif->ContainsValue(section, key); });
}

void LayeredSettingsInterface::SetIntValue(const char* section, const char* key, int32_t value)
{
	GSR_FAIL("Attempt to call SetIntValue() on layered settings interface");
}

void LayeredSettingsInterface::SetUIntValue(const char* section, const char* key, uint32_t value)
{
	GSR_FAIL("Attempt to call SetUIntValue() on layered settings interface");
}

void LayeredSettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
	GSR_FAIL("Attempt to call SetFloatValue() on layered settings interface");
}

void LayeredSettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
	GSR_FAIL("Attempt to call SetDoubleValue() on layered settings interface");
}

void LayeredSettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
	GSR_FAIL("Attempt to call SetBoolValue() on layered settings interface");
}

void LayeredSettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
	GSR_FAIL("Attempt to call SetStringValue() on layered settings interface");
}

std::vector<std::string> LayeredSettingsInterface::GetStringList(const char* section, const char* key) const
{
	for (SettingsInterface* sif : m_layers)
	{
		if (!sif)
			continue;

		std::vector<std::string> ret = sif->GetStringList(section, key);
		if (!ret.empty())
			return ret;
	}

	return {};
}

void LayeredSettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
	GSR_FAIL("Attempt to call SetStringList() on layered settings interface");
}

bool LayeredSettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
	GSR_FAIL("Attempt to call RemoveFromStringList() on layered settings interface");
	return false;
}

bool LayeredSettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
	GSR_FAIL("Attempt to call AddToStringList() on layered settings interface");
	return true;
}

SettingsInterface::KeyValueList LayeredSettingsInterface::GetKeyValueList(const char* section) const
{
	KeyValueList ret;
	std::unordered_set<std::string> seen;
	std::vector<std::string> added;

	for (SettingsInterface* sif : m_layers)
	{
		if (!sif)
			continue;

		// Keys are marked as seen only after the whole layer is done, so a key with several
		// values in one layer keeps all of them.
		added.clear();
		for (auto& [key, value] : sif->GetKeyValueList(section))
		{
			if (seen.contains(key))
				continue;

			added.push_back(key);
			ret.emplace_back(std::move(key), std::move(value));
		}

		for (std::string& key : added)
			seen.insert(std::move(key));
	}

	return ret;
}

void LayeredSettingsInterface::SetKeyValueList(const char* section, const KeyValueList& items)
{
	GSR_FAIL("Attempt to call SetKeyValueList() on layered settings interface");
}

void LayeredSettingsInterface::DeleteValue(const char* section, const char* key)
{
	GSR_FAIL("Attempt to call DeleteValue() on layered settings interface");
}

void LayeredSettingsInterface::ClearSection(const char* section)
{
	GSR_FAIL("Attempt to call ClearSection() on layered settings interface");
}

void LayeredSettingsInterface::RemoveSection(const char* section)
{
	GSR_FAIL("Attempt to call RemoveSection() on layered settings interface");
}

void LayeredSettingsInterface::RemoveEmptySections()
{
	GSR_FAIL("Attempt to call RemoveEmptySections() on layered settings interface");
}
