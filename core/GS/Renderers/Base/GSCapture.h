// GSCapture: records the presented GS output, and optionally the sound, into a video file through
// the FFmpeg libraries, which are loaded at run time when the first capture starts and stay loaded
// until the process ends. The GS thread
// hands one frame per presented vsync to a ring of read-back slots; the encoder thread "GS Capture
// Encoding" converts, encodes and interleaves frames and the audio packets that the sound side
// delivers. Process-wide state; nothing belongs to a renderer.
#pragma once

#include "core/GS/Renderers/Common/GSTexture.h"

#include <cstdint>
#include <string>

class GSTexture;

namespace Threading
{
	class ThreadHandle;
}

namespace GSCapture
{
	// Stereo frames in one audio packet from the sound side, and in the audio ring.
	static constexpr uint32_t NUM_FRAMES_IN_PACKET = 64;
	static constexpr uint32_t AUDIO_BUFFER_FRAMES = 4800;
	// The console's sound output rate, the rate of the delivered audio.
	static constexpr int AUDIO_SAMPLE_RATE = 48000;
	// Frame rate used when the video mode gives none.
	static constexpr float NTSC_FRAME_RATE = 59.94f;


	bool LoadFFmpeg(bool report_errors);
	void UnloadFFmpeg();

	// Starts a capture at `fps` (a rate of 0 or less uses the NTSC rate) of `size` rounded up to
	// multiples of 8, with the display aspect ratio `aspect`, into `filename`. A running capture is
	// ended first. False, with everything released, when any step fails.
	bool BeginCapture(float fps, GSSize size, float aspect, std::string filename);
	// Ends a running capture: drains the frames, stops the encoder thread, flushes the encoders,
	// writes the trailer and closes the file. True when the capture's file is complete; false when
	// nothing ran or when anything failed, the failure being reported: the run then fails
	// (RunFailure) and a file left without its trailer is removed.
	bool EndCapture();

	// Queues one frame of exactly GetSize(); GS thread. False when the capture has ended.
	bool DeliverVideoFrame(GSTexture* stex);
	// 64 stereo frames of float samples (512 bytes); the sound side's thread.
	void DeliverAudioPacket(const float* frames);
	// Drains pending frames and drops buffered audio (a state was loaded).
	void ClearAudioBuffer();

	bool IsCapturing();
	bool IsCapturingVideo();
	bool IsCapturingAudio();
	GSSize GetSize();
	// "hh:mm:ss" encoded so far, empty when no capture runs.
	std::string GetElapsedTime();
	// The next part file of the running capture ("name_partNNN.ext"), skipping part numbers whose
	// file exists already; empty when no capture runs.
	std::string GetNextCaptureFileName();
	// The same from a given file name, without looking at existing files.
	std::string MakeNextPartFileName(const std::string& filename);
	std::string GetCaptureTypeForMessage(bool capture_video, bool capture_audio);
	const Threading::ThreadHandle& GetEncoderThreadHandle();
} // namespace GSCapture
