// Mass storage device: bulk-only transport with SCSI commands (subtypes 0-2) and the memory-stick
// reader's UFI commands over class control requests (subtype 3), on a host image file.

#include "core/USB/UsbMsd.h"
#include "core/USB/USB.h"

#include "common/Console.h"
#include "core/Host.h"
#include "core/StateWrapper.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>

namespace usb_msd
{
	namespace
	{
		constexpr const char* MSD_TYPE_NAME = "Msd";
		// Images of this size or more have more blocks than a 32-bit block address reaches.
		constexpr uint64_t MSD_MAX_REPORTED_SIZE = uint64_t{1} << 41;
		constexpr float MSD_OSD_DURATION = 15.0f;

		// Sense keys and additional sense codes.
		constexpr uint8_t SENSE_NOT_READY = 0x02;
		constexpr uint8_t SENSE_MEDIUM_ERROR = 0x03;
		constexpr uint8_t SENSE_ILLEGAL_REQUEST = 0x05;
		constexpr uint8_t SENSE_UNIT_ATTENTION = 0x06;
		constexpr uint8_t ASC_WRITE_FAULT = 0x03;
		constexpr uint8_t ASC_NO_SEEK_COMPLETE = 0x02;
		constexpr uint8_t ASC_READ_ERROR = 0x11;
		constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
		constexpr uint8_t ASC_LBA_OUT_OF_RANGE = 0x21;
		constexpr uint8_t ASC_MEDIUM_CHANGED = 0x28;

		const char* s_msd_subtypes[] = {
			"Iomega Zip-100 (Generic)", "Olympus Camera", "Olympus Turbo MO", "Sony MSAC-US1 (PictureParadise)"};
		static_assert(std::size(s_msd_subtypes) == MSD_SUBTYPE_COUNT);

		constexpr const char* MSD_IMAGE_HELP =
			"Sets the path to the disk image which will back the virtual mass storage device.";
		constexpr SettingInfo MsdImageSetting(const char* key)
		{
			return {SettingInfo::Type::Path, key, "Image Path", MSD_IMAGE_HELP, nullptr, nullptr, nullptr, nullptr,
				nullptr, nullptr, nullptr, 0.0f};
		}
		const SettingInfo s_msd_settings[MSD_SUBTYPE_COUNT][1] = {
			{MsdImageSetting("ImagePathMsd")},
			{MsdImageSetting("ImagePathOlympusCamera")},
			{MsdImageSetting("ImagePathOlympusMD")},
			{MsdImageSetting("ImagePathMsac")},
		};

		constexpr uint8_t s_msd_dev_zip[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x9B, 0x05, 0x34, 0x00,
			0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
		constexpr uint8_t s_msd_dev_olympus[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0xB4, 0x07, 0x02,
			0x01, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
		constexpr uint8_t s_msd_dev_msac[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x4C, 0x05, 0x2D, 0x00,
			0x00, 0x01, 0x01, 0x02, 0x00, 0x01};

		// Self-powered; interface class 8, subclass 6 (SCSI), protocol 0x50 (bulk-only); bulk OUT 1,
		// bulk IN 2, interrupt IN 3.
		constexpr uint8_t s_msd_config_bot[] = {
			0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x00, //
			0x09, 0x04, 0x00, 0x00, 0x03, 0x08, 0x06, 0x50, 0x00, //
			0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00, //
			0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00, //
			0x07, 0x05, 0x83, 0x03, 0x02, 0x00, 0x20};
		// Bus-powered, 100 mA; subclass 4 (UFI), protocol 1.
		constexpr uint8_t s_msd_config_msac[] = {
			0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, //
			0x09, 0x04, 0x00, 0x00, 0x03, 0x08, 0x04, 0x01, 0x00, //
			0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00, //
			0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00, //
			0x07, 0x05, 0x83, 0x03, 0x00, 0x00, 0xFF};
		static_assert(sizeof(s_msd_config_bot) == 39 && sizeof(s_msd_config_msac) == 39);

		const char* const s_msd_strings_zip[] = {nullptr, "Iomega", "USB Zip 100", "00000000000KORVU"};
		const char* const s_msd_strings_camera[] = {nullptr, "OLYMPUS", "USB Mass Storage", "00000000000KORVU"};
		const char* const s_msd_strings_mo[] = {nullptr, "OLYMPUS", "MOS3412", "00000000000KORVU"};
		const char* const s_msd_strings_msac[] = {nullptr, "Sony", "MSAC-US1"};

		struct MsdSubtypeDescriptors
		{
			std::span<const uint8_t> device;
			std::span<const uint8_t> config;
			std::span<const char* const> strings;
		};
		const MsdSubtypeDescriptors s_msd_descriptors[MSD_SUBTYPE_COUNT] = {
			{s_msd_dev_zip, s_msd_config_bot, s_msd_strings_zip},
			{s_msd_dev_olympus, s_msd_config_bot, s_msd_strings_camera},
			{s_msd_dev_olympus, s_msd_config_bot, s_msd_strings_mo},
			{s_msd_dev_msac, s_msd_config_msac, s_msd_strings_msac},
		};

		MsdState* MsdStateOf(USBDevice* dev) { return static_cast<MsdState*>(dev); }

		uint32_t MsdLoad32(const uint8_t* p)
		{
			return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
				   (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
		}

		uint32_t MsdLoadBE32(const uint8_t* p)
		{
			return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
				   (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
		}

		uint32_t MsdLoadBE16(const uint8_t* p)
		{
			return (static_cast<uint32_t>(p[0]) << 8) | static_cast<uint32_t>(p[1]);
		}

		void MsdStoreBE32(uint8_t* p, uint32_t v)
		{
			p[0] = static_cast<uint8_t>(v >> 24);
			p[1] = static_cast<uint8_t>(v >> 16);
			p[2] = static_cast<uint8_t>(v >> 8);
			p[3] = static_cast<uint8_t>(v);
		}

		void MsdShowMessage(std::string message, bool error)
		{
			if (error)
				Console::Error("%s", message.c_str());
			else
				Console::WriteLn("%s", message.c_str());
			VMHooks::AddKeyedOSDMessage(std::string(), std::move(message), MSD_OSD_DURATION);
		}

		void MsdClearSense(MsdState* s)
		{
			std::memset(s->f.sense, 0, sizeof(s->f.sense));
			s->f.sense[0] = 0xF0;
		}

		void MsdSetSense(MsdState* s, uint8_t key, uint8_t asc, uint8_t ascq = 0)
		{
			MsdClearSense(s);
			s->f.sense[2] = key;
			s->f.sense[7] = 10;
			s->f.sense[12] = asc;
			s->f.sense[13] = ascq;
		}

		uint64_t MsdBlockCount(const MsdState* s)
		{
			return static_cast<uint64_t>(s->image_size) / MSD_BLOCK_SIZE;
		}

		// Image I/O at the device's own position; the position moves by what was transferred.
		size_t MsdReadImage(MsdState* s, uint8_t* dst, size_t n)
		{
			if (n == 0 || FileSystem::FSeek64(s->file.get(), s->image_pos, SEEK_SET) != 0)
				return 0;
			const size_t got = std::fread(dst, 1, n, s->file.get());
			s->image_pos += static_cast<int64_t>(got);
			return got;
		}

		size_t MsdWriteImage(MsdState* s, const uint8_t* src, size_t n)
		{
			if (n == 0 || FileSystem::FSeek64(s->file.get(), s->image_pos, SEEK_SET) != 0)
				return 0;
			size_t written = std::fwrite(src, 1, n, s->file.get());
			if (std::fflush(s->file.get()) != 0)
				written = 0;
			s->image_pos += static_cast<int64_t>(written);
			return written;
		}

		void MsdCompleteParked(MsdState* s, USBPacket* p)
		{
			s->packet = nullptr;
			p->status = USBPacketStatus::Success;
			usb_complete_packet(s, p);
		}

		// Copies the wire part of the status block into the packet and starts the next command.
		void MsdDeliverCsw(MsdState* s, USBPacket* p)
		{
			usb_packet_copy(p, &s->f.csw, MSD_CSW_SIZE);
			std::memset(&s->f.csw, 0, sizeof(s->f.csw));
			s->f.phase = MSD_PHASE_COMMAND;
		}

		// Pads the rest of the packet, counting it against the data still owed; the status phase
		// follows once nothing is owed.
		void MsdSkipRest(MsdState* s, USBPacket* p)
		{
			const uint32_t rest = static_cast<uint32_t>(std::max(p->size - p->actual_length, 0));
			usb_packet_skip(p, rest);
			s->f.data_len -= std::min(rest, s->f.data_len);
			if (s->f.data_len == 0)
				s->f.phase = MSD_PHASE_STATUS;
		}

		// Builds the status block after a data move and serves a packet left waiting for it.
		void MsdSendStatus(MsdState* s)
		{
			s->f.csw.signature = MSD_CSW_SIGNATURE;
			s->f.csw.tag = s->f.csw_tag;
			s->f.csw.residue = s->f.data_len;
			s->f.csw.status = s->f.failed ? 1 : 0;

			if (USBPacket* p = s->packet)
			{
				if (s->f.data_len != 0 && s->f.phase != MSD_PHASE_STATUS)
				{
					MsdSkipRest(s, p);
				}
				else if (s->f.data_len == 0 && s->f.phase == MSD_PHASE_DATA_IN)
				{
					s->f.phase = MSD_PHASE_STATUS;
				}
				else
				{
					MsdDeliverCsw(s, p);
				}
				MsdCompleteParked(s, p);
			}
			else if (s->f.data_len == 0)
			{
				s->f.phase = MSD_PHASE_STATUS;
			}
			s->f.command_in_progress = 0;
		}

		// Moves up to one buffer of data between the packet and the buffer or the image. False when
		// the packet failed (its status is set).
		bool MsdMoveData(MsdState* s, USBPacket* p)
		{
			const uint32_t room = static_cast<uint32_t>(std::max(p->size - p->actual_length, 0));
			const uint32_t n = std::min({room, s->f.data_len, MSD_BUFFER_SIZE});

			if (!s->f.file_transfer)
			{
				// A reply (or data for one) lives in the buffer; past its end the packet carries zeros.
				const uint32_t offset = std::min(s->f.buffer_offset, MSD_BUFFER_SIZE);
				const uint32_t inside = std::min(n, MSD_BUFFER_SIZE - offset);
				usb_packet_copy(p, s->f.buffer + offset, inside);
				usb_packet_skip(p, n - inside);
			}
			else if (s->f.phase == MSD_PHASE_DATA_IN)
			{
				if (MsdReadImage(s, s->f.buffer, n) != n)
				{
					s->f.failed = 1;
					MsdSetSense(s, SENSE_MEDIUM_ERROR, ASC_READ_ERROR);
					p->status = USBPacketStatus::Stall;
					p->actual_length = 0;
					return false;
				}
				usb_packet_copy(p, s->f.buffer, n);
			}
			else if (s->f.phase == MSD_PHASE_DATA_OUT)
			{
				usb_packet_copy(p, s->f.buffer, n);
				if (n > 0 && MsdWriteImage(s, s->f.buffer, n) != n)
				{
					s->f.failed = 1;
					MsdSetSense(s, SENSE_MEDIUM_ERROR, ASC_WRITE_FAULT);
					p->status = USBPacketStatus::Stall;
					p->actual_length = 0;
					return false;
				}
			}
			else
			{
				p->status = USBPacketStatus::Stall;
				return false;
			}

			s->f.buffer_offset = std::min(s->f.buffer_offset + n, MSD_BUFFER_SIZE);
			s->f.data_len -= n;
			MsdSendStatus(s);
			return true;
		}

		// Fills the data phase of a packet one buffer at a time, so a packet larger than the buffer
		// still carries consecutive data; what is left of the packet while the status reports a
		// residue is padding. False when the packet failed.
		bool MsdMoveAll(MsdState* s, USBPacket* p, uint8_t phase)
		{
			do
			{
				if (!MsdMoveData(s, p))
					return false;
			} while (s->f.phase == phase && s->f.data_len > 0 && p->actual_length < p->size);
			if (s->f.csw.residue != 0 && p->actual_length < p->size)
				MsdSkipRest(s, p);
			return true;
		}

		// READ FORMAT CAPACITIES and READ CAPACITY(10): false (sense set, reply all zero) without a
		// whole block to report.
		bool MsdCapacityCheck(MsdState* s, uint8_t* count_field, uint32_t count)
		{
			if (MsdBlockCount(s) == 0)
			{
				s->f.failed = 1;
				MsdSetSense(s, SENSE_NOT_READY, 0xFF, 0xFF);
				return false;
			}
			if (static_cast<uint64_t>(s->image_size) >= MSD_MAX_REPORTED_SIZE)
			{
				s->f.failed = 1;
				MsdSetSense(s, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE);
				MsdStoreBE32(count_field, 0xFFFFFFFFu);
				return true;
			}
			MsdStoreBE32(count_field, count);
			return true;
		}

		void MsdTransfer(MsdState* s, const uint8_t* cdb, uint32_t count)
		{
			const uint32_t lba = MsdLoadBE32(cdb + 2);
			const uint64_t length = static_cast<uint64_t>(count) * MSD_BLOCK_SIZE;
			if (count != 0)
			{
				// Nothing past the image's end is read or written: the image never grows, and a
				// transfer that does not fit fails before any I/O (its data phase moves padding).
				const uint64_t end = (static_cast<uint64_t>(lba) + count) * MSD_BLOCK_SIZE;
				if (end > static_cast<uint64_t>(s->image_size) || length > UINT32_MAX)
				{
					s->f.failed = 1;
					MsdSetSense(s, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE);
					return;
				}
			}
			s->f.data_len = static_cast<uint32_t>(length);
			s->f.file_transfer = 1;
			if (count == 0)
				return;
			const int64_t pos = static_cast<int64_t>(static_cast<uint64_t>(lba) * MSD_BLOCK_SIZE);
			if (FileSystem::FSeek64(s->file.get(), pos, SEEK_SET) != 0)
			{
				s->f.failed = 1;
				MsdSetSense(s, SENSE_MEDIUM_ERROR, ASC_NO_SEEK_COMPLETE);
				return;
			}
			s->image_pos = pos;
		}

		void MsdScsiCommand(MsdState* s, const uint8_t* cdb)
		{
			const uint8_t op = cdb[0];
			s->f.last_op = op;
			s->f.buffer_offset = 0;
			s->f.file_transfer = 0;
			s->f.failed = 0;
			// Every reply starts from a clean buffer, so bytes past a reply are zeros rather than
			// what an earlier command left there.
			std::memset(s->f.buffer, 0, sizeof(s->f.buffer));

			if (op == 0x03) // REQUEST SENSE: the sense stays until the next other command
			{
				std::memcpy(s->f.buffer, s->f.sense, std::min<uint32_t>(cdb[4], MSD_SENSE_SIZE));
				return;
			}
			MsdClearSense(s);

			uint8_t* buf = s->f.buffer;
			switch (op)
			{
				case 0x00: // TEST UNIT READY
				case 0x1B: // START STOP UNIT
				case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
					break;

				case 0x12: // INQUIRY
					buf[1] = 0x80; // removable
					buf[2] = 0x02;
					buf[3] = 2;
					buf[4] = 0;
					std::memcpy(buf + 8, "IOMEGA  ", 8);
					std::memcpy(buf + 16, "ZIP 100         ", 16);
					std::memcpy(buf + 32, "E.08", 4);
					MsdSetSense(s, SENSE_UNIT_ATTENTION, ASC_MEDIUM_CHANGED);
					break;

				case 0x1A: // MODE SENSE(6)
					buf[0] = static_cast<uint8_t>(cdb[4] - 1);
					break;

				case 0x23: // READ FORMAT CAPACITIES
					if (!MsdCapacityCheck(s, buf + 4, static_cast<uint32_t>(MsdBlockCount(s))))
						break;
					buf[3] = 8;
					buf[8] = 0x02; // formatted media
					buf[9] = 0x00;
					buf[10] = 0x02; // block length 512
					buf[11] = 0x00;
					s->f.data_len = 12;
					break;

				case 0x25: // READ CAPACITY(10): the last block's address
					if (!MsdCapacityCheck(s, buf, static_cast<uint32_t>(MsdBlockCount(s) - 1)))
						break;
					MsdStoreBE32(buf + 4, MSD_BLOCK_SIZE);
					break;

				case 0x28: // READ(10)
				case 0x2A: // WRITE(10)
					MsdTransfer(s, cdb, MsdLoadBE16(cdb + 7));
					break;

				case 0xA8: // READ(12)
				case 0xAA: // WRITE(12)
					MsdTransfer(s, cdb, MsdLoadBE32(cdb + 6));
					break;

				default:
					s->f.failed = 1;
					MsdSetSense(s, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
					s->f.phase = MSD_PHASE_STATUS;
					break;
			}
		}

		void MsdHandleCbw(MsdState* s, USBPacket* p)
		{
			if (p->size != static_cast<int32_t>(MSD_CBW_SIZE))
			{
				Console::Warning("usb-msd: Bad CBW size\n");
				p->status = USBPacketStatus::Stall;
				return;
			}
			uint8_t cbw[MSD_CBW_SIZE];
			usb_packet_copy(p, cbw, MSD_CBW_SIZE);
			const uint32_t signature = MsdLoad32(cbw);
			if (signature != MSD_CBW_SIGNATURE)
			{
				Console::Warning("usb-msd: Bad signature %08x\n", signature);
				p->status = USBPacketStatus::Stall;
				return;
			}
			if (cbw[13] != 0)
			{
				Console::Warning("usb-msd: Bad LUN %d\n", cbw[13]);
				p->status = USBPacketStatus::Stall;
				return;
			}
			s->f.tag = MsdLoad32(cbw + 4);
			s->f.data_len = MsdLoad32(cbw + 8);
			if (s->f.data_len == 0)
				s->f.phase = MSD_PHASE_STATUS;
			else
				s->f.phase = (cbw[12] & 0x80) ? MSD_PHASE_DATA_IN : MSD_PHASE_DATA_OUT;
			s->f.command_in_progress = 1;
			s->f.csw_tag = s->f.tag;
			MsdScsiCommand(s, cbw + 15);
		}

		void MsdOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			MsdState* s = MsdStateOf(dev);
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;
			switch (request)
			{
				case 0x0201: // CLEAR_FEATURE (endpoint halt): nothing is halted on this side
					break;
				case ClassInterfaceRequest | 0xFE: // Get Max LUN
					data[0] = 0;
					p->actual_length = 1;
					break;
				case ClassInterfaceOutRequest | 0xFF: // Bulk-Only Mass Storage Reset
					s->f.phase = MSD_PHASE_COMMAND;
					break;
				default:
					p->status = USBPacketStatus::Stall;
					break;
			}
		}

		void MsdOnData(USBDevice* dev, USBPacket* p)
		{
			MsdState* s = MsdStateOf(dev);
			const uint8_t ep = p->ep ? p->ep->nr : 0;

			if (p->pid == USB_TOKEN_OUT && ep == 1)
			{
				switch (s->f.phase)
				{
					case MSD_PHASE_COMMAND:
						MsdHandleCbw(s, p);
						return;

					case MSD_PHASE_DATA_OUT:
					{
						if (p->size < 1 || static_cast<uint32_t>(p->size) > s->f.data_len)
						{
							p->status = USBPacketStatus::Stall;
							return;
						}
						if (!MsdMoveAll(s, p, MSD_PHASE_DATA_OUT))
							return;
						if (p->actual_length < p->size)
						{
							s->packet = p;
							p->status = USBPacketStatus::Async;
						}
						return;
					}

					default:
						p->status = USBPacketStatus::Stall;
						return;
				}
			}

			if (p->pid == USB_TOKEN_IN && ep == 2)
			{
				switch (s->f.phase)
				{
					case MSD_PHASE_STATUS:
						if (p->size < static_cast<int32_t>(MSD_CSW_SIZE))
						{
							p->status = USBPacketStatus::Stall;
							return;
						}
						MsdSendStatus(s);
						MsdDeliverCsw(s, p);
						return;

					case MSD_PHASE_DATA_IN:
						// A packet that fails carries its stall already.
						MsdMoveAll(s, p, MSD_PHASE_DATA_IN);
						return;

					case MSD_PHASE_DATA_OUT:
						if (s->f.data_len == 0 && p->size >= static_cast<int32_t>(MSD_CSW_SIZE))
						{
							s->packet = p;
							p->status = USBPacketStatus::Async;
							return;
						}
						p->status = USBPacketStatus::Stall;
						return;

					default:
						p->status = USBPacketStatus::Stall;
						return;
				}
			}

			p->status = USBPacketStatus::Stall;
		}

		// The memory-stick reader: a UFI command arrives in the data stage of a class request.
		void MsacOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			MsdState* s = MsdStateOf(dev);
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;
			if (request != (ClassInterfaceOutRequest | 0x00)) // ADSC
			{
				p->status = USBPacketStatus::Stall;
				return;
			}

			uint8_t* buf = s->f.buffer;
			switch (data[0])
			{
				case 0x00: // TEST UNIT READY
				case 0x1B: // START STOP UNIT
				case 0x1D: // SEND DIAGNOSTIC
					break;

				case 0x03: // REQUEST SENSE
					s->f.phase = 0;
					s->f.data_len = data[4];
					std::memset(buf, 0, s->f.data_len);
					buf[0] = 0x70;
					buf[7] = 0x0A;
					break;

				case 0x12: // INQUIRY
					s->f.phase = 0;
					s->f.data_len = data[4];
					std::memset(buf, 0, s->f.data_len);
					buf[1] = 0x80;
					buf[3] = 0x01;
					buf[4] = 0x1F;
					std::memcpy(buf + 8, "Sony    ", 8);
					std::memcpy(buf + 16, "MSAC-US1        ", 16);
					std::memcpy(buf + 32, "1.00", 4);
					break;

				case 0x25: // READ CAPACITY
				{
					s->f.phase = 0;
					s->f.data_len = 8;
					std::memset(buf, 0, 8);
					const uint64_t blocks = MsdBlockCount(s);
					if (blocks != 0)
					{
						MsdStoreBE32(buf + 4, MSD_BLOCK_SIZE);
						const bool too_large = static_cast<uint64_t>(s->image_size) >= MSD_MAX_REPORTED_SIZE;
						MsdStoreBE32(buf, too_large ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks - 1));
					}
					break;
				}

				case 0x28: // READ(10): the image streams from the block on
					s->f.phase = 2;
					if (MsdLoadBE16(data + 7) != 0)
						s->image_pos = static_cast<int64_t>(static_cast<uint64_t>(MsdLoadBE32(data + 2)) * MSD_BLOCK_SIZE);
					break;

				case 0x5A: // MODE SENSE(10)
				{
					static constexpr uint8_t mode_header[8] = {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
					s->f.phase = 0;
					s->f.data_len = 8;
					std::memcpy(buf, mode_header, sizeof(mode_header));
					break;
				}

				default:
					Console::Warning("usb-msd: Unhandled MSAC command : %02x", data[0]);
					p->status = USBPacketStatus::Stall;
					break;
			}
		}

		void MsacOnData(USBDevice* dev, USBPacket* p)
		{
			MsdState* s = MsdStateOf(dev);
			if (p->pid != USB_TOKEN_IN || !p->ep || p->ep->nr != 2)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			switch (s->f.phase)
			{
				case 2: // streaming: consecutive image bytes for as long as the host asks
				{
					s->f.data_len = static_cast<uint32_t>(std::max(p->size, 0));
					while (p->actual_length < p->size)
					{
						const size_t n = std::min<size_t>(static_cast<size_t>(p->size - p->actual_length), MSD_BUFFER_SIZE);
						const size_t got = MsdReadImage(s, s->f.buffer, n);
						usb_packet_copy(p, s->f.buffer, got);
						if (got < n)
							break;
					}
					break;
				}
				case 0: // a reply in the buffer
					usb_packet_copy(p, s->f.buffer, std::min(s->f.data_len, MSD_BUFFER_SIZE));
					break;
				default:
					break;
			}
		}

		void MsdOnReset(USBDevice* dev)
		{
			MsdStateOf(dev)->f.phase = MSD_PHASE_COMMAND;
		}

		void MsdCancelPacket(USBDevice* dev, USBPacket* p)
		{
			MsdStateOf(dev)->packet = nullptr;
		}

		void MsdDestroy(USBDevice* dev)
		{
			delete MsdStateOf(dev);
		}
	} // namespace

	const char* MsdDevice::Name() const
	{
		return "Mass Storage Device";
	}

	const char* MsdDevice::TypeName() const
	{
		return MSD_TYPE_NAME;
	}

	const char* MsdDevice::IconName() const
	{
		return "\uF0A0";
	}

	std::span<const char*> MsdDevice::SubTypes() const
	{
		return s_msd_subtypes;
	}

	std::span<const SettingInfo> MsdDevice::Settings(uint32_t subtype) const
	{
		if (subtype >= MSD_SUBTYPE_COUNT)
			return {};
		return s_msd_settings[subtype];
	}

	USBDevice* MsdDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		std::string path;
		std::unique_ptr<MsdState> s = std::make_unique<MsdState>();
		s->subtype = subtype;
		if (subtype < MSD_SUBTYPE_COUNT)
		{
			path = USB::GetConfigString(si, port, MSD_TYPE_NAME, s_msd_settings[subtype][0].key, "");
			const MsdSubtypeDescriptors& d = s_msd_descriptors[subtype];
			if (!usb_desc_init_full_speed(s.get(), s->desc, s->desc_dev, d.device, d.config, d.strings))
				return nullptr;
		}

		if (path.empty())
		{
			MsdShowMessage(Host::TranslateToString("USB", "USB mass storage: No image path specified"), true);
			return nullptr;
		}

		s->file = FileSystem::OpenOwnedFile(path, "r+b");
		if (!s->file)
		{
			MsdShowMessage(fmt::format(
				fmt::runtime(Host::TranslateToString("USB", "USB mass storage: Could not open image file '{}'")), path),
				true);
			return nullptr;
		}
		FileStatData sd;
		if (!FileSystem::StatOpenFile(s->file.get(), &sd))
			return nullptr;
		s->image_size = sd.size;
		s->f.mtime = sd.modification_time;
		s->f.last_op = 0xFF;
		MsdClearSense(s.get());

		s->ops.on_reset = MsdOnReset;
		s->ops.cancel_packet = MsdCancelPacket;
		s->ops.on_control = (subtype == MSD_SUBTYPE_MSAC) ? MsacOnControl : MsdOnControl;
		s->ops.on_data = (subtype == MSD_SUBTYPE_MSAC) ? MsacOnData : MsdOnData;
		s->ops.destroy = MsdDestroy;
		s->f.phase = MSD_PHASE_COMMAND;
		return s.release();
	}

	bool MsdDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		MsdState* s = MsdStateOf(dev);
		int64_t current_mtime = s->f.mtime;
		if (s->file)
		{
			FileStatData sd;
			if (FileSystem::StatOpenFile(s->file.get(), &sd))
				current_mtime = sd.modification_time;
		}

		if (sw.IsWriting())
		{
			s->f.mtime = current_mtime;
			sw.DoBytes(&s->f, sizeof(s->f));
			return !sw.HasError();
		}

		MsdSaved loaded{};
		sw.DoBytes(&loaded, sizeof(loaded));
		if (sw.HasError())
		{
			s->f = loaded; // zeroed by the short read
			return false;
		}
		if (loaded.phase > MSD_PHASE_STATUS || loaded.buffer_offset > MSD_BUFFER_SIZE)
		{
			Console::Error("(USB) Mass storage state out of range in save state (phase %u, buffer offset %u)",
				loaded.phase, loaded.buffer_offset);
			return false;
		}
		s->f = loaded;
		// The packet a saved device was holding is the controller's, which restores it on its own.
		s->packet = nullptr;

		if (s->file && loaded.mtime != current_mtime)
		{
			s->f.mtime = current_mtime;
			MsdShowMessage(Host::TranslateToString(
				"USB", "Modification time to USB mass storage image changed, reattaching."),
				false);
			if (s->port)
				usb_port_reattach(s->port);
		}
		return true;
	}
} // namespace usb_msd
