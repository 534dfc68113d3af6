// The HTTP downloader on libcurl: one multi handle, driven by each poll pass (curl works only inside
// those calls, on the polling thread), and an easy handle per request.

#include "common/HTTP/HTTPDownloader.h"

#include "common/Console.h"
#include "common/Timer.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace
{
	// At most this much is reserved for a body before its data arrives, whatever length the response
	// claims; the body grows with what is received.
	constexpr size_t MAX_BODY_RESERVE = 1024 * 1024;
	constexpr long CONNECT_TIMEOUT_SECONDS = 15;
	constexpr long MAX_REDIRECTS = 10;

	bool StartsWithNoCaseAscii(std::string_view text, std::string_view prefix)
	{
		if (text.size() < prefix.size())
			return false;
		for (size_t i = 0; i < prefix.size(); i++)
		{
			const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
			if (lower(text[i]) != lower(prefix[i]))
				return false;
		}
		return true;
	}

	// The scheme of an absolute reference ("name:" before any "/", "?" or "#"); empty for a relative
	// one, which keeps the scheme of the URL it is resolved against.
	std::string_view ReferenceScheme(std::string_view reference)
	{
		if (reference.empty() || !((reference[0] >= 'a' && reference[0] <= 'z') || (reference[0] >= 'A' && reference[0] <= 'Z')))
			return {};
		for (size_t i = 1; i < reference.size(); i++)
		{
			const char c = reference[i];
			if (c == ':')
				return reference.substr(0, i);
			const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
									 c == '-' || c == '.';
			if (!scheme_char)
				return {};
		}
		return {};
	}

	class HTTPDownloaderCurl final : public HTTPDownloader
	{
	public:
		HTTPDownloaderCurl() = default;
		~HTTPDownloaderCurl() override;

		bool Initialize(std::string user_agent);

	protected:
		HTTPDownloader::Request* InternalCreateRequest() override;
		void InternalPollRequests() override;
		bool StartRequest(HTTPDownloader::Request* request) override;
		void CloseRequest(HTTPDownloader::Request* request) override;

	private:
		struct CurlRequest final : HTTPDownloader::Request
		{
			CURL* handle = nullptr;
			curl_slist* headers = nullptr;
			bool secure = false;
			bool redirect_refused = false;
			char error_buffer[CURL_ERROR_SIZE] = {};
		};

		static size_t WriteCallback(char* ptr, size_t size, size_t nmemb, void* userdata);
		static size_t HeaderCallback(char* buffer, size_t size, size_t nitems, void* userdata);
		// The status, content type and length of the response whose body begins.
		static void ReadResponseHeaders(CurlRequest* request);
		bool FailStart(CurlRequest* request, const char* reason);

		CURLM* m_multi = nullptr;
		std::string m_user_agent;
	};

	HTTPDownloaderCurl::~HTTPDownloaderCurl()
	{
		AbandonRequests();
		if (m_multi)
			curl_multi_cleanup(m_multi);
	}

	bool HTTPDownloaderCurl::Initialize(std::string user_agent)
	{
		static std::once_flag s_global_init_once;
		static CURLcode s_global_init = CURLE_FAILED_INIT;
		std::call_once(s_global_init_once, []() { s_global_init = curl_global_init(CURL_GLOBAL_ALL); });
		if (s_global_init != CURLE_OK)
		{
			Console::Error("curl_global_init() failed: %s", curl_easy_strerror(s_global_init));
			return false;
		}

		m_multi = curl_multi_init();
		if (!m_multi)
		{
			Console::Error("curl_multi_init() failed");
			return false;
		}
		m_user_agent = std::move(user_agent);
		return true;
	}

	HTTPDownloader::Request* HTTPDownloaderCurl::InternalCreateRequest()
	{
		return new CurlRequest();
	}

	bool HTTPDownloaderCurl::FailStart(CurlRequest* request, const char* reason)
	{
		Console::Error("Failed to start HTTP request for '%s': %s", request->url.c_str(), reason);
		request->status_code = HTTP_STATUS_ERROR;
		request->state.store(HTTPDownloader::Request::State::Complete);
		return false;
	}

	bool HTTPDownloaderCurl::StartRequest(HTTPDownloader::Request* base_request)
	{
		CurlRequest* request = static_cast<CurlRequest*>(base_request);

		// The URL is checked here, so that a malformed one or another scheme fails at its start.
		CURLU* url = curl_url();
		if (!url)
			return FailStart(request, "out of memory");
		const CURLUcode parsed = curl_url_set(url, CURLUPART_URL, request->url.c_str(), 0);
		char* scheme = nullptr;
		if (parsed == CURLUE_OK)
			curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
		const std::string scheme_text = scheme ? scheme : "";
		curl_free(scheme);
		curl_url_cleanup(url);
		if (parsed != CURLUE_OK)
			return FailStart(request, curl_url_strerror(parsed));
		if (scheme_text != "http" && scheme_text != "https")
			return FailStart(request, "only http and https URLs are fetched");
		request->secure = (scheme_text == "https");

		CURL* handle = curl_easy_init();
		if (!handle)
			return FailStart(request, "curl_easy_init() failed");
		request->handle = handle;

		curl_easy_setopt(handle, CURLOPT_URL, request->url.c_str());
		curl_easy_setopt(handle, CURLOPT_PRIVATE, request);
		curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, request->error_buffer);
		curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
		curl_easy_setopt(handle, CURLOPT_USERAGENT, m_user_agent.c_str());
		curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HTTPDownloaderCurl::WriteCallback);
		curl_easy_setopt(handle, CURLOPT_WRITEDATA, request);
		curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HTTPDownloaderCurl::HeaderCallback);
		curl_easy_setopt(handle, CURLOPT_HEADERDATA, request);
		curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
		curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
		// Redirects stay within the two schemes, and an https request never continues over http (the
		// header callback refuses such a hop later in a chain that began with http).
		curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
		curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
		curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request->secure ? "https" : "http,https");
		curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
		curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
		if (!m_ca_file.empty())
			curl_easy_setopt(handle, CURLOPT_CAINFO, m_ca_file.c_str());

		if (request->type == HTTPDownloader::Request::Type::Post)
		{
			request->headers = curl_slist_append(request->headers, "Content-Type: application/x-www-form-urlencoded");
			// The body goes with the request, without waiting for a "100 Continue".
			request->headers = curl_slist_append(request->headers, "Expect:");
			curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request->headers);
			curl_easy_setopt(handle, CURLOPT_POST, 1L);
			curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->post_data.size()));
			curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request->post_data.data());
		}

		const CURLMcode added = curl_multi_add_handle(m_multi, handle);
		if (added != CURLM_OK)
			return FailStart(request, curl_multi_strerror(added));

		Console::VerboseWriteLn("Started HTTP request for '%s'", request->url.c_str());
		request->start_time = Timer::GetCurrentValue();
		request->state.store(HTTPDownloader::Request::State::Started);
		return true;
	}

	void HTTPDownloaderCurl::CloseRequest(HTTPDownloader::Request* base_request)
	{
		CurlRequest* request = static_cast<CurlRequest*>(base_request);
		if (request->handle)
		{
			curl_multi_remove_handle(m_multi, request->handle);
			curl_easy_cleanup(request->handle);
		}
		curl_slist_free_all(request->headers);
		delete request;
	}

	void HTTPDownloaderCurl::InternalPollRequests()
	{
		int running = 0;
		const CURLMcode performed = curl_multi_perform(m_multi, &running);
		if (performed != CURLM_OK)
			Console::Error("curl_multi_perform() failed: %s", curl_multi_strerror(performed));

		int left = 0;
		while (CURLMsg* message = curl_multi_info_read(m_multi, &left))
		{
			if (message->msg != CURLMSG_DONE)
				continue;

			CurlRequest* request = nullptr;
			curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
			if (!request || request->state.load() == HTTPDownloader::Request::State::Complete)
				continue;

			if (message->data.result == CURLE_OK)
			{
				// A body of no bytes never reached the write callback.
				if (request->state.load() == HTTPDownloader::Request::State::Started)
					ReadResponseHeaders(request);
				long status = 0;
				curl_easy_getinfo(request->handle, CURLINFO_RESPONSE_CODE, &status);
				request->status_code = static_cast<int32_t>(status);
			}
			else
			{
				const char* reason = request->redirect_refused ? "redirect from https to http refused" :
									 request->error_buffer[0] ? request->error_buffer :
																curl_easy_strerror(message->data.result);
				Console::Error("HTTP request for '%s' failed: %s", request->url.c_str(), reason);
				request->status_code = HTTP_STATUS_ERROR;
			}
			request->state.store(HTTPDownloader::Request::State::Complete);
		}
	}

	void HTTPDownloaderCurl::ReadResponseHeaders(CurlRequest* request)
	{
		char* content_type = nullptr;
		if (curl_easy_getinfo(request->handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
			request->content_type = content_type;

		curl_off_t length = -1;
		if (curl_easy_getinfo(request->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
			length = 0;
		constexpr curl_off_t max_length = std::numeric_limits<uint32_t>::max();
		request->content_length = static_cast<uint32_t>(std::min(length, max_length));
		request->data.reserve(std::min<size_t>(request->content_length, MAX_BODY_RESERVE));
		request->state.store(HTTPDownloader::Request::State::Receiving);
	}

	size_t HTTPDownloaderCurl::WriteCallback(char* ptr, size_t size, size_t nmemb, void* userdata)
	{
		CurlRequest* request = static_cast<CurlRequest*>(userdata);
		const size_t bytes = size * nmemb;
		if (request->state.load() == HTTPDownloader::Request::State::Started)
			ReadResponseHeaders(request);
		request->data.insert(request->data.end(), reinterpret_cast<const uint8_t*>(ptr),
			reinterpret_cast<const uint8_t*>(ptr) + bytes);
		// The time-out counts from the last data received.
		request->start_time = Timer::GetCurrentValue();
		return bytes;
	}

	size_t HTTPDownloaderCurl::HeaderCallback(char* buffer, size_t size, size_t nitems, void* userdata)
	{
		CurlRequest* request = static_cast<CurlRequest*>(userdata);
		const size_t bytes = size * nitems;
		request->start_time = Timer::GetCurrentValue();

		const std::string_view line(buffer, bytes);
		if (!StartsWithNoCaseAscii(line, "location:"))
			return bytes;
		long status = 0;
		curl_easy_getinfo(request->handle, CURLINFO_RESPONSE_CODE, &status);
		if (status < 300 || status > 399)
			return bytes;

		char* current = nullptr;
		curl_easy_getinfo(request->handle, CURLINFO_EFFECTIVE_URL, &current);
		if (!current || !StartsWithNoCaseAscii(current, "https:"))
			return bytes;

		std::string_view target = line.substr(9);
		while (!target.empty() && (target.front() == ' ' || target.front() == '\t'))
			target.remove_prefix(1);
		const std::string_view scheme = ReferenceScheme(target);
		if (scheme.empty() || (scheme.size() == 5 && StartsWithNoCaseAscii(scheme, "https")))
			return bytes;

		// Ends the transfer with a write error; the completion reports why.
		request->redirect_refused = true;
		return 0;
	}
} // namespace

std::unique_ptr<HTTPDownloader> HTTPDownloader::Create(std::string user_agent)
{
	std::unique_ptr<HTTPDownloaderCurl> downloader = std::make_unique<HTTPDownloaderCurl>();
	if (!downloader->Initialize(std::move(user_agent)))
		return {};
	return downloader;
}
