// Films made by ffmpeg played through the IPU with the test handing the input to the ring and
// taking the output itself (the fixture is in IpuFilmSupport.h).
#include "IpuFilmSupport.h"

using namespace IpuFilm;

namespace
{
	class IpuFilmTest : public IpuFilmFixture
	{
	};
} // namespace

TEST_P(IpuFilmTest, IdecMatchesTheReferenceDecode)
{
	PlayAndCheckIdec(GetParam(), 8);
}

TEST_P(IpuFilmTest, BdecMatchesTheReferenceDecode)
{
	const FilmCase& c = GetParam();
	ASSERT_TRUE(MakeFilm(c));
	Play(true, c.alternateScan, 8);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(m_pictures.size(), FRAMES);
	for (size_t f = 0; f < m_pictures.size(); f++)
	{
		const Picture& pic = m_pictures[f];
		EXPECT_EQ(pic.macroblocks, MB_W * MB_H) << "picture " << f;
		const uint8_t* ref = ReferenceFrame(f);
		{
			// The rebuilt picture, P pictures included, against ffmpeg's.
			int worst = 0;
			uint64_t total = 0;
			for (uint32_t p = 0; p < 3; p++)
			{
				const uint8_t* plane = ref + (p == 0 ? 0 : p == 1 ? WIDTH * HEIGHT : WIDTH * HEIGHT * 5 / 4);
				for (size_t i = 0; i < pic.planes[p].size(); i++)
				{
					const int d = std::abs(int{pic.planes[p][i]} - int{plane[i]});
					worst = std::max(worst, d);
					total += static_cast<uint64_t>(d);
				}
			}
			// The transforms differ by a step at most per picture, and a P picture adds its own to
			// its reference's.
			EXPECT_LE(worst, 4) << "picture " << f << " type " << pic.type;
			EXPECT_LT(static_cast<double>(total) / (WIDTH * HEIGHT * 3 / 2), 0.3) << "picture " << f;
		}
		if (pic.type != 1)
			continue;
		int worst = 0;
		for (size_t i = 0; i < pic.y.size(); i++)
			worst = std::max(worst, std::abs(pic.y[i] - int{ref[i]}));
		for (size_t i = 0; i < pic.cb.size(); i++)
		{
			worst = std::max(worst, std::abs(pic.cb[i] - int{ref[WIDTH * HEIGHT + i]}));
			worst = std::max(worst, std::abs(pic.cr[i] - int{ref[WIDTH * HEIGHT * 5 / 4 + i]}));
		}
		EXPECT_LE(worst, 2) << "picture " << f;
	}
	if (c.quantiserCodes)
	{
		EXPECT_GT(m_quantiserCodes, 0u);
	}
}

TEST_P(IpuFilmTest, InputInSmallPiecesGivesTheSamePictures)
{
	const FilmCase& c = GetParam();
	ASSERT_TRUE(MakeFilm(c));
	Play(false, c.alternateScan, 8);
	ASSERT_FALSE(HasFatalFailure());
	const std::vector<Picture> whole = m_pictures;

	ClearInput();
	Play(false, c.alternateScan, 1);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(m_pictures.size(), whole.size());
	for (size_t f = 0; f < whole.size(); f++)
	{
		EXPECT_EQ(m_pictures[f].rgb, whole[f].rgb) << "picture " << f;
		EXPECT_EQ(m_pictures[f].y, whole[f].y) << "picture " << f;
		EXPECT_EQ(m_pictures[f].cb, whole[f].cb) << "picture " << f;
	}
}

INSTANTIATE_TEST_SUITE_P(Films, IpuFilmTest, ::testing::ValuesIn(FILMS), FilmName);
