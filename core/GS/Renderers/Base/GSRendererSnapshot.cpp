// The frame outputs of GSRenderer::VSync besides presentation: screenshots (rendered here, encoded
// and written by one short-lived thread each), the start and recording of GS dumps, the in-memory
// snapshot, the per-frame debugging dumps, the OXLE schedule, and the names of screenshot and
// video files.

#include "core/GS/Renderers/Base/GSRenderer.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/RGBA8Image.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/VMHooks.h"
#include "core/GSDumpWriter.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/RunFailure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace
{
	constexpr char32_t ICON_CAMERA = U'\xF030';
	constexpr char32_t ICON_WARNING = U'\xF071';

	// Size of the thumbnail stored in a GS dump.
	constexpr uint32_t DUMP_THUMBNAIL_WIDTH = 640;
	// Passed to SaveMemorySnapshot as a window size with the borders kept, so the picture is
	// centred and padded up to this size.
	constexpr uint32_t DUMP_THUMBNAIL_HEIGHT = 480;

	// Longest title (in bytes) kept in a generated name, so that the whole name fits a file name.
	constexpr size_t MAX_TITLE_BYTES = 219;

	// An on-screen message under `key`; the console gets it too, since the runner has no screen
	// layer to show it on.
	void ShowMessage(std::string key, std::string message, float duration, char32_t icon, bool error)
	{
		if (error)
			Console::Error("%s", message.c_str());
		else
			Console::WriteLn("%s", message.c_str());
		// The strings are moved away here, so the console output above has to come first.
		VMHooks::AddKeyedOSDMessage(std::move(key), std::move(message), duration, icon);
	}

	// Callers wrap the result in fmt::runtime when it is a format string, because a translated
	// text is not known at compile time and cannot be checked then.
	std::string Translate(const char* text)
	{
		return Host::TranslateToString("GS", text);
	}

	// --- Screenshot-saving threads -------------------------------------------------------------------

	struct ScreenshotSaveJob
	{
		// Shared by the "saving", "saved" and failure messages of one screenshot, so that they
		// address the same on-screen entry.
		std::string key;
		std::string file;
		uint32_t width = 0;
		uint32_t height = 0;
		// Tightly packed, width * height values with no padding between rows. The saving thread
		// moves them out into the image, so they are gone once encoding has begun.
		std::vector<uint32_t> pixels;
		int32_t quality = 0;
		// Asked for by name (frame dumps, scheduled shots): a file that cannot be written fails the run.
		bool required = false;
	};

	// A screenshot that could not be saved: a message with the reason, and for one the run asked
	// for by name, the end of the run as failed.
	void ReportScreenshotFailure(const std::string& key, const std::string& file, bool required, std::string_view reason)
	{
		// The whole path, so that the folder that refused the file can be found.
		std::string message = fmt::format(fmt::runtime(Translate("Failed to save screenshot to '{}'.")), file);
		if (!reason.empty())
			message = fmt::format("{} {}", message, reason);
		// An optional screenshot that fails costs only a message, and the emulation goes on.
		if (!required)
		{
			ShowMessage(key, message, 15.0f, ICON_CAMERA, true);
			return;
		}
		RunFailure::Report(message);
		// The failure is recorded in any state, but a shutdown is requested only for a machine
		// that is running or paused.
		const VMState state = VMHooks::GetState();
		if (state == VMState::Running || state == VMState::Paused)
			Host::RequestVMShutdown(false, false, false);
	}

	// Declared ahead because the list below starts this function, while its body needs the list
	// object to remove itself.
	void ScreenshotSaveThread(std::unique_ptr<ScreenshotSaveJob> job);

	// The running screenshot-saving threads. Each removes itself when done; whatever is left when
	// the process ends is joined then.
	class ScreenshotThreadList
	{
	public:
		ScreenshotThreadList() = default;
		~ScreenshotThreadList() { JoinAll(); }

		ScreenshotThreadList(const ScreenshotThreadList&) = delete;
		ScreenshotThreadList& operator=(const ScreenshotThreadList&) = delete;

		// False when no thread could be started.
		bool Start(std::unique_ptr<ScreenshotSaveJob> job)
		{
			// Held until the new thread is in the list. A thread that finishes at once then waits
			// in RemoveSelf until its entry exists; without the lock it could miss the entry and
			// leave a finished thread behind.
			std::unique_lock lock(m_mutex);
			try
			{
				m_threads.emplace_back(ScreenshotSaveThread, std::move(job));
			}
			catch (const std::system_error& e)
			{
				// The job may already be gone at this point, so the caller keeps its own copies of
				// what it needs to report the failure.
				Console::Error("Failed to start screenshot thread: %s", e.what());
				return false;
			}
			return true;
		}

		void RemoveSelf()
		{
			std::unique_lock lock(m_mutex);
			const std::thread::id self = std::this_thread::get_id();
			const auto it = std::find_if(m_threads.begin(), m_threads.end(),
				[self](const std::thread& t) { return t.get_id() == self; });
			if (it == m_threads.end())
				return; // already taken by a join
			// A thread cannot join itself, and destroying a std::thread that is still joinable
			// ends the process, so the handle is detached before it is erased.
			it->detach();
			m_threads.erase(it);
		}

		void JoinAll()
		{
			for (;;)
			{
				// One thread at a time is taken out under the lock and joined after the lock is
				// released. Joining with the lock held would deadlock, as the finishing thread
				// needs the same mutex in RemoveSelf. The list is looked at again each round, so
				// threads added meanwhile are joined too.
				std::thread thread;
				{
					std::unique_lock lock(m_mutex);
					if (m_threads.empty())
						return;
					thread = std::move(m_threads.front());
					m_threads.pop_front();
				}
				if (thread.joinable())
					thread.join();
			}
		}

	private:
		std::mutex m_mutex;
		// Guarded by m_mutex. An entry leaves the list either through its own thread, which
		// detaches it, or through JoinAll, which joins it.
		std::deque<std::thread> m_threads;
	};

	ScreenshotThreadList s_screenshot_threads;

	// The pending snapshot's file was named by its caller (a frame dump, a scheduled shot), which
	// needs it written; GS thread.
	bool s_snapshot_required = false;

	void ScreenshotSaveThread(std::unique_ptr<ScreenshotSaveJob> job)
	{
		Error error;
		// Only the pixels are moved out of the job; its key and file name stay usable for the
		// messages that follow.
		if (GSSaveScreenshotImage(job->file, job->width, job->height, std::move(job->pixels), job->quality, &error))
		{
			if (!VMHooks::IsRunner())
			{
				ShowMessage(job->key,
					fmt::format(fmt::runtime(Translate("Saved screenshot to '{}'.")), Path::GetFileName(job->file)),
					5.0f, ICON_CAMERA, false);
			}
		}
		else
		{
			ReportScreenshotFailure(job->key, job->file, job->required, error.GetDescription());
		}
		// Has to be the last step: once the thread has detached itself, JoinAll no longer waits
		// for it.
		s_screenshot_threads.RemoveSelf();
	}

	// --- Generated names ---------------------------------------------------------------------------

	std::mutex s_capture_name_mutex;
	// This time and the counter below are guarded by s_capture_name_mutex and shared by screenshot
	// and video names.
	std::time_t s_last_screenshot_time = 0;
	// Starts at 2 because the first name made in a second carries no number.
	int32_t s_screenshot_name_counter = 2;

	// Cuts `s` to at most `max_bytes` without splitting a UTF-8 sequence.
	void TruncateUTF8(std::string& s, size_t max_bytes)
	{
		if (s.size() <= max_bytes)
			return;
		// The byte at the cut is the first one dropped. If it is a continuation byte (10xxxxxx),
		// the cut moves back to the start of that character. For the bytes 61 C3 A9 and a limit of
		// 2, s[2] is A9, so the cut goes to 1 and only 61 is kept.
		size_t cut = max_bytes;
		while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
			cut--;
		s.resize(cut);
	}

	bool PreferEnglishTitle()
	{
		// Without a base settings layer the setting is not looked up and the answer is false.
		return Host::Internal::GetBaseSettingsLayer() && Host::GetBaseBoolSettingValue("UI", "PreferEnglishGameList", false);
	}

	std::string GetCaptureBasePath(const std::string& root, bool organize_by_game)
	{
		std::string folder = root;
		if (organize_by_game)
		{
			std::string title = VMHooks::GetTitle(PreferEnglishTitle());
			if (!title.empty())
			{
				// The title becomes a single folder name, so characters that a path cannot hold
				// must be replaced before it is joined to the root.
				Path::MakeSafeFileNameInPlace(title);
				std::string game_folder = Path::Combine(root, title);
				// If the game's folder neither exists nor can be made, the capture goes into the
				// root folder instead of failing.
				if (FileSystem::DirectoryExists(game_folder) || FileSystem::CreateDirectoryPath(game_folder, false))
					folder = std::move(game_folder);
			}
		}
		return Path::Combine(folder, GenerateCaptureFileName());
	}

	// --- OXLE schedule -----------------------------------------------------------------------------

	// Taken on the first vsync; the vsync count goes on across renderers.
	std::optional<GSOXLESchedule> s_oxle_schedule;

	// Also decides the encoding, since GSSaveScreenshotImage passes the finished name on to the
	// image writer. Values other than 1 and 2 give PNG.
	const char* GetScreenshotExtension(uint8_t format)
	{
		switch (format)
		{
			case 1: return "jpg";
			case 2: return "webp";
			default: return "png";
		}
	}
} // namespace

// --- Requests ---------------------------------------------------------------------------------------

void GSRenderer::QueueSnapshot(const std::string& path, int32_t gsdump_frames)
{
	// One request can wait at a time, and the first one wins: a later one is dropped until
	// ProcessSnapshotRequest has cleared m_snapshot.
	if (!m_snapshot.empty())
		return;

	constexpr std::string_view png = ".png";
	// A caller's path counts only if it ends in ".png", in any letter case, with at least one
	// character before it. Any other path is replaced by a generated name, and the screenshot is
	// then not required.
	s_snapshot_required = path.size() >= png.size() + 1 &&
						  StringUtil::EqualNoCase(std::string_view(path).substr(path.size() - png.size()), png);
	// The extension is cut off because TakeScreenshot adds the one for the chosen format:
	// "shots/a.png" with format 1 is written as "shots/a.jpg".
	if (s_snapshot_required)
		m_snapshot = path.substr(0, path.size() - png.size());
	else
		m_snapshot = GetScreenshotBasePath();
	// Zero asks for a screenshot alone, a positive count for that many frames of GS dump, and a
	// negative one for a dump that runs until StopGSDump.
	m_dump_frames = gsdump_frames;
}

void GSRenderer::StopGSDump()
{
	// Drops a request that is still waiting. A running dump is not closed here: the zero count
	// makes the next ProcessSnapshotRequest without a pending snapshot tell it that this is its
	// last vsync.
	m_snapshot.clear();
	m_dump_frames = 0;
}

// --- In-memory snapshot -----------------------------------------------------------------------------

bool GSRenderer::SaveMemorySnapshot(uint32_t window_width, uint32_t window_height, bool apply_aspect,
	bool crop_borders, uint32_t* width, uint32_t* height, std::vector<uint32_t>* pixels)
{
	GSDevice* const device = g_render_device;
	// Without a device the texture is null, which SaveTextureSnapshot turns into its normal
	// failure result.
	return SaveTextureSnapshot(device ? device->GetCurrent() : nullptr, window_width, window_height, apply_aspect,
		crop_borders, width, height, pixels);
}

bool GSRenderer::SaveTextureSnapshot(GSTexture* current, uint32_t window_width, uint32_t window_height,
	bool apply_aspect, bool crop_borders, uint32_t* width, uint32_t* height, std::vector<uint32_t>* pixels)
{
	// Each failure leaves a size of 0 x 0 and no pixels, so a caller cannot mistake old contents
	// for a picture.
	auto fail = [&]() {
		*width = 0;
		*height = 0;
		pixels->clear();
		return false;
	};

	GSDevice* const device = g_render_device;
	if (!device || !current)
		return fail();

	const KorvuConfig::GSOptions& options = GetOptions();
	GSRect src_rect = GetDisplaySourceRect(current);
	GSRectF src_uv{static_cast<float>(src_rect.left) / static_cast<float>(current->GetWidth()),
		static_cast<float>(src_rect.top) / static_cast<float>(current->GetHeight()),
		static_cast<float>(src_rect.right) / static_cast<float>(current->GetWidth()),
		static_cast<float>(src_rect.bottom) / static_cast<float>(current->GetHeight())};
	const bool is_480p = GetVideoMode() == static_cast<int32_t>(GSVideoMode::SDTV_480P);

	GSRectF draw_rect;
	if (window_width != 0 && window_height != 0)
	{
		// Starts from the parameters of the real window and replaces its size with the requested
		// one, limited to what a signed 32-bit integer holds. Alignment 1 and no flip make the
		// result independent of how the window places its picture.
		GSDrawRectParams p = GetDrawRectParams(*device);
		p.window_width = static_cast<int32_t>(std::min<uint32_t>(window_width, INT32_MAX));
		p.window_height = static_cast<int32_t>(std::min<uint32_t>(window_height, INT32_MAX));
		p.alignment = 1;
		p.flip_y = false;
		p.is_480p = is_480p;
		draw_rect = GSCalculateDrawRect(p, src_rect, current->GetWidth(), current->GetHeight());
	}
	else
	{
		const float tw = static_cast<float>(current->GetWidth());
		const float th = static_cast<float>(current->GetHeight());
		draw_rect = GSRectF{0.0f, 0.0f, tw, th};
		// For a 640 x 448 texture the ratio is about 1.43. At 4:3 the width stays and the height
		// grows to 640 / 1.333 = 480; at 16:9 the height stays and the width grows to about 796.
		if (apply_aspect)
		{
			float ar;
			switch (options.AspectRatio)
			{
				case AspectRatioType::R4_3: ar = 4.0f / 3.0f; break;
				case AspectRatioType::R16_9: ar = 16.0f / 9.0f; break;
				case AspectRatioType::R10_7: ar = 10.0f / 7.0f; break;
				default:
					// The active custom ratio comes first if it is above 0; otherwise 480p uses
					// 3:2 and the other video modes 4:3.
					ar = (GSGetActiveCustomAspectRatio() > 0.0f) ? GSGetActiveCustomAspectRatio() :
																	  (is_480p ? 1.5f : 4.0f / 3.0f);
					break;
			}
			// The picture is only ever stretched, never squeezed.
			if (ar <= tw / th)
				draw_rect = GSRectF{0.0f, 0.0f, tw, tw / ar};
			else
				draw_rect = GSRectF{0.0f, 0.0f, ar * th, th};
		}
	}

	// A picture that no texture can hold (or a nonsensical one) cannot be taken.
	const double max_size = (device->GetMaxTextureSize() > 0) ? device->GetMaxTextureSize() : 16384.0;
	// Written as a negated condition so that a NaN size fails as well. The limit is max_size + 1
	// because the fraction is cut off below: 16384.5 still becomes 16384.
	if (!(draw_rect.Width() >= 1.0f && draw_rect.Height() >= 1.0f && draw_rect.Width() < max_size + 1.0 &&
			draw_rect.Height() < max_size + 1.0))
	{
		return fail();
	}
	const int64_t draw_w = static_cast<int64_t>(draw_rect.Width());
	const int64_t draw_h = static_cast<int64_t>(draw_rect.Height());
	// With borders kept, the output is at least the window's size: a 960 x 720 picture in a 1280 x
	// 720 window gives 1280 x 720. With cropping it is the picture alone.
	const uint32_t out_w = crop_borders ? static_cast<uint32_t>(draw_w) : std::max(static_cast<uint32_t>(draw_w), window_width);
	const uint32_t out_h = crop_borders ? static_cast<uint32_t>(draw_h) : std::max(static_cast<uint32_t>(draw_h), window_height);
	// Checked again because the window size, which can be larger than the picture, may have raised
	// the output beyond the limit.
	if (out_w > max_size || out_h > max_size)
		return fail();

	const GSTexturePtr target =
		device->CreateRenderTarget(static_cast<int>(draw_w), static_cast<int>(draw_h), GSTexture::Format::Color, false);
	std::unique_ptr<GSDownloadTexture> readback = target ?
		device->CreateDownloadTexture(static_cast<uint32_t>(draw_w), static_cast<uint32_t>(draw_h), GSTexture::Format::Color) :
		nullptr;
	if (!target || !readback)
		return fail();

	const GSRectF target_rect{0.0f, 0.0f, static_cast<float>(draw_w), static_cast<float>(draw_h)};
	// Screenshots show the upscaled picture.
	if (options.QelUpscaler != 0)
	{
		// Has to run before the StretchRect below, which makes the picture that is read back.
		device->ApplyQelUpscaler(current, src_rect, src_uv, target_rect, options.QelUpscaler,
			static_cast<float>(options.QelUpscalerSharpness), GetUpscalerDepth());
	}
	device->StretchRect(current, src_uv, target.get(), target_rect, GSConvert::Make(ShaderConvert::TRANSPARENCY_FILTER), true);

	const GSRect whole = target->GetRect();
	// Copy, flush, then map: the pixels can be read only after the device has carried out the
	// copy.
	readback->CopyFromTexture(whole, target.get(), whole, 0, true);
	readback->Flush();
	if (!readback->Map(whole))
		return fail();

	// The picture centred in the output; the borders stay transparent black.
	const size_t off_x = (out_w - static_cast<uint32_t>(draw_w)) / 2;
	// The halves are rounded down, so an odd border has its extra pixel at the right or the
	// bottom: 319 spare columns put 159 on the left and 160 on the right.
	const size_t off_y = (out_h - static_cast<uint32_t>(draw_h)) / 2;
	const size_t row_bytes = static_cast<size_t>(draw_w) * sizeof(uint32_t);
	const uint8_t* map = readback->GetMapPointer();
	const size_t map_pitch = readback->GetMapPitch();
	if (map_pitch == row_bytes && out_w == static_cast<uint32_t>(draw_w) && out_h == static_cast<uint32_t>(draw_h))
	{
		// Without borders the rows are copied as one block, with no fill first.
		const uint32_t* const first = reinterpret_cast<const uint32_t*>(map);
		pixels->assign(first, first + static_cast<size_t>(out_w) * out_h);
	}
	else
	{
		pixels->assign(static_cast<size_t>(out_w) * out_h, 0u);
		for (int64_t y = 0; y < draw_h; y++)
		{
			// Rows are copied one by one, since the mapped memory may have padding after each row
			// (map_pitch) and the output may have borders around it.
			std::memcpy(pixels->data() + (off_y + static_cast<size_t>(y)) * out_w + off_x,
				map + static_cast<size_t>(y) * map_pitch, row_bytes);
		}
	}
	// The mapped pointer is used up to here, so unmapping has to wait until the rows are copied.
	readback->Unmap();

	*width = out_w;
	*height = out_h;
	return true;
}

// --- Snapshot and GS-dump step ------------------------------------------------------------------------

void GSRenderer::ProcessSnapshotRequest(uint32_t field)
{
	GSDevice* const device = g_render_device;
	if (!m_snapshot.empty())
	{
		const KorvuConfig::GSOptions& options = GetOptions();
		GSTexture* const current = device ? device->GetCurrent() : nullptr;
		if (current && options.linear_present_mode == 2 && m_real_width > 0 && m_real_height > 0 &&
			(current->GetWidth() > m_real_width || current->GetHeight() > m_real_height))
		{
			// Back to the internal size before the picture is taken.
			device->ResizeDisplayTarget(m_real_width, m_real_height);
		}

		// Comes before the screenshot and before m_snapshot is cleared, because the dump takes its
		// name from m_snapshot too. A dump already running is not started again.
		if (!m_dump && m_dump_frames != 0)
			StartGSDump();

		TakeScreenshot();
		// Clearing the name lets QueueSnapshot accept the next request. The return then skips the
		// recording step, so a dump started above gets its first vsync on a later call.
		m_snapshot.clear();
		return;
	}

	if (!m_dump)
		return;

	// Stands in for the registers when there are none, so that the dump still receives a complete
	// block.
	static const GSPrivRegSet s_no_registers = {};
	const GSPrivRegSet& regs = m_regs ? *m_regs : s_no_registers;
	// The second argument marks the last vsync. With a count of 1, the first call passes false and
	// lowers the count to 0, and the next one passes true.
	if (m_dump->VSync(static_cast<int>(field), m_dump_frames == 0, regs.bytes))
	{
		Error error;
		const std::string name(Path::GetFileName(m_dump->GetFileName()));
		if (m_dump->Finish(&error))
			ShowMessage("GSDump", fmt::format(fmt::runtime(Translate("Saved GS dump to '{}'.")), name), 5.0f, 0, false);
		else
			ShowMessage("GSDump", fmt::format("Failed to save GS dump to '{}': {}", name, error.GetDescription()), 15.0f,
				ICON_WARNING, true);
		// Releases the finished dump whether or not it was saved, so that a new one can start.
		m_dump.reset();
	}
	else if (m_dump_frames > 0)
	{
		// A negative count records until StopGSDump sets it to 0.
		m_dump_frames--;
	}
}

void GSRenderer::StartGSDump()
{
	const KorvuConfig::GSOptions& options = GetOptions();
	// Has to come before Freeze, so that the state saved below includes what is read back.
	if (options.UserHacks_ReadTCOnClose)
		ReadbackTextureCache();

	GSFreezeData fd{0, nullptr};
	std::vector<uint8_t> state;
	// Freeze is called twice: first with true to learn the size, then with false to fill a buffer
	// of that size. If either call fails, the state stays empty and no dump is started, but the
	// caller still takes its screenshot.
	if (Freeze(&fd, true) == 0 && fd.size > 0)
	{
		state.resize(static_cast<size_t>(fd.size));
		fd.data = state.data();
		if (Freeze(&fd, false) != 0)
			state.clear();
	}
	if (state.empty())
	{
		ShowMessage("GSDump", "Failed to save the GS state for a GS dump.", 15.0f, ICON_WARNING, true);
		return;
	}

	uint32_t thumb_w = 0;
	uint32_t thumb_h = 0;
	std::vector<uint32_t> thumb;
	// A missing thumbnail does not stop the dump: it is then created with a size of 0 x 0 and a
	// null pointer.
	const bool has_thumb =
		SaveMemorySnapshot(DUMP_THUMBNAIL_WIDTH, DUMP_THUMBNAIL_HEIGHT, true, false, &thumb_w, &thumb_h, &thumb);

	static const GSPrivRegSet s_no_registers = {};
	const GSPrivRegSet& regs = m_regs ? *m_regs : s_no_registers;
	const std::string serial = VMHooks::GetDiscSerial();
	const uint32_t crc = VMHooks::GetDiscCRC();
	const uint32_t* thumb_pixels = has_thumb ? thumb.data() : nullptr;
	const char* compression;
	// 0 writes the dump uncompressed, 1 with LZMA, and other values with Zstandard.
	switch (options.GSDumpCompression)
	{
		case 0:
			m_dump = GSDumpBase::CreateUncompressedDump(m_snapshot, serial, crc, thumb_w, thumb_h, thumb_pixels, state,
				regs.bytes);
			compression = "with no compression";
			break;
		case 1:
			m_dump = GSDumpBase::CreateXzDump(m_snapshot, serial, crc, thumb_w, thumb_h, thumb_pixels, state, regs.bytes);
			compression = "with LZMA compression";
			break;
		default:
			m_dump = GSDumpBase::CreateZstDump(m_snapshot, serial, crc, thumb_w, thumb_h, thumb_pixels, state, regs.bytes);
			compression = "with Zstandard compression";
			break;
	}
	if (!m_dump)
		return;

	// The numbered placeholders let a translation put the count, the compression and the name in
	// another order.
	ShowMessage("GSDump",
		fmt::format(fmt::runtime(Translate("Saving {0} GS dump {1} to '{2}'")),
			Translate((m_dump_frames == 1) ? "single frame" : "multi-frame"), Translate(compression),
			Path::GetFileName(m_dump->GetFileName())),
		5.0f, 0, false);
}

void GSRenderer::TakeScreenshot()
{
	const KorvuConfig::GSOptions& options = GetOptions();
	GSDevice* const device = g_render_device;

	const std::string file = fmt::format("{}.{}", m_snapshot, GetScreenshotExtension(options.ScreenshotFormat));
	// Contains the file name, so that screenshots still being saved do not share one message.
	const std::string key = fmt::format("GSScreenshot_{}", file);

	// A picture that cannot be made fails a frame the run asked for, with the reason.
	auto cannot_make = [&](const char* reason) {
		ShowMessage("GSScreenshot", Translate("Failed to render/download screenshot."), 15.0f, ICON_CAMERA, true);
		// A screenshot under a generated name ends with the message above; one named by its caller
		// also fails the run.
		if (s_snapshot_required)
			ReportScreenshotFailure(key, file, true, reason);
	};

	if (GSGetRendererType() == GSRendererType::Null)
	{
		cannot_make("The null renderer draws no picture; choose another renderer to write frames.");
		return;
	}
	if (!device)
	{
		cannot_make("There is no graphics device to render the picture on.");
		return;
	}

	// A display that shows nothing (both read circuits off, or nothing to read) is a black picture
	// of the video mode's size, as on the screen.
	GSTexture* source = device->GetCurrent();
	// Owns the black picture until the function returns; source is only a plain pointer to it.
	GSTexturePtr blank;
	if (!source)
	{
		const GSPCRTCDisplays::ModeRow mode = GSPCRTCDisplays::GetModeRow(m_pcrtc.video_mode, options.pcrtc_overscan);
		// An interlaced or field-offset display, or deinterlace mode 1, shows two fields' worth of
		// lines, so a mode height of 224 gives a picture of 448 lines.
		const bool doubled = m_pcrtc.interlaced || m_pcrtc.field_offset || options.deinterlace_mode == 1;
		blank = device->CreateRenderTarget(mode.width, doubled ? mode.height * 2 : mode.height, GSTexture::Format::Color, true);
		source = blank.get();
	}

	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint32_t> pixels;
	// Size 0 fits the picture to the window. The other sizes pass 0 x 0 and so start from the
	// texture's own size, with the aspect ratio applied unless the setting is 2. Borders are
	// cropped in each case.
	const bool window_size = options.ScreenshotSize == 0;
	if (!source ||
		!SaveTextureSnapshot(source, window_size ? static_cast<uint32_t>(device->GetWindowWidth()) : 0,
			window_size ? static_cast<uint32_t>(device->GetWindowHeight()) : 0, options.ScreenshotSize != 2, true,
			&width, &height, &pixels))
	{
		cannot_make("The picture could not be rendered or read back from the graphics device.");
		return;
	}

	auto job = std::make_unique<ScreenshotSaveJob>();
	job->file = file;
	job->key = key;
	job->width = width;
	job->height = height;
	job->pixels = std::move(pixels);
	job->quality = options.ScreenshotQuality;
	// Copied into the job because the flag belongs to the GS thread and the next request may
	// change it while this file is still being written.
	job->required = s_snapshot_required;
	if (!VMHooks::IsRunner())
	{
		ShowMessage(job->key,
			fmt::format(fmt::runtime(Translate("Saving screenshot to '{}'.")), Path::GetFileName(job->file)), 60.0f,
			ICON_CAMERA, false);
	}

	// Start takes the job over, so the flag is read before the call for use in the failure report.
	const bool required = job->required;
	if (!s_screenshot_threads.Start(std::move(job)))
		ReportScreenshotFailure(key, file, required, "No thread could be started to write it.");
}

// Returns once no saving thread is left in the list, including threads started while it waits.
void GSJoinSnapshotThreads()
{
	s_screenshot_threads.JoinAll();
}

bool GSSaveScreenshotImage(const std::string& path, uint32_t width, uint32_t height, std::vector<uint32_t> pixels,
	int32_t quality, Error* error)
{
	// The product is computed as size_t, because a 32-bit one could wrap: 65536 x 65536 would
	// become 0 and let any buffer pass.
	if (width == 0 || height == 0 || pixels.size() < static_cast<size_t>(width) * height)
	{
		Error::SetString(error, "The picture is empty.");
		return false;
	}

	// Drops pixels beyond the picture, so the image receives exactly width * height values.
	pixels.resize(static_cast<size_t>(width) * height);
	const RGBA8Image image(width, height, std::move(pixels));

	// The format follows the final name; the file gets that name only once it is written whole, so
	// a stop at any moment (a second Ctrl-C) leaves no partial or temporary file behind.
	std::string pending;
	FileSystem::ManagedCFilePtr fp = FileSystem::CreatePendingFile(path, &pending, error);
	if (!fp)
		return false;
	// Cleared first, so that a value left by an earlier call is not reported as the reason when
	// the encoder itself fails.
	errno = 0;
	if (!image.SaveToStream(path, fp.get(), quality))
	{
		// Saved before anything else runs, since later calls may overwrite errno.
		const int saved = errno;
		if (saved != 0)
			Error::SetErrno(error, saved);
		else
			Error::SetString(error, "The image could not be encoded.");
		FileSystem::DiscardPendingFile(std::move(fp), pending);
		return false;
	}
	return FileSystem::CommitPendingFile(std::move(fp), path, pending, error);
}

// --- Generated file names -----------------------------------------------------------------------------

std::string GSFormatCaptureFileName(std::string_view title, std::string_view serial, std::time_t now)
{
	std::string name;
	if (!title.empty())
	{
		name = Path::MakeSafeFileName(title);
		// With a ten-byte serial, the longest name is 219 + 1 + 10 + 1 + 14 digits + "_(2)" +
		// ".webp" = 254 bytes, within the usual limit of 255.
		TruncateUTF8(name, MAX_TITLE_BYTES);
	}
	if (!serial.empty())
	{
		name += '_';
		name += Path::MakeSafeFileName(serial);
	}

	struct tm local = {};
	// Holds the 14 digits of year, month, day, hour, minute and second plus the terminating zero.
	// If the time cannot be converted or does not fit, the name goes out without it.
	char time_text[16];
	if (!localtime_r(&now, &local) || std::strftime(time_text, sizeof(time_text), "%Y%m%d%H%M%S", &local) == 0)
		return name;

	// Covers the comparison, the counter and the stored time together, so two threads asking
	// within the same second get different numbers.
	std::unique_lock lock(s_capture_name_mutex);
	name += '_';
	// The names of one second end in the bare time, then "_(2)", "_(3)" and so on. The title plays
	// no part in this, so the number also rises when the title changes within the second.
	if (now == s_last_screenshot_time)
	{
		name += fmt::format("{0}_({1})", time_text, s_screenshot_name_counter);
		s_screenshot_name_counter++;
	}
	else
	{
		name += time_text;
		s_screenshot_name_counter = 2;
	}
	s_last_screenshot_time = now;
	return name;
}

std::string GenerateCaptureFileName()
{
	return GSFormatCaptureFileName(VMHooks::GetTitle(PreferEnglishTitle()), VMHooks::GetDiscSerial(),
		std::time(nullptr));
}

std::string GetScreenshotBasePath()
{
	return GetCaptureBasePath(EmuFolders::Snapshots, GSGetOptions().OrganizeScreenshotsByGame);
}

std::string GetVideoCaptureBasePath()
{
	return GetCaptureBasePath(EmuFolders::Videos, GSGetOptions().OrganizeVideoCaptureByGame);
}

// --- OXLE schedule ----------------------------------------------------------------------------------

GSOXLESchedule GSOXLESchedule::FromOptions(const GSOptions::EnvironmentOptions& environment)
{
	GSOXLESchedule schedule;
	schedule.capture_path = environment.Capture;
	schedule.capture_from = environment.CaptureFrom;
	schedule.capture_frames = environment.CaptureFrames;
	schedule.exit_frame = environment.ExitFrame;
	schedule.shot_frames = ParseShotFrames(environment.ShotFrames);
	return schedule;
}

// Reads a comma-separated list of frame numbers, keeping order and duplicates. Items that do not
// start with a digit are skipped and text after the digits is ignored: "10,x,30a" gives 10 and 30.
std::vector<uint64_t> GSOXLESchedule::ParseShotFrames(std::string_view list)
{
	std::vector<uint64_t> frames;
	while (!list.empty())
	{
		const size_t comma = list.find(',');
		const std::string_view item = list.substr(0, comma);
		list = (comma == std::string_view::npos) ? std::string_view() : list.substr(comma + 1);

		// isdigit needs an unsigned char value, as a negative char would be undefined behaviour.
		if (item.empty() || !std::isdigit(static_cast<unsigned char>(item.front())))
			continue;
		uint64_t value = 0;
		bool fits = true;
		for (size_t i = 0; i < item.size() && std::isdigit(static_cast<unsigned char>(item[i])); i++)
		{
			const uint64_t digit = static_cast<uint64_t>(item[i] - '0');
			// Tests for overflow before multiplying. UINT64_MAX ends in 15, so 1844674407370955161
			// may still take a 5, while a 6 makes the right side 1844674407370955160 and the whole
			// item is dropped.
			if (value > (UINT64_MAX - digit) / 10)
			{
				fits = false;
				break;
			}
			value = value * 10 + digit;
		}
		if (fits)
			frames.push_back(value);
	}
	return frames;
}

GSSize GSOXLESchedule::ParseCaptureSize(const char* value)
{
	int width = 0;
	int height = 0;
	// Both numbers must be present and positive, otherwise 1920 x 1080 is used: "1280x720" is
	// taken as it is, "1280" is not. The caller can therefore divide by the height.
	if (!value || std::sscanf(value, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
		return GSSize{1920, 1080};
	return GSSize{width, height};
}

GSOXLESchedule::Actions GSOXLESchedule::Advance()
{
	Actions actions;
	// Returns the number of the current vsync and counts on, so Advance must be called exactly
	// once per vsync.
	actions.vsync = vsync_counter++;
	if (!capture_path.empty())
	{
		// A start at 60 with 120 frames stops at 180, so vsyncs 60 to 179 are captured. With 0
		// frames both tests match the same vsync and the start wins, so no stop follows.
		if (actions.vsync == capture_from)
			actions.start_capture = true;
		else if (actions.vsync == capture_from + capture_frames)
			actions.stop_capture = true;
	}
	// A frame listed twice is counted twice.
	actions.screenshots = static_cast<uint32_t>(std::count(shot_frames.begin(), shot_frames.end(), actions.vsync));
	// An exit frame of 0 means that the schedule does not end the run.
	actions.exit = exit_frame != 0 && exit_frame == actions.vsync;
	return actions;
}

void GSRenderer::RunOXLESchedule()
{
	// The schedule is read once and kept, so later changes to its options have no effect. The
	// capture size and the screenshot folder are read only when they are used.
	if (!s_oxle_schedule.has_value())
		s_oxle_schedule = GSOXLESchedule::FromOptions(GetOptions().Environment);

	GSOXLESchedule& schedule = *s_oxle_schedule;
	const GSOXLESchedule::Actions actions = schedule.Advance();
	const unsigned long long n = actions.vsync;
	if (actions.start_capture)
	{
		const GSSize size = GSOXLESchedule::ParseCaptureSize(GetOptions().Environment.CaptureSize.c_str());
		const bool started = GSCapture::BeginCapture(GSCapture::NTSC_FRAME_RATE, size,
			static_cast<float>(size.width) / static_cast<float>(size.height), schedule.capture_path);
		Console::WriteLn("(Tessaloom) capture to '%s' at vsync %llu: %s", schedule.capture_path.c_str(), n,
			started ? "started" : "FAILED");
	}
	else if (actions.stop_capture)
	{
		GSCapture::EndCapture();
		Console::WriteLn("(Tessaloom) capture finished at vsync %llu.", n);
	}

	for (uint32_t i = 0; i < actions.screenshots; i++)
	{
		const std::string& dir = GetOptions().Environment.ShotDir;
		const std::string folder = !dir.empty() ? dir : EmuFolders::Snapshots;
		// The ".png" ending makes QueueSnapshot treat the name as required, so a failed write
		// fails the run. If the frame is listed more than once, the repeated requests are dropped
		// while the first is waiting.
		QueueSnapshot(Path::Combine(folder, fmt::format("frame_{}.png", n)), 0);
	}

	if (actions.exit)
		Host::RequestVMShutdown(false, false, false);
}

// --- Per-frame debugging dumps ------------------------------------------------------------------------

std::string GSFormatPrivRegDump(const GSPrivRegSet& regs)
{
	using namespace GSDisplayRegs;
	// Takes a register value, the number of the first bit and the number of bits, for fields that
	// have no accessor of their own.
	const auto bits = [](uint64_t v, uint32_t first, uint32_t count) { return Bits(v, first, count); };
	const auto low = [](uint64_t v) { return static_cast<uint32_t>(v); };
	const auto high = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };

	const uint64_t pmode = regs.Get64(PMODE);
	std::string text;
	for (int i = 0; i < 2; i++)
	{
		// A circuit that is switched off gets no lines. The printed numbers start at 0 while the
		// register names start at 1, so DISPFB0 shows DISPFB1.
		if (!(i == 0 ? EN1(pmode) : EN2(pmode)))
			continue;
		const uint64_t dispfb = regs.Get64(i == 0 ? DISPFB1 : DISPFB2);
		const uint64_t display = regs.Get64(i == 0 ? DISPLAY1 : DISPLAY2);
		// FBP is multiplied by 32 to print a block address: an FBP of 70 is shown as 0x008c0.
		text += fmt::format("DISPFB{}: {{ BP: 0x{:05x}, BW: {}, PSM: {}, DBX: {}, DBY: {} }}\n", i, FBP(dispfb) * 32,
			FBW(dispfb), PSM(dispfb), DBX(dispfb), DBY(dispfb));
		text += fmt::format("DISPLAY{}: {{ DX: {}, DY: {}, DW: {}, DH: {}, MAGH: {}, MAGV: {} }}\n", i, DX(display),
			DY(display), DW(display), DH(display), MAGH(display), MAGV(display));
	}

	text += fmt::format("PMODE: {{ EN1: {}, EN2: {}, CRTMD: {}, MMOD: {}, AMOD: {}, SLBG: {}, ALP: {} }}\n", EN1(pmode),
		EN2(pmode), bits(pmode, 2, 3), MMOD(pmode), AMOD(pmode), SLBG(pmode), ALP(pmode));

	const uint64_t smode1 = regs.Get64(SMODE1);
	// The fields are printed in alphabetical order and not in bit order, so each argument must
	// stay at the position of its label. Some lie at bit 32 and above, which is why the whole
	// 64-bit value is passed.
	text += fmt::format("SMODE1: {{ CLKSEL: {}, CMOD: {}, EX: {}, GCONT: {}, LC: {}, NVCK: {}, PCK2: {}, PEHS: {}, "
						"PEVS: {}, PHS: {}, PRST: {}, PVS: {}, RC: {}, SINT: {}, SLCK: {}, SLCK2: {}, SPML: {}, "
						"T1248: {}, VCKSEL: {}, VHP: {}, XPCK: {} }}\n",
		bits(smode1, 30, 2), bits(smode1, 13, 2), bits(smode1, 15, 1), bits(smode1, 25, 1), bits(smode1, 3, 7),
		bits(smode1, 32, 1), bits(smode1, 19, 2), bits(smode1, 28, 1), bits(smode1, 29, 1), bits(smode1, 26, 1),
		bits(smode1, 16, 1), bits(smode1, 27, 1), bits(smode1, 0, 3), bits(smode1, 17, 1), bits(smode1, 12, 1),
		bits(smode1, 33, 1), bits(smode1, 21, 4), bits(smode1, 10, 2), bits(smode1, 34, 2), bits(smode1, 36, 1),
		bits(smode1, 18, 1));

	const uint64_t smode2 = regs.Get64(SMODE2);
	text += fmt::format("SMODE2: {{ INT: {}, FFMD: {}, DPMS: {} }}\n", INT(smode2), FFMD(smode2), bits(smode2, 2, 2));

	// Offsets into the register set, used in the same way as the named registers.
	constexpr size_t SRFSH = 0x030;
	constexpr size_t SYNCH1 = 0x040;
	constexpr size_t SYNCH2 = 0x050;
	const uint64_t srfsh = regs.Get64(SRFSH);
	const uint64_t synch1 = regs.Get64(SYNCH1);
	const uint64_t synch2 = regs.Get64(SYNCH2);
	text += fmt::format("SRFSH: {{ U32_0: 0x{:08x}, U32_1: 0x{:08x} }}\n", low(srfsh), high(srfsh));
	text += fmt::format("SYNCH1: {{ U32_0: 0x{:08x}, U32_1: 0x{:08x} }}\n", low(synch1), high(synch1));
	text += fmt::format("SYNCH2: {{ U32_0: 0x{:08x}, U32_1: 0x{:08x} }}\n", low(synch2), high(synch2));

	const uint64_t syncv = regs.Get64(SYNCV);
	text += fmt::format("SYNCV: {{ VBP: {}, VBPE: {}, VDP: {}, VFP: {}, VFPE: {}, VS: {} }}\n", bits(syncv, 20, 12),
		bits(syncv, 32, 10), bits(syncv, 42, 11), bits(syncv, 0, 10), bits(syncv, 10, 10), bits(syncv, 53, 11));

	const uint64_t csr = regs.Get64(GSPrivRegSet::CSR_OFFSET);
	text += fmt::format("CSR: {{ U32_0: 0x{:08x}, U32_1: 0x{:08x} }}\n", low(csr), high(csr));

	const uint64_t bgcolor = regs.Get64(BGCOLOR);
	text += fmt::format("BGCOLOR: {{ B: {}, G: {}, R: {} }}\n", bits(bgcolor, 16, 8), bits(bgcolor, 8, 8),
		bits(bgcolor, 0, 8));

	const uint64_t extbuf = regs.Get64(EXTBUF);
	text += fmt::format("EXTBUF: {{ BP: 0x{:05x}, BW: {}, FBIN: {}, WFFMD: {}, EMODA: {}, EMODC: {}, WDX: {}, WDY: {} }}\n",
		bits(extbuf, 0, 14), bits(extbuf, 14, 6), FBIN(extbuf), WFFMD(extbuf), bits(extbuf, 23, 2), bits(extbuf, 25, 2),
		WDX(extbuf), WDY(extbuf));

	const uint64_t extdata = regs.Get64(EXTDATA);
	text += fmt::format("EXTDATA: {{ SX: {}, SY: {}, SMPH: {}, SMPV: {}, WW: {}, WH: {} }}\n", bits(extdata, 0, 12),
		bits(extdata, 12, 11), SMPH(extdata), SMPV(extdata), WW(extdata), WH(extdata));

	text += fmt::format("EXTWRITE: {{ EN: {} }}\n", WRITE(regs.Get64(EXTWRITE)));
	return text;
}

void GSRenderer::SaveDrawDump(GSTexture* texture, const std::string& path)
{
	Error error;
	// A failure is reported and not returned, so the caller carries on.
	if (!texture->Save(path, &error))
		GSReportDrawDumpFailure(error);
}

void GSRenderer::DumpFrameDebugInfo()
{
	const KorvuConfig::GSOptions& options = GetOptions();
	// The casts to long long match the %lld in the file names below.
	const long long s = s_n;
	const long long f = g_perfmon.GetFrame();

	if (options.SaveInfo)
	{
		if (m_regs)
		{
			const std::string text = GSFormatPrivRegDump(*m_regs);
			const std::string path = GetDrawDumpPath("%05lld_f%05lld_vsync_gs_reg.txt", s, f);
			if (!FileSystem::WriteBinaryFile(path, text.data(), text.size()))
			{
				Error error;
				error.SetErrno(fmt::format("'{}': ", path), errno);
				GSReportDrawDumpFailure(error);
			}
		}
		DumpDrawInfo(false, false, true);
	}

	if (options.SaveTransferImages)
		DumpTransferImages();

	if (options.SaveFrameStats)
	{
		// m_perfmon_frame holds the counters as they were at the previous dump. It is turned into
		// the difference for writing, then set to the current counters as the base for the next
		// frame; without that last step, the next difference would be taken from a difference.
		m_perfmon_frame = g_perfmon.Difference(m_perfmon_frame);
		m_perfmon_frame.Dump(GetDrawDumpPath("%05lld_f%05lld_frame_stats.txt", s, f), GSIsHardwareRenderer());
		m_perfmon_frame = g_perfmon;
	}
}
