#include "TdsParameters.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace tds_test {

using wire::ProtocolError;
using wire::Reader;

namespace {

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

// Seventeen significant digits are enough to get the same double back from the text; 0.1 becomes
// 0.10000000000000001.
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
    // Copies the sign bit into the unused upper bytes: FE FF reads as 0xFFFE and becomes -2. Eight
    // bytes fill the value already, and shifting by 64 would be undefined.
    if (size < 8 && size > 0 && (p[size - 1] & 0x80))
        v |= ~std::uint64_t{0} << (8 * size);
    return static_cast<std::int64_t>(v);
}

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
        // The nullable types share one type byte for several widths, so the declared length picks
        // the name.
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
        // hex() brings its own 0x, which is cut off here: byte 0x62 gives "type 0x62".
        return "type 0x" + hex(&type, 1).substr(2);
    }
}

// The value's size where the type alone fixes it. npos means that a length follows in the stream,
// which differs from 0, the size of the type that is NULL by itself.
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

// Partially length-prefixed values (varchar(max) and similar): a total length, then chunks up to an
// empty chunk.
std::optional<std::string> readPlp(Reader& r)
{
    const std::uint64_t total = r.u64();
    // All ones marks NULL. Any other total is not used: the zero chunk ends the value, and a zero
    // chunk right away gives an empty string, not NULL.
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

// Fills the bound value first and derives the recorded text from it. Types without a case of their
// own, such as money, dates and uniqueidentifier, are bound as hexadecimal text.
void decodeValue(RpcParameter& p, const std::optional<std::string>& raw)
{
    ParameterRecord& rec = p.record;
    if (!raw) {
        p.value.kind = SqlValue::Kind::Null;
        rec.value.reset();
        return;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(raw->data());
    const std::size_t size = raw->size();
    switch (rec.type) {
    case 0x30:
        p.value.kind = SqlValue::Kind::Integer;
        p.value.integer = data[0];
        break;
    case 0x32:
    case 0x68:
        p.value.kind = SqlValue::Kind::Integer;
        p.value.integer = size > 0 && data[0] ? 1 : 0;
        break;
    case 0x34:
    case 0x38:
    case 0x7F:
    case 0x26:
        p.value.kind = SqlValue::Kind::Integer;
        // A single byte is a tinyint, which is unsigned: 0xFF is 255, not -1.
        p.value.integer = size == 1 ? data[0] : littleEndianSigned(data, size);
        break;
    case 0x3B:
    case 0x3E:
    case 0x6D:
        p.value.kind = SqlValue::Kind::Real;
        if (size == 4) {
            float f = 0;
            // The bytes are copied as they arrive, which relies on a little-endian host.
            std::memcpy(&f, data, 4);
            p.value.real = f;
        } else if (size == 8) {
            std::memcpy(&p.value.real, data, 8);
        }
        break;
    case 0xA7:
    case 0xAF:
    case 0x23:
        p.value.kind = SqlValue::Kind::Text;
        p.value.bytes = wire::cp949ToUtf8(*raw);
        break;
    case 0xE7:
    case 0xEF:
    case 0x63:
        p.value.kind = SqlValue::Kind::Text;
        p.value.bytes = wire::utf16leToUtf8(data, size);
        break;
    case 0xA5:
    case 0xAD:
    case 0x22:
        p.value.kind = SqlValue::Kind::Blob;
        p.value.bytes = *raw;
        break;
    case 0x6A:
    case 0x6C: {
        p.value.kind = SqlValue::Kind::Text;
        // A sign byte, zero for negative, comes before a little-endian magnitude. Up to 8
        // magnitude bytes fit the integer; longer ones are kept as hexadecimal.
        if (size >= 1 && size <= 9) {
            std::uint64_t magnitude =
                static_cast<std::uint64_t>(littleEndianSigned(data + 1, 8 < size - 1 ? 8 : size - 1));
            // Undoes the sign extension, as the magnitude is unsigned: FF FF FF FF must give
            // 4294967295, not -1. With 8 bytes nothing was extended, and the shift by 64 would be
            // undefined.
            if (size - 1 < 8)
                magnitude &= (std::uint64_t{1} << (8 * (size - 1))) - 1;
            p.value.bytes = (data[0] ? "" : "-") + std::to_string(magnitude);
        } else {
            p.value.bytes = hex(data, size);
        }
        break;
    }
    default:
        p.value.kind = SqlValue::Kind::Text;
        p.value.bytes = hex(data, size);
        break;
    }
    // The record is text for every kind. A blob is shown in hexadecimal while SQLite gets the raw
    // bytes; NULL has returned above.
    switch (p.value.kind) {
    case SqlValue::Kind::Integer:
        rec.value = std::to_string(p.value.integer);
        break;
    case SqlValue::Kind::Real:
        rec.value = formatReal(p.value.real);
        break;
    case SqlValue::Kind::Blob:
        rec.value = hex(data, size);
        break;
    default:
        rec.value = p.value.bytes;
        break;
    }
}

} // namespace

// Reads in wire order: name, status, type, the type's details, then the value. raw stays empty for
// NULL.
RpcParameter readParameter(Reader& r)
{
    RpcParameter p;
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
        // Taking 0 bytes gave an empty string, which would count as a value and not as NULL.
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
            // For these types a length of 0 is NULL, as they have no empty value.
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
            // Only the character types carry a collation; skipping it for binary would eat into
            // the value.
            if (rec.type != 0xA5 && rec.type != 0xAD)
                r.skip(5); // collation
            // A declared length of 0xFFFF announces the chunked form, which has no 16-bit length
            // before it.
            if (rec.maxLength == 0xFFFF) {
                raw = readPlp(r);
            } else {
                const std::uint16_t len = r.u16();
                // Here 0xFFFF is NULL, while a length of 0 is an empty string and must stay
                // distinct from it.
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
            // The same distinction with a 32-bit length: all ones is NULL, 0 is empty.
            if (len != 0xFFFFFFFFu)
                raw = takeString(len);
            break;
        }
        default:
            throw ProtocolError("unsupported parameter type " + typeName(rec.type, 0));
        }
    }
    // Has to wait until the declared length is known, since names such as bigint depend on it.
    rec.typeName = typeName(rec.type, rec.maxLength);
    decodeValue(p, raw);
    return p;
}

} // namespace tds_test
