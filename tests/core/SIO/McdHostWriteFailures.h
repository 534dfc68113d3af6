// Host writes that fail, for the memory-card tests: a file-size limit that makes every write past
// it fail as a full disk does, and a folder in which nothing can be created, renamed or deleted,
// even by root (the tests run as root in CI, where permission bits alone hold nobody back).
#pragma once

#include "tests/TestImmutableFlag.h"
#include "tests/support/TestHost.h"

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace McdHostWriteFailures
{
	// While it lives, writes to files at or past `bytes` fail (EFBIG); the signal such a write
	// raises is ignored.
	class FileSizeLimit
	{
	public:
		explicit FileSizeLimit(rlim_t bytes)
		{
			m_handler = std::signal(SIGXFSZ, SIG_IGN);
			m_set = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
			struct rlimit limit = m_saved;
			limit.rlim_cur = bytes;
			m_set = m_set && setrlimit(RLIMIT_FSIZE, &limit) == 0;
		}
		~FileSizeLimit()
		{
			if (m_set)
				setrlimit(RLIMIT_FSIZE, &m_saved);
			std::signal(SIGXFSZ, m_handler);
		}
		FileSizeLimit(const FileSizeLimit&) = delete;
		FileSizeLimit& operator=(const FileSizeLimit&) = delete;

		bool IsSet() const { return m_set; }

	private:
		struct rlimit m_saved = {};
		void (*m_handler)(int) = SIG_DFL;
		bool m_set = false;
	};

	// While it lives, the folder's entries cannot change: the immutable flag for root, the write
	// bits taken away for anyone else. IsSet() is false where the file system refuses the flag.
	class ReadOnlyFolder
	{
	public:
		explicit ReadOnlyFolder(const std::filesystem::path& folder)
			: m_folder(folder)
		{
			if (geteuid() != 0)
			{
				std::error_code ec;
				std::filesystem::permissions(m_folder, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
						std::filesystem::perms::others_write, std::filesystem::perm_options::remove, ec);
				m_set = !ec;
				m_chmod = m_set;
				return;
			}
			m_set = TestSetImmutable(m_folder.string(), true);
		}
		~ReadOnlyFolder() { Release(); }
		ReadOnlyFolder(const ReadOnlyFolder&) = delete;
		ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

		bool IsSet() const { return m_set; }

		void Release()
		{
			if (!m_set)
				return;
			if (m_chmod)
			{
				std::error_code ec;
				std::filesystem::permissions(m_folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
			}
			else
			{
				TestSetImmutable(m_folder.string(), false);
			}
			m_set = false;
		}

	private:
		std::filesystem::path m_folder;
		bool m_set = false;
		bool m_chmod = false;
	};

	// The on-screen notes so far that a card's write failed (in the place of the slot's "saved" note).
	inline size_t FailureNotes(uint32_t slot)
	{
		size_t notes = 0;
		const std::string key = "MemoryCardSave" + std::to_string(slot);
		for (const TestHost::OSDMessage& m : TestHost::GetAddedMessages())
			notes += m.key == key && m.text.find("could not be saved to storage") != std::string::npos;
		return notes;
	}
} // namespace McdHostWriteFailures
