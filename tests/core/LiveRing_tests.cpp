// The live ring's two ends in one process: a producer end creates the named objects, a consumer
// end opens them by name, as the runner opens a game's ring.

#include "core/LiveRing.h"

#include "common/Error.h"
#include "common/linux/HostIpc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
	using LiveRingField::Load;
	using LiveRingField::Store;

	// A suffix no other test (or test program running beside this one) uses.
	std::string LiveRingTestSuffix(const char* what)
	{
		static int s_counter = 0;
		return std::string("ringtest_") + what + "_" + std::to_string(getpid()) + "_" + std::to_string(s_counter++);
	}

	std::vector<uint8_t> LiveRingTestBytes(size_t size, uint8_t start)
	{
		std::vector<uint8_t> bytes(size);
		std::iota(bytes.begin(), bytes.end(), start);
		return bytes;
	}

	TEST(LiveRingNames, SuffixIsAppendedAndCheckedForObjectNames)
	{
		EXPECT_EQ(LiveRingNames::Make(LiveRingNames::RING, ""), "/TessaloomGsLiveRing");
		EXPECT_EQ(LiveRingNames::Make(LiveRingNames::DATA_EVENT, "1234"), "/TessaloomGsLiveData_1234");
		EXPECT_EQ(LiveRingNames::Make(LiveRingNames::SPACE_EVENT, "a-b_C9"), "/TessaloomGsLiveSpace_a-b_C9");

		const struct
		{
			const char* suffix;
			bool valid;
		} cases[] = {
			{"", true}, {"1234", true}, {"game_2-x", true}, {"../x", false}, {"a/b", false}, {"a b", false},
			{"x.y", false}, {"\xC3\xA9", false}, {"a\nb", false},
		};
		for (const auto& c : cases)
			EXPECT_EQ(LiveRingNames::IsValidSuffix(c.suffix), c.valid) << c.suffix;
	}

	TEST(LiveRing, ConsumerFindsTheProducersRingAndSetsItsFlags)
	{
		const std::string suffix = LiveRingTestSuffix("open");
		LiveRing consumer;
		Error error;
		EXPECT_EQ(consumer.Open(suffix, &error), LiveRing::OpenResult::NotFound);

		auto producer = std::make_unique<LiveRing>();
		ASSERT_TRUE(producer->Create(suffix, 4096, &error)) << error.GetDescription();
		EXPECT_EQ(Load(producer->GetHeader()->pad_sticks), 0x80808080u);
		ASSERT_EQ(consumer.Open(suffix, &error), LiveRing::OpenResult::Opened) << error.GetDescription();
		EXPECT_EQ(consumer.GetCapacity(), 4096u);
		EXPECT_EQ(Load(producer->GetHeader()->consumer_connected), 1u);
		EXPECT_EQ(Load(producer->GetHeader()->consumer_attached), 1u);
		EXPECT_EQ(consumer.GetProducerState(), LiveRing::ProducerState::Running);

		// The producer's end removes the names: nobody finds the ring afterwards.
		producer.reset();
		LiveRing late;
		EXPECT_EQ(late.Open(suffix, &error), LiveRing::OpenResult::NotFound);
		// The consumer still has its mapping, and sees the stream ended.
		EXPECT_EQ(consumer.GetProducerState(), LiveRing::ProducerState::Ended);
	}

	TEST(LiveRing, HeadersThatCannotBeTrustedAreRefused)
	{
		struct Case
		{
			const char* what;
			uint32_t magic;
			uint32_t version;
			uint64_t capacity; // written over the header's after creation; 0 keeps it
			bool zero_capacity;
			LiveRing::OpenResult expected;
			std::string message; // the error names the ring after it
		};
		// The mapping is the header and 4096 bytes of data area: the message gives its real size.
		const Case cases[] = {
			{"wrong magic", 0x12345678u, 1, 0, false, LiveRing::OpenResult::VersionMismatch,
				"has magic 0x12345678 and version 1 (0x50324C52 and 1 expected)."},
			{"wrong version", LiveRingHeader::MAGIC, 2, 0, false, LiveRing::OpenResult::VersionMismatch,
				"has magic 0x50324C52 and version 2 (0x50324C52 and 1 expected)."},
			{"capacity 0", LiveRingHeader::MAGIC, 1, 0, true, LiveRing::OpenResult::BadCapacity,
				"Live GS ring capacity 0 does not fit its mapping of 4288 bytes"},
			{"capacity past the mapping", LiveRingHeader::MAGIC, 1, 4097, false, LiveRing::OpenResult::BadCapacity,
				"Live GS ring capacity 4097 does not fit its mapping of 4288 bytes"},
			{"capacity far past the mapping", LiveRingHeader::MAGIC, 1, ~0ull, false, LiveRing::OpenResult::BadCapacity,
				"Live GS ring capacity 18446744073709551615 does not fit its mapping of 4288 bytes"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const std::string suffix = LiveRingTestSuffix("bad");
			LiveRing producer;
			Error error;
			LiveRing::HeaderValues values;
			values.magic = c.magic;
			values.version = c.version;
			values.capacity = c.capacity;
			ASSERT_TRUE(producer.Create(suffix, 4096, &error, values));
			if (c.zero_capacity)
				Store(producer.GetHeader()->capacity, uint64_t{0});
			LiveRing consumer;
			EXPECT_EQ(consumer.Open(suffix, &error), c.expected);
			EXPECT_FALSE(consumer.IsOpen());
			EXPECT_EQ(Load(producer.GetHeader()->consumer_connected), 0u);
			const std::string text = error.GetDescription();
			EXPECT_NE(text.find(c.message), std::string::npos) << text;
			EXPECT_NE(text.find("'/TessaloomGsLiveRing_" + suffix + "'"), std::string::npos) << text;
		}
	}

	// The producer cuts its ring's shared object short after the consumer mapped it (here to
	// nothing, and to the header alone): the consumer's reads and header writes, and the
	// producer's own, find zeros instead of ending the process, and both ends see the ring lost.
	TEST(LiveRing, ARingCutShortUnderItsMappingIsLostInsteadOfFaulting)
	{
		for (const off_t cut : {off_t{0}, off_t{LiveRingHeader::SIZE}})
		{
			SCOPED_TRACE(testing::Message() << "cut to " << cut << " bytes");
			const std::string suffix = LiveRingTestSuffix("cut");
			LiveRing producer, consumer;
			Error error;
			ASSERT_TRUE(producer.Create(suffix, 3 * 4096, &error)) << error.GetDescription();
			ASSERT_EQ(consumer.Open(suffix, &error), LiveRing::OpenResult::Opened) << error.GetDescription();
			const std::vector<uint8_t> data = LiveRingTestBytes(2 * 4096, 3);
			ASSERT_EQ(producer.Put(data.data(), data.size()), data.size());
			std::vector<uint8_t> got(4096);
			uint64_t taken = 0;
			ASSERT_TRUE(consumer.Take(got.data(), got.size(), &taken));
			ASSERT_EQ(taken, got.size());
			EXPECT_FALSE(consumer.IsLost());

			const int fd = shm_open(LiveRingNames::Make(LiveRingNames::RING, suffix).c_str(), O_RDWR, 0);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(ftruncate(fd, cut), 0);
			close(fd);

			// The rest of the data lies past the cut: the read finds zeros and the ring lost.
			std::fill(got.begin(), got.end(), uint8_t{0xAA});
			consumer.Take(got.data(), got.size(), &taken);
			EXPECT_TRUE(consumer.IsLost());
			EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t{0xAA}) + std::count(got.begin(), got.end(), uint8_t{0}),
				static_cast<std::ptrdiff_t>(got.size()));
			Store(consumer.GetHeader()->pad_buttons, 1u);
			consumer.WaitForData(0, 0);

			// The producer's end was mapped on its own: its next access finds the cut too, and its
			// close (which clears producer_active) is safe.
			EXPECT_FALSE(producer.IsLost());
			EXPECT_EQ(producer.Put(data.data(), 1), 1u);
			EXPECT_TRUE(producer.IsLost());
		}
	}

	TEST(LiveRing, BytesCrossTheEndOfTheDataAreaInOrder)
	{
		const std::string suffix = LiveRingTestSuffix("wrap");
		LiveRing producer, consumer;
		Error error;
		ASSERT_TRUE(producer.Create(suffix, 100, &error));
		ASSERT_EQ(consumer.Open(suffix, &error), LiveRing::OpenResult::Opened);

		// Move both counts to 70 first, so that the next 60 bytes wrap.
		std::vector<uint8_t> scratch(100);
		uint64_t taken = 0;
		ASSERT_EQ(producer.Put(LiveRingTestBytes(70, 0).data(), 70), 70u);
		ASSERT_TRUE(consumer.Take(scratch.data(), 70, &taken));
		ASSERT_EQ(taken, 70u);

		const std::vector<uint8_t> data = LiveRingTestBytes(60, 100);
		ASSERT_EQ(producer.Put(data.data(), data.size()), 60u);
		// Only 100 - 60 bytes of room are left.
		EXPECT_EQ(producer.Put(data.data(), data.size()), 40u);

		// A read stops at the end of the area (30 bytes), the next one goes on from its start.
		std::vector<uint8_t> got(60);
		ASSERT_TRUE(consumer.Take(got.data(), 60, &taken));
		EXPECT_EQ(taken, 30u);
		ASSERT_TRUE(consumer.Take(got.data() + 30, 30, &taken));
		EXPECT_EQ(taken, 30u);
		EXPECT_EQ(got, data);
		EXPECT_EQ(Load(producer.GetHeader()->read_count), 130u);
		EXPECT_EQ(consumer.GetAvailable(), 40u);
	}

	TEST(LiveRing, SpaceIsSignalledOnlyWhenTheProducerAsks)
	{
		const std::string suffix = LiveRingTestSuffix("space");
		LiveRing producer, consumer;
		Error error;
		ASSERT_TRUE(producer.Create(suffix, 64, &error));
		ASSERT_EQ(consumer.Open(suffix, &error), LiveRing::OpenResult::Opened);
		HostIpc::Event* space = HostIpc::OpenNamedEvent(LiveRingNames::Make(LiveRingNames::SPACE_EVENT, suffix));
		ASSERT_NE(space, nullptr);

		const struct
		{
			uint32_t mode;
			uint32_t producer_waiting;
			bool signalled;
		} cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true}, {0, 1, true}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", waiting " << c.producer_waiting);
			Store(producer.GetHeader()->space_signal_mode, c.mode);
			Store(producer.GetHeader()->producer_waiting, c.producer_waiting);
			const uint8_t byte = 7;
			ASSERT_EQ(producer.Put(&byte, 1), 1u);
			uint8_t got = 0;
			uint64_t taken = 0;
			ASSERT_TRUE(consumer.Take(&got, 1, &taken));
			ASSERT_EQ(taken, 1u);
			EXPECT_EQ(HostIpc::WaitEvent(space, 0), c.signalled);
		}
		// Signals do not pile up: two reads leave one signal.
		Store(producer.GetHeader()->space_signal_mode, 0u);
		const uint8_t two[2] = {1, 2};
		ASSERT_EQ(producer.Put(two, 2), 2u);
		for (int i = 0; i < 2; i++)
		{
			uint8_t got = 0;
			uint64_t taken = 0;
			ASSERT_TRUE(consumer.Take(&got, 1, &taken));
		}
		EXPECT_TRUE(HostIpc::WaitEvent(space, 0));
		EXPECT_FALSE(HostIpc::WaitEvent(space, 0));
		HostIpc::CloseEvent(space);
	}

	TEST(LiveRing, CountersClaimingMoreThanTheRingHoldsAreRefused)
	{
		const std::string suffix = LiveRingTestSuffix("counts");
		LiveRing producer, consumer;
		Error error;
		ASSERT_TRUE(producer.Create(suffix, 64, &error));
		ASSERT_EQ(consumer.Open(suffix, &error), LiveRing::OpenResult::Opened);
		Store(producer.GetHeader()->write_count, uint64_t{65});
		std::vector<uint8_t> got(64);
		uint64_t taken = 1;
		EXPECT_FALSE(consumer.Take(got.data(), got.size(), &taken));
		EXPECT_EQ(taken, 0u);
		EXPECT_EQ(Load(producer.GetHeader()->read_count), 0u);
	}

	TEST(LiveRing, ASuffixStartingWithAProcessIdWatchesThatProcess)
	{
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			pause();
			_exit(0);
		}
		const std::string suffix = std::to_string(child) + "_watch";
		LiveRing producer, consumer;
		Error error;
		ASSERT_TRUE(producer.Create(suffix, 64, &error));
		ASSERT_EQ(consumer.Open(suffix, &error), LiveRing::OpenResult::Opened);
		EXPECT_EQ(consumer.GetProducerState(), LiveRing::ProducerState::Running);

		kill(child, SIGKILL);
		int status = 0;
		waitpid(child, &status, 0);
		// producer_active is still set: only the process watch sees it gone.
		EXPECT_EQ(Load(producer.GetHeader()->producer_active), 1u);
		EXPECT_EQ(consumer.GetProducerState(), LiveRing::ProducerState::Died);
	}
} // namespace

namespace
{
	// Shared memory outlives its creator: a ring whose named producer has died is refused at once as
	// stale, instead of being waited on for data that never comes. A suffix naming no process, or a
	// running one, opens as before.
	TEST(LiveRing, ARingWhoseNamedProducerIsGoneIsStale)
	{
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0)
			_exit(0);
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);

		const struct
		{
			std::string suffix;
			LiveRing::OpenResult expected;
		} cases[] = {
			{std::to_string(child) + "_dead_" + std::to_string(getpid()), LiveRing::OpenResult::ProducerGone},
			{std::to_string(getpid()) + "_alive", LiveRing::OpenResult::Opened},
			{LiveRingTestSuffix("nopid"), LiveRing::OpenResult::Opened},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.suffix);
			LiveRing producer, consumer;
			Error error;
			ASSERT_TRUE(producer.Create(c.suffix, 64, &error));
			EXPECT_EQ(consumer.Open(c.suffix, &error), c.expected);
			EXPECT_EQ(consumer.IsOpen(), c.expected == LiveRing::OpenResult::Opened);
			if (c.expected == LiveRing::OpenResult::ProducerGone)
			{
				EXPECT_NE(error.GetDescription().find("is stale: its producer (process " + std::to_string(child) + ") is not running."),
					std::string::npos)
					<< error.GetDescription();
				// The producer's ring is left as it was: nobody attached.
				EXPECT_EQ(Load(producer.GetHeader()->consumer_connected), 0u);
			}
			else
			{
				EXPECT_EQ(consumer.IsProducerWatched(), c.expected == LiveRing::OpenResult::Opened && c.suffix[0] != 'r');
			}
		}
	}
} // namespace

namespace
{
	// A ring has one consumer at a time: a second one, in this process or in another (another
	// runner), is refused at once, and the stream stays whole for the first. Once the first has gone,
	// a new consumer gets in.
	TEST(LiveRing, ASecondConsumerIsRefusedWhileTheFirstReads)
	{
		const std::string suffix = LiveRingTestSuffix("busy");
		LiveRing producer;
		Error error;
		ASSERT_TRUE(producer.Create(suffix, 4096, &error)) << error.GetDescription();
		auto first = std::make_unique<LiveRing>();
		ASSERT_EQ(first->Open(suffix, &error), LiveRing::OpenResult::Opened) << error.GetDescription();
		const std::vector<uint8_t> bytes = LiveRingTestBytes(100, 7);
		ASSERT_EQ(producer.Put(bytes.data(), bytes.size()), bytes.size());

		LiveRing second;
		Error busy;
		EXPECT_EQ(second.Open(suffix, &busy), LiveRing::OpenResult::Busy);
		EXPECT_FALSE(second.IsOpen());
		EXPECT_NE(busy.GetDescription().find("'/TessaloomGsLiveRing_" + suffix + "' is already read by another consumer"),
			std::string::npos)
			<< busy.GetDescription();

		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			LiveRing other;
			Error other_error;
			_exit(other.Open(suffix, &other_error) == LiveRing::OpenResult::Busy ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process was let in as a second consumer";

		// Nothing of the stream went to the refused ones.
		std::vector<uint8_t> got(bytes.size());
		uint64_t taken = 0;
		ASSERT_TRUE(first->Take(got.data(), got.size(), &taken));
		EXPECT_EQ(taken, bytes.size());
		EXPECT_EQ(got, bytes);

		first.reset();
		LiveRing next;
		EXPECT_EQ(next.Open(suffix, &error), LiveRing::OpenResult::Opened) << error.GetDescription();
	}
} // namespace
