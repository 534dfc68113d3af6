// The camera's host video source: capture parameters, the frame converter and the frame store.

#include "core/USB/EyeToyVideoDevice.h"

#include "core/USB/EyeToyIpuEncoder.h"
#include "core/USB/EyeToyJpegEncoder.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace usb_eyetoy
{
	namespace
	{
		// Nearest-neighbour copy of a picture at another size.
		std::vector<uint8_t> VideoScalePicture(const uint8_t* rgb, int src_width, int src_height, int width, int height)
		{
			// Needs positive sizes on both sides, which StorePicture checks before it calls.
			std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
			for (int y = 0; y < height; y++)
			{
				// Rounding down keeps the source row below src_height: scaling 240 rows to 480,
				// row 479 reads row 239. The 64-bit product keeps large sizes from overflowing.
				const int sy = static_cast<int>(static_cast<int64_t>(y) * src_height / height);
				const uint8_t* src_row = rgb + static_cast<size_t>(sy) * src_width * 3;
				uint8_t* dst = out.data() + static_cast<size_t>(y) * width * 3;
				for (int x = 0; x < width; x++)
				{
					const int sx = static_cast<int>(static_cast<int64_t>(x) * src_width / width);
					std::memcpy(dst + x * 3, src_row + static_cast<size_t>(sx) * 3, 3);
				}
			}
			return out;
		}
	} // namespace

	// Red and blue grow from top to bottom and green from left to right. With a height of 480, the
	// last row gets 479 * 255 / 480 = 254. A zero or negative size gives an empty vector, and the
	// divisions are never reached.
	std::vector<uint8_t> MakeColourTestPicture(int width, int height)
	{
		std::vector<uint8_t> rgb(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 3);
		for (int i = 0; i < height; i++)
		{
			for (int j = 0; j < width; j++)
			{
				uint8_t* p = rgb.data() + (static_cast<size_t>(i) * width + j) * 3;
				p[0] = static_cast<uint8_t>(i * 255 / height);
				p[1] = static_cast<uint8_t>(j * 255 / width);
				p[2] = static_cast<uint8_t>(i * 255 / height);
			}
		}
		return rgb;
	}

	// Fills the frame as 64 runs of 80 equal bytes. The first run would be 0 and is raised to 1,
	// the same minimum ConvertToGreyBlocks keeps; the next is 3 and the last 63 * 255 / 80 = 200.
	std::vector<uint8_t> MakeGreyRamp()
	{
		std::vector<uint8_t> ramp(GREY_BLOCK_FRAME_SIZE);
		for (int r = 0; r < 64; r++)
		{
			const uint8_t value = (r == 0) ? 1 : static_cast<uint8_t>(r * 255 / 80);
			std::memset(ramp.data() + r * 80, value, 80);
		}
		return ramp;
	}

	// Samples every fourth pixel of every fourth row, without averaging, and writes the samples
	// block by block instead of row by row. The grid covers 320 x 256 source pixels from the top
	// left corner; whatever lies beyond it is ignored.
	std::vector<uint8_t> ConvertToGreyBlocks(const uint8_t* rgb, int width, int height)
	{
		std::vector<uint8_t> out(GREY_BLOCK_FRAME_SIZE);
		size_t pos = 0;
		for (int m = 0; m < 8; m++)
		{
			for (int n = 0; n < 10; n++)
			{
				for (int y = 0; y < 8; y++)
				{
					// For block row 1, block column 2, sample row 2 and sample column 3, the
					// source is row 40, column 76, and the output index is 12 * 64 + 2 * 8 + 3 =
					// 787.
					const int row = 4 * (8 * m + y);
					for (int x = 0; x < 8; x++)
					{
						const int column = 4 * (8 * n + x);
						// Samples outside the picture keep the value 1. In a 240-row picture these
						// are the last four sample rows, whose source rows start at 240.
						uint8_t value = 1;
						if (row < height && column < width)
						{
							const uint8_t* p = rgb + (static_cast<size_t>(row) * width + column) * 3;
							const int grey = static_cast<int>(0.114 * p[2] + 0.299 * p[0] + 0.587 * p[1]);
							value = static_cast<uint8_t>(grey < 2 ? 1 : grey);
						}
						out[pos++] = value;
					}
				}
			}
		}
		return out;
	}

	VideoDevice::VideoDevice()
		: m_store(std::make_unique<uint8_t[]>(FRAME_STORE_SIZE))
	{
	}

	VideoDevice::~VideoDevice() = default;

	// The store is emptied even when the frame was cut: with 5000 bytes stored and room for 4096,
	// the other 904 are gone. The lock keeps Store from replacing the frame during the copy.
	int VideoDevice::TakeFrame(uint8_t* dest, size_t capacity)
	{
		std::lock_guard<std::mutex> lock(m_store_mutex);
		const size_t n = std::min(capacity, m_store_length);
		if (n > 0)
			std::memcpy(dest, m_store.get(), n);
		m_store_length = 0;
		return static_cast<int>(n);
	}

	// The flag stands alone and guards no other data, so relaxed ordering is enough. The change
	// takes effect with the next picture converted.
	void VideoDevice::SetMirrored(bool state)
	{
		m_mirror.store(state, std::memory_order_relaxed);
	}

	int VideoDevice::Reset()
	{
		return 0;
	}

	void VideoDevice::SetDeviceName(std::string name)
	{
		m_device_name = std::move(name);
	}

	// The reference is to the member itself, so it follows later SetDeviceName calls and must not
	// outlive the device.
	const std::string& VideoDevice::GetDeviceName() const
	{
		return m_device_name;
	}

	// Hands out a copy, so that a conversion works with one consistent size and format throughout.
	VideoDevice::CaptureParameters VideoDevice::GetParameters()
	{
		std::lock_guard<std::mutex> lock(m_params_mutex);
		return m_params;
	}

	void VideoDevice::BeginCapture(int width, int height, FrameFormat format, bool mirror)
	{
		{
			// This lock has its own scope because GetParameters below takes the same mutex, which
			// isn't recursive; holding it until then would deadlock.
			std::lock_guard<std::mutex> lock(m_params_mutex);
			m_params.width = std::max(width, 0);
			m_params.height = std::max(height, 0);
			m_params.format = format;
		}
		m_mirror.store(mirror, std::memory_order_relaxed);
		// Both flags are cleared so that a new capture can report its first dropped picture again.
		m_reported_short.store(false, std::memory_order_relaxed);
		m_reported_large.store(false, std::memory_order_relaxed);

		const CaptureParameters params = GetParameters();
		std::vector<uint8_t> frame;
		if (params.format == format_grey_blocks)
		{
			frame = MakeGreyRamp();
		}
		else
		{
			const std::vector<uint8_t> picture = MakeColourTestPicture(params.width, params.height);
			// The test picture is never mirrored.
			if (!Encode(params, picture.data(), false, &frame))
				return;
		}
		Store(frame);
	}

	// The mirror flag reaches the MPEG encoder alone; the other two formats ignore it. A false
	// result tells the caller to leave the store as it is, while a true result may carry an empty
	// frame.
	bool VideoDevice::Encode(const CaptureParameters& params, const uint8_t* rgb, bool mirror, std::vector<uint8_t>* out)
	{
		switch (params.format)
		{
			case format_mpeg:
			{
				// The stream may take as many bytes as the picture has, and the header of an empty
				// picture at least.
				out->resize(std::max(static_cast<size_t>(params.width) * params.height * 3, IPU_STREAM_MIN_SIZE));
				size_t written = 0;
				if (!EncodeIpuStream(out->data(), out->size(), rgb, params.width, params.height, IpuPixelLayout::RGB,
						mirror, false, &written))
				{
					if (!m_reported_large.exchange(true, std::memory_order_relaxed))
					{
						Console::WarningFmt("Camera: a {}x{} MPEG frame does not fit in {} bytes, dropped", params.width,
							params.height, out->size());
					}
					return false;
				}
				// The buffer was sized for the worst case allowed, so it is cut to the bytes
				// really written before its size is used as the frame length.
				out->resize(written);
				return true;
			}

			case format_jpeg:
				// A failed encoding stores an empty frame.
				if (!EncodeJpeg(out, rgb, params.width, params.height, FRAME_JPEG_QUALITY))
					out->clear();
				return true;

			case format_grey_blocks:
			default:
				*out = ConvertToGreyBlocks(rgb, params.width, params.height);
				return true;
		}
	}

	// A frame that is too large is dropped and the previous one stays available. Otherwise the new
	// frame replaces the old, whether or not that was taken; an empty frame makes TakeFrame return
	// 0.
	void VideoDevice::Store(const std::vector<uint8_t>& frame)
	{
		if (frame.size() > FRAME_STORE_SIZE)
		{
			if (!m_reported_large.exchange(true, std::memory_order_relaxed))
				Console::WarningFmt("Camera: an encoded frame of {} bytes exceeds the {}-byte frame store, dropped", frame.size(),
					FRAME_STORE_SIZE);
			return;
		}
		std::lock_guard<std::mutex> lock(m_store_mutex);
		if (!frame.empty())
			std::memcpy(m_store.get(), frame.data(), frame.size());
		m_store_length = frame.size();
	}

	void VideoDevice::StorePicture(const uint8_t* rgb, size_t length, int width, int height)
	{
		const CaptureParameters params = GetParameters();
		// Negative sizes count as 0 here, so they can't turn into a huge unsigned product; the
		// test below then rejects them.
		const size_t needed = static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 3;
		if (width <= 0 || height <= 0 || length < needed)
		{
			if (!m_reported_short.exchange(true, std::memory_order_relaxed))
			{
				Console::WarningFmt("Camera: a captured picture of {} bytes is shorter than {}x{}x3, dropped", length, width,
					height);
			}
			return;
		}

		std::vector<uint8_t> scaled;
		// When the opened size is zero in either direction there is nothing to scale to, and the
		// scaler would return no pixels.
		if ((width != params.width || height != params.height) && params.width > 0 && params.height > 0)
		{
			scaled = VideoScalePicture(rgb, width, height, params.width, params.height);
			// From here on rgb points into scaled, which is declared outside this block so that it
			// lives until Encode has finished.
			rgb = scaled.data();
		}

		std::vector<uint8_t> frame;
		if (Encode(params, rgb, m_mirror.load(std::memory_order_relaxed), &frame))
			Store(frame);
	}
} // namespace usb_eyetoy
