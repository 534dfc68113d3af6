#include "McdProtocolTestSupport.h"

#include "tests/TestLogCapture.h"

#include <filesystem>
#include <numeric>

namespace
{
	using McdProtocolTestSupport::Bytes;
	using McdProtocolTestSupport::ReadCardFile;

	constexpr uint32_t MCDP_PAGE = 528;
	constexpr size_t MCDP_CARD_8MB = 0x840000;

	Bytes McdpConcat(std::initializer_list<Bytes> parts)
	{
		Bytes out;
		for (const Bytes& p : parts)
			out.insert(out.end(), p.begin(), p.end());
		return out;
	}

	// Bytes that differ from their neighbours and from the blank card's 0xFF.
	Bytes McdpPattern(size_t count, uint8_t seed)
	{
		Bytes out(count);
		for (size_t i = 0; i < count; i++)
			out[i] = static_cast<uint8_t>(seed + i * 7);
		return out;
	}

	uint8_t McdpXor(const Bytes& bytes)
	{
		return std::accumulate(bytes.begin(), bytes.end(), uint8_t{0}, [](uint8_t a, uint8_t b) { return a ^ b; });
	}

	// 81 2x with the sector's four bytes and their XOR, padded to the command's nine bytes.
	Bytes McdpSetSector(uint32_t sector, uint8_t command = 0x21)
	{
		Bytes b = {0x81, command};
		for (uint32_t i = 0; i < 4; i++)
			b.push_back(static_cast<uint8_t>(sector >> (i * 8)));
		b.push_back(McdpXor(Bytes(b.begin() + 2, b.end())));
		b.insert(b.end(), {0x00, 0x00});
		return b;
	}

	// 81 42 with the count and the data, and the three bytes the answer's tail needs.
	Bytes McdpWrite(const Bytes& data)
	{
		return McdpConcat({{0x81, 0x42, static_cast<uint8_t>(data.size())}, data, {0x00, 0x00, 0x00}});
	}

	Bytes McdpRead(uint8_t count)
	{
		return McdpConcat({{0x81, 0x43, count}, Bytes(count + 3u, 0x00)});
	}

	// What 0x42 answers for a count: two leading bytes, 00 2B, one zero per byte, the XOR, 0x55.
	Bytes McdpWriteAnswer(uint8_t lead, size_t count, uint8_t xor_byte)
	{
		return McdpConcat({{lead, lead, 0x00, 0x2B}, Bytes(count, 0x00), {xor_byte, 0x55}});
	}

	std::vector<bool> s_mcdp_acks;

	class McdProtocolTest : public McdProtocolTestSupport::SioProtocolTest
	{
	protected:
		void SetUp() override
		{
			SioProtocolTest::SetUp();
			s_mcdp_acks.clear();
			MemoryCardProtocol::SetAcknowledgeHandler([](bool ack) { s_mcdp_acks.push_back(ack); });
		}

		// A blank 8 MB card in slot 0 (port 0).
		std::string InsertBlankCard()
		{
			InsertCard(0, "Mcd001.ps2");
			EXPECT_TRUE(FileMcd_IsPresent(0, 0));
			return CardPath("Mcd001.ps2");
		}

		std::string InsertPS1Card()
		{
			EXPECT_TRUE(FileMcd_CreateNewCard("ps1.mcd", MemoryCardType::File, MemoryCardFileType::PS1));
			InsertCard(0, "ps1.mcd");
			EXPECT_TRUE(FileMcd_IsPSX(0, 0));
			return CardPath("ps1.mcd");
		}
	};
} // namespace

// Every PS2 card command's answer on an 8 MB file card in port 0 and on the empty port 1, in
// order (the terminator set by 0x27 shows in the answers after it), with the size record and its
// check byte.
TEST_F(McdProtocolTest, CommandAnswersAsATable)
{
	EmuConfig.Mcd[1].Type = MemoryCardType::Empty;
	InsertBlankCard();
	struct Case
	{
		const char* name;
		uint32_t port;
		Bytes transfer;
		Bytes answer;
	};
	const Case cases[] = {
		{"probe", 0, {0x81, 0x11, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0x55}},
		{"write end", 0, {0x81, 0x12, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0x55}},
		{"erase end", 0, {0x81, 0x81, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0x55}},
		{"BF", 0, {0x81, 0xBF, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x2B, 0x55}},
		{"set sector 21", 0, McdpSetSector(16, 0x21), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55}},
		{"set sector 22", 0, McdpSetSector(16, 0x22), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55}},
		{"set sector 23", 0, McdpSetSector(16, 0x23), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55}},
		{"card spec", 0, McdpConcat({{0x81, 0x26}, Bytes(11, 0x00)}),
			{0x00, 0x00, 0x2B, 0x00, 0x02, 0x10, 0x00, 0x00, 0x40, 0x00, 0x00, 0x52, 0x55}},
		{"set terminator", 0, {0x81, 0x27, 0x5A, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x2B, 0x5A}},
		{"get terminator", 0, {0x81, 0x28, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0x5A, 0x5A}},
		{"probe, new terminator", 0, {0x81, 0x11, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0x5A}},
		{"terminator back", 0, {0x81, 0x27, 0x55, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x2B, 0x55}},
		{"no card: probe", 1, {0x81, 0x11, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
		{"no card: write end", 1, {0x81, 0x12, 0x00, 0x00}, {0xFF, 0xFF, 0x2B, 0x55}},
		{"no card: card spec", 1, McdpConcat({{0x81, 0x26}, Bytes(11, 0x00)}),
			McdpConcat({{0xFF, 0xFF, 0x2B}, Bytes(9, 0x00), {0x55}})},
		{"no card: get terminator", 1, {0x81, 0x28, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0x2B, 0x55, 0x55}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(Transfer(c.port, c.transfer), c.answer);
	}

	// 16 sectors of 528 bytes: the next transfer starts at byte 8448.
	const MemoryCardSlotState& state = MemoryCardProtocol::GetState(0, 0);
	EXPECT_EQ(state.sectorAddress, 16u);
	EXPECT_EQ(state.transferAddress, 16u * MCDP_PAGE);
	EXPECT_TRUE(state.goodSector);

	TestLogCapture log;
	EXPECT_EQ(Transfer(0, {0x81, 0x99, 0x00}), (Bytes{0x00, 0x00}));
	EXPECT_TRUE(log.Contains("Sio2::Memcard() Unhandled memcard command 99, things are about to break!"));
}

// Card transfers queued together and read out once: each answer is as long as when it stands
// alone, also where a PS1 card pads its zeros to the transfer's length.
TEST_F(McdProtocolTest, QueuedTransfersKeepTheirAnswerLengths)
{
	InsertBlankCard();
	const Bytes transfers[] = {{0x81, 0x11, 0x00, 0x00}, McdpSetSector(16), {0x81, 0xBF, 0x00, 0x00, 0x00}};
	const Bytes expected = {0x00, 0x00, 0x2B, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55, 0x00, 0x00,
		0x00, 0x2B, 0x55};
	for (uint32_t i = 0; i < 3; i++)
		g_Sio2.SetSend3(i, static_cast<uint32_t>(transfers[i].size() << 8));
	for (const Bytes& t : transfers)
	{
		for (const uint8_t b : t)
			g_Sio2.Write(b);
	}
	Bytes answer;
	while (g_Sio2.GetFifoOutSize() > 0)
		answer.push_back(g_Sio2.Read());
	EXPECT_EQ(answer, expected);

	InsertPS1Card();
	for (uint32_t i = 0; i < 3; i++)
		g_Sio2.SetSend3(i, static_cast<uint32_t>(transfers[i].size() << 8));
	for (const Bytes& t : transfers)
	{
		for (const uint8_t b : t)
			g_Sio2.Write(b);
	}
	answer.clear();
	while (g_Sio2.GetFifoOutSize() > 0)
		answer.push_back(g_Sio2.Read());
	EXPECT_EQ(answer, Bytes(expected.size(), 0x00));
}

// Sectors written with 0x42 (data and spare area) read back with 0x43 with their XOR, and are the
// card file's bytes; 0x82 erases one block and leaves the other; writes and erases mark the cards
// busy.
TEST_F(McdProtocolTest, WriteReadAndEraseAgreeWithTheCardFile)
{
	const std::string path = InsertBlankCard();
	Bytes expected_file(MCDP_CARD_8MB, 0xFF);

	// Sector 3 in block 0, sector 17 in block 1: four 128-byte pieces and the 16 spare bytes each.
	for (const uint32_t sector : {3u, 17u})
	{
		SCOPED_TRACE(sector);
		const Bytes page = McdpPattern(MCDP_PAGE, static_cast<uint8_t>(sector));
		std::copy(page.begin(), page.end(), expected_file.begin() + sector * MCDP_PAGE);
		EXPECT_EQ(Transfer(0, McdpSetSector(sector, 0x22)).back(), 0x55);
		for (size_t offset = 0; offset < MCDP_PAGE; offset += 128)
		{
			const Bytes piece(page.begin() + offset, page.begin() + std::min<size_t>(offset + 128, MCDP_PAGE));
			EXPECT_EQ(Transfer(0, McdpWrite(piece)), McdpWriteAnswer(0x00, piece.size(), McdpXor(piece)));
		}
		EXPECT_EQ(MemoryCardProtocol::GetState(0, 0).transferAddress, (sector + 1) * MCDP_PAGE);
		EXPECT_TRUE(MemcardBusy::IsBusy());

		EXPECT_EQ(Transfer(0, McdpSetSector(sector, 0x23)).back(), 0x55);
		Bytes read_back;
		for (size_t offset = 0; offset < MCDP_PAGE; offset += 128)
		{
			const uint8_t count = static_cast<uint8_t>(std::min<size_t>(128, MCDP_PAGE - offset));
			const Bytes answer = Transfer(0, McdpRead(count));
			ASSERT_EQ(answer.size(), count + 6u);
			EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x2B}));
			const Bytes data(answer.begin() + 4, answer.begin() + 4 + count);
			EXPECT_EQ(answer[4 + count], McdpXor(data));
			EXPECT_EQ(answer[5 + count], 0x55);
			read_back.insert(read_back.end(), data.begin(), data.end());
		}
		EXPECT_EQ(read_back, page);
	}
	EXPECT_EQ(ReadCardFile(path), expected_file);

	MemcardBusy::ClearBusy();
	Transfer(0, McdpSetSector(16, 0x21));
	EXPECT_EQ(Transfer(0, {0x81, 0x82, 0x00, 0x00}), (Bytes{0x00, 0x00, 0x2B, 0x55}));
	EXPECT_TRUE(MemcardBusy::IsBusy());
	std::fill(expected_file.begin() + 16 * MCDP_PAGE, expected_file.begin() + 32 * MCDP_PAGE, 0xFF);
	EXPECT_EQ(ReadCardFile(path), expected_file);
}

// Commands shorter than their counts, sector addresses past the card (also where 528 x sector
// wraps in 32 bits to the card's start), bad sector checks and absent cards: the Parts' answers,
// missing bytes as 0xFF, and no card byte changed but the ones a transfer carried.
TEST_F(McdProtocolTest, ShortCommandsFarSectorsAndAbsentCardsChangeNoOtherByte)
{
	const std::string path = InsertBlankCard();

	// 0x42 with a count of 16 but two data bytes: the answer covers 16, the two bytes are written.
	Transfer(0, McdpSetSector(0));
	EXPECT_EQ(Transfer(0, {0x81, 0x42, 0x10, 0xAA, 0xBB}), McdpWriteAnswer(0x00, 16, 0xAA ^ 0xBB));
	Bytes expected_file(MCDP_CARD_8MB, 0xFF);
	expected_file[0] = 0xAA;
	expected_file[1] = 0xBB;
	EXPECT_EQ(ReadCardFile(path), expected_file);
	EXPECT_EQ(MemoryCardProtocol::GetState(0, 0).transferAddress, 16u);

	// A set-sector command cut after two address bytes: the rest reads as 0xFF, the check fails.
	{
		TestLogCapture log;
		EXPECT_EQ(Transfer(0, {0x81, 0x21, 0x10, 0x00}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55}));
		EXPECT_TRUE(log.Contains("MemoryCardProtocol::SetSector() Warning! Memcard sector checksum failed! (Expected FF "
								 "!= Actual 10)"));
		const MemoryCardSlotState& state = MemoryCardProtocol::GetState(0, 0);
		EXPECT_EQ(state.sectorAddress, 0xFFFF0010u);
		EXPECT_EQ(state.transferAddress, uint64_t{MCDP_PAGE} * 0xFFFF0010u);
		EXPECT_FALSE(state.goodSector);
	}

	// A bad check byte still sets the sector.
	{
		TestLogCapture log;
		Transfer(0, {0x81, 0x21, 0x05, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00});
		EXPECT_TRUE(log.Contains("(Expected 99 != Actual 05)"));
		EXPECT_EQ(MemoryCardProtocol::GetState(0, 0).transferAddress, 5u * MCDP_PAGE);
	}

	// Past the card: sector 0x20000 of an 8 MB card; 8134408, whose 528 x sector is 2^32 + 128.
	const Bytes data = McdpPattern(4, 0x11);
	for (const uint32_t sector : {0x20000u, 8134408u})
	{
		SCOPED_TRACE(sector);
		Transfer(0, McdpSetSector(sector));
		TestLogCapture log;
		EXPECT_EQ(Transfer(0, McdpWrite(data)), McdpWriteAnswer(0x00, 4, McdpXor(data)));
		EXPECT_TRUE(log.Contains("(FileMcd) Refusing to write 4 bytes"));
		Transfer(0, McdpSetSector(sector));
		EXPECT_EQ(Transfer(0, McdpRead(4)), (Bytes{0x00, 0x00, 0x00, 0x2B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55}));
		EXPECT_TRUE(log.Contains("(FileMcd) Refusing to read 4 bytes"));
		EXPECT_EQ(Transfer(0, {0x81, 0x82, 0x00, 0x00}), (Bytes{0x00, 0x00, 0x2B, 0x55}));
		EXPECT_TRUE(log.Contains("(FileMcd) Refusing to erase 8448 bytes"));
	}

	// No card in port 1: the answers say so, and nothing is written anywhere.
	EXPECT_EQ(Transfer(1, McdpSetSector(0)).front(), 0xFF);
	EXPECT_EQ(Transfer(1, McdpWrite(data)), McdpWriteAnswer(0xFF, 4, McdpXor(data)));
	EXPECT_EQ(Transfer(1, McdpRead(4)), (Bytes{0xFF, 0xFF, 0x00, 0x2B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55}));
	EXPECT_EQ(Transfer(1, {0x81, 0x82, 0x00, 0x00}), (Bytes{0xFF, 0xFF, 0x2B, 0x55}));

	EXPECT_EQ(ReadCardFile(path), expected_file);
	size_t files = 0;
	for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
		files++;
	EXPECT_EQ(files, 1u);
}

// A PS1 card answers every PS2 command with zeros for the whole transfer (0x27 excepted) and keeps
// its bytes.
TEST_F(McdProtocolTest, PS1CardAnswersPS2CommandsWithZeros)
{
	const std::string path = InsertPS1Card();
	const Bytes before = ReadCardFile(path);
	const Bytes transfers[] = {
		{0x81, 0x11, 0x00, 0x00},
		{0x81, 0x12, 0x00, 0x00},
		McdpSetSector(1),
		McdpConcat({{0x81, 0x26}, Bytes(11, 0x00)}),
		{0x81, 0x28, 0x00, 0x00, 0x00},
		McdpWrite(McdpPattern(8, 1)),
		McdpRead(8),
		{0x81, 0x82, 0x00, 0x00},
		{0x81, 0xBF, 0x00, 0x00, 0x00},
	};
	for (const Bytes& t : transfers)
	{
		SCOPED_TRACE(testing::Message() << std::hex << int{t[1]});
		EXPECT_EQ(Transfer(0, t), Bytes(t.size(), 0x00));
	}
	EXPECT_EQ(Transfer(0, {0x81, 0x27, 0x5A, 0x00, 0x00}), (Bytes{0x00, 0x00, 0x00, 0x2B, 0x5A}));
	EXPECT_EQ(ReadCardFile(path), before);
	EXPECT_FALSE(MemcardBusy::IsBusy());

	// Once the card is closed its slot is empty, not a PS1 card.
	FileMcd_EmuClose();
	EXPECT_FALSE(FileMcd_IsPSX(0, 0));
	EXPECT_EQ(Transfer(0, {0x81, 0x11, 0x00, 0x00}), Bytes(6, 0xFF));
}

namespace
{
	// A PS1 command after its command byte, over SIO2 (81 cmd, then the bytes) or one byte at a
	// time into the steps, as the SIO0 port hands them on; the answers to the bytes after the
	// command byte.
	Bytes McdpPS1(bool over_sio2, uint8_t command, const Bytes& bytes)
	{
		if (over_sio2)
		{
			g_Sio2.SetSend3(0, static_cast<uint32_t>((bytes.size() + 2) << 8));
			for (const uint8_t b : McdpConcat({{0x81, command}, bytes}))
				g_Sio2.Write(b);
			Bytes answer;
			while (g_Sio2.GetFifoOutSize() > 0)
				answer.push_back(g_Sio2.Read());
			EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 2), (Bytes{0x00, 0x00}));
			return Bytes(answer.begin() + 2, answer.end());
		}
		MemoryCardProtocol::SetCurrent(0, 0);
		MemoryCardProtocol::ResetPS1Transfer();
		uint8_t (*step)(uint8_t) = (command == 'R') ? &MemoryCardProtocol::PS1ReadStep : &MemoryCardProtocol::PS1WriteStep;
		Bytes answer;
		for (const uint8_t b : bytes)
			answer.push_back(step(b));
		return answer;
	}

	// 'W': the ID bytes' places, the sector, the data, its checksum and the three closing places.
	Bytes McdpPS1WriteBytes(uint16_t sector, const Bytes& data, uint8_t checksum)
	{
		return McdpConcat({{0x00, 0x00, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)}, data,
			{checksum, 0x00, 0x00, 0x00}});
	}
} // namespace

// PS1 sectors written and read back over SIO2 and through the steps as SIO0 uses them: the step
// answers, the checksum, acknowledge on every byte but the last, the card file's bytes; a wrong
// checksum or a sector past the card writes nothing; bytes past a command's last step answer 0xFF.
TEST_F(McdProtocolTest, PS1SectorsWrittenAndReadBack)
{
	const std::string path = InsertPS1Card();
	for (const bool over_sio2 : {true, false})
	{
		SCOPED_TRACE(over_sio2 ? "SIO2" : "steps");
		const uint16_t sector = over_sio2 ? 5 : 6;
		const Bytes data = McdpPattern(128, static_cast<uint8_t>(sector));
		const uint8_t checksum = static_cast<uint8_t>((sector >> 8) ^ (sector & 0xFF) ^ McdpXor(data));
		Bytes expected_file = ReadCardFile(path);

		MemoryCardProtocol::GetState(0, 0).flag = 0x08;
		s_mcdp_acks.clear();
		EXPECT_EQ(McdpPS1(over_sio2, 'W', McdpPS1WriteBytes(sector, data, checksum)),
			McdpConcat({{0x5A, 0x5D, 0x00, 0x00}, Bytes(129, 0x00), {0x5C, 0x5D, 0x47}}));
		std::vector<bool> acks(135, true);
		acks.push_back(false);
		EXPECT_EQ(s_mcdp_acks, acks);
		EXPECT_EQ(MemoryCardProtocol::GetState(0, 0).flag, 0x00);
		EXPECT_TRUE(MemcardBusy::IsBusy());
		std::copy(data.begin(), data.end(), expected_file.begin() + sector * 128);
		EXPECT_EQ(ReadCardFile(path), expected_file);

		s_mcdp_acks.clear();
		const Bytes read_bytes(over_sio2 ? 148 : 138, 0x00); // over SIO2, ten bytes past the end
		const Bytes answer = McdpPS1(over_sio2, 'R',
			McdpConcat({{0x00, 0x00, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)},
				Bytes(read_bytes.begin() + 4, read_bytes.end())}));
		const Bytes expected_answer = McdpConcat({{0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, static_cast<uint8_t>(sector)},
			data, {checksum, 0x47}, Bytes(read_bytes.size() - 138, 0xFF)});
		EXPECT_EQ(answer, expected_answer);
		acks.assign(137, true);
		acks.push_back(false);
		acks.resize(read_bytes.size(), false);
		EXPECT_EQ(s_mcdp_acks, acks);

		// A wrong checksum answers 'N', a sector past the card's 1024 answers 0xFF; neither writes.
		const Bytes other = McdpPattern(128, 0x40);
		EXPECT_EQ(McdpPS1(over_sio2, 'W', McdpPS1WriteBytes(sector, other, 0x00)).back(), 0x4E);
		EXPECT_EQ(McdpPS1(over_sio2, 'W', McdpPS1WriteBytes(0x400, other, static_cast<uint8_t>(0x04 ^ McdpXor(other)))).back(),
			0xFF);
		EXPECT_EQ(ReadCardFile(path), expected_file);
	}

	// Past a write's last step, and the other two commands over SIO2.
	const Bytes data = McdpPattern(128, 9);
	const Bytes answer = McdpPS1(true, 'W', McdpConcat({McdpPS1WriteBytes(9, data, static_cast<uint8_t>(9 ^ McdpXor(data))),
		Bytes(5, 0x00)}));
	EXPECT_EQ(answer[135], 0x47);
	EXPECT_EQ(Bytes(answer.begin() + 136, answer.end()), Bytes(5, 0xFF));
	{
		TestLogCapture log;
		EXPECT_EQ(McdpPS1(true, 'S', {0x01}), (Bytes{0x00}));
		EXPECT_TRUE(log.Contains("MemoryCardProtocol::PS1State(01) I do not exist, please change that ASAP."));
	}
	s_mcdp_acks.clear();
	EXPECT_EQ(McdpPS1(true, 'X', {0x00, 0x00}), (Bytes{0x00, 0x00}));
	EXPECT_EQ(s_mcdp_acks, (std::vector<bool>{false, false}));

	// No card: a read answers 0xFF throughout and acknowledges nothing.
	s_mcdp_acks.clear();
	g_Sio2.SetSend3(0, (6u << 8) | 1);
	for (const uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x00})
		g_Sio2.Write(b);
	Bytes none;
	while (g_Sio2.GetFifoOutSize() > 0)
		none.push_back(g_Sio2.Read());
	EXPECT_EQ(none, Bytes(6, 0xFF));
	EXPECT_TRUE(s_mcdp_acks.empty());
}
