// What the VM manager records of the game it runs (VMManagerInternal.h, VMManager::GameInfo), set by
// the tests that need a game without booting one: the disc details as the game tracking records
// them (under the information mutex), the current boot's ELF override and the play time the session
// counted so far.
#pragma once

#include "common/Timer.h"
#include "core/VM/VMManagerInternal.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace TestVMGameInfo
{
	inline void SetDiscDetails(std::string serial, std::string elf_path, std::string version, std::string title, uint32_t crc)
	{
		using namespace VMManager::GameInfo;
		std::unique_lock lock(s_info_mutex);
		s_disc_serial = std::move(serial);
		s_disc_elf = std::move(elf_path);
		s_disc_version = std::move(version);
		s_title = std::move(title);
		s_disc_crc = crc;
	}

	inline void SetELFOverride(std::string path)
	{
		VMManager::GameInfo::s_elf_override = std::move(path);
	}

	// As if the VM had run for `seconds` before its last pause.
	inline void SetSessionPlayedTime(uint64_t seconds)
	{
		VMManager::Internal::s_session_accumulated_playtime = Timer::ConvertSecondsToValue(static_cast<double>(seconds));
	}
} // namespace TestVMGameInfo
