// Synthetic GS dumps for tests, benchmarks and the bundled sample: a 640x448 frame buffer that
// every frame clears with a sprite and draws flat and Gouraud-shaded triangles into, then a
// texture uploaded by an image transfer drawn on a sprite and a half-transparent sprite blended
// over the scene, recorded through the dump writer's containers. Named scenes instead draw one
// drawing feature each (depth formats and tests, perspective and mipmapped texturing, palettes,
// wrap modes, fog, alpha tests, destination alpha, dithering, anti-aliasing, whole-page clears
// between image transfers, small sprites, a grid of blend equations, indexed textures with their
// colour tables, points and lines, drawing into a texture that is then sampled, region clamp and
// region repeat of textures in local memory), for comparing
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

	// One sprite of the "regions" scene: a texture (PSMCT32 or PSMT4, 128 x 64) drawn with a wrap
	// mode per axis (CLAMP's WMS, WMT and their ranges), one texel a pixel from texel (0, 0) over
	// width x height pixels from (x, y) of the frame, point sampled or bilinear.
	struct RegionSceneCase
	{
		std::string name;
		uint32_t psm = 0;
		uint32_t wms = 0, wmt = 0, minu = 0, maxu = 0, minv = 0, maxv = 0;
		bool linear = false;
		int32_t x = 0, y = 0, width = 288, height = 40;
	};
	const std::vector<RegionSceneCase>& RegionSceneCases();

	// Where the parts of the GS state block (version 9) lie, in bytes from its start: the version
	// word; the environment's registers, 8 bytes each in this order: PRIM, PRMODECONT, TEXCLUT,
	// SCANMSK, TEXA, FOGCOL, DIMX, DTHE, COLCLAMP, PABE, BITBLTBUF, TRXDIR, TRXPOS, TRXREG and
	// TRXREG again; the two drawing contexts (ContextReg order); the vertex being assembled (RGBA,
	// Q, S, T, U and V as 16-bit words, FOG, X and Y as 16-bit words, Z, then 8 unused bytes); the
	// image transfer (tx, ty, w, h as 32-bit words, BITBLTBUF, TRXPOS and TRXREG, the rectangle as
	// four 32-bit words, the total, start and end counts, the write flag byte); the local memory;
	// the four GIF paths (a 16-byte tag and a 32-bit register index each); the pending Q.
	namespace StateBlock
	{
		constexpr uint32_t VERSION = 9;
		constexpr uint32_t SIZE = 0x4001FD;
		constexpr uint32_t PRIM = 0x004;
		constexpr uint32_t PRMODECONT = 0x00C;
		constexpr uint32_t COLCLAMP = 0x044;
		constexpr uint32_t TRXDIR = 0x05C;
		constexpr uint32_t ENV_REGS = 15;
		constexpr uint32_t CONTEXT1 = 0x07C;
		constexpr uint32_t CONTEXT2 = 0x0DC;
		constexpr uint32_t VERTEX = 0x13C;
		constexpr uint32_t TRANSFER = 0x164;
		constexpr uint32_t MEMORY = 0x1A9;
		constexpr uint32_t MEMORY_SIZE = 0x400000;
		constexpr uint32_t PATHS = 0x4001A9;
		constexpr uint32_t PATH_SIZE = 20;
		constexpr uint32_t PENDING_Q = 0x4001F9;

		enum ContextReg : uint32_t
		{
			CTX_XYOFFSET = 0,
			CTX_TEX0,
			CTX_TEX1,
			CTX_CLAMP,
			CTX_MIPTBP1,
			CTX_MIPTBP2,
			CTX_SCISSOR,
			CTX_ALPHA,
			CTX_TEST,
			CTX_FBA,
			CTX_FRAME,
			CTX_ZBUF,
			CTX_REGS,
		};
	} // namespace StateBlock

	// The privileged registers: 64-bit words 16 bytes apart from the start of the 8 KiB block.
	namespace PrivBlock
	{
		constexpr uint32_t PMODE = 0x0000;
		constexpr uint32_t SMODE1 = 0x0010;
		constexpr uint32_t SMODE2 = 0x0020;
		constexpr uint32_t DISPFB1 = 0x0070;
		constexpr uint32_t DISPLAY1 = 0x0080;
		constexpr uint32_t DISPFB2 = 0x0090;
		constexpr uint32_t DISPLAY2 = 0x00A0;
		constexpr uint32_t BGCOLOR = 0x00E0;
		constexpr uint32_t CSR = 0x1000;
		constexpr uint64_t CSR_FIELD = 1ull << 13;
	} // namespace PrivBlock

	// The GS state block the default frames start from: both contexts draw into the 640x448
	// PSMCT32 frame buffer at 0 with the depth buffer after it, no transfer under way, the local
	// memory zero.
	std::vector<uint8_t> InitialState();

	// The privileged registers the default frames are shown with: circuit 1 reads the frame buffer
	// at 0 in PSMCT32 as an interlaced NTSC display.
	std::vector<uint8_t> InitialRegisters();

	// Writes the dump; false with the error set when the options are invalid or writing failed
	// (no file is left behind then). *written_size, when given, gets the uncompressed byte count.
	bool Write(const Options& options, Error* error, uint64_t* written_size = nullptr);

	// A GIF packet (PATH3, A+D) that sets the GS registers the dump's GS state holds, for a stream
	// that starts from an empty GS (live mode discards the state).
	std::vector<uint8_t> StatePacket();

	// Size of the GS state block written into the dump.
	uint32_t GetStateSize();
} // namespace SyntheticDump
