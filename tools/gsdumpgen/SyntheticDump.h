// Synthetic GS dumps for tests, benchmarks and the bundled sample: a 640x448 frame buffer that
// every frame clears with a sprite and draws flat and Gouraud-shaded triangles into, then a
// texture uploaded by an image transfer drawn on a sprite and a half-transparent sprite blended
// over the scene, recorded through the dump writer's containers. Named scenes instead draw one
// drawing feature each (depth formats and tests, perspective and mipmapped texturing, palettes,
// wrap modes, fog, alpha tests, destination alpha, dithering, anti-aliasing, whole-page clears
// between image transfers, small sprites, a grid of blend equations, indexed textures with their
// colour tables, points and lines, drawing into a texture that is then sampled), for comparing
// renderers and code paths frame by frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Error;

namespace SyntheticDump
{
	struct Options
	{
		// ".gs", ".gs.xz" or ".gs.zst": the ending picks the container.
		std::string path;
		std::string serial = "SYNTH-00001";
		uint32_t crc = 0x5EED0001u;
		// Frames (vertical syncs) to record.
		uint32_t frames = 60;
		// When not 0: record whole frames until the uncompressed dump holds at least this many bytes
		// (frames is then ignored).
		uint64_t min_size = 0;
		// Vertices of the extra triangle strip in every frame.
		uint32_t strip_vertices = 48;
		// The texture upload, the textured sprite and the blended sprite of every frame.
		bool textured = true;
		// When not empty: a 64x64 image file (PNG) whose pixels are the uploaded texture in every
		// frame, instead of the generated checkerboard.
		std::string texture_png;
		// Sprites textured in PSMT8 and PSMT4 with their CLUTs and in PSMCT16 in every frame.
		bool indexed = false;
		// With `indexed`, also a sprite textured in PSMT8H.
		bool alpha_indexed = false;
		// When not empty: the named scene (one of SceneNames()) instead of the default frames, or
		// several names separated by commas, or "all": those scenes in turn, one per frame.
		std::string scene;
	};

	// The names of the feature scenes.
	const std::vector<std::string>& SceneNames();

	// Writes the dump; false with the error set when the options are invalid or writing failed
	// (no file is left behind then). *written_size, when given, gets the uncompressed byte count.
	bool Write(const Options& options, Error* error, uint64_t* written_size = nullptr);

	// A GIF packet (PATH3, A+D) that sets the GS registers the dump's GS state holds, for a stream
	// that starts from an empty GS (live mode discards the state).
	std::vector<uint8_t> StatePacket();

	// Size of the GS state block written into the dump.
	uint32_t GetStateSize();
} // namespace SyntheticDump
