// The camera on the OHCI controller, driven by the test guest driver in guest memory with a test
// picture source: enumeration, the vendor register writes, and whole frames streamed in
// isochronous IN transfers in each of the three formats.

#include "tests/core/USB/EyeToyTestSource.h"
#include "tests/core/USB/OhciGuestFixture.h"

#include "core/Config.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/EyeToyIpuEncoder.h"
#include "core/USB/EyeToyJpegEncoder.h"
#include "core/USB/OHCI.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
	constexpr int32_t EYETOY_TYPE = 8;
	// Configured port 0 sits in root port 1.
	constexpr uint32_t EYETOY_ROOT_PORT = 1;
	constexpr uint8_t EYETOY_ADDRESS = 1;

	// Where the isochronous endpoint, its transfer descriptors and their buffers live; above the
	// driver's own structures.
	constexpr uint32_t ISO_ED_ADDRESS = 0x180000;
	constexpr uint32_t ISO_TD_ADDRESS = 0x180100; // 32-byte descriptors
	constexpr uint32_t ISO_BUFFER_ADDRESS = 0x190000; // one 4 KiB page per descriptor
	constexpr uint32_t ISO_TD_COUNT = 16;

	constexpr uint32_t ITD_CC_NOT_ACCESSED = 0xFu << 28;
	constexpr uint16_t PSW_NOT_ACCESSED = 0xE000;
	constexpr uint32_t EYETOY_CC_STALL = 4;

	class EyeToyGuestTest : public OhciGuestFixture
	{
	protected:
		EyeToyGuestTest() { m_host_services.video = &EyeToyTestSource::Make; }

		// Plugs the camera of the subtype in, enumerates it and picks the video alternate.
		void Start(uint32_t subtype, uint8_t alternate)
		{
			ASSERT_TRUE(OpenGuest(EYETOY_TYPE, subtype));
			m_source = EyeToyTestSource::s_last;
			ASSERT_NE(m_source, nullptr);

			OhciTestGuest::Driver& d = *m_driver;
			ASSERT_TRUE(d.ResetPort(EYETOY_ROOT_PORT));
			ASSERT_EQ(d.GetDescriptor(0, 1, 0, 18).data.size(), 18u);
			ASSERT_TRUE(d.SetAddress(0, EYETOY_ADDRESS).Ok());
			ASSERT_TRUE(d.SetConfiguration(EYETOY_ADDRESS, 1).Ok());
			const uint8_t set_interface[8] = {0x01, 0x0B, alternate, 0, 0, 0, 0, 0};
			ASSERT_TRUE(d.Control(EYETOY_ADDRESS, set_interface).Ok());
			m_packet_size = PacketSize(subtype, alternate);
			IsoEndpoint();
		}

		static uint32_t PacketSize(uint32_t subtype, uint8_t alternate)
		{
			static constexpr uint32_t eyetoy[] = {0, 384, 512, 768, 896};
			static constexpr uint32_t capture_eye[] = {0, 33, 129, 257, 385, 513, 769, 961};
			return subtype == 0 ? eyetoy[alternate] : capture_eye[alternate];
		}

		void VendorWrite(uint8_t request, uint8_t reg, uint8_t value)
		{
			const uint8_t setup[8] = {0x40, request, 0, 0, reg, 0, 1, 0};
			ASSERT_TRUE(m_driver->Control(EYETOY_ADDRESS, setup, {value}).Ok());
		}

		uint32_t Read32(uint32_t address) const
		{
			uint32_t v;
			std::memcpy(&v, m_memory.data() + address, 4);
			return v;
		}
		void Write32(uint32_t address, uint32_t v) { std::memcpy(m_memory.data() + address, &v, 4); }

		// An isochronous IN endpoint descriptor (endpoint 1) in every slot of the periodic table.
		void IsoEndpoint()
		{
			const uint32_t flags = EYETOY_ADDRESS | (1u << 7) | (2u << 11) | (1u << 15) | (m_packet_size << 16);
			Write32(ISO_ED_ADDRESS + 0, flags);
			Write32(ISO_ED_ADDRESS + 4, ISO_TD_ADDRESS);
			Write32(ISO_ED_ADDRESS + 8, ISO_TD_ADDRESS);
			Write32(ISO_ED_ADDRESS + 12, 0);
			for (uint32_t i = 0; i < 32; i++)
				Write32(OhciTestGuest::HCCA_ADDRESS + i * 4, ISO_ED_ADDRESS);
			m_next_td = 0;
		}

		// One isochronous IN packet in the next frame: the bytes the camera sent, or nothing when
		// it had none (NAK).
		std::optional<std::vector<uint8_t>> IsoIn()
		{
			const uint32_t td = ISO_TD_ADDRESS + (m_next_td % ISO_TD_COUNT) * 32;
			const uint32_t next = ISO_TD_ADDRESS + ((m_next_td + 1) % ISO_TD_COUNT) * 32;
			const uint32_t buffer = ISO_BUFFER_ADDRESS + (m_next_td % ISO_TD_COUNT) * 0x1000;
			m_next_td++;
			std::memset(m_memory.data() + buffer, 0, 0x1000);
			const uint32_t frame = m_memory[OhciTestGuest::HCCA_ADDRESS + 0x80] | (m_memory[OhciTestGuest::HCCA_ADDRESS + 0x81] << 8);
			Write32(td + 0, frame | ITD_CC_NOT_ACCESSED); // one packet, interrupt at once
			Write32(td + 4, buffer);
			Write32(td + 8, next);
			Write32(td + 12, buffer + m_packet_size - 1);
			const uint16_t offset = PSW_NOT_ACCESSED;
			std::memcpy(m_memory.data() + td + 16, &offset, 2);
			// The descriptor is handed over by moving the tail past it.
			Write32(ISO_ED_ADDRESS + 4, next);

			USB::Update(static_cast<uint32_t>(OHCI::FrameTime()));
			// The done queue is not read here; its interrupt is acknowledged.
			USB::WriteOHCIRegister(OHCI::BASE + OhciTestGuest::REG_INTERRUPT_STATUS, OhciTestGuest::INTERRUPT_WDH);

			uint16_t psw;
			std::memcpy(&psw, m_memory.data() + td + 16, 2);
			EXPECT_NE(psw, PSW_NOT_ACCESSED) << "packet not sent";
			if ((psw >> 12) == EYETOY_CC_STALL)
				return std::nullopt;
			EXPECT_TRUE((psw >> 12) == 0 || (psw >> 12) == 9) << "condition code " << (psw >> 12); // 9: short packet
			const uint32_t length = psw & 0xFFF;
			return std::vector<uint8_t>(m_memory.begin() + buffer, m_memory.begin() + buffer + length);
		}

		// Reads packets until a whole frame went by: its payload (headers removed) and the format
		// byte of the EyeToy's headers.
		std::vector<uint8_t> NextFrame(uint32_t subtype, uint8_t* format_byte = nullptr)
		{
			std::vector<uint8_t> frame;
			bool started = false;
			for (int packets = 0; packets < 4000; packets++)
			{
				const std::optional<std::vector<uint8_t>> p = IsoIn();
				if (!p)
				{
					EXPECT_FALSE(started) << "NAK inside a frame";
					continue;
				}
				if (subtype == 0)
				{
					if (!started)
					{
						EXPECT_GE(p->size(), 16u);
						EXPECT_EQ((*p)[3], 0x50);
						if (format_byte)
							*format_byte = (*p)[10];
						frame.insert(frame.end(), p->begin() + 16, p->end());
						started = true;
					}
					else if (p->size() == 16 && (*p)[0] == 0xFF && (*p)[1] == 0xFF && (*p)[2] == 0xFF && (*p)[3] == 0x51)
					{
						return frame;
					}
					else
					{
						frame.insert(frame.end(), p->begin(), p->end());
					}
				}
				else
				{
					static const std::vector<uint8_t> end = {0, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0x09, 0x07};
					if (!started)
					{
						EXPECT_EQ(std::vector<uint8_t>(p->begin(), p->begin() + 9), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x28}));
						frame.insert(frame.end(), p->begin() + 9, p->end());
						started = true;
					}
					else if (*p == end)
					{
						return frame;
					}
					else
					{
						frame.insert(frame.end(), p->begin(), p->end());
					}
				}
			}
			ADD_FAILURE() << "no whole frame";
			return frame;
		}

		static std::vector<uint8_t> Picture(int w, int h)
		{
			std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
			for (int y = 0; y < h; y++)
			{
				for (int x = 0; x < w; x++)
				{
					uint8_t* p = rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
					p[0] = static_cast<uint8_t>(x * 2);
					p[1] = static_cast<uint8_t>(128 + y);
					p[2] = static_cast<uint8_t>(x + y);
				}
			}
			return rgb;
		}

		EyeToyTestSource* m_source = nullptr;
		uint32_t m_packet_size = 0;
		uint32_t m_next_td = 0;
	};
} // namespace

TEST_F(EyeToyGuestTest, StreamsMpegFrames)
{
	Start(0, 1);
	VendorWrite(1, 0x10, 10); // 160 wide
	VendorWrite(1, 0x11, 15); // 120 high
	VendorWrite(1, 0xA0, 0x42);

	// The first frame is the placeholder: the colour test picture.
	uint8_t format = 0;
	const std::vector<uint8_t> first = NextFrame(0, &format);
	EXPECT_EQ(format, 1);
	ASSERT_EQ(m_source->opens.size(), 1u);
	const std::vector<uint8_t> test_picture = usb_eyetoy::MakeColourTestPicture(160, 120);
	std::vector<uint8_t> expected(160 * 120 * 3);
	size_t written = 0;
	ASSERT_TRUE(usb_eyetoy::EncodeIpuStream(expected.data(), expected.size(), test_picture.data(), 160, 120,
		usb_eyetoy::IpuPixelLayout::RGB, false, false, &written));
	expected.resize(written);
	EXPECT_EQ(first, expected);

	// Then what the source captures.
	const std::vector<uint8_t> rgb = Picture(160, 120);
	m_source->StorePicture(rgb.data(), rgb.size(), 160, 120);
	expected.assign(160 * 120 * 3, 0);
	ASSERT_TRUE(usb_eyetoy::EncodeIpuStream(expected.data(), expected.size(), rgb.data(), 160, 120,
		usb_eyetoy::IpuPixelLayout::RGB, false, false, &written));
	expected.resize(written);
	EXPECT_EQ(NextFrame(0), expected);
	// Nothing new: NAKs.
	EXPECT_FALSE(IsoIn().has_value());
}

TEST_F(EyeToyGuestTest, StreamsJpegFrames)
{
	Start(0, 4);
	VendorWrite(1, 0x10, 20); // 320 wide
	VendorWrite(1, 0x11, 30); // 240 high
	VendorWrite(1, 0xA0, 0x33);
	uint8_t format = 0;
	NextFrame(0, &format);
	EXPECT_EQ(format, 3);

	const std::vector<uint8_t> rgb = Picture(320, 240);
	m_source->StorePicture(rgb.data(), rgb.size(), 320, 240);
	std::vector<uint8_t> expected;
	ASSERT_TRUE(usb_eyetoy::EncodeJpeg(&expected, rgb.data(), 320, 240, usb_eyetoy::FRAME_JPEG_QUALITY));
	EXPECT_EQ(NextFrame(0, &format), expected);
	EXPECT_EQ(format, 3);
}

TEST_F(EyeToyGuestTest, StreamsGreyBlockFramesOf5120Bytes)
{
	Start(1, 2);
	EXPECT_EQ(NextFrame(1), usb_eyetoy::MakeGreyRamp());
	ASSERT_EQ(m_source->opens.size(), 1u);
	EXPECT_EQ(m_source->opens[0].format, usb_eyetoy::format_grey_blocks);

	// Whatever the capture size, 5,120 bytes.
	for (const auto& [w, h] : {std::pair{320, 240}, std::pair{640, 480}})
	{
		const std::vector<uint8_t> rgb = Picture(w, h);
		m_source->StorePicture(rgb.data(), rgb.size(), w, h);
		const std::vector<uint8_t> frame = NextFrame(1);
		ASSERT_EQ(frame.size(), usb_eyetoy::GREY_BLOCK_FRAME_SIZE) << w;
		// Scaled to the opened 320 x 240 first.
		const std::vector<uint8_t> small = Picture(320, 240);
		if (w == 320)
		{
			EXPECT_EQ(frame, usb_eyetoy::ConvertToGreyBlocks(small.data(), 320, 240));
		}
	}
}
