/*
 * Makes broken inputs for a version-resource reader out of one intact executable held in memory.
 * Layout walks the PE headers, the resource tree and the version block once and keeps the file
 * offsets of the fields worth breaking; the functions after it write wrong numbers at those
 * offsets or choose where to cut. namedDamages pairs each input with the expected answer, while
 * cutLengths and randomDamages supply lengths and bytes without one. The bytes passed in must be a
 * good fixture with a version resource, because neither the walk nor the small read and write
 * helpers check bounds.
 */
#pragma once

// Damaged copies of the version-resource fixtures (tests/data/pe), for the reader's own test and for
// its comparison with the Windows functions. It is header-only because the Windows build has no
// test support library.

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <random>

namespace damaged_pe {

// The pointer form of qFromLittleEndian needs no alignment and gives the same number on any host.
// The caller must keep at + 4 within the array.
inline quint32 get32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

inline quint16 get16(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// Takes the array by value, and data() detaches that copy before the write, so the caller's
// fixture stays intact and can serve for the next damage.
inline QByteArray with32(QByteArray bytes, qsizetype at, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + at);
    return bytes;
}

inline QByteArray with16(QByteArray bytes, qsizetype at, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + at);
    return bytes;
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The mask has the full width of
// qsizetype, so high bits of a large offset survive.
inline qsizetype align4(qsizetype offset)
{
    return (offset + 3) & ~qsizetype{3};
}

// Where things sit in a good fixture, found without any checks. These files come from our own
// build, so this code needs none of the reader's caution. Offsets are file offsets.
struct Layout
{
    qsizetype optional = 0;
    // The offset of the field, not the number of sections; the same goes for optionalSize and
    // directoryCount. Read the number with get16 or get32.
    qsizetype sectionCount = 0;
    qsizetype optionalSize = 0;
    qsizetype directoryCount = 0;
    qsizetype resourceDirectory = 0;
    qsizetype resourceSection = 0; // The section header of the resources.
    qsizetype resourceRaw = 0;
    // A length in bytes, not an offset.
    qsizetype resourceRawSize = 0;
    // An address in the loaded image, not a file offset. Subtract it from such an address and add
    // resourceRaw to get the place in the file.
    quint32 resourceVa = 0;
    // Subdirectory and data entry offsets in the resource tree count from here, not from the start
    // of the file.
    qsizetype root = 0;
    qsizetype typeEntry = 0;
    qsizetype nameDirectory = 0;
    qsizetype languageDirectory = 0;
    qsizetype dataEntry = 0;
    // Padding inside the version block is counted from here, so this must be set before childOf is
    // called.
    qsizetype version = 0;
    qsizetype stringFileInfo = 0;
    qsizetype englishTable = 0; // both.exe puts this table first.
    qsizetype koreanTable = 0;
    qsizetype koreanProductName = 0;
    qsizetype koreanFileVersion = 0;

    explicit Layout(const QByteArray& pe)
    {
        // The number at 0x3c is the file offset of the PE signature. After its 4 bytes come 20
        // bytes of file header, so the optional header starts 24 bytes on.
        const qsizetype signature = get32(pe, 0x3c);
        sectionCount = signature + 6;
        optionalSize = signature + 20;
        optional = signature + 24;
        // The 64-bit format (0x20b) has wider fields, so its data directories start at 112 instead
        // of 96. The count of directories is the 4 bytes just before them, and resources are the
        // third 8-byte entry, hence 2 * 8.
        const qsizetype directories = optional + (get16(pe, optional) == 0x20b ? 112 : 96);
        directoryCount = directories - 4;
        resourceDirectory = directories + 2 * 8;
        // The section table follows the optional header at its stated size, not at a fixed
        // distance.
        const qsizetype table = optional + get16(pe, optionalSize);
        // Section headers are 40 bytes each and begin with an 8-byte name padded with zeros, which
        // is why a prefix is compared. Without a match resourceSection would stay 0 and the reads
        // below would take their numbers from the file's first bytes.
        for (qsizetype i = 0; i < get16(pe, sectionCount); ++i) {
            const qsizetype header = table + i * 40;
            if (pe.mid(header, 8).startsWith(".rsrc"))
                resourceSection = header;
        }
        resourceVa = get32(pe, resourceSection + 12);
        resourceRawSize = get32(pe, resourceSection + 16);
        resourceRaw = get32(pe, resourceSection + 20);
        // Turns an address into a file offset. With a section at address 0x5000, its data at
        // 0x3000 in the file and a directory address of 0x5000, the root is at 0x3000.
        root = resourceRaw + (get32(pe, resourceDirectory) - resourceVa);
        // A directory has a 16-byte header, then its named entries, then those with a numeric ID,
        // 8 bytes each. This takes the first numeric entry without looking at its ID, so version
        // information must be the fixture's first numeric type.
        typeEntry = root + 16 + get16(pe, root + 12) * 8;
        // The top bit of an entry's second field marks a subdirectory and is masked off to leave
        // the offset. The next two levels take their first entry, right after the 16-byte header.
        nameDirectory = root + (get32(pe, typeEntry + 4) & 0x7fffffff);
        languageDirectory = root + (get32(pe, nameDirectory + 16 + 4) & 0x7fffffff);
        dataEntry = root + get32(pe, languageDirectory + 16 + 4);
        // Unlike the offsets in the tree, the data entry holds an address, so it is converted as
        // the root was.
        version = resourceRaw + (get32(pe, dataEntry) - resourceVa);
        stringFileInfo = childOf(pe, version);
        englishTable = childOf(pe, stringFileInfo);
        // The next sibling starts where this node's length ends, rounded up to 4 from the block's
        // start. A table 100 bytes into the block with length 74 ends at 174, so the next one is
        // at 176.
        koreanTable = version + align4(englishTable + get16(pe, englishTable) - version);
        koreanProductName = childOf(pe, koreanTable);
        koreanFileVersion = version + align4(koreanProductName + get16(pe, koreanProductName) - version);
    }

    // The first child of the version node at `node`, which follows the key, its padding and the
    // value.
    qsizetype childOf(const QByteArray& pe, qsizetype node) const
    {
        // Three 16-bit numbers come before the key: the node's length, the value's length and the
        // type. For a 15-character key in the block's first node, the zero is at 36, the value at
        // 40, and after a 52-byte binary value the child is at 92.
        qsizetype key = node + 6;
        while (get16(pe, key) != 0)
            key += 2;
        const qsizetype value = version + align4(key + 2 - version);
        // A text value (type 1) gives its length in 16-bit characters, others in bytes, so text
        // counts double.
        const qsizetype valueBytes = get16(pe, node + 2) * (get16(pe, node + 4) == 1 ? 2 : 1);
        return version + align4(value + valueBytes - version);
    }
};

// One named damage to both.exe, with what our reader returns for the FileVersion in 041203B5.
struct Damage
{
    const char* name;
    QByteArray bytes;
    // Must be checked apart from value, because some damages leave an entry that is found with an
    // empty text, and there value looks the same as when nothing is found.
    bool found;
    QByteArray value;
};

// Each kind of damage that the reader guards against, applied once to the field it concerns.
inline QList<Damage> namedDamages(const QByteArray& good)
{
    // Measured once on the undamaged bytes. An entry that changes a field starts from good again,
    // so a failing case points to a single cause.
    const Layout at(good);
    const QByteArray none;
    return {
        {"empty file", QByteArray(), false, none},
        {"text file", QByteArray("FileVersion=1.0.0.12\r\n"), false, none},
        {"MZ only", QByteArray("MZ"), false, none},
        {"headers only", good.left(at.resourceRaw), false, none},
        {"new header beyond the end", with32(good, 0x3c, 0xfffffff0), false, none},
        {"new header at the very end", with32(good, 0x3c, quint32(good.size() - 4)), false, none},
        {"not PE signature", with16(good, at.optional - 24, 0x454e), false, none},
        {"unknown optional header", with16(good, at.optional, 0x107), false, none},
        {"optional header too small", with16(good, at.optionalSize, 64), false, none},
        {"optional header runs past the end", with16(good, at.optionalSize, 0xffff), false, none},
        {"two data directories", with32(good, at.directoryCount, 2), false, none},
        {"no resource directory", with32(good, at.resourceDirectory, 0), false, none},
        {"resource directory smaller than its root", with32(good, at.resourceDirectory + 4, 8), false, none},
        {"resources outside every section", with32(good, at.resourceDirectory, 0x00700000), false, none},
        {"resources at the top of memory", with32(good, at.resourceDirectory, 0xffffffff), false, none},
        {"no sections", with16(good, at.sectionCount, 0), false, none},
        {"65535 sections", with16(good, at.sectionCount, 0xffff), false, none},
        {"section data beyond the end", with32(good, at.resourceSection + 20, 0xffffff00), false, none},
        {"section data of 4 GiB", with32(good, at.resourceSection + 16, 0xffffffff), false, none},
        {"section at the top of memory", with32(good, at.resourceSection + 12, 0xfffff000), false, none},

        {"root points to itself", with32(good, at.typeEntry + 4, 0x80000000), false, none},
        {"name level points to itself",
         with32(good, at.nameDirectory + 16 + 4, 0x80000000u | quint32(at.nameDirectory - at.root)), false, none},
        {"language level points to itself",
         with32(good, at.languageDirectory + 16 + 4, 0x80000000u | quint32(at.languageDirectory - at.root)), false,
         none},
        {"language level points to the root", with32(good, at.languageDirectory + 16 + 4, 0x80000000), false, none},
        {"type entry is data", with32(good, at.typeEntry + 4, get32(good, at.typeEntry + 4) & 0x7fffffff), false, none},
        {"subdirectory outside the section", with32(good, at.typeEntry + 4, 0xfffffff0), false, none},
        {"data entry outside the section", with32(good, at.languageDirectory + 16 + 4, 0x7ffffff0), false, none},
        {"65535 type entries", with16(good, at.root + 14, 0xffff), false, none},
        {"65535 named entries first", with16(good, at.root + 12, 0xffff), false, none},
        {"no version type", with32(good, at.typeEntry, 6), false, none},
        {"type entries out of order", with16(good, at.root + 14, 3), false, none},
        {"version named 2", with32(good, at.nameDirectory + 16, 2), false, none},
        {"name level runs past the section", with16(good, at.nameDirectory + 14, 256), false, none},
        {"language level runs past the section", with16(good, at.languageDirectory + 14, 256), false, none},
        {"empty name level", with16(good, at.nameDirectory + 14, 0), false, none},
        {"empty language level", with16(good, at.languageDirectory + 14, 0), false, none},
        {"data beyond the end", with32(good, at.dataEntry, 0xfffffff0), false, none},
        {"data in no section", with32(good, at.dataEntry, 0x00700000), false, none},
        {"data of 4 GiB", with32(good, at.dataEntry + 4, 0xffffffff), false, none},
        {"data runs past its section", with32(good, at.dataEntry, quint32(at.resourceVa + at.resourceRawSize - 16)),
         false, none},
        {"data shorter than its block", with32(good, at.dataEntry + 4, 64), false, none},
        {"data of no bytes", with32(good, at.dataEntry + 4, 0), false, none},

        {"version block of length 0", with16(good, at.version, 0), false, none},
        {"version block of 64 KiB", with16(good, at.version, 0xffff), false, none},
        {"version key never ends", with16(good, at.version, 6 + 2 * 4), false, none},
        {"child of length 0", with16(good, at.stringFileInfo, 0), false, none},
        {"child longer than its parent", with16(good, at.stringFileInfo, 0xfff0), false, none},
        {"string table of length 0", with16(good, at.englishTable, 0), false, none},
        {"string key never ends", with16(good, at.koreanProductName, 8), false, none},
        {"string runs past its table", with16(good, at.koreanFileVersion, get16(good, at.koreanFileVersion) + 4), false,
         none},
        {"version of type 2, taken for text", with16(good, at.version + 4, 2), true, QByteArray()},
        {"value marked binary", with16(good, at.koreanFileVersion + 4, 0), true, QByteArray()},
        {"value of no length", with16(good, at.koreanFileVersion + 2, 0), true, QByteArray()},
        {"value runs past the version", with16(good, at.koreanFileVersion + 2, 256), true, QByteArray()},
        {"value length cuts the text", with16(good, at.koreanFileVersion + 2, 5), true, QByteArray("1.0.0")},

        // Damage that the lookup does not pass through, or that the system ignores as well.
        {"junk after the sections", good + QByteArray(4096, '\xcc'), true, QByteArray("1.0.0.12")},
        {"resource size field not trusted", with32(good, at.resourceDirectory + 4, 0xffffffff), true,
         QByteArray("1.0.0.12")},
        {"language of its own", with32(good, at.languageDirectory + 16, 0x0407), true, QByteArray("1.0.0.12")},
        {"value type neither text nor binary", with16(good, at.koreanFileVersion + 4, 2), true, QByteArray("1.0.0.12")},
        {"value runs past its entry", with16(good, at.koreanFileVersion + 2, 20), true, QByteArray("1.0.0.12")},
        {"value without its zero", with16(good, at.koreanFileVersion, get16(good, at.koreanFileVersion) - 2), true,
         QByteArray("1.0.0.12")},
        {"value cut short", with16(good, at.koreanFileVersion, get16(good, at.koreanFileVersion) - 6), true,
         QByteArray("1.0.0.")},
    };
}

// The lengths to cut a fixture to: every 16th length through the whole file, and every length
// inside the resource section, where a cut can leave a version block that looks whole.
inline QList<qsizetype> cutLengths(const QByteArray& good)
{
    const Layout at(good);
    QList<qsizetype> lengths;
    // Starts at 0, the empty file, and stops one byte short of the whole, so the undamaged fixture
    // is never among the cuts.
    for (qsizetype length = 0; length < good.size(); ++length) {
        const bool inResources = length >= at.resourceRaw && length < at.resourceRaw + at.resourceRawSize;
        // With section data from 1024 up to 1536, this keeps 0, 16, 32 and so on, but all 512
        // lengths from 1024 to 1535. A length that meets both conditions is added once, and the
        // list stays in ascending order.
        if (length % 16 == 0 || inResources)
            lengths.append(length);
    }
    return lengths;
}

// Randomly damaged copies of a fixture, the same on every system. Bytes are flipped, half of them in
// the version block and a quarter in the resource directory, where a reader has most to check. Now
// and then a copy is also cut short.
inline QList<QByteArray> randomDamages(const QByteArray& good)
{
    const Layout at(good);
    // The standard fixes this generator's sequence for a given seed, but not the results of its
    // distributions, so the code below uses plain remainders. An added or removed draw changes the
    // copies after it.
    std::mt19937 random(20240412);
    QList<QByteArray> copies;
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes = good;
        // One to four bytes. Two may hit the same place, and a new byte may equal the old one, so
        // a copy can come out undamaged.
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i) {
            qsizetype position = 0;
            switch (random() % 4) {
            case 0:
            case 1:
                // The block's length is read from good, since bytes may already carry a damaged
                // length. It must not be 0, as it is the divisor.
                position = at.version + qsizetype(random() % get16(good, at.version));
                break;
            case 2:
                // From the root up to the version block, which must therefore come later in the
                // file.
                position = at.root + qsizetype(random() % (at.version - at.root));
                break;
            default:
                position = qsizetype(random() % good.size());
            }
            // One time in three the byte becomes 0xff, which pushes lengths and offsets to
            // extremes; otherwise a second draw supplies it.
            bytes[position] = char(random() % 3 == 0 ? 0xff : random() & 0xff);
        }
        // Cutting comes after the flips because their positions are drawn for the full length and
        // could lie past the end of a shortened copy. The new length runs from 0 to one less than
        // the fixture's size.
        if (random() % 8 == 0)
            bytes.truncate(qsizetype(random() % good.size()));
        copies.append(bytes);
    }
    return copies;
}

} // namespace damaged_pe
