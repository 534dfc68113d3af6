// The "host:" device's files: the handle table of open host files and folders, the ioman/iomanx
// handlers that serve guest file calls on them, and the "hostHandles" save-state section. The path
// rule and the root folder are in IopHostPath.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SaveStateBase;

namespace R3000A
{
	// Guest error values.
	namespace HostError
	{
		static constexpr int NotFound = -2;
		static constexpr int IO = -5;
		static constexpr int Access = -13;
		static constexpr int IsDirectory = -21;
		static constexpr int TooManyOpen = -24;
	} // namespace HostError

	// The guest error of a negative host errno value.
	int TranslateHostError(int64_t host_error);

	class IOManFile
	{
	public:
		virtual ~IOManFile() = default;
		virtual void close() = 0;
		virtual int lseek(int32_t offset, uint32_t whence) = 0;
		virtual int read(void* buffer, uint32_t count) = 0;
		virtual int write(const void* buffer, uint32_t count) = 0;
	};

	class IOManDir
	{
	public:
		virtual ~IOManDir() = default;
		virtual void close() = 0;
		// Fills the next directory record (300 or 324 bytes); 1, or 0 at the end.
		virtual int read(uint8_t* record, bool iomanx) = 0;
	};

	class HostFile final : public IOManFile
	{
	public:
		~HostFile() override;
		// 0 with the file in *out, or a guest error.
		static int open(std::unique_ptr<IOManFile>* out, const std::string& guest_path, uint32_t flags, uint16_t mode);

		void close() override;
		int lseek(int32_t offset, uint32_t whence) override;
		int read(void* buffer, uint32_t count) override;
		int write(const void* buffer, uint32_t count) override;

	private:
		explicit HostFile(int fd);
		int m_fd;
	};

	class HostDir final : public IOManDir
	{
	public:
		// 0 with the folder's listing in *out, or a guest error.
		static int open(std::unique_ptr<IOManDir>* out, const std::string& guest_path);

		void close() override;
		int read(uint8_t* record, bool iomanx) override;

	private:
		HostDir(std::string path, std::vector<std::string> entries);
		std::string m_path;
		std::vector<std::string> m_entries;
		size_t m_cursor = 0;
	};

	// Fills a 40-byte (ioman) or 64-byte (iomanx) stat record from the host; 0, or -2 when the
	// path cannot be stat'ed.
	int host_stat(const std::string& path, uint8_t* record, bool iomanx);

	static constexpr uint32_t IOMAN_STAT_SIZE = 40;
	static constexpr uint32_t IOMANX_STAT_SIZE = 64;
	static constexpr uint32_t IOMAN_DIRENT_SIZE = 300;
	static constexpr uint32_t IOMANX_DIRENT_SIZE = 324;
} // namespace R3000A

namespace R3000A::ioman
{
	static constexpr uint32_t MAX_HANDLES = 256;
	static constexpr uint32_t FIRST_FD = 0x100;

	struct HostFileRecord
	{
		int32_t slot;
		std::string path;
		uint32_t flags;
		uint16_t mode;
	};

	// Closes every open file and folder and forgets the records.
	void ResetHandles();
	// The "hostHandles" section; false when the state is unusable.
	[[nodiscard]] bool FreezeHostHandles(SaveStateBase& state);

	// The slot of a guest descriptor this device issues (FIRST_FD up to FIRST_FD + MAX_HANDLES - 1),
	// or -1 for any other descriptor: the handlers leave those to the guest's own drivers.
	int SlotOfDescriptor(uint32_t fd);

	// What tests and the debugger read of the table.
	uint32_t OpenHandleCount();
	const std::vector<HostFileRecord>& FileRecords();

	// The handlers (arguments in a0-a2; see IopBios.h for the protocol).
	int __attribute__((ms_abi)) open_HLE();
	int __attribute__((ms_abi)) close_HLE();
	int __attribute__((ms_abi)) read_HLE();
	int __attribute__((ms_abi)) write_HLE();
	int __attribute__((ms_abi)) lseek_HLE();
	int __attribute__((ms_abi)) remove_HLE();
	int __attribute__((ms_abi)) mkdir_HLE();
	int __attribute__((ms_abi)) rmdir_HLE();
	int __attribute__((ms_abi)) dopen_HLE();
	int __attribute__((ms_abi)) dclose_HLE();
	int __attribute__((ms_abi)) dread_HLE();
	int __attribute__((ms_abi)) dreadx_HLE();
	int __attribute__((ms_abi)) getStat_HLE();
	int __attribute__((ms_abi)) getStatx_HLE();
} // namespace R3000A::ioman
