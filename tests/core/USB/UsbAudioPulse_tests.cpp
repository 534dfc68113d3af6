// The headset on the cubeb host devices against a private PulseAudio server with a null sink and a
// null source: its playback and capture run through the library's audio thread, the rings are
// sized from the latency and the counts they report agree with what went in and out. Skipped, with
// the reason, where no such server can be started.

#include "core/USB/AudioDeviceCubeb.h"
#include "core/USB/UsbHeadset.h"

#include "common/MemorySettingsInterface.h"
#include "tests/TestTempDir.h"
#include "tests/core/USB/UsbTestSupport.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
	// Every cubeb device the headset makes, so the test can read their rings.
	std::vector<usb_mic::audiodev_cubeb::CubebAudioDevice*> s_pulse_devices;

	std::unique_ptr<AudioDevice> PulseRecordingFactory(AudioDirection direction, int32_t channels,
		std::string_view name, int32_t latency_ms)
	{
		auto dev = std::make_unique<usb_mic::audiodev_cubeb::CubebAudioDevice>(direction, channels, std::string(name),
			latency_ms);
		s_pulse_devices.push_back(dev.get());
		return dev;
	}

	// Polls until the condition holds or a generous limit passes; whether it held.
	bool PulseWaitFor(const std::function<bool()>& condition)
	{
		const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > limit)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return true;
	}

	// A PulseAudio server of the test's own: its runtime folder, socket and configuration in a
	// temporary folder, a null sink and source as the defaults, no session bus.
	class PulseTestServer
	{
	public:
		~PulseTestServer()
		{
			if (m_pid > 0)
			{
				kill(m_pid, SIGTERM);
				int status = 0;
				waitpid(m_pid, &status, 0);
			}
			if (m_had_server)
				setenv("PULSE_SERVER", m_old_server.c_str(), 1);
			else
				unsetenv("PULSE_SERVER");
		}

		// Empty when the server runs, else why it does not.
		std::string Start()
		{
			if (!m_dir.IsValid())
				return "no temporary folder";
			const std::string socket = m_dir.File("native");
			const std::string runtime = m_dir.File("run");
			mkdir(runtime.c_str(), 0700);
			const std::string script = m_dir.File("test.pa");
			{
				std::ofstream pa(script);
				pa << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n"
				   << "load-module module-null-sink sink_name=usbtest_sink\n"
				   << "load-module module-null-source source_name=usbtest_source\n"
				   << "set-default-sink usbtest_sink\n"
				   << "set-default-source usbtest_source\n";
			}
			m_log = m_dir.File("pulseaudio.log");

			std::vector<std::string> env;
			for (char** e = environ; *e; e++)
			{
				const std::string entry(*e);
				if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
					entry.rfind("PULSE_", 0) != 0 && entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
				{
					env.push_back(entry);
				}
			}
			env.push_back("HOME=" + m_dir.Path().string());
			env.push_back("XDG_RUNTIME_DIR=" + runtime);
			env.push_back("PULSE_RUNTIME_PATH=" + runtime);
			std::vector<char*> envp;
			for (std::string& e : env)
				envp.push_back(e.data());
			envp.push_back(nullptr);

			std::vector<std::string> args = {"pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
				"--disable-shm=yes", "--use-pid-file=no", "--system=no", "--log-target=stderr"};
			std::vector<char*> argv;
			for (std::string& a : args)
				argv.push_back(a.data());
			argv.push_back(nullptr);

			posix_spawn_file_actions_t actions;
			posix_spawn_file_actions_init(&actions);
			posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			posix_spawn_file_actions_adddup2(&actions, 1, 2);
			posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
			const int rc = posix_spawnp(&m_pid, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
			posix_spawn_file_actions_destroy(&actions);
			if (rc != 0)
			{
				m_pid = -1;
				return "pulseaudio cannot be started (package pulseaudio)";
			}

			struct stat st;
			const bool up = PulseWaitFor([&] {
				int status = 0;
				if (waitpid(m_pid, &status, WNOHANG) == m_pid)
				{
					m_pid = -1;
					return true;
				}
				return stat(socket.c_str(), &st) == 0;
			});
			if (m_pid < 0 || !up)
				return "pulseaudio did not come up; its log:\n" + LogText();

			if (const char* old = std::getenv("PULSE_SERVER"))
			{
				m_had_server = true;
				m_old_server = old;
			}
			setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
			return {};
		}

		std::string LogText() const
		{
			std::ifstream in(m_log);
			return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}

	private:
		TestTempDir m_dir{"usb_pulse"};
		std::string m_log;
		pid_t m_pid = -1;
		bool m_had_server = false;
		std::string m_old_server;
	};

} // namespace

TEST(UsbAudioPulse, HeadsetPlaysAndRecordsThroughCubeb)
{
	PulseTestServer server;
	if (const std::string why = server.Start(); !why.empty())
		GTEST_SKIP() << "no private audio server: " << why;

	s_pulse_devices.clear();
	TestUsb::HostServices host{nullptr, &PulseRecordingFactory};
	MemorySettingsInterface si;
	si.SetStringValue("USB1", "headset_input_device_name", "cubeb_default");
	si.SetStringValue("USB1", "headset_output_device_name", "cubeb_default");
	usb_mic::HeadsetDevice proxy{host};
	std::unique_ptr<USBDevice, UsbDeviceDeleter> dev(proxy.CreateDevice(si, 0, 0));
	ASSERT_TRUE(dev);
	ASSERT_EQ(s_pulse_devices.size(), 2u);
	usb_mic::audiodev_cubeb::CubebAudioDevice* input = s_pulse_devices[0];
	usb_mic::audiodev_cubeb::CubebAudioDevice* output = s_pulse_devices[1];
	if (!input->IsRunning() || !output->IsRunning())
		GTEST_SKIP() << "the audio library did not open the server's streams; server log:\n" << server.LogText();

	// The rings: 100 ms at 48 kHz unless the library's own latency is longer.
	EXPECT_EQ(input->GetBufferCapacity(), std::max<size_t>(input->GetLatencyFrames(), 4800) * 2);
	EXPECT_EQ(output->GetBufferCapacity(), std::max<size_t>(output->GetLatencyFrames(), 4800) * 2 * 2);

	UsbTestPort port;
	port.Plug(dev.get());
	ASSERT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 1, 0), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWrite(dev.get(), 0x01, 0x0B, 1, 1), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWrite(dev.get(), 0x01, 0x0B, 1, 2), USBPacketStatus::Success);

	// Playback: ten 1 ms packets go into the ring, which never reports more than went in, and the
	// null sink's callbacks drain it.
	uint32_t queued = 0;
	for (int i = 0; i < 10; i++)
	{
		UsbTestTransfer t;
		ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, std::vector<uint8_t>(192, 0x10)), USBPacketStatus::Success);
		EXPECT_EQ(t.packet.actual_length, 192);
	}
	ASSERT_TRUE(output->QueuedFrames(&queued));
	EXPECT_LE(queued, 480u);
	EXPECT_TRUE(PulseWaitFor([&] { return output->QueuedFrames(&queued) && queued == 0; }))
		<< "the playback ring was never drained";

	// Capture: the null source's silence arrives in the ring and IN packets take it, never more
	// than 48 frames (1 ms) a packet and never more than the ring holds.
	ASSERT_TRUE(PulseWaitFor([&] { return input->QueuedFrames(&queued) && queued >= 48; }))
		<< "nothing was captured";
	bool full_packet = false;
	ASSERT_TRUE(PulseWaitFor([&] {
		UsbTestTransfer t;
		EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 4, {}, 96), USBPacketStatus::Success);
		const std::vector<uint8_t> data = t.Received();
		EXPECT_EQ(data.size() % 2, 0u);
		EXPECT_LE(data.size(), 96u);
		for (uint8_t b : data)
			EXPECT_EQ(b, 0);
		uint32_t after = 0;
		EXPECT_TRUE(input->QueuedFrames(&after));
		EXPECT_LE(after * 2, input->GetBufferCapacity());
		full_packet = (data.size() == 96);
		return full_packet;
	}));
	EXPECT_TRUE(full_packet);

	// A new rate from the guest restarts the stream at it, with a ring sized for it.
	{
		UsbTestTransfer t;
		ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_SETUP, 0, UsbSetupBytes(0x22, 0x01, 0x0100, 0x84, 3)),
			USBPacketStatus::Success);
		ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 0, {0x80, 0x3E, 0x00}), USBPacketStatus::Success);
		ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 0, {}), USBPacketStatus::Success);
	}
	EXPECT_TRUE(input->IsRunning());
	EXPECT_EQ(input->GetSampleRate(), 16000u);
	EXPECT_EQ(input->GetBufferCapacity(), std::max<size_t>(input->GetLatencyFrames(), 1600) * 2);
	ASSERT_TRUE(input->QueuedFrames(&queued));
	EXPECT_LE(queued * 2, input->GetBufferCapacity());
	dev.reset();
}
