// The PS1 motion decoder: macroblocks coded here (a double-precision DCT, quantisation and
// run-length codes of our own) decode through DMA channels 0 and 1 to pixels close to a
// double-precision decode of the same coefficients, in 15- and 24-bit output; the block-end rules,
// the register ports, and transfers larger than the buffers.

#include "tests/core/IOP/IopTestSupport.h"
#include "tests/TestLogCapture.h"

#include "core/IOP/IopDma.h"
#include "core/IOP/Mdec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
	constexpr uint32_t MDEC_IN_ADDR = 0x100000; // coded data in IOP RAM
	constexpr uint32_t MDEC_OUT_ADDR = 0x180000; // pixels
	constexpr uint32_t MDEC_CMD_TABLES = 0x40000001;
	constexpr uint32_t MDEC_CMD_DECODE24 = 0x30000000;
	constexpr uint32_t MDEC_CMD_DECODE15 = 0x38000000;
	constexpr uint32_t MDEC_CHCR_IN = 0x01000201;
	constexpr uint32_t MDEC_CHCR_OUT = 0x01000200;
	constexpr uint16_t MDEC_EOB = 0xFE00;

	using MdecBlockD = std::array<double, 64>;

	double MdecC(int u) { return u == 0 ? 1.0 / std::sqrt(2.0) : 1.0; }

	// The 8x8 DCT pair of the JPEG definition; index y * 8 + x, coefficients v * 8 + u.
	MdecBlockD MdecForwardDct(const MdecBlockD& f)
	{
		MdecBlockD out{};
		for (int v = 0; v < 8; v++)
			for (int u = 0; u < 8; u++)
			{
				double sum = 0;
				for (int y = 0; y < 8; y++)
					for (int x = 0; x < 8; x++)
						sum += f[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
				out[v * 8 + u] = 0.25 * MdecC(u) * MdecC(v) * sum;
			}
		return out;
	}

	MdecBlockD MdecInverseDct(const MdecBlockD& coefficients)
	{
		MdecBlockD out{};
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 8; x++)
			{
				double sum = 0;
				for (int v = 0; v < 8; v++)
					for (int u = 0; u < 8; u++)
						sum += MdecC(u) * MdecC(v) * coefficients[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
							std::cos((2 * y + 1) * v * M_PI / 16);
				out[y * 8 + x] = 0.25 * sum;
			}
		return out;
	}

	// Quantisation tables in coded (zig-zag) order: luminance, then chrominance.
	std::array<uint8_t, 128> MdecTables()
	{
		std::array<uint8_t, 128> t{};
		for (int k = 0; k < 64; k++)
		{
			t[k] = static_cast<uint8_t>(2 + k / 4);
			t[64 + k] = static_cast<uint8_t>(3 + k / 3);
		}
		t[0] = 4;
		t[64] = 4;
		return t;
	}

	// One macroblock coded by the test: its codes, and the dequantised coefficients of its six blocks
	// as the decoder should see them (the reference decodes those).
	struct MdecCoded
	{
		std::vector<uint16_t> codes;
		std::array<MdecBlockD, 6> dequantised{};
	};

	int MdecLevel(double v) { return std::clamp(static_cast<int>(std::lround(v)), -512, 511); }

	// rgb: 16x16 pixels of three bytes (first, green, last as the decoder writes them).
	MdecCoded MdecEncode(const std::vector<uint8_t>& rgb, int q)
	{
		const std::array<uint8_t, 128> tables = MdecTables();
		std::array<MdecBlockD, 6> spatial{};
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
			{
				const uint8_t* p = &rgb[(y * 16 + x) * 3];
				const double first = p[0], green = p[1], last = p[2];
				// The decoder's conversion, inverted: first = Y + 1814/1024 P, last = Y + 1435/1024 Q.
				const double kp = 1814.0 / 1024, kq = 1435.0 / 1024, gp = 351.0 / 1024, gq = 731.0 / 1024;
				// Solve green = Y - gp P - gq Q with P = (first - Y) / kp and Q = (last - Y) / kq.
				const double luma = (green + gp * first / kp + gq * last / kq) / (1 + gp / kp + gq / kq);
				spatial[2 + (y >= 8) * 2 + (x >= 8)][(y & 7) * 8 + (x & 7)] = luma - 128;
				spatial[0][(y / 2) * 8 + x / 2] += (first - luma) / kp / 4;
				spatial[1][(y / 2) * 8 + x / 2] += (last - luma) / kq / 4;
			}
		MdecCoded coded;
		for (int b = 0; b < 6; b++)
		{
			const uint8_t* table = b < 2 ? &tables[64] : &tables[0];
			const MdecBlockD f = MdecForwardDct(spatial[b]);
			const int dc = MdecLevel(f[0] / table[0]);
			coded.codes.push_back(static_cast<uint16_t>((q << 10) | (dc & 0x3FF)));
			coded.dequantised[b][0] = dc * table[0];
			int run = 0;
			for (int k = 1; k < 64; k++)
			{
				const int natural = mdecZigZag[k];
				const int level = MdecLevel(f[natural] * 8 / (q * table[k]));
				if (level == 0)
				{
					run++;
					continue;
				}
				coded.codes.push_back(static_cast<uint16_t>((run << 10) | (level & 0x3FF)));
				coded.dequantised[b][natural] = static_cast<double>(q) * level * table[k] / 8;
				run = 0;
			}
			coded.codes.push_back(MDEC_EOB);
		}
		return coded;
	}

	// The double-precision decode of the coded coefficients: first, green, last per pixel, unrounded.
	std::vector<double> MdecReference(const MdecCoded& coded)
	{
		std::array<MdecBlockD, 6> spatial;
		for (int b = 0; b < 6; b++)
			spatial[b] = MdecInverseDct(coded.dequantised[b]);
		std::vector<double> out(16 * 16 * 3);
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
			{
				const double luma = spatial[2 + (y >= 8) * 2 + (x >= 8)][(y & 7) * 8 + (x & 7)];
				const double p = spatial[0][(y / 2) * 8 + x / 2];
				const double q = spatial[1][(y / 2) * 8 + x / 2];
				const double values[3] = {luma + p * 1814 / 1024, luma - p * 351 / 1024 - q * 731 / 1024, luma + q * 1435 / 1024};
				for (int i = 0; i < 3; i++)
					out[(y * 16 + x) * 3 + i] = std::clamp(values[i] + 128, 0.0, 255.0);
			}
		return out;
	}

	// Test pictures: smooth ramps, a ring pattern, a hard edge and noise.
	std::vector<uint8_t> MdecPicture(int kind, uint32_t seed)
	{
		std::vector<uint8_t> rgb(16 * 16 * 3);
		uint32_t state = seed * 2654435761u + 1;
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
			{
				double c[3];
				switch (kind)
				{
					case 0:
						c[0] = 16 * x;
						c[1] = 16 * y;
						c[2] = 8 * (x + y);
						break;
					case 1:
						c[0] = 128 + 100 * std::sin((x * x + y * y) / 20.0);
						c[1] = 128 + 90 * std::cos(x / 3.0);
						c[2] = 128 + 80 * std::sin(y / 2.5 + x / 5.0);
						break;
					case 2:
						c[0] = x < 7 ? 30 : 220;
						c[1] = y < 9 ? 200 : 40;
						c[2] = (x + y) < 16 ? 60 : 180;
						break;
					default:
						for (double& v : c)
						{
							state = state * 1664525u + 1013904223u;
							v = 64 + (state >> 24) / 2.0;
						}
						break;
				}
				for (int i = 0; i < 3; i++)
					rgb[(y * 16 + x) * 3 + i] = static_cast<uint8_t>(std::clamp(c[i], 0.0, 255.0));
			}
		return rgb;
	}

	class MdecTest : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopTest::IopFixture::SetUp();
			mdecInit();
		}

		static void PutWords(uint32_t address, const void* data, size_t bytes)
		{
			std::memcpy(iopMem + address, data, bytes);
		}

		static void PutCodes(uint32_t address, std::vector<uint16_t> codes)
		{
			if (codes.size() & 1)
				codes.push_back(0);
			PutWords(address, codes.data(), codes.size() * 2);
		}

		static void UploadTables()
		{
			const std::array<uint8_t, 128> tables = MdecTables();
			PutWords(MDEC_IN_ADDR, tables.data(), tables.size());
			mdecWriteCommand(MDEC_CMD_TABLES);
			psxDma0(MDEC_IN_ADDR, (1u << 16) | 32, MDEC_CHCR_IN);
		}

		// Sends the codes through channel 0 with the decode command.
		static void SendCodes(const std::vector<uint16_t>& codes, uint32_t command)
		{
			PutCodes(MDEC_IN_ADDR, codes);
			mdecWriteCommand(command);
			const uint32_t words = static_cast<uint32_t>((codes.size() + 1) / 2);
			psxDma0(MDEC_IN_ADDR, (1u << 16) | words, MDEC_CHCR_IN);
		}

		static void Receive(uint32_t words)
		{
			psxDma1(MDEC_OUT_ADDR, (1u << 16) | words, MDEC_CHCR_OUT);
		}

		// A block of only a header with the DC level, then the end code.
		static void ConstantBlock(std::vector<uint16_t>* codes, int dc)
		{
			codes->push_back(static_cast<uint16_t>((1 << 10) | (dc & 0x3FF)));
			codes->push_back(MDEC_EOB);
		}
	};

	TEST_F(MdecTest, ScaleFactorsAreTheFastTransformsProducts)
	{
		auto scale = [](int k) { return k == 0 ? 1.0 : std::cos(k * M_PI / 16) * std::sqrt(2.0); };
		for (int i = 0; i < 64; i++)
			EXPECT_EQ(mdecAanScales[i], std::lround(16384 * scale(i / 8) * scale(i % 8))) << i;
		EXPECT_EQ(mdecAanScales[63], 1247);
	}

	TEST_F(MdecTest, TablesLoadOnlyWithTheExactCommand)
	{
		UploadTables();
		const std::array<uint8_t, 128> tables = MdecTables();
		for (int i = 0; i < 64; i++)
		{
			EXPECT_EQ(mdecLuminanceTable()[i], (tables[i] * mdecAanScales[mdecZigZag[i]]) >> 12) << i;
			EXPECT_EQ(mdecChrominanceTable()[i], (tables[64 + i] * mdecAanScales[mdecZigZag[i]]) >> 12) << i;
		}
		std::vector<int32_t> before(mdecLuminanceTable(), mdecLuminanceTable() + 64);
		std::vector<uint8_t> other(128, 99);
		PutWords(MDEC_IN_ADDR, other.data(), other.size());
		mdecWriteCommand(0x40000000);
		psxDma0(MDEC_IN_ADDR, (1u << 16) | 32, MDEC_CHCR_IN);
		EXPECT_EQ(std::vector<int32_t>(mdecLuminanceTable(), mdecLuminanceTable() + 64), before);
		EXPECT_EQ(mdecChrominanceTable()[5], (tables[64 + 5] * mdecAanScales[mdecZigZag[5]]) >> 12);
	}

	TEST_F(MdecTest, EncodedMacroblocksDecodeCloseToTheReference)
	{
		UploadTables();
		for (const bool rgb15 : {false, true})
		{
			SCOPED_TRACE(rgb15 ? "15-bit" : "24-bit");
			std::vector<uint16_t> codes;
			std::vector<std::vector<double>> references;
			for (int picture = 0; picture < 8; picture++)
			{
				const MdecCoded coded = MdecEncode(MdecPicture(picture % 4, picture), picture < 4 ? 8 : 2);
				codes.insert(codes.end(), coded.codes.begin(), coded.codes.end());
				references.push_back(MdecReference(coded));
			}
			SendCodes(codes, rgb15 ? MDEC_CMD_DECODE15 : MDEC_CMD_DECODE24);
			const uint32_t per_block = rgb15 ? 128 : 192;
			Receive(per_block * static_cast<uint32_t>(references.size()));
			EXPECT_EQ(mdecInputPosition(), codes.size() * 2);

			double worst = 0, total = 0;
			size_t count = 0;
			for (size_t mb = 0; mb < references.size(); mb++)
			{
				const uint8_t* out = iopMem + MDEC_OUT_ADDR + mb * per_block * 4;
				for (int pixel = 0; pixel < 256; pixel++)
				{
					for (int i = 0; i < 3; i++)
					{
						const double want = references[mb][pixel * 3 + i];
						double got;
						if (rgb15)
						{
							uint16_t word;
							std::memcpy(&word, out + pixel * 2, 2);
							ASSERT_EQ(word & 0x8000, 0);
							got = ((word >> (5 * i)) & 0x1F) * 8 + 4; // the middle of the 5-bit step
						}
						else
							got = out[pixel * 3 + i];
						const double error = std::fabs(got - want);
						worst = std::max(worst, error);
						total += error;
						count++;
					}
				}
			}
			// The fast transform's 8-bit constants cost up to two levels per block, and every shift
			// truncates (the transform's last, the dequantisation's division, each colour term), which
			// pulls the outputs one to two levels down on average; the chrominance errors grow by the
			// colour factors. A 5-bit channel adds half its step.
			EXPECT_LE(worst, rgb15 ? 13.0 : 10.0);
			EXPECT_LE(total / static_cast<double>(count), rgb15 ? 2.8 : 2.2);
		}
	}

	TEST_F(MdecTest, AHeaderAloneDecodesToAConstantBlock)
	{
		UploadTables();
		std::vector<uint16_t> codes;
		ConstantBlock(&codes, 0);
		ConstantBlock(&codes, 0);
		for (int i = 0; i < 4; i++)
			ConstantBlock(&codes, 10 + i); // luminance quarters
		SendCodes(codes, MDEC_CMD_DECODE24);
		Receive(192);
		// DC 10 + i times table[0] (4 x 4 = 16), through the row pass's shift of 5, plus 128.
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
			{
				const int quarter = (y >= 8) * 2 + (x >= 8);
				const int want = 128 + (((10 + quarter) * 16) >> 5);
				for (int i = 0; i < 3; i++)
					ASSERT_EQ(iopMem[MDEC_OUT_ADDR + (y * 16 + x) * 3 + i], want) << x << "," << y;
			}
	}

	// Levels far outside 0-255 saturate: the clamp table is never read outside its 768 bytes.
	TEST_F(MdecTest, LevelsBeyondTheClampTableSaturate)
	{
		UploadTables();
		std::vector<uint16_t> codes;
		ConstantBlock(&codes, 511); // P = 255
		ConstantBlock(&codes, -512); // Q = -256
		for (int i = 0; i < 4; i++)
			ConstantBlock(&codes, i % 2 ? 511 : -512); // Y = 255 on the right, -256 on the left
		SendCodes(codes, MDEC_CMD_DECODE24);
		Receive(192);
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
			{
				const uint8_t* p = iopMem + MDEC_OUT_ADDR + (y * 16 + x) * 3;
				const bool bright = x >= 8;
				// first: 255 + 451 (right) and -256 + 451 (left); green: Y + 94; last: 255 - 359 (right)
				// and -256 - 359 (left), each plus 128.
				EXPECT_EQ(p[0], 255) << x << "," << y;
				EXPECT_EQ(p[1], bright ? 255 : 0) << x << "," << y;
				EXPECT_EQ(p[2], bright ? 24 : 0) << x << "," << y;
			}
	}

	TEST_F(MdecTest, ARunPastTheLastCoefficientEndsItsBlock)
	{
		UploadTables();
		// Block 0's second code runs k to 64: the block ends there, and block 1's header follows.
		std::vector<uint16_t> overrun = {0, static_cast<uint16_t>((63 << 10) | 5)};
		std::vector<uint16_t> plain = {0, MDEC_EOB};
		for (std::vector<uint16_t>* codes : {&overrun, &plain})
		{
			ConstantBlock(codes, -20);
			for (int i = 0; i < 4; i++)
				ConstantBlock(codes, 3 * i);
		}
		SendCodes(overrun, MDEC_CMD_DECODE24);
		Receive(192);
		EXPECT_EQ(mdecInputPosition(), overrun.size() * 2);
		const std::vector<uint8_t> got(iopMem + MDEC_OUT_ADDR, iopMem + MDEC_OUT_ADDR + 768);
		SendCodes(plain, MDEC_CMD_DECODE24);
		Receive(192);
		EXPECT_EQ(got, std::vector<uint8_t>(iopMem + MDEC_OUT_ADDR, iopMem + MDEC_OUT_ADDR + 768));
	}

	TEST_F(MdecTest, APartialTransferDecodesWholeMacroblocksAndCopiesItsWords)
	{
		UploadTables();
		std::vector<uint16_t> codes;
		for (int mb = 0; mb < 3; mb++)
			for (int b = 0; b < 6; b++)
				ConstantBlock(&codes, b < 2 ? 0 : 40 * mb);
		SendCodes(codes, MDEC_CMD_DECODE15);
		std::memset(iopMem + MDEC_OUT_ADDR, 0xAB, 0x1000);
		Receive(129);
		EXPECT_EQ(mdecInputPosition(), 2u * 12 * 2); // two macroblocks of twelve codes
		// 128 words of the first macroblock, then the first word (two pixels) of the second.
		const uint16_t first = static_cast<uint16_t>(0x7FFF & ((128 >> 3) * 0x421));
		const int second_level = (128 + ((40 * 16) >> 5)) >> 3;
		const uint16_t second = static_cast<uint16_t>(second_level * 0x421);
		uint16_t word;
		std::memcpy(&word, iopMem + MDEC_OUT_ADDR + 127 * 4, 2);
		EXPECT_EQ(word, first);
		std::memcpy(&word, iopMem + MDEC_OUT_ADDR + 128 * 4, 2);
		EXPECT_EQ(word, second);
		EXPECT_EQ(Ram32(MDEC_OUT_ADDR + 129 * 4), 0xABABABABu) << "a word past the transfer";
		// The next transfer goes on with the third macroblock.
		Receive(128);
		EXPECT_EQ(mdecInputPosition(), 3u * 12 * 2);
	}

	TEST_F(MdecTest, PortsAndChannelsThroughTheHardwarePage)
	{
		iopDevices.mdec_init = &mdecInit;
		iopDevices.mdec_read_command = &mdecReadCommand;
		iopDevices.mdec_write_command = &mdecWriteCommand;
		iopDevices.mdec_write_control = &mdecWriteControl;
		iopDevices.mdec_dma0 = &psxDma0;
		iopDevices.mdec_dma1 = &psxDma1;
		UploadTables();

		std::vector<uint16_t> codes;
		for (int b = 0; b < 6; b++)
			ConstantBlock(&codes, 0);
		PutCodes(MDEC_IN_ADDR, codes);
		iopMemWrite32(0x1F801820, MDEC_CMD_DECODE24);
		EXPECT_EQ(iopMemRead32(0x1F801820), MDEC_CMD_DECODE24);
		EXPECT_EQ(iopMemRead32(0x1F801824), 0u);
		iopMemWrite32(0x1F801080, MDEC_IN_ADDR);
		iopMemWrite32(0x1F801084, (1u << 16) | 6);
		iopMemWrite32(0x1F801088, MDEC_CHCR_IN);
		EXPECT_EQ(iopDmaChannel(0).chcr, MDEC_CHCR_IN & ~IopDmaBits::CHCR_BUSY);
		iopMemWrite32(0x1F801090, MDEC_OUT_ADDR);
		iopMemWrite32(0x1F801094, (1u << 16) | 96);
		iopMemWrite32(0x1F801098, MDEC_CHCR_OUT);
		EXPECT_EQ(iopDmaChannel(1).chcr, MDEC_CHCR_OUT & ~IopDmaBits::CHCR_BUSY);
		EXPECT_EQ(iopMem[MDEC_OUT_ADDR], 128);
		EXPECT_EQ(mdecInputPosition(), 12u * 2); // one macroblock: twelve codes

		// The control port's reset bit rebuilds the clamp table and keeps the rest.
		iopMemWrite32(0x1F801824, 0x80000000);
		EXPECT_EQ(iopMemRead32(0x1F801820), MDEC_CMD_DECODE24);
		EXPECT_EQ(mdecInputPosition(), 12u * 2);

		// Other control words leave a channel alone.
		const uint32_t busy_other = 0x01000200;
		iopMemWrite32(0x1F801088, busy_other);
		EXPECT_EQ(iopDmaChannel(0).chcr, busy_other);
		iopMemWrite32(0x1F801098, 0x01000201);
		EXPECT_EQ(iopDmaChannel(1).chcr, 0x01000201u);
	}

	TEST_F(MdecTest, CountsBeyondASigned32BitValueAreRefused)
	{
		TestLogCapture log;
		iopDmaChannel(0).chcr = MDEC_CHCR_IN;
		psxDma0(MDEC_IN_ADDR, 0xFFFFFFFF, MDEC_CHCR_IN);
		EXPECT_TRUE(log.Contains("psxDma0 DMA transfer overflow !"));
		EXPECT_EQ(iopDmaChannel(0).chcr, MDEC_CHCR_IN);
		iopDmaChannel(1).chcr = MDEC_CHCR_OUT;
		psxDma1(MDEC_OUT_ADDR, 0xFFFF8001, MDEC_CHCR_OUT);
		EXPECT_TRUE(log.Contains("psxDma1 DMA transfer overflow !"));
		EXPECT_EQ(iopDmaChannel(1).chcr, MDEC_CHCR_OUT);
		// A count of 0 ends the output channel at once.
		psxDma1(MDEC_OUT_ADDR, 0, MDEC_CHCR_OUT);
		EXPECT_EQ(iopDmaChannel(1).chcr, MDEC_CHCR_OUT & ~IopDmaBits::CHCR_BUSY);
	}

	// Counts far beyond the 4 MiB buffers: the copies stop at their ends and the decode stops at the
	// end of the input (AddressSanitizer would report any access past them).
	TEST_F(MdecTest, OversizedTransfersStayInsideTheBuffers)
	{
		UploadTables();
		for (const uint32_t command : {MDEC_CMD_DECODE15, MDEC_CMD_DECODE24})
		{
			SCOPED_TRACE(command == MDEC_CMD_DECODE15 ? "15-bit" : "24-bit");
			std::memset(iopMem, 0, 0x200000);
			mdecWriteCommand(command);
			iopDmaChannel(0).chcr = MDEC_CHCR_IN;
			iopDmaChannel(1).chcr = MDEC_CHCR_OUT;
			psxDma0(0, 0x7FFFFFFF, MDEC_CHCR_IN);
			EXPECT_EQ(iopDmaChannel(0).chcr, MDEC_CHCR_IN & ~IopDmaBits::CHCR_BUSY);
			EXPECT_EQ(mdecInputPosition(), 0u);
			psxDma1(0, 0x7FFFFFFF, MDEC_CHCR_OUT);
			EXPECT_EQ(iopDmaChannel(1).chcr, MDEC_CHCR_OUT & ~IopDmaBits::CHCR_BUSY);
			// Zero codes: each block is a header and 64 runs of one, so the input ran out first.
			EXPECT_EQ(mdecInputPosition(), MdecLimits::BUFFER_BYTES);
			// Blocks of zero codes, and those past the end of the input, are empty: mid-grey.
			EXPECT_EQ(iopMem[0x100000], command == MDEC_CMD_DECODE15 ? 0x10 : 0x80);
		}
	}
} // namespace
