/*
 * Records GS dumps through three writer factories and checks the files by reading them back, by
 * comparing their bytes and with the xz and zstd command-line tools. The CONTAINERS table sends
 * the same steps through the raw, xz and zstd writers. A full recording runs create,
 * Transfer/ReadFIFO2/VSync, Finish and reset, and is loaded after that. Failures are provoked by a
 * missing folder and by a lowered file size limit, and afterwards the test's folder may hold
 * nothing but the captured log.
 */
#include "GSDumpTestSupport.h"

#include "core/GSDumpWriter.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>

namespace
{
	using namespace GSDumpTestSupport;

	using CreateFn = std::unique_ptr<GSDumpBase> (*)(const std::string&, const std::string&, uint32_t, uint32_t,
		uint32_t, const uint32_t*, std::span<const uint8_t>, const void*);

	struct Container
	{
		const char* name;
		CreateFn create;
		// The suffix the writer adds itself: tests pass a base name without it and expect
		// GetFileName() to be base + ending.
		const char* ending;
	};
	const Container CONTAINERS[] = {
		{"raw", &GSDumpBase::CreateUncompressedDump, ".gs"},
		{"xz", &GSDumpBase::CreateXzDump, ".gs.xz"},
		{"zstd", &GSDumpBase::CreateZstDump, ".gs.zst"},
	};

	std::vector<std::string> ListFolder(const TestTempDir& dir)
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
			names.push_back(entry.path().filename().string());
		// directory_iterator returns entries in no specified order, so the names are sorted before
		// tests compare the list with a fixed one.
		std::sort(names.begin(), names.end());
		return names;
	}

	class GSDumpWriterTest : public testing::Test
	{
	protected:
		TestTempDir m_dir{"gsdumpwriter"};
	};

	TEST_F(GSDumpWriterTest, WrittenDumpsReadBackIdentically)
	{
		const Bytes state = Noise(70000, 1);
		const Bytes regs0 = Noise(8192, 2);
		const uint32_t shot[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

		for (const Container& c : CONTAINERS)
		{
			SCOPED_TRACE(c.name);
			const std::string base = m_dir.File(std::string("rec_") + c.name);
			std::unique_ptr<GSDumpBase> dump = c.create(base, "SLES-12345", 0xDEADBEEF, 4, 3, shot, state, regs0.data());
			ASSERT_TRUE(dump);
			EXPECT_EQ(dump->GetFileName(), base + c.ending);

			// What the reader must see: every VSync follows a Registers packet; empty transfers and
			// FIFO reads write nothing.
			std::vector<ExpectedPacket> expected;
			for (uint32_t frame = 0; frame < 6; frame++)
			{
				const Bytes a = Noise(3000 + frame * 500, 10 + frame);
				const Bytes b = Noise(64, 20 + frame);
				dump->Transfer(2, a.data(), static_cast<uint32_t>(a.size()));
				// A transfer of length zero with a valid pointer: no entry is added to expected
				// for it, so a packet written here would shift the rest and fail the comparison.
				dump->Transfer(3, b.data(), 0);
				dump->Transfer(3, b.data(), static_cast<uint32_t>(b.size()));
				dump->ReadFIFO2(0);
				dump->ReadFIFO2(frame + 5);
				const Bytes regs = Noise(8192, 30 + frame);
				EXPECT_FALSE(dump->VSync(frame & 1, false, regs.data()));

				// The first number is the packet type (0 transfer, 1 VSync, 2 FIFO read, 3
				// registers), the second the path given to Transfer, or 4 for the other types. In
				// frame 1 the FIFO size 6 is stored as the four bytes 6, 0, 0, 0 and the VSync
				// field as the single byte 1.
				expected.push_back({0, 2, a});
				expected.push_back({0, 3, b});
				expected.push_back({2, 4, Bytes{static_cast<uint8_t>(frame + 5), 0, 0, 0}});
				expected.push_back({3, 4, regs});
				expected.push_back({1, 4, Bytes{static_cast<uint8_t>(frame & 1)}});
			}

			// Nothing appears under the final name until the recording is finished.
			EXPECT_FALSE(std::filesystem::exists(dump->GetFileName()));
			Error error;
			EXPECT_TRUE(dump->Finish(&error)) << error.GetDescription();
			// A repeated Finish must report the same success and leave the file as it is; the
			// read-back below happens after both calls.
			EXPECT_TRUE(dump->Finish(&error));
			dump.reset();

			std::string message;
			const std::unique_ptr<GSDumpFile> read = LoadDump(base + c.ending, &message);
			ASSERT_TRUE(read) << message;
			EXPECT_EQ(read->GetSerial(), "SLES-12345");
			EXPECT_EQ(read->GetCRC(), 0xDEADBEEFu);
			EXPECT_EQ(read->GetStateData(), state);
			EXPECT_EQ(read->GetRegsData(), regs0);
			ExpectPackets(*read, expected);
		}

		// The compressed files are what the standard tools accept.
		EXPECT_EQ(RunTool({"xz", "-t", m_dir.File("rec_xz.gs.xz")}, "/dev/null"), 0);
		EXPECT_EQ(RunTool({"zstd", "-q", "-t", m_dir.File("rec_zstd.gs.zst")}, "/dev/null"), 0);
		// An exact listing, so a temporary file left beside the finished dumps would fail here.
		EXPECT_EQ(ListFolder(m_dir), (std::vector<std::string>{"rec_raw.gs", "rec_xz.gs.xz", "rec_zstd.gs.zst"}));
	}

	TEST_F(GSDumpWriterTest, HeaderLayout)
	{
		const Bytes regs = Noise(8192, 3);
		const uint32_t shot[2] = {0x11223344, 0x55667788};
		const Bytes state = Noise(100, 4);
		{
			std::unique_ptr<GSDumpBase> dump =
				GSDumpBase::CreateUncompressedDump(m_dir.File("h"), "AB", 0x77, 2, 1, shot, state, regs.data());
			ASSERT_TRUE(dump->Finish());
		}

		DumpBuilder expected;
		expected.U32(0xFFFFFFFFu).U32(36 + 2 + 8);
		// Nine 32-bit fields make the 36 header bytes. Offsets count from the first of them: the
		// serial starts at 36 with length 2, so the screenshot starts at 38, and its 2 x 1 pixels
		// take 8 bytes.
		expected.U32(9).U32(100).U32(36).U32(2).U32(0x77).U32(2).U32(1).U32(38).U32(8);
		expected.U8('A').U8('B').U32(shot[0]).U32(shot[1]).Raw(state).Raw(regs);
		EXPECT_EQ(ReadWholeFile(m_dir.File("h.gs")), expected.bytes());

		// Without pixels the header claims no screenshot, so the file stays readable.
		{
			std::unique_ptr<GSDumpBase> dump =
				GSDumpBase::CreateUncompressedDump(m_dir.File("noshot"), "", 0x77, 640, 480, nullptr, state, regs.data());
			ASSERT_TRUE(dump->Finish());
		}
		std::string message;
		const std::unique_ptr<GSDumpFile> read = LoadDump(m_dir.File("noshot.gs"), &message);
		ASSERT_TRUE(read) << message;
		EXPECT_EQ(read->GetStateData(), state);
		// 8 + 36 + 100 + 8192 = 8336 bytes: the 640 x 480 passed with a null pointer adds nothing.
		EXPECT_EQ(ReadWholeFile(m_dir.File("noshot.gs")).size(), 8 + 36 + 100 + 8192u);
	}

	TEST_F(GSDumpWriterTest, RecordingEndsAfterTheLastFrameAndAnEvenFrameCount)
	{
		const Bytes regs = Noise(8192, 5);
		struct Case
		{
			std::vector<bool> last;
			std::vector<bool> finished;
		};
		// In each case the recording ends at the first even-numbered VSync that is at or after the
		// third one flagged as last. In the third case the third flag comes on VSync 6, which is
		// even, so it ends there at once.
		const std::vector<Case> cases = {
			// One recorded frame spans four vertical syncs.
			{{false, true, true, true}, {false, false, false, true}},
			// Last from the start: the extra-frame count runs out on the third, but the count is odd.
			{{true, true, true, true}, {false, false, false, true}},
			{{false, false, false, true, true, true}, {false, false, false, false, false, true}},
		};
		for (const Case& c : cases)
		{
			std::unique_ptr<GSDumpBase> dump =
				GSDumpBase::CreateUncompressedDump(m_dir.File("frames"), "", 0, 0, 0, nullptr, {}, regs.data());
			std::vector<bool> finished;
			for (const bool last : c.last)
				finished.push_back(dump->VSync(0, last, regs.data()));
			EXPECT_EQ(finished, c.finished);
		}
	}

	TEST_F(GSDumpWriterTest, FailedOpenIsReportedAndLeavesNothing)
	{
		const Bytes regs = Noise(8192, 6);
		for (const Container& c : CONTAINERS)
		{
			SCOPED_TRACE(c.name);
			// Must exist before the writer is created, because the open error is logged during
			// creation. Its own file is the capture.log that the folder listing expects.
			LogCapture log(m_dir, Console::LogLevel::Info);
			const std::string base = m_dir.File("missing/folder/rec");
			std::unique_ptr<GSDumpBase> dump = c.create(base, "S", 1, 0, 0, nullptr, regs, regs.data());
			EXPECT_TRUE(dump->HasFailed());
			// A writer whose open failed must still accept calls. VSync then returns true although
			// last is false, which tells the caller to stop recording.
			dump->Transfer(2, regs.data(), 100);
			EXPECT_TRUE(dump->VSync(0, false, regs.data()));

			Error error;
			EXPECT_FALSE(dump->Finish(&error));
			EXPECT_EQ(error.GetDescription(), "Failed to open GS dump '" + base + c.ending + "' for writing.");
			dump.reset();
			EXPECT_TRUE(log.Contains("GSDump: Error failed to open " + base + c.ending)) << log.Text();
		}
		EXPECT_EQ(ListFolder(m_dir), std::vector<std::string>{"capture.log"});
	}

	// A recording that cannot be written completely (here: the file size limit) is reported as
	// failed, its partial file removed, and it ends at the next vertical sync.
	TEST_F(GSDumpWriterTest, FailedWriteIsReportedAndThePartialFileRemoved)
	{
		const Bytes regs = Noise(8192, 7);
		// One Transfer is already larger than the 100 KiB limit set below. The compressed writers
		// reach that limit only if the data compresses poorly, so constant bytes would not do
		// here.
		const Bytes data = Noise(256 * 1024, 8);

		struct rlimit saved;
		ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
		// By default SIGXFSZ ends the process when a write passes the limit. With the signal
		// ignored, the write fails with an error that the writer can report.
		void (*const saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);

		for (const Container& c : CONTAINERS)
		{
			SCOPED_TRACE(c.name);
			const std::string base = m_dir.File(std::string("big_") + c.name);
			bool ended = false;
			bool finished = false;
			Error error;
			{
				LogCapture log(m_dir, Console::LogLevel::Info);
				struct rlimit limit = saved;
				// Only the soft limit is lowered; the hard limit stays as saved, so the process
				// may raise the soft one again.
				limit.rlim_cur = 100 * 1024;
				ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

				std::unique_ptr<GSDumpBase> dump = c.create(base, "S", 1, 0, 0, nullptr, {}, regs.data());
				for (int i = 0; i < 8 && !ended; i++)
				{
					dump->Transfer(3, data.data(), static_cast<uint32_t>(data.size()));
					ended = dump->VSync(0, false, regs.data());
				}
				// Finish runs while the limit still applies, since the xz writer does its
				// compressing and writing here.
				finished = dump->Finish(&error);
				dump.reset();
				setrlimit(RLIMIT_FSIZE, &saved);
				EXPECT_TRUE(log.Contains("GSDump: Error failed to write data")) << log.Text();
			}

			EXPECT_FALSE(finished);
			EXPECT_EQ(error.GetDescription(), "Failed to write GS dump '" + base + c.ending + "'.");
			// The raw and zstd writers notice while recording; xz only when it compresses.
			if (std::string_view(c.name) != "xz")
			{
				EXPECT_TRUE(ended);
			}
		}

		setrlimit(RLIMIT_FSIZE, &saved);
		std::signal(SIGXFSZ, saved_handler);
		EXPECT_EQ(ListFolder(m_dir), std::vector<std::string>{"capture.log"});
	}

	// A Zstandard recording whose last append fills the 1 MiB input exactly still ends its frame.
	TEST_F(GSDumpWriterTest, ZstdInputFilledExactly)
	{
		const Bytes regs = Noise(8192, 9);
		const std::string base = m_dir.File("exact");
		std::unique_ptr<GSDumpBase> dump = GSDumpBase::CreateZstDump(base, "", 0, 0, 0, nullptr, {}, regs.data());

		// Header: 8 + 36 + 8192 bytes; a Transfer adds 6 bytes before its data.
		const size_t header = 8 + 36 + 8192;
		// 1048576 - 8236 - 6 = 1040334 data bytes, so header, packet prefix and data together come
		// to exactly 1 MiB. Any change to the header size has to be carried over into this sum.
		const Bytes data = Noise(1024 * 1024 - header - 6, 10);
		dump->Transfer(2, data.data(), static_cast<uint32_t>(data.size()));
		ASSERT_TRUE(dump->Finish());
		dump.reset();

		std::string message;
		const std::unique_ptr<GSDumpFile> read = LoadDump(base + ".gs.zst", &message);
		ASSERT_TRUE(read) << message;
		ExpectPackets(*read, {{0, 2, data}});
		EXPECT_EQ(RunTool({"zstd", "-q", "-t", base + ".gs.zst"}, "/dev/null"), 0);
	}
} // namespace
