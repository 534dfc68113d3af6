// CubebAudioStream: the host audio stream over cubeb. The stream asks for interleaved 32-bit float
// frames of the stream's output channels at its sample rate, and cubeb's audio thread pulls them
// from the ring. It calls cubeb through the function table its creator hands it (the process's
// libcubeb, CubebLibrary, for the streams AudioStream::CreateStream makes).
#pragma once

#include "core/SPU2/AudioStream.h"

#include <cubeb/cubeb.h>

#include <cstdint>
#include <memory>
#include <string>

class Error;
struct CubebFunctions;

class CubebAudioStream final : public AudioStream
{
public:
	CubebAudioStream(uint32_t sample_rate, const AudioStreamParameters& parameters);
	~CubebAudioStream() override;

	void SetPaused(bool paused) override;

	// A started stream on libcubeb through `library`, which outlives the stream; null with the
	// reason in the error.
	static std::unique_ptr<AudioStream> Create(const CubebFunctions& library, uint32_t sample_rate,
		const AudioStreamParameters& parameters, const char* driver_name, const char* device_name, bool stretch_enabled,
		Error* error);

	// "CUBEB_ERROR_NOT_SUPPORTED (-4)" and the like; "CUBEB_ERROR_UNKNOWN" outside -5..0.
	static std::string GetErrorName(int error);

	// The device of an enumeration whose identifier is the name: its handle, or null for the default
	// device with the reason logged (a failed enumeration) or shown on screen (no such device).
	static const void* SelectDevice(int enumerate_result, const cubeb_device_collection* devices, const char* name);

private:
	static long DataCallback(cubeb_stream* stream, void* user, const void* input, void* output, long frames);
	static void LogCallback(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void DestroyContextAndStream();

	const CubebFunctions* m_cubeb = nullptr; // set with the context
	cubeb* m_context = nullptr;
	cubeb_stream* m_stream = nullptr;
};
