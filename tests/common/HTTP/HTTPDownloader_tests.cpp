// The HTTP downloader against our own server on 127.0.0.1 (plain and HTTPS): the queue's limit of
// four requests at the server, the inactivity time-out, cancellation, the start failures (bad URLs,
// other schemes) completing outside the queue lock, POST bodies, redirects, certificates and the
// content-type table.

#include "tests/common/HTTP/HTTPTestServer.h"

#include "common/HTTP/HTTPDownloader.h"
#include "common/ProgressCallback.h"
#include "tests/TestLogCapture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
	struct HTTPResult
	{
		int32_t status = 0;
		std::string content_type;
		std::string body;
		size_t capacity = 0;
	};

	// A sink that records the progress the poll pass reports and cancels when told.
	class HTTPTestProgress final : public SilentProgressCallback
	{
	public:
		std::atomic<bool> cancel{false};
		uint32_t range = 0;
		uint32_t value = 0;
		int range_calls = 0;

		bool IsCancelled() const override { return cancel.load(); }
		bool IsCancellable() const override { return true; }
		void SetProgressRange(uint32_t r) override
		{
			range = r;
			range_calls++;
		}
		void SetProgressValue(uint32_t v) override { value = v; }
		void IncrementProgressValue() override { value++; }
	};

	class HTTPDownloaderTest : public ::testing::Test
	{
	protected:
		// One server for the whole suite: its start (a fresh key pair, the interpreter) costs more than
		// most tests. Each test starts from a server that has forgotten the gates of the ones before.
		static void SetUpTestSuite() { s_server.emplace(); }
		static void TearDownTestSuite() { s_server.reset(); }

		void SetUp() override
		{
			ASSERT_TRUE(s_server && s_server->IsRunning());
			m_server = &*s_server;
			m_downloader = HTTPDownloader::Create("gsrunner-test/1.0");
			ASSERT_NE(m_downloader, nullptr);
			ASSERT_EQ(Ask("/forget"), "forgotten");
		}

		void TearDown() override
		{
			m_downloader.reset();
			ManualClock::Release();
		}

		HTTPDownloader::Callback Into(std::optional<HTTPResult>* out)
		{
			return [out](int32_t status, const std::string& content_type, HTTPDownloader::Data data) {
				out->emplace(HTTPResult{status, content_type, std::string(data.begin(), data.end()), data.capacity()});
			};
		}

		// One request to completion.
		HTTPResult Get(const std::string& url, ProgressCallback* progress = nullptr)
		{
			std::optional<HTTPResult> result;
			m_downloader->CreateRequest(url, Into(&result), progress);
			m_downloader->WaitForAllRequests();
			EXPECT_TRUE(result.has_value()) << url;
			return result.value_or(HTTPResult{});
		}

		// A second downloader asks the server what it saw, so the one under test is not disturbed.
		std::string Ask(const std::string& path)
		{
			std::unique_ptr<HTTPDownloader> side = HTTPDownloader::Create("side");
			std::optional<HTTPResult> result;
			side->CreateRequest(m_server->Http(path), Into(&result));
			side->WaitForAllRequests();
			return result ? result->body : std::string();
		}

		// Polls until the server has seen `count` gate arrivals (bounded).
		std::string PollUntilArrivals(size_t count)
		{
			std::string arrivals;
			for (int i = 0; i < 2000; i++)
			{
				m_downloader->PollRequests();
				arrivals = Ask("/arrivals");
				if (static_cast<size_t>(std::count(arrivals.begin(), arrivals.end(), ',')) + 1 >= count &&
					!arrivals.empty())
					break;
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
			return arrivals;
		}

		static inline std::optional<HTTPTestServer> s_server;
		HTTPTestServer* m_server = nullptr;
		std::unique_ptr<HTTPDownloader> m_downloader;
	};

	TEST_F(HTTPDownloaderTest, FourRequestsAtTheServerAndTheFifthAfterOneEnds)
	{
		std::vector<std::optional<HTTPResult>> results(5);
		for (int i = 0; i < 5; i++)
			m_downloader->CreateRequest(m_server->Http("/gate?id=g" + std::to_string(i)), Into(&results[i]));

		// The four reach the server in any order; the fifth waits in the queue.
		const auto sorted = [](const std::string& arrivals) {
			std::vector<std::string> ids;
			for (size_t pos = 0; pos <= arrivals.size();)
			{
				const size_t comma = std::min(arrivals.find(',', pos), arrivals.size());
				ids.push_back(arrivals.substr(pos, comma - pos));
				pos = comma + 1;
			}
			std::sort(ids.begin(), ids.end());
			return ids;
		};
		const std::vector<std::string> first_four = {"g0", "g1", "g2", "g3"};
		std::string arrivals = PollUntilArrivals(4);
		EXPECT_EQ(sorted(arrivals), first_four);
		// More passes start nothing while four are active.
		for (int i = 0; i < 20; i++)
			m_downloader->PollRequests();
		EXPECT_EQ(sorted(Ask("/arrivals")), first_four);

		Ask("/release?id=g2");
		arrivals = PollUntilArrivals(5);
		ASSERT_EQ(arrivals.size(), 14u) << arrivals;
		EXPECT_EQ(arrivals.substr(12), "g4") << "the fifth comes after one of the four ended";
		EXPECT_EQ(sorted(arrivals.substr(0, 11)), first_four);
		EXPECT_TRUE(results[2].has_value());
		EXPECT_FALSE(results[0].has_value());

		for (const char* id : {"g0", "g1", "g3", "g4"})
			Ask(std::string("/release?id=") + id);
		m_downloader->WaitForAllRequests();
		EXPECT_FALSE(m_downloader->HasAnyRequests());
		for (int i = 0; i < 5; i++)
		{
			ASSERT_TRUE(results[i].has_value()) << i;
			EXPECT_EQ(results[i]->status, 200);
			EXPECT_EQ(results[i]->body, "g" + std::to_string(i));
		}
	}

	TEST_F(HTTPDownloaderTest, BodiesLengthsAndContentTypes)
	{
		HTTPTestProgress progress;
		const HTTPResult sized = Get(m_server->Http("/bytes?n=5000&type=image/png"), &progress);
		EXPECT_EQ(sized.status, 200);
		EXPECT_EQ(sized.content_type, "image/png");
		EXPECT_EQ(sized.body, std::string(5000, 'x'));

		// No Content-Length: length 0 and nothing logged above information.
		TestLogCapture log(Console::LogLevel::Warning);
		HTTPTestProgress unsized;
		const HTTPResult no_length = Get(m_server->Http("/nolength"), &unsized);
		EXPECT_EQ(no_length.status, 200);
		EXPECT_EQ(no_length.body, "no length");
		EXPECT_EQ(no_length.content_type, "");
		if (unsized.range_calls > 0)
		{
			EXPECT_EQ(unsized.range, 0u);
		}
		EXPECT_EQ(log.Text(), "");

		// A status the server chose is passed on as it is, body and all.
		const HTTPResult missing = Get(m_server->Http("/nothing-here"));
		EXPECT_EQ(missing.status, 404);
		EXPECT_EQ(missing.body, "not found");

		const HTTPResult empty = Get(m_server->Http("/bytes?n=0"));
		EXPECT_EQ(empty.status, 200);
		EXPECT_EQ(empty.body, "");
	}

	TEST_F(HTTPDownloaderTest, AClaimedLengthIsNotReservedBeforeTheDataArrives)
	{
		// Four gigabytes claimed, ten bytes sent: the transfer is cut short (-1) and the body never
		// held more than the bound.
		HTTPTestProgress progress;
		const HTTPResult result = Get(m_server->Http("/claim?length=4000000000"), &progress);
		EXPECT_EQ(result.status, HTTPDownloader::HTTP_STATUS_ERROR);
		EXPECT_LE(result.capacity, 1024u * 1024u);
	}

	TEST_F(HTTPDownloaderTest, AStalledBodyTimesOutAndATrickleDoesNot)
	{
		m_downloader->SetTimeout(1.0f);
		TestLogCapture log;
		const HTTPResult stalled = Get(m_server->Http("/stall"));
		EXPECT_EQ(stalled.status, HTTPDownloader::HTTP_STATUS_TIMEOUT);
		EXPECT_TRUE(log.Contains("Request for '" + m_server->Http("/stall") + "' timed out")) << log.Text();

		// Twenty bytes over about two seconds, a byte every 100 ms: longer than the time-out in all.
		const HTTPResult trickle = Get(m_server->Http("/trickle?n=20&ms=100"));
		EXPECT_EQ(trickle.status, 200);
		EXPECT_EQ(trickle.body, std::string(20, 't'));
	}

	TEST_F(HTTPDownloaderTest, ABodyPastItsBoundFailsWithItsReason)
	{
		// Every byte of an endless body without length was once kept, until memory ran out.
		struct Case
		{
			const char* path;
			size_t bound;
			bool post;
			int32_t status;
			size_t body;
		};
		const Case cases[] = {
			{"/endless", 1024 * 1024, false, HTTPDownloader::HTTP_STATUS_ERROR, 0},
			{"/endless", 100 * 1024, true, HTTPDownloader::HTTP_STATUS_ERROR, 0},
			{"/endless?chunk=7", 5000, false, HTTPDownloader::HTTP_STATUS_ERROR, 0},
			// Announced longer than the bound: refused before the body is read.
			{"/bytes?n=1001", 1000, false, HTTPDownloader::HTTP_STATUS_ERROR, 0},
			{"/claim?length=4000000000", HTTPDownloader::DEFAULT_MAX_BODY_SIZE, false, HTTPDownloader::HTTP_STATUS_ERROR, 0},
			// Up to the bound a body is whole.
			{"/bytes?n=1000", 1000, false, 200, 1000},
			{"/bytes?n=1000", 1000, true, 200, 1000},
			{"/nolength", 9, false, 200, 9},
			{"/nolength", 8, false, HTTPDownloader::HTTP_STATUS_ERROR, 0},
			{"/bytes?n=0", 0, false, 200, 0},
		};
		for (const Case& c : cases)
		{
			const std::string url = m_server->Http(c.path);
			SCOPED_TRACE(::testing::Message() << url << " bound " << c.bound << (c.post ? " post" : " get"));
			TestLogCapture log;
			std::optional<HTTPResult> result;
			if (c.post)
				m_downloader->CreatePostRequest(url, "a=b", Into(&result), nullptr, c.bound);
			else
				m_downloader->CreateRequest(url, Into(&result), nullptr, c.bound);
			m_downloader->WaitForAllRequests();
			ASSERT_TRUE(result.has_value());
			EXPECT_EQ(result->status, c.status);
			EXPECT_EQ(result->body.size(), c.body);
			EXPECT_LE(result->capacity, std::max<size_t>(c.bound, 1));
			if (c.status < 0)
			{
				EXPECT_TRUE(log.Contains("HTTP request for '" + url + "' failed: the response is larger than " +
										 std::to_string(c.bound) + " bytes"))
					<< log.Text();
			}
		}
	}

	TEST_F(HTTPDownloaderTest, ASlowEndlessBodyEndsAtTheRequestTimeLimit)
	{
		// Data every 50 ms keeps the inactivity time-out away for ever: the request's whole time is
		// bounded too. The clock moves on 10 seconds at a time, each step once data has arrived since
		// the one before, so the request is never idle for the time-out.
		ManualClock::Set(Timer::ConvertSecondsToValue(1000.0));
		TestLogCapture log;
		const std::string url = m_server->Http("/endless?chunk=16&ms=50");
		HTTPTestProgress progress;
		std::optional<HTTPResult> result;
		m_downloader->CreateRequest(url, Into(&result), &progress);
		constexpr double STEP = 10.0;
		double waited = 0.0;
		for (int step = 0; step < 40 && !result.has_value(); step++)
		{
			const uint32_t before = progress.value;
			for (int i = 0; i < 5000 && !result.has_value() && progress.value == before; i++)
			{
				m_downloader->PollRequests();
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			if (result.has_value())
				break;
			ASSERT_NE(progress.value, before) << "no data after " << waited << " seconds";
			ManualClock::Advance(Timer::ConvertSecondsToValue(STEP));
			waited += STEP;
		}
		ASSERT_TRUE(result.has_value());
		EXPECT_EQ(result->status, HTTPDownloader::HTTP_STATUS_TIMEOUT);
		EXPECT_EQ(waited, static_cast<double>(HTTPDownloader::REQUEST_TIME_LIMIT));
		EXPECT_TRUE(log.Contains("Request for '" + url + "' stopped: it ran longer than 180 seconds")) << log.Text();
		EXPECT_FALSE(log.Contains("timed out")) << log.Text();

		// A request that ends within the limit is not touched.
		const HTTPResult quick = Get(m_server->Http("/bytes?n=10"));
		EXPECT_EQ(quick.status, 200);
		EXPECT_EQ(quick.body, std::string(10, 'x'));
	}

	TEST_F(HTTPDownloaderTest, ACancellingSinkEndsTheRequestAtTheNextPoll)
	{
		HTTPTestProgress progress;
		std::optional<HTTPResult> result;
		m_downloader->CreateRequest(m_server->Http("/stall"), Into(&result), &progress);
		// Until the first byte has arrived, so the request is under way.
		for (int i = 0; i < 2000 && progress.value == 0; i++)
		{
			m_downloader->PollRequests();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		EXPECT_EQ(progress.range, 100u);
		EXPECT_EQ(progress.value, 1u);
		EXPECT_FALSE(result.has_value());
		progress.cancel = true;
		m_downloader->PollRequests();
		ASSERT_TRUE(result.has_value());
		EXPECT_EQ(result->status, HTTPDownloader::HTTP_STATUS_CANCELLED);
		EXPECT_FALSE(m_downloader->HasAnyRequests());
	}

	TEST_F(HTTPDownloaderTest, StartFailuresCompleteAtStartOrFromALaterPoll)
	{
		struct Case
		{
			const char* url;
			const char* why;
		};
		const Case cases[] = {
			{"not a url", "unparsable"},
			{"http://", "no host"},
			{"ftp://127.0.0.1/file", "another scheme"},
			{"file:///etc/hostname", "a local file"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.why);
			std::optional<HTTPResult> result;
			m_downloader->CreateRequest(c.url, Into(&result));
			ASSERT_TRUE(result.has_value()) << "completed inside CreateRequest";
			EXPECT_EQ(result->status, HTTPDownloader::HTTP_STATUS_ERROR);
			EXPECT_FALSE(m_downloader->HasAnyRequests());
		}

		// With four active, the bad URL waits and fails from the poll that starts it.
		std::vector<std::optional<HTTPResult>> gates(4);
		for (int i = 0; i < 4; i++)
			m_downloader->CreateRequest(m_server->Http("/gate?id=s" + std::to_string(i)), Into(&gates[i]));
		std::optional<HTTPResult> bad;
		m_downloader->CreateRequest("not a url", Into(&bad));
		EXPECT_FALSE(bad.has_value());
		PollUntilArrivals(4);
		EXPECT_FALSE(bad.has_value());
		Ask("/release?id=s0");
		for (int i = 0; i < 2000 && !bad.has_value(); i++)
		{
			m_downloader->PollRequests();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		ASSERT_TRUE(bad.has_value());
		EXPECT_EQ(bad->status, HTTPDownloader::HTTP_STATUS_ERROR);
		for (const char* id : {"s1", "s2", "s3"})
			Ask(std::string("/release?id=") + id);
		m_downloader->WaitForAllRequests();
	}

	TEST_F(HTTPDownloaderTest, CallbacksMayQueueRequests)
	{
		// From a start failure (inside CreateRequest) and from a completion (inside a poll pass).
		std::optional<HTTPResult> second;
		std::optional<HTTPResult> third;
		m_downloader->CreateRequest("not a url", [this, &second, &third](int32_t status, const std::string&, HTTPDownloader::Data) {
			EXPECT_EQ(status, HTTPDownloader::HTTP_STATUS_ERROR);
			m_downloader->CreateRequest(m_server->Http("/bytes?n=2"), [this, &second, &third](int32_t status,
																		  const std::string& type, HTTPDownloader::Data data) {
				second.emplace(HTTPResult{status, type, std::string(data.begin(), data.end()), 0});
				m_downloader->CreateRequest(m_server->Http("/bytes?n=3"), Into(&third));
			});
		});
		m_downloader->WaitForAllRequests();
		ASSERT_TRUE(second.has_value());
		EXPECT_EQ(second->body, "xx");
		ASSERT_TRUE(third.has_value());
		EXPECT_EQ(third->body, "xxx");
	}

	TEST_F(HTTPDownloaderTest, PostSendsTheBodyAsAForm)
	{
		std::optional<HTTPResult> result;
		m_downloader->CreatePostRequest(m_server->Http("/echo"), "a=1&b=two%20words", Into(&result));
		m_downloader->WaitForAllRequests();
		ASSERT_TRUE(result.has_value());
		EXPECT_EQ(result->status, 200);
		EXPECT_EQ(result->body, "POST\napplication/x-www-form-urlencoded\ngsrunner-test/1.0\na=1&b=two%20words");

		const HTTPResult get = Get(m_server->Http("/echo"));
		EXPECT_EQ(get.body, "GET\n\ngsrunner-test/1.0\n");
	}

	TEST_F(HTTPDownloaderTest, CertificatesAreVerified)
	{
		const HTTPResult untrusted = Get(m_server->Https("/bytes?n=4"));
		EXPECT_EQ(untrusted.status, HTTPDownloader::HTTP_STATUS_ERROR);

		m_downloader->SetCertificateAuthorityFile(m_server->CertificateFile());
		const HTTPResult trusted = Get(m_server->Https("/bytes?n=4"));
		EXPECT_EQ(trusted.status, 200);
		EXPECT_EQ(trusted.body, "xxxx");
	}

	TEST_F(HTTPDownloaderTest, RedirectsStayWithinHttpAndNeverLeaveHttps)
	{
		m_downloader->SetCertificateAuthorityFile(m_server->CertificateFile());
		const auto redirect = [](const std::string& from, const std::string& to) {
			std::string encoded;
			for (char c : to)
			{
				if (std::isalnum(static_cast<unsigned char>(c)))
					encoded.push_back(c);
				else
				{
					char hex[4];
					std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
					encoded += hex;
				}
			}
			return from + "/redirect?to=" + encoded;
		};
		const std::string http = m_server->Http("");
		const std::string https = m_server->Https("");
		struct Case
		{
			std::string url;
			int32_t status;
			const char* why;
		};
		const Case cases[] = {
			{redirect(http, http + "/bytes?n=1"), 200, "http to http"},
			{redirect(http, https + "/bytes?n=1"), 200, "http to https"},
			{redirect(https, https + "/bytes?n=1"), 200, "https to https"},
			{redirect(https, "/bytes?n=1"), 200, "https to a relative path"},
			{redirect(https, http + "/bytes?n=1"), HTTPDownloader::HTTP_STATUS_ERROR, "https to http"},
			{redirect(http, redirect(https, http + "/bytes?n=1")), HTTPDownloader::HTTP_STATUS_ERROR,
				"http to https, then back to http"},
			{redirect(http, "ftp://127.0.0.1/file"), HTTPDownloader::HTTP_STATUS_ERROR, "http to ftp"},
			{redirect(http, "file:///etc/hostname"), HTTPDownloader::HTTP_STATUS_ERROR, "http to a local file"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.why);
			const HTTPResult result = Get(c.url);
			EXPECT_EQ(result.status, c.status);
			if (c.status == 200)
			{
				EXPECT_EQ(result.body, "x");
			}
		}
	}

	TEST_F(HTTPDownloaderTest, ProxiesComeFromTheEnvironment)
	{
		// The proxy is our server; the address asked for has nothing listening.
		setenv("http_proxy", m_server->Http("").c_str(), 1);
		const HTTPResult result = Get("http://127.0.0.1:9/through-proxy");
		unsetenv("http_proxy");
		EXPECT_EQ(result.status, 200);
		EXPECT_EQ(result.body, "proxied http://127.0.0.1:9/through-proxy");
	}

	TEST(HTTPDownloaderContentTypes, TableLookUp)
	{
		struct Case
		{
			const char* content_type;
			const char* extension;
		};
		const Case cases[] = {
			{"image/png", "png"},
			{"IMAGE/PNG", "png"},
			{"Image/Jpeg", "jpg"},
			{"image/webp", "webp"},
			{"text/javascript", "js"},
			{"text/xml", "xml"},
			{"application/x-7z-compressed", "7z"},
			{"audio/midi audio/x-midi", "mid"},
			{"image/png; charset=binary", ""},
			{"image/png ", ""},
			{"", ""},
			{"image/x-unknown", ""},
		};
		for (const Case& c : cases)
			EXPECT_EQ(HTTPDownloader::GetExtensionForContentType(c.content_type), c.extension) << c.content_type;
	}
} // namespace
