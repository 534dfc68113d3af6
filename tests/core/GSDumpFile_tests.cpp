#include "GSDumpTestSupport.h"

#include "common/HostProcessors.h"
#include "common/ProgressCallback.h"
#include "core/GSDumpWriter.h"
#include "tests/support/FailingCalls.h"

#include <climits>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
// For the frame header's size.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

namespace
{
	using namespace GSDumpTestSupport;

	const Bytes REGS = Noise(8192, 7);

	// A dump with every packet type, transfers on all paths (one of length 0) and enough data for
	// the xz and zstd tools to make several blocks. It ends with a large transfer, so that cutting
	// off its tail always lands inside that transfer.
	DumpBuilder MakeSampleDump()
	{
		DumpBuilder b;
		b.Header("SLUS-20001", 0x1234ABCD, Noise(5000, 1), REGS);
		for (uint32_t i = 0; i < 40; i++)
		{
			b.Transfer(static_cast<uint8_t>(i % 4), Noise(1000 + i * 97, 100 + i));
			if (i % 7 == 0)
				b.ReadFIFO2(i + 1);
			if (i % 5 == 4)
				b.Registers(Noise(8192, 200 + i)).VSync(static_cast<uint8_t>(i & 1));
		}
		b.Transfer(2, Bytes{});
		b.Transfer(3, Noise(300000, 999));
		return b;
	}

	class GSDumpFileTest : public testing::Test
	{
	protected:
		std::string WriteDump(const std::string& name, const Bytes& bytes)
		{
			const std::string path = m_dir.File(name);
			WriteWholeFile(path, bytes);
			return path;
		}

		// The tool's output for the raw file, checked to be non-empty.
		std::string Compress(const std::string& raw_path, const std::string& name, std::vector<std::string> args)
		{
			const std::string out = m_dir.File(name);
			args.push_back(raw_path);
			EXPECT_EQ(RunTool(args, out), 0) << "running " << args[0];
			EXPECT_GT(std::filesystem::file_size(out), 0u);
			return out;
		}

		TestTempDir m_dir{"gsdumpfile"};
	};

	TEST_F(GSDumpFileTest, ContainersReadTheSamePacketsAsTheRawFile)
	{
		const DumpBuilder sample = MakeSampleDump();
		const std::string raw = WriteDump("sample.gs", sample.bytes());

		// Two xz streams with stream padding between them, and two zstd frames.
		const size_t half = sample.bytes().size() / 2;
		const std::string part1 = WriteDump("part1.bin", Bytes(sample.bytes().begin(), sample.bytes().begin() + half));
		const std::string part2 = WriteDump("part2.bin", Bytes(sample.bytes().begin() + half, sample.bytes().end()));
		auto concat = [&](const std::string& name, const std::string& a, const std::string& b, size_t padding) {
			Bytes joined = ReadWholeFile(a);
			joined.resize(joined.size() + padding, 0);
			const Bytes second = ReadWholeFile(b);
			joined.insert(joined.end(), second.begin(), second.end());
			return WriteDump(name, joined);
		};

		struct Case
		{
			std::string path;
			size_t min_blocks;
		};
		const std::vector<Case> cases = {
			{Compress(raw, "single.gs.xz", {"xz", "-c", "-T1"}), 1},
			{Compress(raw, "blocks.gs.xz", {"xz", "-c", "-T1", "--block-size=16384", "--check=sha256"}), 10},
			{Compress(raw, "UPPER.GS.XZ", {"xz", "-c", "-T1", "-0", "--check=crc32"}), 1},
			{concat("streams.gs.xz", Compress(part1, "p1.xz", {"xz", "-c", "-T1", "--block-size=50000"}),
				 Compress(part2, "p2.xz", {"xz", "-c", "-T1", "--check=none"}), 8),
				3},
			{Compress(raw, "sample.gs.zst", {"zstd", "-q", "-c"}), 0},
			{Compress(raw, "nocheck.gs.ZST", {"zstd", "-q", "-c", "--no-check", "-19"}), 0},
			{concat("frames.gs.zst", Compress(part1, "p1.zst", {"zstd", "-q", "-c"}),
				 Compress(part2, "p2.zst", {"zstd", "-q", "-c"}), 0),
				0},
		};

		std::string message;
		const std::unique_ptr<GSDumpFile> reference = LoadDump(raw, &message);
		ASSERT_TRUE(reference) << message;
		EXPECT_EQ(reference->GetSerial(), "SLUS-20001");
		EXPECT_EQ(reference->GetCRC(), 0x1234ABCDu);
		EXPECT_EQ(reference->GetStateData(), Noise(5000, 1));
		EXPECT_EQ(reference->GetRegsData(), REGS);
		ExpectPackets(*reference, sample.expected());

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path);
			LogCapture log(m_dir, Console::LogLevel::Verbose);
			const std::unique_ptr<GSDumpFile> dump = LoadDump(c.path, &message);
			ASSERT_TRUE(dump) << message;
			EXPECT_EQ(dump->GetSerial(), reference->GetSerial());
			EXPECT_EQ(dump->GetCRC(), reference->GetCRC());
			EXPECT_EQ(dump->GetStateData(), reference->GetStateData());
			EXPECT_EQ(dump->GetRegsData(), reference->GetRegsData());
			ExpectPackets(*dump, sample.expected());

			const std::string text = log.Text();
			EXPECT_EQ(text.find("mismatch"), std::string::npos) << text;
			if (c.min_blocks > 0)
			{
				// "XZ stream is {} bytes across {} blocks"
				const size_t at = text.find(" blocks");
				ASSERT_NE(at, std::string::npos) << text;
				const size_t across = text.rfind("across ", at);
				ASSERT_NE(across, std::string::npos) << text;
				EXPECT_GE(std::stoul(text.substr(across + 7, at - across - 7)), c.min_blocks) << text;
				EXPECT_NE(text.find("XZ stream is " + std::to_string(sample.bytes().size()) + " bytes"), std::string::npos) << text;
			}
		}
	}

	TEST_F(GSDumpFileTest, ZeroPacketAndOldLayoutDumps)
	{
		// The live boot dump has nothing after the registers.
		DumpBuilder empty;
		empty.Header("", 0, Noise(64, 2), REGS);
		std::string message;
		std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump("empty.gs", empty.bytes()), &message);
		ASSERT_TRUE(dump) << message;
		EXPECT_TRUE(dump->GetPackets().empty());
		EXPECT_TRUE(dump->GetSerial().empty());
		EXPECT_EQ(dump->GetRegsData(), REGS);

		// Older layout: the first word is the CRC, the second the state size.
		DumpBuilder old;
		old.U32(0xCAFEF00D).U32(300).Raw(Noise(300, 3)).Raw(REGS);
		old.VSync(1);
		dump = LoadDump(WriteDump("old.gs", old.bytes()), &message);
		ASSERT_TRUE(dump) << message;
		EXPECT_EQ(dump->GetCRC(), 0xCAFEF00Du);
		EXPECT_TRUE(dump->GetSerial().empty());
		EXPECT_EQ(dump->GetStateData(), Noise(300, 3));
		ExpectPackets(*dump, old.expected());

		// An empty compressed dump reads the same.
		const std::string raw = WriteDump("empty2.gs", empty.bytes());
		for (const auto& args : std::vector<std::vector<std::string>>{{"xz", "-c"}, {"zstd", "-q", "-c"}})
		{
			const std::string path = Compress(raw, (args[0] == "xz") ? "empty2.gs.xz" : "empty2.gs.zst", args);
			dump = LoadDump(path, &message);
			ASSERT_TRUE(dump) << path << ": " << message;
			EXPECT_TRUE(dump->GetPackets().empty());
		}
	}

	// Header fields at the edges and beyond, each with the message the reader must give.
	TEST_F(GSDumpFileTest, HeaderChecks)
	{
		auto header = [](uint32_t block_size, uint32_t state_size, uint32_t serial_start, uint32_t serial_length) {
			DumpBuilder b;
			b.U32(0xFFFFFFFFu).U32(block_size);
			b.U32(9).U32(state_size).U32(serial_start).U32(serial_length).U32(0x55).U32(0).U32(0).U32(0).U32(0);
			if (block_size > 36 && block_size < 4096)
				b.Raw(Bytes(block_size - 36, 'A'));
			return b;
		};
		auto complete = [](DumpBuilder b, size_t state_size) {
			b.Raw(Bytes(state_size, 0x11)).Raw(REGS).VSync(0);
			return b.bytes();
		};
		auto cut = [](const Bytes& b, size_t keep) { return Bytes(b.begin(), b.begin() + keep); };

		struct Case
		{
			const char* name;
			Bytes bytes;
			const char* message; // empty: must load
		};
		const std::vector<Case> cases = {
			{"empty file", {}, "Failed to read header."},
			{"six bytes", {0xFF, 0xFF, 0xFF, 0xFF, 36, 0}, "Failed to read header."},
			{"header block cut", cut(header(100, 0, 36, 0).bytes(), 60),
				"Failed to read state data."},
			{"old layout, state of 4 GiB", DumpBuilder().U32(1).U32(0xFFFFFFF0u).Raw(Bytes(100, 0)).bytes(), "Failed to read state data."},
			{"header block of 35 bytes", DumpBuilder().U32(0xFFFFFFFFu).U32(35).Raw(Bytes(35, 0)).Raw(REGS).bytes(),
				"GSDump header is corrupted."},
			{"header block of 36 bytes", complete(header(36, 16, 36, 0), 16), ""},
			{"serial up to the block end", complete(header(46, 0, 36, 10), 0), ""},
			{"serial one byte past the block", complete(header(46, 0, 36, 11), 0), "GSDump header is corrupted."},
			{"serial start past the block", complete(header(46, 0, 47, 0x10), 0), "GSDump header is corrupted."},
			// 0xFFFFFFF8 + 0x10 wraps to 8 in 32 bits.
			{"serial range wrapping 32 bits", complete(header(46, 0, 0xFFFFFFF8u, 0x10), 0), "GSDump header is corrupted."},
			{"state of 4 GiB", complete(header(36, 0xFFFFFFFFu, 36, 0), 100), "Failed to read real state data"},
			{"registers cut", cut(complete(header(36, 0, 36, 0), 0), 44 + 8000),
				"Failed to read regs data."},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump("header.gs", c.bytes), &message);
			EXPECT_EQ(message, c.message);
			EXPECT_EQ(dump != nullptr, c.message[0] == 0);
			if (dump && std::string_view(c.name) == "serial up to the block end")
			{
				EXPECT_EQ(dump->GetSerial(), "AAAAAAAAAA");
			}
			if (dump)
			{
				EXPECT_EQ(dump->GetCRC(), 0x55u);
			}
		}
	}

	TEST_F(GSDumpFileTest, PacketStreamChecks)
	{
		DumpBuilder head;
		head.Header("", 1, {}, REGS);
		auto with = [&](const Bytes& tail) {
			Bytes b = head.bytes();
			b.insert(b.end(), tail.begin(), tail.end());
			return b;
		};
		const uint32_t max = GSDumpFile::MAX_READ_FIFO2_QUADWORDS;
		auto u32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
		auto cat = [](Bytes a, const Bytes& b) {
			a.insert(a.end(), b.begin(), b.end());
			return a;
		};

		struct Case
		{
			const char* name;
			Bytes bytes;
			const char* message;
			size_t packets;
		};
		const std::vector<Case> cases = {
			// The packet data start at byte 8236 of these dumps; each message names the packet.
			{"unknown packet type", with({1, 0, 7, 1, 2, 3}),
				"Unknown packet type 7 (packet 1, of type 7 at byte offset 8238: no packet has this type, so the dump is "
				"damaged there)",
				0},
			{"unknown packet type 255", with({255}),
				"Unknown packet type 255 (packet 0, of type 255 at byte offset 8236: no packet has this type, so the dump "
				"is damaged there)",
				0},
			{"transfer without path", with({1, 0, 0}),
				"Failed to read byte. (packet 1, a Transfer at byte offset 8238: the dump ends after its type byte)", 0},
			{"transfer without length", with({0, 2, 1, 0, 0}),
				"Failed to read word. (packet 0, a Transfer at byte offset 8236: the dump ends inside its header, 3 of the "
				"4 bytes of its length follow)",
				0},
			{"FIFO read above the largest transfer", with(cat({2}, u32(max + 1))),
				"FIFO read of 4194305 quadwords is larger than any GS transfer. (packet 0, a ReadFIFO2 at byte offset "
				"8236: a GS transfer holds at most 4194304 quadwords)",
				0},
			{"FIFO read of 4 GiB quadwords", with(cat({2}, u32(0xFFFFFFFFu))),
				"FIFO read of 4294967295 quadwords is larger than any GS transfer. (packet 0, a ReadFIFO2 at byte offset "
				"8236: a GS transfer holds at most 4194304 quadwords)",
				0},
			{"FIFO read at the limit", with(cat({2}, u32(max))), "", 1},
			{"transfer of length 0", with({0, 3, 0, 0, 0, 0, 1, 0}), "", 2},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump("packets.gs", c.bytes), &message);
			EXPECT_EQ(message, c.message);
			if (dump)
			{
				EXPECT_EQ(dump->GetPackets().size(), c.packets);
			}
		}

		const std::unique_ptr<GSDumpFile> zero = LoadDump(WriteDump("zero.gs", with({0, 3, 0, 0, 0, 0})));
		ASSERT_TRUE(zero);
		ASSERT_EQ(zero->GetPackets().size(), 1u);
		EXPECT_EQ(zero->GetPackets()[0].data, nullptr);
		EXPECT_EQ(zero->GetPackets()[0].length, 0u);
		EXPECT_EQ(zero->GetPackets()[0].path, 3);
	}

	TEST_F(GSDumpFileTest, TruncatedLastPacketIsDropped)
	{
		struct Case
		{
			Bytes tail;
			const char* line;
			const char* damage; // what the dump says of itself, with the packet's byte offset to fill in
		};
		const std::vector<Case> cases = {
			{{0, 2, 0x10, 0, 0, 0, 1, 2, 3}, "(GSDump) Dropping last packet of 16 bytes (we only have 3 bytes)",
				"packet 1 (a Transfer at byte offset {}) needs 16 bytes after its header, but only 3 bytes follow"},
			{{1}, "(GSDump) Dropping last packet of 1 bytes (we only have 0 bytes)",
				"packet 1 (a VSync at byte offset {}) needs 1 bytes after its header, but only 0 bytes follow"},
			{{2, 1, 0}, "(GSDump) Dropping last packet of 4 bytes (we only have 2 bytes)",
				"packet 1 (a ReadFIFO2 at byte offset {}) needs 4 bytes after its header, but only 2 bytes follow"},
			{{3, 0, 0, 0, 0, 0}, "(GSDump) Dropping last packet of 8192 bytes (we only have 5 bytes)",
				"packet 1 (a Registers at byte offset {}) needs 8192 bytes after its header, but only 5 bytes follow"},
			{{0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 9}, "(GSDump) Dropping last packet of 4294967295 bytes (we only have 1 bytes)",
				"packet 1 (a Transfer at byte offset {}) needs 4294967295 bytes after its header, but only 1 bytes "
				"follow"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.line);
			DumpBuilder b;
			b.Header("", 1, {}, REGS).VSync(0);
			const size_t packet_offset = b.bytes().size();
			b.Raw(c.tail);

			LogCapture log(m_dir, Console::LogLevel::Info);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump("cut.gs", b.bytes()), &message);
			ASSERT_TRUE(dump) << message;
			ExpectPackets(*dump, b.expected());
			EXPECT_TRUE(log.Contains(c.line)) << log.Text();
			EXPECT_EQ(dump->GetDamage(), fmt::format(fmt::runtime(c.damage), packet_offset) +
											 ": the dump is cut short or the packet's length is damaged");
			EXPECT_EQ(dump->GetFrameCount(), 1u);
			EXPECT_EQ(dump->GetLastFrameIndex(), 0u);
		}
	}

	// A dump larger than the machine's memory is refused before any of it is read (a sparse file of
	// twice the memory: reading it would take the time and the memory).
	TEST_F(GSDumpFileTest, DumpLargerThanTheMemoryIsRefusedUnread)
	{
		const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
		ASSERT_GT(physical, 0u);
		const std::string path = m_dir.File("huge.gs");
		WriteWholeFile(path, Bytes(16, 0));
		std::error_code ec;
		std::filesystem::resize_file(path, physical * 2, ec);
		if (ec)
			GTEST_SKIP() << "this file system takes no sparse file of " << physical * 2 << " bytes: " << ec.message();
		std::string message;
		EXPECT_FALSE(LoadDump(path, &message));
		EXPECT_EQ(message, fmt::format("The dump holds {} bytes of data, more than the {} bytes of memory this machine has.",
							   physical * 2, physical));
		std::filesystem::remove(path);
	}

	TEST_F(GSDumpFileTest, CompressedDumpsCutShort)
	{
		const DumpBuilder sample = MakeSampleDump();
		const std::string raw = WriteDump("sample.gs", sample.bytes());
		std::vector<ExpectedPacket> all_but_last = sample.expected();
		all_but_last.pop_back();

		// A Zstandard file that ends inside its frame loads up to the last byte it can decode;
		// the large last transfer is dropped.
		{
			Bytes zst = ReadWholeFile(Compress(raw, "full.gs.zst", {"zstd", "-q", "-c"}));
			zst.resize(zst.size() - 2000);
			LogCapture log(m_dir, Console::LogLevel::Info);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump("cut.gs.zst", zst), &message);
			ASSERT_TRUE(dump) << message;
			ExpectPackets(*dump, all_but_last);
			EXPECT_TRUE(log.Contains("(GSDump) Dropping last packet of 300000 bytes")) << log.Text();
			// Both the stream and the packet it cut are named, with where they end.
			EXPECT_EQ(dump->GetDamage().rfind(fmt::format("the Zstandard stream ends inside a frame, at byte offset {} of "
														  "the file, after ",
												  zst.size()),
						  0),
				0u)
				<< dump->GetDamage();
			EXPECT_NE(dump->GetDamage().find("; packet " + std::to_string(all_but_last.size()) + " (a Transfer at byte offset "),
				std::string::npos)
				<< dump->GetDamage();
		}

		// An xz file cut short has no index where its end should be.
		{
			Bytes xz = ReadWholeFile(Compress(raw, "full.gs.xz", {"xz", "-c", "--block-size=16384"}));
			for (const size_t keep : {xz.size() - 4, xz.size() / 2, size_t(12), size_t(0)})
			{
				SCOPED_TRACE(keep);
				std::string message;
				EXPECT_FALSE(LoadDump(WriteDump("cut.gs.xz", Bytes(xz.begin(), xz.begin() + keep)), &message));
				EXPECT_EQ(message.rfind("Xzs_ReadBackward() failed: ", 0), 0u) << message;
			}
		}
	}

	// A Zstandard file whose size is an exact multiple of the 512 KiB input buffer: a skippable
	// frame pads the data frame up to it. Reading must end cleanly at the end of the file.
	TEST_F(GSDumpFileTest, ZstdFileOfExactlyTheInputBufferSize)
	{
		const DumpBuilder sample = MakeSampleDump();
		Bytes zst = ReadWholeFile(Compress(WriteDump("sample.gs", sample.bytes()), "sample.zst", {"zstd", "-q", "-c"}));
		ASSERT_LT(zst.size() + 8, 0x80000u);
		const uint32_t skip = static_cast<uint32_t>(0x80000 - zst.size() - 8);
		DumpBuilder pad;
		pad.U32(0x184D2A50).U32(skip).Raw(Bytes(skip, 0));
		zst.insert(zst.end(), pad.bytes().begin(), pad.bytes().end());
		ASSERT_EQ(zst.size(), 0x80000u);

		std::string message;
		const std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump("exact.gs.zst", zst), &message);
		ASSERT_TRUE(dump) << message;
		ExpectPackets(*dump, sample.expected());
	}

	// Compressed from a stream, a frame keeps the long window it was made with (with a known size
	// the tool would shrink it), so the reader must accept the largest window the format allows.
	// A window beyond the format is refused with the decoder's reason in the message.
	TEST_F(GSDumpFileTest, ZstdWithTheLongestWindow)
	{
		const DumpBuilder sample = MakeSampleDump();
		const std::string raw = WriteDump("sample.gs", sample.bytes());
		const std::string path = m_dir.File("long.gs.zst");
		ASSERT_EQ(RunTool({"zstd", "-q", "-c", "--long=31"}, path, raw), 0);
		Bytes zst = ReadWholeFile(path);
		// After the magic number: the frame header descriptor (not single-segment, so a window
		// descriptor follows) and the window descriptor, whose exponent gives the window log - 10.
		ASSERT_GE(zst.size(), 6u);
		ASSERT_EQ(zst[4] & 0x20, 0);
		ASSERT_EQ(10 + (zst[5] >> 3), 31) << "the tool did not write a 2 GiB window";

		std::string message;
		const std::unique_ptr<GSDumpFile> dump = LoadDump(path, &message);
		ASSERT_TRUE(dump) << message;
		ExpectPackets(*dump, sample.expected());

		zst[5] = static_cast<uint8_t>((32 - 10) << 3);
		EXPECT_FALSE(LoadDump(WriteDump("too_long.gs.zst", zst), &message));
		EXPECT_EQ(message, std::string("Failed to read header. (Zstandard decoder: ") +
							   ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge) + ")");
	}

	// The packet list is allocated once, at its exact size and with small entries; a list that
	// cannot be allocated fails the read with a message like the packet data's.
	TEST_F(GSDumpFileTest, PacketListSizeAndAllocationFailure)
	{
		EXPECT_LE(sizeof(GSDumpPacket), 16u);

		DumpBuilder b;
		b.Header("", 1, {}, REGS);
		for (int i = 0; i < 3000; i++)
			b.VSync(static_cast<uint8_t>(i & 1));
		b.Transfer(3, Noise(100, 5));
		const std::string path = WriteDump("many.gs", b.bytes());
		const size_t count = b.expected().size();

		std::string message;
		std::unique_ptr<GSDumpFile> dump = LoadDump(path, &message);
		ASSERT_TRUE(dump) << message;
		ExpectPackets(*dump, b.expected());
		EXPECT_EQ(dump->GetPackets().capacity(), count);

		// The memory of the list's first block (65536 offsets of 4 bytes) refused: the walk still
		// counts the whole list for the message. Then a longer dump whose list outgrows that block, with the
		// second block refused after the first was filled.
		DumpBuilder longer;
		longer.Header("", 1, {}, REGS);
		for (int i = 0; i < 70000; i++)
			longer.VSync(static_cast<uint8_t>(i & 1));
		const std::string longer_path = WriteDump("longer.gs", longer.bytes());
		const size_t longer_count = longer.expected().size();
		const struct
		{
			const std::string& path;
			size_t refused_length;
			size_t count;
		} cases[] = {{path, 0x10000 * 4, count}, {longer_path, 0x20000 * 4, longer_count}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.count);
			TestFailingCalls::Failure failure(TestFailingCalls::Call::MapMemory,
				[&c](size_t length) { return length == c.refused_length; });
			dump = LoadDump(c.path, &message);
			EXPECT_EQ(dump, nullptr);
			EXPECT_EQ(failure.Failed(), 1u);
			EXPECT_EQ(message, fmt::format("Failed to allocate {} bytes for the list of {} packets.", c.count * 4, c.count));
		}

		// With the memory there again the longer dump loads, its list at its exact size.
		dump = LoadDump(longer_path, &message);
		ASSERT_TRUE(dump) << message;
		EXPECT_EQ(dump->GetPackets().size(), longer_count);
		EXPECT_EQ(dump->GetPackets().capacity(), longer_count);
	}

	TEST_F(GSDumpFileTest, CorruptCompressedData)
	{
		const DumpBuilder sample = MakeSampleDump();
		const std::string raw = WriteDump("sample.gs", sample.bytes());
		const Bytes xz = ReadWholeFile(Compress(raw, "ok.gs.xz", {"xz", "-c", "--block-size=65536"}));
		const Bytes zst = ReadWholeFile(Compress(raw, "ok.gs.zst", {"zstd", "-q", "-c"}));

		auto flipped = [](Bytes b, size_t at) {
			b.at(at) ^= 0x5A;
			return b;
		};

		struct Case
		{
			const char* name;
			std::string file;
			Bytes bytes;
			const char* message_prefix;
			const char* log_line;
		};
		const std::vector<Case> cases = {
			{"xz block data", "a.gs.xz", flipped(xz, xz.size() / 3), "Failed to read", "XzUnpacker_Code() failed: "},
			{"xz first block", "b.gs.xz", flipped(xz, 40), "Failed to read", "XzUnpacker_Code() failed: "},
			{"xz index", "c.gs.xz", flipped(xz, xz.size() - 16), "Xzs_ReadBackward() failed: ", ""},
			{"xz stream header", "d.gs.xz", flipped(xz, 7), "Xzs_ReadBackward() failed: ", ""},
			{"not xz at all", "e.gs.xz", Bytes(4096, 0x42), "Xzs_ReadBackward() failed: ", ""},
			{"zstd frame header", "g.gs.zst", flipped(zst, 1), "Failed to read header.", "Decoder error: (error code "},
			{"not zstd at all", "i.gs.zst", Bytes(4096, 0x42), "Failed to read header.", "Decoder error: (error code "},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			LogCapture log(m_dir, Console::LogLevel::Info);
			std::string message;
			EXPECT_FALSE(LoadDump(WriteDump(c.file, c.bytes), &message));
			EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << message;
			EXPECT_TRUE(log.Contains(c.log_line)) << log.Text();
		}

		// Zstandard data that decode but fail the frame's checksum (a damaged byte of the data, or
		// of the checksum itself) load whole, marked as damaged with no place before which they are
		// sound; the checksum cut off loads whole too, marked as cut where the file ends.
		const Bytes cut_checksum(zst.begin(), zst.end() - 1);
		struct Loaded
		{
			const char* name;
			Bytes bytes;
			std::string damage;
			bool located;
		};
		const std::vector<Loaded> loaded = {
			{"zstd frame data", flipped(zst, zst.size() / 2),
				fmt::format("the data of the Zstandard frame at byte offset 0 of the file do not match the frame's "
							"checksum: some of its {} bytes are damaged, where cannot be told",
					sample.bytes().size()),
				false},
			{"zstd checksum", flipped(zst, zst.size() - 1),
				fmt::format("the data of the Zstandard frame at byte offset 0 of the file do not match the frame's "
							"checksum: some of its {} bytes are damaged, where cannot be told",
					sample.bytes().size()),
				false},
			{"zstd checksum cut", cut_checksum,
				fmt::format("the Zstandard stream ends inside a frame, at byte offset {} of the file, after {} bytes of "
							"the frame's data were decoded (all of them: only the frame's checksum is cut off, so they "
							"cannot be checked)",
					cut_checksum.size(), sample.bytes().size()),
				true},
		};
		for (const Loaded& c : loaded)
		{
			SCOPED_TRACE(c.name);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump("checked.gs.zst", c.bytes), &message);
			ASSERT_TRUE(dump) << message;
			EXPECT_EQ(dump->GetDamage(), c.damage);
			EXPECT_EQ(dump->IsDamageLocated(), c.located);
			EXPECT_EQ(dump->GetPackets().size(), sample.expected().size());
		}
		// The whole file is not damaged.
		std::string message;
		const std::unique_ptr<GSDumpFile> whole = LoadDump(WriteDump("whole.gs.zst", zst), &message);
		ASSERT_TRUE(whole) << message;
		EXPECT_EQ(whole->GetDamage(), "");
	}

	TEST_F(GSDumpFileTest, MissingFileAndContainerChoice)
	{
		Error error;
		EXPECT_FALSE(GSDumpFile::OpenGSDump(m_dir.File("missing.gs"), &error));
		EXPECT_TRUE(error.IsValid());

		// Names without a compressed ending are raw, whatever else they end in.
		DumpBuilder b;
		b.Header("S", 2, {}, REGS).VSync(1);
		for (const char* name : {"plain", "dump.gs", "dump.xz.gs", "dump.zstd", "dump.Gs"})
		{
			SCOPED_TRACE(name);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump(name, b.bytes()), &message);
			ASSERT_TRUE(dump) << message;
			ExpectPackets(*dump, b.expected());
		}
	}
} // namespace

namespace
{
	using namespace GSDumpTestSupport;

	// True when the host hands out transparent huge pages to the mappings that ask for them.
	bool HostOffersHugePages()
	{
		const Bytes mode = ReadWholeFile("/sys/kernel/mm/transparent_hugepage/enabled");
		const std::string text(mode.begin(), mode.end());
		return !text.empty() && text.find("[never]") == std::string::npos;
	}

	// The "VmFlags" line of the mapping that holds `p`, from /proc/self/smaps; empty when none does.
	std::string MappingFlags(const void* p)
	{
		const Bytes smaps = ReadWholeFile("/proc/self/smaps");
		const std::string text(smaps.begin(), smaps.end());
		const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
		bool inside = false;
		size_t pos = 0;
		while (pos < text.size())
		{
			size_t eol = text.find('\n', pos);
			if (eol == std::string::npos)
				eol = text.size();
			const std::string line = text.substr(pos, eol - pos);
			pos = eol + 1;
			// A mapping's first line starts with its range; its attribute lines with a name and ':'.
			unsigned long start = 0, end = 0;
			if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2)
				inside = (addr >= start && addr < end);
			else if (inside && line.rfind("VmFlags:", 0) == 0)
				return line;
		}
		return {};
	}

	// Zstandard data in the given frames, each compressed as a stream: a frame's header states its
	// size only when `sizes` says so.
	Bytes ZstdFrames(const Bytes& data, const std::vector<size_t>& cuts, bool sizes)
	{
		Bytes out;
		size_t start = 0;
		std::vector<size_t> ends = cuts;
		ends.push_back(data.size());
		for (const size_t end : ends)
		{
			ZSTD_CCtx* cctx = ZSTD_createCCtx();
			ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
			if (sizes)
				ZSTD_CCtx_setPledgedSrcSize(cctx, end - start);
			Bytes buf(ZSTD_compressBound(end - start) + 64);
			ZSTD_outBuffer o = {buf.data(), buf.size(), 0};
			// Fed in pieces, so that without a pledged size the header cannot state one.
			for (size_t at = start; at < end;)
			{
				const size_t piece = std::min<size_t>(end - at, 100000);
				ZSTD_inBuffer i = {data.data() + at, piece, 0};
				while (i.pos < i.size)
					ZSTD_compressStream2(cctx, &o, &i, ZSTD_e_continue);
				at += piece;
			}
			ZSTD_inBuffer none = {nullptr, 0, 0};
			while (ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_end) != 0)
			{
			}
			ZSTD_freeCCtx(cctx);
			out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(o.pos));
			start = end;
		}
		return out;
	}

	// Every container loads a dump of several MiB into one buffer with huge-page advice: straight
	// into a buffer of the stated size where the container states one, in one read into a
	// reservation where it does not, and growing past a stated size that was only the first
	// frame's.
	TEST_F(GSDumpFileTest, LoadPaths)
	{
		DumpBuilder b;
		b.Header("SLUS-20002", 0xABCD0001u, Noise(70000, 3), REGS);
		for (uint32_t i = 0; i < 30; i++)
			b.Transfer(static_cast<uint8_t>(1 + i % 3), Noise(100000 + i * 13, 40 + i)).VSync(static_cast<uint8_t>(i & 1));
		b.Transfer(3, Noise(1 << 20, 77));
		const Bytes& bytes = b.bytes();
		const uint64_t total = bytes.size();
		const std::string raw = WriteDump("paths.gs", bytes);
		const size_t first_frame = total / 3;

		struct Case
		{
			std::string path;
			uint64_t stated;
			bool single_read;
		};
		const std::vector<Case> cases = {
			{raw, total, true},
			{Compress(raw, "paths.gs.xz", {"xz", "-c", "-T1", "-0", "--block-size=300000"}), total, true},
			{WriteDump("sized.gs.zst", ZstdFrames(bytes, {}, true)), total, true},
			{WriteDump("unsized.gs.zst", ZstdFrames(bytes, {}, false)), 0, true},
			{WriteDump("unsized_frames.gs.zst", ZstdFrames(bytes, {first_frame, 2 * first_frame}, false)), 0, true},
			{WriteDump("first_sized.gs.zst", ZstdFrames(bytes, {first_frame}, true)), first_frame, false},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(c.path, &message);
			ASSERT_TRUE(dump) << message;
			EXPECT_EQ(dump->GetSerial(), "SLUS-20002");
			EXPECT_EQ(dump->GetStateData(), Noise(70000, 3));
			EXPECT_EQ(dump->GetRegsData(), REGS);
			ExpectPackets(*dump, b.expected());
			// The index holds one offset per packet and nothing more.
			EXPECT_EQ(dump->GetPackets().capacity(), b.expected().size());

			const GSDumpFile::LoadInfo& info = dump->GetLoadInfo();
			EXPECT_EQ(info.stated_size, c.stated);
			EXPECT_EQ(info.single_read, c.single_read);
			if (HostOffersHugePages())
			{
				EXPECT_TRUE(info.huge_pages);
				// The advice is on the mapping the packets point into ("hg" in its flags).
				ASSERT_FALSE(dump->GetPackets().empty());
				ASSERT_NE(dump->GetPackets()[0].data, nullptr);
				const std::string flags = MappingFlags(dump->GetPackets()[0].data);
				EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
			}
		}
	}

	// xz blocks whose compressed data is several MiB (the reader takes it in pieces): one block for
	// the whole dump and two blocks of such size load whole; damage far into the block, and a file
	// that loses its tail between opening and reading, fail the load and say why.
	TEST_F(GSDumpFileTest, LargeXzBlocksAreReadInPieces)
	{
		DumpBuilder b;
		b.Header("SLUS-20003", 0x5EED0003u, Noise(2000, 5), REGS);
		b.Transfer(1, Noise(12345, 6)).VSync(0);
		b.Transfer(3, Noise((3 << 20) + 777, 9)).VSync(1);
		b.Transfer(2, Noise(5000, 10));
		const std::string raw = WriteDump("large.gs", b.bytes());
		const std::string single = Compress(raw, "single_large.gs.xz", {"xz", "-c", "-T1", "-0"});
		const std::string two = Compress(raw, "two_large.gs.xz", {"xz", "-c", "-T1", "-0", "--block-size=1700000"});
		const Bytes single_bytes = ReadWholeFile(single);
		ASSERT_GT(single_bytes.size(), size_t(3) << 20);

		for (const std::string& path : {single, two})
		{
			SCOPED_TRACE(path);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(path, &message);
			ASSERT_TRUE(dump) << message;
			EXPECT_EQ(dump->GetSerial(), "SLUS-20003");
			EXPECT_EQ(dump->GetStateData(), Noise(2000, 5));
			ExpectPackets(*dump, b.expected());
		}

		// The one block is decoded on the calling thread, the two on threads of their own: both
		// fail alike.
		for (const std::string& path : {single, two})
		{
			SCOPED_TRACE(path);
			const Bytes bytes = ReadWholeFile(path);
			{
				// Damage in the last block's last MiB.
				Bytes damaged = bytes;
				damaged.at(damaged.size() - 300000) ^= 0x5A;
				LogCapture log(m_dir, Console::LogLevel::Info);
				std::string message;
				EXPECT_FALSE(LoadDump(WriteDump("damaged_large.gs.xz", damaged), &message));
				EXPECT_EQ(message.rfind("Failed to read", 0), 0u) << message;
				EXPECT_TRUE(log.Contains("XzUnpacker_Code() failed: ")) << log.Text();
			}

			{
				// The index was read at opening; the block's data is gone when it is decoded.
				const std::string cut = WriteDump("cut_later.gs.xz", bytes);
				Error error;
				const std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(cut, &error);
				ASSERT_TRUE(dump) << error.GetDescription();
				std::filesystem::resize_file(cut, bytes.size() / 2);
				LogCapture log(m_dir, Console::LogLevel::Info);
				EXPECT_FALSE(dump->ReadFile(&error));
				EXPECT_EQ(error.GetDescription().rfind("Failed to read", 0), 0u) << error.GetDescription();
				EXPECT_TRUE(log.Contains(" bytes from offset ")) << log.Text();
				EXPECT_FALSE(log.Contains("XzUnpacker_Code() failed: ")) << log.Text();
			}
		}
	}

	// xz files of several blocks decode on threads, ours (blocks of a few tens of MiB) and the
	// command-line tool's alike, into the same bytes as the raw file; a file of one block decodes as
	// before, on the calling thread.
	TEST_F(GSDumpFileTest, MultiBlockXzDecodesOnThreads)
	{
		// 48 MiB of transfers, compressible enough to write quickly but different in every MiB,
		// recorded by our writer both raw and as xz.
		const Bytes state = Noise(9000, 4);
		const Bytes regs = Noise(8192, 5);
		const std::string ours = m_dir.File("ours");
		std::unique_ptr<GSDumpBase> raw_writer = GSDumpBase::CreateUncompressedDump(ours, "SLUS-20004", 0x0BADF00Du, 0, 0, nullptr, state, regs.data());
		std::unique_ptr<GSDumpBase> xz_writer = GSDumpBase::CreateXzDump(ours, "SLUS-20004", 0x0BADF00Du, 0, 0, nullptr, state, regs.data());
		ASSERT_TRUE(raw_writer && xz_writer);
		std::vector<ExpectedPacket> expected;
		for (uint32_t i = 0; i < 48; i++)
		{
			const Bytes tile = Noise(0x10000, 500 + i);
			Bytes data;
			for (int t = 0; t < 16; t++)
				data.insert(data.end(), tile.begin(), tile.end());
			data[i] ^= 0xFF;
			for (GSDumpBase* w : {raw_writer.get(), xz_writer.get()})
			{
				w->Transfer(3, data.data(), static_cast<uint32_t>(data.size()));
				w->VSync(static_cast<int>(i & 1), false, regs.data());
			}
			expected.push_back({0, 3, data});
			expected.push_back({3, 4, regs});
			expected.push_back({1, 4, Bytes{static_cast<uint8_t>(i & 1)}});
		}
		Error error;
		ASSERT_TRUE(raw_writer->Finish(&error)) << error.GetDescription();
		ASSERT_TRUE(xz_writer->Finish(&error)) << error.GetDescription();
		raw_writer.reset();
		xz_writer.reset();

		const DumpBuilder sample = MakeSampleDump();
		const std::string sample_raw = WriteDump("threads.gs", sample.bytes());

		const bool cores = HostProcessors::GetUsableCount() > 1;
		struct Case
		{
			std::string raw;
			std::string xz;
			size_t min_blocks;
			bool threaded;
			const std::vector<ExpectedPacket>* packets;
		};
		const std::vector<Case> cases = {
			{ours + ".gs", ours + ".gs.xz", 2, cores, &expected},
			{sample_raw, Compress(sample_raw, "tool_blocks.gs.xz", {"xz", "-c", "-T2", "--block-size=32768"}), 10, cores,
				&sample.expected()},
			{sample_raw, Compress(sample_raw, "tool_single.gs.xz", {"xz", "-c", "-T1"}), 1, false, &sample.expected()},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.xz);
			std::string message;
			const std::unique_ptr<GSDumpFile> reference = LoadDump(c.raw, &message);
			ASSERT_TRUE(reference) << message;

			LogCapture log(m_dir, Console::LogLevel::Verbose);
			const std::unique_ptr<GSDumpFile> dump = LoadDump(c.xz, &message);
			ASSERT_TRUE(dump) << message;
			EXPECT_EQ(dump->GetLoadInfo().threaded, c.threaded);
			EXPECT_EQ(dump->GetSerial(), reference->GetSerial());
			EXPECT_EQ(dump->GetCRC(), reference->GetCRC());
			EXPECT_EQ(dump->GetStateData(), reference->GetStateData());
			EXPECT_EQ(dump->GetRegsData(), reference->GetRegsData());
			// Packet for packet what the uncompressed dump holds.
			const GSDumpPacketList& packets = dump->GetPackets();
			const GSDumpPacketList& reference_packets = reference->GetPackets();
			ASSERT_EQ(packets.size(), reference_packets.size());
			for (size_t i = 0; i < packets.size(); i++)
			{
				ASSERT_EQ(packets[i].type, reference_packets[i].type) << i;
				ASSERT_EQ(packets[i].path, reference_packets[i].path) << i;
				ASSERT_EQ(packets[i].length, reference_packets[i].length) << i;
				ASSERT_EQ(packets[i].data == nullptr, reference_packets[i].data == nullptr) << i;
				if (packets[i].data)
				{
					ASSERT_EQ(0, std::memcmp(packets[i].data, reference_packets[i].data, packets[i].length)) << i;
				}
			}
			ExpectPackets(*dump, *c.packets);

			const std::string text = log.Text();
			EXPECT_EQ(text.find("mismatch"), std::string::npos) << text;
			const size_t at = text.find(" blocks");
			ASSERT_NE(at, std::string::npos) << text;
			const size_t across = text.rfind("across ", at);
			ASSERT_NE(across, std::string::npos) << text;
			const size_t blocks = std::stoul(text.substr(across + 7, at - across - 7));
			EXPECT_GE(blocks, c.min_blocks) << text;
			if (c.min_blocks == 1)
			{
				EXPECT_EQ(blocks, 1u) << text;
			}
		}
	}

	// A Zstandard frame that states more bytes than it holds, or whose data is damaged in the
	// direct decode, fails like any damaged file, naming the decoder's reason.
	TEST_F(GSDumpFileTest, DirectDecodeFailures)
	{
		DumpBuilder b;
		b.Header("", 5, Noise(3000, 3), REGS);
		b.Transfer(3, Noise(3 << 20, 8));
		const Bytes good = ZstdFrames(b.bytes(), {}, true);

		// The first block's type made the reserved one: the decoder refuses it where it starts.
		Bytes damaged = good;
		const size_t header = ZSTD_frameHeaderSize(good.data(), good.size());
		ASSERT_FALSE(ZSTD_isError(header));
		damaged[header] |= 0x06;
		std::string message;
		EXPECT_FALSE(LoadDump(WriteDump("damaged.gs.zst", damaged), &message));
		EXPECT_EQ(message.rfind("Failed to read header. (the Zstandard data after byte offset 0 of the file are damaged; "
								"Zstandard decoder: ",
					  0),
			0u)
			<< message;

		Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
		LogCapture log(m_dir);
		const std::unique_ptr<GSDumpFile> dump = LoadDump(WriteDump("cut.gs.zst", cut), &message);
		ASSERT_TRUE(dump) << message;
		EXPECT_TRUE(dump->GetPackets().empty());
		EXPECT_NE(log.Text().find("Dropping last packet"), std::string::npos) << log.Text();
	}

	// The decoder is freed once the dump is read: later reads give nothing (and touch none of its
	// memory), and the packets stay as they were.
	TEST_F(GSDumpFileTest, ReadsAfterTheLoadGiveNothing)
	{
		const DumpBuilder sample = MakeSampleDump();
		const std::string raw = WriteDump("after.gs", sample.bytes());
		const std::vector<std::string> paths = {
			raw,
			Compress(raw, "after.gs.xz", {"xz", "-c", "-T1", "--block-size=16384"}),
			WriteDump("after.gs.zst", ZstdFrames(sample.bytes(), {}, true)),
			WriteDump("after_unsized.gs.zst", ZstdFrames(sample.bytes(), {sample.bytes().size() / 2}, false)),
		};
		Bytes buffer(3u << 20);
		for (const std::string& path : paths)
		{
			SCOPED_TRACE(path);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(path, &message);
			ASSERT_TRUE(dump) << message;
			EXPECT_EQ(dump->Read(buffer.data(), 16), 0u);
			EXPECT_EQ(dump->Read(buffer.data(), buffer.size()), 0u);
			ExpectPackets(*dump, sample.expected());
		}
	}

	// A dump read whole has no damage, in every container, and counts its frames.
	TEST_F(GSDumpFileTest, WholeDumpsHaveNoDamageAndCountTheirFrames)
	{
		const DumpBuilder sample = MakeSampleDump();
		const std::vector<ExpectedPacket> expected = sample.expected();
		size_t frames = 0, last_frame = 0;
		for (size_t i = 0; i < expected.size(); i++)
		{
			if (expected[i].type == static_cast<uint8_t>(GSDumpPacketType::VSync))
			{
				frames++;
				last_frame = i;
			}
		}
		ASSERT_EQ(frames, 8u);
		const std::string raw = WriteDump("whole.gs", sample.bytes());
		const std::vector<std::string> paths = {raw, Compress(raw, "whole.gs.xz", {"xz", "-c", "--block-size=16384"}),
			Compress(raw, "whole.gs.zst", {"zstd", "-q", "-c"}),
			WriteDump("frames.gs.zst", ZstdFrames(sample.bytes(), {sample.bytes().size() / 3}, false))};
		for (const std::string& path : paths)
		{
			SCOPED_TRACE(path);
			std::string message;
			const std::unique_ptr<GSDumpFile> dump = LoadDump(path, &message);
			ASSERT_TRUE(dump) << message;
			EXPECT_EQ(dump->GetDamage(), "");
			EXPECT_EQ(dump->GetFrameCount(), frames);
			EXPECT_EQ(dump->GetLastFrameIndex(), last_frame);
		}
	}

	// The load's owner: answers "go on" the first `go_on` times it is asked, then "stop".
	class StopAfter final : public SilentProgressCallback
	{
	public:
		explicit StopAfter(int go_on) : m_go_on(go_on) {}
		bool IsCancelled() const override { return m_asked++ >= m_go_on; }
		int Asked() const { return m_asked; }

	private:
		int m_go_on;
		mutable int m_asked = 0;
	};

	// A load asked to stop ends at the next piece it reads or decodes, in every container and on the
	// xz decoder's threads: it fails as stopped (not as damage), keeps nothing, and is asked nothing
	// more. A load never asked to stop reads as it does without anyone asking.
	TEST_F(GSDumpFileTest, LoadStopsWhenItsOwnerAsks)
	{
		// 24 MiB, different in every MiB but compressible enough for the tools to be quick: more
		// than one piece of every container.
		DumpBuilder b;
		b.Header("SLUS-20005", 0x5709u, Noise(4000, 2), REGS);
		for (uint32_t i = 0; i < 24; i++)
		{
			const Bytes tile = Noise(0x10000, 300 + i);
			Bytes data;
			for (int t = 0; t < 16; t++)
				data.insert(data.end(), tile.begin(), tile.end());
			b.Transfer(3, data).VSync(static_cast<uint8_t>(i & 1));
		}
		const std::string raw = WriteDump("stop.gs", b.bytes());

		struct Case
		{
			std::string path;
			bool same_asks; // every load is asked as often (the threads decide nothing)
		};
		const std::vector<Case> cases = {
			{raw, true},
			{Compress(raw, "stop_single.gs.xz", {"xz", "-c", "-T1", "-0"}), true},
			{Compress(raw, "stop_blocks.gs.xz", {"xz", "-c", "-T2", "-0", "--block-size=4MiB"}), false},
			{WriteDump("stop_sized.gs.zst", ZstdFrames(b.bytes(), {}, true)), true},
			{WriteDump("stop_unsized.gs.zst", ZstdFrames(b.bytes(), {}, false)), true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path);
			std::string message;
			const std::unique_ptr<GSDumpFile> reference = LoadDump(c.path, &message);
			ASSERT_TRUE(reference) << message;

			Error error;
			StopAfter never(INT_MAX);
			const std::unique_ptr<GSDumpFile> whole = GSDumpFile::OpenGSDump(c.path, &error);
			ASSERT_TRUE(whole) << error.GetDescription();
			ASSERT_TRUE(whole->ReadFile(&error, &never)) << error.GetDescription();
			EXPECT_FALSE(whole->WasLoadStopped());
			ExpectPackets(*whole, b.expected());
			const GSDumpFile::LoadInfo& info = whole->GetLoadInfo();
			const GSDumpFile::LoadInfo& reference_info = reference->GetLoadInfo();
			EXPECT_EQ(info.stated_size, reference_info.stated_size);
			EXPECT_EQ(info.single_read, reference_info.single_read);
			EXPECT_EQ(info.huge_pages, reference_info.huge_pages);
			EXPECT_EQ(info.threaded, reference_info.threaded);
			// Before the read, between its pieces, and at the split of the packets.
			const int asks = never.Asked();
			ASSERT_GE(asks, 4);

			// At once, before the first piece, after it (on the decoder's threads for blocks), and
			// at the last question a whole load is asked.
			std::vector<int> stops = {0, 1, 2};
			if (c.same_asks)
				stops.push_back(asks - 1);
			for (const int go_on : stops)
			{
				SCOPED_TRACE(testing::Message() << "stopped at question " << go_on + 1 << " of " << asks);
				LogCapture log(m_dir, Console::LogLevel::Info);
				StopAfter stop(go_on);
				const std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(c.path, &error);
				ASSERT_TRUE(dump) << error.GetDescription();
				EXPECT_FALSE(dump->ReadFile(&error, &stop));
				EXPECT_TRUE(dump->WasLoadStopped());
				EXPECT_EQ(error.GetDescription(), "The load was stopped before the dump was read whole.");
				EXPECT_EQ(stop.Asked(), go_on + 1);
				EXPECT_EQ(dump->GetPacketCount(), 0u);
				EXPECT_EQ(dump->GetFrameCount(), 0u);
				EXPECT_TRUE(dump->GetStateData().empty());
				EXPECT_TRUE(dump->GetRegsData().empty());
				EXPECT_EQ(dump->GetSerial(), "");
				EXPECT_EQ(dump->GetDamage(), "");
				EXPECT_EQ(log.Text().find("rror"), std::string::npos) << log.Text();
			}
		}
	}
} // namespace
