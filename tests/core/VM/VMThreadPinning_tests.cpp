// Thread pinning on a booted VM: the GS thread and the software renderer's workers run on the
// processors the log names, read back from the threads themselves, and are let go again.

#include "tests/support/TestHostVM.h"
#include "tests/core/GSDumpTestSupport.h"
#include "VMManagerTestSupport.h"

#include "common/Error.h"
#include "common/Threading.h"
#include "core/GS/MTGS.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// The processor masks (the first 64 processors) of the threads of this process, by thread name.
	std::multimap<std::string, uint64_t> ThreadMasks()
	{
		std::multimap<std::string, uint64_t> masks;
		DIR* dir = opendir("/proc/self/task");
		if (!dir)
			return masks;
		while (dirent* e = readdir(dir))
		{
			if (e->d_name[0] == '.')
				continue;
			std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
			std::string name;
			std::getline(in, name);
			cpu_set_t set;
			CPU_ZERO(&set);
			if (sched_getaffinity(static_cast<pid_t>(std::stol(e->d_name)), sizeof(set), &set) != 0)
				continue;
			uint64_t mask = 0;
			for (int i = 0; i < 64; i++)
			{
				if (CPU_ISSET(i, &set))
					mask |= uint64_t(1) << i;
			}
			masks.emplace(name, mask);
		}
		closedir(dir);
		return masks;
	}

	// The mask of the one thread of that name; 0 when there is none or several.
	uint64_t MaskOfThread(const std::string& name)
	{
		const std::multimap<std::string, uint64_t> masks = ThreadMasks();
		return (masks.count(name) == 1) ? masks.find(name)->second : 0;
	}

	// The mask of the GS thread itself. Found by its thread id, not its name: threads that a GPU
	// driver starts from the GS thread inherit the name "GS".
	// The processors reserved for the software renderer's workers, as the renderer reads them
	// (empty while pinning is off).
	std::vector<uint32_t> SoftwareRendererProcessors()
	{
		std::vector<uint32_t> processors;
		VMManager::Internal::GetSoftwareRendererPinning(&processors);
		return processors;
	}

	uint64_t MaskOfGSThread()
	{
		pid_t tid = 0;
		MTGS::RunOnGSThread([&tid]() { tid = static_cast<pid_t>(syscall(SYS_gettid)); });
		MTGS::WaitGS(false, false, false);
		cpu_set_t set;
		CPU_ZERO(&set);
		if (tid == 0 || sched_getaffinity(tid, sizeof(set), &set) != 0)
			return 0;
		uint64_t mask = 0;
		for (int i = 0; i < 64; i++)
		{
			if (CPU_ISSET(i, &set))
				mask |= uint64_t(1) << i;
		}
		return mask;
	}

	// Waits until the workers have named themselves (and pinned themselves, which they do first).
	bool WaitForThreads(const std::vector<std::string>& names)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		for (;;)
		{
			const std::multimap<std::string, uint64_t> masks = ThreadMasks();
			bool all = true;
			for (const std::string& name : names)
				all = all && masks.count(name) == 1;
			if (all)
				return true;
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}

	class VMPinnedThreadsTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			ASSERT_EQ(sched_getaffinity(0, sizeof(m_own_mask), &m_own_mask), 0);
			VMManagerTest::SetUp();
			TestHost::Reset();
		}

		void TearDown() override
		{
			VMManagerTest::TearDown();
			MTGS::CloseGS();
			TestHost::Reset();
			// Pinning moves the CPU thread (this one) too; it gets its own processors back.
			sched_setaffinity(0, sizeof(m_own_mask), &m_own_mask);
		}

		// Boots a two-frame dump on the software renderer with the given worker count.
		void BootSoftwareRenderer(int workers, bool pinning)
		{
			Base().SetBoolValue("DovOvad", "EnableThreadPinning", pinning);
			Base().SetIntValue("DovOvad/GS", "Renderer", static_cast<int>(GSRendererType::SW));
			Base().SetIntValue("DovOvad/GS", "extrathreads", workers);
			VMManager::LoadSettings();

			GSDumpTestSupport::DumpBuilder dump;
			dump.Header("SLES-00001", 0x1234u, {}, GSDumpTestSupport::Noise(8192, 1));
			for (uint32_t i = 0; i < 2; i++)
				dump.Transfer(3, GSDumpTestSupport::Noise(32, i)).VSync(0);
			const std::string path = File("pinning.gs");
			GSDumpTestSupport::WriteWholeFile(path, dump.bytes());

			VMBootParameters params;
			params.boot_path = path;
			params.unlimited_speed = true;
			Error error;
			ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
			MTGS::WaitGS(false, false, false);
		}

		// Changes settings the way the settings code does, and waits until the GS thread took them.
		void ApplySettings()
		{
			VMManager::ApplySettings();
			MTGS::WaitGS(false, false, false);
		}

		// The GS thread's processor from the log line, or nothing when pinning did not place it.
		std::optional<uint32_t> LoggedGSProcessor() const
		{
			static const std::regex line("  GS thread is on processor ([0-9]+) \\(0x([0-9a-f]+)\\)");
			const std::string text = LogText();
			std::smatch m;
			if (!std::regex_search(text, m, line))
				return std::nullopt;
			const uint32_t processor = static_cast<uint32_t>(std::stoul(m[1].str()));
			EXPECT_EQ(std::stoull(m[2].str(), nullptr, 16), uint64_t(1) << processor) << "the logged mask";
			return processor;
		}

		cpu_set_t m_own_mask;
	};

	// The GS thread's handle, through which the VM manager pins it, on a processor this process may use.
	TEST_F(VMPinnedThreadsTest, GSThreadTakesTheMaskItIsGiven)
	{
		BootSoftwareRenderer(0, false);
		if (HasFatalFailure())
			return;
		int processor = -1;
		for (int i = 0; i < 64 && processor < 0; i++)
		{
			if (CPU_ISSET(i, &m_own_mask))
				processor = i;
		}
		if (processor < 0 || CPU_COUNT(&m_own_mask) < 2)
			GTEST_SKIP() << "this process may not use two processors below 64";

		const uint64_t mask = uint64_t(1) << processor;
		MTGS::GetThreadHandle().SetAffinity(mask);
		EXPECT_EQ(MaskOfGSThread(), mask);
		MTGS::GetThreadHandle().SetAffinity(0);
		EXPECT_GT(std::popcount(MaskOfGSThread()), 1);
	}

	TEST_F(VMPinnedThreadsTest, GSThreadAndWorkersRunWhereTheLogSaysUntilPinningGoesOff)
	{
		constexpr int WORKERS = 2;
		BootSoftwareRenderer(0, true);
		if (HasFatalFailure())
			return;

		const std::optional<uint32_t> gs = LoggedGSProcessor();
		if (!gs.has_value() || gs.value() >= 64)
			GTEST_SKIP() << "this machine has too few processors to pin the threads:\n" << LogText();

		// The GS thread, as the system reads it back.
		const uint64_t gs_mask = uint64_t(1) << gs.value();
		EXPECT_EQ(MaskOfGSThread(), gs_mask);

		// Workers made while pinning is on, each on its processor of the software renderer's list.
		Base().SetIntValue("DovOvad/GS", "extrathreads", WORKERS);
		ApplySettings();
		const std::vector<uint32_t> sw = SoftwareRendererProcessors();
		const std::vector<std::string> names = {"GS-SW-0", "GS-SW-1"};
		ASSERT_TRUE(WaitForThreads(names));
		if (sw.size() >= static_cast<size_t>(WORKERS))
		{
			for (int i = 0; i < WORKERS; i++)
			{
				SCOPED_TRACE(names[i]);
				EXPECT_EQ(MaskOfThread(names[i]), uint64_t(1) << sw[i]);
			}
		}

		// Pinning off: every thread may run anywhere again, and new workers are not pinned (nor
		// warned about: a machine with too few processors for the workers above warned then).
		const size_t log_before_off = LogText().size();
		Base().SetBoolValue("DovOvad", "EnableThreadPinning", false);
		ApplySettings();
		EXPECT_GT(std::popcount(MaskOfGSThread()), 1);
		EXPECT_TRUE(SoftwareRendererProcessors().empty());
		Base().SetIntValue("DovOvad/GS", "extrathreads", WORKERS + 1);
		ApplySettings();
		const std::vector<std::string> three = {"GS-SW-0", "GS-SW-1", "GS-SW-2"};
		ASSERT_TRUE(WaitForThreads(three));
		for (const std::string& name : three)
			EXPECT_GT(std::popcount(MaskOfThread(name)), 1) << name;
		EXPECT_EQ(LogText().find("Not pinning SW threads", log_before_off), std::string::npos);
	}

	TEST_F(VMPinnedThreadsTest, MoreWorkersThanReservedProcessorsAreNotPinned)
	{
		BootSoftwareRenderer(0, true);
		if (HasFatalFailure())
			return;

		// One worker more than the list holds (the list is empty when the machine is too small).
		const size_t reserved = SoftwareRendererProcessors().size();
		const int workers = static_cast<int>(reserved) + 1;
		Base().SetIntValue("DovOvad/GS", "extrathreads", workers);
		ApplySettings();

		EXPECT_NE(LogText().find("Not pinning SW threads, we need " + std::to_string(workers) +
								 " processors, but only have " + std::to_string(reserved)),
			std::string::npos)
			<< LogText();
		// Not left on the GS thread's processor either.
		ASSERT_TRUE(WaitForThreads({"GS-SW-0"}));
		EXPECT_GT(std::popcount(MaskOfThread("GS-SW-0")), 1);
	}
} // namespace
