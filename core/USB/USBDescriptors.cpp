// USB descriptors: parsing a device type's descriptor bytes, selecting configurations and
// alternate settings, the standard device requests and GET_DESCRIPTOR replies, the HID-class
// requests that devices answer alike.

#include "core/USB/USBDescriptors.h"
#include "core/USB/USBDevice.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Turns raw descriptor bytes into the USBDeviceInfo tree, applies the guest's choice of
	// configuration and alternate setting to a device, and builds descriptor replies from the tree
	// again. A device type normally starts with usb_desc_init_full_speed, which parses, links the
	// descriptor set and leaves the device unconfigured. Control requests then enter through
	// usb_desc_hid_request or usb_desc_standard_request, which read descriptors or change the
	// configuration. The parsed tree points into the original bytes and the device points into the
	// tree, so both must outlive the device.
	constexpr int USB_DT_DEVICE = 1;
	constexpr int USB_DT_CONFIG = 2;
	constexpr int USB_DT_STRING = 3;
	constexpr int USB_DT_INTERFACE = 4;
	constexpr int USB_DT_ENDPOINT = 5;
	constexpr int USB_DT_DEVICE_QUALIFIER = 6;
	constexpr int USB_DT_OTHER_SPEED_CONFIG = 7;
	constexpr int USB_DT_DEBUG = 10;
	constexpr int USB_DT_INTERFACE_ASSOC = 11;
	constexpr int USB_DT_BOS = 15;
	constexpr int USB_DT_DEVICE_CAPABILITY = 0x10;
	constexpr int USB_DT_HID = 0x21;
	constexpr int USB_DT_REPORT = 0x22;
	constexpr int USB_DT_CS_INTERFACE = 0x24;
	constexpr int USB_DT_CS_ENDPOINT = 0x25;
	constexpr int USB_DT_ENDPOINT_COMPANION = 0x30;

	// Asks the builders to add a SuperSpeed companion descriptor after each endpoint.
	constexpr int USB_DESC_FLAG_SUPER = 1 << 1;

	// The reply of GET_DESCRIPTOR is built here first.
	constexpr size_t USB_DESC_REPLY_SIZE = 1024;

	// Descriptors are little-endian whatever the host is: the bytes 0x34 0x12 read as 0x1234.
	uint16_t DescRead16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

	void DescWrite16(uint8_t* p, uint16_t v)
	{
		p[0] = static_cast<uint8_t>(v);
		p[1] = static_cast<uint8_t>(v >> 8);
	}

	const USBDescriptorSet* DescOf(const USBDevice* dev)
	{
		// A set belonging to this one device takes precedence over the set of its type. The result
		// is null if neither is there.
		return dev->usb_desc_instance ? dev->usb_desc_instance : dev->usb_desc;
	}

	// Vendor, product and string numbers come from id, which is shared by the speeds of a
	// descriptor set; the rest comes from the info of one speed. Like the other builders it
	// returns the bytes written, or -1 if they do not fit.
	int DescBuildDevice(const USBDeviceInfo& info, const USBDeviceIdentity& id, uint8_t* dest, size_t len)
	{
		if (len < 18)
			return -1;
		dest[0] = 18;
		dest[1] = USB_DT_DEVICE;
		DescWrite16(dest + 2, info.bcdUSB);
		dest[4] = info.bDeviceClass;
		dest[5] = info.bDeviceSubClass;
		dest[6] = info.bDeviceProtocol;
		dest[7] = info.bMaxPacketSize0;
		DescWrite16(dest + 8, id.idVendor);
		DescWrite16(dest + 10, id.idProduct);
		DescWrite16(dest + 12, id.bcdDevice);
		dest[14] = id.iManufacturer;
		dest[15] = id.iProduct;
		dest[16] = id.iSerialNumber;
		dest[17] = info.bNumConfigurations;
		return 18;
	}

	// Tells a host what the device would be at its other speed, so the caller passes that speed's
	// info and not the active one.
	int DescBuildQualifier(const USBDeviceInfo& other, uint8_t* dest, size_t len)
	{
		if (len < 10)
			return -1;
		dest[0] = 10;
		dest[1] = USB_DT_DEVICE_QUALIFIER;
		DescWrite16(dest + 2, other.bcdUSB);
		dest[4] = other.bDeviceClass;
		dest[5] = other.bDeviceSubClass;
		dest[6] = other.bDeviceProtocol;
		dest[7] = other.bMaxPacketSize0;
		dest[8] = other.bNumConfigurations;
		dest[9] = 0;
		return 10;
	}

	int DescBuildString(const USBDescriptorSet* desc, int index, uint8_t* dest, size_t len)
	{
		if (index == 0)
		{
			if (len < 4)
				return -1;
			dest[0] = 4;
			dest[1] = USB_DT_STRING;
			// String 0 is not text but the list of languages, here the single entry 0x0409, US
			// English.
			dest[2] = 0x09;
			dest[3] = 0x04;
			return 4;
		}
		// An unknown string gives 0 and not -1, so the host gets an empty reply instead of a
		// stall.
		if (!desc || !desc->strings || static_cast<size_t>(index) >= desc->string_count || !desc->strings[index])
			return 0;
		const char* str = desc->strings[index];
		// The length byte keeps 8 bits, as on the real devices; never more than the reply holds.
		const uint8_t blength = static_cast<uint8_t>(std::strlen(str) * 2 + 2);
		// "USB" gives 3 * 2 + 2 = 8 bytes: 8, 3, then each letter followed by a 0. The longest
		// text whose length fits the byte is 126 characters, 254 bytes.
		const size_t bytes = std::min<size_t>(blength, len);
		if (bytes >= 1)
			dest[0] = blength;
		if (bytes >= 2)
			dest[1] = USB_DT_STRING;
		size_t pos = 2;
		for (size_t i = 0; pos < bytes; i++)
		{
			dest[pos++] = static_cast<uint8_t>(str[i]);
			// Each character becomes a 16-bit unit with a zero high byte. The check is needed
			// where len cuts the reply in the middle of a unit.
			if (pos < bytes)
				dest[pos++] = 0;
		}
		return static_cast<int>(bytes);
	}

	int DescBuildBos(const USBDescriptorSet* desc, uint8_t* dest, size_t len)
	{
		if (len < 5)
			return -1;
		dest[0] = 5;
		dest[1] = USB_DT_BOS;
		uint8_t caps = 0;
		// Capabilities start after the 5-byte header, whose total length and count are filled in
		// at the end. With both high and super present the total is 5 + 7 + 10 = 22 and the count
		// 2.
		size_t pos = 5;
		if (desc->high)
		{
			if (pos + 7 > len)
				return -1;
			// The USB 2.0 extension capability, with the bit for link power management set.
			const uint8_t cap[7] = {7, USB_DT_DEVICE_CAPABILITY, 2, 0x02, 0, 0, 0};
			std::memcpy(dest + pos, cap, sizeof(cap));
			pos += sizeof(cap);
			caps++;
		}
		if (desc->super)
		{
			if (pos + 10 > len)
				return -1;
			// One bit per supported speed, and the lowest speed at which the device is fully
			// usable. With full, high and super the bits are 2 + 4 + 8 = 14 and lowest is 1; with
			// super alone they are 8 and 3.
			uint16_t speeds = 0;
			uint8_t lowest = 3;
			if (desc->full)
			{
				speeds |= 2;
				lowest = std::min<uint8_t>(lowest, 1);
			}
			if (desc->high)
			{
				speeds |= 4;
				lowest = std::min<uint8_t>(lowest, 2);
			}
			speeds |= 8;
			const uint8_t cap[10] = {10, USB_DT_DEVICE_CAPABILITY, 3, 0, static_cast<uint8_t>(speeds),
				static_cast<uint8_t>(speeds >> 8), lowest, 10, 32, 0};
			std::memcpy(dest + pos, cap, sizeof(cap));
			pos += sizeof(cap);
			caps++;
		}
		DescWrite16(dest + 2, static_cast<uint16_t>(pos));
		dest[4] = caps;
		return static_cast<int>(pos);
	}

	// Builds the descriptors of each of items one after the other at dest + pos, moving pos past
	// them; the first build's error (negative), or 0 when all of them fit.
	template <typename Items, typename Build>
	int DescAppendEach(const Items& items, Build build, int flags, uint8_t* dest, size_t len, size_t& pos)
	{
		for (const auto& item : items)
		{
			// len - pos cannot wrap around, since a successful build returns no more than the
			// space it was offered.
			const int rc = build(item, flags, dest + pos, len - pos);
			if (rc < 0)
				return rc;
			pos += static_cast<size_t>(rc);
		}
		return 0;
	}

	// The association descriptor must stand directly before the interfaces it groups, so they are
	// appended here and not by the caller.
	int DescBuildIfGroup(const USBInterfaceGroup& group, int flags, uint8_t* dest, size_t len)
	{
		if (len < 8)
			return -1;
		dest[0] = 8;
		dest[1] = USB_DT_INTERFACE_ASSOC;
		dest[2] = group.bFirstInterface;
		dest[3] = group.bInterfaceCount;
		dest[4] = group.bFunctionClass;
		dest[5] = group.bFunctionSubClass;
		dest[6] = group.bFunctionProtocol;
		dest[7] = group.iFunction;
		size_t pos = 8;
		if (const int rc = DescAppendEach(group.ifs, usb_desc_build_interface, flags, dest, len, pos); rc < 0)
			return rc;
		return static_cast<int>(pos);
	}
} // namespace

int usb_desc_parse_device_bytes(const uint8_t* data, int expected_length, USBDeviceIdentity& id, USBDeviceInfo& info)
{
	// The first byte has to match the length of the whole block, so a block with anything after
	// the device descriptor is refused.
	if (!data || expected_length < 18 || data[0] != expected_length || data[1] != USB_DT_DEVICE)
		return -1;
	info.bcdUSB = DescRead16(data + 2);
	info.bDeviceClass = data[4];
	info.bDeviceSubClass = data[5];
	info.bDeviceProtocol = data[6];
	info.bMaxPacketSize0 = data[7];
	id.idVendor = DescRead16(data + 8);
	id.idProduct = DescRead16(data + 10);
	id.bcdDevice = DescRead16(data + 12);
	id.iManufacturer = data[14];
	id.iProduct = data[15];
	id.iSerialNumber = data[16];
	info.bNumConfigurations = data[17];
	return data[0];
}

// Walks the block descriptor by descriptor and attaches each one to the latest configuration or
// interface. Entries are added to info.confs, so info should start out empty. Class descriptors
// are kept as pointers into data, not as copies. The result is the number of bytes used, or -1 for
// malformed input, when info may already be partly filled.
int usb_desc_parse_config_bytes(const uint8_t* data, int length, USBDeviceInfo& info)
{
	if (!data || length < 0)
		return -1;
	USBConfigInfo* conf = nullptr;
	USBInterfaceInfo* iface = nullptr;
	int pos = 0;
	while (pos < length)
	{
		const uint8_t* d = data + pos;
		const int blength = d[0];
		// A zero length would keep the walk in place for good, so it is taken as the end of the
		// block.
		if (blength == 0)
			break;
		// A descriptor that runs past the block, or too short for its type, is malformed.
		if (blength < 2 || pos + blength > length)
			return -1;
		switch (d[1])
		{
			case USB_DT_CONFIG:
				if (blength < 9)
					return -1;
				info.confs.emplace_back();
				conf = &info.confs.back();
				// The total length in bytes 2 and 3 is not read: length bounds the walk, and
				// usb_desc_build_config computes the field anew.
				conf->bNumInterfaces = d[4];
				conf->bConfigurationValue = d[5];
				conf->iConfiguration = d[6];
				conf->bmAttributes = d[7];
				conf->bMaxPower = d[8];
				// An endpoint must not be added to the previous configuration's interface, so one
				// that comes before the new configuration's first interface is an error.
				iface = nullptr;
				break;

			case USB_DT_INTERFACE:
				if (!conf || blength < 9)
					return -1;
				// Each alternate setting is an entry of its own with the same interface number;
				// usb_desc_apply_interface looks for the pair of both.
				conf->ifs.emplace_back();
				iface = &conf->ifs.back();
				iface->bInterfaceNumber = d[2];
				iface->bAlternateSetting = d[3];
				iface->bNumEndpoints = d[4];
				iface->bInterfaceClass = d[5];
				iface->bInterfaceSubClass = d[6];
				iface->bInterfaceProtocol = d[7];
				iface->iInterface = d[8];
				break;

			case USB_DT_ENDPOINT:
			{
				if (!iface || blength < 7)
					return -1;
				USBEndpointInfo ep;
				ep.bEndpointAddress = d[2];
				ep.bmAttributes = d[3];
				ep.wMaxPacketSize = DescRead16(d + 4);
				ep.bInterval = d[6];
				// Nine bytes instead of seven mark the audio class form, which has two more
				// fields.
				if (blength == 9)
				{
					ep.audio = true;
					ep.bRefresh = d[7];
					ep.bSynchAddress = d[8];
					// The class-specific endpoint descriptor that follows belongs to this endpoint.
					const int next = pos + blength;
					if (next < length)
					{
						const int extra_len = data[next];
						if (extra_len < 2 || next + extra_len > length)
							return -1;
						ep.extra = data + next;
						// Skips the extra descriptor here, and the endpoint's own length is added
						// after the switch. An endpoint at 50 with 7 extra bytes moves pos to 50 +
						// 7 + 9 = 66.
						pos += extra_len;
					}
				}
				iface->eps.push_back(ep);
				break;
			}

			case USB_DT_HID:
			case USB_DT_CS_INTERFACE:
			case USB_DT_CS_ENDPOINT:
				if (!iface)
					return -1;
				iface->descs.push_back({d[0], d});
				break;

			// These types are stepped over without being stored.
			case 0:
			case USB_DT_OTHER_SPEED_CONFIG:
			case USB_DT_DEBUG:
				break;

			default:
				// Interface associations end here as well, so parsed configurations have no
				// if_groups; those come from trees built in another way.
				return -1;
		}
		pos += blength;
	}
	return pos;
}

void usb_desc_prepare(USBDevice* dev)
{
	const USBDescriptorSet* desc = DescOf(dev);
	// The speed is set before usb_desc_select_speed, which chooses dev->device by it. The
	// descriptor set must already be linked to the device.
	dev->speed = USB_SPEED_FULL;
	dev->speedmask = (desc && desc->full) ? USB_SPEED_MASK_FULL : 0;
	usb_desc_select_speed(dev);
}

bool usb_desc_init_full_speed(USBDevice* dev, USBDescriptorSet& desc, USBDeviceInfo& info,
	std::span<const uint8_t> device_bytes, std::span<const uint8_t> config_bytes, std::span<const char* const> strings)
{
	if (usb_desc_parse_device_bytes(device_bytes.data(), static_cast<int>(device_bytes.size()), desc.id, info) < 0 ||
		usb_desc_parse_config_bytes(config_bytes.data(), static_cast<int>(config_bytes.size()), info) < 0)
		return false;
	// The set keeps pointers to info and to the strings, so the caller's storage for them has to
	// last as long as the device. A parse failure returns before dev is changed.
	desc.full = &info;
	desc.strings = strings.data();
	desc.string_count = strings.size();

	// Attaching the device selects the speed again and so returns it to the unconfigured state.
	dev->ops.on_attach = usb_desc_select_speed;
	dev->usb_desc = &desc;
	usb_desc_prepare(dev);
	usb_endpoints_init(dev);
	return true;
}

void usb_desc_select_speed(USBDevice* dev)
{
	const USBDescriptorSet* desc = DescOf(dev);
	if (desc && dev->speed < USB_SPEED_HIGH)
		dev->device = desc->full;
	dev->configuration = 0;
	dev->ninterfaces = 0;
	dev->config = nullptr;
	std::fill(std::begin(dev->altsetting), std::end(dev->altsetting), 0);
	std::fill(std::begin(dev->ifaces), std::end(dev->ifaces), nullptr);
}

int usb_desc_apply_config(USBDevice* dev, int value)
{
	if (value == 0)
	{
		dev->configuration = 0;
		dev->ninterfaces = 0;
		dev->config = nullptr;
	}
	else if (dev->device)
	{
		for (const USBConfigInfo& conf : dev->device->confs)
		{
			if (conf.bConfigurationValue == value)
			{
				dev->configuration = value;
				// Limited to the size of the altsetting and ifaces arrays, which are indexed up to
				// this count.
				dev->ninterfaces = std::min<int>(conf.bNumInterfaces, USB_MAX_INTERFACES);
				dev->config = &conf;
				break;
			}
		}
	}
	// Each call rebuilds the endpoint table from the interfaces recorded in dev->ifaces, so it has
	// to run after config and ninterfaces are set.
	for (int i = 0; i < dev->ninterfaces; i++)
		usb_desc_apply_interface(dev, i, 0);
	// Clears what a larger earlier configuration left behind. With two interfaces, entries from 2
	// on are reset; with value 0, the whole arrays are.
	for (int i = std::max(dev->ninterfaces, 0); i < USB_MAX_INTERFACES; i++)
	{
		dev->altsetting[i] = 0;
		dev->ifaces[i] = nullptr;
	}
	return 0;
}

int usb_desc_apply_interface(USBDevice* dev, int interface, int alt)
{
	if (!dev->config || interface < 0 || interface >= USB_MAX_INTERFACES)
		return -1;
	// Grouped interfaces are searched first, then the ungrouped ones. Nothing in the device
	// changes until a match is found, so -1 leaves the previous setting in force.
	const USBInterfaceInfo* found = nullptr;
	for (const USBInterfaceGroup& group : dev->config->if_groups)
	{
		for (const USBInterfaceInfo& iface : group.ifs)
		{
			if (iface.bInterfaceNumber == interface && iface.bAlternateSetting == alt)
			{
				found = &iface;
				break;
			}
		}
		if (found)
			break;
	}
	if (!found)
	{
		for (const USBInterfaceInfo& iface : dev->config->ifs)
		{
			if (iface.bInterfaceNumber == interface && iface.bAlternateSetting == alt)
			{
				found = &iface;
				break;
			}
		}
	}
	if (!found)
		return -1;

	const int old = dev->altsetting[interface];
	dev->altsetting[interface] = alt;
	dev->ifaces[interface] = found;

	// The endpoint table is shared by the interfaces, so it is emptied and filled again from each
	// active one, not just from the one that changed.
	usb_endpoints_init(dev);
	for (int i = 0; i < dev->ninterfaces && i < USB_MAX_INTERFACES; i++)
	{
		const USBInterfaceInfo* iface = dev->ifaces[i];
		if (!iface)
			continue;
		for (const USBEndpointInfo& ep : iface->eps)
		{
			// The top bit of the address is the direction and the low four bits are the number:
			// 0x81 is IN 1, 0x02 is OUT 2.
			const int pid = (ep.bEndpointAddress & USB_DIR_IN) ? USB_TOKEN_IN : USB_TOKEN_OUT;
			const int nr = ep.bEndpointAddress & 0x0F;
			usb_set_endpoint_type(dev, pid, nr, ep.bmAttributes & 0x03);
			usb_set_endpoint_ifnum(dev, pid, nr, iface->bInterfaceNumber);
			usb_set_endpoint_max_packet(dev, pid, nr, ep.wMaxPacketSize);
			usb_set_endpoint_max_streams(dev, pid, nr, ep.bmAttributes_super);
		}
	}

	// The callback comes last, so the device sees the new endpoints. Selecting the current setting
	// again resets the endpoints but does not call it.
	if (old != alt && dev->ops.on_set_interface)
		dev->ops.on_set_interface(dev, interface, old, alt);
	return 0;
}

int usb_desc_build_interface(const USBInterfaceInfo& iface, int flags, uint8_t* dest, size_t len)
{
	if (len < 9)
		return -1;
	dest[0] = 9;
	dest[1] = USB_DT_INTERFACE;
	dest[2] = iface.bInterfaceNumber;
	dest[3] = iface.bAlternateSetting;
	dest[4] = iface.bNumEndpoints;
	dest[5] = iface.bInterfaceClass;
	dest[6] = iface.bInterfaceSubClass;
	dest[7] = iface.bInterfaceProtocol;
	dest[8] = iface.iInterface;
	size_t pos = 9;

	for (const USBClassDescriptor& cd : iface.descs)
	{
		// A length of 0 means that the descriptor's own first byte gives its size.
		const size_t n = cd.length ? cd.length : cd.data[0];
		if (pos + n > len)
			return -1;
		std::memcpy(dest + pos, cd.data, n);
		pos += n;
	}

	for (const USBEndpointInfo& ep : iface.eps)
	{
		const size_t n = ep.audio ? 9 : 7;
		const size_t extra = ep.extra ? ep.extra[0] : 0;
		const size_t companion = (flags & USB_DESC_FLAG_SUPER) ? 6 : 0;
		// Space for the endpoint and what follows it is checked once, before the first byte is
		// written. An audio endpoint with 7 extra bytes and no companion needs 16.
		if (pos + n + extra + companion > len)
			return -1;
		uint8_t* d = dest + pos;
		d[0] = static_cast<uint8_t>(n);
		d[1] = USB_DT_ENDPOINT;
		d[2] = ep.bEndpointAddress;
		d[3] = ep.bmAttributes;
		DescWrite16(d + 4, ep.wMaxPacketSize);
		d[6] = ep.bInterval;
		if (ep.audio)
		{
			d[7] = ep.bRefresh;
			d[8] = ep.bSynchAddress;
		}
		pos += n;
		// The companion must follow its endpoint directly, so it goes before the class-specific
		// bytes.
		if (companion)
		{
			d = dest + pos;
			d[0] = 6;
			d[1] = USB_DT_ENDPOINT_COMPANION;
			d[2] = ep.bMaxBurst;
			d[3] = ep.bmAttributes_super;
			DescWrite16(d + 4, ep.wBytesPerInterval);
			pos += 6;
		}
		if (extra)
		{
			std::memcpy(dest + pos, ep.extra, extra);
			pos += extra;
		}
	}
	return static_cast<int>(pos);
}

int usb_desc_build_config(const USBConfigInfo& conf, int flags, uint8_t* dest, size_t len)
{
	if (len < 9)
		return -1;
	dest[0] = 9;
	dest[1] = USB_DT_CONFIG;
	dest[4] = conf.bNumInterfaces;
	dest[5] = conf.bConfigurationValue;
	dest[6] = conf.iConfiguration;
	dest[7] = conf.bmAttributes;
	dest[8] = conf.bMaxPower;
	size_t pos = 9;
	if (const int rc = DescAppendEach(conf.if_groups, DescBuildIfGroup, flags, dest, len, pos); rc < 0)
		return rc;
	if (const int rc = DescAppendEach(conf.ifs, usb_desc_build_interface, flags, dest, len, pos); rc < 0)
		return rc;
	// The total length is known only now. One interface with a 9-byte HID descriptor and one
	// 7-byte endpoint gives 9 + 9 + 9 + 7 = 34.
	DescWrite16(dest + 2, static_cast<uint16_t>(pos));
	return static_cast<int>(pos);
}

int usb_desc_read_descriptor(USBDevice* dev, USBPacket* p, int value, uint8_t* dest, size_t len)
{
	const USBDescriptorSet* desc = DescOf(dev);
	// The high byte is the type and the low byte the index: 0x0302 asks for string 2. HID and
	// report descriptors have types above 15 and are refused here.
	const int type = value >> 8;
	const int index = value & 0xFF;
	if (type < 1 || type > 15 || !desc)
		return -1;

	uint8_t buf[USB_DESC_REPLY_SIZE];
	int ret = -1;
	// The info of the speed the device is not running at. It is null for a device with full speed
	// only, and the qualifier request then fails, which tells the host that there is no other
	// speed.
	const USBDeviceInfo* other = (dev->speed < USB_SPEED_HIGH) ? desc->high : desc->full;

	switch (type)
	{
		case USB_DT_DEVICE:
			if (dev->device)
				ret = DescBuildDevice(*dev->device, desc->id, buf, sizeof(buf));
			break;

		case USB_DT_CONFIG:
			// The count comes from the device descriptor and the list from the configuration
			// bytes. The two may differ, so the index is checked against both.
			if (dev->device && index < dev->device->bNumConfigurations &&
				static_cast<size_t>(index) < dev->device->confs.size())
			{
				const int flags = (dev->device->bcdUSB >= 0x0300) ? USB_DESC_FLAG_SUPER : 0;
				ret = usb_desc_build_config(dev->device->confs[index], flags, buf, sizeof(buf));
				if (ret < 1)
					return ret;
			}
			break;

		case USB_DT_STRING:
			ret = DescBuildString(desc, index, buf, sizeof(buf));
			break;

		case USB_DT_DEVICE_QUALIFIER:
			if (other)
				ret = DescBuildQualifier(*other, buf, sizeof(buf));
			break;

		case USB_DT_OTHER_SPEED_CONFIG:
			if (other && index < other->bNumConfigurations && static_cast<size_t>(index) < other->confs.size())
			{
				ret = usb_desc_build_config(other->confs[index], 0, buf, sizeof(buf));
				// The layout is that of a normal configuration; only the type byte differs.
				if (ret >= 2)
					buf[1] = USB_DT_OTHER_SPEED_CONFIG;
			}
			break;

		case USB_DT_BOS:
			ret = DescBuildBos(desc, buf, sizeof(buf));
			break;

		default:
			break;
	}

	if (ret < 0)
		return ret;
	// The reply is built whole and then cut to what the host asked for. A host that first reads 9
	// bytes of a 34-byte configuration still learns the total of 34 from the header.
	const size_t n = std::min<size_t>(static_cast<size_t>(ret), len);
	std::memcpy(dest, buf, n);
	p->actual_length = static_cast<int32_t>(n);
	return 0;
}

int usb_desc_standard_request(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
{
	// Replies go into the control buffer, so a requested length beyond its size is cut and a
	// negative one becomes 0.
	const size_t wlength = static_cast<size_t>(std::clamp(length, 0, static_cast<int>(USB_CONTROL_BUFFER_SIZE)));
	// The request type is in the high byte and the request in the low byte: 0x8006 is
	// device-to-host, request 6. A result of -1 means the request is not supported, and
	// usb_desc_hid_request turns it into a stall.
	switch (request)
	{
		case 0x0005: // SET_ADDRESS
			dev->addr = static_cast<uint8_t>(value);
			p->actual_length = 0;
			return 0;

		case 0x8006: // GET_DESCRIPTOR
			return usb_desc_read_descriptor(dev, p, value, data, wlength);

		case 0x8008: // GET_CONFIGURATION
			if (wlength < 1)
			{
				p->actual_length = 0;
				return 0;
			}
			data[0] = dev->config ? dev->config->bConfigurationValue : 0;
			p->actual_length = 1;
			return 0;

		case 0x0009: // SET_CONFIGURATION
			p->actual_length = 0;
			return usb_desc_apply_config(dev, value);

		case 0x8000: // GET_STATUS
		{
			const USBConfigInfo* conf = dev->config;
			// Before a configuration is selected, the first one answers for the power source.
			if (!conf && dev->device && !dev->device->confs.empty())
				conf = &dev->device->confs[0];
			uint8_t status = 0;
			// Bit 0x40 means self-powered and becomes bit 0 of the status; remote wakeup becomes
			// bit 1. Attributes of 0xC0 with wakeup enabled give 3.
			if (conf && (conf->bmAttributes & 0x40))
				status |= 1 << 0;
			if (dev->remote_wakeup)
				status |= 1 << 1;
			const uint8_t reply[2] = {status, 0};
			const size_t n = std::min<size_t>(2, wlength);
			std::memcpy(data, reply, n);
			p->actual_length = static_cast<int32_t>(n);
			return 0;
		}

		case 0x0001: // CLEAR_FEATURE (device)
			// Feature 1, remote wakeup, is the only device feature handled; others are refused.
			if (value != 1)
				return -1;
			dev->remote_wakeup = 0;
			p->actual_length = 0;
			return 0;

		case 0x0003: // SET_FEATURE (device)
			if (value != 1)
				return -1;
			dev->remote_wakeup = 1;
			p->actual_length = 0;
			return 0;

		case 0x810A: // GET_INTERFACE
			// An unconfigured device has no interfaces, so each index is refused then.
			if (index < 0 || index >= dev->ninterfaces || index >= USB_MAX_INTERFACES)
				return -1;
			if (wlength >= 1)
			{
				data[0] = static_cast<uint8_t>(dev->altsetting[index]);
				p->actual_length = 1;
			}
			else
			{
				p->actual_length = 0;
			}
			return 0;

		case 0x010B: // SET_INTERFACE
			p->actual_length = 0;
			return usb_desc_apply_interface(dev, index, value);

		default:
			return -1;
	}
}

void usb_desc_hid_request(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data,
	std::span<const uint8_t> report)
{
	// Success is assumed, and only a standard request that fails below changes it to a stall.
	p->status = USBPacketStatus::Success;
	switch (request)
	{
		case ClassInterfaceOutRequest | 0x0A: // SET_IDLE
			return;

		case InterfaceRequest | 0x06: // GET_DESCRIPTOR
		{
			// The high byte of value is the descriptor type, so 0x2200 returns the report
			// descriptor, cut to the control buffer if it is longer. Another type gets an empty,
			// successful reply.
			const size_t n = ((value >> 8) == USB_DT_REPORT) ? std::min(report.size(), USB_CONTROL_BUFFER_SIZE) : 0;
			if (n > 0)
				std::memcpy(data, report.data(), n);
			p->actual_length = static_cast<int32_t>(n);
			return;
		}

		default:
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) < 0)
				p->status = USBPacketStatus::Stall;
			return;
	}
}
