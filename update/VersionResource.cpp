#include "update/VersionResource.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace update {
namespace {

// Layout of the PE format as published; offsets are from the start of each structure.
constexpr std::uint64_t kDosNewHeaderField = 0x3c;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint32_t kDataDirectoryPe32 = 96;
constexpr std::uint32_t kDataDirectoryPe32Plus = 112;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint16_t kResourceTypeVersion = 16;
constexpr std::uint16_t kVersionResourceName = 1;
constexpr std::uint32_t kResourceSubdirectory = 0x80000000u;
constexpr std::size_t kResourceDirectorySize = 16;
constexpr std::size_t kResourceEntrySize = 8;
constexpr std::size_t kResourceDataEntrySize = 16;
constexpr std::size_t kBlockHeaderSize = 6;

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bounded random access to an open file: a read either gets all it asked for or fails.
class InputFile final
{
public:
    explicit InputFile(QFile& file)
        : m_file(file), m_size(file.isOpen() ? std::uint64_t(std::max<qint64>(file.size(), 0)) : 0)
    {
    }

    bool isOpen() const { return m_file.isOpen(); }
    std::uint64_t size() const { return m_size; }

    // From now on only these bytes are read, as if they were the whole file.
    void narrow(std::uint64_t offset, std::uint64_t size)
    {
        m_start += offset;
        m_size = size;
    }

    bool read(std::uint64_t offset, unsigned char* out, std::size_t count)
    {
        if (!isOpen() || offset > m_size || count > m_size - offset)
            return false;
        if (!m_file.seek(static_cast<qint64>(m_start + offset)))
            return false;
        // The file may have shrunk since we measured it.
        return m_file.read(reinterpret_cast<char*>(out), static_cast<qint64>(count)) == static_cast<qint64>(count);
    }

private:
    QFile& m_file;
    std::uint64_t m_start = 0;
    std::uint64_t m_size = 0;
};

// Opening a FIFO or a device would block or read forever; executables are regular files.
bool openRegularFile(QFile& file)
{
    return QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

struct Section
{
    std::uint32_t virtualAddress = 0;
    std::uint32_t mappedSize = 0; // bytes of the image backed by the file
    std::uint32_t rawOffset = 0;

    bool contains(std::uint64_t rva) const { return rva >= virtualAddress && rva - virtualAddress < mappedSize; }
};

struct Image
{
    std::uint32_t resourceRva = 0; // 0 when there are no resources to read
    std::vector<Section> sections;

    const Section* sectionOf(std::uint64_t rva) const
    {
        for (const Section& section : sections)
            if (section.contains(rva))
                return &section;
        return nullptr;
    }
};

// The resource directory's RVA from the optional header, or 0 when the image has none the system
// would read.
std::uint32_t readResourceRva(InputFile& file, std::uint64_t optionalOffset, std::uint32_t optionalSize,
                              std::uint32_t directories)
{
    // NumberOfRvaAndSizes sits just before the directories; every field must lie inside the
    // optional header the file declares.
    const std::uint32_t resourceEntry = directories + kResourceDirectoryIndex * 8;
    if (optionalSize < resourceEntry + 8)
        return 0;
    std::array<unsigned char, 4> directoryCount{};
    std::array<unsigned char, 8> resourceDirectory{};
    if (!file.read(optionalOffset + directories - 4, directoryCount.data(), directoryCount.size()) ||
        !file.read(optionalOffset + resourceEntry, resourceDirectory.data(), resourceDirectory.size()))
        return 0;
    if (le32(directoryCount.data()) <= kResourceDirectoryIndex)
        return 0;
    // The size is not trusted beyond this check. Like the system, we refuse a size too small for
    // the root's header.
    if (le32(resourceDirectory.data() + 4) < kResourceDirectorySize)
        return 0;
    return le32(resourceDirectory.data());
}

// Reads the headers and section table. Fails unless every section's raw data lies within the file: a
// cut-short executable has no version. The system agrees for a cut in the resource section, and an
// image cut anywhere else would not load, so we do not pick versions out of the remains.
std::optional<Image> readImage(InputFile& file)
{
    std::array<unsigned char, 4> word{};
    if (!file.read(0, word.data(), 2) || word[0] != 'M' || word[1] != 'Z')
        return std::nullopt;
    if (!file.read(kDosNewHeaderField, word.data(), 4))
        return std::nullopt;
    const std::uint64_t peOffset = le32(word.data());

    std::array<unsigned char, 4 + kFileHeaderSize> pe{};
    if (!file.read(peOffset, pe.data(), pe.size()) || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
        return std::nullopt;
    const unsigned char* fileHeader = pe.data() + 4;
    const std::size_t sectionCount = le16(fileHeader + 2);
    const std::uint32_t optionalSize = le16(fileHeader + 16);
    const std::uint64_t optionalOffset = peOffset + pe.size();

    if (!file.read(optionalOffset, word.data(), 2))
        return std::nullopt;
    const std::uint16_t magic = le16(word.data());
    std::uint32_t directories = 0;
    if (magic == kMagicPe32)
        directories = kDataDirectoryPe32;
    else if (magic == kMagicPe32Plus)
        directories = kDataDirectoryPe32Plus;
    else
        return std::nullopt;
    // An image has at least the fields in front of the data directories, but the number of
    // directories is up to the image.
    if (optionalSize < directories)
        return std::nullopt;

    Image image;
    image.resourceRva = readResourceRva(file, optionalOffset, optionalSize, directories);

    // At most 65535 sections, so this stays a small allocation, made only once the file has the room.
    const std::uint64_t tableOffset = optionalOffset + optionalSize;
    const std::size_t tableSize = sectionCount * kSectionHeaderSize;
    if (sectionCount == 0 || tableOffset > file.size() || tableSize > file.size() - tableOffset)
        return std::nullopt;
    std::vector<unsigned char> table(tableSize);
    if (!file.read(tableOffset, table.data(), table.size()))
        return std::nullopt;

    image.sections.reserve(sectionCount);
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const unsigned char* header = table.data() + i * kSectionHeaderSize;
        const std::uint32_t virtualSize = le32(header + 8);
        const std::uint32_t rawSize = le32(header + 16);
        Section section;
        section.virtualAddress = le32(header + 12);
        section.rawOffset = le32(header + 20);
        // Raw data past VirtualSize is file alignment padding, not part of the image.
        section.mappedSize = virtualSize == 0 ? rawSize : std::min(virtualSize, rawSize);
        if (rawSize != 0 && std::uint64_t{section.rawOffset} + rawSize > file.size())
            return std::nullopt;
        image.sections.push_back(section);
    }
    return image;
}

// Reads within one section only, addressed relative to the resource directory's root.
class ResourceSection final
{
public:
    ResourceSection(InputFile& file, const Section& section, std::uint32_t rootRva)
        : m_file(file), m_rootOffset(std::uint64_t{section.rawOffset} + (rootRva - section.virtualAddress)),
          m_length(std::uint64_t{section.virtualAddress} + section.mappedSize - rootRva)
    {
    }

    bool holds(std::uint64_t offset, std::uint64_t count) const
    {
        return offset <= m_length && count <= m_length - offset;
    }

    bool read(std::uint64_t offset, unsigned char* out, std::size_t count)
    {
        return holds(offset, count) && m_file.read(m_rootOffset + offset, out, count);
    }

private:
    InputFile& m_file;
    std::uint64_t m_rootOffset;
    std::uint64_t m_length;
};

// One level of the resource tree: its entries, named ones first, then numeric IDs in ascending order.
// Every entry the counts claim must lie within the section, or the level is unreadable.
class ResourceDirectory final
{
public:
    static std::optional<ResourceDirectory> read(ResourceSection& resources, std::uint32_t offset)
    {
        std::array<unsigned char, kResourceDirectorySize> header{};
        if (!resources.read(offset, header.data(), header.size()))
            return std::nullopt;
        ResourceDirectory directory;
        directory.m_named = le16(header.data() + 12);
        const std::size_t count = directory.m_named + std::size_t{le16(header.data() + 14)};
        // At most 1 MiB, and only once the section has been checked to hold it.
        const std::uint64_t entries = std::uint64_t{offset} + kResourceDirectorySize;
        if (!resources.holds(entries, count * kResourceEntrySize))
            return std::nullopt;
        directory.m_entries.resize(count * kResourceEntrySize);
        if (!resources.read(entries, directory.m_entries.data(), directory.m_entries.size()))
            return std::nullopt;
        return directory;
    }

    // The entry with the given ID, found as the system finds it: by halving the ID entries, so an
    // entry out of order is missed. An entry with the ID but of the wrong kind (data or subdirectory)
    // ends the search unmatched.
    std::optional<std::uint32_t> find(std::uint16_t id, bool subdirectory) const
    {
        std::size_t low = m_named;
        std::size_t high = count();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            // Only the low word is the ID, as the system compares it.
            const std::uint16_t found = le16(entry(middle));
            if (found == id) {
                const std::uint32_t target = le32(entry(middle) + 4);
                if (isSubdirectory(target) != subdirectory)
                    return std::nullopt;
                return target & ~kResourceSubdirectory;
            }
            if (found > id)
                high = middle;
            else
                low = middle + 1;
        }
        return std::nullopt;
    }

    // The first entry of the given kind, named or not.
    std::optional<std::uint32_t> first(bool subdirectory) const
    {
        for (std::size_t i = 0; i < count(); ++i) {
            const std::uint32_t target = le32(entry(i) + 4);
            if (isSubdirectory(target) == subdirectory)
                return target & ~kResourceSubdirectory;
        }
        return std::nullopt;
    }

private:
    static bool isSubdirectory(std::uint32_t target) { return (target & kResourceSubdirectory) != 0; }
    std::size_t count() const { return m_entries.size() / kResourceEntrySize; }
    const unsigned char* entry(std::size_t i) const { return m_entries.data() + i * kResourceEntrySize; }

    std::vector<unsigned char> m_entries;
    std::size_t m_named = 0;
};

// Reads the subdirectory under the given ID.
std::optional<ResourceDirectory> enter(ResourceSection& resources, const ResourceDirectory& parent, std::uint16_t id)
{
    const std::optional<std::uint32_t> offset = parent.find(id, true);
    return offset ? ResourceDirectory::read(resources, *offset) : std::nullopt;
}

// The languages a Korean system tries for a resource asked for without one: neutral, the user's and
// the system's (Korean, then Korean of no particular region), then US English. Failing those, the
// first language there is.
constexpr std::array<std::uint16_t, 4> kLanguages = {0x0000, 0x0412, 0x0012, 0x0409};

// Finds the version block's bytes: type 16, name 1, then the language as above. The walk has
// exactly three steps, so a directory that points back at itself cannot make it loop.
std::optional<std::vector<unsigned char>> readVersionBlock(InputFile& file, const Image& image)
{
    const Section* section = image.resourceRva == 0 ? nullptr : image.sectionOf(image.resourceRva);
    if (!section)
        return std::nullopt;
    ResourceSection resources(file, *section, image.resourceRva);

    const std::optional<ResourceDirectory> types = ResourceDirectory::read(resources, 0);
    const std::optional<ResourceDirectory> names =
        types ? enter(resources, *types, kResourceTypeVersion) : std::nullopt;
    const std::optional<ResourceDirectory> languages =
        names ? enter(resources, *names, kVersionResourceName) : std::nullopt;
    if (!languages)
        return std::nullopt;
    std::optional<std::uint32_t> data;
    for (const std::uint16_t language : kLanguages) {
        if ((data = languages->find(language, false)))
            break;
    }
    if (!data && !(data = languages->first(false)))
        return std::nullopt;

    std::array<unsigned char, kResourceDataEntrySize> dataEntry{};
    if (!resources.read(*data, dataEntry.data(), dataEntry.size()))
        return std::nullopt;
    const std::uint32_t dataRva = le32(dataEntry.data());
    const std::uint32_t dataSize = le32(dataEntry.data() + 4);

    // The data entry holds an RVA, so the bytes may lie in any section; they must lie wholly in one.
    const Section* dataSection = image.sectionOf(dataRva);
    if (!dataSection || dataSize < kBlockHeaderSize ||
        dataSize > std::uint64_t{dataSection->virtualAddress} + dataSection->mappedSize - dataRva)
        return std::nullopt;
    const std::uint64_t dataOffset = std::uint64_t{dataSection->rawOffset} + (dataRva - dataSection->virtualAddress);

    std::array<unsigned char, 2> header{};
    if (!file.read(dataOffset, header.data(), header.size()))
        return std::nullopt;
    // The tree is as long as its root's 16-bit wLength, whatever size the resource claims; a tree
    // longer than its resource is cut short.
    const std::size_t length = le16(header.data());
    if (length < kBlockHeaderSize || length > dataSize)
        return std::nullopt;
    std::vector<unsigned char> block(length);
    if (!file.read(dataOffset, block.data(), block.size()))
        return std::nullopt;
    return block;
}

std::size_t align4(std::size_t offset)
{
    return (offset + 3) & ~std::size_t{3};
}

// One node of the version tree: wLength, wValueLength, wType, a zero-terminated UTF-16 key, then
// value and children, each starting on a 32-bit boundary counted from the start of the tree.
struct VersionNode
{
    std::size_t end = 0;
    std::size_t keyBegin = 0;
    std::size_t keyUnits = 0;
    std::size_t valueBegin = 0;
    std::size_t valueLength = 0; // wValueLength, in UTF-16 units for a text and in bytes otherwise
    bool text = false;
    std::size_t childrenBegin = 0;
};

std::optional<VersionNode> parseNode(const std::vector<unsigned char>& tree, std::size_t at, std::size_t limit)
{
    if (at > limit || limit - at < kBlockHeaderSize)
        return std::nullopt;
    const std::size_t length = le16(tree.data() + at);
    if (length < kBlockHeaderSize || length > limit - at)
        return std::nullopt;
    VersionNode node;
    node.end = at + length;
    node.keyBegin = at + kBlockHeaderSize;

    std::size_t p = node.keyBegin;
    while (true) {
        if (node.end - p < 2)
            return std::nullopt; // key without its terminating zero
        if (le16(tree.data() + p) == 0)
            break;
        p += 2;
    }
    node.keyUnits = (p - node.keyBegin) / 2;

    node.valueLength = le16(tree.data() + at + 2);
    // wType is 1 for text and 0 for binary; the system takes any other value for text as well.
    node.text = le16(tree.data() + at + 4) != 0;
    // Either kind of value may be missing at the end of the block, so the offsets stop at its end.
    node.valueBegin = std::min(align4(p + 2), node.end);
    const std::size_t valueBytes = node.text ? node.valueLength * 2 : node.valueLength;
    node.childrenBegin = std::min(align4(node.valueBegin + valueBytes), node.end);
    return node;
}

char16_t foldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool keyEquals(const std::vector<unsigned char>& tree, const VersionNode& node, QStringView name)
{
    if (node.keyUnits != std::size_t(name.size()))
        return false;
    for (std::size_t i = 0; i < node.keyUnits; ++i) {
        const auto unit = static_cast<char16_t>(le16(tree.data() + node.keyBegin + 2 * i));
        if (foldAscii(unit) != foldAscii(name[qsizetype(i)].unicode()))
            return false;
    }
    return true;
}

// The first child with the given key. A child that does not fit its parent makes the whole tree
// unreadable; trailing bytes too short to hold a header are padding.
enum class Search { Found, Missing, Malformed };

Search findChild(const std::vector<unsigned char>& tree, const VersionNode& parent, QStringView name,
                 VersionNode& child)
{
    std::size_t at = parent.childrenBegin;
    while (at < parent.end && parent.end - at >= kBlockHeaderSize) {
        const std::optional<VersionNode> node = parseNode(tree, at, parent.end);
        if (!node)
            return Search::Malformed;
        if (keyEquals(tree, *node, name)) {
            child = *node;
            return Search::Found;
        }
        // parseNode guarantees at least one header's worth of progress.
        at = align4(node->end);
    }
    return Search::Missing;
}

// The text is the value's wValueLength units up to the first zero. The system fails to convert units
// that run past the version information, and hands out a binary value unconverted, so we treat
// neither as a text. We also stop at the entry's end, which the system's reader would run past. Each
// unpaired surrogate becomes U+FFFD.
std::string valueText(const std::vector<unsigned char>& tree, const VersionNode& node)
{
    if (!node.text || node.valueBegin + 2 * node.valueLength > tree.size())
        return std::string();
    const std::size_t valueEnd = std::min(node.end, node.valueBegin + 2 * node.valueLength);
    QString units;
    for (std::size_t p = node.valueBegin; valueEnd - p >= 2; p += 2) {
        const auto unit = static_cast<char16_t>(le16(tree.data() + p));
        if (unit == 0)
            break;
        units += QChar(unit);
    }
    // The encoder is stateless, so a high surrogate at the end counts as unpaired rather than as
    // the start of more to come.
    QStringEncoder toUtf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray text = toUtf8(units);
    return text.toStdString();
}

// Names come as UTF-8; each byte of a malformed sequence becomes U+FFFD and so matches no real key. A
// byte order mark is a character like any other.
QString keyFromUtf8(std::string_view text)
{
    QStringDecoder toUtf16(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return toUtf16(QByteArrayView(text.data(), qsizetype(text.size())));
}

#ifndef _WIN32
std::uint64_t le64(const unsigned char* p)
{
    return le32(p) | (std::uint64_t{le32(p + 4)} << 32);
}

// Layout of the ELF format as published, little-endian only; offsets are from the start of each
// structure, for 32-bit and 64-bit files.
constexpr std::size_t kElfIdentSize = 16;
constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfLittleEndian = 1;
constexpr std::uint32_t kElfNoBits = 8; // SHT_NOBITS: a section without bytes in the file

struct ElfLayout
{
    std::size_t headerSize, tableOffsetField, entrySizeField, sectionSize, offsetField, sizeField;
    bool wide;
};
constexpr ElfLayout kElf32{52, 0x20, 0x2e, 40, 0x10, 0x14, false};
constexpr ElfLayout kElf64{64, 0x28, 0x3a, 64, 0x18, 0x20, true};

// An ELF file's identification and the whole header of its class, in either byte order.
struct ElfHeader
{
    std::array<unsigned char, 64> bytes{};
    const ElfLayout* layout = nullptr;

    bool littleEndian() const { return bytes[5] == kElfLittleEndian; }
};

std::optional<ElfHeader> readElfHeader(InputFile& file)
{
    ElfHeader header;
    unsigned char* bytes = header.bytes.data();
    if (!file.read(0, bytes, kElfIdentSize) || bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' ||
        bytes[3] != 'F')
        return std::nullopt;
    if (bytes[4] != kElfClass32 && bytes[4] != kElfClass64)
        return std::nullopt;
    header.layout = bytes[4] == kElfClass64 ? &kElf64 : &kElf32;
    if (!file.read(0, bytes, header.layout->headerSize))
        return std::nullopt;
    return header;
}

// Narrows file to the bytes of the section named name in an ELF file, when it has one. Anything else
// is left as it is. Section counts and indexes past 16 bits, which need extended numbering, are
// not followed, so such a file has no such section for us.
void narrowToElfSection(InputFile& file, std::string_view name)
{
    const std::optional<ElfHeader> elf = readElfHeader(file);
    if (!elf || !elf->littleEndian())
        return;
    const ElfLayout& layout = *elf->layout;
    const unsigned char* header = elf->bytes.data();
    const auto field = [&layout](const unsigned char* p) { return layout.wide ? le64(p) : le32(p); };
    const std::uint64_t tableOffset = field(header + layout.tableOffsetField);
    const std::size_t entrySize = le16(header + layout.entrySizeField);
    const std::size_t count = le16(header + layout.entrySizeField + 2);
    const std::size_t namesIndex = le16(header + layout.entrySizeField + 4);
    // At most 65535 entries of 64 bytes, read only once the file has the room.
    if (entrySize != layout.sectionSize || namesIndex >= count || tableOffset > file.size() ||
        count * entrySize > file.size() - tableOffset)
        return;
    std::vector<unsigned char> table(count * entrySize);
    if (!file.read(tableOffset, table.data(), table.size()))
        return;

    struct Bytes
    {
        std::uint64_t offset, size;
    };
    const auto bytesOf = [&](std::size_t index) -> std::optional<Bytes> {
        const unsigned char* entry = table.data() + index * entrySize;
        const Bytes bytes{field(entry + layout.offsetField), field(entry + layout.sizeField)};
        if (le32(entry + 4) == kElfNoBits || bytes.offset > file.size() || bytes.size > file.size() - bytes.offset)
            return std::nullopt;
        return bytes;
    };
    const std::optional<Bytes> names = bytesOf(namesIndex);
    if (!names)
        return;
    // The name with its terminating zero.
    std::vector<unsigned char> found(name.size() + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t nameOffset = le32(table.data() + i * entrySize);
        if (nameOffset > names->size || found.size() > names->size - nameOffset ||
            !file.read(names->offset + nameOffset, found.data(), found.size()))
            continue;
        if (found.back() != 0 || std::string_view(reinterpret_cast<const char*>(found.data()), name.size()) != name)
            continue;
        if (const std::optional<Bytes> section = bytesOf(i))
            file.narrow(section->offset, section->size);
        return;
    }
}
#endif

// Whether read finds its headers in the regular file at path.
template <typename Read> bool hasHeaders(const QString& path, Read read)
{
    QFile file(path);
    if (!openRegularFile(file))
        return false;
    InputFile input(file);
    return read(input).has_value();
}

} // namespace

bool isWindowsExecutable(const QString& path)
{
    return hasHeaders(path, readImage);
}

bool isWindowsExecutable(QFile& file)
{
    InputFile input(file);
    return readImage(input).has_value();
}

#ifndef _WIN32
bool isElfProgram(const QString& path)
{
    return hasHeaders(path, readElfHeader);
}

bool isElfProgram(QFile& file)
{
    InputFile input(file);
    return readElfHeader(input).has_value();
}
#endif

std::optional<std::string> readVersionString(const QString& path, std::string_view block, std::string_view name)
{
    QFile file(path);
    if (!openRegularFile(file))
        return std::nullopt;
    return readVersionString(file, block, name);
}

std::optional<std::string> readVersionString(QFile& file, std::string_view block, std::string_view name)
{
    InputFile input(file);
    if (!input.isOpen())
        return std::nullopt;
#ifndef _WIN32
    narrowToElfSection(input, kElfVersionSection);
#endif
    const std::optional<Image> image = readImage(input);
    if (!image)
        return std::nullopt;
    const std::optional<std::vector<unsigned char>> tree = readVersionBlock(input, *image);
    if (!tree)
        return std::nullopt;
    const std::optional<VersionNode> root = parseNode(*tree, 0, tree->size());
    if (!root)
        return std::nullopt;

    VersionNode node = *root;
    for (const QString& key : {QStringLiteral("StringFileInfo"), keyFromUtf8(block), keyFromUtf8(name)}) {
        VersionNode child;
        switch (findChild(*tree, node, key, child)) {
        case Search::Found:
            node = child;
            break;
        case Search::Missing:
            return std::string();
        case Search::Malformed:
            return std::nullopt;
        }
    }
    return valueText(*tree, node);
}

} // namespace update
