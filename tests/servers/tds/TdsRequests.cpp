/*
 * Turns the payload of a batch, RPC or attention into a record, and for the first two also into a
 * run on SQLite and a token reply. A batch and each call of an RPC are recorded before the control
 * is asked whether to drop the connection, so a dropped request still shows up in the records. An
 * RPC message is split into calls, which append their replies to one shared TokenWriter. Prepared
 * statements belong to one handler, and so to one connection: sp_prepexec and sp_prepare store
 * them in m_prepared, sp_execute looks them up and sp_unprepare erases them.
 */
#include "TdsRequests.h"

#include "LoginProcedure.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tds_test {

using wire::Bytes;
using wire::equalsNoCase;
using wire::ProtocolError;
using wire::Reader;

namespace {

// The word must be given in upper case, since only the text is folded. Whitespace has to follow
// it: " set LOCK_TIMEOUT 2000" matches SET, while "SETTINGS x" and a bare "SET" do not.
bool startsWithWord(std::string_view text, std::string_view word)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    text.remove_prefix(i);
    // Also keeps the look at text[word.size()] below within range.
    if (text.size() <= word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(text[k])) != word[k])
            return false;
    return std::isspace(static_cast<unsigned char>(text[word.size()])) != 0;
}

// "@P1 varchar(8000), @P2 decimal(10,2)" -> {"@P1", "@P2"}
std::vector<std::string> definedNames(const std::string& definitions)
{
    std::vector<std::string> names;
    // A comma inside parentheses, as in decimal(10,2), has depth 1 and does not start a new
    // definition.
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
            // Any further '@' is ignored until the next top-level comma, so a definition gives at
            // most one name.
            atStart = false;
        }
    }
    return names;
}

void skipAllHeaders(Reader& r, bool tds72)
{
    if (!tds72)
        return;
    // From TDS 7.2 on, a request starts with this block. The total counts its own four bytes,
    // hence the lower bound of 4.
    const std::uint32_t total = r.u32();
    if (total < 4)
        throw ProtocolError("ALL_HEADERS shorter than itself");
    r.seek(total);
}

// Maps the numeric form of a call to a name, so that call() has just one form to compare. An
// unlisted id gets a readable name such as "procedure id 14".
std::string procedureName(std::uint16_t id)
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

// A missing parameter and a NULL one both give an empty string.
std::string textOf(const std::vector<RpcParameter>& params, std::size_t i)
{
    return i < params.size() && params[i].record.value ? *params[i].record.value : std::string();
}

} // namespace

// Records the batch without running or answering it.
std::string RequestHandler::recordBatch(const Bytes& payload, bool tds72)
{
    Reader r(payload.data(), payload.size());
    skipAllHeaders(r, tds72);
    RequestRecord rec;
    rec.kind = RequestRecord::Kind::Batch;
    rec.connection = m_connection;
    rec.text = wire::utf16leToUtf8(payload.data() + r.position(), r.remaining());
    // Copied first, because the record is moved away on the next line.
    std::string text = rec.text;
    m_control.record(std::move(rec));
    return text;
}

std::optional<TokenWriter> RequestHandler::batch(const Bytes& payload, bool tds72)
{
    const std::string text = recordBatch(payload, tds72);
    if (m_control.takeDropOnQuery())
        return std::nullopt;

    TokenWriter w(tds72, m_serverName);
    // Session settings mean nothing to SQLite, so the server just acknowledges them.
    if (startsWithWord(text, "SET")) {
        // Tested before takeInjected, so a SET leaves the injected errors in place for the next
        // query.
        w.done(TokenDone, DoneFinal, 0, 0);
    } else if (auto errors = m_control.takeInjected(); !errors.empty()) {
        for (const auto& e : errors)
            w.error(e);
        w.done(TokenDone, DoneError, 0, 0);
    } else {
        // A batch carries no parameters, so every lookup finds nothing.
        const auto noParameters = [](const std::string&) -> const SqlValue* { return nullptr; };
        w.results(m_database.run(text, noParameters), TokenDone);
        w.clearMoreOnLastDone();
    }
    return w;
}

// One message may hold several calls. If one of them drops the connection, the replies already
// collected for the earlier ones are discarded with the writer.
std::optional<TokenWriter> RequestHandler::rpc(const Bytes& payload, bool tds72)
{
    Reader r(payload.data(), payload.size());
    skipAllHeaders(r, tds72);
    TokenWriter w(tds72, m_serverName);
    while (!r.atEnd()) {
        const std::uint16_t nameLength = r.u16();
        std::string name;
        // A length of 0xFFFF announces a procedure id instead of a name. Otherwise the length
        // counts UTF-16 units: 13 for sp_executesql, which takes 26 bytes.
        if (nameLength == 0xFFFF) {
            name = procedureName(r.u16());
        } else {
            name = wire::utf16leToUtf8(r.take(nameLength * 2u), nameLength * 2u);
        }
        r.u16(); // option flags
        std::vector<RpcParameter> params;
        while (!r.atEnd() && r.peek() != 0x80 && r.peek() != 0xFF && r.peek() != 0xFE)
            params.push_back(readParameter(r));
        if (!r.atEnd())
            r.u8(); // separator before the next RPC
        // Checked after the separator is consumed, so the last call is known as such even when a
        // separator ends the message.
        if (!call(w, name, std::move(params), r.atEnd()))
            return std::nullopt;
    }
    return w;
}

bool RequestHandler::call(TokenWriter& w, const std::string& name, std::vector<RpcParameter> params, bool last)
{
    RequestRecord rec;
    rec.kind = RequestRecord::Kind::Rpc;
    rec.connection = m_connection;
    rec.procedure = name;
    std::size_t first = 0; // The index of the statement's own first parameter.
    bool runs = true;      // True when the procedure executes a statement.
    bool returnsHandle = false;
    bool checksLogin = false;
    // Kept until the request has been recorded, so that failing calls appear in the records too.
    std::optional<ServerError> failure;

    if (equalsNoCase(name, "sp_executesql")) {
        // The statement comes first, then the definitions, then the values.
        rec.text = textOf(params, 0);
        rec.parameterDefinitions = textOf(params, 1);
        first = 2;
    } else if (equalsNoCase(name, "sp_prepexec") || equalsNoCase(name, "sp_prepare")) {
        // Parameter 0 is the handle that goes back to the client, so the definitions and the
        // statement sit one place later, in the opposite order.
        rec.parameterDefinitions = textOf(params, 1);
        rec.text = textOf(params, 2);
        first = 3;
        returnsHandle = true;
        runs = equalsNoCase(name, "sp_prepexec");
        rec.handle = m_control.newPreparedHandle();
        m_prepared[rec.handle] = {rec.text, rec.parameterDefinitions};
        // sp_prepare has no values to bind, so nothing is recorded as a parameter of the
        // statement.
        if (!runs)
            first = params.size();
    } else if (equalsNoCase(name, "sp_execute") || equalsNoCase(name, "sp_unprepare")) {
        // A missing or NULL handle is looked up as 0.
        rec.handle = params.empty() || !params[0].record.value ? 0 : static_cast<int>(params[0].value.integer);
        first = 1;
        const auto found = m_prepared.find(rec.handle);
        if (found == m_prepared.end()) {
            failure = ServerError{
                8179, 4, 16, "Could not find prepared statement with handle " + std::to_string(rec.handle) + ".",
                name, 1};
        } else {
            // Copied before the erase below, so the record of an sp_unprepare still shows the
            // statement it released.
            rec.text = found->second.statement;
            rec.parameterDefinitions = found->second.definitions;
        }
        if (equalsNoCase(name, "sp_unprepare")) {
            runs = false;
            if (found != m_prepared.end())
                m_prepared.erase(found);
        }
    } else if (isLoginProcedure(name)) {
        checksLogin = true;
        runs = false;
    } else {
        failure = ServerError{2812, 62, 16, "Could not find stored procedure '" + name + "'.", "", 1};
        runs = false;
    }
    for (std::size_t i = first; i < params.size(); ++i)
        rec.parameters.push_back(params[i].record);
    // These copies are needed after the record has been moved away.
    const std::string statement = rec.text;
    const std::string definitions = rec.parameterDefinitions;
    const int handle = rec.handle;
    m_control.record(std::move(rec));
    if (m_control.takeDropOnQuery())
        return false;

    bool ok = true;
    if (failure) {
        w.error(*failure);
        ok = false;
    } else if (checksLogin) {
        ok = w.results({checkLogin(m_database, params)}, TokenDoneInProc);
    } else if (runs || returnsHandle) {
        // sp_prepare takes injected errors although it runs nothing. sp_unprepare and the login
        // procedure leave them for a later request.
        if (auto errors = m_control.takeInjected(); !errors.empty()) {
            for (const auto& e : errors)
                w.error(e);
            ok = false;
        } else if (runs) {
            // The min keeps the iterator in range when the client sent too few parameters: with
            // two for sp_prepexec, first is 3 and own stays empty.
            std::vector<RpcParameter> own(params.begin() + static_cast<std::ptrdiff_t>(std::min(first, params.size())),
                                          params.end());
            // Clients may send the values unnamed, in the order of the definitions.
            const auto names = definedNames(definitions);
            for (std::size_t i = 0; i < own.size() && i < names.size(); ++i)
                if (own[i].record.name.empty())
                    own[i].record.name = names[i];
            const auto valueNamed = [&own](const std::string& parameter) -> const SqlValue* {
                // The pointer leads into own, which outlives the run. If a name occurs twice the
                // last one wins, and an unknown name gives null.
                const SqlValue* found = nullptr;
                for (const auto& p : own)
                    if (equalsNoCase(p.record.name, parameter))
                        found = &p.value;
                return found;
            };
            ok = w.results(m_database.run(statement, valueNamed), TokenDoneInProc);
        }
    }
    w.returnStatus(ok ? 0 : 1);
    // The handle goes out only on success, under the name the client gave its first parameter.
    if (returnsHandle && ok)
        w.returnValue(params.empty() ? std::string() : params[0].record.name, static_cast<std::uint32_t>(handle));
    // DoneMore tells the client that the reply to another call follows in the same message.
    w.done(TokenDoneProc, static_cast<std::uint16_t>((ok ? DoneFinal : DoneError) | (last ? 0 : DoneMore)), 0, 0);
    return true;
}

void RequestHandler::recordAttention()
{
    RequestRecord rec;
    rec.kind = RequestRecord::Kind::Attention;
    rec.connection = m_connection;
    m_control.record(std::move(rec));
}

} // namespace tds_test
