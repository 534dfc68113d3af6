// Video capture on the headless device: files checked with ffprobe and decoded with ffmpeg, the
// capture step of VSync, missing libraries, failures part-way and part-file names.
#include "core/GS/Renderers/Base/GSCapture.h"

#include "common/DynamicLibrary.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/RunFailure.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Common/GSDeviceTestSupport.h"
#include "tests/support/TestCaptureLibraries.h"
#include "tests/support/TestHiddenLibraries.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
	namespace fs = std::filesystem;

	constexpr uint32_t RGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	std::string RunCommand(const std::string& command)
	{
		std::string output;
		if (std::FILE* pipe = popen(command.c_str(), "r"))
		{
			char buffer[4096];
			size_t n;
			while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
				output.append(buffer, n);
			pclose(pipe);
		}
		return output;
	}

	// "key=value" lines of ffprobe for one stream ("v:0" or "a:0").
	std::map<std::string, std::string> ProbeStream(const std::string& file, const char* stream)
	{
		const std::string out = RunCommand("ffprobe -v error -count_frames -select_streams " + std::string(stream) +
										   " -show_entries stream=codec_name,width,height,nb_read_frames,r_frame_rate,"
										   "sample_rate,channels -of default=nw=1 '" + file + "' 2>/dev/null");
		std::map<std::string, std::string> values;
		size_t pos = 0;
		while (pos < out.size())
		{
			const size_t end = out.find('\n', pos);
			const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
			const size_t eq = line.find('=');
			if (eq != std::string::npos)
				values[line.substr(0, eq)] = line.substr(eq + 1);
			pos = (end == std::string::npos) ? out.size() : end + 1;
		}
		return values;
	}

	// Frame `index` of the file's video, decoded to RGBA.
	std::vector<uint8_t> DecodeFrame(const std::string& file, int index, size_t expected_bytes)
	{
		const std::string out = RunCommand("ffmpeg -v error -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(index) +
										   ")' -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null");
		if (out.size() != expected_bytes)
			return {};
		return std::vector<uint8_t>(out.begin(), out.end());
	}

	class CaptureTestRenderer final : public GSRenderer
	{
	public:
		explicit CaptureTestRenderer(const KorvuConfig::GSOptions& options)
			: GSRenderer(options)
		{
		}
		void Draw() override {}
		GSTexture* GetOutput(int i, float& scale, int& y_offset) override { return nullptr; }
	};
} // namespace

class GSCaptureTest : public ::testing::Test
{
protected:
	// The libraries keep process-lifetime state that the leak checker would report once their code
	// is gone. The capture keeps them loaded to the end; one extra reference for the whole program
	// keeps them resident whatever unloads them.
	static void SetUpTestSuite()
	{
		for (const TestCaptureLibraries::Library& lib : TestCaptureLibraries::LIBRARIES)
			dlopen(TestCaptureLibraries::FileName(lib).c_str(), RTLD_NOW | RTLD_LOCAL);
	}

	void SetUp() override
	{
		ASSERT_TRUE(m_dir.IsValid());
		std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
		m_options.EnableVideoCapture = true;
		m_options.EnableAudioCapture = false;
		m_options.VideoCaptureBitrate = 8000;
		m_device.SetOptions(m_options);
		g_render_device = &m_device;
		m_renderer = std::make_unique<CaptureTestRenderer>(m_options);
		m_renderer->m_regs = &m_regs;
		GSDeviceTestSupport::g_reported_errors.clear();
	}

	void TearDown() override
	{
		GSCapture::EndCapture();
		m_renderer.reset();
		m_device.Destroy();
		g_render_device = nullptr;
	}

	// Makes a width x height display texture of one colour current on the device.
	void ShowFrame(int width, int height, uint32_t color)
	{
		const std::unique_ptr<GSTexture> frame =
			m_device.CreateSurface(GSTexture::Type::Texture, width, height, 1, GSTexture::Format::Color);
		const std::vector<uint32_t> px(static_cast<size_t>(width) * height, color);
		ASSERT_TRUE(frame->Update(frame->GetRect(), px.data(), width * 4, 0));
		const std::array<GSTexture*, 3> src = {nullptr, frame.get(), nullptr};
		const std::array<GSRectF, 3> src_rect = {GSRectF{}, GSRectF{0, 0, 1, 1}, GSRectF{}};
		const std::array<GSRectF, 3> dst_rect = {
			GSRectF{}, GSRectF{0, 0, static_cast<float>(width), static_cast<float>(height)}, GSRectF{}};
		m_device.Merge(src, src_rect, dst_rect, GSSize{width, height}, 2, 0, 0, false);
	}

	TestTempDir m_dir{"gsr_capture"};
	KorvuConfig::GSOptions m_options;
	GSPrivRegSet m_regs;
	GSDeviceHeadless m_device;
	TestDeviceHost::HostOf m_device_host{m_device};
	std::unique_ptr<CaptureTestRenderer> m_renderer;
};

TEST_F(GSCaptureTest, VideoCaptureStretchesPresentedFramesIntoTheFile)
{
	const std::string file = m_dir.File("video.mp4");
	TestLogCapture log;
	// 641 x 479 is rounded up to 648 x 480; the 320 x 240 frame is stretched into it.
	ASSERT_TRUE(m_renderer->BeginCapture(file, GSSize{641, 479}));
	EXPECT_TRUE(GSCapture::IsCapturing());
	EXPECT_TRUE(GSCapture::IsCapturingVideo());
	EXPECT_EQ(GSCapture::GetSize(), (GSSize{648, 480}));
	EXPECT_EQ(GSCapture::GetElapsedTime(), "00:00:00");

	const uint32_t color = RGBA(200, 60, 30, 255);
	ShowFrame(320, 240, color);
	constexpr int FRAMES = 12;
	for (int i = 0; i < FRAMES; i++)
		m_renderer->VSync(0, false, false);

	EXPECT_TRUE(GSCapture::EndCapture());
	EXPECT_FALSE(GSCapture::IsCapturing());
	EXPECT_TRUE(log.Contains("Stopped capturing video to 'video.mp4'.")) << log.Text();

	const auto video = ProbeStream(file, "v:0");
	EXPECT_EQ(video.at("codec_name"), "h264");
	EXPECT_EQ(video.at("width"), "648");
	EXPECT_EQ(video.at("height"), "480");
	EXPECT_EQ(video.at("nb_read_frames"), std::to_string(FRAMES));
	// The video mode gives no rate here: the capture runs at the NTSC rate.
	EXPECT_EQ(video.at("r_frame_rate"), "599399/10000");
	EXPECT_TRUE(ProbeStream(file, "a:0").empty()) << "no audio stream with audio capture off";

	const std::vector<uint8_t> decoded = DecodeFrame(file, FRAMES / 2, 648 * 480 * 4);
	ASSERT_FALSE(decoded.empty());
	for (const auto& [x, y] : {std::pair{324, 240}, std::pair{20, 20}, std::pair{620, 460}})
	{
		const uint8_t* px = &decoded[(static_cast<size_t>(y) * 648 + x) * 4];
		EXPECT_NEAR(px[0], 200, 10) << x << "," << y;
		EXPECT_NEAR(px[1], 60, 10) << x << "," << y;
		EXPECT_NEAR(px[2], 30, 10) << x << "," << y;
	}
}

TEST_F(GSCaptureTest, AudioAndVideoCaptureInterleavesSilence)
{
	m_options.EnableAudioCapture = true;
	const std::string file = m_dir.File("av.mkv");
	ASSERT_TRUE(GSCapture::BeginCapture(59.94f, GSSize{320, 240}, 4.0f / 3.0f, file));
	EXPECT_TRUE(GSCapture::IsCapturingAudio());

	ShowFrame(320, 240, RGBA(20, 220, 90, 255));
	const std::array<float, GSCapture::NUM_FRAMES_IN_PACKET * 2> silence = {};
	constexpr int FRAMES = 30;
	uint64_t delivered = 0;
	for (int i = 0; i < FRAMES; i++)
	{
		// One frame's worth of sound per vsync, as the sound side delivers it in real time.
		const uint64_t due = static_cast<uint64_t>((i + 1) * 48000.0 / 59.94);
		for (; delivered + GSCapture::NUM_FRAMES_IN_PACKET <= due; delivered += GSCapture::NUM_FRAMES_IN_PACKET)
			GSCapture::DeliverAudioPacket(silence.data());
		m_renderer->VSync(0, false, false);
	}
	EXPECT_TRUE(GSCapture::EndCapture());

	const auto video = ProbeStream(file, "v:0");
	EXPECT_EQ(video.at("codec_name"), "h264");
	EXPECT_EQ(video.at("nb_read_frames"), std::to_string(FRAMES));
	EXPECT_EQ(video.at("width"), "320");
	const auto audio = ProbeStream(file, "a:0");
	ASSERT_FALSE(audio.empty());
	EXPECT_EQ(audio.at("sample_rate"), "48000");
	EXPECT_EQ(audio.at("channels"), "2");
	EXPECT_GT(std::stoi(audio.at("nb_read_frames")), 0);
}

// In a child process where the libraries' names open files that do not exist.
TEST_F(GSCaptureTest, MissingLibrariesFailTheStartAndPlaybackGoesOn)
{
	if (!TestHiddenLibraries::InChild())
	{
		std::string map;
		for (const TestCaptureLibraries::Library& lib : TestCaptureLibraries::LIBRARIES)
		{
			map += (map.empty() ? "" : ";") + TestCaptureLibraries::FileName(lib) +
				   "=libgsr-missing-" + lib.name + ".so";
		}
		return TestHiddenLibraries::ExpectChildPasses(map);
	}

	ShowFrame(64, 48, RGBA(1, 2, 3, 255));

	EXPECT_FALSE(m_renderer->BeginCapture(m_dir.File("none.mp4"), GSSize{64, 48}));
	EXPECT_FALSE(GSCapture::IsCapturing());
	ASSERT_EQ(GSDeviceTestSupport::g_reported_errors.size(), 1u);
	EXPECT_EQ(GSDeviceTestSupport::g_reported_errors[0].first, "Failed to load FFmpeg");
	const std::string& message = GSDeviceTestSupport::g_reported_errors[0].second;
	EXPECT_NE(message.find("libavcodec: 59\n  libavformat: 59\n  libavutil: 57\n  libswscale: 6\n  libswresample: 4"),
		std::string::npos)
		<< message;
	EXPECT_FALSE(fs::exists(m_dir.File("none.mp4")));

	// Frames go on being presented.
	m_renderer->VSync(0, false, false);
	EXPECT_NE(m_device.GetCurrent(), nullptr);

	// With the libraries back the next start works.
	unsetenv("GSR_TEST_DLOPEN_MAP");
	EXPECT_TRUE(GSCapture::BeginCapture(59.94f, GSSize{64, 48}, 4.0f / 3.0f, m_dir.File("after.mp4")));
	EXPECT_TRUE(GSCapture::EndCapture());
}

TEST_F(GSCaptureTest, FailureOnTheWayEndsTheCaptureWithoutClaimingSuccess)
{
	// A file on a full disk: the writes fail once the container's buffer is flushed.
	const std::string file = m_dir.File("full.mkv");
	ASSERT_EQ(symlink("/dev/full", file.c_str()), 0);
	TestLogCapture log;
	ASSERT_TRUE(GSCapture::BeginCapture(59.94f, GSSize{320, 240}, 4.0f / 3.0f, file));

	// Noise defeats the encoder's compression, so that the buffer fills quickly.
	std::vector<uint32_t> noise(320 * 240);
	uint32_t seed = 12345;
	const std::unique_ptr<GSTexture> frame =
		m_device.CreateSurface(GSTexture::Type::Texture, 320, 240, 1, GSTexture::Format::Color);
	bool ended = false;
	for (int i = 0; i < 120 && !ended; i++)
	{
		for (uint32_t& p : noise)
			p = (seed = seed * 1664525u + 1013904223u);
		ASSERT_TRUE(frame->Update(frame->GetRect(), noise.data(), 320 * 4, 0));
		ended = !GSCapture::DeliverVideoFrame(frame.get());
	}
	const bool end_result = GSCapture::EndCapture();
	EXPECT_FALSE(end_result);
	EXPECT_FALSE(GSCapture::IsCapturing());
	EXPECT_TRUE(log.Contains("Aborted capturing video due to encoding error in 'full.mkv'.")) << log.Text();
	EXPECT_FALSE(log.Contains("Stopped capturing")) << log.Text();
	// The run fails, and the file that could not be finished is not left behind.
	EXPECT_TRUE(RunFailure::HasFailed());
	EXPECT_EQ(RunFailure::GetMessage(), "GSCapture: the capture to '" + file +
											"' could not be written completely, the unfinished file was removed.");
	EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
	RunFailure::Clear();

	// A new capture starts cleanly afterwards.
	EXPECT_TRUE(GSCapture::BeginCapture(59.94f, GSSize{64, 48}, 4.0f / 3.0f, m_dir.File("next.mkv")));
	EXPECT_TRUE(GSCapture::EndCapture());
}

TEST_F(GSCaptureTest, PartFileNames)
{
	const std::pair<const char*, const char*> cases[] = {
		{"/v/run_part007.mkv", "/v/run_part008.mkv"},
		{"/v/run.mkv", "/v/run_part002.mkv"},
		{"/v/run_part.mkv", "/v/run_part002.mkv"},
		{"/v/run_partx.mkv", "/v/run_partx_part002.mkv"},
		{"/v/run_part99999999999.mkv", "/v/run_part99999999999_part002.mkv"},
	};
	for (const auto& [in, out] : cases)
		EXPECT_EQ(GSCapture::MakeNextPartFileName(in), out) << in;

	EXPECT_EQ(GSCapture::GetNextCaptureFileName(), "");

	// An existing part file is never the next one.
	ASSERT_TRUE(GSCapture::BeginCapture(59.94f, GSSize{64, 48}, 4.0f / 3.0f, m_dir.File("run.mp4")));
	std::FILE* existing = std::fopen(m_dir.File("run_part002.mp4").c_str(), "wb");
	ASSERT_NE(existing, nullptr);
	std::fclose(existing);
	EXPECT_EQ(GSCapture::GetNextCaptureFileName(), m_dir.File("run_part003.mp4"));
	EXPECT_TRUE(GSCapture::EndCapture());
	EXPECT_EQ(GSCapture::GetCaptureTypeForMessage(true, true), "capturing audio and video");
	EXPECT_EQ(GSCapture::GetCaptureTypeForMessage(false, true), "capturing audio");
}
