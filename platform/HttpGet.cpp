#include "platform/HttpGet.h"

#include "core/Error.h"
#include "platform/HostName.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Progress is reported at most this often while bytes pour in, and at least about this often
// while the line is quiet, so that the window above us keeps painting either way.
constexpr milliseconds kProgressInterval{20};
constexpr milliseconds kLongestWait{50};

// Bigger reads than curl's 16 KiB default keep a large download close to the curl tool's speed.
constexpr long kReceiveBufferBytes = 256 * 1024;

[[noreturn]] void throwCurl(const char* call, CURLcode code)
{
    throw core::Error(std::string(call) + ": " + curl_easy_strerror(code));
}

[[noreturn]] void throwCurlMulti(const char* call, CURLMcode code)
{
    throw core::Error(std::string(call) + ": " + curl_multi_strerror(code));
}

// Counts the transfers under way in the process, so that curl is cleaned up only when there are
// none.
std::atomic<int>& transfersUnderWay()
{
    static std::atomic<int> count = 0;
    return count;
}

// Counts as a transfer under way for as long as it exists.
class TransferUnderWay final
{
public:
    TransferUnderWay() { ++transfersUnderWay(); }
    ~TransferUnderWay() { --transfersUnderWay(); }
    TransferUnderWay(const TransferUnderWay&) = delete;
    TransferUnderWay& operator=(const TransferUnderWay&) = delete;
};

// Runs once per process and is thread-safe through the function-local static. A failed init is
// retried by the next call, because the static is then not initialised. Cleanup happens once
// main() has returned, when every thread that transfers has been joined (the launcher's Background
// stops and joins its own, and the update service joins its run and its callers). If a peer still
// holds a transfer at that point, curl is left as it is, because curl_global_cleanup under it
// would pull the socket layer and the TLS back end away in the middle of a call.
void ensureCurlGlobal()
{
    static const bool initialised = [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK)
            throwCurl("curl_global_init", rc);
        std::atexit([] {
            if (transfersUnderWay() == 0)
                curl_global_cleanup();
        });
        return true;
    }();
    static_cast<void>(initialised);
}

class CurlSlist final
{
public:
    CurlSlist() = default;
    CurlSlist(const CurlSlist&) = delete;
    CurlSlist& operator=(const CurlSlist&) = delete;
    ~CurlSlist() { curl_slist_free_all(m_list); }

    void append(const std::string& line)
    {
        curl_slist* grown = curl_slist_append(m_list, line.c_str());
        if (!grown)
            throw core::Error("curl_slist_append: out of memory");
        m_list = grown;
    }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

class CurlEasy final
{
public:
    CurlEasy() : m_handle(curl_easy_init())
    {
        if (!m_handle)
            throw core::Error("curl_easy_init failed");
    }
    CurlEasy(CurlEasy&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    CurlEasy& operator=(CurlEasy&& other) noexcept
    {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    ~CurlEasy()
    {
        if (m_handle)
            curl_easy_cleanup(m_handle);
    }
    CURL* get() const { return m_handle; }

    template <typename T> void set(CURLoption option, T value)
    {
        const CURLcode rc = curl_easy_setopt(m_handle, option, value);
        if (rc != CURLE_OK)
            throwCurl("curl_easy_setopt", rc);
    }

    template <typename T> T info(CURLINFO what) const
    {
        T value{};
        const CURLcode rc = curl_easy_getinfo(m_handle, what, &value);
        if (rc != CURLE_OK)
            throwCurl("curl_easy_getinfo", rc);
        return value;
    }

private:
    CURL* m_handle;
};

class CurlMulti final
{
public:
    CurlMulti() : m_handle(curl_multi_init())
    {
        if (!m_handle)
            throw core::Error("curl_multi_init failed");
    }
    CurlMulti(CurlMulti&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    CurlMulti& operator=(CurlMulti&& other) noexcept
    {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    ~CurlMulti()
    {
        if (m_handle)
            curl_multi_cleanup(m_handle);
    }
    CURLM* get() const { return m_handle; }

    // Does one round of curl's work. Returns false once no transfer is running any more.
    bool perform()
    {
        int running = 0;
        const CURLMcode rc = curl_multi_perform(m_handle, &running);
        if (rc != CURLM_OK)
            throwCurlMulti("curl_multi_perform", rc);
        return running != 0;
    }

    // Waits until a socket has work for curl, or until wait is over.
    void poll(milliseconds wait)
    {
        const CURLMcode rc =
            curl_multi_poll(m_handle, nullptr, 0, static_cast<int>(std::max(wait, milliseconds(1)).count()), nullptr);
        if (rc != CURLM_OK)
            throwCurlMulti("curl_multi_poll", rc);
    }

    // curl's result for a finished transfer, or nullopt when it gave none.
    std::optional<CURLcode> resultOf(const CurlEasy& easy)
    {
        std::optional<CURLcode> result;
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(m_handle, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get())
                result = message->data.result;
        }
        return result;
    }

private:
    CURLM* m_handle;
};

// An easy handle must leave its multi handle before either is cleaned up.
class MultiMembership final
{
public:
    MultiMembership(const CurlMulti& multi, const CurlEasy& easy) : m_multi(multi.get()), m_easy(easy.get())
    {
        const CURLMcode rc = curl_multi_add_handle(m_multi, m_easy);
        if (rc != CURLM_OK)
            throwCurlMulti("curl_multi_add_handle", rc);
    }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;
    ~MultiMembership() { curl_multi_remove_handle(m_multi, m_easy); }

private:
    CURLM* m_multi;
    CURL* m_easy;
};

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i])
            return false;
    }
    return true;
}

// Whether a "Name: value" line has this name.
bool isHeaderNamed(std::string_view line, std::string_view lowerName)
{
    const std::string_view name = line.substr(0, line.find(':'));
    return name.size() == lowerName.size() && startsWithNoCase(name, lowerName);
}

// Each line goes on the wire as given, so no line may smuggle in a second line, and none may be a
// line that curl reads as an instruction instead (an empty value drops a header of curl's own).
// Host comes from the URL.
void checkHeaderLine(const std::string& line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        throw core::Error("Request header is not \"Name: value\": " + line);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f || (i < colon && (byte == ' ' || byte == '\t')))
            throw core::Error("Request header holds a blank or control character: " + line);
    }
    if (line.find_first_not_of(" \t", colon + 1) == std::string::npos)
        throw core::Error("Request header without a value: " + line);
    if (isHeaderNamed(line, "host"))
        throw core::Error("The Host header comes from the URL: " + line);
}

std::string tooLarge(std::int64_t maxBodyBytes)
{
    return "Response body larger than " + std::to_string(maxBodyBytes) + " bytes";
}

struct Target
{
    std::string curlUrl;     // scheme://host:port/, where to connect
    std::string requestPath; // sent on the request line byte for byte
    std::string hostHeader;
};

Target parseUrl(const std::string& url)
{
    const std::size_t schemeEnd = url.find("://");
    const std::size_t authorityEnd =
        schemeEnd == std::string::npos ? std::string::npos : url.find_first_of("/?#", schemeEnd + 3);
    const HttpOrigin origin = parseHttpOrigin(std::string_view(url).substr(0, authorityEnd));
    std::string_view path =
        authorityEnd == std::string::npos ? std::string_view() : std::string_view(url).substr(authorityEnd);

    // A fragment never goes on the wire; the rest of the path does, exactly as written.
    path = path.substr(0, path.find('#'));
    std::string requestPath = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    for (const char c : requestPath) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            throw core::Error("URL path holds a blank or control character: " + url);
    }

    Target target;
    const std::string portSuffix = ":" + std::to_string(origin.port);
    target.curlUrl = origin.scheme + "://" + origin.host + portSuffix + "/";
    target.requestPath = std::move(requestPath);
    target.hostHeader = "Host: " + origin.host + (origin.port == origin.defaultPort() ? std::string() : portSuffix);
    return target;
}

// A real server sends a checksum or two after a chunked body, well under this.
constexpr std::size_t kMaxTrailerBytes = 16 * 1024;

// What the callbacks learn. They run inside curl, so they must not throw through it.
struct Exchange
{
    CURL* easy = nullptr;
    const HttpBodySink* sink = nullptr;
    const HttpBodyCheck* beforeBody = nullptr;
    std::int64_t maxBodyBytes = -1; // negative for no limit
    bool askedForRange = false;
    long status = 0;
    bool hasLocation = false;
    HttpResponseHead head;
    bool headersDone = false; // the headers of the final (non-1xx) response
    std::size_t trailerBytes = 0;
    std::string refusal;
    std::exception_ptr sinkError;
    std::int64_t received = 0;
    Clock::time_point lastByte{};
    std::array<char, CURL_ERROR_SIZE> curlMessage{}; // curl's own message on a failure, if it has one
};

// The value of a header line, without the blanks around it and the line break.
std::string headerValue(std::string_view line)
{
    line.remove_prefix(line.find(':') + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    return std::string(line);
}

// Reads "bytes FIRST-LAST/TOTAL", where TOTAL may be "*". Anything else leaves the range unknown,
// and a 206 is then refused.
void readContentRange(std::string_view value, HttpResponseHead& head)
{
    if (!startsWithNoCase(value, "bytes "))
        return;
    value.remove_prefix(6);
    const auto number = [&](char end) -> std::optional<std::int64_t> {
        const std::size_t at = value.find(end);
        std::int64_t n = -1;
        const std::string_view digits = value.substr(0, at);
        const auto [last, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (at == std::string_view::npos || ec != std::errc() || last != digits.data() + digits.size() || n < 0)
            return std::nullopt;
        value.remove_prefix(at + 1);
        return n;
    };
    const std::optional<std::int64_t> first = number('-');
    const std::optional<std::int64_t> last = first ? number('/') : std::nullopt;
    if (!first || !last || *last < *first)
        return;
    std::int64_t total = -1;
    if (value != "*") {
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), total);
        if (ec != std::errc() || end != value.data() + value.size() || total <= *last)
            return;
    }
    head.rangeStart = *first;
    head.rangeTotal = total;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    exchange.lastByte = Clock::now();
    if (exchange.headersDone) {
        // The trailers of a chunked body. libcurl keeps every line it is given, and no bound of
        // its own covers them, so a server could fill memory with trailers that never end.
        exchange.trailerBytes += length;
        if (exchange.trailerBytes <= kMaxTrailerBytes)
            return length;
        exchange.refusal = "more than " + std::to_string(kMaxTrailerBytes / 1024) + " KiB of trailers after the body";
        return 0;
    }

    if (line.starts_with("HTTP/")) {
        // Each response starts afresh, including a 100 that is skipped.
        exchange.status = 0;
        exchange.hasLocation = false;
        exchange.head = {};
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4) {
            long status = 0;
            const char* first = line.data() + space + 1;
            const auto [end, ec] = std::from_chars(first, first + 3, status);
            if (ec == std::errc() && end == first + 3)
                exchange.status = status;
        }
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (exchange.status >= 200) {
            exchange.headersDone = true;
            // Decide before the body arrives, so that a refused response never reaches the sink.
            curl_off_t announced = -1;
            if (exchange.status > 299)
                exchange.refusal = "HTTP " + std::to_string(exchange.status);
            else if (exchange.hasLocation)
                exchange.refusal = "HTTP " + std::to_string(exchange.status) + " with a Location header";
            // A partial response to a request for the whole would pass for all of it.
            else if (exchange.status == 206 && (!exchange.askedForRange || exchange.head.rangeStart < 0))
                exchange.refusal = "HTTP 206 without the range asked for";
            else if (curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                     exchange.maxBodyBytes >= 0 && announced > exchange.maxBodyBytes)
                exchange.refusal = tooLarge(exchange.maxBodyBytes);
            if (!exchange.refusal.empty())
                return 0;
            exchange.head.status = exchange.status;
            exchange.head.announced = announced;
            if (*exchange.beforeBody) {
                try {
                    (*exchange.beforeBody)(exchange.head);
                } catch (...) {
                    exchange.sinkError = std::current_exception();
                    return 0;
                }
            }
        }
        return length;
    }
    if (startsWithNoCase(line, "location:"))
        exchange.hasLocation = true;
    else if (startsWithNoCase(line, "etag:"))
        exchange.head.etag = headerValue(line);
    else if (startsWithNoCase(line, "last-modified:"))
        exchange.head.lastModified = headerValue(line);
    else if (startsWithNoCase(line, "content-range:"))
        readContentRange(headerValue(line), exchange.head);
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    exchange.lastByte = Clock::now();
    // A piece that would take the body past the limit is not passed on at all.
    if (exchange.maxBodyBytes >= 0 && static_cast<std::int64_t>(length) > exchange.maxBodyBytes - exchange.received) {
        exchange.refusal = tooLarge(exchange.maxBodyBytes);
        return 0;
    }
    try {
        (*exchange.sink)(std::string_view(data, length));
    } catch (...) {
        exchange.sinkError = std::current_exception();
        return length == 0 ? 1 : 0;
    }
    exchange.received += static_cast<std::int64_t>(length);
    return length;
}

// Custom headers replace curl's own Host, and curl sends Host first and the rest in this order.
// The only header curl would add itself is "Accept: */*", which an empty "Accept:" removes.
void appendRequestHeaders(CurlSlist& headers, const Target& target, const std::vector<std::string>& lines)
{
    headers.append(target.hostHeader);
    for (const std::string& line : lines)
        headers.append(line);
    if (std::none_of(lines.begin(), lines.end(), [](const std::string& line) { return isHeaderNamed(line, "accept"); }))
        headers.append("Accept:");
}

// Sets up one plain GET on a connection of its own, with no proxy, redirect or decoding, and with
// the request's bounds. The callbacks report into exchange.
void configure(CurlEasy& easy, const Target& target, const HttpRequest& request, const CurlSlist& headers,
               Exchange& exchange)
{
    const HttpLimits& limits = request.limits;
    easy.set(CURLOPT_URL, target.curlUrl.c_str());
    easy.set(CURLOPT_REQUEST_TARGET, target.requestPath.c_str());
    easy.set(CURLOPT_PROTOCOLS_STR, "http,https");
    easy.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    easy.set(CURLOPT_HTTPHEADER, headers.get());
    easy.set(CURLOPT_HTTPGET, 1L);
    easy.set(CURLOPT_PROXY, "");
    easy.set(CURLOPT_FOLLOWLOCATION, 0L);
    easy.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    easy.set(CURLOPT_HTTP09_ALLOWED, 0L);
    easy.set(CURLOPT_FRESH_CONNECT, 1L);
    easy.set(CURLOPT_FORBID_REUSE, 1L);
    easy.set(CURLOPT_NOSIGNAL, 1L);
    easy.set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.set(CURLOPT_SSL_VERIFYHOST, 2L);
    easy.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
    if (limits.lowSpeedBytesPerSecond > 0) {
        // curl checks the floor on every curl_multi_perform, which driveTransfer calls at least
        // every kLongestWait. curl counts the window in whole seconds.
        const std::int64_t floor = std::min<std::int64_t>(limits.lowSpeedBytesPerSecond, LONG_MAX);
        easy.set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(floor));
        easy.set(CURLOPT_LOW_SPEED_TIME,
                 static_cast<long>(std::max(limits.lowSpeedWindow, std::chrono::seconds(1)).count()));
    }
    easy.set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    easy.set(CURLOPT_ERRORBUFFER, exchange.curlMessage.data());
    easy.set(CURLOPT_HEADERFUNCTION, &onHeader);
    easy.set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    easy.set(CURLOPT_WRITEFUNCTION, &onBody);
    easy.set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
}

// The size that the final response announces, or -1 until its headers arrive or when it announces
// none.
std::int64_t announcedTotal(const CurlEasy& easy, const Exchange& exchange)
{
    if (!exchange.headersDone)
        return -1;
    return easy.info<curl_off_t>(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T);
}

// How long the loop may wait for curl before the deadline or the stall time-out runs out. Throws
// once either has run out. quiet is the time since the last byte, or nullopt before the
// connection is made.
milliseconds timeLeft(const HttpRequest& request, Clock::duration elapsed, std::optional<milliseconds> quiet)
{
    milliseconds wait = kLongestWait;
    const milliseconds deadline = request.limits.deadline;
    if (deadline > milliseconds(0)) {
        // The deadline is checked here instead of being left to the stall clock, because a peer
        // that drips a byte now and then keeps the stall clock from ever running out.
        const auto left = std::chrono::ceil<milliseconds>(deadline - elapsed);
        if (left <= milliseconds(0))
            throw core::Error("Transfer took longer than " + std::to_string(deadline.count()) + " ms");
        wait = std::min(wait, left);
    }
    if (quiet && request.timeouts.stall > milliseconds(0)) {
        if (*quiet >= request.timeouts.stall)
            throw core::Error("No data received for " + std::to_string(quiet->count()) + " ms");
        wait = std::min(wait, request.timeouts.stall - *quiet);
    }
    return wait;
}

// Lets curl work until the transfer is over, enforcing the request's time limits and reporting
// progress between rounds. Throws when a limit or the caller ends the transfer first.
void driveTransfer(CurlMulti& multi, const CurlEasy& easy, const Exchange& exchange, const HttpRequest& request,
                   const HttpProgress& progress, Clock::time_point startedAt)
{
    std::optional<Clock::time_point> requestSentAt;
    Clock::time_point lastProgress = Clock::now() - kProgressInterval;
    while (multi.perform()) {
        const Clock::time_point now = Clock::now();
        // The stall clock starts once the connection is made (the connect time-out covers what
        // comes before) and restarts with every byte received.
        if (!requestSentAt && easy.info<curl_off_t>(CURLINFO_PRETRANSFER_TIME_T) > 0)
            requestSentAt = now;
        std::optional<milliseconds> quiet;
        if (requestSentAt)
            quiet = std::chrono::duration_cast<milliseconds>(now - std::max(*requestSentAt, exchange.lastByte));
        const milliseconds wait = timeLeft(request, now - startedAt, quiet);

        if (progress && now - lastProgress >= kProgressInterval) {
            lastProgress = now;
            if (!progress(exchange.received, announcedTotal(easy, exchange)))
                throw core::Error("Transfer aborted");
        }
        multi.poll(wait);
    }
}

// Called once curl has returned. Our sink's own exception comes first, then our refusal of the
// response, then curl's error.
void throwIfFailed(const Exchange& exchange, std::optional<CURLcode> result)
{
    if (exchange.sinkError)
        std::rethrow_exception(exchange.sinkError);
    if (!exchange.refusal.empty())
        throw core::Error(exchange.refusal);
    if (!result)
        throw core::Error("Transfer ended without a result");
    if (*result != CURLE_OK)
        throw core::Error(exchange.curlMessage[0] != '\0' ? std::string(exchange.curlMessage.data())
                                                          : curl_easy_strerror(*result));
    if (!exchange.headersDone)
        throw core::Error("No response received");
}

} // namespace

int HttpOrigin::defaultPort() const
{
    return scheme == "https" ? 443 : 80;
}

std::string HttpOrigin::url() const
{
    return scheme + "://" + host + (port == defaultPort() ? std::string() : ":" + std::to_string(port));
}

HttpOrigin parseHttpOrigin(std::string_view text)
{
    const std::string whole(text);
    HttpOrigin origin;
    std::string_view rest = text;
    // Only lower case is accepted, as every URL of ours and every site.ini writes it.
    if (rest.starts_with("http://")) {
        origin.scheme = "http";
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        origin.scheme = "https";
        rest.remove_prefix(8);
    } else {
        throw core::Error("Unsupported URL (only http:// and https://): " + whole);
    }
    if (rest.find_first_of("/?#") != std::string_view::npos)
        throw core::Error("More than a scheme, a host and a port: " + whole);
    if (rest.find('@') != std::string_view::npos)
        throw core::Error("Credentials in the URL are never sent: " + whole);

    std::string_view host = rest;
    std::string_view portText;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            throw core::Error("Malformed host in URL: " + whole);
        host = rest.substr(0, close + 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                throw core::Error("Malformed host in URL: " + whole);
            portText = after.substr(1);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    }
    if (host.empty() || host == "[]")
        throw core::Error("No host in URL: " + whole);
    if (!isHostName(host))
        throw core::Error("Malformed host in URL: " + whole);
    origin.host = std::string(host);

    origin.port = origin.defaultPort();
    if (!portText.empty() || rest.ends_with(':')) {
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), origin.port);
        if (ec != std::errc() || end != portText.data() + portText.size() || origin.port < 1 || origin.port > 65535)
            throw core::Error("Malformed port in URL: " + whole);
    }
    return origin;
}

void httpGet(const HttpRequest& request, const HttpBodySink& sink, const HttpProgress& progress,
             const HttpBodyCheck& beforeBody)
{
    const Clock::time_point startedAt = Clock::now();
    const Target target = parseUrl(request.url);
    for (const std::string& line : request.headers)
        checkHeaderLine(line);
    ensureCurlGlobal();
    const TransferUnderWay counted;

    CurlSlist headers;
    appendRequestHeaders(headers, target, request.headers);
    CurlEasy easy;
    Exchange exchange;
    exchange.easy = easy.get();
    exchange.sink = &sink;
    exchange.beforeBody = &beforeBody;
    exchange.maxBodyBytes = request.limits.maxBodyBytes;
    exchange.askedForRange = std::any_of(request.headers.begin(), request.headers.end(),
                                         [](const std::string& line) { return isHeaderNamed(line, "range"); });
    configure(easy, target, request, headers, exchange);

    CurlMulti multi;
    const MultiMembership membership(multi, easy);
    driveTransfer(multi, easy, exchange, request, progress, startedAt);
    throwIfFailed(exchange, multi.resultOf(easy));

    // A final progress report for the finished body. Nothing is left to abort, so its answer is
    // ignored.
    if (progress)
        progress(exchange.received, announcedTotal(easy, exchange));
}

} // namespace platform
