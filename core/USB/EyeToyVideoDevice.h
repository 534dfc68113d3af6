// The camera's host video source. A source delivers captured pictures (24-bit R, G, B rows, top
// row first) on whatever thread it captures on; the base class converts each into the wire format
// the camera was opened with (MPEG, JPEG or greyscale blocks) and keeps the newest result in its
// locked frame store, from which the camera's CPU-thread code takes it once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace usb_eyetoy
{
	enum FrameFormat : int32_t
	{
		format_mpeg = 0,
		format_jpeg = 1,
		format_grey_blocks = 2,
	};

	// The largest encoded frame the store keeps.
	inline constexpr size_t FRAME_STORE_SIZE = 614400;
	// The greyscale-block frame: 8 rows of 10 blocks of 8 x 8 samples.
	inline constexpr size_t GREY_BLOCK_FRAME_SIZE = 5120;
	// The JPEG quality of captured and placeholder frames.
	inline constexpr int FRAME_JPEG_QUALITY = 80;

	class VideoDevice
	{
	public:
		virtual ~VideoDevice();

		// Starts capture at the given size and format; 0 on success, -1 on failure (logged). A
		// placeholder picture is stored first, so that the camera has a frame to send at once.
		virtual int Open(int width, int height, FrameFormat format, int mirror) = 0;
		// Stops capture; always 0.
		virtual int Close() = 0;
		// Copies the newest frame (at most `capacity` bytes) and empties the store; 0 when no frame
		// arrived since the last call.
		virtual int TakeFrame(uint8_t* dest, size_t capacity);
		// Whether MPEG frames read each row right to left.
		virtual void SetMirrored(bool state);
		virtual int Reset();

		void SetDeviceName(std::string name);
		const std::string& GetDeviceName() const;

		// Converts and stores one picture of width x height pixels (`length` bytes, rows packed).
		// Pictures of another size than the one opened are scaled to it; a buffer shorter than the
		// size it claims is dropped. Any thread.
		void StorePicture(const uint8_t* rgb, size_t length, int width, int height);

	protected:
		VideoDevice();

		// Open's first steps: the capture parameters and the placeholder picture.
		void BeginCapture(int width, int height, FrameFormat format, bool mirror);

		std::string m_device_name;

	private:
		struct CaptureParameters
		{
			int width = 0;
			int height = 0;
			FrameFormat format = format_mpeg;
		};

		CaptureParameters GetParameters();
		// Encodes a picture of the opened size in the opened format; false when it cannot be stored.
		bool Encode(const CaptureParameters& params, const uint8_t* rgb, bool mirror, std::vector<uint8_t>* out);
		void Store(const std::vector<uint8_t>& frame);

		std::mutex m_params_mutex;
		CaptureParameters m_params;
		std::atomic<bool> m_mirror{false};
		// One drop message per kind and per Open, not one per frame.
		std::atomic<bool> m_reported_short{false};
		std::atomic<bool> m_reported_large{false};

		std::mutex m_store_mutex;
		std::unique_ptr<uint8_t[]> m_store;
		size_t m_store_length = 0;
	};

	// The placeholder pictures of Open: the colour test picture (R, G, B rows) and the greyscale
	// ramp of the block format.
	std::vector<uint8_t> MakeColourTestPicture(int width, int height);
	std::vector<uint8_t> MakeGreyRamp();
	// The greyscale-block frame of a picture of the given size.
	std::vector<uint8_t> ConvertToGreyBlocks(const uint8_t* rgb, int width, int height);
} // namespace usb_eyetoy
