// LayeredSettingsInterface: a read-only settings store that looks keys up through a stack of
// other stores (none of them owned), in index order; the first layer that answers wins.
// Writing through it is a programming error: it is reported through the assertion handler and
// changes nothing.
#pragma once

#include "common/SettingsInterface.h"

#include <array>

class LayeredSettingsInterface final : public SettingsInterface
{
public:
	enum Layer : uint32_t
	{
		LayerTop,
		LayerGame,
		LayerInput,
		LayerSecrets,
		LayerBase,
		NUM_LAYERS
	};

	LayeredSettingsInterface();
	~LayeredSettingsInterface() override;

	SettingsInterface* GetLayer(Layer layer) const { return m_layers[layer]; }
	void SetLayer(Layer layer, SettingsInterface* sif) { m_layers[layer] = sif; }

	bool Save(Error* error = nullptr) override;
	void Clear() override;
	// Always false: the layers are not looked at.
	bool IsEmpty() override;

	bool GetIntValue(const char* section, const char* key, int32_t* value) const override;
	bool GetUIntValue(const char* section, const char* key, uint32_t* value) const override;
	bool GetFloatValue(const char* section, const char* key, float* value) const override;
	bool GetDoubleValue(const char* section, const char* key, double* value) const override;
	bool GetBoolValue(const char* section, const char* key, bool* value) const override;
	bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const override;
	bool GetStringValue(const char* section, const char* key, std::string* value) const override;

	void SetIntValue(const char* section, const char* key, int32_t value) override;
	void SetUIntValue(const char* section, const char* key, uint32_t value) override;
	void SetFloatValue(const char* section, const char* key, float value) override;
	void SetDoubleValue(const char* section, const char* key, double value) override;
	void SetBoolValue(const char* section, const char* key, bool value) override;
	void SetStringValue(const char* section, const char* key, const char* value) override;

	// The list of the first layer whose list for the key is not empty.
	std::vector<std::string> GetStringList(const char* section, const char* key) const override;
	void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override;
	bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
	bool AddToStringList(const char* section, const char* key, const char* item) override;

	// All pairs of the first layer, then from each later layer the pairs whose key no earlier
	// layer had (keys compare byte for byte).
	KeyValueList GetKeyValueList(const char* section) const override;
	void SetKeyValueList(const char* section, const KeyValueList& items) override;

	bool ContainsValue(const char* section, const char* key) const override;
	void DeleteValue(const char* section, const char* key) override;
	void ClearSection(const char* section) override;
	void RemoveSection(const char* section) override;
	void RemoveEmptySections() override;

private:
	std::array<SettingsInterface*, NUM_LAYERS> m_layers{};
};
