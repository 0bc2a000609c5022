/*
 * Carries out the HTTP requests of the statistics and web services with libcurl and builds the
 * texts that go into them. Post and HttpGet follow the same path: initialise the library once,
 * open a handle, set the shared options, add their own, perform the transfer and turn the result
 * code into an error text. Post reports errors to the log and keeps only the response headers,
 * while HttpGet returns the body and an error text. The URL parser and the encoders are
 * independent of the transfers and keep no state between calls.
 */
#include "server/shared/TalStatsIO.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace TalStats {

namespace {

// Both request functions call this before they create a handle. call_once makes threads that
// arrive together wait until the one initialisation is done.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Write callback for headers and bodies alike; target is the std::string set as the matching DATA
// option. libcurl takes any result other than the number of bytes offered as a failure and aborts
// the transfer, so the full count is returned.
size_t AppendToString(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The options every request shares: 5 s to connect, and a transfer that stalls for 5 s fails;
// only HTTP and HTTPS, certificates checked.
void CommonOptions(CURL* curl, const std::string& url, const std::string& agent)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // The two low-speed options work together: fewer than 1 byte per second for 5 seconds ends the
    // transfer. A long transfer that keeps moving has no total limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

// A failed TLS handshake (CURLE_SSL_CONNECT_ERROR) counts as a certificate error too, so both get
// the same message.
bool IsCertificateError(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
           code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_ISSUER_ERROR;
}

// Codes for which Post logs the general "Error connecting" line before the specific one.
bool IsConnectFailure(CURLcode code)
{
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_OPERATION_TIMEDOUT ||
           code == CURLE_COULDNT_RESOLVE_PROXY || IsCertificateError(code);
}

// The format must hold a single %s and no other conversion. The buffer has room for the whole
// format, the whole text and 32 more bytes, so nothing is cut off.
std::string Format(const char* format, const std::string& text)
{
    std::vector<char> buffer(std::strlen(format) + text.size() + 32);
    std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
    return buffer.data();
}

// The URL of a request: the secure scheme only when the scheme says exactly "https".
std::string MakeUrl(const std::string& scheme, const std::string& host, int port, const std::string& path)
{
    std::string url = (scheme == "https" ? "https://" : "http://") + host;
    if (port != 0)
        url += ":" + std::to_string(port);
    return url + path;
}

}

// Splits by position without decoding anything. For "h:8443/a?x=1" the first colon is not followed
// by "//", so the scheme stays "http"; the slash at 6 ends the host part, the colon at 1 splits it
// into "h" and 8443, the path is "/a" and the query "?x=1".
void ServiceURL::Parse(const std::string& text)
{
    scheme = "http";
    host.clear();
    path = "/";
    port = 0;
    if (text.empty())
        return;
    const size_t q = text.find('?');
    const size_t end = q == std::string::npos ? text.size() : q;
    size_t hostStart = 0;
    const size_t colon = text.find(':');
    // A colon alone may belong to a port, so only "://" with at least one character after it marks
    // a scheme.
    if (colon != std::string::npos && text.compare(colon, 3, "://") == 0 && text.size() - colon >= 4) {
        scheme = text.substr(0, colon);
        hostStart = colon + 3;
    }
    const size_t slash = text.find('/', hostStart);
    const size_t hostLimit = slash == std::string::npos ? end : slash;
    const size_t portColon = text.find(':', hostStart);
    // A colon beyond the host part belongs to the path or the query and is no port separator.
    const bool hasPort = portColon != std::string::npos && portColon < hostLimit;
    host = text.substr(hostStart, (hasPort ? portColon : hostLimit) - hostStart);
    if (hasPort) {
        port = 0;
        // Reading stops at the first character that is not a digit. The bound on port ends the
        // loop before the int could overflow, however many digits follow.
        for (size_t i = portColon + 1; i < hostLimit && text[i] >= '0' && text[i] <= '9' && port < 65536; ++i)
            port = port * 10 + (text[i] - '0');
    }
    if (slash != std::string::npos && slash < end)
        path = text.substr(slash, end - slash);
    if (q != std::string::npos)
        query = text.substr(q);
}

std::string ServiceURL::ToString(const char* givenPath) const
{
    std::string out = scheme + "://" + host;
    if (port != 0)
        out += ":" + std::to_string(port);
    // A given path replaces the URL's own and gets a leading slash when it lacks one: "a" becomes
    // "/a", and an empty text becomes "/".
    std::string p = givenPath ? givenPath : path;
    if (p.empty() || p.front() != '/')
        p.insert(p.begin(), '/');
    return out + p;
}

TalStatsIO::TalStatsIO(IStatsLog* log, const std::string& agent, const std::string& scheme, const std::string& host,
                       const std::string& path, int port)
    : _log(log), _agent(agent), _scheme(scheme), _host(host), _path(path.empty() ? "/" : path), _port(port)
{
    // Settles the port once, so GetPort never answers 0 for an endpoint made without a port, and
    // the request URL names the port explicitly.
    if (_port == 0)
        _port = _scheme.find("https") != std::string::npos ? 443 : 80;
}

// Performs one blocking request with a handle of its own. Only the transport decides the result: a
// 404 or 500 answer still gives true, and a caller that needs the status must read it from the
// headers. `response` is written on success only.
bool TalStatsIO::Post(const std::string& requestPath, const std::string& body, std::string* response)
{
    // Level 4 falls under "anything else" in IStatsLog and so counts as an error. The log may be
    // null, in which case the texts are dropped.
    auto log = [this](const std::string& text) {
        if (_log)
            _log->Log(4, text);
    };
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) {
        log(Format("Error 0 opening HTTP session with %s\n", _agent));
        log(Format("Error connecting to %s\n", _host));
        return false;
    }
    CommonOptions(curl, MakeUrl(_scheme, _host, _port, _path + requestPath), _agent);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/x-www-form-urlencoded");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the data of this option, so body has to stay alive until the transfer
    // is over. The explicit size below lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    std::string headerText;
    std::string ignoredBody;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    // Without a write function libcurl would print the response body to standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ignoredBody);

    const CURLcode code = curl_easy_perform(curl);
    // The header list must outlive the transfer that uses it, so it is freed only now.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) {
        if (response)
            *response = headerText;
        return true;
    }
    if (!headerText.empty())
        return false; // the answer began and then failed: no text, as for a failed receive
    // A connect failure usually logs two lines, this one and one from the chain below. An
    // unresolved proxy has no text of its own and ends in the numbered "HTTP Request Error".
    if (IsConnectFailure(code))
        log(Format("Error connecting to %s\n", _host));
    if (code == CURLE_COULDNT_CONNECT)
        log(Format("HTTP Error. Cannot connect to %s\n", _host));
    else if (code == CURLE_OPERATION_TIMEDOUT)
        log(Format("HTTP Error. Timeout connecting to %s\n", _host));
    else if (code == CURLE_COULDNT_RESOLVE_HOST)
        log(Format("HTTP Error. Cannot resolve %s\n", _host));
    else if (IsCertificateError(code))
        log(Format("HTTP Error. SSL Certificate error with %s\n", _host));
    else
        log("HTTP Request Error " + std::to_string(int(code)) + "\n");
    return false;
}

// The body and the error can both be filled: when a transfer breaks off after some bytes, the part
// received is returned and error says "Request error."
std::string HttpGet(const std::string& agent, const std::string& scheme, const std::string& host, int port,
                    const std::string& path, std::string& error)
{
    std::string body;
    error.clear();
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) {
        error = "HTTP Error. Error creating session using " + agent;
        return body;
    }
    CommonOptions(curl, MakeUrl(scheme, host, port, path), agent);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // A time-out counts as one only when nothing arrived; with a partial body it falls through to
    // the general request error.
    if (code == CURLE_OPERATION_TIMEDOUT && body.empty())
        error = "HTTP Error. Timeout connecting to " + host;
    else if (code == CURLE_COULDNT_RESOLVE_HOST)
        error = "HTTP Error. Cannot resolve " + host;
    else if (code == CURLE_COULDNT_CONNECT || IsCertificateError(code))
        error = "HTTP Error. Cannot connect to " + host;
    else if (code != CURLE_OK)
        error = "HTTP Error. Request error.";
    // An empty body after a successful transfer is an error as well, which is why one of the two
    // texts is always set on return.
    if (!body.empty())
        body += "\n";
    else if (error.empty())
        error = "HTTP Error. No response from server.";
    return body;
}

// Works byte by byte, so a UTF-8 character becomes one %XX per byte. "a b/c" gives "a+b%2Fc", or
// "a+b/c" with keepSlash.
std::string UrlEncode(const std::string& text, bool keepSlash)
{
    static const char kReserved[] = "!#$&'()*+,/:;=?@[]";
    static const char kUnsafe[] = "\"<>\\^`{|}";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (c == ' ') {
            out += '+';
            continue;
        }
        // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
        // here and below; it is then encoded as %00 by the control range.
        const bool reserved = c != 0 && std::strchr(kReserved, c) && !(keepSlash && c == '/');
        const bool unsafe = c < 0x20 || c >= 0x7F || (c != 0 && std::strchr(kUnsafe, c));
        if (reserved || unsafe) {
            out += '%';
            // The high four bits give the first digit and the low four the second: "/" is 0x2F, so
            // 2 and 15 give "2F".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string Base64Encode(const std::string& bytes)
{
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminating
    // zero. For 4 bytes that is 4 * 2 + 1 = 9; the resize then drops the zero and leaves 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(length));
    return out;
}

// A key without an entry in the table is its own element name.
std::string AttributeNameForKey(const std::string& key)
{
    static const std::map<std::string, std::string> kNames = {{"t", "ht"},        {"dp", "documentPath"},
                                                              {"ec", "category"}, {"ea", "action"},
                                                              {"el", "label"},    {"ev", "value"}};
    const auto found = kNames.find(key);
    return found == kNames.end() ? key : found->second;
}

// Any other text counts as true, even "false" or "00".
bool ParseFlag(const std::string& text)
{
    return !text.empty() && text != "0";
}

// Only the field values are encoded; the ids, the domain and the keys go in as given. The map is
// sorted, so the fields of an event follow in the order ea, ec, el, ev, t.
std::string BuildHitQuery(const std::string& trackingId, const std::string& clientId, const std::string& userId,
                          const std::string& domain, const Fields& fields)
{
    std::string query = "?v=1&tid=" + trackingId + "&cid=" + clientId;
    if (!userId.empty())
        query += "&uid=" + userId;
    query += "&dh=" + domain;
    for (const auto& [key, value] : fields)
        if (!key.empty() && !value.empty())
            query += "&" + key + "=" + UrlEncode(value, false);
    return query;
}

}
