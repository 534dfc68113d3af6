// The "host:" device's files and folders, served on the host file system under the host root.

#include "core/IOP/IopHostFiles.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/linux/HostFiles.h"
#include "core/Config.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHostPath.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SaveStateBase.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace
{
	// Says which pointer of a HostHandleSlot is in use. FileOf and DirOf test it, so a folder
	// descriptor given to a file call finds nothing, and the reverse.
	enum class SlotKind : uint32_t
	{
		Free = 0,
		File = 1,
		Dir = 2,
	};

	// One entry of the handle table, shared by files and folders. At most one of the two pointers
	// is set, matching kind, and the slot owns the object.
	struct HostHandleSlot
	{
		SlotKind kind = SlotKind::Free;
		std::unique_ptr<R3000A::IOManFile> file;
		std::unique_ptr<R3000A::IOManDir> dir;
	};

	// CPU thread only.
	std::array<HostHandleSlot, R3000A::ioman::MAX_HANDLES> s_slots;
	// Slots in use, files and folders together. TakeFileSlot and dopen_HLE raise it, FreeSlotAt
	// lowers it, and open_HLE compares it with MAX_HANDLES.
	uint32_t s_count = 0;
	std::vector<R3000A::ioman::HostFileRecord> s_records;

	// Guest memory moves in pieces of this size, whatever count the guest asks for.
	constexpr uint32_t TRANSFER_PIECE = 64 * 1024;
	// The limit handed to every guest string read, which covers the text written to descriptor 1
	// as well as paths.
	constexpr uint32_t MAX_GUEST_PATH = 65536;

	// Guest open flags.
	constexpr uint32_t IOP_O_ACCESS = 3;
	constexpr uint32_t IOP_O_WRONLY = 2;
	constexpr uint32_t IOP_O_RDWR = 3;
	constexpr uint32_t IOP_O_APPEND = 0x100;
	constexpr uint32_t IOP_O_CREAT = 0x200;
	constexpr uint32_t IOP_O_TRUNC = 0x400;

	uint32_t& Reg(uint32_t n) { return iopRegs.gpr[n]; }

	// Finishes a call on the guest's behalf: the result goes to v0 and pc moves to the return
	// address, so the guest resumes as if its own routine had returned. The 1 says the call was
	// served; a handler that returns 0 instead must leave v0 and pc untouched.
	int Serve(int32_t result)
	{
		Reg(IopGpr::v0) = static_cast<uint32_t>(result);
		iopRegs.pc = Reg(IopGpr::ra);
		return 1;
	}

	std::string ReadGuestString(uint32_t address)
	{
		return iopMemReadString(address, MAX_GUEST_PATH);
	}

	// The text after the first ':' (the whole path when it has none).
	std::string StripDevice(const std::string& path)
	{
		// Only the first colon counts: "host:dir/a:b" gives "dir/a:b".
		const size_t colon = path.find(':');
		return colon == std::string::npos ? path : path.substr(colon + 1);
	}

	// The open file behind a guest descriptor, or null when the descriptor is out of range, free
	// or a folder. The slot keeps ownership, so the pointer is dead once FreeSlotAt runs.
	R3000A::IOManFile* FileOf(uint32_t fd)
	{
		const int slot = R3000A::ioman::SlotOfDescriptor(fd);
		if (slot < 0 || s_slots[slot].kind != SlotKind::File)
			return nullptr;
		return s_slots[slot].file.get();
	}

	R3000A::IOManDir* DirOf(uint32_t fd)
	{
		const int slot = R3000A::ioman::SlotOfDescriptor(fd);
		if (slot < 0 || s_slots[slot].kind != SlotKind::Dir)
			return nullptr;
		return s_slots[slot].dir.get();
	}

	// The lowest free slot, or -1.
	int FreeSlot()
	{
		for (uint32_t i = 0; i < R3000A::ioman::MAX_HANDLES; i++)
		{
			if (s_slots[i].kind == SlotKind::Free)
				return static_cast<int>(i);
		}
		return -1;
	}

	// Takes ownership in every case: with the table full the file is closed and -1 returned, so
	// the caller has nothing to clean up. Adding the HostFileRecord is left to the caller.
	int TakeFileSlot(std::unique_ptr<R3000A::IOManFile> file)
	{
		const int slot = FreeSlot();
		if (slot < 0)
		{
			file->close();
			return -1;
		}
		s_slots[slot].kind = SlotKind::File;
		s_slots[slot].file = std::move(file);
		s_count++;
		return slot;
	}

	// Closes and destroys whatever the slot holds and makes it free again. The index must be
	// valid, since it is not checked here, and a matching entry in s_records is not touched;
	// close_HLE and ResetHandles remove those themselves.
	void FreeSlotAt(int slot)
	{
		HostHandleSlot& s = s_slots[slot];
		if (s.file)
			s.file->close();
		if (s.dir)
			s.dir->close();
		s.file.reset();
		s.dir.reset();
		s.kind = SlotKind::Free;
		// Keeps the unsigned count from wrapping below zero.
		if (s_count > 0)
			s_count--;
	}

	// Writes six bytes, from seconds up to the year. The year is counted from 1900 to fit a byte,
	// so 2024 is stored as 124.
	void PutTime(uint8_t* at, const HostFiles::LocalTime& t)
	{
		at[0] = static_cast<uint8_t>(t.second);
		at[1] = static_cast<uint8_t>(t.minute);
		at[2] = static_cast<uint8_t>(t.hour);
		at[3] = static_cast<uint8_t>(t.day);
		at[4] = static_cast<uint8_t>(t.month);
		at[5] = static_cast<uint8_t>(t.year - 1900);
	}

	// Stores the value low byte first whatever the host's byte order: 0x2007 becomes 07 20 00 00.
	void Put32(uint8_t* at, uint32_t v)
	{
		at[0] = static_cast<uint8_t>(v);
		at[1] = static_cast<uint8_t>(v >> 8);
		at[2] = static_cast<uint8_t>(v >> 16);
		at[3] = static_cast<uint8_t>(v >> 24);
	}

	void WriteGuestBytes(uint32_t address, const uint8_t* data, uint32_t length)
	{
		for (uint32_t i = 0; i < length; i++)
			iopMemWrite8(address + i, data[i]);
	}

	// Shared body of remove, mkdir and rmdir. The operation returns true on success; any failure
	// reaches the guest as HostError::IO, whatever the host's reason was. A path that is not a
	// host path returns 0 before anything is changed.
	int PathOperation(bool (*operation)(const std::string&), const char* name)
	{
		const std::string path = ReadGuestString(Reg(IopGpr::a0));
		if (!R3000A::ioman::IsHostPath(path))
			return 0;
		const std::string resolved = R3000A::ioman::ResolveHostPath(StripDevice(path), false);
		if (!operation(resolved))
		{
			Console::Warning("IOPHLE %s failed for '%s'", name, resolved.c_str());
			return Serve(R3000A::HostError::IO);
		}
		return Serve(0);
	}

	// Shared body of dread and dreadx, which differ only in the record layout and its size.
	int DreadCommon(bool iomanx)
	{
		R3000A::IOManDir* dir = DirOf(Reg(IopGpr::a0));
		if (!dir)
			return 0;
		uint8_t record[R3000A::IOMANX_DIRENT_SIZE] = {};
		const int result = dir->read(record, iomanx);
		// The record starts zeroed and is copied out even at the end of the listing, so the
		// guest's buffer is then overwritten with zeros while v0 is 0.
		WriteGuestBytes(Reg(IopGpr::a1), record, iomanx ? R3000A::IOMANX_DIRENT_SIZE : R3000A::IOMAN_DIRENT_SIZE);
		return Serve(result);
	}

	// Shared body of getStat and getStatx. When the path cannot be stat'ed the guest gets the
	// error in v0 and a zeroed record in its buffer.
	int GetStatCommon(bool iomanx)
	{
		const std::string path = ReadGuestString(Reg(IopGpr::a0));
		if (!R3000A::ioman::IsHostPath(path))
			return 0;
		const std::string resolved = R3000A::ioman::ResolveHostPath(StripDevice(path), true);
		uint8_t record[R3000A::IOMANX_STAT_SIZE] = {};
		const int result = R3000A::host_stat(resolved, record, iomanx);
		WriteGuestBytes(Reg(IopGpr::a1), record, iomanx ? R3000A::IOMANX_STAT_SIZE : R3000A::IOMAN_STAT_SIZE);
		return Serve(result);
	}
} // namespace

int R3000A::TranslateHostError(int64_t host_error)
{
	// Host calls here report failure as a negated errno, so the sign is flipped before matching.
	// Values without a case of their own become HostError::IO.
	switch (-host_error)
	{
		case ENOENT: return HostError::NotFound;
		case EACCES: return HostError::Access;
		case EISDIR: return HostError::IsDirectory;
		default: return HostError::IO;
	}
}

// --- Host files ------------------------------------------------------------------------------------

R3000A::HostFile::HostFile(int fd)
	: m_fd(fd)
{
}

R3000A::HostFile::~HostFile()
{
	close();
}

// Turns the guest's path and flags into a host open. The mode argument is ignored; it is only
// carried in HostFileRecord. On an error *out is left as it was.
int R3000A::HostFile::open(std::unique_ptr<IOManFile>* out, const std::string& guest_path, uint32_t flags, uint16_t)
{
	const std::string path = ioman::ResolveHostPath(StripDevice(guest_path), false);

	HostFiles::OpenOptions options;
	// The low two bits are a value, not separate flags: 2 is write, 3 is both, and 0 or 1 opens
	// for reading. Flags 0x602, for example, mean write access with create and truncate.
	switch (flags & IOP_O_ACCESS)
	{
		case IOP_O_WRONLY: options.access = HostFiles::Access::Write; break;
		case IOP_O_RDWR: options.access = HostFiles::Access::ReadWrite; break;
		default: options.access = HostFiles::Access::Read; break;
	}
	options.create = (flags & IOP_O_CREAT) != 0;
	options.truncate = (flags & IOP_O_TRUNC) != 0;
	options.append = (flags & IOP_O_APPEND) != 0;

	const int fd = HostFiles::Open(path, options);
	if (fd < 0)
		return TranslateHostError(fd);
	out->reset(new HostFile(fd));
	return 0;
}

void R3000A::HostFile::close()
{
	if (m_fd >= 0)
		HostFiles::Close(m_fd);
	// Makes a second close harmless. FreeSlotAt closes the file and then destroys it, and the
	// destructor closes again; without this the host descriptor would be closed twice.
	m_fd = -1;
}

int R3000A::HostFile::lseek(int32_t offset, uint32_t whence)
{
	// Only 0 (start), 1 (current position) and 2 (end) are passed on to the host.
	if (whence > 2)
		return HostError::IO;
	const int64_t r = HostFiles::Seek(m_fd, offset, static_cast<int>(whence));
	return r < 0 ? TranslateHostError(r) : static_cast<int>(r);
}

int R3000A::HostFile::read(void* buffer, uint32_t count)
{
	const int64_t r = HostFiles::Read(m_fd, buffer, count);
	return r < 0 ? TranslateHostError(r) : static_cast<int>(r);
}

int R3000A::HostFile::write(const void* buffer, uint32_t count)
{
	const int64_t r = HostFiles::Write(m_fd, buffer, count);
	return r < 0 ? TranslateHostError(r) : static_cast<int>(r);
}

// --- Host folders ----------------------------------------------------------------------------------

R3000A::HostDir::HostDir(std::string path, std::vector<std::string> entries)
	: m_path(std::move(path))
	, m_entries(std::move(entries))
{
}

// Takes the whole listing at open time, so read walks a fixed set of names and files created later
// do not appear in it.
int R3000A::HostDir::open(std::unique_ptr<IOManDir>* out, const std::string& guest_path)
{
	const std::string path = ioman::ResolveHostPath(StripDevice(guest_path), true);
	if (path.empty() || !FileSystem::DirectoryExists(path))
		return HostError::NotFound;

	std::vector<FindFileEntry> found;
	FileSystem::FindFiles(path, "*",
		FILESYSTEM_FIND_RELATIVE_PATHS | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_FILES,
		&found);
	std::vector<std::string> entries;
	entries.reserve(found.size());
	for (FindFileEntry& entry : found)
		entries.push_back(std::move(entry.file_name));
	out->reset(new HostDir(path, std::move(entries)));
	return 0;
}

void R3000A::HostDir::close()
{
	m_entries.clear();
	m_cursor = 0;
}

int R3000A::HostDir::read(uint8_t* record, bool iomanx)
{
	// Also covers a closed folder, whose list is empty.
	if (m_cursor >= m_entries.size())
		return 0;
	const std::string& name = m_entries[m_cursor];
	// The name follows the stat part, at byte 40 or 64. Cut to 255 bytes plus its terminator it
	// ends by byte 296 or 320, inside the 300 or 324 byte record.
	const uint32_t name_offset = iomanx ? IOMANX_STAT_SIZE : IOMAN_STAT_SIZE;
	const size_t length = std::min<size_t>(name.size(), 255);
	std::memcpy(record + name_offset, name.data(), length);
	record[name_offset + length] = 0;
	// The result is ignored on purpose of the listing going on: an entry that has vanished since
	// open is still returned with its name, and its stat part stays as the caller zeroed it.
	host_stat(ioman::ResolveHostPath(Path::Combine(m_path, name), true), record, iomanx);
	m_cursor++;
	return 1;
}

int R3000A::host_stat(const std::string& path, uint8_t* record, bool iomanx)
{
	// A path already refused stays refused (an empty one would resolve to the root itself).
	const std::string resolved = path.empty() ? std::string() : ioman::ResolveHostPath(path, true);
	HostFiles::Stat st;
	if (resolved.empty() || HostFiles::StatPath(resolved, &st) != 0)
		return HostError::NotFound;

	// The low three permission bits are the same in both layouts, while the type bits differ: a
	// file with all three set gives 0x17 for ioman and 0x2007 for iomanx.
	uint32_t mode = st.permissions & 7;
	if (st.is_file)
		mode |= iomanx ? 0x2000 : 0x10;
	if (st.is_directory)
		mode |= iomanx ? 0x1000 : 0x20;
	Put32(record + 0, mode);
	Put32(record + 8, static_cast<uint32_t>(st.size));
	// Each time field is eight bytes, starting at 12, 20 and 28. Its first byte is left alone and
	// PutTime fills the six after it.
	PutTime(record + 13, st.created);
	PutTime(record + 21, st.accessed);
	PutTime(record + 29, st.modified);
	Put32(record + 36, 0);
	return 0;
}

// --- Handle table ----------------------------------------------------------------------------------

void R3000A::ioman::ResetHandles()
{
	for (uint32_t i = 0; i < MAX_HANDLES; i++)
	{
		if (s_slots[i].kind != SlotKind::Free || s_slots[i].file || s_slots[i].dir)
			FreeSlotAt(static_cast<int>(i));
	}
	s_count = 0;
	s_records.clear();
}

uint32_t R3000A::ioman::OpenHandleCount()
{
	return s_count;
}

const std::vector<R3000A::ioman::HostFileRecord>& R3000A::ioman::FileRecords()
{
	return s_records;
}

// Saves or restores the open files as a count followed by position, flags, path length, path bytes
// and mode for each record. The saving and loading branches must keep the same order and widths.
// With host access off a save writes a count of zero, and a load reads past the records without
// opening anything.
bool R3000A::ioman::FreezeHostHandles(SaveStateBase& state)
{
	if (!state.FreezeTag("hostHandles"))
		return false;

	const bool host_access = EmuConfig.HostFs;
	if (state.IsLoading() && host_access)
		ResetHandles();

	uint64_t count = (state.IsSaving() && host_access) ? s_records.size() : 0;
	state.Freeze(count);
	if (!state.IsOkay())
		return false;

	if (state.IsSaving())
	{
		if (!host_access)
			return state.IsOkay();
		for (HostFileRecord& record : s_records)
		{
			// A record whose file could not be reopened has slot -1; it is still saved, with
			// position 0. For an open file, seeking by 0 from the current position reads the
			// position without moving it.
			IOManFile* file = (record.slot >= 0) ? FileOf(FIRST_FD + static_cast<uint32_t>(record.slot)) : nullptr;
			int32_t position = file ? file->lseek(0, 1) : 0;
			uint32_t flags = record.flags;
			uint32_t length = static_cast<uint32_t>(record.path.size());
			uint16_t mode = record.mode;
			state.Freeze(position);
			state.Freeze(flags);
			state.Freeze(length);
			state.FreezeMem(record.path.data(), length);
			state.Freeze(mode);
		}
		return state.IsOkay();
	}

	// Every record is read whatever the setting, so that the sections after this one stay in step; each
	// takes at least 14 bytes, and no length may reach past the end of the state.
	static constexpr size_t MIN_RECORD = 4 + 4 + 4 + 2;
	const auto bytes_left = [&state]() -> size_t {
		const size_t size = state.GetBuffer().size();
		// Avoids an unsigned wrap to a huge size when the position is at or past the end.
		return state.GetPosition() < size ? size - state.GetPosition() : 0;
	};
	// Dividing keeps the test free of overflow for any 64-bit count. With 100 bytes left at most 7
	// records can fit, so a count of 8 is refused.
	if (count > bytes_left() / MIN_RECORD)
	{
		state.SetError();
		return false;
	}

	for (uint64_t i = 0; i < count; i++)
	{
		int32_t position = 0;
		uint32_t flags = 0;
		uint32_t length = 0;
		uint16_t mode = 0;
		state.Freeze(position);
		state.Freeze(flags);
		state.Freeze(length);
		// Must come before the string is built, or a damaged length could ask for an allocation of
		// up to 4 GB.
		if (!state.IsOkay() || length > bytes_left())
		{
			state.SetError();
			return false;
		}
		std::string path(length, '\0');
		state.FreezeMem(path.data(), length);
		state.Freeze(mode);
		if (!state.IsOkay())
			return false;

		// With host access off the files stay closed and the open ones are left as they are.
		if (!host_access)
			continue;

		// The slot stays -1 unless the open below succeeds. The record is kept either way, so a
		// file that is absent now is carried into the next save.
		HostFileRecord record{-1, std::move(path), flags, mode};
		std::unique_ptr<IOManFile> file;
		if (HostFile::open(&file, record.path, flags, mode) != 0)
		{
			Console::Warning("Failed to open file: '%s'", record.path.c_str());
		}
		else
		{
			const int slot = TakeFileSlot(std::move(file));
			if (slot >= 0)
			{
				record.slot = slot;
				s_slots[slot].file->lseek(position, 0);
			}
		}
		s_records.push_back(std::move(record));
	}
	return state.IsOkay();
}

int R3000A::ioman::SlotOfDescriptor(uint32_t fd)
{
	// Descriptors 0x100 to 0x1FF map to slots 0 to 255; 0x200 gives -1.
	if (fd < FIRST_FD || fd >= FIRST_FD + MAX_HANDLES)
		return -1;
	return static_cast<int>(fd - FIRST_FD);
}

// --- Handlers --------------------------------------------------------------------------------------

int R3000A::ioman::open_HLE()
{
	const std::string path = ReadGuestString(Reg(IopGpr::a0));
	if (!IsHostPath(path))
		return 0;
	// Tested before the host open, because opening may already create or truncate the file.
	if (s_count >= MAX_HANDLES)
		return Serve(HostError::TooManyOpen);

	const uint32_t flags = Reg(IopGpr::a1);
	const uint16_t mode = static_cast<uint16_t>(Reg(IopGpr::a2));
	std::unique_ptr<IOManFile> file;
	const int err = HostFile::open(&file, path, flags, mode);
	if (err != 0)
		return Serve(err);
	const int slot = TakeFileSlot(std::move(file));
	if (slot < 0)
		return Serve(HostError::TooManyOpen);
	// Keeps the guest's path, not the resolved one, since loading a state passes it through
	// HostFile::open, which resolves it again.
	s_records.push_back(HostFileRecord{slot, path, flags, mode});
	// Slots fit in the eight bits below FIRST_FD, so the OR equals an addition: slot 5 becomes
	// descriptor 0x105.
	return Serve(slot | static_cast<int>(FIRST_FD));
}

int R3000A::ioman::close_HLE()
{
	const uint32_t fd = Reg(IopGpr::a0);
	if (!FileOf(fd))
		return 0;
	FreeSlotAt(SlotOfDescriptor(fd));
	// Drops the record too, or a later save would list a file the guest has closed. Records with
	// slot -1 belong to no descriptor and are passed over.
	const auto it = std::find_if(s_records.begin(), s_records.end(),
		[fd](const HostFileRecord& r) { return r.slot >= 0 && static_cast<uint32_t>(r.slot) + FIRST_FD == fd; });
	if (it != s_records.end())
		s_records.erase(it);
	return Serve(0);
}

// Copies the file to guest memory piece by piece and returns the total. A count of 150000 takes
// pieces of 65536, 65536 and 18928 bytes; a count of 0 returns 0 without reading.
int R3000A::ioman::read_HLE()
{
	IOManFile* file = FileOf(Reg(IopGpr::a0));
	if (!file)
		return 0;
	const uint32_t address = Reg(IopGpr::a1);
	const uint32_t count = Reg(IopGpr::a2);

	std::vector<uint8_t> piece(std::min(count, TRANSFER_PIECE));
	uint32_t done = 0;
	int result = 0;
	// Bytes that went in through the page tables, from the start of the buffer on; translated code
	// there is dropped once at the end. Pieces that met an unmapped page went through the 8-bit
	// write path, which drops it itself.
	uint32_t clear_start = address;
	uint32_t clear_length = 0;
	std::vector<std::pair<uint32_t, uint32_t>> clears;
	while (done < count)
	{
		const uint32_t want = std::min(count - done, TRANSFER_PIECE);
		const int n = file->read(piece.data(), want);
		if (n < 0)
		{
			// An error reaches the guest only when nothing was transferred; after that, result
			// already holds the bytes delivered so far.
			if (done == 0)
				result = n;
			break;
		}
		if (n == 0)
			break;
		const uint32_t at = address + done;
		if (iopMemSafeWriteBytes(at, piece.data(), static_cast<uint32_t>(n)))
		{
			if (clear_length == 0)
				clear_start = at;
			clear_length += static_cast<uint32_t>(n);
		}
		else
		{
			// Ends the current run, because the ranges in clears must be contiguous. If two full
			// pieces go in directly from 0x10000 and the third does not, 0x10000 with length
			// 0x20000 is recorded, and a later direct piece starts a new run.
			if (clear_length != 0)
				clears.emplace_back(clear_start, clear_length);
			clear_length = 0;
			WriteGuestBytes(at, piece.data(), static_cast<uint32_t>(n));
		}
		done += static_cast<uint32_t>(n);
		result = static_cast<int>(done);
		// A short read ends the transfer, and the guest sees the smaller total.
		if (static_cast<uint32_t>(n) < want)
			break;
	}
	if (clear_length != 0)
		clears.emplace_back(clear_start, clear_length);
	if (iopActiveCpu)
	{
		for (const auto& [start, length] : clears)
			iopActiveCpu->Clear(start, (length + 3) / 4);
	}
	return Serve(result);
}

int R3000A::ioman::write_HLE()
{
	const uint32_t fd = Reg(IopGpr::a0);
	const uint32_t address = Reg(IopGpr::a1);
	const uint32_t count = Reg(IopGpr::a2);
	// Descriptor 1 is console output, not a slot. The text is limited to the shorter of the string
	// and count, converted from Shift-JIS, and the full count is reported even when the console is
	// disabled.
	if (fd == 1)
	{
		const std::string text = ReadGuestString(address);
		if (IOPout.IsEnabled())
		{
			const size_t length = std::min<size_t>(text.size(), count);
			IOPout.Write(ShiftJisBytesToUTF8(text.data(), static_cast<int32_t>(length)));
		}
		return Serve(static_cast<int32_t>(count));
	}

	IOManFile* file = FileOf(fd);
	if (!file)
		return 0;

	std::vector<uint8_t> piece(std::min(count, TRANSFER_PIECE));
	uint32_t done = 0;
	int result = 0;
	while (done < count)
	{
		const uint32_t want = std::min(count - done, TRANSFER_PIECE);
		const uint32_t at = address + done;
		// When the block read is refused, the piece is gathered one byte at a time, so the host
		// write gets a full buffer either way.
		if (!iopMemSafeReadBytes(at, piece.data(), want))
		{
			for (uint32_t i = 0; i < want; i++)
				piece[i] = iopMemRead8(at + i);
		}
		const int n = file->write(piece.data(), want);
		if (n < 0)
		{
			// As in read_HLE, a failure after some bytes were written returns the number written,
			// not the error.
			if (done == 0)
				result = n;
			break;
		}
		done += static_cast<uint32_t>(n);
		result = static_cast<int>(done);
		if (static_cast<uint32_t>(n) < want)
			break;
	}
	return Serve(result);
}

int R3000A::ioman::lseek_HLE()
{
	IOManFile* file = FileOf(Reg(IopGpr::a0));
	if (!file)
		return 0;
	return Serve(file->lseek(static_cast<int32_t>(Reg(IopGpr::a1)), Reg(IopGpr::a2)));
}

int R3000A::ioman::remove_HLE()
{
	return PathOperation([](const std::string& p) { return HostFiles::RemoveFile(p) == 0; }, "remove_HLE");
}

int R3000A::ioman::mkdir_HLE()
{
	return PathOperation([](const std::string& p) { return HostFiles::MakeDirectory(p) == 0; }, "mkdir_HLE");
}

int R3000A::ioman::rmdir_HLE()
{
	return PathOperation([](const std::string& p) { return HostFiles::RemoveDirectory(p) == 0; }, "rmdir_HLE");
}

// Opens a folder into the same table as the files, so both draw on the 256 slots and the same
// descriptor range. No HostFileRecord is added for it.
int R3000A::ioman::dopen_HLE()
{
	const std::string path = ReadGuestString(Reg(IopGpr::a0));
	if (!IsHostPath(path))
		return 0;
	std::unique_ptr<IOManDir> dir;
	const int err = HostDir::open(&dir, path);
	if (err != 0)
		return Serve(err);
	const int slot = FreeSlot();
	if (slot < 0)
	{
		dir->close();
		return Serve(HostError::TooManyOpen);
	}
	s_slots[slot].kind = SlotKind::Dir;
	s_slots[slot].dir = std::move(dir);
	s_count++;
	return Serve(slot | static_cast<int>(FIRST_FD));
}

int R3000A::ioman::dclose_HLE()
{
	const uint32_t fd = Reg(IopGpr::a0);
	// A file descriptor is not accepted here, even one this table issued; the call then returns 0
	// with the file still open.
	if (!DirOf(fd))
		return 0;
	FreeSlotAt(SlotOfDescriptor(fd));
	return Serve(0);
}

int R3000A::ioman::dread_HLE()
{
	return DreadCommon(false);
}

int R3000A::ioman::dreadx_HLE()
{
	return DreadCommon(true);
}

int R3000A::ioman::getStat_HLE()
{
	return GetStatCommon(false);
}

int R3000A::ioman::getStatx_HLE()
{
	return GetStatCommon(true);
}
