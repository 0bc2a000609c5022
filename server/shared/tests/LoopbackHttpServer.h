/*
 * Accepts loopback connections on one background thread and serves them one after another, one
 * request per connection, always with status 200. The constructor binds and starts that thread,
 * and the destructor stops and joins it. A test registers bodies, points its client at the
 * server's URL and then inspects the recorded requests. The registered bodies and the recorded
 * requests are shared between the test's threads and the serving thread, so one mutex guards both.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of the web-service code: it records every
// request and answers each with the body registered for the longest matching path prefix.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TalStats::Testing {

class LoopbackHttpServer
{
public:
    struct Request
    {
        std::string method;
        std::string target;
        std::string headers; // the header lines as sent
        std::string body;

        // The name must match in case, and an absent header gives an empty string. The 3 skips the
        // line break before the name and the colon after it: in "\r\nHost: a\r\n" the match is at
        // 0, begin is 7, then 8 past the space, and the result is "a".
        std::string Header(const std::string& name) const
        {
            const size_t at = headers.find("\r\n" + name + ":");
            if (at == std::string::npos)
                return {};
            size_t begin = at + name.size() + 3;
            while (begin < headers.size() && headers[begin] == ' ')
                ++begin;
            return headers.substr(begin, headers.find("\r\n", begin) - begin);
        }
    };

    LoopbackHttpServer()
    {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads
        // back. If a step fails, the port stays 0.
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(_listener, 16) == 0 &&
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            _port = ntohs(address.sin_port);
        // Started last, so the port is settled before the thread runs.
        _thread = std::thread([this] { _Serve(); });
    }

    ~LoopbackHttpServer()
    {
        // The shutdown wakes an accept that is blocking; the descriptor is closed only after the
        // join, while no thread uses it any more. A request still being read delays the join.
        _stopping = true;
        ::shutdown(_listener, SHUT_RDWR);
        _thread.join();
        ::close(_listener);
    }

    uint16_t Port() const { return _port; }
    std::string Url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(_port) + path; }

    void SetResponse(const std::string& pathPrefix, const std::string& body)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _responses[pathPrefix] = body;
    }

    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _requests;
    }

    // True once at least `count` requests are recorded, false when `bound` passes first.
    bool WaitForRequests(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Requests().size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void _Serve()
    {
        while (!_stopping) {
            const int connection = ::accept(_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            _Handle(connection);
            ::close(connection);
        }
    }

    void _Handle(int connection)
    {
        std::string data;
        char buffer[65536];
        size_t headerEnd = std::string::npos;
        size_t wanted = 0;
        while (true) {
            // The ten seconds apply to each wait, not to the whole request. A peer that stays
            // silent or leaves early gets no reply and is not recorded.
            pollfd entry{connection, POLLIN, 0};
            if (::poll(&entry, 1, 10000) <= 0)
                return;
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0)
                return;
            data.append(buffer, size_t(count));
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                Request probe;
                probe.headers = data.substr(0, headerEnd + 2);
                // Without a Content-Length the parse gives 0, so the request ends with its
                // headers. With headerEnd 35 and a length of 3, 42 bytes are wanted.
                wanted = headerEnd + 4 + std::strtoul(probe.Header("Content-Length").c_str(), nullptr, 10);
            }
            if (headerEnd != std::string::npos && data.size() >= wanted)
                break;
        }
        Request request;
        const size_t lineEnd = data.find("\r\n");
        const std::string line = data.substr(0, lineEnd);
        request.method = line.substr(0, line.find(' '));
        request.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        // Starts at the line break that ends the request line, so that Header finds the first
        // header too.
        request.headers = data.substr(lineEnd, headerEnd + 2 - lineEnd);
        request.body = data.substr(headerEnd + 4);
        std::string body;
        {
            std::lock_guard<std::mutex> guard(_lock);
            size_t best = 0;
            for (const auto& [prefix, text] : _responses)
                if (request.target.rfind(prefix, 0) == 0 && prefix.size() >= best) {
                    best = prefix.size();
                    body = text;
                }
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request here.
            _requests.push_back(request);
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body;
        ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int _listener = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
    std::mutex _lock;
    std::map<std::string, std::string> _responses;
    std::vector<Request> _requests;
};

}
