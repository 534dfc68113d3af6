// Photo printer: the printer's command protocol, its status replies and the bitmap files.

#include "core/USB/UsbPrinter.h"

#include "common/Console.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/StateWrapper.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace usb_printer
{
	namespace
	{
		constexpr const char* PRINTER_TYPE_NAME = "printer";
		constexpr uint32_t PRINTER_FILE_ATTEMPTS = 1000;

		constexpr uint8_t s_printer_dev_descriptor[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x4C, 0x05,
			0x65, 0x00, 0x04, 0x02, 0x01, 0x02, 0x00, 0x01};
		// Self-powered; interface class 7 (printer), subclass 1, protocol 2 (bidirectional); bulk OUT
		// 1 and bulk IN 2.
		constexpr uint8_t s_printer_config_descriptor[] = {
			0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x00, //
			0x09, 0x04, 0x00, 0x00, 0x02, 0x07, 0x01, 0x02, 0x00, //
			0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00, //
			0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00};
		// The length in bytes 2-3 of the descriptor (0x0020) has to match the real size, 9 + 9 + 7
		// + 7 = 32.
		static_assert(sizeof(s_printer_config_descriptor) == 32);

		const char* const s_printer_strings[] = {nullptr, "SONY", "USB printer"};
		constexpr const char* PRINTER_DEVICE_ID = "MFG:SONY;MDL:DPP-MP1;DES:SONYDPP-MP1;CMD:SONY-Original;CLS:PRINTER";

		const char* s_printer_subtypes[] = {"Sony DPP-MP1"};

		// One status request and its reply; the reply's bytes after those listed are zero.
		struct PrinterReply
		{
			// When byte 1 is 0xCF, all 11 bytes are compared and byte 9 is the reply length;
			// otherwise 7 bytes are compared and byte 5 is the length.
			uint8_t request[11];
			// The length sent comes from the request and may exceed this array: the 0xCF request
			// with 0x01 in byte 4 gets 0x2D = 45 bytes, five of them listed and the rest zero.
			uint8_t reply[25];
		};
		constexpr PrinterReply s_printer_replies[] = {
			{{0x1B, 0xE0, 0x00, 0x00, 0x00, 0x0E, 0x00},
				{0x0D, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x01, 0x24, 0x38, 0x03, 0xF2, 0x02, 0x74}},
			{{0x1B, 0xCF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x00}, {0x00, 0x00, 0x00, 0x29, 0x01}},
			{{0x1B, 0xCF, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x16, 0x00},
				{0x00, 0x00, 0x00, 0x12, 0x02, 0x00, 0x40, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
					0x00, 0x0E, 0x00, 0x00, 0x07}},
			{{0x1B, 0xCF, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x16, 0x00},
				{0x00, 0x00, 0x00, 0x12, 0x03, 0x00, 0x20, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
					0x00, 0x07, 0x00, 0x00, 0x04}},
			{{0x1B, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00},
				{0x00, 0x00, 0x00, 0x0A, 0x04, 0x00, 0x00, 0x18, 0x01, 0x01, 0x01, 0x00, 0x02, 0x00}},
			{{0x1B, 0xCF, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00},
				{0x00, 0x00, 0x00, 0x0E, 0x05, 0x00, 0x02, 0x74, 0x03, 0xF2}},
			{{0x1B, 0x12, 0x01, 0x00, 0x00, 0x19, 0x00},
				{0x02, 0xC0, 0x00, 0x15, 0x03, 0xF2, 0x02, 0x74, 0x03, 0xF2, 0x02, 0x74, 0x01, 0x33, 0x00, 0x00, 0x15,
					0x01, 0x03, 0x23, 0x30, 0x31, 0x2E, 0x30, 0x30}},
		};

		constexpr uint8_t PRINTER_SIZE_COMMAND[] = {0x00, 0x00, 0x00, 0x00, 0xA7, 0x00};
		constexpr uint8_t PRINTER_DATA_COMMAND[] = {0x1B, 0xEA, 0x00, 0x00, 0x00, 0x00, 0x00};
		constexpr uint8_t PRINTER_END_COMMAND[] = {0x1B, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00};

		PrinterState* PrinterStateOf(USBDevice* dev) { return static_cast<PrinterState*>(dev); }

		int32_t PrinterLoadBE16(const uint8_t* p)
		{
			return (static_cast<int32_t>(p[0]) << 8) | static_cast<int32_t>(p[1]);
		}

		void PrinterStoreLE16(uint8_t* p, uint32_t v)
		{
			p[0] = static_cast<uint8_t>(v);
			p[1] = static_cast<uint8_t>(v >> 8);
		}

		void PrinterStoreLE32(uint8_t* p, uint32_t v)
		{
			for (int i = 0; i < 4; i++)
				p[i] = static_cast<uint8_t>(v >> (8 * i));
		}

		// Closes and deletes a print file whose picture did not end.
		void PrinterRemoveIncomplete(PrinterState* s)
		{
			if (!s->print_file)
				return;
			Console::Warning("Removing incomplete printer file '%s'", s->print_path.c_str());
			// The stream is closed before its file is deleted, and the path is cleared last
			// because the deletion still needs it.
			s->print_file.reset();
			FileSystem::DeleteFile(s->print_path);
			s->print_path.clear();
		}

		// Creates "print_<time>.bmp" in the snapshots folder, or "print_<time>_<n>.bmp" when that
		// name is taken (two pictures within one second): an existing file is never replaced.
		FileSystem::ManagedCFilePtr PrinterCreateFile(std::string* path)
		{
			const std::time_t now = std::time(nullptr);
			std::tm local = {};
			localtime_r(&now, &local);
			char stamp[64];
			if (std::strftime(stamp, sizeof(stamp), "%Y_%m_%d_%H_%M_%S", &local) == 0)
				stamp[0] = '\0';

			for (uint32_t n = 0; n < PRINTER_FILE_ATTEMPTS; n++)
			{
				const std::string name = (n == 0) ? fmt::format("print_{}.bmp", stamp) : fmt::format("print_{}_{}.bmp", stamp, n);
				*path = Path::Combine(EmuFolders::Snapshots, name);
				// The "x" mode makes the open fail with EEXIST if the file exists, so check and
				// creation are one step. Only that error moves on to the next name; any other ends
				// the search with a null file, and path keeps the failed name for the caller's
				// message.
				FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(*path, "wbx");
				if (fp || errno != EEXIST)
					return fp;
			}
			return {};
		}

		// Starts a picture from the size command still held in s->command. The geometry and the
		// byte counter are set even if no file can be opened, so the data that follows is still
		// consumed and counted by PrinterPictureData.
		void PrinterStartPicture(PrinterState* s)
		{
			// The command is matched on its first 6 bytes only. If the packet ends before these
			// fields, they read as zero from the cleared buffer and the picture is ignored below.
			s->width = PrinterLoadBE16(s->command + 9);
			s->height = PrinterLoadBE16(s->command + 11);
			Console::WriteLn("Printer: Sony: Size=%dx%d", s->width, s->height);
			// A picture left open by a size command without an end is kept as it is.
			s->print_file.reset();
			s->print_path.clear();
			s->byte_counter = 0;
			// Bitmap rows are padded to a multiple of 4 bytes: a width of 5 gives 15 + 3 = 18, cut
			// down to 16.
			s->row_stride = (3 * s->width + 3) & ~3;
			if (s->width <= 0 || s->height <= 0)
			{
				Console::Warning("Printer: Sony: ignoring a picture without pixels");
				return;
			}

			std::string path;
			s->print_file = PrinterCreateFile(&path);
			if (!s->print_file)
			{
				VMHooks::AddKeyedOSDMessage("USBPrinterOpen",
					fmt::format(fmt::runtime(Host::TranslateToString("USB", "Failed to open '{}' for printing.")), path),
					15.0f, U'\uF071');
				return;
			}
			s->print_path = std::move(path);
			VMHooks::AddKeyedOSDMessage("USBPrinterOpen",
				fmt::format(fmt::runtime(Host::TranslateToString("USB", "Printer saving to '{}'...")),
					Path::GetFileName(s->print_path)),
				5.0f, U'\uF0C7');

			// This needs 64 bits: width and height can both reach 65535, which makes about 12.9
			// billion bytes.
			const uint64_t pixel_bytes = static_cast<uint64_t>(s->height) * static_cast<uint64_t>(s->row_stride);
			uint8_t header[PRINTER_BMP_HEADER_SIZE] = {'B', 'M'};
			PrinterStoreLE32(header + 2, static_cast<uint32_t>(PRINTER_BMP_HEADER_SIZE + pixel_bytes));
			PrinterStoreLE32(header + 10, PRINTER_BMP_HEADER_SIZE);
			PrinterStoreLE32(header + 14, 12);
			PrinterStoreLE16(header + 18, static_cast<uint32_t>(s->width));
			PrinterStoreLE16(header + 20, static_cast<uint32_t>(s->height));
			PrinterStoreLE16(header + 22, 1);
			PrinterStoreLE16(header + 24, 24);
			std::FILE* fp = s->print_file.get();
			if (std::fwrite(header, sizeof(header), 1, fp) != 1)
				Console::Error("Error writing header to print file");
			// The file has its full size from the start.
			const uint8_t zero = 0;
			// Writing one byte at the last offset extends the file, and the gap reads as zeros, so
			// rows that don't arrive are black. A 5x2 picture has 2 x 16 pixel bytes, so the byte
			// goes to offset 57 of a 58-byte file.
			if (FileSystem::FSeek64(fp, static_cast<int64_t>(PRINTER_BMP_HEADER_SIZE - 1 + pixel_bytes), SEEK_SET) != 0 ||
				std::fwrite(&zero, 1, 1, fp) != 1)
				Console::Error("Error writing zero padding to header to print file");
			std::fflush(fp);
		}

		// Picture bytes: each lands at its pixel's place, rows bottom-up, colours as blue, green, red.
		void PrinterPictureData(PrinterState* s, const uint8_t* data, int32_t size)
		{
			const bool has_pixels = s->width > 0 && s->height > 0;
			std::vector<std::pair<int64_t, uint8_t>> writes;
			if (s->print_file)
				writes.reserve(static_cast<size_t>(size));
			for (int32_t i = 0; i < size; i++)
			{
				if (has_pixels)
				{
					const int64_t counter = s->byte_counter;
					const int64_t pixel = counter / 3;
					const int64_t row = pixel / s->width;
					const int64_t column = pixel % s->width;
					// In a 5x2 picture with a stride of 16, byte 16 is pixel 5, so row 1, column
					// 0, position 0: the bottom row comes first in the file. As the second colour
					// of its pixel it goes to offset 26 + 0 + (2 - 1) = 27.
					const int64_t position = (static_cast<int64_t>(s->height) - 1 - row) * s->row_stride + 3 * column;
					// Data past the last row gives a negative position, which must not reach the
					// header. The counter also stops at INT32_MAX, as one more step would overflow
					// it. Either way the rest of the packet is dropped, but the bytes gathered so
					// far are still written.
					if (position < 0 || s->byte_counter == INT32_MAX)
					{
						Console::Error("Printer: Sony: error: pos_out=0x%x", static_cast<uint32_t>(position));
						break;
					}
					if (s->print_file)
						writes.emplace_back(PRINTER_BMP_HEADER_SIZE + position + (2 - counter % 3), data[i]);
				}
				else if (s->byte_counter == INT32_MAX)
				{
					break;
				}
				s->byte_counter++;
			}

			// The list stays empty without an open file, so the stream used below is not null.
			if (writes.empty())
				return;
			// Written in runs of consecutive file offsets rather than a byte at a time.
			std::sort(writes.begin(), writes.end());
			std::FILE* fp = s->print_file.get();
			std::vector<uint8_t> run;
			size_t start = 0;
			while (start < writes.size())
			{
				// Colours arrive at descending offsets, so only the sort makes a pixel's bytes
				// consecutive. A run ends at row padding: in the 5x2 picture the bottom row fills
				// offsets 26 to 40 and the top one 42 to 56, so a packet with all 30 bytes is
				// written in two runs.
				size_t end = start + 1;
				while (end < writes.size() && writes[end].first == writes[end - 1].first + 1)
					end++;
				run.clear();
				for (size_t k = start; k < end; k++)
					run.push_back(writes[k].second);
				if (FileSystem::FSeek64(fp, writes[start].first, SEEK_SET) != 0 ||
					std::fwrite(run.data(), 1, run.size(), fp) != run.size())
					Console::Error("Error writing data to print file");
				start = end;
			}
			std::fflush(fp);
		}

		// Takes a packet as picture data while printing is set, otherwise as a command. Its first
		// bytes are kept in s->command in both cases, because a status request is not handled
		// here: PrinterOnIn looks it up at the next read.
		void PrinterOnOut(PrinterState* s, USBPacket* p)
		{
			const int32_t size = std::max(p->size, 0);
			s->command_length = size;
			// Cleared so that no bytes of an earlier, longer packet can complete a match or supply
			// a field of a short one.
			std::memset(s->command, 0, sizeof(s->command));
			if (size > 0)
				std::memcpy(s->command, p->buffer, std::min<size_t>(static_cast<size_t>(size), sizeof(s->command)));

			if (s->printing)
			{
				PrinterPictureData(s, p->buffer, size);
				p->actual_length = size;
				// A block may span several packets. With 100 bytes announced, a 64-byte packet
				// leaves 36, and a 36-byte one ends the block, so the next packet is read as a
				// command.
				const int32_t old_remaining = s->remaining;
				s->remaining -= size;
				if (size >= old_remaining)
					s->printing = 0;
				return;
			}
			p->actual_length = size;
			if (size < 6)
				return;

			if (std::memcmp(s->command, PRINTER_SIZE_COMMAND, sizeof(PRINTER_SIZE_COMMAND)) == 0)
			{
				PrinterStartPicture(s);
			}
			else if (std::memcmp(s->command, PRINTER_DATA_COMMAND, sizeof(PRINTER_DATA_COMMAND)) == 0)
			{
				// The block length is in bytes 8-9. byte_counter is left alone, so a picture may
				// come in several blocks, each going on where the last one stopped.
				s->remaining = PrinterLoadBE16(s->command + 8);
				s->printing = 1;
			}
			else if (std::memcmp(s->command, PRINTER_END_COMMAND, sizeof(PRINTER_END_COMMAND)) == 0)
			{
				Console::WriteLn("Printer: Sony: done.");
				// Closing the file is what marks the picture as complete: PrinterRemoveIncomplete
				// then finds no open file and leaves it on disk.
				s->print_file.reset();
				s->print_path.clear();
			}
		}

		void PrinterOnIn(PrinterState* s, USBPacket* p)
		{
			// Nothing is sent during a data block or once the last packet was answered
			// (command_length is 0 then).
			if (s->printing || s->command_length < 1)
				return;
			for (const PrinterReply& r : s_printer_replies)
			{
				const bool long_request = r.request[1] == 0xCF;
				const size_t compared = long_request ? 11 : 7;
				if (std::memcmp(s->command, r.request, compared) != 0)
					continue;
				const size_t length = long_request ? r.request[9] : r.request[5];
				// A length byte is at most 255, so it fits this buffer, and the zero fill supplies
				// the bytes the table doesn't list.
				uint8_t reply[256] = {};
				std::memcpy(reply, r.reply, sizeof(r.reply));
				usb_packet_copy(p, reply, length);
				s->command_length = 0;
				return;
			}
		}

		void PrinterOnData(USBDevice* dev, USBPacket* p)
		{
			PrinterState* s = PrinterStateOf(dev);
			if (p->pid == USB_TOKEN_OUT)
				PrinterOnOut(s, p);
			else if (p->pid == USB_TOKEN_IN)
				PrinterOnIn(s, p);
			else
				p->status = USBPacketStatus::Stall;
		}

		void PrinterOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;
			switch (request)
			{
				case ClassInterfaceRequest | 0x01: // GET_PORT_STATUS
					data[0] = 0x18;
					p->actual_length = 1;
					break;
				case ClassInterfaceRequest | 0x00: // GET_DEVICE_ID: big-endian length, then the text
				{
					// The length counts its own two bytes: 66 characters + 2 = 68, sent as 0x00,
					// 0x44.
					const int32_t n = static_cast<int32_t>(std::strlen(PRINTER_DEVICE_ID)) + 2;
					if (length > 2)
						StringUtil::Strlcpy(reinterpret_cast<char*>(data + 2), PRINTER_DEVICE_ID, static_cast<size_t>(length - 2));
					data[0] = static_cast<uint8_t>(n >> 8);
					data[1] = static_cast<uint8_t>(n);
					p->actual_length = n;
					break;
				}
				default:
					// Other class requests are accepted without data.
					break;
			}
		}

		void PrinterOnReset(USBDevice* dev)
		{
			PrinterState* s = PrinterStateOf(dev);
			// The next OUT packet has to be read as a command, even if the reset came in the
			// middle of a data block.
			s->printing = 0;
			// A picture cut off by a reset stays on disk as far as it came.
			s->print_file.reset();
			s->print_path.clear();
		}

		// Unlike a reset or an end command, destroying the device deletes a picture that is still
		// open.
		void PrinterDestroy(USBDevice* dev)
		{
			PrinterState* s = PrinterStateOf(dev);
			PrinterRemoveIncomplete(s);
			delete s;
		}
	} // namespace

	const char* PrinterDevice::Name() const
	{
		return "Printer";
	}

	const char* PrinterDevice::TypeName() const
	{
		return PRINTER_TYPE_NAME;
	}

	const char* PrinterDevice::IconName() const
	{
		return "\u2452";
	}

	std::span<const char*> PrinterDevice::SubTypes() const
	{
		return s_printer_subtypes;
	}

	USBDevice* PrinterDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		// The model table has one printer.
		if (subtype >= std::size(s_printer_subtypes))
			return nullptr;
		// The unique_ptr frees the state if the descriptors are rejected; on success release()
		// hands it to the caller, and PrinterDestroy deletes it later.
		std::unique_ptr<PrinterState> s = std::make_unique<PrinterState>();
		s->model = static_cast<int32_t>(subtype);
		if (!usb_desc_init_full_speed(s.get(), s->desc, s->desc_dev, s_printer_dev_descriptor,
				s_printer_config_descriptor, s_printer_strings))
			return nullptr;
		s->ops.on_reset = PrinterOnReset;
		s->ops.on_control = PrinterOnControl;
		s->ops.on_data = PrinterOnData;
		s->ops.destroy = PrinterDestroy;
		s->product_desc = s_printer_strings[2];
		return s.release();
	}

	// The same calls read and write, so their order is the layout of the save state. The print
	// file is not part of it: after a load the rest of a picture is still counted, but not written
	// until a new size command opens a file.
	bool PrinterDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		PrinterState* s = PrinterStateOf(dev);
		if (!sw.DoMarker("PrinterDevice"))
			return false;
		sw.Do(&s->model);
		sw.Do(&s->printing);
		sw.DoBytes(s->command, sizeof(s->command));
		sw.Do(&s->command_length);
		sw.Do(&s->width);
		sw.Do(&s->height);
		sw.Do(&s->row_stride);
		sw.Do(&s->remaining);
		sw.Do(&s->byte_counter);
		if (sw.IsWriting())
			return !sw.HasError();

		// The picture being written belongs to the time before the load.
		PrinterRemoveIncomplete(s);
		if (sw.HasError())
			return false;
		if (s->model != 0)
		{
			Console::Error("(USB) Printer model %d out of range in save state", s->model);
			return false;
		}
		return true;
	}
} // namespace usb_printer
