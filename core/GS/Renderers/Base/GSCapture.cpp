/*
 * Records the rendered picture and the sound to a media file with FFmpeg, whose libraries are
 * opened by name when a capture first needs them. Each delivered picture is copied into one of six
 * ring slots, mapped a few deliveries later and then scaled, encoded and written by an encoder
 * thread. Sound passes through a separate ring of stereo floats, which that thread drains up to
 * the time of each video slot. One mutex guards the slots and the start and end of a capture. The
 * encoder thread only flags an error; a later delivery, start or end call then tears the capture
 * down.
 */
#include "core/GS/Renderers/Base/GSCapture.h"

#include "common/Console.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/RunFailure.h"
#include "core/VMHooks.h"
#include "core/GS/Renderers/Common/GSDevice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/hwcontext.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

// Every FFmpeg function used, by library (loaded by name at run time).
#define VISIT_AVCODEC_IMPORTS(X) \
	X(avcodec_find_encoder_by_name) \
	X(avcodec_find_encoder) \
	X(avcodec_alloc_context3) \
	X(avcodec_open2) \
	X(avcodec_free_context) \
	X(avcodec_send_frame) \
	X(avcodec_receive_packet) \
	X(avcodec_parameters_from_context) \
	X(avcodec_get_hw_config) \
	X(av_codec_iterate) \
	X(av_packet_alloc) \
	X(av_packet_free) \
	X(av_packet_rescale_ts) \
	X(av_packet_unref)

#define VISIT_AVFORMAT_IMPORTS(X) \
	X(avformat_alloc_output_context2) \
	X(avformat_new_stream) \
	X(avformat_write_header) \
	X(av_guess_format) \
	X(av_interleaved_write_frame) \
	X(av_write_trailer) \
	X(avformat_free_context) \
	X(avformat_query_codec) \
	X(avio_open) \
	X(avio_closep)

#define VISIT_AVUTIL_IMPORTS(X) \
	X(av_channel_layout_default) \
	X(av_channel_layout_copy) \
	X(av_opt_set_chlayout) \
	X(av_frame_alloc) \
	X(av_frame_get_buffer) \
	X(av_frame_free) \
	X(av_frame_make_writable) \
	X(av_strerror) \
	X(av_reduce) \
	X(av_dict_parse_string) \
	X(av_dict_get) \
	X(av_dict_free) \
	X(av_opt_set_int) \
	X(av_opt_set_sample_fmt) \
	X(av_compare_ts) \
	X(av_get_bytes_per_sample) \
	X(av_sample_fmt_is_planar) \
	X(av_d2q) \
	X(av_hwdevice_get_type_name) \
	X(av_hwdevice_ctx_create) \
	X(av_hwframe_ctx_alloc) \
	X(av_hwframe_ctx_init) \
	X(av_hwframe_transfer_data) \
	X(av_hwframe_get_buffer) \
	X(av_buffer_ref) \
	X(av_buffer_unref) \
	X(av_get_pix_fmt_name)

#define VISIT_SWSCALE_IMPORTS(X) \
	X(sws_getCachedContext) \
	X(sws_scale) \
	X(sws_freeContext)

#define VISIT_SWRESAMPLE_IMPORTS(X) \
	X(swr_alloc) \
	X(swr_init) \
	X(swr_free) \
	X(swr_convert) \
	X(swr_next_pts)

namespace
{
	struct LibraryName
	{
		const char* name;
		int major;
	};

	// The versions of the FFmpeg release the build's headers come from, as base name and major
	// version in loading order: the libraries must match them.
	constexpr std::array<LibraryName, 5> LIBRARY_NAMES = {{
		{"avutil", LIBAVUTIL_VERSION_MAJOR},
		{"avcodec", LIBAVCODEC_VERSION_MAJOR},
		{"avformat", LIBAVFORMAT_VERSION_MAJOR},
		{"swscale", LIBSWSCALE_VERSION_MAJOR},
		{"swresample", LIBSWRESAMPLE_VERSION_MAJOR},
	}};
	// Indexes both LIBRARY_NAMES and s_libraries, so the order here has to match the order of that
	// table. If they differ, functions are looked up in the wrong library.
	enum LibraryIndex
	{
		LIB_AVUTIL,
		LIB_AVCODEC,
		LIB_AVFORMAT,
		LIB_SWSCALE,
		LIB_SWRESAMPLE,
	};

	// Size of the slot ring. The fill, map and encode positions all wrap modulo this number.
	constexpr uint32_t NUM_FRAMES = 6;
	// How many copied frames may wait unmapped when a new one arrives. The fourth delivery finds
	// three waiting, maps the oldest and then adds its own, so a frame gets three further
	// deliveries to finish copying before it is read.
	constexpr uint32_t MAX_PENDING_MAPS = 2;
	constexpr int AV_SAMPLE_FMT_FLT_ID = 3;
	constexpr int PREFERRED_PIX_FMT = 23; // NV12
	constexpr int VAAPI_PIX_FMT = 44;
	constexpr float MESSAGE_DURATION = 15.0f;
	constexpr char32_t ICON_CAMERA = U'\xF030';
	constexpr char32_t ICON_VIDEO_CAMERA = U'\xF03D';

// Declares one pointer for each listed function, with the type taken from the FFmpeg header. The
// same lists drive clearing and resolving, so adding a name to a list is enough to import it. The
// pointers are null until LoadFFmpeg() succeeds.
#define DECLARE_IMPORT(name) decltype(&::name) wrap_##name = nullptr;
	VISIT_AVCODEC_IMPORTS(DECLARE_IMPORT)
	VISIT_AVFORMAT_IMPORTS(DECLARE_IMPORT)
	VISIT_AVUTIL_IMPORTS(DECLARE_IMPORT)
	VISIT_SWSCALE_IMPORTS(DECLARE_IMPORT)
	VISIT_SWRESAMPLE_IMPORTS(DECLARE_IMPORT)
#undef DECLARE_IMPORT

	std::mutex s_library_mutex;
	// Guarded by s_library_mutex. True only after all five libraries were opened and each listed
	// function was found.
	bool s_library_loaded = false;
	// Never destroyed: closing the libraries when the process ends would strand what they keep
	// allocated, which the leak checker of a sanitized build reports.
	std::array<DynamicLibrary, 5>& s_libraries = *new std::array<DynamicLibrary, 5>();

	// A video slot goes from Unused to NeedsMap to NeedsEncoding and back to Unused. In an
	// audio-only capture a slot carries no picture and goes straight from Unused to NeedsEncoding.
	enum class FrameState : uint8_t
	{
		Unused,
		NeedsMap,
		NeedsEncoding,
	};

	// One ring slot. The download texture is kept for the next round and replaced only when the
	// source size changes.
	struct PendingFrame
	{
		std::unique_ptr<GSDownloadTexture> tex;
		// Counted in units of the video encoder's time base. It stays 0 in an audio-only capture.
		int64_t pts = 0;
		FrameState state = FrameState::Unused;
		// Whether this round's picture can be read. It is false for a failed map and for
		// audio-only slots, and the encoder then skips the picture. The texture itself stays
		// mapped after encoding until the slot is filled again.
		bool mapped = false;
	};

	// Guards the slots, their positions and counts, and the start and end of a capture. The
	// encoder thread releases it while it encodes, so the FFmpeg objects may be freed only after
	// that thread has been joined.
	std::mutex s_lock;
	// Wakes the encoder thread, either for a slot that is ready or because the capture is ending.
	std::condition_variable s_frame_ready_cv;
	// Signalled after each encoded slot. Threads waiting for a free slot, for room in the audio
	// ring or for the whole queue to drain share it, hence notify_all().
	std::condition_variable s_frame_encoded_cv;
	std::atomic_bool s_capturing{false}; // read without the mutex by the encoder and the sound side
	// Set by the encoder thread on the first failure and cleared when the capture is torn down.
	// While it is set, queued slots are released without being encoded.
	std::atomic_bool s_encoding_error{false};
	// Capture size in pixels, with both sides rounded up to a multiple of 8.
	GSSize s_size;
	std::string s_filename;

	AVFormatContext* s_format_context = nullptr;
	AVCodecContext* s_video_codec_context = nullptr;
	AVStream* s_video_stream = nullptr;
	// Picture in system memory, in the encoder's input format, that the scaler writes to. It is
	// reused for each frame.
	AVFrame* s_converted_video_frame = nullptr;
	// Surface that the converted picture is uploaded to. It is null when encoding in software, and
	// EncodeVideoFrame() picks its path by that.
	AVFrame* s_video_hw_frame = nullptr;
	AVPacket* s_video_packet = nullptr;
	AVBufferRef* s_video_hw_context = nullptr;
	AVBufferRef* s_video_hw_frames = nullptr;
	SwsContext* s_sws_context = nullptr;
	AVDictionary* s_video_codec_arguments = nullptr;
	// Grows by one for each queued frame, so with a time base of one frame duration it is also the
	// frame count.
	int64_t s_next_video_pts = 0;

	AVCodecContext* s_audio_codec_context = nullptr;
	AVStream* s_audio_stream = nullptr;
	// Whether the running capture has each stream, for readers on other threads than the one that
	// starts and ends captures.
	std::atomic_bool s_has_video{false};
	std::atomic_bool s_has_audio{false};
	AVFrame* s_converted_audio_frame = nullptr;
	AVPacket* s_audio_packet = nullptr;
	SwrContext* s_swr_context = nullptr;
	AVDictionary* s_audio_codec_arguments = nullptr;
	// Start of the audio frame now being filled, counted in samples because the audio time base is
	// one sample. It moves only when a whole frame is sent.
	int64_t s_next_audio_pts = 0;

	std::array<PendingFrame, NUM_FRAMES> s_pending_frames;
	uint32_t s_pending_frames_pos = 0; // next slot to fill
	uint32_t s_frames_map_consume_pos = 0; // next slot to map
	uint32_t s_frames_encode_consume_pos = 0; // next slot to encode
	// Frames copied but not yet mapped, followed by slots handed to the encoder.
	// ProcessNextPendingFrame() moves a slot from the first count to the second, and the encoder
	// thread lowers the second.
	uint32_t s_frames_pending_map = 0;
	uint32_t s_frames_pending_encode = 0;

	// Holds AUDIO_BUFFER_FRAMES pairs of left and right samples. It is allocated for the first
	// capture with sound and kept for later ones.
	std::unique_ptr<float[]> s_audio_buffer; // stereo frames
	uint32_t s_audio_buffer_read_pos = 0; // encoder only
	uint32_t s_audio_buffer_write_pos = 0; // producer only
	// Stereo frames waiting in the ring. The producer adds to it and the encoder subtracts from it
	// without holding s_lock, so it has to be atomic.
	std::atomic<uint32_t> s_audio_buffer_size{0};
	// Samples per channel already placed in s_converted_audio_frame. A partly filled frame is
	// carried over to the next ProcessAudioPackets() call.
	uint32_t s_audio_frame_pos = 0;
	// Samples per channel that the encoder takes in one frame.
	uint32_t s_audio_frame_size = 0;
	// Bytes of one sample of one channel, in the encoder's sample format.
	uint32_t s_audio_frame_bps = 0;
	bool s_audio_frame_planar = false;

	Threading::Thread s_encoder_thread;

	std::string Translate(const char* text)
	{
		return Host::TranslateToString("GSCapture", text);
	}

	void ShowMessage(const char* key, const std::string& message, float duration, char32_t icon, bool error)
	{
		if (error)
			Console::Error("%s", message.c_str());
		else
			Console::WriteLn("%s", message.c_str());
		VMHooks::AddKeyedOSDMessage(key, message, duration, icon);
	}

	// Appends FFmpeg's description and the code to the caller's text, so a failed setup reads like
	// "swr_init() failed: Invalid argument (-22)". Caller text longer than 511 characters is cut.
	// The attribute makes the compiler check the arguments against the format.
	void LogAVError(int errnum, const char* format, ...) __attribute__((format(printf, 2, 3)));
	void LogAVError(int errnum, const char* format, ...)
	{
		char prefix[512];
		va_list ap;
		va_start(ap, format);
		std::vsnprintf(prefix, sizeof(prefix), format, ap);
		va_end(ap);

		char errbuf[128] = {};
		// Null while the libraries are not loaded. The message then carries the number alone.
		if (wrap_av_strerror)
			wrap_av_strerror(errnum, errbuf, sizeof(errbuf));
		ShowMessage("GSCaptureError", fmt::format("{}{} ({})", prefix, errbuf, errnum), MESSAGE_DURATION, ICON_CAMERA,
			true);
	}

	void ResetLibraryPointers()
	{
#define CLEAR_IMPORT(name) wrap_##name = nullptr;
		VISIT_AVCODEC_IMPORTS(CLEAR_IMPORT)
		VISIT_AVFORMAT_IMPORTS(CLEAR_IMPORT)
		VISIT_AVUTIL_IMPORTS(CLEAR_IMPORT)
		VISIT_SWSCALE_IMPORTS(CLEAR_IMPORT)
		VISIT_SWRESAMPLE_IMPORTS(CLEAR_IMPORT)
#undef CLEAR_IMPORT
	}

	// The caller holds s_library_mutex. This also cleans up after a load that stopped halfway.
	void UnloadLibrariesLocked()
	{
		// Cleared before the libraries close, so that no pointer is left leading into unloaded
		// code.
		ResetLibraryPointers();
		s_libraries[LIB_SWRESAMPLE].Close();
		s_libraries[LIB_SWSCALE].Close();
		s_libraries[LIB_AVUTIL].Close();
		s_libraries[LIB_AVFORMAT].Close();
		s_libraries[LIB_AVCODEC].Close();
		s_library_loaded = false;
	}

	std::string GetLibraryFileName(size_t index)
	{
		return DynamicLibrary::GetVersionedFilename(LIBRARY_NAMES[index].name, LIBRARY_NAMES[index].major);
	}

	// --- Encoding helpers ---------------------------------------------------------------------

	// Sends `frame` (null flushes) and writes every packet the encoder has ready.
	bool SendFrameAndWritePackets(AVCodecContext* codec_context, AVStream* stream, AVPacket* packet, AVFrame* frame,
		const char* send_error)
	{
		int res = wrap_avcodec_send_frame(codec_context, frame);
		if (res < 0)
		{
			LogAVError(res, "%s", send_error);
			return false;
		}
		for (;;)
		{
			res = wrap_avcodec_receive_packet(codec_context, packet);
			// EAGAIN means the encoder wants more input before it can give another packet, and EOF
			// means a flush is complete. Both are the normal end of this loop, and one frame can
			// yield no packet or several.
			if (res == AVERROR(EAGAIN) || res == AVERROR_EOF)
				return true;
			if (res < 0)
			{
				LogAVError(res, "avcodec_receive_packet() failed: ");
				return false;
			}
			// The encoder knows nothing of the container's streams, so the packet has to be told
			// which one it belongs to.
			packet->stream_index = stream->index;
			// The muxer may replace the stream's time base when it writes the header. With an
			// encoder base of 1/60 and a stream base of 1/1000, time stamp 30 becomes 500.
			wrap_av_packet_rescale_ts(packet, codec_context->time_base, stream->time_base);
			res = wrap_av_interleaved_write_frame(s_format_context, packet);
			// Empties the packet for the next receive, also when the write failed.
			wrap_av_packet_unref(packet);
			if (res < 0)
			{
				LogAVError(res, "av_interleaved_write_frame() failed: ");
				return false;
			}
		}
	}

	// Runs on the encoder thread without s_lock. The slot stays in NeedsEncoding meanwhile, which
	// keeps DeliverVideoFrame() from unmapping or refilling its texture. A false result ends
	// encoding for the whole capture.
	bool EncodeVideoFrame(const PendingFrame& pf)
	{
		// The encoder may still hold a reference to the picture sent last. This gives the frame a
		// buffer of its own in that case, so that scaling does not overwrite a picture not yet
		// encoded.
		int res = wrap_av_frame_make_writable(s_converted_video_frame);
		if (res < 0)
		{
			LogAVError(res, "av_frame_make_writable() for video failed: ");
			return false;
		}

		// The source can differ in size from the capture, and the scaler then resizes it to the
		// size fixed when the capture began.
		const int src_width = static_cast<int>(pf.tex->GetWidth());
		const int src_height = static_cast<int>(pf.tex->GetHeight());
		// Returns the same context while sizes and formats stay the same, and otherwise frees it
		// and builds another. The result has to replace the old pointer, which may no longer be
		// valid.
		s_sws_context = wrap_sws_getCachedContext(s_sws_context, src_width, src_height, AV_PIX_FMT_RGBA,
			s_converted_video_frame->width, s_converted_video_frame->height,
			static_cast<AVPixelFormat>(s_converted_video_frame->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
		if (!s_sws_context)
		{
			Console::Error("sws_getCachedContext() failed");
			return false;
		}

		// RGBA is a packed format, so there is one plane. The pitch comes from the mapping because
		// rows can be padded.
		const uint8_t* src_planes[1] = {pf.tex->GetMapPointer()};
		const int src_pitches[1] = {static_cast<int>(pf.tex->GetMapPitch())};
		wrap_sws_scale(s_sws_context, src_planes, src_pitches, 0, src_height, s_converted_video_frame->data,
			s_converted_video_frame->linesize);

		AVFrame* frame_to_send = s_converted_video_frame;
		if (s_video_hw_frame)
		{
			res = wrap_av_hwframe_transfer_data(s_video_hw_frame, s_converted_video_frame, 0);
			if (res < 0)
			{
				LogAVError(res, "av_hwframe_transfer_data() failed: ");
				return false;
			}
			frame_to_send = s_video_hw_frame;
		}
		// The time stamp has to be on whichever of the two frames goes to the encoder.
		frame_to_send->pts = pf.pts;
		return SendFrameAndWritePackets(
			s_video_codec_context, s_video_stream, s_video_packet, frame_to_send, "avcodec_send_frame() failed: ");
	}

	// Encodes buffered audio up to the slot's video time (all of it without video).
	bool ProcessAudioPackets(int64_t video_pts)
	{
		while (s_audio_buffer_size.load(std::memory_order_acquire) > 0)
		{
			// Stops once the audio frame being filled starts at or after the video time. For
			// example, at 60 fps, 48000 Hz and 1024-sample frames, video time stamp 6 is 0.1 s:
			// the frame starting at 4096 (0.085 s) is still filled, the one at 5120 (0.107 s)
			// waits. This keeps the two streams close together in the file.
			if (s_video_stream && wrap_av_compare_ts(video_pts, s_video_codec_context->time_base, s_next_audio_pts,
									  s_audio_codec_context->time_base) <= 0)
			{
				break;
			}

			// Needed only when a new frame is begun, because the encoder can still hold the one
			// sent before. A partly filled frame has not been shared yet.
			if (s_audio_frame_pos == 0)
			{
				const int res = wrap_av_frame_make_writable(s_converted_audio_frame);
				if (res < 0)
				{
					LogAVError(res, "av_frame_make_writable() for audio failed: ");
					return false;
				}
			}

			const uint32_t buffered = s_audio_buffer_size.load(std::memory_order_acquire);
			const uint32_t to_end = GSCapture::AUDIO_BUFFER_FRAMES - s_audio_buffer_read_pos;
			const uint32_t room = s_audio_frame_size - s_audio_frame_pos;
			// The copy may not run past the end of the ring, past the buffered sound or past the
			// end of the encoder's frame. With 1000 of 1024 samples filled, at most 24 are taken
			// and the loop comes round for the rest.
			const uint32_t n = std::min({to_end, buffered, room});
			// Positions count stereo frames, while the buffer is an array of floats with two per
			// frame.
			const float* src = s_audio_buffer.get() + s_audio_buffer_read_pos * 2;

			if (s_swr_context)
			{
				const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(src)};
				// Output starts behind what the frame already holds. At position 100 with 2-byte
				// samples that is byte 200 in each plane of a planar format, or byte 400 in an
				// interleaved one, where both channels share a plane. Unused planes stay null.
				uint8_t* out[AV_NUM_DATA_POINTERS];
				for (int i = 0; i < AV_NUM_DATA_POINTERS; i++)
				{
					out[i] = s_converted_audio_frame->data[i] ?
								 s_converted_audio_frame->data[i] +
									 static_cast<size_t>(s_audio_frame_pos) * s_audio_frame_bps * (s_audio_frame_planar ? 1 : 2) :
								 nullptr;
				}
				// Input and output rates are equal, so n samples in are expected to give n out,
				// and the position below advances by n.
				const int res = wrap_swr_convert(s_swr_context, out, static_cast<int>(n), in, static_cast<int>(n));
				if (res < 0)
				{
					LogAVError(res, "swr_convert() failed: ");
					return false;
				}
			}
			else if (!s_audio_frame_planar)
			{
				std::memcpy(s_converted_audio_frame->data[0] + static_cast<size_t>(s_audio_frame_pos) * 2 * sizeof(float),
					src, static_cast<size_t>(n) * 2 * sizeof(float));
			}
			else
			{
				// Splits the pairs: L0 R0 L1 R1 becomes L0 L1 in the first plane and R0 R1 in the
				// second.
				float* left = reinterpret_cast<float*>(s_converted_audio_frame->data[0]) + s_audio_frame_pos;
				float* right = reinterpret_cast<float*>(s_converted_audio_frame->data[1]) + s_audio_frame_pos;
				for (uint32_t i = 0; i < n; i++)
				{
					left[i] = src[i * 2];
					right[i] = src[i * 2 + 1];
				}
			}

			s_audio_buffer_read_pos = (s_audio_buffer_read_pos + n) % GSCapture::AUDIO_BUFFER_FRAMES;
			// Done after the samples were copied out, because lowering the count gives the space
			// back to DeliverAudioPacket(), which could otherwise overwrite sound still being
			// read.
			s_audio_buffer_size.fetch_sub(n, std::memory_order_acq_rel);
			s_audio_frame_pos += n;

			if (s_audio_frame_pos == s_audio_frame_size)
			{
				s_converted_audio_frame->pts =
					s_swr_context ? wrap_swr_next_pts(s_swr_context, s_next_audio_pts) : s_next_audio_pts;
				s_next_audio_pts += s_audio_frame_size;
				s_audio_frame_pos = 0;
				if (!SendFrameAndWritePackets(s_audio_codec_context, s_audio_stream, s_audio_packet,
						s_converted_audio_frame, "avcodec_send_frame() for audio failed: "))
				{
					return false;
				}
			}
		}
		return true;
	}

	// Body of the encoder thread. It takes slots in the order they were queued, works on each
	// without the mutex, and ends once the capture has stopped and no slot is left.
	void EncoderThreadEntryPoint()
	{
		Threading::SetNameOfCurrentThread("GS Capture Encoding");

		std::unique_lock lock(s_lock);
		for (;;)
		{
			// The count is tested again after the wait, so slots still queued when s_capturing
			// turns false are handled before the thread leaves.
			s_frame_ready_cv.wait(lock, [] { return s_frames_pending_encode > 0 || !s_capturing; });
			if (s_frames_pending_encode == 0)
				break;

			PendingFrame& pf = s_pending_frames[s_frames_encode_consume_pos];
			lock.unlock();

			// After an error the slots are still taken and released. Otherwise a thread waiting
			// for a free slot or an empty queue would wait forever.
			bool ok = !s_encoding_error.load();
			// A slot whose map failed adds no picture, but its time stamp still moves the audio
			// forward below.
			if (ok && s_video_stream && pf.mapped)
				ok = EncodeVideoFrame(pf);
			if (ok && s_audio_stream)
				ok = ProcessAudioPackets(pf.pts);

			lock.lock();
			if (!ok)
				s_encoding_error = true;
			// The texture is left mapped here; DeliverVideoFrame() unmaps it when the slot comes
			// round again.
			pf.state = FrameState::Unused;
			pf.mapped = false;
			s_frames_encode_consume_pos = (s_frames_encode_consume_pos + 1) % NUM_FRAMES;
			s_frames_pending_encode--;
			s_frame_encoded_cv.notify_all();
		}
	}

	// Maps the oldest copied frame (the mutex is held on entry and exit, not while mapping).
	void ProcessNextPendingFrame(std::unique_lock<std::mutex>& lock)
	{
		// The caller has checked that s_frames_pending_map is above zero.
		PendingFrame& pf = s_pending_frames[s_frames_map_consume_pos];
		const GSRect rect(0, 0, s_size.width, s_size.height);
		// Released so that the encoder can finish slots and sound can arrive during the mapping.
		// The encoder does not reach this slot until it is counted in s_frames_pending_encode.
		lock.unlock();
		if (pf.tex->NeedsFlush())
			pf.tex->Flush();
		const bool mapped = pf.tex->Map(rect);
		lock.lock();
		if (!mapped)
			Console::Warning("GSCapture: Failed to map previously flushed frame.");
		// A failed map is passed on as well. Dropping the slot here would break the ring order and
		// leave the counts wrong.
		pf.mapped = mapped;
		pf.state = FrameState::NeedsEncoding;
		s_frames_map_consume_pos = (s_frames_map_consume_pos + 1) % NUM_FRAMES;
		s_frames_pending_map--;
		s_frames_pending_encode++;
		s_frame_ready_cv.notify_one();
	}

	const KorvuConfig::GSOptions& GetCaptureOptions()
	{
		return g_render_device ? g_render_device->GetOptions() : GSDevice::GetDefaultOptions();
	}

	// Has to run before avcodec_open2(). Containers with this flag, such as MP4, keep the codec's
	// setup data in the file header, and the encoder has to be told to supply it there.
	bool AddGlobalHeaderIfWanted(AVCodecContext* context)
	{
		if (s_format_context->oformat->flags & AVFMT_GLOBALHEADER)
			context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
		return true;
	}

	// Picks the encoder and pixel format, tries a hardware device, opens the encoder and then
	// makes the frames, stream and packet that depend on it. On failure it leaves what it made so
	// far in the globals, and the caller's cleanup frees it.
	bool SetupVideo(const KorvuConfig::GSOptions& options, float fps, float aspect)
	{
		const AVOutputFormat* output_format = s_format_context->oformat;
		const AVCodec* vcodec = nullptr;
		if (!options.VideoCaptureCodec.empty())
		{
			vcodec = wrap_avcodec_find_encoder_by_name(options.VideoCaptureCodec.c_str());
			if (!vcodec)
			{
				ShowMessage("GSCaptureCodecNotFound",
					fmt::format(fmt::runtime(Translate("Video codec {} not found, using default.")), options.VideoCaptureCodec),
					MESSAGE_DURATION, ICON_CAMERA, true);
			}
		}
		// Without a usable encoder from the settings, H.264 comes first if the container is known
		// to take it, then the container's own default. The query can also return a negative value
		// for "unknown", hence the test for exactly 1.
		if (!vcodec && wrap_avformat_query_codec(output_format, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL) == 1)
			vcodec = wrap_avcodec_find_encoder(AV_CODEC_ID_H264);
		if (!vcodec)
			vcodec = wrap_avcodec_find_encoder(output_format->video_codec);
		if (!vcodec)
		{
			ShowMessage("GSCaptureError", Translate("Failed to find video encoder."), MESSAGE_DURATION, ICON_CAMERA, true);
			return false;
		}

		s_video_codec_context = wrap_avcodec_alloc_context3(vcodec);
		if (!s_video_codec_context)
		{
			ShowMessage("GSCaptureError", Translate("Failed to allocate video codec context."), MESSAGE_DURATION,
				ICON_CAMERA, true);
			return false;
		}

		s_video_codec_context->codec_type = AVMEDIA_TYPE_VIDEO;
		// The setting is in thousands of bits: 6000 gives 6000000 bits per second.
		s_video_codec_context->bit_rate = static_cast<int64_t>(options.VideoCaptureBitrate) * 1000;
		s_video_codec_context->width = s_size.width;
		s_video_codec_context->height = s_size.height;
		// Shape of one pixel, which makes a player show the intended aspect. A 4:3 picture stored
		// as 640 x 448 gives 1.3333 / 1.4286 = 0.9333, that is 14:15.
		s_video_codec_context->sample_aspect_ratio = wrap_av_d2q(
			static_cast<double>(aspect) / (static_cast<double>(s_size.width) / static_cast<double>(s_size.height)), 100000);
		// The time base is the duration of one frame, as a reduced fraction. At 50 fps it is
		// 10000/500000, reduced to 1/50. Digits of the rate beyond the fourth decimal are cut off.
		wrap_av_reduce(&s_video_codec_context->time_base.num, &s_video_codec_context->time_base.den, 10000,
			static_cast<int64_t>(static_cast<double>(fps) * 10000.0), INT_MAX);

		// Pixel format: the setting (a decimal number), else NV12; the encoder's list decides.
		int preferred = PREFERRED_PIX_FMT;
		if (!options.VideoCaptureFormat.empty())
		{
			const std::optional<int> parsed = StringUtil::FromChars<int>(options.VideoCaptureFormat);
			if (parsed.has_value())
				preferred = parsed.value();
			else
				Console::Warning("GSCapture: ignoring pixel format '%s', which is not a number.", options.VideoCaptureFormat.c_str());
		}
		int chosen = preferred;
		if (vcodec->pix_fmts)
		{
			// The encoder's first listed format is the fallback. Without a list the preferred
			// format is used untested, and avcodec_open2() decides.
			chosen = vcodec->pix_fmts[0];
			for (const AVPixelFormat* fmt = vcodec->pix_fmts; *fmt != AV_PIX_FMT_NONE; fmt++)
			{
				if (*fmt == preferred)
				{
					chosen = preferred;
					break;
				}
			}
		}
		// The converted picture lies in system memory and is written by the scaler, which a
		// hardware surface format does not allow. The surface format goes into the codec context
		// further down, once the device is ready.
		if (chosen == VAAPI_PIX_FMT)
			chosen = PREFERRED_PIX_FMT;
		if (chosen != preferred)
		{
			Console::Warning("GSCapture: preferred pixel format (%d) was unsupported by the codec. Using (%d) instead.",
				preferred, chosen);
		}
		s_video_codec_context->pix_fmt = static_cast<AVPixelFormat>(chosen);

		// Hardware configuration: the first, or a later one of the chosen format.
		const AVCodecHWConfig* hwconfig = wrap_avcodec_get_hw_config(vcodec, 0);
		// A configuration without a pixel format applies to all formats of the encoder and needs
		// no search. If no later entry matches, the first one is kept.
		if (hwconfig && hwconfig->pix_fmt != AV_PIX_FMT_NONE && hwconfig->pix_fmt != chosen)
		{
			for (int index = 1;; index++)
			{
				const AVCodecHWConfig* candidate = wrap_avcodec_get_hw_config(vcodec, index);
				if (!candidate)
					break;
				if (candidate->pix_fmt == chosen)
				{
					hwconfig = candidate;
					break;
				}
			}
		}

		if (options.EnableVideoCaptureParameters)
		{
			// Splits text of the form key=value:key=value, so "preset=fast:crf=20" gives two
			// entries.
			const int res = wrap_av_dict_parse_string(&s_video_codec_arguments, options.VideoCaptureParameters.c_str(), "=", ":", 0);
			if (res < 0)
			{
				LogAVError(res, "av_dict_parse_string() for video failed: ");
				return false;
			}
		}

		// A failure in this block is not fatal. Each failing branch leaves s_video_hw_context
		// null, and the rest of the setup then encodes in software.
		if (hwconfig)
		{
			// If both options are present, hwaccel_device wins. The pointer leads into the
			// dictionary, so it may be used only while that entry exists.
			const char* device = nullptr;
			if (const AVDictionaryEntry* entry = wrap_av_dict_get(s_video_codec_arguments, "vaapi_device", nullptr, 0))
				device = entry->value;
			if (const AVDictionaryEntry* entry = wrap_av_dict_get(s_video_codec_arguments, "hwaccel_device", nullptr, 0))
				device = entry->value;
			Console::WriteLn("Trying to use %s:%s for video encoding.", wrap_av_hwdevice_get_type_name(hwconfig->device_type),
				device ? device : "default");
			int res = wrap_av_hwdevice_ctx_create(&s_video_hw_context, hwconfig->device_type, device, nullptr, 0);
			if (res < 0)
			{
				LogAVError(res, "av_hwdevice_ctx_create() failed: ");
			}
			else
			{
				s_video_hw_frames = wrap_av_hwframe_ctx_alloc(s_video_hw_context);
				if (!s_video_hw_frames)
				{
					Console::Error("s_video_hw_frames() failed");
					wrap_av_buffer_unref(&s_video_hw_context);
				}
				else
				{
					AVHWFramesContext* frames_ctx = reinterpret_cast<AVHWFramesContext*>(s_video_hw_frames->data);
					// The first is the format of the surface on the device, the second the layout
					// of the system memory pictures uploaded to it.
					frames_ctx->format = (hwconfig->pix_fmt != AV_PIX_FMT_NONE) ? hwconfig->pix_fmt : static_cast<AVPixelFormat>(chosen);
					frames_ctx->sw_format = static_cast<AVPixelFormat>(chosen);
					frames_ctx->width = s_size.width;
					frames_ctx->height = s_size.height;
					res = wrap_av_hwframe_ctx_init(s_video_hw_frames);
					if (res < 0)
					{
						LogAVError(res, "av_hwframe_ctx_init() failed: ");
						wrap_av_buffer_unref(&s_video_hw_frames);
						wrap_av_buffer_unref(&s_video_hw_context);
					}
					else
					{
						// The codec context gets a reference of its own. The one kept here is
						// still needed to obtain the upload surface and is released in
						// ReleaseObjects().
						s_video_codec_context->hw_frames_ctx = wrap_av_buffer_ref(s_video_hw_frames);
						if (hwconfig->pix_fmt != AV_PIX_FMT_NONE)
							s_video_codec_context->pix_fmt = hwconfig->pix_fmt;
					}
				}
			}
			if (!s_video_hw_context)
			{
				ShowMessage("GSCaptureHWError", Translate("Failed to create hardware encoder, using software encoding."),
					MESSAGE_DURATION, ICON_CAMERA, true);
			}
		}

		AddGlobalHeaderIfWanted(s_video_codec_context);

		// Looked up before the encoder is opened, because avcodec_open2() removes the options it
		// has used from the dictionary.
		const bool has_pixel_format_option =
			wrap_av_dict_get(s_video_codec_arguments, "pixel_format", nullptr, 0) != nullptr;
		int res = wrap_avcodec_open2(s_video_codec_context, vcodec, &s_video_codec_arguments);
		if (res < 0)
		{
			LogAVError(res, "avcodec_open2() for video failed: ");
			return false;
		}
		// The option may have changed the encoder's input format, and the converted frame has to
		// be allocated in the same one.
		if (has_pixel_format_option)
			chosen = s_video_codec_context->pix_fmt;

		s_converted_video_frame = wrap_av_frame_alloc();
		if (s_video_hw_context)
			s_video_hw_frame = wrap_av_frame_alloc();
		if (!s_converted_video_frame || (s_video_hw_context && !s_video_hw_frame))
		{
			LogAVError(AVERROR(ENOMEM), "Failed to allocate frame: ");
			return false;
		}
		s_converted_video_frame->format = chosen;
		s_converted_video_frame->width = s_size.width;
		s_converted_video_frame->height = s_size.height;
		// Format and size have to be set first, since the buffer is laid out from them. Zero lets
		// FFmpeg choose the alignment.
		res = wrap_av_frame_get_buffer(s_converted_video_frame, 0);
		if (res < 0)
		{
			LogAVError(res, "av_frame_get_buffer() for converted frame failed: ");
			return false;
		}
		if (s_video_hw_frame)
		{
			res = wrap_av_hwframe_get_buffer(s_video_hw_frames, s_video_hw_frame, 0);
			if (res < 0)
			{
				LogAVError(res, "av_frame_get_buffer() for HW frame failed: ");
				return false;
			}
		}

		s_video_stream = wrap_avformat_new_stream(s_format_context, vcodec);
		if (!s_video_stream)
		{
			LogAVError(AVERROR(ENOMEM), "avformat_new_stream() for video failed: ");
			return false;
		}
		// Copied after the encoder was opened, because values such as its setup data exist only
		// from then on.
		res = wrap_avcodec_parameters_from_context(s_video_stream->codecpar, s_video_codec_context);
		if (res < 0)
		{
			LogAVError(res, "avcodec_parameters_from_context() for video failed: ");
			return false;
		}
		s_video_stream->time_base = s_video_codec_context->time_base;
		s_video_stream->sample_aspect_ratio = s_video_codec_context->sample_aspect_ratio;

		s_video_packet = wrap_av_packet_alloc();
		if (!s_video_packet)
		{
			LogAVError(AVERROR(ENOMEM), "av_packet_alloc() for video failed: ");
			return false;
		}
		s_next_video_pts = 0;
		return true;
	}

	// Prepares the ring, the encoder, a sample format converter if one is needed, and the audio
	// stream. As in SetupVideo(), a failure leaves partial objects for the caller to free.
	bool SetupAudio(const KorvuConfig::GSOptions& options)
	{
		s_audio_buffer_read_pos = 0;
		s_audio_buffer_write_pos = 0;
		s_audio_buffer_size.store(0);
		s_audio_frame_pos = 0;
		if (!s_audio_buffer)
			s_audio_buffer = std::make_unique<float[]>(GSCapture::AUDIO_BUFFER_FRAMES * 2);

		const AVOutputFormat* output_format = s_format_context->oformat;
		const AVCodec* acodec = nullptr;
		if (!options.AudioCaptureCodec.empty())
		{
			acodec = wrap_avcodec_find_encoder_by_name(options.AudioCaptureCodec.c_str());
			if (!acodec)
			{
				ShowMessage("GSCaptureCodecNotFound",
					fmt::format(fmt::runtime(Translate("Audio codec {} not found, using default.")), options.AudioCaptureCodec),
					MESSAGE_DURATION, ICON_CAMERA, true);
			}
		}
		if (!acodec)
			acodec = wrap_avcodec_find_encoder(output_format->audio_codec);
		if (!acodec)
		{
			ShowMessage("GSCaptureError", Translate("Failed to find audio encoder."), MESSAGE_DURATION, ICON_CAMERA, true);
			return false;
		}

		s_audio_codec_context = wrap_avcodec_alloc_context3(acodec);
		if (!s_audio_codec_context)
		{
			ShowMessage("GSCaptureError", Translate("Failed to allocate audio codec context."), MESSAGE_DURATION,
				ICON_CAMERA, true);
			return false;
		}

		const int sample_rate = GSCapture::AUDIO_SAMPLE_RATE;
		s_audio_codec_context->codec_type = AVMEDIA_TYPE_AUDIO;
		s_audio_codec_context->bit_rate = static_cast<int64_t>(options.AudioCaptureBitrate) * 1000;
		s_audio_codec_context->sample_fmt = AV_SAMPLE_FMT_FLT;
		s_audio_codec_context->sample_rate = sample_rate;
		// One tick is one sample, so audio time stamps are plain sample counts.
		s_audio_codec_context->time_base = {1, sample_rate};
		wrap_av_channel_layout_default(&s_audio_codec_context->ch_layout, 2);

		// An encoder without a list of sample formats is taken to accept interleaved float.
		bool supports_float = acodec->sample_fmts == nullptr;
		for (const AVSampleFormat* fmt = acodec->sample_fmts; fmt && *fmt != AV_SAMPLE_FMT_NONE; fmt++)
		{
			if (*fmt == AV_SAMPLE_FMT_FLT)
			{
				supports_float = true;
				break;
			}
		}
		if (!supports_float)
		{
			Console::WriteLn("Audio codec '%s' does not support float samples, using default.", acodec->name);
			// The list is not null here, since a missing list counts as float support above.
			s_audio_codec_context->sample_fmt = acodec->sample_fmts[0];

			// The converter changes the sample format alone; channel layout and rate are the same
			// on both sides.
			s_swr_context = wrap_swr_alloc();
			if (!s_swr_context)
			{
				LogAVError(AVERROR(ENOMEM), "swr_alloc() failed: ");
				return false;
			}
			wrap_av_opt_set_chlayout(s_swr_context, "in_chlayout", &s_audio_codec_context->ch_layout, 0);
			wrap_av_opt_set_chlayout(s_swr_context, "out_chlayout", &s_audio_codec_context->ch_layout, 0);
			wrap_av_opt_set_int(s_swr_context, "in_channel_count", 2, 0);
			wrap_av_opt_set_int(s_swr_context, "in_sample_rate", sample_rate, 0);
			wrap_av_opt_set_sample_fmt(s_swr_context, "in_sample_fmt", AV_SAMPLE_FMT_FLT, 0);
			wrap_av_opt_set_int(s_swr_context, "out_channel_count", 2, 0);
			wrap_av_opt_set_int(s_swr_context, "out_sample_rate", sample_rate, 0);
			wrap_av_opt_set_sample_fmt(s_swr_context, "out_sample_fmt", s_audio_codec_context->sample_fmt, 0);
			const int res = wrap_swr_init(s_swr_context);
			if (res < 0)
			{
				LogAVError(res, "swr_init() failed: ");
				return false;
			}
		}

		if (options.EnableAudioCaptureParameters)
		{
			const int res = wrap_av_dict_parse_string(&s_audio_codec_arguments, options.AudioCaptureParameters.c_str(), "=", ":", 0);
			if (res < 0)
			{
				LogAVError(res, "av_dict_parse_string() for audio failed: ");
				return false;
			}
		}

		AddGlobalHeaderIfWanted(s_audio_codec_context);

		int res = wrap_avcodec_open2(s_audio_codec_context, acodec, &s_audio_codec_arguments);
		if (res < 0)
		{
			LogAVError(res, "avcodec_open2() for audio failed: ");
			return false;
		}

		// The encoder's frame size is known only once it is open. Encoders that take any size may
		// leave it at 0, so they are fed one packet's worth at a time.
		s_audio_frame_size = (acodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ?
								 GSCapture::NUM_FRAMES_IN_PACKET :
								 static_cast<uint32_t>(s_audio_codec_context->frame_size);
		// With a size of zero ProcessAudioPackets() would take nothing from the ring and never
		// finish. With a size above the ring's capacity an audio-only capture would never see a
		// full frame waiting.
		if (s_audio_frame_size == 0 || s_audio_frame_size >= GSCapture::AUDIO_BUFFER_FRAMES)
		{
			LogAVError(AVERROR(EINVAL), "Audio frame size %u exceeds buffer size %u", s_audio_frame_size,
				GSCapture::AUDIO_BUFFER_FRAMES);
			return false;
		}
		s_audio_frame_bps = static_cast<uint32_t>(wrap_av_get_bytes_per_sample(s_audio_codec_context->sample_fmt));
		s_audio_frame_planar = wrap_av_sample_fmt_is_planar(s_audio_codec_context->sample_fmt) != 0;

		s_converted_audio_frame = wrap_av_frame_alloc();
		if (!s_converted_audio_frame)
		{
			LogAVError(AVERROR(ENOMEM), "Failed to allocate audio frame: ");
			return false;
		}
		s_converted_audio_frame->format = s_audio_codec_context->sample_fmt;
		// Has to be set before av_frame_get_buffer(), which sizes the sample buffers from it.
		s_converted_audio_frame->nb_samples = static_cast<int>(s_audio_frame_size);
		wrap_av_channel_layout_copy(&s_converted_audio_frame->ch_layout, &s_audio_codec_context->ch_layout);
		res = wrap_av_frame_get_buffer(s_converted_audio_frame, 0);
		if (res < 0)
		{
			LogAVError(res, "av_frame_get_buffer() for audio frame failed: ");
			return false;
		}

		s_audio_stream = wrap_avformat_new_stream(s_format_context, acodec);
		if (!s_audio_stream)
		{
			LogAVError(AVERROR(ENOMEM), "avformat_new_stream() for audio failed: ");
			return false;
		}
		res = wrap_avcodec_parameters_from_context(s_audio_stream->codecpar, s_audio_codec_context);
		if (res < 0)
		{
			LogAVError(res, "avcodec_parameters_from_context() for audio failed: ");
			return false;
		}
		s_audio_stream->time_base = s_audio_codec_context->time_base;

		s_audio_packet = wrap_av_packet_alloc();
		if (!s_audio_packet)
		{
			LogAVError(AVERROR(ENOMEM), "av_packet_alloc() for audio failed: ");
			return false;
		}
		s_next_audio_pts = 0;
		return true;
	}

	// Flushes the encoders and writes the trailer; false when anything failed. *trailer_written
	// tells whether the container was finished, so that the file can be read.
	bool FinishFile(bool* trailer_written)
	{
		bool ok = true;
		if (s_video_stream && s_video_codec_context)
		{
			// Encoders hold frames back, for example to reorder them, and a null frame makes them
			// give up the rest. The call stands left of the "&& ok" in both blocks, so that an
			// earlier failure does not skip it.
			ok = SendFrameAndWritePackets(s_video_codec_context, s_video_stream, s_video_packet, nullptr,
					 "avcodec_send_frame() for video EOS failed: ") &&
				 ok;
		}
		if (s_audio_stream && s_audio_codec_context)
		{
			ok = SendFrameAndWritePackets(s_audio_codec_context, s_audio_stream, s_audio_packet, nullptr,
					 "avcodec_send_frame() for audio EOS failed: ") &&
				 ok;
		}
		// Comes after both flushes, because no packet may follow the trailer. It is tried even
		// after a failed flush, so that what was written can still become a readable file.
		const int res = wrap_av_write_trailer(s_format_context);
		*trailer_written = (res >= 0);
		if (res < 0)
		{
			LogAVError(res, "av_write_trailer() failed: ");
			ok = false;
		}
		return ok;
	}

	// Closes the file and frees every FFmpeg object; false when closing the file failed.
	bool ReleaseObjects()
	{
		// Each pointer is tested before use, so this also works on a half-finished setup, and it
		// makes no FFmpeg call when nothing was created.
		bool ok = true;
		if (s_format_context && s_format_context->pb)
		{
			// Closing writes out the bytes still buffered, so a full disk can show up only here.
			// It comes before the context is freed, because the context holds the file handle.
			const int res = wrap_avio_closep(&s_format_context->pb);
			if (res < 0)
			{
				LogAVError(res, "avio_closep() failed: ");
				ok = false;
			}
		}
		if (s_sws_context)
		{
			wrap_sws_freeContext(s_sws_context);
			// This call takes the pointer by value, so it has to be cleared by hand. The calls
			// that take its address clear it themselves.
			s_sws_context = nullptr;
		}
		if (s_video_packet)
			wrap_av_packet_free(&s_video_packet);
		if (s_converted_video_frame)
			wrap_av_frame_free(&s_converted_video_frame);
		if (s_video_hw_frame)
			wrap_av_frame_free(&s_video_hw_frame);
		if (s_video_hw_frames)
			wrap_av_buffer_unref(&s_video_hw_frames);
		if (s_video_hw_context)
			wrap_av_buffer_unref(&s_video_hw_context);
		if (s_video_codec_context)
			wrap_avcodec_free_context(&s_video_codec_context);
		// The streams belong to the format context and are freed with it.
		s_video_stream = nullptr;
		s_has_video = false;

		if (s_swr_context)
			wrap_swr_free(&s_swr_context);
		if (s_audio_packet)
			wrap_av_packet_free(&s_audio_packet);
		if (s_converted_audio_frame)
			wrap_av_frame_free(&s_converted_audio_frame);
		if (s_audio_codec_context)
			wrap_avcodec_free_context(&s_audio_codec_context);
		s_audio_stream = nullptr;
		s_has_audio = false;

		if (s_format_context)
		{
			wrap_avformat_free_context(s_format_context);
			s_format_context = nullptr;
		}
		if (s_video_codec_arguments)
			wrap_av_dict_free(&s_video_codec_arguments);
		if (s_audio_codec_arguments)
			wrap_av_dict_free(&s_audio_codec_arguments);
		return ok;
	}

	// May run only while no encoder thread exists, since it takes the slots and the ring positions
	// away from it. It also discards sound still waiting in the ring.
	void ResetCaptureState()
	{
		for (PendingFrame& pf : s_pending_frames)
		{
			if (pf.tex && pf.tex->IsMapped())
				pf.tex->Unmap();
			pf.tex.reset();
			pf.pts = 0;
			pf.state = FrameState::Unused;
			pf.mapped = false;
		}
		s_pending_frames_pos = 0;
		s_frames_map_consume_pos = 0;
		s_frames_encode_consume_pos = 0;
		s_frames_pending_map = 0;
		s_frames_pending_encode = 0;
		s_audio_buffer_read_pos = 0;
		s_audio_buffer_write_pos = 0;
		s_audio_buffer_size.store(0);
		s_audio_frame_pos = 0;
	}

	// A capture the user asked for could not be written: a file whose container was not finished
	// cannot be played and is removed (one that was finished keeps what was encoded), and the run
	// ends as failed.
	void EndRunAsFailed(const std::string& message)
	{
		RunFailure::Report(message);
		// A capture ended by the shutdown itself has nothing left to stop.
		const VMState state = VMHooks::GetState();
		if (state == VMState::Running || state == VMState::Paused)
			Host::RequestVMShutdown(false, false, false);
	}

	// Deletes the file unless it was finished. A failed header passes false, while an encoding
	// error followed by a good trailer and close passes true and keeps the file.
	// InternalEndCapture() calls this with s_lock held, so nothing called from here may take that
	// mutex again.
	void FailRun(const std::string& filename, bool file_finished)
	{
		std::string message = fmt::format("GSCapture: the capture to '{}' could not be written completely", filename);
		if (!file_finished && !filename.empty())
		{
			if (FileSystem::DeleteFile(filename))
				message += ", the unfinished file was removed.";
			else
				message += ", and the unfinished file could not be removed.";
		}
		else
		{
			message += "; the file holds what was encoded up to the failure.";
		}
		EndRunAsFailed(message);
	}

	// Ends the capture with the mutex held; see GSCapture::EndCapture.
	bool InternalEndCapture(std::unique_lock<std::mutex>& lock)
	{
		const bool was_capturing = s_capturing.load();
		// Taken now, because the streams and the name are gone by the time the message is shown.
		const std::string type = GSCapture::GetCaptureTypeForMessage(s_video_stream != nullptr, s_audio_stream != nullptr);
		const std::string filename = s_filename;

		if (was_capturing)
		{
			if (!s_encoding_error)
			{
				// Frames already copied still belong in the file. After an encoding error they
				// would be released without being encoded, so both steps are skipped then.
				while (s_frames_pending_map > 0)
					ProcessNextPendingFrame(lock);
				s_frame_encoded_cv.wait(lock, [] { return s_frames_pending_encode == 0 || s_encoding_error.load(); });
			}
			s_capturing = false;
			// A sound side waiting for room in the audio ring gives up its packet.
			s_frame_encoded_cv.notify_all();
		}

		if (s_encoder_thread)
		{
			Console::WriteLn("GSCapture: Stopping encoder thread.");
			s_frame_ready_cv.notify_one();
			// The encoder thread needs the mutex to see that the capture ended, so joining it with
			// the mutex held would deadlock. New frames and sound are refused meanwhile because
			// s_capturing is false.
			lock.unlock();
			s_encoder_thread.Join();
			lock.lock();
		}

		// Stays false when no capture was running, and the caller then gets false although nothing
		// failed.
		bool ok = was_capturing && !s_encoding_error.load();
		ResetCaptureState();
		s_filename.clear();
		s_encoding_error = false;

		bool trailer_written = false;
		if (was_capturing)
			ok = FinishFile(&trailer_written) && ok;
		const bool closed = ReleaseObjects();
		ok = closed && ok;

		if (was_capturing)
		{
			const std::string shown_name(Path::GetFileName(filename));
			if (ok)
			{
				ShowMessage("GSCapture",
					fmt::format(fmt::runtime(Translate("Stopped {} to '{}'.")), type, shown_name), 5.0f,
					ICON_VIDEO_CAMERA, false);
			}
			else
			{
				ShowMessage("GSCapture",
					fmt::format(fmt::runtime(Translate("Aborted {} due to encoding error in '{}'.")), type, shown_name),
					5.0f, ICON_VIDEO_CAMERA, true);
				// The file counts as finished only if the trailer was written and the close did
				// not fail, since the last bytes may reach the disk in the close.
				FailRun(filename, trailer_written && closed);
			}
			// The libraries stay loaded until the process ends: they keep allocations of their own
			// that unloading would strand, and the next capture starts without loading them again.
		}
		return ok;
	}
} // namespace

// Opens all libraries and resolves all functions, or leaves none loaded. Repeated calls return at
// once after a success, while a failed load is tried again on the next call.
bool GSCapture::LoadFFmpeg(bool report_errors)
{
	std::unique_lock lock(s_library_mutex);
	if (s_library_loaded)
		return true;

	bool ok = true;
	Error error;
	// Follows the table's order, with avutil first because the other libraries depend on it. The
	// first failure ends the loop.
	for (size_t i = 0; i < s_libraries.size() && ok; i++)
	{
		const std::string file_name = GetLibraryFileName(i);
		ok = s_libraries[i].Open(file_name.c_str(), &error);
		if (!ok)
			Console::Error("GSCapture: %s", error.GetDescription().c_str());
	}

// Once one lookup has failed the remaining ones are skipped, so only the first missing function is
// logged.
#define RESOLVE_IMPORT(lib, name) \
	if (ok && !s_libraries[lib].GetSymbol(#name, &wrap_##name)) \
	{ \
		Console::Error("GSCapture: FFmpeg function %s is missing.", #name); \
		ok = false; \
	}
#define RESOLVE_AVCODEC(name) RESOLVE_IMPORT(LIB_AVCODEC, name)
#define RESOLVE_AVFORMAT(name) RESOLVE_IMPORT(LIB_AVFORMAT, name)
#define RESOLVE_AVUTIL(name) RESOLVE_IMPORT(LIB_AVUTIL, name)
#define RESOLVE_SWSCALE(name) RESOLVE_IMPORT(LIB_SWSCALE, name)
#define RESOLVE_SWRESAMPLE(name) RESOLVE_IMPORT(LIB_SWRESAMPLE, name)
	VISIT_AVCODEC_IMPORTS(RESOLVE_AVCODEC)
	VISIT_AVFORMAT_IMPORTS(RESOLVE_AVFORMAT)
	VISIT_AVUTIL_IMPORTS(RESOLVE_AVUTIL)
	VISIT_SWSCALE_IMPORTS(RESOLVE_SWSCALE)
	VISIT_SWRESAMPLE_IMPORTS(RESOLVE_SWRESAMPLE)
#undef RESOLVE_AVCODEC
#undef RESOLVE_AVFORMAT
#undef RESOLVE_AVUTIL
#undef RESOLVE_SWSCALE
#undef RESOLVE_SWRESAMPLE
#undef RESOLVE_IMPORT

	if (!ok)
	{
		// Also clears the pointers that were resolved before the failure.
		UnloadLibrariesLocked();
		if (report_errors)
		{
			Host::ReportErrorAsync(Translate("Failed to load FFmpeg"),
				fmt::format(fmt::runtime(Translate(
								"You may be missing one or more files, or are using the incorrect version. This build of "
								"KORVU requires:\n  libavcodec: {}\n  libavformat: {}\n  libavutil: {}\n  libswscale: "
								"{}\n  libswresample: {}\n\nPlease see our official documentation for more information.")),
					LIBRARY_NAMES[LIB_AVCODEC].major, LIBRARY_NAMES[LIB_AVFORMAT].major, LIBRARY_NAMES[LIB_AVUTIL].major,
					LIBRARY_NAMES[LIB_SWSCALE].major, LIBRARY_NAMES[LIB_SWRESAMPLE].major));
		}
		return false;
	}

	s_library_loaded = true;
	return true;
}

// The caller has to make sure that no capture is active. A running capture calls through the
// pointers cleared here, and this function does not test for one.
void GSCapture::UnloadFFmpeg()
{
	std::unique_lock lock(s_library_mutex);
	UnloadLibrariesLocked();
}

// Ends a running capture, then sets up container and streams, creates the file, writes the header
// and starts the encoder thread. Returns false if any step fails, with all partial objects freed.
bool GSCapture::BeginCapture(float fps, GSSize recommended_resolution, float aspect, std::string filename)
{
	Console::WriteLn("Recommended resolution: %d x %d, DAR for muxing: %.4f", recommended_resolution.width,
		recommended_resolution.height, aspect);

	// An unknown video mode gives no rate; the encoder needs one.
	if (!(fps > 0.0f) || !std::isfinite(fps))
	{
		// The negated comparison also catches a NaN rate, for which "fps <= 0" would be false.
		Console::Warning("GSCapture: no frame rate for this video mode, capturing at %.2f.", NTSC_FRAME_RATE);
		fps = NTSC_FRAME_RATE;
	}
	if (recommended_resolution.width <= 0 || recommended_resolution.height <= 0)
	{
		Console::Error("GSCapture: invalid capture size %d x %d.", recommended_resolution.width, recommended_resolution.height);
		return false;
	}

	if (filename.empty() || !LoadFFmpeg(true))
		return false;

	const KorvuConfig::GSOptions& options = GetCaptureOptions();

	std::unique_lock lock(s_lock);
	// A capture still running is finished first, with its own file, before its globals are reused.
	InternalEndCapture(lock);

	// Rounds up to a multiple of 8: 641 becomes 648, and 640 stays 640.
	s_size = GSSize{(recommended_resolution.width + 7) & ~7, (recommended_resolution.height + 7) & ~7};
	s_filename = std::move(filename);

	// Common way out for a failed setup. It releases the mutex, so failures can be reported
	// afterwards without holding it, and it clears s_filename, so callers that still need the name
	// copy it first.
	auto fail = [&lock]() {
		ResetCaptureState();
		ReleaseObjects();
		s_filename.clear();
		s_encoding_error = false;
		lock.unlock();
		return false;
	};

	// The container is chosen by the file name's extension; an unknown one gives null.
	const AVOutputFormat* output_format = wrap_av_guess_format(nullptr, s_filename.c_str(), nullptr);
	if (!output_format)
	{
		Console::Error("Failed to get output format for '%s'", s_filename.c_str());
		return fail();
	}
	int res = wrap_avformat_alloc_output_context2(&s_format_context, output_format, nullptr, s_filename.c_str());
	if (res < 0)
	{
		LogAVError(res, "avformat_alloc_output_context2() failed: ");
		return fail();
	}

	if (options.EnableVideoCapture && !SetupVideo(options, fps, aspect))
		return fail();
	if (options.EnableAudioCapture && !SetupAudio(options))
		return fail();
	if (!s_video_stream && !s_audio_stream)
	{
		Console::Error("GSCapture: neither video nor audio capture is enabled.");
		return fail();
	}

	// The file is created only after the encoders were set up, so a wrong codec setting does not
	// truncate an existing file.
	res = wrap_avio_open(&s_format_context->pb, s_filename.c_str(), AVIO_FLAG_WRITE);
	if (res < 0)
	{
		LogAVError(res, "avio_open() failed: ");
		const std::string filename = s_filename;
		fail();
		EndRunAsFailed(fmt::format("GSCapture: the capture file '{}' could not be created.", filename));
		return false;
	}
	res = wrap_avformat_write_header(s_format_context, nullptr);
	if (res < 0)
	{
		// The file was made but cannot be written (a full disk): it is not left behind half-made.
		LogAVError(res, "avformat_write_header() failed: ");
		const std::string filename = s_filename;
		fail();
		FailRun(filename, false);
		return false;
	}

	ShowMessage("GSCapture",
		fmt::format(fmt::runtime(Translate("Starting {} to '{}'.")),
			GetCaptureTypeForMessage(s_video_stream != nullptr, s_audio_stream != nullptr), Path::GetFileName(s_filename)),
		5.0f, ICON_VIDEO_CAMERA, false);

	s_has_video = (s_video_stream != nullptr);
	s_has_audio = (s_audio_stream != nullptr);
	// The new thread starts by waiting for s_lock, which is held until this function returns, so
	// it finds the complete state. It would leave at once if it saw this flag false with no slot
	// queued.
	s_capturing = true;
	Console::WriteLn("GSCapture: Starting encoder thread.");
	if (!s_encoder_thread.Start(EncoderThreadEntryPoint))
	{
		Console::Error("GSCapture: failed to start the encoder thread.");
		s_capturing = false;
		s_has_video = false;
		s_has_audio = false;
		return fail();
	}
	return true;
}

// Waits until queued frames are encoded, stops the encoder thread and finishes the file. True
// means that a capture was running and that everything, including the close, succeeded. It must
// not be called on the encoder thread, which it joins.
bool GSCapture::EndCapture()
{
	std::unique_lock lock(s_lock);
	return InternalEndCapture(lock);
}

// Queues a copy of the texture for encoding. False means that nothing was queued, because no video
// is being captured, encoding has failed or no download texture could be made.
bool GSCapture::DeliverVideoFrame(GSTexture* stex)
{
	std::unique_lock lock(s_lock);

	if (s_encoding_error)
	{
		// The encoder thread cannot join itself, so its error is acted on here, at the next
		// delivery.
		InternalEndCapture(lock);
		return false;
	}
	if (!s_capturing || !s_video_stream)
		return false;

	if (s_frames_pending_map > MAX_PENDING_MAPS)
		ProcessNextPendingFrame(lock);

	PendingFrame& pf = s_pending_frames[s_pending_frames_pos];
	// If the encoder is a whole ring behind, the caller is held up rather than a frame dropped.
	// The wait also ends after an encoding error, because the encoder keeps releasing slots.
	s_frame_encoded_cv.wait(lock, [&pf] { return pf.state != FrameState::NeedsEncoding; });

	// Still mapped from its last round. The encoder has finished with it, and it has to be
	// unmapped before it can take a new copy.
	if (pf.tex && pf.tex->IsMapped())
		pf.tex->Unmap();
	if (pf.tex && (pf.tex->GetWidth() != static_cast<uint32_t>(stex->GetWidth()) ||
					  pf.tex->GetHeight() != static_cast<uint32_t>(stex->GetHeight())))
	{
		pf.tex.reset();
	}
	if (!pf.tex)
	{
		if (g_render_device)
			pf.tex = g_render_device->CreateDownloadTexture(stex->GetWidth(), stex->GetHeight(), stex->GetFormat());
		if (!pf.tex)
		{
			Console::Error("GSCapture: Failed to create %dx%d download texture", stex->GetWidth(), stex->GetHeight());
			return false;
		}
	}

	const GSRect rc(0, 0, stex->GetWidth(), stex->GetHeight());
	pf.tex->CopyFromTexture(rc, stex, rc, 0, true);
	// Advanced only for frames that are really queued, so a failed texture creation leaves no gap
	// in the time stamps.
	pf.pts = s_next_video_pts++;
	pf.state = FrameState::NeedsMap;
	pf.mapped = false;
	s_pending_frames_pos = (s_pending_frames_pos + 1) % NUM_FRAMES;
	s_frames_pending_map++;
	return true;
}

// Takes exactly NUM_FRAMES_IN_PACKET stereo frames, so the caller's array has to hold twice that
// many floats. It blocks while the ring lacks room for a whole packet.
void GSCapture::DeliverAudioPacket(const float* frames)
{
	// The lock keeps the capture from ending (and its buffers from being freed) while the packet is
	// copied in: sound arrives on another thread than the one that ends a capture.
	std::unique_lock lock(s_lock);

	// Sound that arrives while no audio is captured is not kept.
	if (!s_capturing || !s_audio_buffer || !s_audio_stream)
		return;

	if (s_audio_buffer_size.load(std::memory_order_acquire) > (AUDIO_BUFFER_FRAMES - NUM_FRAMES_IN_PACKET))
	{
		// Waiting releases the mutex, which the encoder needs to finish slots and make room. Since
		// the capture can end meanwhile, its state is tested again afterwards.
		s_frame_encoded_cv.wait(lock, [] {
			return !s_capturing ||
				   s_audio_buffer_size.load(std::memory_order_acquire) <= (AUDIO_BUFFER_FRAMES - NUM_FRAMES_IN_PACKET);
		});
		if (!s_capturing || !s_audio_buffer || !s_audio_stream)
			return;
	}

	// A single copy without wrapping, which relies on AUDIO_BUFFER_FRAMES being a multiple of
	// NUM_FRAMES_IN_PACKET: the write position starts at 0 and moves in whole packets.
	std::memcpy(s_audio_buffer.get() + s_audio_buffer_write_pos * 2, frames, NUM_FRAMES_IN_PACKET * 2 * sizeof(float));
	s_audio_buffer_write_pos = (s_audio_buffer_write_pos + NUM_FRAMES_IN_PACKET) % AUDIO_BUFFER_FRAMES;
	// Raised after the copy, so the encoder does not see samples that are not there yet. The call
	// returns the old count, hence the second addition.
	const uint32_t buffered = s_audio_buffer_size.fetch_add(NUM_FRAMES_IN_PACKET, std::memory_order_acq_rel) + NUM_FRAMES_IN_PACKET;

	// With video, each picture slot makes the encoder drain the ring, so sound needs no slots of
	// its own.
	if (s_video_stream)
		return;

	// Audio only: a slot tells the encoder that a whole audio frame is waiting.
	if (buffered >= s_audio_frame_size)
	{
		PendingFrame& pf = s_pending_frames[s_pending_frames_pos];
		if (pf.state != FrameState::Unused)
			return; // the encoder has tokens enough to drain the ring
		pf.state = FrameState::NeedsEncoding;
		pf.mapped = false;
		s_pending_frames_pos = (s_pending_frames_pos + 1) % NUM_FRAMES;
		s_frames_pending_encode++;
		s_frame_ready_cv.notify_one();
	}
}

// Drops the sound still buffered in the ring. Queued frames are encoded first, and samples already
// moved into a partly filled encoder frame are kept, since s_audio_frame_pos is left alone.
void GSCapture::ClearAudioBuffer()
{
	std::unique_lock lock(s_lock);
	if (s_encoding_error)
		return;

	while (s_frames_pending_map > 0)
		ProcessNextPendingFrame(lock);
	// With no slot queued the encoder does not touch the ring, so its read position can be reset
	// from this thread.
	s_frame_encoded_cv.wait(lock, [] { return s_frames_pending_encode == 0 || s_encoding_error.load(); });

	if (!s_audio_stream)
		return;
	const uint32_t buffered = s_audio_buffer_size.load();
	if (buffered > 0)
		Console::Warning("Dropping %u audio frames on for buffer clear.", buffered);
	s_audio_buffer_read_pos = 0;
	s_audio_buffer_write_pos = 0;
	s_audio_buffer_size.store(0);
}

bool GSCapture::IsCapturing()
{
	return s_capturing;
}

bool GSCapture::IsCapturingVideo()
{
	return s_has_video.load();
}

bool GSCapture::IsCapturingAudio()
{
	return s_has_audio.load();
}

// Rounded size of the latest capture. It is not cleared when the capture ends.
GSSize GSCapture::GetSize()
{
	return s_size;
}

// Gives the recorded time as hours, minutes and seconds, or an empty string when nothing is
// captured. With video it counts queued frames, otherwise the sound already sent to the encoder.
std::string GSCapture::GetElapsedTime()
{
	std::unique_lock lock(s_lock);
	if (!s_capturing)
		return {};

	int64_t seconds;
	if (s_video_stream)
	{
		// Time stamp times time base, cut to whole seconds: 330 frames at 1/60 give 5.
		seconds = (s_next_video_pts * static_cast<int64_t>(s_video_codec_context->time_base.num)) /
				  static_cast<int64_t>(s_video_codec_context->time_base.den);
	}
	else if (s_audio_stream)
	{
		seconds = (s_next_audio_pts * static_cast<int64_t>(s_audio_codec_context->time_base.num)) /
				  static_cast<int64_t>(s_audio_codec_context->time_base.den);
	}
	else
	{
		return {};
	}
	// 3725 seconds become 01:02:05.
	return fmt::format("{:02d}:{:02d}:{:02d}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

// Raises the part number in a file name or adds one. "a.mp4" and "a_part.mp4" both give
// "a_part002.mp4", "a_part002.mp4" gives "a_part003.mp4", and "a_partx.mp4" gives
// "a_partx_part002.mp4" because x is no number.
std::string GSCapture::MakeNextPartFileName(const std::string& filename)
{
	const std::string_view extension = Path::GetExtension(filename);
	std::string_view title = Path::GetFileTitle(filename);
	uint32_t part = 2;

	// Searches from the end, so in "a_part2_part005" only the last number changes.
	const std::string_view::size_type pos = title.rfind("_part");
	if (title.size() >= 5 && pos != std::string_view::npos)
	{
		const std::string_view digits = title.substr(pos + 5);
		if (digits.empty())
		{
			title = title.substr(0, pos);
		}
		else if (digits.find_first_not_of("0123456789") == std::string_view::npos)
		{
			const std::optional<uint32_t> number = StringUtil::FromChars<uint32_t>(digits);
			// A number too large to parse or to raise is treated as part of the title, and a new
			// suffix starting at 002 is added behind it.
			if (number.has_value() && number.value() < INT32_MAX)
			{
				part = number.value() + 1;
				title = title.substr(0, pos);
			}
		}
	}
	return Path::ReplaceFileName(filename, fmt::format("{}_part{:03d}.{}", title, part, extension));
}

// Proposes a name for the file that follows the current one, or returns an empty string when
// nothing is captured.
std::string GSCapture::GetNextCaptureFileName()
{
	std::string filename;
	{
		// The mutex is held just long enough to copy the name, so the file lookups below do not
		// hold up the encoder.
		std::unique_lock lock(s_lock);
		if (!s_capturing)
			return {};
		filename = s_filename;
	}
	// Never a file that holds an earlier capture.
	std::string next = MakeNextPartFileName(filename);
	for (int tries = 0; tries < 1000 && FileSystem::FileExists(next); tries++)
		next = MakeNextPartFileName(next);
	return next;
}

// With neither stream the text for audio is returned. InternalEndCapture() can ask for that when
// no capture is running, and then does not show it.
std::string GSCapture::GetCaptureTypeForMessage(bool capture_video, bool capture_audio)
{
	return (capture_video && capture_audio) ? Translate("capturing audio and video") :
		   capture_video                    ? Translate("capturing video") :
											  Translate("capturing audio");
}

// Refers to a global object, so the reference stays valid between captures, when no encoder thread
// is running.
const Threading::ThreadHandle& GSCapture::GetEncoderThreadHandle()
{
	return s_encoder_thread;
}
