// wavtone: writes a short tone as a PCM WAV file (16-bit, mono, 44100 Hz): the notes one after
// another, each a sine with a brief fade in and out so that it starts and ends without a click.
// Usage: wavtone <output.wav> <milliseconds per note> <frequency in Hz>...

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	constexpr uint32_t WAVTONE_RATE = 44100;
	constexpr uint16_t WAVTONE_BITS = 16;
	constexpr uint16_t WAVTONE_CHANNELS = 1;
	// Peak amplitude: half of full scale, loud enough to hear, far from clipping.
	constexpr double WAVTONE_AMPLITUDE = 0.5 * 32767.0;
	constexpr double WAVTONE_FADE_SECONDS = 0.005;

	void PutLE16(std::vector<uint8_t>& out, uint16_t v)
	{
		out.push_back(static_cast<uint8_t>(v));
		out.push_back(static_cast<uint8_t>(v >> 8));
	}

	void PutLE32(std::vector<uint8_t>& out, uint32_t v)
	{
		for (int i = 0; i < 4; i++)
			out.push_back(static_cast<uint8_t>(v >> (8 * i)));
	}

	void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

	bool ParseNumber(const char* text, double min, double max, double* value)
	{
		char* end = nullptr;
		errno = 0;
		const double v = std::strtod(text, &end);
		if (errno != 0 || end == text || *end != '\0' || !(v >= min && v <= max))
			return false;
		*value = v;
		return true;
	}
} // namespace

int main(int argc, char** argv)
{
	if (argc < 4)
	{
		std::fprintf(stderr, "usage: wavtone <output.wav> <milliseconds per note> <frequency in Hz>...\n");
		return 1;
	}

	double note_ms;
	if (!ParseNumber(argv[2], 10.0, 5000.0, &note_ms))
	{
		std::fprintf(stderr, "wavtone: the note length must be 10 to 5000 milliseconds, not '%s'\n", argv[2]);
		return 1;
	}
	std::vector<double> notes;
	for (int i = 3; i < argc; i++)
	{
		double hz;
		if (!ParseNumber(argv[i], 20.0, 20000.0, &hz))
		{
			std::fprintf(stderr, "wavtone: a frequency must be 20 to 20000 Hz, not '%s'\n", argv[i]);
			return 1;
		}
		notes.push_back(hz);
	}

	const uint32_t note_samples = static_cast<uint32_t>(note_ms * WAVTONE_RATE / 1000.0);
	const uint32_t fade_samples = static_cast<uint32_t>(WAVTONE_FADE_SECONDS * WAVTONE_RATE);
	std::vector<int16_t> samples;
	samples.reserve(static_cast<size_t>(note_samples) * notes.size());
	for (const double hz : notes)
	{
		for (uint32_t n = 0; n < note_samples; n++)
		{
			double gain = 1.0;
			if (n < fade_samples)
				gain = static_cast<double>(n) / fade_samples;
			else if (note_samples - n <= fade_samples)
				gain = static_cast<double>(note_samples - n - 1) / fade_samples;
			const double t = static_cast<double>(n) / WAVTONE_RATE;
			samples.push_back(static_cast<int16_t>(std::lround(WAVTONE_AMPLITUDE * gain * std::sin(2.0 * M_PI * hz * t))));
		}
	}

	const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
	const uint16_t block_align = WAVTONE_CHANNELS * WAVTONE_BITS / 8;
	std::vector<uint8_t> file;
	PutTag(file, "RIFF");
	PutLE32(file, 36 + data_bytes);
	PutTag(file, "WAVE");
	PutTag(file, "fmt ");
	PutLE32(file, 16);
	PutLE16(file, 1); // PCM
	PutLE16(file, WAVTONE_CHANNELS);
	PutLE32(file, WAVTONE_RATE);
	PutLE32(file, WAVTONE_RATE * block_align);
	PutLE16(file, block_align);
	PutLE16(file, WAVTONE_BITS);
	PutTag(file, "data");
	PutLE32(file, data_bytes);
	for (const int16_t s : samples)
		PutLE16(file, static_cast<uint16_t>(s));

	// Written beside the target and renamed over it, so that a failed run leaves no half file.
	const std::string path = argv[1];
	const std::string temp = path + ".tmp";
	FILE* fp = std::fopen(temp.c_str(), "wb");
	if (!fp)
	{
		std::fprintf(stderr, "wavtone: cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
		return 1;
	}
	const bool written = std::fwrite(file.data(), 1, file.size(), fp) == file.size();
	if (std::fclose(fp) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0)
	{
		std::fprintf(stderr, "wavtone: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
		std::remove(temp.c_str());
		return 1;
	}
	return 0;
}
