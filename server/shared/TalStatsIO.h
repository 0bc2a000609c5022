#pragma once

// HTTP requests and texts of the statistics and web services: URLs, the POST endpoint, GET, the
// form encoding and Base64.

#include <cstdint>
#include <map>
#include <string>

namespace TalStats {

// Where the error texts of a request go; the statistics worker passes itself.
class IStatsLog
{
public:
    virtual ~IStatsLog() = default;
    // Level 0 debug, 1 verbose, 2 info, 3 warning, anything else error.
    virtual void Log(int level, const std::string& text) = 0;
};

struct ServiceURL
{
    int port = 0; // 0: the scheme's default
    std::string scheme = "http";
    std::string host;
    std::string path = "/";
    std::string query; // with its leading "?"

    void Parse(const std::string& text);
    // scheme://host[:port] and the given path (the URL's own path for null); the query is left out.
    std::string ToString(const char* path = nullptr) const;
};

// One POST endpoint: every request goes to scheme://host:port followed by the base path and the
// request path, with 5 s time-outs and the system's certificate checks.
class TalStatsIO
{
public:
    TalStatsIO(IStatsLog* log, const std::string& agent, const std::string& scheme, const std::string& host,
               const std::string& path, int port);
    virtual ~TalStatsIO() = default;

    // True when a response came back, whatever its status; the raw response headers go to
    // `response` when given.
    virtual bool Post(const std::string& requestPath, const std::string& body, std::string* response);

    int GetPort() const { return _port; }
    const std::string& GetPath() const { return _path; }

private:
    IStatsLog* _log;
    std::string _agent;
    std::string _scheme;
    std::string _host;
    std::string _path;
    int _port;
};

// The body of a GET of `path` from scheme://host:port (port 0: the scheme's default), with "\n"
// appended when not empty. After the call the body or `error` is not empty.
std::string HttpGet(const std::string& agent, const std::string& scheme, const std::string& host, int port,
                    const std::string& path, std::string& error);

// A blank becomes "+", the reserved characters of RFC 3986 become %XX ("/" stays with keepSlash).
// Bytes that may not stand in a URL at all (controls, non-ASCII, "\"<>\\^`{|}") are encoded as
// %XX too, so that the request line stays valid; letters, digits, "-._~" and "%" pass unchanged.
std::string UrlEncode(const std::string& text, bool keepSlash);
std::string Base64Encode(const std::string& bytes);

// The element name of a field key in a service document.
std::string AttributeNameForKey(const std::string& key);
// False for the empty text and for exactly "0".
bool ParseFlag(const std::string& text);

using Fields = std::map<std::string, std::string>;

// The analytics hit query: "?v=1&tid=...&cid=...[&uid=...]&dh=..." and every non-empty field.
std::string BuildHitQuery(const std::string& trackingId, const std::string& clientId, const std::string& userId,
                          const std::string& domain, const Fields& fields);

}
