/*
 * Runs a small HTTP/1.1 server over raw sockets, answering from tables that the test fills through
 * the setters. An accept thread polls the listening socket and a wake pipe and gives each accepted
 * connection its own thread. That thread reads one request, records it, applies a configured delay
 * or failure, otherwise asks Respond for an answer, then sends it and closes. One mutex guards the
 * tables, the failure and delay settings, the request log and the stop flag, so tests may change
 * them while requests are running. Destruction sets the flag, wakes the waiting threads and joins
 * the accept thread before the connection threads.
 */
#include "tests/core/Achievements/FakeAchievementsService.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
	// Checked between reads, so the buffered data can pass this limit by less than one receive
	// buffer before the connection is dropped.
	constexpr size_t kFakeServiceMaxHeader = 64 * 1024;
	constexpr size_t kFakeServiceMaxBody = 1024 * 1024;

	int FakeServiceHexValue(char c)
	{
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return -1;
	}

	// Decodes one form name or value. A '%' without two hex digits after it is kept as it stands,
	// so "100%" comes out unchanged.
	std::string FakeServiceUrlDecode(const std::string& text)
	{
		std::string out;
		for (size_t i = 0; i < text.size(); i++)
		{
			if (text[i] == '+')
				out += ' ';
			else if (text[i] == '%' && i + 2 < text.size() && FakeServiceHexValue(text[i + 1]) >= 0 &&
					 FakeServiceHexValue(text[i + 2]) >= 0)
			{
				// For "%4A" this gives 4 * 16 + 10 = 74, the letter 'J'.
				out += static_cast<char>(FakeServiceHexValue(text[i + 1]) * 16 + FakeServiceHexValue(text[i + 2]));
				i += 2;
			}
			else
				out += text[i];
		}
		return out;
	}

	// Splits on '&' and '=' before decoding, so an encoded "%26" or "%3D" inside a value does not
	// act as a separator. "a=1&b" sets a to "1" and b to an empty string. Fields are added to what
	// the map already holds, and a repeated name keeps its last value.
	void FakeServiceParseForm(const std::string& text, std::map<std::string, std::string>* fields)
	{
		size_t start = 0;
		while (start <= text.size())
		{
			size_t end = text.find('&', start);
			// The last pair has no '&' after it. Ending at the text's size moves start one past
			// it, which ends the loop, also for empty text.
			if (end == std::string::npos)
				end = text.size();
			const std::string pair = text.substr(start, end - start);
			if (!pair.empty())
			{
				// Only the first '=' separates, so "x=1=2" gives x the value "1=2".
				const size_t eq = pair.find('=');
				if (eq == std::string::npos)
					(*fields)[FakeServiceUrlDecode(pair)] = {};
				else
					(*fields)[FakeServiceUrlDecode(pair.substr(0, eq))] = FakeServiceUrlDecode(pair.substr(eq + 1));
			}
			start = end + 1;
		}
	}

	// Puts the text in quotes with a backslash before each quote or backslash, so a name such as
	// a"b does not end the JSON string early.
	std::string FakeServiceJsonString(const std::string& text)
	{
		std::string out = "\"";
		for (char c : text)
		{
			if (c == '"' || c == '\\')
				out += '\\';
			out += c;
		}
		return out + "\"";
	}

	bool FakeServiceSendAll(int fd, const std::string& data)
	{
		size_t sent = 0;
		while (sent < data.size())
		{
			// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
			// that has already hung up into an error return; otherwise SIGPIPE could end the whole
			// test process.
			const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			sent += static_cast<size_t>(n);
		}
		return true;
	}

	const char* FakeServiceReason(int status)
	{
		switch (status)
		{
			case 200:
				return "OK";
			case 401:
				return "Unauthorized";
			case 404:
				return "Not Found";
			case 500:
				return "Internal Server Error";
			case 503:
				return "Service Unavailable";
			// Other codes get this phrase, among them the 400 that RespondToService gives for an
			// unknown kind.
			default:
				return "Status";
		}
	}
} // namespace

// On any failure m_listen_fd stays -1 and no thread is started, which is what IsRunning reports
// and the destructor allows for.
FakeAchievementsService::FakeAchievementsService()
{
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return;
	const int on = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
	addr.sin_port = 0;
	socklen_t len = sizeof(addr);
	// pipe2 comes last, so when any of these steps fails the socket is the only descriptor to
	// close.
	if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0 ||
		getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe2(m_wake_pipe, O_CLOEXEC) != 0)
	{
		close(fd);
		return;
	}
	m_port = ntohs(addr.sin_port);
	m_listen_fd = fd;
	// Started last because AcceptLoop reads m_listen_fd and m_wake_pipe without the lock; both
	// must be set before the thread exists.
	m_accept_thread = std::thread([this]() { AcceptLoop(); });
}

FakeAchievementsService::~FakeAchievementsService()
{
	{
		// Setting the flag under the mutex keeps a connection thread from checking it, missing the
		// notification and then sleeping through its full delay. The lock is released before the
		// joins, since the connection threads need it to finish.
		std::lock_guard<std::mutex> lock(m_mutex);
		m_stopping = true;
	}
	m_stop_cv.notify_all();
	if (m_wake_pipe[1] >= 0)
	{
		const char byte = 0;
		// poll in AcceptLoop has no timeout, so this byte is what wakes it when no client
		// connects.
		[[maybe_unused]] const ssize_t written = write(m_wake_pipe[1], &byte, 1);
	}
	if (m_accept_thread.joinable())
		m_accept_thread.join();
	// No new connection threads start once the accept loop has ended.
	for (std::thread& thread : m_connection_threads)
		thread.join();
	if (m_listen_fd >= 0)
		close(m_listen_fd);
	for (int fd : m_wake_pipe)
	{
		if (fd >= 0)
			close(fd);
	}
}

// Replaces the leaderboard's whole ranking. The order given is the order served, as ranks come
// from positions and scores are not sorted.
void FakeAchievementsService::SetLeaderboardEntries(uint32_t leaderboard_id, std::vector<RankedEntry> entries)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	m_lb_entries[leaderboard_id] = std::move(entries);
}

std::string FakeAchievementsService::Host() const
{
	return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeAchievementsService::AddUser(const std::string& name, Account account)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_users[name] = std::move(account);
}

void FakeAchievementsService::AddGame(const std::string& hash, uint32_t game_id, std::string patch_data)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_games_by_hash[hash] = game_id;
	m_patch_data[game_id] = std::move(patch_data);
}

// Replaces the list for this game and mode; the other mode's list is untouched.
void FakeAchievementsService::SetUnlocks(uint32_t game_id, bool hardcore, std::vector<uint32_t> achievement_ids)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	(hardcore ? m_hardcore_unlocks : m_softcore_unlocks)[game_id] = std::move(achievement_ids);
}

// Affects only the answers to "submitlbentry"; "lbinfo" works out ranks from the stored ranking.
void FakeAchievementsService::SetLeaderboardRank(uint32_t rank, uint32_t entries)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_rank = rank;
	m_entries = entries;
}

// The path is compared with the request's path as sent, without its query and without URL
// decoding.
void FakeAchievementsService::SetImage(const std::string& path, std::string bytes)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_images[path] = std::move(bytes);
}

// Replaces an earlier failure of the same kind along with its remaining count. With a count of 2,
// the next two requests fail and the third is answered normally.
void FakeAchievementsService::FailNext(const std::string& kind, int status, std::string body, int count)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_failures[kind] = Failure{status, std::move(body), count};
}

void FakeAchievementsService::SetDelay(const std::string& kind, std::chrono::milliseconds delay)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_delays[kind] = delay;
}

// Returns copies in the order recorded, so the caller can inspect them while connection threads
// add more. An empty kind matches every request.
std::vector<FakeAchievementsService::Received> FakeAchievementsService::Requests(const std::string& kind) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	std::vector<Received> out;
	for (const Received& request : m_received)
	{
		if (kind.empty() || request.kind == kind)
			out.push_back(request);
	}
	return out;
}

// Includes requests that were failed or are still waiting out a delay, as they are recorded before
// either is applied.
size_t FakeAchievementsService::Count(const std::string& kind) const
{
	return Requests(kind).size();
}

void FakeAchievementsService::AcceptLoop()
{
	for (;;)
	{
		pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
		if (poll(fds, 2, -1) < 0)
		{
			if (errno == EINTR)
				continue;
			return;
		}
		// The wake pipe is checked first, so stopping takes precedence over a client that is
		// waiting to be accepted.
		if (fds[1].revents)
			return;
		if (!(fds[0].revents & POLLIN))
			continue;
		const int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0)
			continue;
		std::lock_guard<std::mutex> lock(m_mutex);
		// Stopping may have begun between poll and here; the new client is then closed without an
		// answer.
		if (m_stopping)
		{
			close(fd);
			return;
		}
		// Finished threads stay in this vector until the destructor joins them.
		m_connection_threads.emplace_back([this, fd]() { ServeConnection(fd); });
	}
}

// Handles one request per connection and owns fd, so each way out closes it. Malformed or
// oversized headers end the connection without an answer or a record.
void FakeAchievementsService::ServeConnection(int fd)
{
	// A client that stops sending does not hold the service up for long.
	timeval timeout = {5, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

	std::string data;
	size_t header_end = std::string::npos;
	char buffer[4096];
	// The blank line may arrive split across reads, so the whole buffer is searched again after
	// each one.
	while ((header_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < kFakeServiceMaxHeader)
	{
		const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
		if (n <= 0)
		{
			close(fd);
			return;
		}
		data.append(buffer, static_cast<size_t>(n));
	}
	if (header_end == std::string::npos)
	{
		close(fd);
		return;
	}

	Received request;
	const std::string head = data.substr(0, header_end);
	const size_t line_end = head.find("\r\n");
	const std::string request_line = head.substr(0, line_end);
	const size_t sp1 = request_line.find(' ');
	// Without a first space, sp1 + 1 wraps to 0 and this search finds nothing either, so the check
	// below covers both cases.
	const size_t sp2 = request_line.find(' ', sp1 + 1);
	if (sp1 == std::string::npos || sp2 == std::string::npos)
	{
		close(fd);
		return;
	}
	request.method = request_line.substr(0, sp1);
	std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);

	size_t content_length = 0;
	size_t pos = (line_end == std::string::npos) ? head.size() : line_end + 2;
	while (pos < head.size())
	{
		size_t next = head.find("\r\n", pos);
		if (next == std::string::npos)
			next = head.size();
		std::string line = head.substr(pos, next - pos);
		const size_t colon = line.find(':');
		if (colon != std::string::npos)
		{
			std::string name = line.substr(0, colon);
			// Header names are case-insensitive in HTTP, so they are lowered before comparing.
			std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
			// strtoul skips the space after the colon. Larger lengths are cut to
			// kFakeServiceMaxBody, and without this header the length stays 0 and the body is
			// ignored.
			if (name == "content-length")
				content_length = std::min<size_t>(std::strtoul(line.c_str() + colon + 1, nullptr, 10), kFakeServiceMaxBody);
		}
		pos = next + 2;
	}

	// The header reads may already have taken in part or all of the body.
	std::string body = data.substr(header_end + 4);
	while (body.size() < content_length)
	{
		const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
		// A body cut short by a timeout or a closed connection is still parsed with what has
		// arrived.
		if (n <= 0)
			break;
		body.append(buffer, static_cast<size_t>(n));
	}
	body.resize(std::min(body.size(), content_length));

	const size_t query = target.find('?');
	request.path = target.substr(0, query);
	if (query != std::string::npos)
		FakeServiceParseForm(target.substr(query + 1), &request.fields);
	// Parsed after the query string, so a body field replaces a query field of the same name.
	FakeServiceParseForm(body, &request.fields);
	request.kind = (request.path == "/dorequest.php") ? request.Field("r") : std::string("image");

	Answer answer;
	bool answered = true;
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		// Recorded before the delay, so a test can see a request while its answer is still held
		// back.
		m_received.push_back(request);

		auto delay = m_delays.find(request.kind);
		// wait_for releases the mutex while it sleeps, which lets other requests and the setters
		// proceed. It ends early only when m_stopping is set.
		if (delay != m_delays.end() && delay->second.count() > 0)
			m_stop_cv.wait_for(lock, delay->second, [this]() { return m_stopping; });
		if (m_stopping)
			answered = false;

		// Looked up after the delay, so a FailNext made while the request was waiting applies to
		// it.
		auto failure = m_failures.find(request.kind);
		if (answered && failure != m_failures.end() && failure->second.remaining > 0)
		{
			failure->second.remaining--;
			if (failure->second.status == 0)
				answered = false;
			answer.status = failure->second.status;
			answer.body = failure->second.body;
		}
		else if (answered)
		{
			// Reached only when no failure applies, so a failed award leaves the score as it was.
			// Respond and its helpers run with m_mutex held and must not lock it again.
			answer = Respond(request);
		}
	}

	// Sending happens after the lock is released, so a slow reader does not block the other
	// connections.
	if (answered)
	{
		std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + FakeServiceReason(answer.status) + "\r\n";
		response += "Content-Type: " + answer.content_type + "\r\n";
		response += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
		response += "Connection: close\r\n\r\n";
		response += answer.body;
		FakeServiceSendAll(fd, response);
	}
	shutdown(fd, SHUT_RDWR);
	close(fd);
}

FakeAchievementsService::Answer FakeAchievementsService::Respond(const Received& request)
{
	if (request.kind != "image")
		return RespondToService(request);

	Answer answer;
	// Uses the undecoded path; any path other than "/dorequest.php" ends up here.
	auto it = m_images.find(request.path);
	if (it == m_images.end())
	{
		answer.status = 404;
		answer.content_type = "text/plain";
		answer.body = "not found";
		return answer;
	}
	answer.content_type = "image/png";
	answer.body = it->second;
	return answer;
}

// Succeeds without touching the answer, or fills it with a 401 the caller can return directly. An
// empty "t" is refused first, so an account without a token does not match a request that leaves
// it out.
bool FakeAchievementsService::CheckToken(const Received& request, Answer* answer) const
{
	auto user = m_users.find(request.Field("u"));
	if (user != m_users.end() && !request.Field("t").empty() && user->second.token == request.Field("t"))
		return true;
	answer->status = 401;
	answer->body = R"({"Success":false,"Error":"Invalid user or token.","Code":"invalid_credentials"})";
	return false;
}

// Login and leaderboard pages, like hash lookups, are answered before the token check; all kinds
// after it need a valid user and token. Called with m_mutex held.
FakeAchievementsService::Answer FakeAchievementsService::RespondToService(const Received& request)
{
	Answer answer;
	const std::string& kind = request.kind;
	if (kind == "login")
	{
		auto user = m_users.find(request.Field("u"));
		// A non-empty "p" selects the password check even if a token is sent as well; the token
		// counts only without it.
		const bool by_password = !request.Field("p").empty();
		const bool ok = user != m_users.end() &&
						(by_password ? user->second.password == request.Field("p") :
									   (!request.Field("t").empty() && user->second.token == request.Field("t")));
		if (!ok)
		{
			answer.status = 401;
			answer.body = by_password ?
							  R"({"Success":false,"Error":"Invalid User/Password combination. Please try again","Code":"invalid_credentials"})" :
							  R"({"Success":false,"Error":"Invalid User/Token combination.","Code":"invalid_credentials"})";
			return answer;
		}
		const Account& account = user->second;
		answer.body = "{\"Success\":true,\"User\":" + FakeServiceJsonString(user->first) +
					  ",\"Token\":" + FakeServiceJsonString(account.token) + ",\"Score\":" + std::to_string(account.score) +
					  ",\"SoftcoreScore\":0,\"Messages\":" + std::to_string(account.unread_messages) +
					  ",\"DisplayName\":" + FakeServiceJsonString(account.display_name.empty() ? user->first : account.display_name) +
					  "}";
		return answer;
	}
	if (kind == "gameid")
	{
		auto game = m_games_by_hash.find(request.Field("m"));
		// An unknown hash is still a success, with game ID 0.
		answer.body = "{\"Success\":true,\"GameID\":" + std::to_string(game != m_games_by_hash.end() ? game->second : 0) + "}";
		return answer;
	}
	if (kind == "lbinfo")
	{
		// A page of the ranking: from offset "o", or centred on user "u"; "c" entries.
		const uint32_t id = static_cast<uint32_t>(std::strtoul(request.Field("i").c_str(), nullptr, 10));
		auto it = m_lb_entries.find(id);
		if (it == m_lb_entries.end())
		{
			answer.status = 404;
			answer.body = R"({"Success":false,"Error":"Unknown leaderboard"})";
			return answer;
		}
		const std::vector<RankedEntry>& ranking = it->second;
		const size_t count = std::strtoul(request.Field("c").c_str(), nullptr, 10);
		size_t first = std::strtoul(request.Field("o").c_str(), nullptr, 10);
		// A user takes precedence over the offset, and one not in the ranking gets the page from
		// the top. With a count of 5 and the user at index 7, first is 7 - 2 = 5, so the page
		// holds ranks 6 to 10.
		if (!request.Field("u").empty())
		{
			first = 0;
			for (size_t i = 0; i < ranking.size(); i++)
			{
				if (ranking[i].user == request.Field("u"))
					first = (i > count / 2) ? i - count / 2 : 0;
			}
		}
		std::string entries;
		// The page ends early at the end of the ranking. A missing "c" reads as 0 and gives an
		// empty list.
		for (size_t i = first; i < ranking.size() && i < first + count; i++)
		{
			entries += (entries.empty() ? "" : ",");
			entries += "{\"User\":" + FakeServiceJsonString(ranking[i].user) + ",\"Score\":" + std::to_string(ranking[i].score) +
					   ",\"Rank\":" + std::to_string(i + 1) + ",\"Index\":" + std::to_string(i + 1) +
					   ",\"DateSubmitted\":" + std::to_string(ranking[i].submitted) + "}";
		}
		answer.body = "{\"Success\":true,\"LeaderboardData\":{\"LBID\":" + std::to_string(id) +
					  ",\"GameID\":1,\"LowerIsBetter\":0,\"LBTitle\":\"\",\"LBDesc\":\"\",\"LBFormat\":\"VALUE\","
					  "\"LBMem\":\"\",\"LBAuthor\":\"\",\"LBCreated\":\"2020-01-01 00:00:00\","
					  "\"LBUpdated\":\"2020-01-01 00:00:00\",\"Entries\":[" + entries + "]}}";
		return answer;
	}
	if (!CheckToken(request, &answer))
		return answer;

	if (kind == "patch")
	{
		auto data = m_patch_data.find(static_cast<uint32_t>(std::strtoul(request.Field("g").c_str(), nullptr, 10)));
		if (data == m_patch_data.end())
		{
			answer.status = 404;
			answer.body = R"({"Success":false,"Error":"Unknown game"})";
			return answer;
		}
		// The stored text goes in unquoted, so AddGame has to be given valid JSON.
		answer.body = "{\"Success\":true,\"PatchData\":" + data->second + "}";
	}
	else if (kind == "postactivity" || kind == "ping")
	{
		answer.body = R"({"Success":true})";
	}
	else if (kind == "unlocks")
	{
		const uint32_t game_id = static_cast<uint32_t>(std::strtoul(request.Field("g").c_str(), nullptr, 10));
		const bool hardcore = request.Field("h") == "1";
		const auto& table = hardcore ? m_hardcore_unlocks : m_softcore_unlocks;
		std::string ids;
		// A game without a stored list answers with an empty array, not an error.
		if (auto it = table.find(game_id); it != table.end())
		{
			for (uint32_t id : it->second)
				ids += (ids.empty() ? "" : ",") + std::to_string(id);
		}
		answer.body = "{\"Success\":true,\"UserUnlocks\":[" + ids + "],\"GameID\":" + std::to_string(game_id) +
					  ",\"HardcoreMode\":" + (hardcore ? "true" : "false") + "}";
	}
	else if (kind == "awardachievement")
	{
		// CheckToken has already found this user, so the lookup does not create an account. Each
		// award adds 5 points, even for a repeated achievement, and later logins report the new
		// total.
		Account& account = m_users[request.Field("u")];
		account.score += 5;
		answer.body = "{\"Success\":true,\"Score\":" + std::to_string(account.score) +
					  ",\"AchievementID\":" + request.Field("a") + ",\"AchievementsRemaining\":0}";
	}
	else if (kind == "submitlbentry")
	{
		// Parsing to a number and back keeps the JSON valid whatever was sent: "12abc" becomes 12
		// and an empty field 0. No earlier scores are kept, so the best score is the one just
		// submitted.
		const std::string score = std::to_string(std::strtol(request.Field("s").c_str(), nullptr, 10));
		answer.body = "{\"Success\":true,\"Response\":{\"Score\":" + score + ",\"BestScore\":" + score +
					  ",\"RankInfo\":{\"Rank\":" + std::to_string(m_rank) + ",\"NumEntries\":" + std::to_string(m_entries) +
					  "},\"TopEntries\":[]}}";
	}
	else
	{
		answer.status = 400;
		answer.body = R"({"Success":false,"Error":"Unknown request"})";
	}
	return answer;
}
