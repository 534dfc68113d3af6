// The input recording file: its layout, counters and records, opening, and failures.

#include "core/Recording/InputRecordingFile.h"

#include "common/Error.h"
#include "tests/TestTempDir.h"
#include "tests/core/Recording/RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

using RecordingTest::ReadFileBytes;

namespace
{
	// Googletest builds a new fixture for each test, so each gets its own folder and file names
	// cannot clash.
	class InputRecordingFileTest : public RecordingTest::Fixture
	{
	protected:
		TestTempDir m_dir{"input_recording_file"};
	};

	// Reads a little-endian value; the caller makes sure that four bytes exist at `offset`. The
	// top byte is cast first because it would otherwise be shifted as a signed int, into the sign
	// bit.
	uint32_t RecordingFileTestU32(const std::vector<uint8_t>& bytes, size_t offset)
	{
		return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
			   (static_cast<uint32_t>(bytes[offset + 3]) << 24);
	}

	// The stream is flushed and closed when it goes out of scope, so the file is complete on
	// return. Write errors are not reported here.
	void WriteRecordingTestFile(const std::string& path, const std::vector<uint8_t>& bytes)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}
} // namespace

TEST(InputRecordingFileLayout, RecordOffsetsAreWorkedOutIn64Bits)
{
	// An offset is 570 + 36 × frame + 18 × port, so frame 10 on port 1 lands at 570 + 360 + 18 =
	// 948.
	const struct
	{
		uint32_t frame;
		uint32_t port;
		uint64_t offset;
	} cases[] = {
		{0, 0, 570},
		{0, 1, 588},
		{10, 1, 948},
		// Past 4 GiB: 36 × 0x08000000 wraps to 0x20000000 in 32 bits.
		{0x08000000u, 0, 570ull + 36ull * 0x08000000u},
		{0xFFFFFFFFu, 1, 570ull + 36ull * 0xFFFFFFFFull + 18},
	};
	for (const auto& c : cases)
		EXPECT_EQ(InputRecordingFile::getRecordOffset(c.frame, c.port), c.offset) << c.frame << ":" << c.port;
}

TEST_F(InputRecordingFileTest, CreateWritesHeaderCountersAndRecordsWhereTheyBelong)
{
	const std::string path = m_dir.File("new.rec");
	InputRecordingFile file;
	ASSERT_TRUE(file.create(path, nullptr));
	EXPECT_EQ(file.getFilename(), path);

	std::vector<uint8_t> bytes = ReadFileBytes(path);
	// The total frames sit at 561, the undo count at 565 and the spare byte at 569, which makes
	// 570 bytes before the first record.
	std::vector<uint8_t> expected(570, 0);
	expected[0] = 1;
	EXPECT_EQ(bytes, expected) << "version 1, zeros, both counters 0, the spare byte";

	// Four different bytes, so a wrong byte order shows. The file is read back below while still
	// open, so counters and records must reach it without waiting for close.
	file.setTotalFrames(0x01020304);
	file.incrementUndoCount();
	file.incrementUndoCount();
	Pad::GetPad(1)->Set(PadDualshock2::PAD_CROSS, 1.0f);
	ASSERT_TRUE(file.writePadData(10, RecordedPadState::fromController(1, 0)));

	bytes = ReadFileBytes(path);
	// Only frame 10, port 1 was written; the file still spans everything before it, so the size is
	// that record's offset plus its 18 bytes.
	ASSERT_EQ(bytes.size(), 948u + 18);
	EXPECT_EQ(RecordingFileTestU32(bytes, 561), 0x01020304u);
	EXPECT_EQ(RecordingFileTestU32(bytes, 565), 2u);
	const std::vector<uint8_t> record(bytes.begin() + 948, bytes.end());
	// Two button bytes where a clear bit means pressed (0xBF has bit 6 clear for cross), four
	// stick bytes at their centre 0x7F, then twelve pressures with cross at 255.
	EXPECT_EQ(record, (std::vector<uint8_t>{0xFF, 0xBF, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0}));

	// Read back: the pressed flags come from the button bytes.
	const std::optional<RecordedPadState> read = file.readPadData(10, 1, 0);
	ASSERT_TRUE(read.has_value());
	EXPECT_EQ(read->toBytes(), RecordedPadState::fromController(1, 0).toBytes());
	// Frame 11, port 0 would start at 570 + 396 = 966, exactly where the file ends.
	EXPECT_FALSE(file.readPadData(11, 0, 0).has_value()) << "past the end of the file";

	EXPECT_TRUE(file.close());
	EXPECT_FALSE(file.close());
	EXPECT_EQ(file.getFilename(), "");
	EXPECT_EQ(file.getTotalFrames(), 0x01020304u) << "the counters outlive the file";
	EXPECT_EQ(file.getUndoCount(), 2u);
}

TEST_F(InputRecordingFileTest, WithoutAFileNothingIsWrittenButUndosAreCounted)
{
	InputRecordingFile file;
	// Dropped, since there is no file to hold it, whereas the undo count below goes up in memory
	// alone.
	file.setTotalFrames(7);
	EXPECT_EQ(file.getTotalFrames(), 0u);
	file.incrementUndoCount();
	EXPECT_EQ(file.getUndoCount(), 1u);
	EXPECT_FALSE(file.writePadData(0, RecordedPadState(0, 0)));
	EXPECT_FALSE(file.readPadData(0, 0, 0).has_value());
	EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
}

TEST_F(InputRecordingFileTest, RecordsPast4GiBLandAtTheirOwnOffset)
{
	// A sparse file: only the header and the one record take room.
	const std::string path = m_dir.File("long.rec");
	InputRecordingFile file;
	ASSERT_TRUE(file.create(path, nullptr));
	constexpr uint32_t frame = 0x08000000u;
	Pad::GetPad(0)->Set(PadDualshock2::PAD_TRIANGLE, 1.0f);
	const RecordedPadState state = RecordedPadState::fromController(0, 0);
	ASSERT_TRUE(file.writePadData(frame, state));
	// The size proves the position: reading back alone would also pass if writing and reading both
	// wrapped to the same wrong offset.
	EXPECT_EQ(std::filesystem::file_size(path), InputRecordingFile::getRecordOffset(frame, 0) + 18);
	const std::optional<RecordedPadState> read = file.readPadData(frame, 0, 0);
	ASSERT_TRUE(read.has_value());
	EXPECT_EQ(read->toBytes(), state.toBytes());
}

TEST_F(InputRecordingFileTest, OpenReadsTheTotalsAndRefusesWhatIsNoRecording)
{
	// Room for three frames of two 18-byte records, matching the total stored at 561. The undo
	// count gets its lowest and highest bytes set, giving 0x01000010, so all four bytes must be
	// read in the right order.
	std::vector<uint8_t> good(570 + 36 * 3, 0);
	good[0] = 1;
	good[561] = 3;
	good[565] = 0x10;
	good[568] = 0x01;
	WriteRecordingTestFile(m_dir.File("good.rec"), good);
	std::vector<uint8_t> version2 = good;
	version2[0] = 2;
	WriteRecordingTestFile(m_dir.File("v2.rec"), version2);
	// One byte short of the 570: both counters are there, but the spare byte is missing.
	WriteRecordingTestFile(m_dir.File("short.rec"), std::vector<uint8_t>(good.begin(), good.begin() + 569));

	InputRecordingFile file;
	ASSERT_TRUE(file.open(m_dir.File("good.rec"), nullptr));
	EXPECT_EQ(file.getTotalFrames(), 3u);
	EXPECT_EQ(file.getUndoCount(), 0x01000010u);
	file.incrementUndoCount();
	EXPECT_EQ(RecordingFileTestU32(ReadFileBytes(m_dir.File("good.rec")), 565), 0x01000011u) << "opened writable";

	const struct
	{
		const char* name;
		// Null where the text comes from the system and can differ; then it only has to be
		// non-empty.
		const char* message;
	} refused[] = {
		{"v2.rec", "Unsupported input recording version 2."},
		{"short.rec", "The file is too short to be an input recording."},
		{"missing.rec", nullptr},
	};
	for (const auto& c : refused)
	{
		Error error;
		EXPECT_FALSE(file.open(m_dir.File(c.name), &error)) << c.name;
		// The good recording is still open when the first refused one is tried, so this also shows
		// that a failed open lets go of the earlier file.
		EXPECT_FALSE(file.close()) << c.name << ": none left open";
		if (c.message)
			EXPECT_EQ(error.GetDescription(), c.message);
		else
			EXPECT_FALSE(error.GetDescription().empty());
	}
}
