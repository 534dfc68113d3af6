#include "core/DEV9/InternalServers/DNS_Server.h"

#include "core/DEV9/AdapterUtils.h"

#include "common/Console.h"
#include "core/Config.h"

#include <netdb.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DNS;

namespace InternalServers
{
	namespace
	{
		constexpr uint32_t s_loopback = 0x7F000001;

		std::string ToLower(std::string_view text)
		{
			std::string lower(text);
			std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
			return lower;
		}
	} // namespace

	struct InternalDNSServer::DNSQueryState
	{
		std::atomic<int> remaining{0};
		std::vector<std::string> names;
		std::vector<IPv4Address> results;
		std::unique_ptr<DNS_Packet> response;
		uint16_t clientPort = 0;
	};

	struct InternalDNSServer::DNSHostLookup
	{
		gaicb request{};
		addrinfo hints{};
		sigevent event{};
		std::string name;
		DNSQueryState* state = nullptr;
		InternalDNSServer* server = nullptr;
		size_t index = 0;
		int startError = 0; // the lookup could not be started
	};

	InternalDNSServer::InternalDNSServer(std::function<void()> received)
		: m_callback(std::move(received))
		, m_localIP(s_loopback)
	{
	}

	InternalDNSServer::~InternalDNSServer()
	{
		while (m_outstanding.load() != 0 || m_activeLookups.load() != 0)
		{
			if (m_replies.Pop())
				m_outstanding--;
			else
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}

	void InternalDNSServer::Init(const HostAdapter* adapter)
	{
		if (std::optional<IPv4Address> ip = AdapterUtils::FirstIPv4Address(adapter))
			m_localIP = ip->ToHost();
		else
			Console::Error("DEV9: Failed To Get Adapter IP");

		// Names are compared without regard to case, as DNS does.
		m_hosts.clear();
		for (const auto& entry : EmuConfig.DEV9.EthHosts)
			if (entry.Enabled)
				m_hosts[ToLower(entry.Url)] = IPv4Address::FromArray(entry.Address);
	}

	bool InternalDNSServer::Send(UDP_Packet* payload)
	{
		Payload* data = payload->GetPayload();
		std::vector<uint8_t> bytes(static_cast<size_t>(data->GetLength()));
		int offset = 0;
		data->WriteTo(bytes.data(), &offset);
		std::unique_ptr<DNS_Packet> query = DNS_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		if (!query)
			return true;

		if (query->GetOpCode() != 0 || query->questions.empty() || query->GetQR())
		{
			Console::Error("DEV9: Unexpected DNS OPCode, Code: %d", query->GetOpCode());
			return true;
		}

		std::vector<std::string> names;
		for (const DNS_QuestionEntry& question : query->questions)
		{
			if (question.entryType == 1 && question.entryClass == 1)
				names.push_back(question.name);
			else
				Console::Error("DEV9: Unexpected question type of class, T: %d C: %d", question.entryType, question.entryClass);
		}
		if (names.empty())
			return true;
		if (query->GetTC())
		{
			Console::Error("DEV9: Truncated DNS packet Not Supported");
			return true;
		}

		std::unique_ptr<DNS_Packet> response = std::make_unique<DNS_Packet>();
		response->id = query->id;
		response->SetQR(true);
		response->SetRD(true);
		response->SetRA(true);
		response->questions = query->questions;

		DNSQueryState* state = new DNSQueryState();
		state->names = std::move(names);
		state->results.assign(state->names.size(), IPv4Address{});
		state->response = std::move(response);
		state->clientPort = payload->sourcePort;
		state->remaining = static_cast<int>(state->names.size());
		m_outstanding++;

		// The state may be finished (and freed) by the last name's lookup: take the count first.
		const size_t count = state->names.size();
		for (size_t i = 0; i < count; i++)
		{
			const std::string& name = state->names[i];
			const auto found = m_hosts.find(ToLower(name));
			if (found != m_hosts.end())
			{
				Console::WriteLn("DEV9: DNS: %s found in hosts", name.c_str());
				LookupComplete(state, i, LookupFound, found->second);
			}
			else
				StartLookup(state, i);
		}
		return true;
	}

	void InternalDNSServer::StartLookup(DNSQueryState* state, size_t index)
	{
		DNSHostLookup* lookup = new DNSHostLookup();
		lookup->name = state->names[index];
		lookup->state = state;
		lookup->server = this;
		lookup->index = index;
		lookup->hints.ai_family = AF_INET;
		lookup->request.ar_name = lookup->name.c_str();
		lookup->request.ar_request = &lookup->hints;
		lookup->event.sigev_notify = SIGEV_THREAD;
		lookup->event.sigev_value.sival_ptr = lookup;
		lookup->event.sigev_notify_function = &InternalDNSServer::HostLookupComplete;
		m_activeLookups++;

		gaicb* list[1] = {&lookup->request};
		const int ret = getaddrinfo_a(GAI_NOWAIT, list, 1, &lookup->event);
		if (ret != 0)
		{
			lookup->startError = ret;
			sigval value;
			value.sival_ptr = lookup;
			HostLookupComplete(value);
		}
	}

	void InternalDNSServer::HostLookupComplete(sigval value)
	{
		DNSHostLookup* lookup = static_cast<DNSHostLookup*>(value.sival_ptr);
		InternalDNSServer* server = lookup->server;
		const int error = lookup->startError != 0 ? lookup->startError : gai_error(&lookup->request);
		int code;
		IPv4Address result;
		switch (error)
		{
			case 0:
				code = -1;
				for (const addrinfo* info = lookup->request.ar_result; info; info = info->ai_next)
				{
					if (info->ai_family == AF_INET && info->ai_addr)
					{
						std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr, 4);
						code = LookupFound;
						break;
					}
				}
				break;
			case EAI_NONAME:
#ifdef EAI_NODATA
			case EAI_NODATA:
#endif
				code = LookupNotFound;
				break;
			case EAI_AGAIN:
				code = LookupTryAgain;
				break;
			default:
				code = error;
				break;
		}
		if (lookup->request.ar_result)
			freeaddrinfo(lookup->request.ar_result);
		DNSQueryState* state = lookup->state;
		const size_t index = lookup->index;
		const std::string name = std::move(lookup->name);
		delete lookup;

		if (code != LookupFound)
		{
			Console::Error("DEV9: Internal DNS failed to find host %s", name.c_str());
			if (code != LookupNotFound && code != LookupTryAgain)
				Console::Error("DEV9: with unexpected error code %d", code);
		}
		server->LookupComplete(state, index, code, result);
		// Last: the server may be destroyed as soon as this reaches 0.
		server->m_activeLookups--;
	}

	void InternalDNSServer::LookupComplete(DNSQueryState* state, size_t index, int code, IPv4Address result)
	{
		if (code == LookupFound)
			state->results[index] = result;
		if (--state->remaining == 0)
			FinishQuery(state);
	}

	void InternalDNSServer::FinishQuery(DNSQueryState* state)
	{
		std::unique_ptr<DNS_Packet> response = std::move(state->response);
		const IPv4Address local = IPv4Address::FromHost(m_localIP.load());
		for (size_t i = 0; i < state->names.size(); i++)
		{
			IPv4Address address = state->results[i];
			if (address.IsZero())
			{
				response->SetRCode(2);
				continue;
			}
			if (address.ToHost() == s_loopback)
				address = local;
			response->answers.emplace_back(state->names[i], 1, 1,
				std::vector<uint8_t>(address.bytes.begin(), address.bytes.end()), AnswerTimeToLive);
		}
		const uint16_t client_port = state->clientPort;
		delete state;

		if (response->GetLength() > 512)
		{
			Console::Error("DEV9: Generated DNS response too large, dropping");
			m_outstanding--;
			return;
		}
		std::unique_ptr<UDP_Packet> udp = std::make_unique<UDP_Packet>(response.release());
		udp->sourcePort = 53;
		udp->destinationPort = client_port;
		m_replies.Push(std::move(udp));
		if (m_callback)
			m_callback();
	}

	std::unique_ptr<UDP_Packet> InternalDNSServer::Recv()
	{
		std::unique_ptr<UDP_Packet> reply = m_replies.Pop();
		if (reply)
			m_outstanding--;
		return reply;
	}
} // namespace InternalServers
