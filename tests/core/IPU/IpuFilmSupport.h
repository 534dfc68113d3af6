// Films made by ffmpeg from frames the test draws, played the way a game plays them: the test
// parses sequence, picture and slice headers with FDEC and VDEC, feeds slice data to IDEC or
// BDEC, and compares the pictures with ffmpeg's own decode of the same stream. P pictures run
// through VDEC and BDEC to the end of every slice; with BDEC the test rebuilds them from their
// motion vectors and residuals as a game would and compares them too.
#pragma once

#include "IpuTestSupport.h"

#include "core/IPU/IpuColour.h"
#include "core/IPU/IpuTables.h"
#include "tests/TestTempDir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace IpuFilm
{
	using namespace IpuTest;

	constexpr uint32_t WIDTH = 128;
	constexpr uint32_t HEIGHT = 96;
	constexpr uint32_t FRAMES = 4;
	constexpr uint32_t MB_W = WIDTH / 16;
	constexpr uint32_t MB_H = HEIGHT / 16;

	constexpr uint8_t DEFAULT_INTRA_MATRIX[64] = {
		8, 16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27,
		29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69,
		27, 29, 35, 38, 46, 56, 69, 83}; // natural order

	struct FilmCase
	{
		const char* name;
		const char* options; // ffmpeg encoder options
		const char* extension;
		bool alternateScan;
		bool quantiserCodes; // the encoder varies the quantiser per macroblock
	};

	inline void PrintTo(const FilmCase& c, std::ostream* os)
	{
		*os << c.name;
	}

	// Asked once per test program.
	inline bool FfmpegAvailable()
	{
		static const bool available = std::system("ffmpeg -hide_banner -loglevel quiet -version > /dev/null 2>&1") == 0;
		return available;
	}

	inline std::vector<uint8_t> ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
	}

	// Frames of yuv420p over a still gradient: squares with a sine texture drifting right by three
	// pixels a frame, still noise (long codes and escapes in I pictures), and 8 x 8 patches whose
	// brightness or colour changes from frame to frame, so that P pictures code single blocks.
	inline std::vector<uint8_t> DrawFrames()
	{
		std::vector<uint8_t> v;
		uint32_t seed = 12345;
		std::vector<int> noise(WIDTH * HEIGHT);
		for (int& n : noise)
		{
			seed = seed * 1103515245 + 12345;
			n = static_cast<int>((seed >> 16) % 61) - 30;
		}
		constexpr uint32_t PATCHES[][2] = {{72, 8}, {88, 16}, {104, 0}, {120, 24}, {80, 32}, {96, 40}, {64, 72}};
		for (uint32_t t = 0; t < FRAMES; t++)
		{
			const double blink = 14.0 * t;
			for (uint32_t y = 0; y < HEIGHT; y++)
			{
				for (uint32_t x = 0; x < WIDTH; x++)
				{
					double Y = 60 + x * 0.6 + y * 0.5;
					if (x < 48 && y < 48)
					{
						const uint32_t u = x + 64 - 3 * t;
						Y += (((u / 8 + y / 8) & 1) ? 50 : -50) + 20 * std::sin(u * 0.7);
					}
					if (x >= 64 && y >= 48)
						Y += noise[y * WIDTH + x];
					for (uint32_t k = 0; k < std::size(PATCHES); k++)
					{
						if (x - PATCHES[k][0] < 8 && y - PATCHES[k][1] < 8)
							Y += (k & 1) ? blink : -blink;
					}
					v.push_back(static_cast<uint8_t>(std::clamp(Y, 0.0, 255.0)));
				}
			}
			for (uint32_t plane = 0; plane < 2; plane++)
			{
				for (uint32_t y = 0; y < HEIGHT / 2; y++)
				{
					for (uint32_t x = 0; x < WIDTH / 2; x++)
					{
						double c = plane == 0 ? 128 + 50 * std::cos(x * 0.1) : 128 + 50 * std::sin(y * 0.15 + x * 0.02);
						// One chroma block of each plane changes colour.
						if (x - (plane ? 48u : 24u) < 8 && y - 8 < 8)
							c += blink;
						v.push_back(static_cast<uint8_t>(std::clamp(c, 0.0, 255.0)));
					}
				}
			}
		}
		return v;
	}

	struct Picture
	{
		uint32_t type = 0;
		// IDEC: RGB32 pixels; BDEC: 16-bit samples of the three planes.
		std::vector<uint8_t> rgb = std::vector<uint8_t>(WIDTH * HEIGHT * 4);
		std::vector<int16_t> y = std::vector<int16_t>(WIDTH * HEIGHT);
		std::vector<int16_t> cb = std::vector<int16_t>(WIDTH * HEIGHT / 4);
		std::vector<int16_t> cr = std::vector<int16_t>(WIDTH * HEIGHT / 4);
		uint32_t macroblocks = 0; // decoded or skipped
		// BDEC: the pictures the test rebuilds, prediction and residual together (Y, Cb, Cr).
		std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(WIDTH * HEIGHT), std::vector<uint8_t>(WIDTH * HEIGHT / 4),
			std::vector<uint8_t>(WIDTH * HEIGHT / 4)};
	};

	// Forward prediction of one block from a reference plane, the vector in half samples.
	inline int Predict(const std::vector<uint8_t>& plane, uint32_t width, uint32_t height, int x, int y, int mvx, int mvy)
	{
		const int px = x + (mvx >> 1), py = y + (mvy >> 1);
		const auto at = [&](int xx, int yy) {
			xx = std::clamp(xx, 0, static_cast<int>(width) - 1);
			yy = std::clamp(yy, 0, static_cast<int>(height) - 1);
			return int{plane[yy * width + xx]};
		};
		const bool hx = mvx & 1, hy = mvy & 1;
		if (hx && hy)
			return (at(px, py) + at(px + 1, py) + at(px, py + 1) + at(px + 1, py + 1) + 2) >> 2;
		if (hx)
			return (at(px, py) + at(px + 1, py) + 1) >> 1;
		if (hy)
			return (at(px, py) + at(px, py + 1) + 1) >> 1;
		return at(px, py);
	}

	class IpuFilmFixture : public IpuFixture, public ::testing::WithParamInterface<FilmCase>
	{
	protected:
		void SetUp() override
		{
			if (!FfmpegAvailable())
				GTEST_SKIP() << "ffmpeg is not installed: the film tests need it to make and decode their streams";
			IpuFixture::SetUp();
		}

		// Plays the film with IDEC, the input handed over `piece` quadwords at a time, and compares
		// its intra pictures with ffmpeg's decode.
		void PlayAndCheckIdec(const FilmCase& c, uint32_t piece)
		{
			ASSERT_TRUE(MakeFilm(c));
			Play(false, c.alternateScan, piece);
			ASSERT_FALSE(HasFatalFailure());
			ASSERT_EQ(m_pictures.size(), FRAMES);
			uint32_t intraPictures = 0, predicted = 0;
			for (size_t f = 0; f < m_pictures.size(); f++)
			{
				const Picture& pic = m_pictures[f];
				EXPECT_EQ(pic.macroblocks, MB_W * MB_H) << "picture " << f;
				if (pic.type != 1)
				{
					predicted++;
					continue;
				}
				intraPictures++;
				CheckRgbAgainstReference(pic.rgb.data(), WIDTH * 4, f);
			}
			EXPECT_GE(intraPictures, 2u);
			EXPECT_GE(predicted, 2u);
		}

		// Compares a picture of RGB32 pixels (`stride` bytes a row) with ffmpeg's decode of frame f
		// converted by the IPU's formula: within 6 per channel, mean difference below 1, alpha 0x80.
		void CheckRgbAgainstReference(const uint8_t* rgb, size_t stride, size_t f)
		{
			int worst = 0;
			uint64_t total = 0;
			for (uint32_t my = 0; my < MB_H; my++)
			{
				for (uint32_t mx = 0; mx < MB_W; mx++)
				{
					uint8_t ref[1024];
					ReferenceRgb(ReferenceFrame(f), mx, my, ref);
					for (uint32_t y = 0; y < 16; y++)
					{
						for (uint32_t x = 0; x < 16; x++)
						{
							const uint8_t* got = &rgb[(my * 16 + y) * stride + (mx * 16 + x) * 4];
							for (uint32_t ch = 0; ch < 3; ch++)
							{
								const int d = std::abs(int{got[ch]} - int{ref[(y * 16 + x) * 4 + ch]});
								worst = std::max(worst, d);
								total += static_cast<uint64_t>(d);
							}
							EXPECT_EQ(got[3], 0x80);
						}
					}
				}
			}
			const double mean = static_cast<double>(total) / (WIDTH * HEIGHT * 3);
			EXPECT_LE(worst, 6) << "picture " << f;
			EXPECT_LT(mean, 1.0) << "picture " << f;
		}

		// Makes the stream and ffmpeg's decode of it; false with a failure when ffmpeg fails. Each
		// film is made once per test program: the tests that play the same film share the stream
		// and its decode (the frames drawn and the encoder options are the same each time).
		bool MakeFilm(const FilmCase& c)
		{
			struct Made
			{
				std::vector<uint8_t> stream, reference;
			};
			static std::map<std::string, Made> s_made;
			const std::string key = std::string(c.name) + "|" + c.options + "|" + c.extension;
			if (const auto it = s_made.find(key); it != s_made.end())
			{
				m_stream = it->second.stream;
				m_reference = it->second.reference;
				return true;
			}
			if (!EncodeAndDecodeFilm(c))
				return false;
			s_made[key] = Made{m_stream, m_reference};
			return true;
		}

		bool EncodeAndDecodeFilm(const FilmCase& c)
		{
			const std::string raw = m_dir.File("frames.yuv");
			{
				const std::vector<uint8_t> frames = DrawFrames();
				std::ofstream out(raw, std::ios::binary);
				out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
			}
			const std::string film = m_dir.File(std::string("film.") + c.extension);
			const std::string decoded = m_dir.File("decoded.yuv");
			// One encoder thread per macroblock row: the encoder starts a slice per thread, and an MPEG-1
			// slice may run on across rows, so the film would otherwise depend on the processor count.
			std::ostringstream enc;
			enc << "ffmpeg -y -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s " << WIDTH << "x" << HEIGHT
				<< " -r 25 -i '" << raw << "' " << c.options << " -g 3 -bf 0 -threads " << MB_H << " '" << film << "'";
			if (std::system(enc.str().c_str()) != 0)
			{
				ADD_FAILURE() << "ffmpeg could not encode: " << enc.str();
				return false;
			}
			std::ostringstream dec;
			dec << "ffmpeg -y -hide_banner -loglevel error -i '" << film << "' -vsync 0 -f rawvideo -pix_fmt yuv420p '"
				<< decoded << "'";
			if (std::system(dec.str().c_str()) != 0)
			{
				ADD_FAILURE() << "ffmpeg could not decode: " << dec.str();
				return false;
			}
			m_stream = ReadFile(film);
			m_reference = ReadFile(decoded);
			if (m_reference.size() != FRAMES * WIDTH * HEIGHT * 3 / 2)
			{
				ADD_FAILURE() << "ffmpeg decoded " << m_reference.size() << " bytes";
				return false;
			}
			return true;
		}

		// Plays the whole stream; I pictures through IDEC (or BDEC when `bdecIntra`).
		void Play(bool bdecIntra, bool alternateScan, uint32_t piece)
		{
			m_pictures.clear();
			m_bdecIntra = bdecIntra;
			SetPiece(piece);
			// The matrices a game loads before the film: the intra matrix in transmission order of
			// the scan it will use, a flat non-intra matrix.
			uint8_t intra[64], nonIntra[64];
			for (uint32_t i = 0; i < 64; i++)
			{
				intra[i] = DEFAULT_INTRA_MATRIX[IpuTables::NaturalScan(alternateScan)[i]];
				nonIntra[i] = 16;
			}
			SetIq(false, intra);
			SetIq(true, nonIntra);
			// The elementary stream ends without a sequence end code; the next start code a game
			// would see comes from whatever follows the film.
			Queue(m_stream);
			Queue({0x00, 0x00, 0x01, 0xB7});
			Queue(std::vector<uint8_t>((16 - (m_stream.size() + 4) % 16) % 16 + 64, 0));

			for (;;)
			{
				if (!NextStartCode())
					return;
				const uint32_t code = Peek() & 0xFF;
				SkipBits(32);
				if (code == 0xB3)
				{
					EXPECT_EQ(GetBits(12), WIDTH);
					EXPECT_EQ(GetBits(12), HEIGHT);
					SkipBits(4 + 4 + 18 + 1 + 10 + 1);
					ASSERT_EQ(GetBits(1), 0u) << "the encoder loaded an intra matrix";
					ASSERT_EQ(GetBits(1), 0u) << "the encoder loaded a non-intra matrix";
					m_mpeg2 = false;
				}
				else if (code == 0xB5)
				{
					const uint32_t id = GetBits(4);
					if (id == 1)
						m_mpeg2 = true;
					else if (id == 8)
						ParsePictureCodingExtension();
				}
				else if (code == 0x00)
				{
					ParsePictureHeader();
				}
				else if (code >= 0x01 && code <= 0xAF)
				{
					ASSERT_FALSE(m_pictures.empty());
					DecodeSlice(code - 1);
					if (::testing::Test::HasFatalFailure())
						return;
				}
				else if (code == 0xB7)
				{
					return;
				}
			}
		}

		bool NextStartCode()
		{
			const uint32_t bp = BitPointer();
			if (bp & 7)
				SkipBits(8 - (bp & 7));
			for (int guard = 0; guard < 100000; guard++)
			{
				if ((Peek() >> 8) == 1)
					return true;
				SkipBits(8);
			}
			ADD_FAILURE() << "no start code found";
			return false;
		}

		void ParsePictureHeader()
		{
			SkipBits(10);
			Picture p;
			p.type = GetBits(3);
			SkipBits(16);
			if (p.type == 2 || p.type == 3)
			{
				SkipBits(1);
				m_forwardFCode = GetBits(3);
			}
			if (p.type == 3)
				SkipBits(4);
			while (GetBits(1))
				SkipBits(8);
			if (!m_pictures.empty())
			{
				for (uint32_t k = 0; k < 3; k++)
					m_referencePlanes[k] = m_pictures.back().planes[k];
			}
			m_pictures.push_back(p);
			if (!m_mpeg2)
			{
				m_fCode[0] = m_fCode[1] = m_forwardFCode;
				m_dcPrecision = 0;
				m_qScaleType = m_intraVlc = m_alternateScan = false;
				m_framePredFrameDct = true;
			}
		}

		void ParsePictureCodingExtension()
		{
			m_fCode[0] = GetBits(4);
			m_fCode[1] = GetBits(4);
			SkipBits(8);
			m_dcPrecision = GetBits(2);
			EXPECT_EQ(GetBits(2), 3u); // frame pictures only
			SkipBits(1);
			m_framePredFrameDct = GetBits(1) != 0;
			SkipBits(1);
			m_qScaleType = GetBits(1) != 0;
			m_intraVlc = GetBits(1) != 0;
			m_alternateScan = GetBits(1) != 0;
		}

		uint32_t Scale(uint32_t code) const
		{
			return (m_mpeg2 && m_qScaleType) ? IpuTables::nonLinearQuantizerScale[code] : 2 * code;
		}

		// The next address increment through VDEC, escapes added up.
		uint32_t AddressIncrement()
		{
			uint32_t total = 0;
			for (;;)
			{
				const uint32_t r = Vdec(0);
				if (r == 0xB0023)
				{
					total += 33;
					continue;
				}
				if (r == 0xB0022)
					continue;
				EXPECT_NE(r, 0u) << "no address increment where one was due";
				return total + (r & 0xFFFF);
			}
		}

		void DecodeSlice(uint32_t row)
		{
			Picture& pic = m_pictures.back();
			const uint32_t ctrl = (m_dcPrecision << 16) | (m_alternateScan ? IpuReg::CTRL_AS : 0) |
								  (m_intraVlc ? IpuReg::CTRL_IVF : 0) | (m_qScaleType ? IpuReg::CTRL_QST : 0) |
								  (m_mpeg2 ? 0 : IpuReg::CTRL_MP1) | (pic.type << 24);
			ipuWrite32(IpuReg::CTRL, ctrl);
			uint32_t qcode = GetBits(5);
			while (GetBits(1))
				SkipBits(8);
			uint32_t col = AddressIncrement() - 1;
			pic.macroblocks += col + 1;

			if (pic.type == 1 && !m_bdecIntra)
			{
				const uint32_t scale = Scale(qcode);
				ASSERT_LE(scale, 31u) << "IDEC takes its first quantiser scale from 5 bits";
				Output().clear();
				const uint32_t dtd = m_framePredFrameDct ? 0 : 1u << 24;
				ASSERT_TRUE(Run(Cmd(IpuCommand::IDEC, dtd | (scale << 16))))
					<< State() << " out " << Output().size() << " input left " << PendingInput();
				ASSERT_EQ(Output().size() % 1024, 0u);
				const uint32_t count = static_cast<uint32_t>(Output().size() / 1024);
				ASSERT_EQ(col + count, MB_W) << "row " << row;
				for (uint32_t m = 0; m < count; m++)
				{
					for (uint32_t y = 0; y < 16; y++)
					{
						std::memcpy(&pic.rgb[(((row * 16 + y) * WIDTH) + (col + m) * 16) * 4],
							&Output()[m * 1024 + y * 64], 64);
					}
				}
				pic.macroblocks += count - 1;
				EXPECT_NE(Ctrl() & IpuReg::CTRL_SCD, 0u) << "row " << row;
				EXPECT_EQ(ipuRegs().topData >> 8, 1u) << "row " << row;
				return;
			}

			bool dcReset = true;
			int pmv[2] = {0, 0};
			for (;;)
			{
				uint32_t modes = Vdec(1);
				ASSERT_NE(modes, 0u) << "row " << row << " column " << col;
				const bool intra = modes & IpuMacroblockMode::INTRA;
				const bool forward = modes & IpuMacroblockMode::MOTION_FORWARD;
				const bool pattern = modes & IpuMacroblockMode::PATTERN;
				uint32_t dctType = 0;
				if (!m_framePredFrameDct)
				{
					if (forward)
					{
						ASSERT_EQ(GetBits(2), 2u) << "frame motion only";
					}
					if (intra || pattern)
						dctType = GetBits(1);
				}
				if (modes & IpuMacroblockMode::QUANT)
				{
					qcode = GetBits(5);
					m_quantiserCodes++;
				}
				if (forward)
				{
					for (uint32_t k = 0; k < 2; k++)
					{
						const int motion = static_cast<int16_t>(Vdec(2) & 0xFFFF);
						const uint32_t rSize = m_fCode[k] - 1;
						const int f = 1 << rSize;
						int delta = motion;
						if (motion != 0 && rSize > 0)
						{
							const int residual = static_cast<int>(GetBits(rSize));
							delta = (std::abs(motion) - 1) * f + residual + 1;
							if (motion < 0)
								delta = -delta;
						}
						pmv[k] += delta;
						if (pmv[k] < -16 * f)
							pmv[k] += 32 * f;
						else if (pmv[k] > 16 * f - 1)
							pmv[k] -= 32 * f;
					}
				}
				else
				{
					pmv[0] = pmv[1] = 0;
				}
				bool sliceEnd;
				if (intra || pattern)
				{
					Output().clear();
					const uint32_t params = (intra ? 1u << 27 : 0) | (dcReset ? 1u << 26 : 0) | (dctType << 25) | (qcode << 16);
					ASSERT_TRUE(Run(Cmd(IpuCommand::BDEC, params))) << State() << " row " << row << " col " << col;
					ASSERT_EQ(Output().size(), 768u);
					const int16_t* s = reinterpret_cast<const int16_t*>(Output().data());
					for (uint32_t y = 0; y < 16; y++)
						std::memcpy(&pic.y[(row * 16 + y) * WIDTH + col * 16], s + y * 16, 32);
					for (uint32_t y = 0; y < 8; y++)
					{
						std::memcpy(&pic.cb[(row * 8 + y) * (WIDTH / 2) + col * 8], s + 256 + y * 8, 16);
						std::memcpy(&pic.cr[(row * 8 + y) * (WIDTH / 2) + col * 8], s + 320 + y * 8, 16);
					}
					Rebuild(pic, row, col, intra, pmv[0], pmv[1], s);
					sliceEnd = (Ctrl() & IpuReg::CTRL_SCD) != 0;
					if (sliceEnd)
					{
						EXPECT_EQ(ipuRegs().topData >> 8, 1u) << "row " << row;
					}
				}
				else
				{
					Rebuild(pic, row, col, false, pmv[0], pmv[1], nullptr);
					sliceEnd = (Peek() >> 16) == 0;
					if (sliceEnd)
					{
						const uint32_t bp = BitPointer();
						if (bp & 7)
							SkipBits(8 - (bp & 7));
						EXPECT_EQ(Peek() >> 8, 1u) << "row " << row;
					}
				}
				if (sliceEnd)
				{
					EXPECT_EQ(col, MB_W - 1) << "row " << row << ": the slice ended early";
					return;
				}
				const uint32_t increment = AddressIncrement();
				ASSERT_GE(increment, 1u);
				ASSERT_LT(col + increment, MB_W) << "row " << row;
				// Skipped macroblocks of a P picture copy the reference and reset the vector.
				for (uint32_t skipped = 1; skipped < increment; skipped++)
				{
					Rebuild(pic, row, col + skipped, false, 0, 0, nullptr);
					pmv[0] = pmv[1] = 0;
				}
				pic.macroblocks += increment;
				col += increment;
				ASSERT_LT(col, MB_W) << "row " << row;
				dcReset = !intra || increment > 1;
				if (pic.type == 1)
					dcReset = false;
			}
		}

		const uint8_t* ReferenceFrame(size_t index) const { return &m_reference[index * WIDTH * HEIGHT * 3 / 2]; }

		// ffmpeg's samples of one macroblock through the IPU's own colour formula.
		void ReferenceRgb(const uint8_t* frame, uint32_t mx, uint32_t my, uint8_t rgb[1024])
		{
			IpuMacroblock8& mb = ipuDecoder.mb8;
			for (uint32_t y = 0; y < 16; y++)
				std::memcpy(&mb.Y[y * 16], frame + (my * 16 + y) * WIDTH + mx * 16, 16);
			const uint8_t* cb = frame + WIDTH * HEIGHT;
			const uint8_t* cr = cb + WIDTH * HEIGHT / 4;
			for (uint32_t y = 0; y < 8; y++)
			{
				std::memcpy(&mb.Cb[y * 8], cb + (my * 8 + y) * (WIDTH / 2) + mx * 8, 8);
				std::memcpy(&mb.Cr[y * 8], cr + (my * 8 + y) * (WIDTH / 2) + mx * 8, 8);
			}
			ipuConvertYcbcrToRgb32();
			std::memcpy(rgb, ipuDecoder.rgb32, 1024);
		}

		TestTempDir m_dir{"ipu_film"};
		std::vector<uint8_t> m_stream;
		std::vector<uint8_t> m_reference;
		std::vector<Picture> m_pictures;
		bool m_bdecIntra = false;
		uint32_t m_quantiserCodes = 0;
		std::vector<uint8_t> m_referencePlanes[3];

		// Rebuilds one macroblock of a BDEC picture: the samples of an intra macroblock, or the
		// forward prediction plus the residual (none for an uncoded macroblock).
		void Rebuild(Picture& pic, uint32_t row, uint32_t col, bool intra, int mvx, int mvy, const int16_t* samples)
		{
			for (uint32_t p = 0; p < 3; p++)
			{
				const uint32_t size = p == 0 ? 16 : 8;
				const uint32_t width = p == 0 ? WIDTH : WIDTH / 2;
				const uint32_t height = p == 0 ? HEIGHT : HEIGHT / 2;
				const int16_t* block = samples ? samples + (p == 0 ? 0 : p == 1 ? 256 : 320) : nullptr;
				// Chroma vectors are halved, rounding toward zero.
				const int vx = p == 0 ? mvx : mvx / 2, vy = p == 0 ? mvy : mvy / 2;
				for (uint32_t y = 0; y < size; y++)
				{
					for (uint32_t x = 0; x < size; x++)
					{
						const int X = static_cast<int>(col * size + x), Y = static_cast<int>(row * size + y);
						int v = block ? block[y * size + x] : 0;
						if (!intra)
							v += Predict(m_referencePlanes[p], width, height, X, Y, vx, vy);
						pic.planes[p][Y * width + X] = static_cast<uint8_t>(std::clamp(v, 0, 255));
					}
				}
			}
		}
		bool m_mpeg2 = false;
		uint32_t m_fCode[2] = {1, 1};
		uint32_t m_forwardFCode = 1;
		uint32_t m_dcPrecision = 0;
		bool m_qScaleType = false;
		bool m_intraVlc = false;
		bool m_alternateScan = false;
		bool m_framePredFrameDct = true;
	};

	inline const FilmCase FILMS[] = {
			FilmCase{"Mpeg2IntraVlcAlternateScanDc10NonLinear",
				"-c:v mpeg2video -q:v 2 -qmax 20 -dc 10 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1", "m2v", true,
				false},
			// Rate control with masking and per-macroblock decisions: the quantiser changes inside slices.
			FilmCase{"Mpeg2Dc9QuantiserPerMacroblock",
				"-c:v mpeg2video -b:v 150k -qmin 2 -qmax 14 -mbd rd -mpv_flags +qp_rd -dc 9 -lumi_mask 0.3 -dark_mask 0.3",
				"m2v", false, true},
			FilmCase{"Mpeg2FieldDct", "-c:v mpeg2video -q:v 2 -flags +ildct", "m2v", false, false},
			FilmCase{"Mpeg1QuantiserPerMacroblock",
				"-c:v mpeg1video -b:v 150k -qmin 2 -qmax 14 -mbd rd -mpv_flags +qp_rd -lumi_mask 0.3 -dark_mask 0.3", "m1v",
				false, true}
	};

	inline std::string FilmName(const ::testing::TestParamInfo<FilmCase>& info)
	{
		return std::string(info.param.name);
	}
} // namespace IpuFilm
