// The Linux optical drive: CD-ROM ioctls on the kernel's sr node, READ CD through SG_IO and user
// data through pread.

#include "common/linux/HostOpticalDevice.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace
{
	// Owns one descriptor. The queries and reads hand it to the kernel unchecked, so on a closed
	// device their system calls fail with EBADF.
	class LinuxOpticalDevice final : public HostOpticalDevice
	{
	public:
		~LinuxOpticalDevice() override { Close(); }

		int Open(const std::string& path) override
		{
			// Lets an open device be opened again without leaking the earlier descriptor. If the
			// new open fails, the device is left closed.
			Close();
			// Without O_NONBLOCK the open fails while the drive holds no medium.
			m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			return (m_fd < 0) ? errno : 0;
		}

		void Close() override
		{
			if (m_fd >= 0)
				::close(m_fd);
			m_fd = -1;
		}

		bool IsOpen() const override { return m_fd >= 0; }

		int CheckMedium() override
		{
			const int status = ::ioctl(m_fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
			if (status < 0)
				return errno;
			// An open tray or a drive that is still getting ready answers ENOMEDIUM too, just like
			// an empty drive.
			return (status == CDS_DISC_OK) ? 0 : ENOMEDIUM;
		}

		int ReadDvdLayer(uint32_t layer, DvdLayer* out) override
		{
			dvd_struct s = {};
			s.type = DVD_STRUCT_PHYSICAL;
			s.physical.layer_num = static_cast<uint8_t>(layer);
			if (::ioctl(m_fd, DVD_READ_STRUCT, &s) < 0)
				return errno;
			// The kernel fills the entry of the requested layer. The index is clamped to the
			// array: with DVD_LAYERS at 4, layer 7 would look at entry 3.
			const dvd_layer& l = s.physical.layer[std::min<uint32_t>(layer, DVD_LAYERS - 1)];
			out->layers_field = l.nlayers;
			out->opposite_track_path = l.track_path != 0;
			out->start_sector = l.start_sector;
			out->end_sector = l.end_sector;
			out->end_sector_layer0 = l.end_sector_l0;
			return 0;
		}

		int ReadToc(std::vector<TocTrack>* tracks) override
		{
			cdrom_tochdr header = {};
			if (::ioctl(m_fd, CDROMREADTOCHDR, &header) < 0)
				return errno;
			// Cleared only once the header is read, so a failure there keeps the old list. A
			// failure in the loop leaves the tracks read so far; the list is complete only when 0
			// is returned.
			tracks->clear();
			// The counter is wider than the header's bytes, so it cannot wrap at 255, and the
			// bound of 100 ends the loop at 99, the highest track number a CD can have.
			for (unsigned track = header.cdth_trk0; track <= header.cdth_trk1 && track < 100; track++)
			{
				cdrom_tocentry entry = {};
				entry.cdte_track = static_cast<uint8_t>(track);
				entry.cdte_format = CDROM_LBA;
				if (::ioctl(m_fd, CDROMREADTOCENTRY, &entry) < 0)
					return errno;
				TocTrack t;
				t.track = entry.cdte_track;
				t.control = entry.cdte_ctrl;
				t.adr = entry.cdte_adr;
				t.start_lba = static_cast<uint32_t>(entry.cdte_addr.lba);
				tracks->push_back(t);
			}
			return 0;
		}

		int GetSizeBytes(uint64_t* bytes) override
		{
			return (::ioctl(m_fd, BLKGETSIZE64, bytes) < 0) ? errno : 0;
		}

		// 3540 KB/s becomes speed 20. 100 KB/s divides to 0, which would ask for the fastest, so
		// it is raised to 1.
		int SetSpeed(uint32_t kb_per_second) override
		{
			// The kernel counts in multiples of single speed (176.4 KB/s, 177 in its own arithmetic);
			// 0 asks for the fastest.
			const int speed = (kb_per_second >= SPEED_MAX) ? 0 : std::max<int>(1, static_cast<int>(kb_per_second / 177));
			return (::ioctl(m_fd, CDROM_SELECT_SPEED, speed) < 0) ? errno : 0;
		}

		int64_t ReadSectors2048(uint32_t first, uint32_t count, void* buffer) override
		{
			// Both factors are widened before multiplying: in 32 bits the product would wrap from
			// sector 2097152 on, the 4 GiB mark, which a dual-layer DVD passes.
			const size_t total = static_cast<size_t>(count) * 2048;
			const off_t offset = static_cast<off_t>(first) * 2048;
			size_t done = 0;
			while (done < total)
			{
				// A short read is continued from where it stopped. pread takes its own offset, so
				// no shared file position is moved.
				const ssize_t got = ::pread(m_fd, static_cast<uint8_t*>(buffer) + done, total - done, offset + done);
				if (got < 0)
				{
					if (errno == EINTR)
						continue;
					// An error also ends a read that already moved bytes; their count is not
					// reported.
					return -errno;
				}
				if (got == 0)
					break;
				done += static_cast<size_t>(got);
			}
			return static_cast<int64_t>(done);
		}

		// Sends a SCSI command straight to the drive, since pread delivers user data only. The
		// sector number goes in high byte first: 0x00012345 is sent as 00 01 23 45.
		int ReadSectorRaw(uint32_t lsn, void* buffer, uint8_t* sense, uint32_t* sense_length) override
		{
			// READ CD: any sector type, one sector, sync + all headers + user data + EDC/ECC.
			uint8_t cdb[12] = {0xBE, 0x00, static_cast<uint8_t>(lsn >> 24), static_cast<uint8_t>(lsn >> 16),
				static_cast<uint8_t>(lsn >> 8), static_cast<uint8_t>(lsn), 0x00, 0x00, 0x01, 0xF8, 0x00, 0x00};
			sg_io_hdr_t io = {};
			io.interface_id = 'S';
			io.dxfer_direction = SG_DXFER_FROM_DEV;
			io.cmd_len = sizeof(cdb);
			io.mx_sb_len = SENSE_SIZE;
			io.dxfer_len = RAW_SECTOR_SIZE;
			io.dxferp = buffer;
			io.cmdp = cdb;
			io.sbp = sense;
			// In milliseconds, so the command is given five seconds.
			io.timeout = 5000;
			*sense_length = 0;
			if (::ioctl(m_fd, SG_IO, &io) < 0)
				return errno;
			*sense_length = io.sb_len_wr;
			// The ioctl succeeds even when the drive rejects the command, so the drive's own
			// status is checked here. A non-zero resid means fewer than 2352 bytes arrived, and a
			// partly filled sector counts as failed.
			if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.resid != 0)
				return EIO;
			return 0;
		}

		int ReadSubchannelQ(SubchannelQ* out) override
		{
			cdrom_subchnl sc = {};
			// Selects how the kernel writes the addresses; none of them is copied out below.
			sc.cdsc_format = CDROM_MSF;
			if (::ioctl(m_fd, CDROMSUBCHNL, &sc) < 0)
				return errno;
			out->control = sc.cdsc_ctrl;
			out->adr = sc.cdsc_adr;
			out->track = sc.cdsc_trk;
			out->index = sc.cdsc_ind;
			return 0;
		}

	private:
		int m_fd = -1;
	};
} // namespace

std::unique_ptr<HostOpticalDevice> HostOpticalDevice::CreateLinuxDevice()
{
	return std::make_unique<LinuxOpticalDevice>();
}

std::vector<std::string> HostOpticalDevice::ListDrives(const std::string& sysfs_root)
{
	std::vector<unsigned> numbers;
	const std::string folder = sysfs_root + "/block";
	// A folder that cannot be opened gives an empty list, not an error.
	if (DIR* dir = ::opendir(folder.c_str()))
	{
		while (const dirent* entry = ::readdir(dir))
		{
			const char* name = entry->d_name;
			if (std::strncmp(name, "sr", 2) != 0 || name[2] == '\0')
				continue;
			char* end = nullptr;
			const unsigned long number = std::strtoul(name + 2, &end, 10);
			// strtoul would also take a sign or spaces, so the first character must be a digit,
			// and the number must reach the end of the name: "sr0" passes, "sr-1" and "sr0a" do
			// not.
			if (*end == '\0' && name[2] >= '0' && name[2] <= '9')
				numbers.push_back(static_cast<unsigned>(number));
		}
		::closedir(dir);
	}
	// Sorted as numbers, because as text "sr10" would come before "sr2".
	std::sort(numbers.begin(), numbers.end());
	std::vector<std::string> drives;
	for (const unsigned n : numbers)
		drives.push_back("/dev/sr" + std::to_string(n));
	return drives;
}
