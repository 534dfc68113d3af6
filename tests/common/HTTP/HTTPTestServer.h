// Starts the tests' HTTP server (http_server.py beside this file, named by GSR_TEST_HTTP_SERVER) on free ports of 127.0.0.1, with
// an HTTPS port whose certificate openssl makes for the test, and stops it with the object. Proxy
// variables are cleared for the test's process, so that every request goes straight to the server.
#pragma once

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

class HTTPTestServer
{
public:
	HTTPTestServer()
	{
		for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
				 "no_proxy", "NO_PROXY"})
		{
			unsetenv(name);
		}

		m_dir.emplace("http_server");
		m_cert = m_dir->File("cert.pem");
		const std::string key = m_dir->File("key.pem");
		const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
									"-addext subjectAltName=IP:127.0.0.1 -keyout '" +
									key + "' -out '" + m_cert + "' >/dev/null 2>&1";
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << "openssl is needed: " << command;
			return;
		}

		// The test program names the script (tests/CMakeLists.txt).
		const std::string script = GSR_TEST_HTTP_SERVER;
		int to_server[2];
		int from_server[2];
		if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0)
		{
			ADD_FAILURE() << "pipe() failed";
			return;
		}
		m_pid = fork();
		if (m_pid == 0)
		{
			dup2(to_server[0], 0);
			dup2(from_server[1], 1);
			close(to_server[0]);
			close(to_server[1]);
			close(from_server[0]);
			close(from_server[1]);
			// The system's interpreter when there is one: a version manager's wrapper in PATH costs
			// seconds per start. It is named by its full path as its own first argument too: given a
			// bare "python3", the interpreter looks itself up in PATH to find its library, and takes
			// another installation's library when another python3 comes first there.
			execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), m_cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
			execlp("python3", "python3", script.c_str(), m_cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
			_exit(127);
		}
		close(to_server[0]);
		close(from_server[1]);
		m_stdin = to_server[1];

		// The first line: "<http port> <https port>".
		std::string line;
		char c;
		while (read(from_server[0], &c, 1) == 1 && c != '\n')
			line.push_back(c);
		close(from_server[0]);
		if (std::sscanf(line.c_str(), "%d %d", &m_http_port, &m_https_port) != 2)
			ADD_FAILURE() << "the test server did not start: '" << line << "'";
	}

	~HTTPTestServer()
	{
		if (m_stdin >= 0)
			close(m_stdin);
		if (m_pid > 0)
		{
			kill(m_pid, SIGTERM);
			int status;
			waitpid(m_pid, &status, 0);
		}
	}

	HTTPTestServer(const HTTPTestServer&) = delete;
	HTTPTestServer& operator=(const HTTPTestServer&) = delete;

	bool IsRunning() const { return m_http_port > 0 && m_https_port > 0; }
	int HttpPort() const { return m_http_port; }
	int HttpsPort() const { return m_https_port; }
	// The certificate of the HTTPS port (self-signed, for 127.0.0.1).
	const std::string& CertificateFile() const { return m_cert; }

	std::string Http(std::string_view path) const
	{
		return "http://127.0.0.1:" + std::to_string(m_http_port) + std::string(path);
	}
	std::string Https(std::string_view path) const
	{
		return "https://127.0.0.1:" + std::to_string(m_https_port) + std::string(path);
	}

private:
	std::optional<TestTempDir> m_dir;
	std::string m_cert;
	pid_t m_pid = -1;
	int m_stdin = -1;
	int m_http_port = 0;
	int m_https_port = 0;
};
