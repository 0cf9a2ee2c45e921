#include "update/Version.h"

#include "platform/CodePage949.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace update {

namespace {

// A version's numeric fields, or nothing when it is not a numeric version.
std::optional<std::vector<std::uint64_t>> numericFields(std::string_view version)
{
    if (version.empty())
        return std::nullopt;
    std::vector<std::uint64_t> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(version.find('.', start), version.size());
        const std::string_view field = version.substr(start, end - start);
        // Ten digits hold any 32-bit field and cannot overflow.
        if (field.empty() || field.size() > 10 ||
            !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        fields.push_back(std::stoull(std::string(field)));
        if (end == version.size())
            return fields;
        start = end + 1;
    }
}

} // namespace

Version Version::fromText(const QString& text)
{
    return Version(platform::toCp949(text));
}

QString Version::text() const
{
    return platform::fromCp949(m_bytes);
}

std::optional<std::strong_ordering> Version::numericOrder(const Version& other) const
{
    auto leftFields = numericFields(m_bytes);
    auto rightFields = numericFields(other.m_bytes);
    if (!leftFields || !rightFields)
        return std::nullopt;
    // A field left out counts as 0, so "2.1" equals "2.1.0.0".
    const std::size_t fields = std::max(leftFields->size(), rightFields->size());
    leftFields->resize(fields, 0);
    rightFields->resize(fields, 0);
    return *leftFields <=> *rightFields;
}

} // namespace update
