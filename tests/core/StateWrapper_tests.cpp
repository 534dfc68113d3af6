/*
 * Writes values through a StateWrapper into a growing memory stream and reads them back through a
 * second one over the same bytes. One Do call serves both directions, so reader and writer must
 * make the same calls in the same order. Running out of data sets an error that stays and turns
 * later values into zeros, while a wrong marker is only logged and returned as false. The last
 * test drives the streams directly.
 */
#include "core/StateWrapper.h"

#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	constexpr uint32_t kWrapperVersion = 0x9A590000;

	// Runs the given calls in write mode and returns a copy of the bytes, as the stream ends with
	// this function. The parameter is a plain function pointer, so the lambdas passed in cannot
	// capture anything.
	std::vector<uint8_t> WrapperWrite(void (*fill)(StateWrapper&))
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, kWrapperVersion);
		fill(sw);
		EXPECT_FALSE(sw.HasError());
		return stream.GetBuffer();
	}
} // namespace

TEST(StateWrapper, ValuesRoundTripAndReadingPastTheEndYieldsZeros)
{
	const std::vector<uint8_t> bytes = WrapperWrite([](StateWrapper& sw) {
		uint32_t a = 0xCAFEBABE;
		bool b = true;
		uint8_t pair[2] = {7, 9};
		std::string text = "pad";
		sw.Do(&a);
		sw.Do(&b);
		sw.Do(&pair);
		sw.Do(&text);
	});
	// 4 bytes for the integer, 1 for the bool, 2 for the array, then a 4-byte length and 3
	// characters for the text, with no padding and no closing zero: 14 in all.
	ASSERT_EQ(bytes.size(), 4u + 1 + 2 + 4 + 3);

	StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
	StateWrapper sw(&stream, StateWrapper::Mode::Read, kWrapperVersion);
	uint32_t a = 0;
	bool b = false;
	uint8_t pair[2] = {};
	std::string text;
	sw.Do(&a);
	sw.Do(&b);
	sw.Do(&pair);
	sw.Do(&text);
	EXPECT_FALSE(sw.HasError());
	EXPECT_EQ(a, 0xCAFEBABEu);
	EXPECT_TRUE(b);
	EXPECT_EQ(pair[0], 7);
	EXPECT_EQ(pair[1], 9);
	EXPECT_EQ(text, "pad");

	// Past the end: the flag is set and stays set; every later value is zero, false or empty.
	uint64_t big = 0x1111;
	// All 14 bytes are used up by now, so this read finds nothing.
	sw.Do(&big);
	EXPECT_TRUE(sw.HasError());
	EXPECT_EQ(big, 0u);
	b = true;
	pair[0] = pair[1] = 5;
	text = "kept";
	sw.Do(&b);
	sw.Do(&pair);
	sw.Do(&text);
	EXPECT_FALSE(b);
	EXPECT_EQ(pair[0], 0);
	EXPECT_EQ(pair[1], 0);
	EXPECT_TRUE(text.empty());
	EXPECT_FALSE(sw.DoMarker("Any"));
}

TEST(StateWrapper, TextIsCutAtItsFirstZeroAndALengthBeyondTheDataIsRefused)
{
	// The explicit length is needed, as a plain literal would end at the embedded zero.
	std::string written("ab\0d", 4);
	StateWrapper::VectorMemoryStream out;
	StateWrapper writer(&out, StateWrapper::Mode::Write, kWrapperVersion);
	// All 4 characters go out behind their length, 8 bytes together, but the caller's string is
	// cut to "ab" in write mode as well. Writer and reader thus end up with the same text.
	writer.DoString(&written);
	EXPECT_EQ(written, "ab");
	ASSERT_EQ(out.GetBuffer().size(), 8u);
	uint32_t length;
	std::memcpy(&length, out.GetBuffer().data(), 4);
	EXPECT_EQ(length, 4u);

	StateWrapper::ReadOnlyMemoryStream in(out.GetBuffer().data(), 8);
	StateWrapper reader(&in, StateWrapper::Mode::Read, kWrapperVersion);
	std::string read;
	reader.DoString(&read);
	EXPECT_EQ(read, "ab");
	EXPECT_FALSE(reader.HasError());

	// A length of almost 4 GiB with two bytes behind it: refused, nothing is sized from it.
	const uint8_t corrupt[] = {0xF0, 0xFF, 0xFF, 0xFF, 'x', 'y'};
	StateWrapper::ReadOnlyMemoryStream bad(corrupt, sizeof(corrupt));
	StateWrapper bad_reader(&bad, StateWrapper::Mode::Read, kWrapperVersion);
	std::string huge = "old";
	bad_reader.DoString(&huge);
	EXPECT_TRUE(bad_reader.HasError());
	EXPECT_TRUE(huge.empty());
	// The small capacity shows that the string was never grown to the stated length, not even for
	// a moment before being emptied.
	EXPECT_LT(huge.capacity(), 4096u);
}

TEST(StateWrapper, MarkersMatchOrReportTheMismatchWithoutFailing)
{
	const std::vector<uint8_t> bytes = WrapperWrite([](StateWrapper& sw) { EXPECT_TRUE(sw.DoMarker("Pad0")); });

	{
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, kWrapperVersion);
		EXPECT_TRUE(sw.DoMarker("Pad0"));
	}
	TestLogCapture log;
	StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
	StateWrapper sw(&stream, StateWrapper::Mode::Read, kWrapperVersion);
	EXPECT_FALSE(sw.DoMarker("Pad1"));
	// A mismatch leaves the error flag clear, so the caller decides whether to go on.
	EXPECT_FALSE(sw.HasError());
	// The offset is the position after the marker was read: 4 bytes of length and 4 of "Pad0".
	EXPECT_TRUE(log.Contains("Marker mismatch at offset 8: found 'Pad0' expected 'Pad1'"));
}

TEST(StateWrapper, VectorStreamGrowsToTheWriteEndAndSeeksWithinItsData)
{
	StateWrapper::VectorMemoryStream stream;
	const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	const uint8_t eight[8] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x10, 0x11};
	EXPECT_EQ(stream.Write(ten, 0), 0u);
	EXPECT_EQ(stream.Write(ten, 10), 10u);
	EXPECT_EQ(stream.GetPosition(), 10u);
	EXPECT_TRUE(stream.SeekRelative(-4));
	// Starts at 10 - 4 = 6 and ends at 14, so it replaces the last 4 bytes and adds 4 more. Bytes
	// 0 to 5 stay as they were.
	EXPECT_EQ(stream.Write(eight, 8), 8u);
	EXPECT_EQ(stream.GetBuffer().size(), 14u);
	EXPECT_EQ(stream.GetBuffer()[5], 6);
	EXPECT_EQ(stream.GetBuffer()[6], 0xA);

	struct Seek
	{
		bool absolute;
		int64_t where;
		bool allowed;
	};
	// The rows build on each other. After the move to 14, the three refused seeks must leave the
	// position there, or the step of -14 back to 0 would fail. Position 14, just behind the last
	// byte, is allowed.
	const Seek seeks[] = {{true, 14, true}, {true, 15, false}, {false, -15, false}, {false, 1, false},
		{false, -14, true}, {false, 14, true}};
	StateWrapper::ReadOnlyMemoryStream ro(stream.GetBuffer().data(), 14);
	for (const Seek& s : seeks)
	{
		SCOPED_TRACE(s.where);
		for (StateWrapper::IStream* st : {static_cast<StateWrapper::IStream*>(&stream), static_cast<StateWrapper::IStream*>(&ro)})
		{
			if (s.absolute)
				EXPECT_EQ(st->SeekAbsolute(static_cast<uint32_t>(s.where)), s.allowed);
			else
				EXPECT_EQ(st->SeekRelative(static_cast<int32_t>(s.where)), s.allowed);
		}
	}
	uint8_t byte = 0;
	// The read-only stream takes no data and reports zero bytes written.
	EXPECT_EQ(ro.Write(&byte, 1), 0u);
}
