// A GS dump run opens the sound processor with the null output stream, which runs no thread of
// its own, and closes it with the VM.

#include "VMManagerTestSupport.h"

#include "core/SPU2/Spu2.h"

#include <filesystem>
#include <fstream>

namespace
{
	// Boots a VM from an empty dump with the Null backend set, then judges the stream by its
	// reported volume, the log and the names of the process's live threads. The volume is read
	// again after shutdown, when it must have dropped to 0.
	class Spu2DumpRunTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		// Linux lists one directory per thread here, and "comm" holds its name, cut to 15
		// characters. A thread that ends during the walk yields an empty name, which matches
		// nothing below.
		static std::vector<std::string> ThreadNames()
		{
			std::vector<std::string> names;
			for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
			{
				std::ifstream comm(task.path() / "comm");
				std::string name;
				std::getline(comm, name);
				names.push_back(name);
			}
			return names;
		}
	};

	TEST_F(Spu2DumpRunTest, DumpRunOpensTheNullStreamWithoutAThread)
	{
		const std::string path = File("sound.gs");
		WriteEmptyDump(path);
		// Set before Initialize, which creates the stream.
		Base().SetStringValue("SPU2/Output", "Backend", "Null");
		VMBootParameters params;
		params.boot_path = path;
		ASSERT_EQ(VMManager::Initialize(params, nullptr), VMBootResult::Success);
		EXPECT_EQ(SPU2::GetOutputVolume(), 100u) << "a stream exists, at the configured volume";
		EXPECT_TRUE(LogContains("Creating Null audio stream, sample rate = 48000, expansion = Disabled, buffer = 50"));
		EXPECT_FALSE(LogContains("Failed to create or configure audio stream"));
		for (const std::string& name : ThreadNames())
		{
			// The search is case-sensitive, hence both spellings of "audio".
			for (const char* audio : {"audio", "Audio", "cubeb", "SDL"})
				EXPECT_EQ(name.find(audio), std::string::npos) << name;
		}
		VMManager::Shutdown(false);
		EXPECT_EQ(SPU2::GetOutputVolume(), 0u) << "the stream goes with the VM";
	}
} // namespace
