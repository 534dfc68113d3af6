#include "common/INISettingsInterface.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/SmallString.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Only the 8-bit document is used; the wide-character converters are not needed.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

// Held for the whole of every Load() and Save() of every INI store, so that a save's
// write-then-rename never interleaves with another load or save.
static std::mutex s_ini_load_save_mutex;

struct INISettingsInterface::Document
{
	// UTF-8 storage, several values per key, no multi-line values; names are case-insensitive.
	CSimpleIniA ini{true, true, false};
};

INISettingsInterface::INISettingsInterface(std::string path)
	: m_path(std::move(path))
	, m_doc(std::make_unique<Document>())
{
}

INISettingsInterface::~INISettingsInterface()
{
	if (m_modified)
		Save(nullptr);
}

bool INISettingsInterface::Load(Error* error)
{
	if (m_path.empty())
	{
		Error::SetString(error, "Filename is not set.");
		return false;
	}

	std::unique_lock lock(s_ini_load_save_mutex);

	// The whole file is read at once, sized by seeking to its end: only regular files have a
	// meaningful size (a FIFO or device is refused instead of waited on).
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenRegularFile(m_path, error);
	if (!fp)
		return false;

	const SI_Error rc = m_doc->ini.LoadFile(fp.get());
	if (rc < SI_OK)
	{
		if (rc == SI_NOMEM)
			Error::SetString(error, "Out of memory.");
		else
			Error::SetString(error, "Failed to read the file.");
		return false;
	}
	return true;
}

bool INISettingsInterface::Save(Error* error)
{
	if (m_path.empty())
	{
		Error::SetString(error, "Filename is not set.");
		return false;
	}

	std::unique_lock lock(s_ini_load_save_mutex);

	// A unique name in the same folder, so that the rename below replaces the file in one step.
	// mkstemp replaces the last six X characters and creates the file exclusively.
	std::string temp_path = m_path + ".XXXXXXX";
	std::replace(temp_path.begin(), temp_path.end(), '\\', '/');
	const int fd = mkstemp(temp_path.data());
	if (fd < 0)
	{
		Error::SetErrnoWithPrefix(error, "_mktemp_s() failed: ", errno);
		Console::Warning("Failed to save settings to '%s'.", m_path.c_str());
		return false;
	}

	// mkstemp creates the file private to the user; an owner-only store stays so, the others keep
	// the permissions of the file being replaced, or the usual ones for a new file.
	struct stat st;
	mode_t mode = 0600;
	if (!m_owner_only)
		mode = (FileSystem::StatPathRaw(m_path, &st) && S_ISREG(st.st_mode)) ? (st.st_mode & 07777) : 0644;
	fchmod(fd, mode);

	std::FILE* fp = fdopen(fd, "wb");
	if (!fp)
	{
		Error::SetErrno(error, errno);
		close(fd);
		FileSystem::DeleteFile(temp_path);
		Console::Warning("Failed to save settings to '%s'.", m_path.c_str());
		return false;
	}

	CSimpleIniA::FileWriter writer(fp);
	const SI_Error rc = m_doc->ini.Save(writer, false);

	// The writer does not report stream errors (a full disk, a size limit); check the stream and
	// make the data durable before it can replace the old file.
	int write_errno = 0;
	if (rc >= SI_OK && (std::fflush(fp) != 0 || std::ferror(fp) || fsync(fileno(fp)) != 0))
		write_errno = errno ? errno : EIO;
	if (std::fclose(fp) != 0 && write_errno == 0)
		write_errno = errno ? errno : EIO;

	if (rc < SI_OK || write_errno != 0)
	{
		if (rc < SI_OK)
			Error::SetStringFmt(error, "INI SaveFile() failed: {}", static_cast<int>(rc));
		else
			Error::SetErrnoWithPrefix(error, "INI SaveFile() failed: ", write_errno);

		FileSystem::DeleteFile(temp_path);
		Console::Warning("Failed to save settings to '%s'.", m_path.c_str());
		return false;
	}

	if (!FileSystem::RenamePath(temp_path, m_path, error))
	{
		Console::Error("Failed to rename '%s' to '%s'", temp_path.c_str(), m_path.c_str());
		FileSystem::DeleteFile(temp_path);
		return false;
	}

	m_modified = false;
	return true;
}

void INISettingsInterface::Clear()
{
	m_doc->ini.Reset();
}

bool INISettingsInterface::IsEmpty()
{
	CSimpleIniA::TNamesDepend sections;
	m_doc->ini.GetAllSections(sections);
	for (const CSimpleIniA::Entry& section : sections)
	{
		if (m_doc->ini.GetSectionSize(section.pItem) > 0)
			return false;
	}

	return true;
}

bool INISettingsInterface::GetIntValue(const char* section, const char* key, int32_t* value) const
{
	const char* str = m_doc->ini.GetValue(section, key, nullptr);
	if (!str)
		return false;

	const std::optional<int32_t> parsed = StringUtil::FromChars<int32_t>(str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool INISettingsInterface::GetUIntValue(const char* section, const char* key, uint32_t* value) const
{
	const char* str = m_doc->ini.GetValue(section, key, nullptr);
	if (!str)
		return false;

	const std::optional<uint32_t> parsed = StringUtil::FromChars<uint32_t>(str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool INISettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
	const char* str = m_doc->ini.GetValue(section, key, nullptr);
	if (!str)
		return false;

	const std::optional<float> parsed = StringUtil::FromChars<float>(str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool INISettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
	const char* str = m_doc->ini.GetValue(section, key, nullptr);
	if (!str)
		return false;

	const std::optional<double> parsed = StringUtil::FromChars<double>(str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool INISettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
	const char* str = m_doc->ini.GetValue(section, key, nullptr);
	if (!str)
		return false;

	const std::optional<bool> parsed = StringUtil::ParseBool(str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool INISettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	const char* str = m_doc->ini.GetValue(section, key, nullptr);
	if (!str)
		return false;

	value->assign(str);
	return true;
}

bool INISettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
	const char* str = m_doc->ini.GetValue(section, key, nullptr);
	if (!str)
		return false;

	value->assign(str);
	return true;
}

void INISettingsInterface::SetValue(const char* section, const char* key, const char* value)
{
	m_modified = true;
	m_doc->ini.SetValue(section, key, value, nullptr, true);
}

void INISettingsInterface::SetIntValue(const char* section, const char* key, int32_t value)
{
	char buf[16];
	const std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf) - 1, value);
	*res.ptr = '\0';
	SetValue(section, key, buf);
}

void INISettingsInterface::SetUIntValue(const char* section, const char* key, uint32_t value)
{
	char buf[16];
	const std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf) - 1, value);
	*res.ptr = '\0';
	SetValue(section, key, buf);
}

// The shortest text that reads back to exactly the same value, in fixed or scientific notation,
// whichever is shorter. Not-a-number values keep their sign and kind: "nan(snan)" for a
// signalling one, "-nan(ind)" for the default negative quiet one, "nan" otherwise.
template <typename T>
static std::string FormatShortestFloat(T value)
{
	if (std::isnan(value))
	{
		using Bits = std::conditional_t<sizeof(T) == sizeof(uint32_t), uint32_t, uint64_t>;
		constexpr int fraction_bits = std::numeric_limits<T>::digits - 1;
		constexpr Bits fraction_mask = (Bits(1) << fraction_bits) - 1;
		constexpr Bits quiet_bit = Bits(1) << (fraction_bits - 1);

		const Bits fraction = std::bit_cast<Bits>(value) & fraction_mask;
		const bool negative = std::signbit(value);
		std::string ret(negative ? "-" : "");
		if (!(fraction & quiet_bit))
			ret += "nan(snan)";
		else if (negative && fraction == quiet_bit)
			ret += "nan(ind)";
		else
			ret += "nan";
		return ret;
	}

	char buf[64];
	const std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), value);
	return std::string(buf, res.ptr);
}

void INISettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
	SetValue(section, key, FormatShortestFloat(value).c_str());
}

void INISettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
	SetValue(section, key, FormatShortestFloat(value).c_str());
}

void INISettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
	if (!section || !key)
		return;

	SetValue(section, key, value ? "true" : "false");
}

void INISettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
	SetValue(section, key, value);
}

std::vector<std::string> INISettingsInterface::GetStringList(const char* section, const char* key) const
{
	std::vector<std::string> ret;
	CSimpleIniA::TNamesDepend values;
	if (!m_doc->ini.GetAllValues(section, key, values))
		return ret;

	ret.reserve(values.size());
	for (const CSimpleIniA::Entry& entry : values)
		ret.emplace_back(entry.pItem);

	return ret;
}

void INISettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
	m_modified = true;
	m_doc->ini.Delete(section, key, false);
	for (const std::string& item : items)
		m_doc->ini.SetValue(section, key, item.c_str(), nullptr, false);
}

bool INISettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
	m_modified = true;
	return m_doc->ini.DeleteValue(section, key, item, true);
}

bool INISettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
	CSimpleIniA::TNamesDepend values;
	m_doc->ini.GetAllValues(section, key, values);
	for (const CSimpleIniA::Entry& entry : values)
	{
		if (std::strcmp(entry.pItem, item) == 0)
			return false;
	}

	m_modified = true;
	m_doc->ini.SetValue(section, key, item, nullptr, false);
	return true;
}

SettingsInterface::KeyValueList INISettingsInterface::GetKeyValueList(const char* section) const
{
	struct OrderedPair
	{
		int order;
		const char* key;
		const char* value;
	};

	KeyValueList ret;
	CSimpleIniA::TNamesDepend keys;
	if (!m_doc->ini.GetAllKeys(section, keys))
		return ret;

	std::vector<OrderedPair> pairs;
	CSimpleIniA::TNamesDepend values;
	for (const CSimpleIniA::Entry& key : keys)
	{
		if (!m_doc->ini.GetAllValues(section, key.pItem, values))
		{
			Console::Error("Got no values for a key returned from GetAllKeys!");
			continue;
		}

		for (const CSimpleIniA::Entry& value : values)
			pairs.push_back({value.nOrder, key.pItem, value.pItem});
	}

	// Load order, so that the result follows the file.
	std::stable_sort(pairs.begin(), pairs.end(), [](const OrderedPair& lhs, const OrderedPair& rhs) {
		return lhs.order < rhs.order;
	});

	ret.reserve(pairs.size());
	for (const OrderedPair& pair : pairs)
		ret.emplace_back(pair.key, pair.value);

	return ret;
}

void INISettingsInterface::SetKeyValueList(const char* section, const KeyValueList& items)
{
	m_doc->ini.Delete(section, nullptr);
	for (const auto& [key, value] : items)
		m_doc->ini.SetValue(section, key.c_str(), value.c_str(), nullptr, false);
}

bool INISettingsInterface::ContainsValue(const char* section, const char* key) const
{
	return m_doc->ini.GetValue(section, key, nullptr) != nullptr;
}

void INISettingsInterface::DeleteValue(const char* section, const char* key)
{
	m_modified = true;
	m_doc->ini.Delete(section, key, false);
}

void INISettingsInterface::ClearSection(const char* section)
{
	m_modified = true;
	m_doc->ini.Delete(section, nullptr);
	m_doc->ini.SetValue(section, nullptr, nullptr);
}

void INISettingsInterface::RemoveSection(const char* section)
{
	if (!m_doc->ini.GetSection(section))
		return;

	m_modified = true;
	m_doc->ini.Delete(section, nullptr);
}

void INISettingsInterface::RemoveEmptySections()
{
	// Names are copied first: deleting a section frees its name.
	std::vector<std::string> empty_sections;
	CSimpleIniA::TNamesDepend sections;
	m_doc->ini.GetAllSections(sections);
	for (const CSimpleIniA::Entry& section : sections)
	{
		if (m_doc->ini.GetSectionSize(section.pItem) == 0)
			empty_sections.emplace_back(section.pItem);
	}

	for (const std::string& section : empty_sections)
	{
		m_modified = true;
		m_doc->ini.Delete(section.c_str(), nullptr);
	}
}
