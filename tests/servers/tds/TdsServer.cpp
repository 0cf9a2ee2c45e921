#include "TdsServer.h"

#include "TdsTls.h"
#include "TdsWire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tds_test {

using wire::Bytes;
using wire::ProtocolError;
using wire::Reader;
using wire::Writer;

namespace {

constexpr std::uint8_t PacketSqlBatch = 0x01;
constexpr std::uint8_t PacketRpc = 0x03;
constexpr std::uint8_t PacketReply = 0x04;
constexpr std::uint8_t PacketAttention = 0x06;
constexpr std::uint8_t PacketLogin7 = 0x10;
constexpr std::uint8_t PacketPrelogin = 0x12;

constexpr std::uint8_t TokenReturnStatus = 0x79;
constexpr std::uint8_t TokenColMetadata = 0x81;
constexpr std::uint8_t TokenError = 0xAA;
constexpr std::uint8_t TokenInfo = 0xAB;
constexpr std::uint8_t TokenReturnValue = 0xAC;
constexpr std::uint8_t TokenLoginAck = 0xAD;
constexpr std::uint8_t TokenRow = 0xD1;
constexpr std::uint8_t TokenEnvChange = 0xE3;
constexpr std::uint8_t TokenDone = 0xFD;
constexpr std::uint8_t TokenDoneProc = 0xFE;
constexpr std::uint8_t TokenDoneInProc = 0xFF;

constexpr std::uint16_t DoneFinal = 0x00;
constexpr std::uint16_t DoneMore = 0x01;
constexpr std::uint16_t DoneError = 0x02;
constexpr std::uint16_t DoneCount = 0x10;
constexpr std::uint16_t DoneAttention = 0x20;

constexpr std::uint8_t TypeIntN = 0x26;
constexpr std::uint8_t TypeFltN = 0x6D;
constexpr std::uint8_t TypeBigVarChar = 0xA7;

constexpr std::size_t DefaultPacketSize = 4096;

// Korean_Wansung_CI_AS: LCID 0x0412 with case, kana and width ignored, sort id 0.
// Clients derive code page 949 from the LCID.
const Bytes KoreanCollation = {0x12, 0x04, 0xD0, 0x00, 0x00};

bool startsWithWord(std::string_view text, std::string_view word)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    text.remove_prefix(i);
    if (text.size() <= word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(text[k])) != word[k])
            return false;
    return std::isspace(static_cast<unsigned char>(text[word.size()])) != 0;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string hex(const std::uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

std::string formatReal(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::int64_t littleEndianSigned(const std::uint8_t* p, std::size_t size)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    if (size < 8 && size > 0 && (p[size - 1] & 0x80))
        v |= ~std::uint64_t{0} << (8 * size);
    return static_cast<std::int64_t>(v);
}

// A parameter as it arrived, plus what SQLite should be given for it.
struct Param
{
    enum class Bind {
        Null,
        Integer,
        Real,
        Text,
        Blob,
    };
    ParameterRecord record;
    Bind bind = Bind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;
};

std::string typeName(std::uint8_t type, std::uint32_t maxLength)
{
    switch (type) {
    case 0x30:
        return "tinyint";
    case 0x32:
        return "bit";
    case 0x34:
        return "smallint";
    case 0x38:
        return "int";
    case 0x7F:
        return "bigint";
    case 0x26:
        return maxLength == 1 ? "tinyint" : maxLength == 2 ? "smallint" : maxLength == 8 ? "bigint" : "int";
    case 0x68:
        return "bit";
    case 0x3B:
        return "real";
    case 0x3E:
        return "float";
    case 0x6D:
        return maxLength == 4 ? "real" : "float";
    case 0x3C:
        return "money";
    case 0x7A:
        return "smallmoney";
    case 0x6E:
        return maxLength == 4 ? "smallmoney" : "money";
    case 0x3A:
        return "smalldatetime";
    case 0x3D:
        return "datetime";
    case 0x6F:
        return maxLength == 4 ? "smalldatetime" : "datetime";
    case 0x6A:
        return "decimal";
    case 0x6C:
        return "numeric";
    case 0x24:
        return "uniqueidentifier";
    case 0x28:
        return "date";
    case 0x29:
        return "time";
    case 0x2A:
        return "datetime2";
    case 0x2B:
        return "datetimeoffset";
    case 0xA7:
        return "varchar";
    case 0xAF:
        return "char";
    case 0xE7:
        return "nvarchar";
    case 0xEF:
        return "nchar";
    case 0x23:
        return "text";
    case 0x63:
        return "ntext";
    case 0xA5:
        return "varbinary";
    case 0xAD:
        return "binary";
    case 0x22:
        return "image";
    default:
        return "type 0x" + hex(&type, 1).substr(2);
    }
}

std::size_t fixedSize(std::uint8_t type)
{
    switch (type) {
    case 0x1F:
        return 0;
    case 0x30:
    case 0x32:
        return 1;
    case 0x34:
        return 2;
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x7A:
        return 4;
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7F:
        return 8;
    default:
        return std::string::npos;
    }
}

// Partially length-prefixed values (varchar(max) and friends): a total, then chunks up to a zero chunk.
std::optional<std::string> readPlp(Reader& r)
{
    const std::uint64_t total = r.u64();
    if (total == ~std::uint64_t{0})
        return std::nullopt;
    std::string out;
    while (true) {
        const std::uint32_t chunk = r.u32();
        if (chunk == 0)
            break;
        const std::uint8_t* p = r.take(chunk);
        out.append(reinterpret_cast<const char*>(p), chunk);
    }
    return out;
}

void decodeValue(Param& p, const std::optional<std::string>& raw)
{
    ParameterRecord& rec = p.record;
    if (!raw) {
        p.bind = Param::Bind::Null;
        rec.value.reset();
        return;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(raw->data());
    const std::size_t size = raw->size();
    switch (rec.type) {
    case 0x30:
        p.bind = Param::Bind::Integer;
        p.integer = data[0];
        break;
    case 0x32:
    case 0x68:
        p.bind = Param::Bind::Integer;
        p.integer = size > 0 && data[0] ? 1 : 0;
        break;
    case 0x34:
    case 0x38:
    case 0x7F:
    case 0x26:
        p.bind = Param::Bind::Integer;
        p.integer = size == 1 ? data[0] : littleEndianSigned(data, size);
        break;
    case 0x3B:
    case 0x3E:
    case 0x6D:
        p.bind = Param::Bind::Real;
        if (size == 4) {
            float f = 0;
            std::memcpy(&f, data, 4);
            p.real = f;
        } else if (size == 8) {
            std::memcpy(&p.real, data, 8);
        }
        break;
    case 0xA7:
    case 0xAF:
    case 0x23:
        p.bind = Param::Bind::Text;
        p.bytes = wire::cp949ToUtf8(*raw);
        break;
    case 0xE7:
    case 0xEF:
    case 0x63:
        p.bind = Param::Bind::Text;
        p.bytes = wire::utf16leToUtf8(data, size);
        break;
    case 0xA5:
    case 0xAD:
    case 0x22:
        p.bind = Param::Bind::Blob;
        p.bytes = *raw;
        break;
    case 0x6A:
    case 0x6C: {
        p.bind = Param::Bind::Text;
        if (size >= 1 && size <= 9) {
            std::uint64_t magnitude =
                static_cast<std::uint64_t>(littleEndianSigned(data + 1, 8 < size - 1 ? 8 : size - 1));
            if (size - 1 < 8)
                magnitude &= (std::uint64_t{1} << (8 * (size - 1))) - 1;
            p.bytes = (data[0] ? "" : "-") + std::to_string(magnitude);
        } else {
            p.bytes = hex(data, size);
        }
        break;
    }
    default:
        p.bind = Param::Bind::Text;
        p.bytes = hex(data, size);
        break;
    }
    switch (p.bind) {
    case Param::Bind::Integer:
        rec.value = std::to_string(p.integer);
        break;
    case Param::Bind::Real:
        rec.value = formatReal(p.real);
        break;
    case Param::Bind::Blob:
        rec.value = hex(data, size);
        break;
    default:
        rec.value = p.bytes;
        break;
    }
}

Param readParam(Reader& r)
{
    Param p;
    ParameterRecord& rec = p.record;
    rec.name = r.bVarchar();
    rec.output = (r.u8() & 0x01) != 0;
    rec.type = r.u8();
    std::optional<std::string> raw;
    auto takeString = [&r](std::size_t n) {
        const std::uint8_t* d = r.take(n);
        return std::string(reinterpret_cast<const char*>(d), n);
    };
    const std::size_t fixed = fixedSize(rec.type);
    if (fixed != std::string::npos) {
        rec.maxLength = static_cast<std::uint32_t>(fixed);
        raw = takeString(fixed);
        if (rec.type == 0x1F)
            raw.reset();
    } else {
        switch (rec.type) {
        case 0x26:
        case 0x68:
        case 0x6D:
        case 0x6E:
        case 0x6F:
        case 0x24:
        case 0x6A:
        case 0x6C:
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B: {
            if (rec.type == 0x29 || rec.type == 0x2A || rec.type == 0x2B) {
                r.u8(); // scale
            } else if (rec.type != 0x28) {
                rec.maxLength = r.u8();
                if (rec.type == 0x6A || rec.type == 0x6C)
                    r.skip(2); // precision, scale
            }
            const std::size_t len = r.u8();
            if (len > 0)
                raw = takeString(len);
            break;
        }
        case 0xA5:
        case 0xAD:
        case 0xA7:
        case 0xAF:
        case 0xE7:
        case 0xEF: {
            rec.maxLength = r.u16();
            if (rec.type != 0xA5 && rec.type != 0xAD)
                r.skip(5); // collation
            if (rec.maxLength == 0xFFFF) {
                raw = readPlp(r);
            } else {
                const std::uint16_t len = r.u16();
                if (len != 0xFFFF)
                    raw = takeString(len);
            }
            break;
        }
        case 0x23:
        case 0x63:
        case 0x22: {
            rec.maxLength = r.u32();
            if (rec.type != 0x22)
                r.skip(5);
            const std::uint32_t len = r.u32();
            if (len != 0xFFFFFFFFu)
                raw = takeString(len);
            break;
        }
        default:
            throw ProtocolError("unsupported parameter type " + typeName(rec.type, 0));
        }
    }
    rec.typeName = typeName(rec.type, rec.maxLength);
    decodeValue(p, raw);
    return p;
}

class Statement final
{
public:
    explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt;
};

// SQL Server's own numbers and words for the failures SQLite reports, so clients see familiar errors.
ServerError serverErrorFor(const std::string& sqliteMessage)
{
    auto after = [&sqliteMessage](std::string_view prefix) -> std::optional<std::string> {
        if (sqliteMessage.rfind(prefix, 0) == 0)
            return sqliteMessage.substr(prefix.size());
        return std::nullopt;
    };
    ServerError e;
    if (auto table = after("no such table: ")) {
        e.number = 208;
        e.message = "Invalid object name '" + *table + "'.";
    } else if (auto column = after("no such column: ")) {
        e.number = 207;
        e.message = "Invalid column name '" + *column + "'.";
    } else if (sqliteMessage.find("syntax error") != std::string::npos) {
        e.number = 102;
        const auto open = sqliteMessage.find('"');
        const auto close = sqliteMessage.find('"', open + 1);
        e.message = open != std::string::npos && close != std::string::npos
                        ? "Incorrect syntax near '" + sqliteMessage.substr(open + 1, close - open - 1) + "'."
                        : "Incorrect syntax.";
        e.severity = 15;
    } else {
        e.number = 50000;
        e.message = sqliteMessage;
    }
    return e;
}

struct Column
{
    enum class Kind {
        Int,
        BigInt,
        Real,
        Text,
    };
    std::string name;
    Kind kind = Kind::Text;
    std::uint16_t maxLength = 8000;
};

Column describeColumn(sqlite3_stmt* stmt, int i, bool haveRow)
{
    Column c;
    c.name = sqlite3_column_name(stmt, i);
    const char* declared = sqlite3_column_decltype(stmt, i);
    std::string decl = declared ? declared : "";
    std::transform(decl.begin(), decl.end(), decl.begin(),
                   [](char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); });
    if (!decl.empty()) {
        if (decl.find("INT") != std::string::npos) {
            c.kind = decl.find("BIGINT") != std::string::npos ? Column::Kind::BigInt : Column::Kind::Int;
        } else if (decl.find("REAL") != std::string::npos || decl.find("FLOA") != std::string::npos ||
                   decl.find("DOUB") != std::string::npos) {
            c.kind = Column::Kind::Real;
        } else {
            c.kind = Column::Kind::Text;
            const auto open = decl.find('(');
            if (open != std::string::npos) {
                const long n = std::strtol(decl.c_str() + open + 1, nullptr, 10);
                if (n > 0 && n <= 8000)
                    c.maxLength = static_cast<std::uint16_t>(n);
            }
        }
    } else if (haveRow) {
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: {
            const auto v = sqlite3_column_int64(stmt, i);
            c.kind = v >= INT32_MIN && v <= INT32_MAX ? Column::Kind::Int : Column::Kind::BigInt;
            break;
        }
        case SQLITE_FLOAT:
            c.kind = Column::Kind::Real;
            break;
        default:
            c.kind = Column::Kind::Text;
            break;
        }
    }
    return c;
}

// "@P1 varchar(8000), @P2 decimal(10,2)" -> {"@P1", "@P2"}
std::vector<std::string> definedNames(const std::string& definitions)
{
    std::vector<std::string> names;
    int depth = 0;
    bool atStart = true;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const char c = definitions[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            atStart = true;
        } else if (c == '@' && atStart) {
            std::size_t end = i + 1;
            while (end < definitions.size() &&
                   (std::isalnum(static_cast<unsigned char>(definitions[end])) || definitions[end] == '_'))
                ++end;
            names.push_back(definitions.substr(i, end - i));
            atStart = false;
        }
    }
    return names;
}

struct Prepared
{
    std::string statement;
    std::string definitions;
};

class Socket final
{
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

struct TdsServer::State
{
    ServerOptions options;
    std::unique_ptr<TlsContext> tls; // with a certificate only
    int listenFd = -1;
    std::uint16_t port = 0;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex; // guards everything below, up to the database
    std::vector<std::thread> connectionThreads;
    std::set<int> clientFds;
    std::vector<LoginRecord> logins;
    std::vector<RequestRecord> requests;
    int connectionCount = 0;
    int encryptionAttempts = 0;
    std::optional<std::pair<std::string, std::string>> acceptedLogin;
    Failure failure = Failure::None;
    std::vector<ServerError> injected;
    int nextHandle = 0;

    std::mutex databaseMutex;
    sqlite3* database = nullptr;

    void acceptLoop();
    void serve(int fd, int id);

    void record(RequestRecord r)
    {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(r));
    }
    // True once, for the connection whose query trips a pending one-shot drop.
    bool takeDropOnQuery()
    {
        std::lock_guard lock(mutex);
        if (failure != Failure::DropOnNextQuery)
            return false;
        failure = Failure::None;
        return true;
    }
    bool flooding()
    {
        std::lock_guard lock(mutex);
        return failure == Failure::FloodRows;
    }
    std::vector<ServerError> takeInjected()
    {
        std::lock_guard lock(mutex);
        return std::exchange(injected, {});
    }
};

namespace {

class Connection final
{
public:
    Connection(TdsServer::State& state, int fd, int id) : m_state(state), m_fd(fd), m_id(id) {}

    void run()
    {
        Failure failure;
        {
            std::lock_guard lock(m_state.mutex);
            failure = m_state.failure;
        }
        std::uint8_t type = 0;
        Bytes payload;
        if (failure == Failure::Silent) {
            while (readMessage(type, payload)) {
            }
            return;
        }
        while (readMessage(type, payload)) {
            switch (type) {
            case PacketPrelogin:
                if (m_preloginDone) {
                    if (!continueHandshake(payload))
                        return;
                    break;
                }
                prelogin(payload);
                m_preloginDone = true;
                break;
            case PacketLogin7:
                if (!login(payload))
                    return;
                break;
            case PacketSqlBatch:
                if (m_silent)
                    recordBatch(payload);
                else if (!batch(payload))
                    return;
                break;
            case PacketRpc:
                if (!m_silent && !rpc(payload))
                    return;
                break;
            case PacketAttention:
                recordAttention();
                if (!m_silent)
                    answerAttention();
                break;
            default:
                return;
            }
        }
    }

private:
    bool readExact(std::uint8_t* buffer, std::size_t size)
    {
        std::size_t done = 0;
        std::uint8_t record[16384];
        while (done < size) {
            if (m_tlsActive) {
                const long plain = m_tls->read(buffer + done, size - done);
                if (plain < 0)
                    return false;
                if (plain > 0) {
                    done += static_cast<std::size_t>(plain);
                    continue;
                }
            }
            const ssize_t n =
                m_tlsActive ? ::recv(m_fd, record, sizeof record, 0) : ::recv(m_fd, buffer + done, size - done, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            if (m_tlsActive)
                m_tls->feed(record, static_cast<std::size_t>(n));
            else
                done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One pre-login message of the client's TLS handshake; false ends the connection.
    bool continueHandshake(const Bytes& payload)
    {
        if (!m_tls) {
            {
                std::lock_guard lock(m_state.mutex);
                ++m_state.encryptionAttempts;
            }
            if (!m_state.tls)
                return false;
            m_tls = std::make_unique<TlsSession>(*m_state.tls);
        }
        m_tls->feed(payload.data(), payload.size());
        const bool complete = m_tls->handshake();
        // The server's part of the handshake goes back in pre-login packets too, the last
        // one included; only what follows it is bare TLS.
        if (const Bytes out = m_tls->takeOutput(); !out.empty())
            send(out, PacketPrelogin);
        m_tlsActive = complete;
        return true;
    }

    bool readMessage(std::uint8_t& type, Bytes& payload)
    {
        payload.clear();
        while (true) {
            std::uint8_t header[8];
            if (!readExact(header, sizeof header))
                return false;
            const std::size_t length = static_cast<std::size_t>((header[2] << 8) | header[3]);
            if (length < 8)
                return false;
            type = header[0];
            const std::size_t old = payload.size();
            payload.resize(old + length - 8);
            if (!readExact(payload.data() + old, length - 8))
                return false;
            if (header[1] & 0x01)
                return true;
        }
    }

    // The answer, with the rows of a flood where runSql marked them.
    void answer(const Bytes& message)
    {
        if (!m_floodAt) {
            send(message);
            return;
        }
        const auto at = static_cast<std::ptrdiff_t>(*std::exchange(m_floodAt, std::nullopt));
        send(Bytes(message.begin(), message.begin() + at), PacketReply, false);
        if (!flood()) {
            send(Bytes(message.begin() + at, message.end()));
            return;
        }
        Writer w;
        done(w, TokenDone, DoneAttention, 0, 0);
        send(w.bytes());
    }

    // Sends the flood's row again and again until the client cancels (true) or the bound is reached.
    bool flood()
    {
        constexpr std::size_t kMaxBytes = 256 * 1024 * 1024;
        constexpr auto kMaxTime = std::chrono::seconds(60);
        Bytes rows = m_floodRow;
        while (rows.size() + m_floodRow.size() <= m_packetSize - 8)
            rows.insert(rows.end(), m_floodRow.begin(), m_floodRow.end());
        const auto until = std::chrono::steady_clock::now() + kMaxTime;
        for (std::size_t sent = 0; sent < kMaxBytes && std::chrono::steady_clock::now() < until; sent += rows.size()) {
            send(rows, PacketReply, false);
            pollfd incoming{m_fd, POLLIN, 0};
            if (::poll(&incoming, 1, 0) <= 0)
                continue;
            std::uint8_t type = 0;
            Bytes payload;
            if (!readMessage(type, payload))
                throw ProtocolError("peer went away during a flood");
            if (type == PacketAttention) {
                recordAttention();
                return true;
            }
        }
        return false;
    }

    void send(const Bytes& message, std::uint8_t type = PacketReply, bool endOfMessage = true)
    {
        const std::size_t chunk = m_packetSize - 8;
        Bytes out;
        out.reserve(message.size() + (message.size() / chunk + 1) * 8);
        std::size_t pos = 0;
        do {
            const std::size_t n = std::min(chunk, message.size() - pos);
            const bool last = pos + n == message.size();
            const std::size_t length = n + 8;
            out.push_back(type);
            out.push_back(last && endOfMessage ? 0x01 : 0x00);
            out.push_back(static_cast<std::uint8_t>(length >> 8));
            out.push_back(static_cast<std::uint8_t>(length & 0xFF));
            out.push_back(0x00);
            out.push_back(static_cast<std::uint8_t>(50 + m_id % 200)); // spid
            out.push_back(m_packetId++);
            out.push_back(0x00);
            out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(pos),
                       message.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
        } while (pos < message.size());
        if (m_tlsActive) {
            m_tls->write(out);
            out = m_tls->takeOutput();
        }
        std::size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(m_fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw ProtocolError("peer went away while we were answering");
            sent += static_cast<std::size_t>(n);
        }
    }

    // Tokens ---------------------------------------------------------------------------------

    void done(Writer& w, std::uint8_t token, std::uint16_t status, std::uint16_t command, std::uint64_t count)
    {
        w.u8(token);
        m_lastDoneStatus = w.size();
        w.u16(status);
        w.u16(command);
        if (m_tds72)
            w.u64(count);
        else
            w.u32(static_cast<std::uint32_t>(count));
    }

    void message(Writer& w, std::uint8_t token, const ServerError& e)
    {
        w.u8(token);
        const std::size_t lengthAt = w.size();
        w.u16(0);
        w.u32(static_cast<std::uint32_t>(e.number));
        w.u8(e.state);
        w.u8(e.severity);
        w.usVarchar(e.message);
        w.bVarchar(m_state.options.serverName);
        w.bVarchar(e.procedure);
        if (m_tds72)
            w.u32(static_cast<std::uint32_t>(e.line));
        else
            w.u16(static_cast<std::uint16_t>(e.line));
        w.patchU16(lengthAt, static_cast<std::uint16_t>(w.size() - lengthAt - 2));
    }

    void envChange(Writer& w, std::uint8_t type, const std::string& newValue, const std::string& oldValue)
    {
        w.u8(TokenEnvChange);
        const std::size_t lengthAt = w.size();
        w.u16(0);
        w.u8(type);
        w.bVarchar(newValue);
        w.bVarchar(oldValue);
        w.patchU16(lengthAt, static_cast<std::uint16_t>(w.size() - lengthAt - 2));
    }

    void collationChange(Writer& w)
    {
        w.u8(TokenEnvChange);
        w.u16(static_cast<std::uint16_t>(1 + 1 + KoreanCollation.size() + 1));
        w.u8(7);
        w.u8(static_cast<std::uint8_t>(KoreanCollation.size()));
        w.append(KoreanCollation);
        w.u8(0);
    }

    void userType(Writer& w)
    {
        if (m_tds72)
            w.u32(0);
        else
            w.u16(0);
    }

    // Pre-login and login --------------------------------------------------------------------

    void prelogin(const Bytes& payload)
    {
        Reader r(payload.data(), payload.size());
        while (!r.atEnd()) {
            const std::uint8_t option = r.u8();
            if (option == 0xFF)
                break;
            const std::uint8_t* p = r.take(4);
            const std::size_t offset = static_cast<std::size_t>((p[0] << 8) | p[1]);
            const std::size_t length = static_cast<std::size_t>((p[2] << 8) | p[3]);
            if (option == 0x01 && length >= 1 && offset < payload.size())
                m_clientEncryption = payload[offset];
        }
        // VERSION 11.0.2100, ENCRYPTION, INSTOPT, MARS, each an option header then its data.
        const Bytes version = {11, 0, 0x08, 0x34, 0, 0};
        const std::vector<std::pair<std::uint8_t, Bytes>> options = {
            {0x00, version},
            {0x01, {static_cast<std::uint8_t>(m_state.options.encryption)}},
            {0x02, {0x00}},
            {0x04, {0x00}},
        };
        Writer w;
        std::uint16_t offset = static_cast<std::uint16_t>(options.size() * 5 + 1);
        for (const auto& [option, data] : options) {
            w.u8(option);
            w.u16be(offset);
            w.u16be(static_cast<std::uint16_t>(data.size()));
            offset = static_cast<std::uint16_t>(offset + data.size());
        }
        w.u8(0xFF);
        for (const auto& option : options)
            w.append(option.second);
        send(w.bytes());
    }

    bool login(const Bytes& payload)
    {
        Reader r(payload.data(), payload.size());
        LoginRecord rec;
        rec.connection = m_id;
        rec.clientEncryption = m_clientEncryption;
        rec.encrypted = m_tlsActive;
        // "Off" protects the login alone; the answer and all after it go in the clear.
        if (m_state.options.encryption == Encryption::Off)
            m_tlsActive = false;
        r.u32(); // length
        rec.tdsVersion = r.u32();
        rec.packetSize = r.u32();
        r.skip(4 + 4 + 4); // client version, pid, connection id
        r.skip(2);         // option flags 1, 2
        r.u8();            // type flags
        rec.optionFlags3 = r.u8();
        r.skip(4 + 4); // time zone, LCID
        auto field = [&payload, &r](bool scrambled = false) {
            const std::size_t offset = r.u16();
            const std::size_t chars = r.u16();
            if (offset + chars * 2 > payload.size())
                throw ProtocolError("LOGIN7 field outside the message");
            Bytes units(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                        payload.begin() + static_cast<std::ptrdiff_t>(offset + chars * 2));
            if (scrambled) {
                // Each byte had its nibbles swapped and was XORed with 0xA5.
                for (auto& b : units) {
                    const std::uint8_t x = b ^ 0xA5;
                    b = static_cast<std::uint8_t>(((x << 4) | (x >> 4)) & 0xFF);
                }
            }
            return wire::utf16leToUtf8(units.data(), units.size());
        };
        rec.hostName = field();
        rec.user = field();
        rec.password = field(true);
        rec.applicationName = field();
        rec.serverName = field();
        r.skip(4); // extension
        rec.libraryName = field();
        rec.language = field();
        rec.database = field();

        m_tds72 = rec.tdsVersion >= 0x72000000u;
        bool accepted = true;
        {
            std::lock_guard lock(m_state.mutex);
            if (m_state.acceptedLogin)
                accepted = m_state.acceptedLogin->first == rec.user && m_state.acceptedLogin->second == rec.password;
            rec.accepted = accepted;
            m_state.logins.push_back(rec);
        }

        Writer w;
        if (!accepted) {
            ServerError e;
            e.number = 18456;
            e.state = 1;
            e.severity = 14;
            e.message = "Login failed for user '" + rec.user + "'.";
            message(w, TokenError, e);
            done(w, TokenDone, DoneError, 0, 0);
            send(w.bytes());
            return false;
        }

        const std::string database = rec.database.empty() ? "master" : rec.database;
        envChange(w, 1, database, "master");
        ServerError changed;
        changed.number = 5701;
        changed.state = 2;
        changed.severity = 0;
        changed.message = "Changed database context to '" + database + "'.";
        message(w, TokenInfo, changed);
        collationChange(w);

        w.u8(TokenLoginAck);
        const std::size_t lengthAt = w.size();
        w.u16(0);
        w.u8(1); // SQL_TSQL
        w.u32be(std::min<std::uint32_t>(rec.tdsVersion, 0x74000004u));
        w.bVarchar("Microsoft SQL Server");
        w.u8(11);
        w.u8(0);
        w.u8(0x08);
        w.u8(0x34);
        w.patchU16(lengthAt, static_cast<std::uint16_t>(w.size() - lengthAt - 2));

        std::size_t packetSize = rec.packetSize == 0 ? DefaultPacketSize : rec.packetSize;
        packetSize = std::clamp<std::size_t>(packetSize, 512, 32767);
        envChange(w, 4, std::to_string(packetSize), std::to_string(DefaultPacketSize));
        done(w, TokenDone, DoneFinal, 0, 0);
        send(w.bytes());
        m_packetSize = packetSize;

        std::lock_guard lock(m_state.mutex);
        m_silent = m_state.failure == Failure::SilentAfterLogin;
        return m_state.failure != Failure::DropAfterLogin;
    }

    // Requests -------------------------------------------------------------------------------

    void skipAllHeaders(Reader& r)
    {
        if (!m_tds72)
            return;
        const std::uint32_t total = r.u32();
        if (total < 4)
            throw ProtocolError("ALL_HEADERS shorter than itself");
        r.seek(total);
    }

    std::string recordBatch(const Bytes& payload)
    {
        Reader r(payload.data(), payload.size());
        skipAllHeaders(r);
        RequestRecord rec;
        rec.kind = RequestRecord::Kind::Batch;
        rec.connection = m_id;
        rec.text = wire::utf16leToUtf8(payload.data() + r.position(), r.remaining());
        std::string text = rec.text;
        m_state.record(std::move(rec));
        return text;
    }

    bool batch(const Bytes& payload)
    {
        const std::string text = recordBatch(payload);
        if (m_state.takeDropOnQuery())
            return false;

        Writer w;
        // Session settings mean nothing to SQLite; the server just acknowledges them.
        if (startsWithWord(text, "SET")) {
            done(w, TokenDone, DoneFinal, 0, 0);
        } else if (auto errors = m_state.takeInjected(); !errors.empty()) {
            for (const auto& e : errors)
                message(w, TokenError, e);
            done(w, TokenDone, DoneError, 0, 0);
        } else {
            runSql(w, text, {}, TokenDone);
            w.patchU16(m_lastDoneStatus, static_cast<std::uint16_t>(readStatus(w) & ~DoneMore));
        }
        answer(w.bytes());
        return true;
    }

    std::uint16_t readStatus(Writer& w) const
    {
        const Bytes& b = w.bytes();
        return static_cast<std::uint16_t>(b.at(m_lastDoneStatus) | (b.at(m_lastDoneStatus + 1) << 8));
    }

    static std::string procedureName(std::uint16_t id)
    {
        switch (id) {
        case 10:
            return "sp_executesql";
        case 11:
            return "sp_prepare";
        case 12:
            return "sp_execute";
        case 13:
            return "sp_prepexec";
        case 15:
            return "sp_unprepare";
        default:
            return "procedure id " + std::to_string(id);
        }
    }

    bool rpc(const Bytes& payload)
    {
        Reader r(payload.data(), payload.size());
        skipAllHeaders(r);
        Writer w;
        while (!r.atEnd()) {
            const std::uint16_t nameLength = r.u16();
            std::string name;
            if (nameLength == 0xFFFF) {
                name = procedureName(r.u16());
            } else {
                name = wire::utf16leToUtf8(r.take(nameLength * 2u), nameLength * 2u);
            }
            r.u16(); // option flags
            std::vector<Param> params;
            while (!r.atEnd() && r.peek() != 0x80 && r.peek() != 0xFF && r.peek() != 0xFE)
                params.push_back(readParam(r));
            if (!r.atEnd())
                r.u8(); // separator before the next RPC
            if (!call(w, name, std::move(params), r.atEnd()))
                return false;
        }
        answer(w.bytes());
        return true;
    }

    static std::string textOf(const std::vector<Param>& params, std::size_t i)
    {
        return i < params.size() && params[i].record.value ? *params[i].record.value : std::string();
    }

    bool call(Writer& w, const std::string& name, std::vector<Param> params, bool last)
    {
        RequestRecord rec;
        rec.kind = RequestRecord::Kind::Rpc;
        rec.connection = m_id;
        rec.procedure = name;
        std::size_t first = 0; // index of the statement's own first parameter
        bool runs = true;      // the procedure executes a statement
        bool returnsHandle = false;
        std::optional<ServerError> failure;

        if (equalsNoCase(name, "sp_executesql")) {
            rec.text = textOf(params, 0);
            rec.parameterDefinitions = textOf(params, 1);
            first = 2;
        } else if (equalsNoCase(name, "sp_prepexec") || equalsNoCase(name, "sp_prepare")) {
            rec.parameterDefinitions = textOf(params, 1);
            rec.text = textOf(params, 2);
            first = 3;
            returnsHandle = true;
            runs = equalsNoCase(name, "sp_prepexec");
            std::lock_guard lock(m_state.mutex);
            rec.handle = ++m_state.nextHandle;
            m_prepared[rec.handle] = {rec.text, rec.parameterDefinitions};
            if (!runs)
                first = params.size();
        } else if (equalsNoCase(name, "sp_execute") || equalsNoCase(name, "sp_unprepare")) {
            rec.handle = params.empty() || !params[0].record.value ? 0 : static_cast<int>(params[0].integer);
            first = 1;
            const auto found = m_prepared.find(rec.handle);
            if (found == m_prepared.end()) {
                failure = ServerError{
                    8179, 4, 16, "Could not find prepared statement with handle " + std::to_string(rec.handle) + ".",
                    name, 1};
            } else {
                rec.text = found->second.statement;
                rec.parameterDefinitions = found->second.definitions;
            }
            if (equalsNoCase(name, "sp_unprepare")) {
                runs = false;
                if (found != m_prepared.end())
                    m_prepared.erase(found);
            }
        } else {
            failure = ServerError{2812, 62, 16, "Could not find stored procedure '" + name + "'.", "", 1};
            runs = false;
        }
        for (std::size_t i = first; i < params.size(); ++i)
            rec.parameters.push_back(params[i].record);
        const std::string statement = rec.text;
        const std::string definitions = rec.parameterDefinitions;
        const int handle = rec.handle;
        m_state.record(std::move(rec));
        if (m_state.takeDropOnQuery())
            return false;

        bool ok = true;
        if (failure) {
            message(w, TokenError, *failure);
            ok = false;
        } else if (runs || returnsHandle) {
            if (auto errors = m_state.takeInjected(); !errors.empty()) {
                for (const auto& e : errors)
                    message(w, TokenError, e);
                ok = false;
            } else if (runs) {
                std::vector<Param> own(params.begin() + static_cast<std::ptrdiff_t>(std::min(first, params.size())),
                                       params.end());
                // Clients may send the values unnamed, in the order of the definitions.
                const auto names = definedNames(definitions);
                for (std::size_t i = 0; i < own.size() && i < names.size(); ++i)
                    if (own[i].record.name.empty())
                        own[i].record.name = names[i];
                ok = runSql(w, statement, own, TokenDoneInProc);
            }
        }
        w.u8(TokenReturnStatus);
        w.u32(ok ? 0 : 1);
        if (returnsHandle && ok) {
            w.u8(TokenReturnValue);
            w.u16(0); // ordinal
            w.bVarchar(params.empty() ? std::string() : params[0].record.name);
            w.u8(0x01); // output parameter
            userType(w);
            w.u16(0x0001); // nullable
            w.u8(TypeIntN);
            w.u8(4);
            w.u8(4);
            w.u32(static_cast<std::uint32_t>(handle));
        }
        done(w, TokenDoneProc, static_cast<std::uint16_t>((ok ? DoneFinal : DoneError) | (last ? 0 : DoneMore)), 0, 0);
        return true;
    }

    void recordAttention()
    {
        RequestRecord rec;
        rec.kind = RequestRecord::Kind::Attention;
        rec.connection = m_id;
        m_state.record(std::move(rec));
    }

    void answerAttention()
    {
        Writer w;
        done(w, TokenDone, DoneAttention, 0, 0);
        send(w.bytes());
    }

    // SQLite ---------------------------------------------------------------------------------

    static bool bind(sqlite3_stmt* stmt, const std::vector<Param>& params, ServerError& error)
    {
        const int count = sqlite3_bind_parameter_count(stmt);
        for (int i = 1; i <= count; ++i) {
            const char* rawName = sqlite3_bind_parameter_name(stmt, i);
            const std::string name = rawName ? rawName : "";
            const Param* found = nullptr;
            for (const auto& p : params)
                if (!name.empty() && equalsNoCase(p.record.name, name))
                    found = &p;
            if (!found) {
                error = ServerError{137, 2, 15, "Must declare the scalar variable \"" + name + "\".", "", 1};
                return false;
            }
            int rc = SQLITE_OK;
            switch (found->bind) {
            case Param::Bind::Null:
                rc = sqlite3_bind_null(stmt, i);
                break;
            case Param::Bind::Integer:
                rc = sqlite3_bind_int64(stmt, i, found->integer);
                break;
            case Param::Bind::Real:
                rc = sqlite3_bind_double(stmt, i, found->real);
                break;
            case Param::Bind::Text:
                rc = sqlite3_bind_text(stmt, i, found->bytes.data(), static_cast<int>(found->bytes.size()),
                                       SQLITE_TRANSIENT);
                break;
            case Param::Bind::Blob:
                rc = sqlite3_bind_blob(stmt, i, found->bytes.data(), static_cast<int>(found->bytes.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            if (rc != SQLITE_OK) {
                error = serverErrorFor(sqlite3_errstr(rc));
                return false;
            }
        }
        return true;
    }

    void columnMetadata(Writer& w, const std::vector<Column>& columns)
    {
        w.u8(TokenColMetadata);
        w.u16(static_cast<std::uint16_t>(columns.size()));
        for (const auto& c : columns) {
            userType(w);
            w.u16(0x0001); // nullable
            switch (c.kind) {
            case Column::Kind::Int:
            case Column::Kind::BigInt:
                w.u8(TypeIntN);
                w.u8(c.kind == Column::Kind::Int ? 4 : 8);
                break;
            case Column::Kind::Real:
                w.u8(TypeFltN);
                w.u8(8);
                break;
            case Column::Kind::Text:
                w.u8(TypeBigVarChar);
                w.u16(c.maxLength);
                w.append(KoreanCollation);
                break;
            }
            w.bVarchar(c.name);
        }
    }

    static void row(Writer& w, sqlite3_stmt* stmt, const std::vector<Column>& columns)
    {
        w.u8(TokenRow);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int col = static_cast<int>(i);
            const bool null = sqlite3_column_type(stmt, col) == SQLITE_NULL;
            switch (columns[i].kind) {
            case Column::Kind::Int:
                w.u8(null ? 0 : 4);
                if (!null)
                    w.u32(static_cast<std::uint32_t>(sqlite3_column_int64(stmt, col)));
                break;
            case Column::Kind::BigInt:
                w.u8(null ? 0 : 8);
                if (!null)
                    w.u64(static_cast<std::uint64_t>(sqlite3_column_int64(stmt, col)));
                break;
            case Column::Kind::Real: {
                w.u8(null ? 0 : 8);
                if (!null) {
                    const double v = sqlite3_column_double(stmt, col);
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &v, sizeof bits);
                    w.u64(bits);
                }
                break;
            }
            case Column::Kind::Text: {
                if (null) {
                    w.u16(0xFFFF);
                    break;
                }
                std::string bytes;
                if (sqlite3_column_type(stmt, col) == SQLITE_BLOB) {
                    const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, col));
                    bytes.assign(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
                    bytes = wire::utf8ToCp949(
                        std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
                }
                w.u16(static_cast<std::uint16_t>(bytes.size()));
                w.append(bytes);
                break;
            }
            }
        }
    }

    // Runs every statement of sql; each ends with a done token carrying MORE, the caller
    // settles the final status. Returns false after an error.
    bool runSql(Writer& w, const std::string& sql, const std::vector<Param>& params, std::uint8_t doneToken)
    {
        std::lock_guard lock(m_state.databaseMutex);
        sqlite3* db = m_state.database;
        const char* tail = sql.c_str();
        const char* const end = tail + sql.size();
        bool ranAny = false;
        while (tail < end) {
            sqlite3_stmt* raw = nullptr;
            const char* next = nullptr;
            const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &next);
            if (rc != SQLITE_OK) {
                message(w, TokenError, serverErrorFor(sqlite3_errmsg(db)));
                done(w, doneToken, DoneError | DoneMore, 0, 0);
                return false;
            }
            tail = next;
            if (!raw)
                continue;
            Statement stmt(raw);
            ranAny = true;
            ServerError bindError;
            if (!bind(stmt.get(), params, bindError)) {
                message(w, TokenError, bindError);
                done(w, doneToken, DoneError | DoneMore, 0, 0);
                return false;
            }
            const int columnCount = sqlite3_column_count(stmt.get());
            int step = sqlite3_step(stmt.get());
            std::uint64_t rows = 0;
            if (columnCount > 0 && (step == SQLITE_ROW || step == SQLITE_DONE)) {
                std::vector<Column> columns;
                for (int i = 0; i < columnCount; ++i)
                    columns.push_back(describeColumn(stmt.get(), i, step == SQLITE_ROW));
                columnMetadata(w, columns);
                std::size_t lastRow = 0;
                while (step == SQLITE_ROW) {
                    lastRow = w.size();
                    row(w, stmt.get(), columns);
                    ++rows;
                    step = sqlite3_step(stmt.get());
                }
                if (rows > 0 && !m_floodAt && m_state.flooding()) {
                    m_floodAt = w.size();
                    m_floodRow.assign(w.bytes().begin() + static_cast<std::ptrdiff_t>(lastRow), w.bytes().end());
                }
            }
            if (step != SQLITE_DONE) {
                message(w, TokenError, serverErrorFor(sqlite3_errmsg(db)));
                done(w, doneToken, DoneError | DoneMore, 0, 0);
                return false;
            }
            if (columnCount == 0)
                rows = static_cast<std::uint64_t>(sqlite3_changes(db));
            done(w, doneToken, DoneMore | DoneCount, columnCount > 0 ? 0xC1 : 0, rows);
        }
        if (!ranAny)
            done(w, doneToken, DoneMore, 0, 0);
        return true;
    }

    TdsServer::State& m_state;
    int m_fd;
    int m_id;
    std::size_t m_packetSize = DefaultPacketSize;
    std::uint8_t m_packetId = 1;
    bool m_tds72 = true;
    bool m_preloginDone = false;
    std::unique_ptr<TlsSession> m_tls; // once the client began a handshake
    bool m_tlsActive = false;          // the handshake is complete: the socket carries TLS records
    bool m_silent = false;             // logged in under SilentAfterLogin: nothing is answered any more
    std::uint8_t m_clientEncryption = 0xFF;
    std::size_t m_lastDoneStatus = 0;
    std::map<int, Prepared> m_prepared;
    // Under Failure::FloodRows: where the answer's first rows end, and the row repeated there.
    std::optional<std::size_t> m_floodAt;
    Bytes m_floodRow;
};

} // namespace

void TdsServer::State::acceptLoop()
{
    while (!stopping) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) {
            if (stopping)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex);
        const int id = ++connectionCount;
        if (failure == Failure::DropAtAccept || stopping) {
            ::close(fd);
            continue;
        }
        clientFds.insert(fd);
        connectionThreads.emplace_back([this, fd, id] { serve(fd, id); });
    }
}

void TdsServer::State::serve(int fd, int id)
{
    try {
        Connection(*this, fd, id).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tds test server: connection %d: %s\n", id, e.what());
    }
    std::lock_guard lock(mutex);
    clientFds.erase(fd);
    ::close(fd);
}

ServerOptions withTestCertificate(ServerOptions options, Encryption answer)
{
    options.encryption = answer;
    options.tlsCertificateFile = TDS_TLS_FIXTURES "/test-server.pem";
    options.tlsKeyFile = TDS_TLS_FIXTURES "/test-server-key.pem";
    return options;
}

TdsServer::TdsServer(ServerOptions options) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.options = std::move(options);
    if (!s.options.tlsCertificateFile.empty() && !s.options.tlsKeyFile.empty())
        s.tls = std::make_unique<TlsContext>(s.options.tlsCertificateFile, s.options.tlsKeyFile);
    if (sqlite3_open_v2(s.options.sqlitePath.c_str(), &s.database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        const std::string why = s.database ? sqlite3_errmsg(s.database) : "out of memory";
        sqlite3_close(s.database);
        throw std::runtime_error("cannot open " + s.options.sqlitePath + ": " + why);
    }
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) {
        sqlite3_close(s.database);
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string why = std::strerror(errno);
        sqlite3_close(s.database);
        throw std::runtime_error("cannot listen on 127.0.0.1: " + why);
    }
    s.port = ntohs(address.sin_port);
    s.listenFd = listener.release();
    s.acceptThread = std::thread([&s] { s.acceptLoop(); });
}

TdsServer::~TdsServer()
{
    State& s = *m_state;
    s.stopping = true;
    ::shutdown(s.listenFd, SHUT_RDWR);
    s.acceptThread.join();
    ::close(s.listenFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        for (const int fd : s.clientFds)
            ::shutdown(fd, SHUT_RDWR);
        threads = std::move(s.connectionThreads);
    }
    for (auto& t : threads)
        t.join();
    sqlite3_close(s.database);
}

std::uint16_t TdsServer::port() const
{
    return m_state->port;
}

void TdsServer::execute(const std::string& sql)
{
    std::lock_guard lock(m_state->databaseMutex);
    char* error = nullptr;
    if (sqlite3_exec(m_state->database, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "unknown SQLite error";
        sqlite3_free(error);
        throw std::runtime_error(why);
    }
}

void TdsServer::acceptOnly(std::string user, std::string password)
{
    std::lock_guard lock(m_state->mutex);
    m_state->acceptedLogin = std::make_pair(std::move(user), std::move(password));
}

void TdsServer::acceptAnyone()
{
    std::lock_guard lock(m_state->mutex);
    m_state->acceptedLogin.reset();
}

void TdsServer::setFailure(Failure failure)
{
    std::lock_guard lock(m_state->mutex);
    m_state->failure = failure;
}

void TdsServer::injectErrors(std::vector<ServerError> errors)
{
    std::lock_guard lock(m_state->mutex);
    m_state->injected = std::move(errors);
}

std::vector<LoginRecord> TdsServer::logins() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->logins;
}

std::vector<RequestRecord> TdsServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

int TdsServer::connectionCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->connectionCount;
}

int TdsServer::encryptionAttempts() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->encryptionAttempts;
}

void TdsServer::clearRecords()
{
    std::lock_guard lock(m_state->mutex);
    m_state->logins.clear();
    m_state->requests.clear();
}

} // namespace tds_test
