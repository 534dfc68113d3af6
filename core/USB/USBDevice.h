// The USB device framework: device records with their callback tables, endpoints, the root-port
// view the host controller provides, packets, and the control-transfer state machine. Everything
// here runs on the CPU thread.
#pragma once

#include "core/USB/USBDescriptors.h"

#include <cstddef>
#include <cstdint>

// Defines the records and constants through which a host controller, its root ports and the
// emulated devices deal with each other. A USBPacket carries a token, an endpoint and a buffer to
// a device, whose callbacks answer by setting the packet's status and actual_length rather than by
// returning a result. Control transfers use the setup and data buffers and the ControlStage kept
// in the device itself. An endpoint's queue is a list linked through the packets, so a packet can
// wait at one endpoint at a time. Device types derive from USBDevice and fill in the callbacks
// they support.
struct USBDevice;
struct USBPort;
struct USBPacket;
struct USBEndpointState;

inline constexpr int USB_TOKEN_SETUP = 0x2D;
inline constexpr int USB_TOKEN_IN = 0x69;
inline constexpr int USB_TOKEN_OUT = 0xE1;

inline constexpr int USB_SPEED_LOW = 0;
inline constexpr int USB_SPEED_FULL = 1;
inline constexpr int USB_SPEED_HIGH = 2;
// One bit per speed, so that a mask can name several speeds at once: low and full together are 1 |
// 2 = 3.
inline constexpr int USB_SPEED_MASK_LOW = 1 << USB_SPEED_LOW;
inline constexpr int USB_SPEED_MASK_FULL = 1 << USB_SPEED_FULL;
inline constexpr int USB_SPEED_MASK_HIGH = 1 << USB_SPEED_HIGH;

// Counts the numbered endpoints of one direction; endpoint 0 is held apart in ep_ctl and is not
// among them.
inline constexpr int USB_MAX_ENDPOINTS = 15;
inline constexpr int USB_MAX_INTERFACES = 16;
// The control data buffer of every device.
inline constexpr size_t USB_CONTROL_BUFFER_SIZE = 4096;

// bmRequestType << 8 | bRequest.
inline constexpr int USB_DIR_IN = 0x80;
// Request codes with a zero bRequest; or-ing in the request number gives the value on_control
// compares against. ClassInterfaceRequest is (0x80 | 0x20 | 0x01) << 8 = 0xA100, so class request
// 1 to an interface arrives as 0xA101.
inline constexpr int DeviceRequest = (USB_DIR_IN << 8);
inline constexpr int DeviceOutRequest = (0x00 << 8);
inline constexpr int InterfaceRequest = ((USB_DIR_IN | 0x01) << 8);
inline constexpr int InterfaceOutRequest = (0x01 << 8);
inline constexpr int ClassInterfaceRequest = ((USB_DIR_IN | 0x20 | 0x01) << 8);
inline constexpr int ClassInterfaceOutRequest = ((0x20 | 0x01) << 8);

// Success is zero and the other outcomes are negative. Nak means there is nothing to deliver yet
// and the host may ask again; Stall refuses the transfer.
enum class USBPacketStatus : int32_t
{
	Success = 0,
	NoDevice = -1,
	Nak = -2,
	Stall = -3,
	Babble = -4,
	IoError = -5,
	Async = -6,
	AddToQueue = -7,
	RemoveFromQueue = -8,
};

enum class USBPacketState : int32_t
{
	Undefined = 0,
	Setup = 1,
	Queued = 2,
	Async = 3,
	Complete = 4,
	Canceled = 5,
};

enum class USBDeviceState : int32_t
{
	Detached = 0,
	Attached = 1,
	// The numbering skips 2, so these values cannot serve as a dense table index.
	Default = 3,
};

enum class ControlStage : int32_t
{
	Idle = 0,
	Setup = 1,
	Data = 2,
	Ack = 3,
};

struct USBEndpointState
{
	uint8_t nr = 0;
	uint8_t pid = 0;
	uint8_t type = 0;
	uint8_t ifnum = 0;
	int32_t max_packet_size = 0;
	int32_t max_streams = 0;
	bool pipeline = false;
	bool halted = false;
	USBDevice* dev = nullptr;
	// Packets waiting on or in flight at the endpoint, oldest first.
	USBPacket* queue_head = nullptr;
	USBPacket* queue_tail = nullptr;
};
using USBEndpoint = USBEndpointState;

struct USBPacket
{
	int32_t pid = 0;
	uint64_t id = 0;
	USBEndpointState* ep = nullptr;
	uint32_t stream = 0;
	int32_t size = 0;
	// The packet only points at this memory and does not free it, so the buffer has to outlive the
	// transfer.
	uint8_t* buffer = nullptr;
	uint64_t parameter = 0;
	bool short_not_ok = false;
	bool int_req = false;
	USBPacketStatus status = USBPacketStatus::Success;
	// Control handlers set this themselves, for example to 1 after answering a single register
	// byte.
	int32_t actual_length = 0;
	USBPacketState state = USBPacketState::Undefined;
	// Membership of the endpoint's queue.
	USBPacket* queue_next = nullptr;
	USBPacket* queue_prev = nullptr;
	// Kept beside the links because a packet alone in its queue has null next and previous
	// pointers, just like a packet in no queue.
	bool queued = false;
};

// What a root port tells its owner (the host controller).
struct USBPortOps
{
	void (*attach)(USBPort* port) = nullptr;
	void (*detach)(USBPort* port) = nullptr;
	void (*wakeup)(USBPort* port) = nullptr;
	void (*complete)(USBPort* port, USBPacket* p) = nullptr;
};

struct USBPort
{
	USBDevice* dev = nullptr;
	int32_t speedmask = 0;
	const USBPortOps* ops = nullptr;
	void* opaque = nullptr;
	int32_t index = 0;
};

// The device's callbacks; each may be null (skipped) unless said otherwise.
struct USBDeviceOps
{
	// Ends the device's life. An implementation has to delete the record as its own derived type,
	// since USBDevice has no virtual destructor.
	void (*destroy)(USBDevice* dev) = nullptr;
	USBDevice* (*find_by_address)(USBDevice* dev, uint8_t addr) = nullptr;
	void (*cancel_packet)(USBDevice* dev, USBPacket* p) = nullptr;
	void (*on_attach)(USBDevice* dev) = nullptr;
	void (*on_reset)(USBDevice* dev) = nullptr;
	// For requests that return data, the handler writes the bytes to data and their count to the
	// packet's actual_length.
	void (*on_control)(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data) = nullptr;
	void (*on_data)(USBDevice* dev, USBPacket* p) = nullptr;
	void (*on_set_interface)(USBDevice* dev, int interface, int alt_old, int alt_new) = nullptr;
	void (*flush_endpoint_queue)(USBDevice* dev, USBEndpointState* ep) = nullptr;
	void (*on_endpoint_stopped)(USBDevice* dev, USBEndpointState* ep) = nullptr;
};

// One emulated device. Device types derive their own record from it.
struct USBDevice
{
	// Held by value, so each device has its own table and its creation code can set callbacks
	// without touching other devices.
	USBDeviceOps ops;
	const char* product_desc = nullptr;
	const USBDescriptorSet* usb_desc = nullptr;
	USBPort* port = nullptr;
	void (*wakeup_sink)(USBEndpointState* ep, unsigned int stream) = nullptr;
	uint32_t flags = 0;

	int32_t speed = USB_SPEED_FULL;
	int32_t speedmask = 0;
	uint8_t addr = 0;
	uint8_t attached = 0;
	USBDeviceState state = USBDeviceState::Detached;
	uint8_t setup_buf[8] = {};
	uint8_t data_buf[USB_CONTROL_BUFFER_SIZE] = {};
	int32_t remote_wakeup = 0;
	ControlStage setup_state = ControlStage::Idle;
	int32_t setup_len = 0;
	int32_t setup_index = 0;

	USBEndpointState ep_ctl;
	USBEndpointState ep_in[USB_MAX_ENDPOINTS];
	USBEndpointState ep_out[USB_MAX_ENDPOINTS];

	const USBDescriptorSet* usb_desc_instance = nullptr;
	const USBDeviceInfo* device = nullptr;
	int32_t configuration = 0;
	int32_t ninterfaces = 0;
	int32_t altsetting[USB_MAX_INTERFACES] = {};
	const USBConfigInfo* config = nullptr;
	const USBInterfaceInfo* ifaces[USB_MAX_INTERFACES] = {};
};

// Packets.
void usb_packet_setup(USBPacket* p, int pid, USBEndpointState* ep, unsigned int stream, uint64_t id, bool short_not_ok,
	bool int_req);
void usb_packet_set_buffer(USBPacket* p, uint8_t* buffer, int size);
void usb_packet_copy(USBPacket* p, void* ptr, size_t bytes);
void usb_packet_skip(USBPacket* p, size_t bytes);
// Whether the packet sits in its endpoint's queue.
bool usb_packet_is_queued(const USBPacket* p);
// Appends a packet to its endpoint's queue (save-state restore uses it).
void usb_packet_queue_append(USBPacket* p);

// Packet flow.
void usb_submit_packet(USBDevice* dev, USBPacket* p);
void usb_complete_packet(USBDevice* dev, USBPacket* p);
void usb_cancel_packet(USBPacket* p);
void usb_generic_handle_packet(USBPacket* p);
USBDevice* usb_find_device_on_port(USBPort* port, uint8_t addr);
void usb_signal_wakeup(USBEndpointState* ep, unsigned int stream);

// Ports and reset.
void usb_port_attach(USBPort* port);
void usb_port_reattach(USBPort* port);
void usb_port_reset(USBPort* port);
void usb_device_bus_reset(USBDevice* dev);

// Endpoints.
void usb_endpoints_init(USBDevice* dev);
USBEndpointState* usb_get_endpoint(USBDevice* dev, int pid, int ep);
void usb_set_endpoint_type(USBDevice* dev, int pid, int ep, uint8_t type);
void usb_set_endpoint_ifnum(USBDevice* dev, int pid, int ep, uint8_t ifnum);
void usb_set_endpoint_max_packet(USBDevice* dev, int pid, int ep, uint16_t raw);
void usb_set_endpoint_max_streams(USBDevice* dev, int pid, int ep, uint8_t raw);
