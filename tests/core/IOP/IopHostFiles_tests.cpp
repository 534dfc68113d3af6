// The host: device's file calls, served on files under a temporary root: open flags, reads and
// writes between files and guest memory, descriptor 1, seeks, folder listings and stat records in
// both layouts, the handle limit, paths outside the root, and the "hostHandles" save-state section.

#include "tests/core/IOP/IopTestSupport.h"

#include "core/Config.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHostFiles.h"
#include "core/IOP/IopHostPath.h"
#include "core/SaveStateBase.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace
{
	using Handler = int(__attribute__((ms_abi)) *)();
	// The path and the buffer lie 0xC000 bytes apart, so a handler can read its path while a
	// record or file data lands in the buffer. HF_RETURN is never executed; it is a value to
	// recognise in pc.
	constexpr uint32_t HF_PATH = 0x4000;
	constexpr uint32_t HF_BUFFER = 0x10000;
	constexpr uint32_t HF_RETURN = 0xABC0;

	// Binary mode keeps the bytes as they are. A file that can't be opened yields an empty string,
	// the same as an empty file, so absence has to be checked separately.
	std::string HfReadHostFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// Gives each test its own temporary folder as the host root and an empty handle table. The
	// tests drive the handlers through Call, or through Open and Do, which also require that the
	// call was served.
	class IopHostFilesTest : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopFixture::SetUp();
			// EmuConfig is global and some tests switch HostFs midway, so the whole configuration
			// is copied before the first change and put back in TearDown.
			m_saved_config = EmuConfig;
			EmuConfig.HostFs = true;
			ASSERT_TRUE(m_dir.IsValid());
			m_root = m_dir.Path().string();
			// The root is given by the path of a file inside the folder. game.iso itself is never
			// created, and "host:x" then resolves to x beside it.
			R3000A::ioman::SetHostRoot(m_dir.File("game.iso"));
			R3000A::ioman::ResetHandles();
		}

		void TearDown() override
		{
			// The handles go first, while the root is still set and the folder still exists: m_dir
			// is a member and is destroyed only after TearDown.
			R3000A::ioman::ResetHandles();
			R3000A::ioman::ClearHostRoot();
			EmuConfig = m_saved_config;
			IopFixture::TearDown();
		}

		void WriteHostFile(const std::string& name, const std::string& data)
		{
			// The temporary stream is closed at the end of this statement, so the data is on disk
			// before a handler opens the file. An existing file is replaced.
			std::ofstream(m_dir.File(name), std::ios::binary) << data;
		}

		// Calls a handler with a0-a2; true when it served the call (v0 in *v0).
		static bool Call(Handler handler, uint32_t a0, uint32_t a1, uint32_t a2, int32_t* v0)
		{
			iopRegs.gpr[IopGpr::a0] = a0;
			iopRegs.gpr[IopGpr::a1] = a1;
			iopRegs.gpr[IopGpr::a2] = a2;
			// v0 and pc get recognisable values before the call, so that a handler which declines
			// but has already touched either one is caught below.
			iopRegs.gpr[IopGpr::v0] = 0xDEADBEEF;
			iopRegs.gpr[IopGpr::ra] = HF_RETURN;
			iopRegs.pc = 0x2000;
			const int served = handler();
			if (!served)
			{
				EXPECT_EQ(iopRegs.pc, 0x2000u) << "an unserved call leaves pc alone";
				EXPECT_EQ(iopRegs.gpr[IopGpr::v0], 0xDEADBEEFu) << "and v0";
				return false;
			}
			// A served call has to return to its caller by itself, which it does by moving pc to
			// the address in ra.
			EXPECT_EQ(iopRegs.pc, HF_RETURN);
			*v0 = static_cast<int32_t>(iopRegs.gpr[IopGpr::v0]);
			return true;
		}

		static uint32_t GuestString(const std::string& text, uint32_t at = HF_PATH)
		{
			// The extra byte is the terminating NUL. Strings share one address by default, so each
			// call overwrites the path of the one before.
			std::memcpy(iopMem + at, text.c_str(), text.size() + 1);
			return at;
		}

		// Returns the descriptor or the negative host error, whichever the handler left in v0. If
		// the call was not served the result is 0, which is below the first descriptor, 0x100.
		static int32_t Open(const std::string& path, uint32_t flags, uint32_t mode = 0644)
		{
			int32_t v0 = 0;
			EXPECT_TRUE(Call(R3000A::ioman::open_HLE, GuestString(path), flags, mode, &v0)) << path;
			return v0;
		}

		// For calls that must be served. An unserved call also returns 0, which many handlers use
		// for success, so the expectation here is what tells the two apart.
		static int32_t Do(Handler handler, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0)
		{
			int32_t v0 = 0;
			EXPECT_TRUE(Call(handler, a0, a1, a2, &v0));
			return v0;
		}

		TestTempDir m_dir{"iop_hostfs"};
		std::string m_root;

	private:
		KorvuConfig m_saved_config;
	};

	TEST_F(IopHostFilesTest, OpenFlagsAndHostErrors)
	{
		std::filesystem::create_directory(m_dir.Path() / "folder");
		// The rows show the flag bits at work: 1 reads, 2 writes, 0x100 appends ("12" becomes
		// "1234"), 0x200 creates and 0x400 truncates. Writing without truncation replaces bytes in
		// place, so "ab" over "12345" leaves "ab345". With neither access bit set, as in 0 and
		// 0x800, the file opens but refuses writes.
		static const struct
		{
			const char* path;
			uint32_t flags;
			const char* before; // file content before the open, null: no file
			int32_t open_result; // 0: a descriptor
			const char* write; // written after the open, null: nothing
			int32_t write_result;
			const char* after; // the file afterwards, null: no file
		} cases[] = {
			{"host:r.bin", 1, "abc", 0, "x", R3000A::HostError::IO, "abc"},
			{"host:zero.bin", 0, "abc", 0, "x", R3000A::HostError::IO, "abc"},
			{"host:w.bin", 2 | 0x200, nullptr, 0, "new", 3, "new"},
			{"host:rw.bin", 3 | 0x200 | 0x400, "old text", 0, "AB", 2, "AB"},
			{"host:a.bin", 2 | 0x100, "12", 0, "34", 2, "1234"},
			{"host:over.bin", 2, "12345", 0, "ab", 2, "ab345"},
			{"host:missing.bin", 1, nullptr, R3000A::HostError::NotFound, nullptr, 0, nullptr},
			{"host:nocreate.bin", 2, nullptr, R3000A::HostError::NotFound, nullptr, 0, nullptr},
			{"host:excl.bin", 0x800, nullptr, R3000A::HostError::NotFound, nullptr, 0, nullptr},
			{"host:excl2.bin", 0x800, "keep", 0, "x", R3000A::HostError::IO, "keep"},
			{"host:folder", 2, nullptr, R3000A::HostError::IsDirectory, nullptr, 0, nullptr},
			{"host0:../outside.bin", 2 | 0x200, nullptr, R3000A::HostError::NotFound, nullptr, 0, nullptr},
			{"host:", 1, nullptr, R3000A::HostError::NotFound, nullptr, 0, nullptr},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.path);
			// Everything after the first colon is the name under the root, so
			// "host0:../outside.bin" gives "../outside.bin" and "host:" gives an empty name.
			const std::string name = std::string(c.path).substr(std::string(c.path).find(':') + 1);
			if (c.before)
				WriteHostFile(name, c.before);
			const int32_t fd = Open(c.path, c.flags);
			if (c.open_result != 0)
			{
				EXPECT_EQ(fd, c.open_result);
				// Each row closes what it opened, so a record found here could only come from the
				// open that just failed.
				EXPECT_TRUE(R3000A::ioman::FileRecords().empty());
			}
			else
			{
				ASSERT_GE(fd, 0x100);
				ASSERT_LT(fd, 0x200);
				if (c.write)
				{
					GuestString(c.write, HF_BUFFER);
					EXPECT_EQ(Do(R3000A::ioman::write_HLE, fd, HF_BUFFER, std::strlen(c.write)), c.write_result);
				}
				// The close comes before the file is compared, so the check below doesn't depend
				// on whether written data is still buffered.
				EXPECT_EQ(Do(R3000A::ioman::close_HLE, fd), 0);
			}
			if (c.after)
			{
				EXPECT_EQ(HfReadHostFile(m_dir.File(name)), c.after);
			}
			else if (!c.before && name != "folder" && !name.empty())
			{
				// The folder row and the empty name are left out of this check because both name
				// something that does exist: the folder made above and the root itself.
				EXPECT_FALSE(std::filesystem::exists(m_dir.File(name)));
			}
		}
		EXPECT_FALSE(std::filesystem::exists(m_dir.Path().parent_path() / "outside.bin"));
		EXPECT_EQ(R3000A::ioman::OpenHandleCount(), 0u);
	}

	// The descriptors of the device are 0x100 to 0x1FF, slots 0 to 255; the handlers leave every other
	// descriptor to the guest, whatever the table holds beyond its last slot.
	TEST_F(IopHostFilesTest, OnlyDescriptors0x100To0x1FFHaveASlot)
	{
		// The slot is the descriptor less 0x100, so 0x1FF gives 255 and 0x200 would give 256, one
		// past the table. 0x200 and 0x300 catch a check of the low byte alone; 0xFFFFFFFF catches
		// a signed comparison that tests the upper bound alone.
		const std::pair<uint32_t, int> cases[] = {{0u, -1}, {1u, -1}, {0xFFu, -1}, {0x100u, 0}, {0x101u, 1},
			{0x1FFu, 255}, {0x200u, -1}, {0x201u, -1}, {0x300u, -1}, {0xFFFFFFFFu, -1}};
		for (const auto& [fd, slot] : cases)
			EXPECT_EQ(R3000A::ioman::SlotOfDescriptor(fd), slot) << std::hex << fd;
	}

	TEST_F(IopHostFilesTest, CallsNotOursAreLeftToTheGuest)
	{
		WriteHostFile("f.bin", "data");
		// Left unset because Call stores to it only when the handler served the call, and here
		// every call that takes it must be declined.
		int32_t v0;
		EXPECT_FALSE(Call(R3000A::ioman::open_HLE, GuestString("cdrom0:\\F.BIN;1"), 1, 0, &v0));
		EXPECT_FALSE(Call(R3000A::ioman::open_HLE, GuestString("host"), 1, 0, &v0));
		EXPECT_FALSE(Call(R3000A::ioman::getStat_HLE, GuestString("mc0:x"), HF_BUFFER, 0, &v0));
		// Nothing is open yet, so even 0x100 and 0x1FF, which do have slots, are declined: a
		// number in range is not enough without an open handle behind it.
		for (const uint32_t fd : {0u, 2u, 0xFFu, 0x100u, 0x1FFu, 0x200u})
		{
			EXPECT_FALSE(Call(R3000A::ioman::read_HLE, fd, HF_BUFFER, 4, &v0)) << fd;
			EXPECT_FALSE(Call(R3000A::ioman::close_HLE, fd, 0, 0, &v0)) << fd;
			EXPECT_FALSE(Call(R3000A::ioman::lseek_HLE, fd, 0, 0, &v0)) << fd;
		}

		// A file is no folder and a folder no file.
		const int32_t file = Open("host:f.bin", 1);
		const int32_t dir = Do(R3000A::ioman::dopen_HLE, GuestString("host:"));
		ASSERT_GE(file, 0x100);
		ASSERT_GE(dir, 0x100);
		EXPECT_FALSE(Call(R3000A::ioman::dclose_HLE, file, 0, 0, &v0));
		EXPECT_FALSE(Call(R3000A::ioman::dread_HLE, file, HF_BUFFER, 0, &v0));
		EXPECT_FALSE(Call(R3000A::ioman::close_HLE, dir, 0, 0, &v0));
		EXPECT_FALSE(Call(R3000A::ioman::read_HLE, dir, HF_BUFFER, 4, &v0));
		// The declined closes must have released nothing, so the file and the folder both still
		// count as open.
		EXPECT_EQ(R3000A::ioman::OpenHandleCount(), 2u);

		// With host access off only the executable the VM booted is reachable.
		EmuConfig.HostFs = false;
		// The call is still served, as Open requires, and answers with an error instead of passing
		// the path on to the guest.
		EXPECT_EQ(Open("host:f.bin", 1), R3000A::HostError::NotFound);
	}

	TEST_F(IopHostFilesTest, ReadsMoveDataInPiecesAndDropTranslatedCode)
	{
		// Larger than one transfer piece, with no repeating pattern.
		std::string data(200 * 1024 + 13, '\0');
		// i * 7 alone repeats every 256 bytes, so a piece copied to the wrong place could still
		// match. The i / 251 term shifts the pattern and makes such a mix-up visible.
		for (size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
		WriteHostFile("big.bin", data);
		const int32_t fd = Open("host:big.bin", 1);
		ASSERT_GE(fd, 0x100);

		s_clears.clear();
		EXPECT_EQ(Do(R3000A::ioman::read_HLE, fd, HF_BUFFER, static_cast<uint32_t>(data.size())), static_cast<int32_t>(data.size()));
		EXPECT_EQ(std::memcmp(iopMem + HF_BUFFER, data.data(), data.size()), 0);
		ASSERT_EQ(s_clears.size(), 1u) << "one Clear over everything read";
		// The length is in words, rounded up: 204813 bytes give (204813 + 3) / 4 = 51204 words,
		// the last of them covering a single byte of data.
		EXPECT_EQ(s_clears[0], std::make_pair(HF_BUFFER, static_cast<uint32_t>((data.size() + 3) / 4)));

		// At the end of the file nothing is read, nothing copied and nothing cleared.
		s_clears.clear();
		iopMem[HF_BUFFER] = 0x5A;
		EXPECT_EQ(Do(R3000A::ioman::read_HLE, fd, HF_BUFFER, 64), 0);
		EXPECT_EQ(iopMem[HF_BUFFER], 0x5A);
		EXPECT_TRUE(s_clears.empty());

		// A count far beyond the file (and beyond what the host could buffer) reads what is there.
		EXPECT_EQ(Do(R3000A::ioman::lseek_HLE, fd, static_cast<uint32_t>(data.size() - 5), 0), static_cast<int32_t>(data.size() - 5));
		// As a signed number this count would be -16, and added to the buffer address it wraps
		// past 32 bits. The five bytes left in the file must decide the result.
		EXPECT_EQ(Do(R3000A::ioman::read_HLE, fd, HF_BUFFER, 0xFFFFFFF0u), 5);
		EXPECT_EQ(std::memcmp(iopMem + HF_BUFFER, data.data() + data.size() - 5, 5), 0);

		// A read that fails (the file is write-only) copies nothing.
		const int32_t wfd = Open("host:wo.bin", 2 | 0x200);
		s_clears.clear();
		EXPECT_EQ(Do(R3000A::ioman::read_HLE, wfd, HF_BUFFER, 16), R3000A::HostError::IO);
		EXPECT_TRUE(s_clears.empty());
	}

	TEST_F(IopHostFilesTest, ReadsIntoAnUnmappedPageGoThroughTheByteWrites)
	{
		WriteHostFile("edge.bin", "0123456789abcdef");
		const int32_t fd = Open("host:edge.bin", 1);
		// RAM's last mirror ends at 8 MB; the page after it is no memory.
		const uint32_t at = 0x800000 - 8;
		s_clears.clear();
		// The result counts all 16 bytes taken from the file, though just the first 8 have memory
		// behind them. The 2 MB of RAM repeat up to 8 MB, so 0x7FFFF8 is the same memory as
		// 0x1FFFF8.
		EXPECT_EQ(Do(R3000A::ioman::read_HLE, fd, at, 16), 16);
		EXPECT_EQ(std::memcmp(iopMem + 0x200000 - 8, "01234567", 8), 0) << "the mapped part landed in RAM";
		// One Clear over the whole read, as for a mapped buffer, would show as (16 + 3) / 4 = 4
		// words, so a length of 1 tells the two paths apart.
		for (const auto& [address, words] : s_clears)
			EXPECT_EQ(words, 1u) << "only the byte writes' own clears";
	}

	TEST_F(IopHostFilesTest, WritesComeFromGuestMemoryAndDescriptorOneGoesToTheConsole)
	{
		std::string data(150 * 1024, '\0');
		for (size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<char>((i * 13 + 5) & 0xFF);
		std::memcpy(iopMem + HF_BUFFER, data.data(), data.size());
		const int32_t fd = Open("host:out.bin", 2 | 0x200);
		EXPECT_EQ(Do(R3000A::ioman::write_HLE, fd, HF_BUFFER, static_cast<uint32_t>(data.size())), static_cast<int32_t>(data.size()));
		EXPECT_EQ(Do(R3000A::ioman::close_HLE, fd), 0);
		EXPECT_EQ(HfReadHostFile(m_dir.File("out.bin")), data);

		const bool enabled = IOPout.IsEnabled();
		GuestString("hello console\n", HF_BUFFER);
		IOPout.SetEnabled(false);
		// The string has 14 characters, yet the result is the full 1000: the guest is told that
		// everything it asked for was written.
		EXPECT_EQ(Do(R3000A::ioman::write_HLE, 1, HF_BUFFER, 1000), 1000) << "the count, console on or off";
		{
			TestLogCapture log;
			IOPout.SetEnabled(true);
			EXPECT_EQ(Do(R3000A::ioman::write_HLE, 1, HF_BUFFER, 6), 6);
			// The text arrives in two calls, "hello " and then "console\n", and has to come out as
			// one line. This count runs past the text into what the buffer still holds from the
			// file write, so the log is searched for the text, not compared whole.
			EXPECT_EQ(Do(R3000A::ioman::write_HLE, 1, HF_BUFFER + 6, 100), 100);
			const std::string text = log.Text();
			EXPECT_NE(text.find("hello console"), std::string::npos) << text;
		}
		IOPout.SetEnabled(enabled);
	}

	TEST_F(IopHostFilesTest, Seeks)
	{
		WriteHostFile("s.bin", "0123456789");
		const int32_t fd = Open("host:s.bin", 1);
		// The rows share one descriptor and depend on their order: 4 from the start, then 4 + 2 =
		// 6, then 10 - 3 = 7 from the end, then 7 again from a move of 0.
		static const struct
		{
			int32_t offset;
			uint32_t whence;
			int32_t result;
		} cases[] = {
			{4, 0, 4},
			{2, 1, 6},
			{-3, 2, 7},
			{0, 1, 7},
			{-100, 0, R3000A::HostError::IO},
			{0, 3, R3000A::HostError::IO},
			{0, 0xFFFFFFFF, R3000A::HostError::IO},
		};
		for (const auto& c : cases)
			EXPECT_EQ(Do(R3000A::ioman::lseek_HLE, fd, static_cast<uint32_t>(c.offset), c.whence), c.result)
				<< c.offset << " " << c.whence;
		// The refused seeks must have left the position at 7, so the read yields the last three
		// bytes of the file.
		EXPECT_EQ(Do(R3000A::ioman::read_HLE, fd, HF_BUFFER, 3), 3);
		EXPECT_EQ(std::memcmp(iopMem + HF_BUFFER, "789", 3), 0);
	}

	TEST_F(IopHostFilesTest, RemoveMkdirRmdir)
	{
		WriteHostFile("gone.bin", "x");
		std::filesystem::create_directory(m_dir.Path() / "full");
		WriteHostFile("full/inside.bin", "x");
		// The rows run in order and build on each other: a second remove finds nothing, a second
		// mkdir finds the folder, and the last rmdir of "dir" undoes the first mkdir. mkdir
		// doesn't create a missing parent, rmdir refuses a folder with contents and the root
		// itself, and a path above the root fails like any other.
		static const struct
		{
			Handler handler;
			const char* path;
			int32_t result;
			const char* exists_after; // null: nothing to check
			bool exists;
		} cases[] = {
			{R3000A::ioman::remove_HLE, "host:gone.bin", 0, "gone.bin", false},
			{R3000A::ioman::remove_HLE, "host:gone.bin", R3000A::HostError::IO, nullptr, false},
			{R3000A::ioman::mkdir_HLE, "host:dir", 0, "dir", true},
			{R3000A::ioman::mkdir_HLE, "host:dir", R3000A::HostError::IO, "dir", true},
			{R3000A::ioman::mkdir_HLE, "host:a/b", R3000A::HostError::IO, "a", false},
			{R3000A::ioman::rmdir_HLE, "host:full", R3000A::HostError::IO, "full", true},
			{R3000A::ioman::rmdir_HLE, "host:dir", 0, "dir", false},
			{R3000A::ioman::mkdir_HLE, "host:../escape", R3000A::HostError::IO, "../escape", false},
			{R3000A::ioman::rmdir_HLE, "host:.", R3000A::HostError::IO, ".", true},
		};
		for (const auto& c : cases)
		{
			EXPECT_EQ(Do(c.handler, GuestString(c.path)), c.result) << c.path;
			if (c.exists_after)
			{
				EXPECT_EQ(std::filesystem::exists(m_dir.Path() / c.exists_after), c.exists) << c.path;
			}
		}
		int32_t v0;
		EXPECT_FALSE(Call(R3000A::ioman::remove_HLE, GuestString("mc0:gone.bin"), 0, 0, &v0));
	}

	TEST_F(IopHostFilesTest, FolderListingAndStatRecordsInBothLayouts)
	{
		WriteHostFile("five.bin", "12345");
		// Owner and others get different rights so that the records show which were used. The
		// file's low mode bits must be 5 (others read and execute), not the owner's 6; the
		// folder's must be 4, not 7.
		std::filesystem::permissions(m_dir.File("five.bin"), std::filesystem::perms::owner_read |
			std::filesystem::perms::owner_write | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
		std::filesystem::create_directory(m_dir.Path() / "sub");
		std::filesystem::permissions(m_dir.Path() / "sub", std::filesystem::perms::owner_all |
			std::filesystem::perms::others_read);

		// In both layouts the name starts right after the stat part, and the whole record is 260
		// bytes longer than it. The kind bits differ in value and in order: the file has the lower
		// one in the first layout and the higher one in the second.
		static const struct
		{
			Handler dread;
			Handler getstat;
			uint32_t stat_size;
			uint32_t record_size;
			uint32_t file_kind;
			uint32_t dir_kind;
		} layouts[] = {
			{R3000A::ioman::dread_HLE, R3000A::ioman::getStat_HLE, 40, 300, 0x10, 0x20},
			{R3000A::ioman::dreadx_HLE, R3000A::ioman::getStatx_HLE, 64, 324, 0x2000, 0x1000},
		};
		for (const auto& l : layouts)
		{
			SCOPED_TRACE(l.record_size);
			// getstat writes exactly its record.
			std::memset(iopMem + HF_BUFFER, 0xAA, 512);
			EXPECT_EQ(Do(l.getstat, GuestString("host:five.bin"), HF_BUFFER), 0);
			EXPECT_EQ(Ram32(HF_BUFFER), l.file_kind | 5);
			EXPECT_EQ(Ram32(HF_BUFFER + 8), 5u) << "size";
			EXPECT_EQ(Ram32(HF_BUFFER + 36), 0u) << "high size";
			// The byte counts years from 1900, so 100 stands for 2000 and any file written by this
			// test must reach it.
			EXPECT_GE(iopMem[HF_BUFFER + 34], 100) << "modification year from 1900";
			EXPECT_GE(iopMem[HF_BUFFER + 33], 1);
			EXPECT_LE(iopMem[HF_BUFFER + 33], 12) << "month";
			// With the buffer filled with 0xAA, a changed last byte and an untouched one after it
			// pin the record's size exactly.
			EXPECT_NE(iopMem[HF_BUFFER + l.stat_size - 1], 0xAA);
			EXPECT_EQ(iopMem[HF_BUFFER + l.stat_size], 0xAA);
			EXPECT_EQ(Do(l.getstat, GuestString("host:missing"), HF_BUFFER), R3000A::HostError::NotFound);
			EXPECT_EQ(Do(l.getstat, GuestString("host:"), HF_BUFFER), 0) << "the root itself may be stat'ed";
			EXPECT_EQ(Do(l.getstat, GuestString("host:../"), HF_BUFFER), R3000A::HostError::NotFound);

			// The listing: every entry once, then 0, each record written whole.
			const int32_t dir = Do(R3000A::ioman::dopen_HLE, GuestString("host:"));
			ASSERT_GE(dir, 0x100);
			std::map<std::string, uint32_t> seen;
			// Two entries and the closing 0 take three rounds. The limit keeps a listing that
			// never returns 0 from looping forever.
			for (int i = 0; i < 10; i++)
			{
				std::memset(iopMem + HF_BUFFER, 0xAA, 512);
				const int32_t r = Do(l.dread, dir, HF_BUFFER);
				// Checked before the loop can end, so the call that returns 0 must write a whole
				// record too.
				EXPECT_NE(iopMem[HF_BUFFER + l.record_size - 1], 0xAA);
				EXPECT_EQ(iopMem[HF_BUFFER + l.record_size], 0xAA);
				if (r == 0)
					break;
				EXPECT_EQ(r, 1);
				const std::string name(reinterpret_cast<const char*>(iopMem + HF_BUFFER + l.stat_size));
				seen[name] = Ram32(HF_BUFFER);
			}
			// Just the two names made above: the folder's own "." and ".." entries are not listed.
			EXPECT_EQ(seen.size(), 2u);
			EXPECT_EQ(seen["five.bin"], l.file_kind | 5);
			EXPECT_EQ(seen["sub"], l.dir_kind | 4);
			EXPECT_EQ(Do(R3000A::ioman::dclose_HLE, dir), 0);
		}
		// A missing name, a plain file and a path above the root all give the same error, and none
		// of them may leave a slot taken, as the count below confirms.
		EXPECT_EQ(Do(R3000A::ioman::dopen_HLE, GuestString("host:nothing")), R3000A::HostError::NotFound);
		EXPECT_EQ(Do(R3000A::ioman::dopen_HLE, GuestString("host:five.bin")), R3000A::HostError::NotFound);
		EXPECT_EQ(Do(R3000A::ioman::dopen_HLE, GuestString("host:../")), R3000A::HostError::NotFound);
		EXPECT_EQ(R3000A::ioman::OpenHandleCount(), 0u);
	}

	TEST_F(IopHostFilesTest, TheHandleLimit)
	{
		WriteHostFile("f.bin", "x");
		// Slots are handed out from the lowest up, so the i-th open gets 0x100 + i. The same file
		// may be open in every slot at once.
		for (uint32_t i = 0; i < R3000A::ioman::MAX_HANDLES; i++)
			ASSERT_EQ(Open("host:f.bin", 1), static_cast<int32_t>(0x100 + i));
		EXPECT_EQ(Open("host:f.bin", 1), R3000A::HostError::TooManyOpen);
		EXPECT_EQ(Do(R3000A::ioman::dopen_HLE, GuestString("host:")), R3000A::HostError::TooManyOpen);
		EXPECT_EQ(R3000A::ioman::FileRecords().size(), 256u);

		// With every slot taken, the table's last descriptor is a file and the one past it is the
		// guest's: neither the file calls nor the folder calls take it.
		int32_t v0 = 0;
		// Seeking to the end of the one-byte file gives 1. The position goes back to 0 so that the
		// read has its byte to return, although four are asked for.
		EXPECT_EQ(Do(R3000A::ioman::lseek_HLE, 0x1FF, 0, 2), 1);
		EXPECT_EQ(Do(R3000A::ioman::lseek_HLE, 0x1FF, 0, 0), 0);
		EXPECT_EQ(Do(R3000A::ioman::read_HLE, 0x1FF, HF_BUFFER, 4), 1);
		for (const Handler call : {R3000A::ioman::read_HLE, R3000A::ioman::write_HLE, R3000A::ioman::lseek_HLE,
				 R3000A::ioman::close_HLE, R3000A::ioman::dread_HLE, R3000A::ioman::dclose_HLE})
			EXPECT_FALSE(Call(call, 0x200, HF_BUFFER, 0, &v0));
		EXPECT_EQ(R3000A::ioman::FileRecords().size(), 256u);

		// A freed slot is the next one taken, by a folder as by a file.
		EXPECT_EQ(Do(R3000A::ioman::close_HLE, 0x105), 0);
		EXPECT_EQ(R3000A::ioman::FileRecords().size(), 255u);
		EXPECT_EQ(Do(R3000A::ioman::dopen_HLE, GuestString("host:")), 0x105);
		EXPECT_EQ(Do(R3000A::ioman::dclose_HLE, 0x105), 0);
		EXPECT_EQ(Open("host:f.bin", 1), 0x105);

		R3000A::ioman::ResetHandles();
		EXPECT_EQ(R3000A::ioman::OpenHandleCount(), 0u);
		EXPECT_TRUE(R3000A::ioman::FileRecords().empty());
		EXPECT_EQ(Open("host:f.bin", 1), 0x100);
	}

	class IopHostHandlesStateTest : public IopHostFilesTest
	{
	protected:
		// The section followed by a tag of the next one, as the save state lays them out.
		static std::vector<uint8_t> Save()
		{
			std::vector<uint8_t> buffer;
			memSavingState state(buffer);
			EXPECT_TRUE(R3000A::ioman::FreezeHostHandles(state));
			EXPECT_TRUE(state.FreezeTag("nextSection"));
			return buffer;
		}

		// The tag is tried once the section has loaded, and it matches only if reading stopped
		// exactly where the next section begins. A false result can come from either step.
		static bool Load(std::vector<uint8_t>& buffer)
		{
			memLoadingState state(buffer);
			return R3000A::ioman::FreezeHostHandles(state) && state.FreezeTag("nextSection");
		}
	};

	TEST_F(IopHostHandlesStateTest, OpenFilesComeBackAtTheirPositions)
	{
		WriteHostFile("a.bin", "AAAAAAAAAA");
		WriteHostFile("b.bin", "0123456789");
		const int32_t a = Open("host:a.bin", 1);
		// This second handle takes slot 1 and is closed before the save, leaving a hole between a
		// in slot 0 and b in slot 2.
		const int32_t gone = Open("host:a.bin", 1);
		const int32_t b = Open("host0:b.bin", 3, 0x1ED);
		EXPECT_EQ(Do(R3000A::ioman::dopen_HLE, GuestString("host:")), 0x103);
		EXPECT_EQ(Do(R3000A::ioman::close_HLE, gone), 0);
		EXPECT_EQ(Do(R3000A::ioman::lseek_HLE, a, 3, 0), 3);
		EXPECT_EQ(Do(R3000A::ioman::lseek_HLE, b, 6, 0), 6);

		std::vector<uint8_t> state = Save();
		R3000A::ioman::ResetHandles();
		ASSERT_TRUE(Load(state));

		// Files get slots in record order from slot 0; folders are not restored.
		const auto& records = R3000A::ioman::FileRecords();
		ASSERT_EQ(records.size(), 2u);
		EXPECT_EQ(records[0].slot, 0);
		EXPECT_EQ(records[0].path, "host:a.bin");
		EXPECT_EQ(records[1].slot, 1);
		EXPECT_EQ(records[1].path, "host0:b.bin");
		EXPECT_EQ(records[1].flags, 3u);
		EXPECT_EQ(records[1].mode, 0x1ED);
		EXPECT_EQ(R3000A::ioman::OpenHandleCount(), 2u);
		// b had descriptor 0x102 before the save and has 0x101 now, because loading closes the
		// gap. Its position of 6 came back with it, hence "6789".
		EXPECT_EQ(Do(R3000A::ioman::read_HLE, 0x101, HF_BUFFER, 4), 4);
		EXPECT_EQ(std::memcmp(iopMem + HF_BUFFER, "6789", 4), 0);
		EXPECT_EQ(Do(R3000A::ioman::lseek_HLE, 0x100, 0, 1), 3);

		// A file that is gone at load keeps its record without a slot.
		std::filesystem::remove(m_dir.File("a.bin"));
		{
			TestLogCapture log;
			// The files from the first load are still in the table here. Loading replaces them,
			// and one that can't be reopened is logged without failing the load.
			ASSERT_TRUE(Load(state));
			EXPECT_NE(log.Text().find("Failed to open file: 'host:a.bin'"), std::string::npos);
		}
		ASSERT_EQ(R3000A::ioman::FileRecords().size(), 2u);
		EXPECT_EQ(R3000A::ioman::FileRecords()[0].slot, -1);
		// The failed file uses up no slot, so b moves down to slot 0 although it is the second
		// record.
		EXPECT_EQ(R3000A::ioman::FileRecords()[1].slot, 0);
		EXPECT_EQ(R3000A::ioman::OpenHandleCount(), 1u);
	}

	TEST_F(IopHostHandlesStateTest, HostAccessOffNeitherSavesNorReopensButReadsEveryRecord)
	{
		WriteHostFile("a.bin", "AAAA");
		ASSERT_EQ(Open("host:a.bin", 1), 0x100);
		std::vector<uint8_t> with_files = Save();

		EmuConfig.HostFs = false;
		std::vector<uint8_t> without = Save();
		EXPECT_LT(without.size(), with_files.size()) << "no records while access is off";

		// Loading a state with records while access is off: the records are read past, the open
		// files stay as they are and the next section is found.
		R3000A::ioman::ResetHandles();
		EmuConfig.HostFs = true;
		// Two handles are opened against the single record in the state, so the count after the
		// load is telling: 2 means left alone, 1 would mean restored and 0 closed.
		ASSERT_EQ(Open("host:a.bin", 1), 0x100);
		ASSERT_EQ(Open("host:a.bin", 1), 0x101);
		EmuConfig.HostFs = false;
		EXPECT_TRUE(Load(with_files));
		EXPECT_EQ(R3000A::ioman::OpenHandleCount(), 2u);
		EXPECT_EQ(R3000A::ioman::FileRecords().size(), 2u);

		// With access on, a state without records closes what is open.
		EmuConfig.HostFs = true;
		EXPECT_TRUE(Load(without));
		EXPECT_EQ(R3000A::ioman::OpenHandleCount(), 0u);
	}

	TEST_F(IopHostHandlesStateTest, DamagedRecordsFailTheLoad)
	{
		WriteHostFile("a.bin", "AAAA");
		ASSERT_EQ(Open("host:a.bin", 1), 0x100);
		const std::vector<uint8_t> good = Save();
		// Tag (32), count (8), then position, flags, path length.
		const size_t count_at = SaveStateBase::TAG_SIZE;
		// The count's 8 bytes, then 4 each for position and flags, put the path length at 32 + 16
		// = 48.
		const size_t length_at = count_at + 8 + 8;
		// With access off the records are skipped but still have to be parsed, so the same damage
		// must fail the load on that path as well.
		for (const bool access : {true, false})
		{
			SCOPED_TRACE(access);
			EmuConfig.HostFs = access;
			std::vector<uint8_t> long_path = good;
			const uint32_t huge = 0xFFFFFFF0u;
			std::memcpy(long_path.data() + length_at, &huge, 4);
			EXPECT_FALSE(Load(long_path));

			std::vector<uint8_t> many = good;
			// The low 32 bits of this count are zero, so cut down to 32 bits it would pass for a
			// section without records.
			const uint64_t count = 1ull << 40;
			std::memcpy(many.data() + count_at, &count, 8);
			EXPECT_FALSE(Load(many));

			// Ends the data at byte 50, in the middle of the four-byte path length.
			std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length_at + 2));
			EXPECT_FALSE(Load(cut));
		}
	}
} // namespace
