// USB descriptors: the structures a device's descriptor bytes are parsed into, the standard
// device requests answered from them, and the HID-class requests that devices answer alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct USBDevice;
struct USBPacket;

struct USBDeviceIdentity
{
	uint16_t idVendor = 0;
	uint16_t idProduct = 0;
	uint16_t bcdDevice = 0;
	uint8_t iManufacturer = 0;
	uint8_t iProduct = 0;
	uint8_t iSerialNumber = 0;
};

// A class-specific descriptor kept raw; length 0 means "the first byte of the data".
struct USBClassDescriptor
{
	uint8_t length = 0;
	const uint8_t* data = nullptr;
};

struct USBEndpointInfo
{
	uint8_t bEndpointAddress = 0;
	uint8_t bmAttributes = 0;
	uint16_t wMaxPacketSize = 0;
	uint8_t bInterval = 0;
	uint8_t bRefresh = 0;
	uint8_t bSynchAddress = 0;
	// A 9-byte audio endpoint descriptor; `extra` are the raw bytes that followed it (their first
	// byte is their length).
	bool audio = false;
	const uint8_t* extra = nullptr;
	// SuperSpeed endpoint companion.
	uint8_t bMaxBurst = 0;
	uint8_t bmAttributes_super = 0;
	uint16_t wBytesPerInterval = 0;
};

struct USBInterfaceInfo
{
	uint8_t bInterfaceNumber = 0;
	uint8_t bAlternateSetting = 0;
	uint8_t bNumEndpoints = 0;
	uint8_t bInterfaceClass = 0;
	uint8_t bInterfaceSubClass = 0;
	uint8_t bInterfaceProtocol = 0;
	uint8_t iInterface = 0;
	std::vector<USBClassDescriptor> descs;
	std::vector<USBEndpointInfo> eps;
};

struct USBInterfaceGroup
{
	uint8_t bFirstInterface = 0;
	uint8_t bInterfaceCount = 0;
	uint8_t bFunctionClass = 0;
	uint8_t bFunctionSubClass = 0;
	uint8_t bFunctionProtocol = 0;
	uint8_t iFunction = 0;
	std::vector<USBInterfaceInfo> ifs;
};

struct USBConfigInfo
{
	uint8_t bNumInterfaces = 0;
	uint8_t bConfigurationValue = 0;
	uint8_t iConfiguration = 0;
	uint8_t bmAttributes = 0;
	uint8_t bMaxPower = 0;
	std::vector<USBInterfaceGroup> if_groups;
	std::vector<USBInterfaceInfo> ifs;
};

struct USBDeviceInfo
{
	uint16_t bcdUSB = 0;
	uint8_t bDeviceClass = 0;
	uint8_t bDeviceSubClass = 0;
	uint8_t bDeviceProtocol = 0;
	uint8_t bMaxPacketSize0 = 0;
	uint8_t bNumConfigurations = 0;
	std::vector<USBConfigInfo> confs;
};

struct USBDescriptorSet
{
	USBDeviceIdentity id;
	const USBDeviceInfo* full = nullptr;
	const USBDeviceInfo* high = nullptr;
	const USBDeviceInfo* super = nullptr;
	// Indexed by string index; entry 0 is never read as a string, a null entry has no string.
	const char* const* strings = nullptr;
	size_t string_count = 0;
};

// Parsing, while a device is created (then usb_desc_prepare and usb_endpoints_init).
int usb_desc_parse_device_bytes(const uint8_t* data, int expected_length, USBDeviceIdentity& id, USBDeviceInfo& info);
int usb_desc_parse_config_bytes(const uint8_t* data, int length, USBDeviceInfo& info);
void usb_desc_prepare(USBDevice* dev);
void usb_desc_select_speed(USBDevice* dev);

// Sets up a device with one full-speed descriptor set, the common case: parses the device and
// configuration descriptor bytes into `info`, points `desc` at it and at the strings, attaches
// `desc` to the device (re-selected on attach), and prepares its speed and endpoints. The device's
// own handlers are the caller's to set. False, with the device left untouched, when the bytes do
// not parse.
bool usb_desc_init_full_speed(USBDevice* dev, USBDescriptorSet& desc, USBDeviceInfo& info,
	std::span<const uint8_t> device_bytes, std::span<const uint8_t> config_bytes, std::span<const char* const> strings);

int usb_desc_apply_config(USBDevice* dev, int value);
int usb_desc_apply_interface(USBDevice* dev, int interface, int alt);

// 0 when the request was answered (the packet's actual length is the reply length), negative when
// it is not a standard request this layer answers.
int usb_desc_standard_request(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data);
int usb_desc_read_descriptor(USBDevice* dev, USBPacket* p, int value, uint8_t* dest, size_t len);
// The control requests that HID-class devices answer alike, for the end of a device's own handler
// (its own requests come first): GET_DESCRIPTOR of the interface's report descriptor (value 0x22xx)
// gets `report` (none: an empty reply) and of any other class descriptor an empty reply, SET_IDLE is
// taken with no effect, and the rest goes to usb_desc_standard_request; what that does not answer
// stalls. Sets the packet's status either way.
void usb_desc_hid_request(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data,
	std::span<const uint8_t> report);

// Bytes written, or -1 when the capacity is too small. Flags bit 1 adds SuperSpeed companions.
int usb_desc_build_config(const USBConfigInfo& conf, int flags, uint8_t* dest, size_t len);
int usb_desc_build_interface(const USBInterfaceInfo& iface, int flags, uint8_t* dest, size_t len);
