#include "JetFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vesk::Jet {

Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

JetFile::JetFile(const QByteArray& path)
{
    m_file.fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (m_file.fd < 0)
        damaged(printed("it cannot be opened for reading (%s)", std::strerror(errno)));
    struct stat status;
    if (::fstat(m_file.fd, &status) != 0)
        damaged(printed("its size cannot be read (%s)", std::strerror(errno)));
    const qint64 size = status.st_size;

    unsigned char header[ObfuscatedHeaderStart + 128];
    if (size < qint64(sizeof header) || !readAt(header, sizeof header, 0))
        damaged(printed("it is too short to be an Access database (%lld bytes)",
                        static_cast<long long>(size)));
    const bool ace = std::memcmp(header + 4, "Standard ACE DB", 15) == 0;
    if (header[0] != 0 || (!ace && std::memcmp(header + 4, "Standard Jet DB", 15) != 0))
        damaged("its first page is not an Access database header");
    m_version = header[0x14];
    if (m_version > 6)
        damaged(printed("its format version byte (at offset 0x14) is %d, which is none of "
                        "Jet 3 (0), Jet 4 (1) or ACE (2 to 6)",
                        m_version));
    if (ace != (m_version >= 2))
        damaged(printed("its signature says %s but its format version byte (at offset 0x14) "
                        "is %d",
                        ace ? "ACE" : "Jet", m_version));
    m_pageSize = m_version == 0 ? 2048 : 4096;
    if (size % m_pageSize != 0)
        damaged(printed("its size (%lld bytes) is not a whole number of the %d-byte pages of "
                        "the %s format; it is truncated or damaged",
                        static_cast<long long>(size), m_pageSize, formatName()));
    if (size / m_pageSize > 0xffffff)
        damaged("it is larger than any Access database can be");
    m_pageCount = quint32(size / m_pageSize);
    if (m_pageCount <= CatalogDefinitionPage)
        damaged(printed("it ends after %u page(s), before its table of tables; it is "
                        "truncated",
                        m_pageCount));

    // An ACE file encrypted by Access 2010 and later describes its encryption in the clear,
    // as Office's XML encryption descriptor, in the rest of its header page; every other page
    // can be read only with the key its password gives.
    if (m_version >= 2) {
        std::vector<char> first(static_cast<size_t>(m_pageSize));
        if (readAt(reinterpret_cast<unsigned char*>(first.data()), first.size(), 0)) {
            static const char descriptor[] = "schemas.microsoft.com/office/2006/encryption";
            if (std::search(first.begin(), first.end(), descriptor,
                            descriptor + sizeof descriptor - 1) != first.end())
                throw Encrypted{};
        }
    }

    rc4(HeaderKey, sizeof HeaderKey, header + ObfuscatedHeaderStart, m_version == 0 ? 126 : 128);
    m_key = le32(header + 0x3e);
}

const char* JetFile::formatName() const
{
    return m_version == 0 ? "Jet 3" : m_version == 1 ? "Jet 4" : "ACE";
}

std::vector<unsigned char> JetFile::page(quint32 number) const
{
    if (number >= m_pageCount)
        damaged(printed("it refers to page %u, past its end (it has %u pages); it is "
                        "truncated or damaged",
                        number, m_pageCount));
    std::vector<unsigned char> bytes(m_pageSize);
    if (!readAt(bytes.data(), bytes.size(), qint64(number) * m_pageSize))
        damaged(printed("page %u cannot be read (%s)", number, std::strerror(errno)));
    if (number != 0 && m_key != 0) {
        const quint32 key = m_key ^ number;
        const unsigned char keyBytes[4] = {
            static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8),
            static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 24)};
        rc4(keyBytes, sizeof keyBytes, bytes.data(), bytes.size());
    }
    return bytes;
}

bool JetFile::isDataPageOf(quint32 number, quint32 definitionPage) const
{
    const std::vector<unsigned char> bytes = page(number);
    return bytes[0] == DataPage && le32(&bytes[4]) == definitionPage;
}

bool JetFile::isSoundIfDataPageOf(quint32 number, quint32 definitionPage) const
{
    const std::vector<unsigned char> bytes = page(number);
    if (bytes[0] != DataPage || le32(&bytes[4]) != definitionPage)
        return true;
    const int rowCountOffset = m_version == 0 ? 8 : 12;
    const quint32 rows = le16(&bytes[rowCountOffset]);
    if (rowCountOffset + 2 + 2 * int(rows) > m_pageSize)
        return false;
    constexpr quint32 DeletedRow = 0x8000;
    for (quint32 row = 0; row < rows; ++row) {
        const quint32 entry = le16(&bytes[rowCountOffset + 2 + 2 * row]);
        if ((entry & DeletedRow) == 0 && !rowBounds(bytes.data(), m_version, m_pageSize, row))
            return false;
    }
    return true;
}

std::optional<std::vector<quint32>> JetFile::tablePages(quint32 definitionPage,
                                                        const char* what) const
{
    if (definitionPage == 0 || definitionPage >= m_pageCount)
        damaged(printed("%s is said to be defined on page %u, past the end of the file (it "
                        "has %u pages); the file is truncated or damaged",
                        what, definitionPage, m_pageCount));
    const std::vector<unsigned char> definition = page(definitionPage);
    if (definition[0] != TableDefinitionPage)
        damaged(printed("%s should be defined on page %u, but that page holds no table "
                        "definition; the file is damaged or its format version byte is wrong",
                        what, definitionPage));
    const quint32 columns = le16(&definition[m_version == 0 ? 25 : 45]);
    if (columns == 0 || columns > 255)
        damaged(printed("the definition of %s (page %u) is damaged: it declares %u columns", what,
                        definitionPage, columns));
    const quint32 mapPointer = le32(&definition[m_version == 0 ? 35 : 55]);
    const quint32 mapPage = mapPointer >> 8;
    const quint32 mapRow = mapPointer & 0xff;
    if (mapPage >= m_pageCount)
        damaged(printed("%s points past the end of the file: its page map is said to be on "
                        "page %u, but the file has %u pages; it is truncated or damaged",
                        what, mapPage, m_pageCount));
    const std::vector<unsigned char> holder = page(mapPage);
    const auto bounds = rowBounds(holder.data(), m_version, m_pageSize, mapRow);
    if (mapPage == 0 || holder[0] != DataPage || !bounds)
        damaged(printed("the page map of %s (page %u, row %u) is damaged", what, mapPage, mapRow));
    const unsigned char* map = holder.data() + bounds->first;
    const int length = bounds->second - bounds->first;

    std::vector<quint32> pages;
    const auto add = [&](quint64 number) {
        if (number >= m_pageCount)
            damaged(printed("%s points past the end of the file: its page map lists page "
                            "%llu, but the file has %u pages; it is truncated or damaged",
                            what, static_cast<unsigned long long>(number), m_pageCount));
        pages.push_back(quint32(number));
    };
    if (map[0] == 0) {
        // A bitmap in the row itself, from a first page on.
        if (length < 5)
            damaged(printed("the page map of %s is damaged", what));
        const quint64 first = le32(map + 1);
        for (int byte = 5; byte < length; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                if (map[byte] & (1 << bit))
                    add(first + quint64(byte - 5) * 8 + bit);
            }
        }
    } else if (map[0] == 1) {
        // A list of bitmap pages, each covering the next stretch of the file.
        const quint64 pagesPerBitmap = quint64(m_pageSize - 4) * 8;
        for (int entry = 0; 1 + 4 * entry + 4 <= length; ++entry) {
            const quint32 bitmapPage = le32(map + 1 + 4 * entry);
            if (bitmapPage == 0)
                continue;
            if (bitmapPage >= m_pageCount)
                add(bitmapPage);
            const std::vector<unsigned char> bitmap = page(bitmapPage);
            if (bitmap[0] != UsageBitmapPage)
                damaged(printed("the page map of %s is damaged (page %u is not a bitmap)", what,
                                bitmapPage));
            for (int byte = 4; byte < m_pageSize; ++byte) {
                for (int bit = 0; bit < 8 && bitmap[byte]; ++bit) {
                    if (bitmap[byte] & (1 << bit))
                        add(entry * pagesPerBitmap + quint64(byte - 4) * 8 + bit);
                }
            }
        }
    } else {
        return std::nullopt;
    }
    return pages;
}

std::vector<int> JetFile::calculatedColumns(quint32 definitionPage) const
{
    std::vector<int> calculated;
    if (m_version < 2)
        return calculated;
    // The definition, continued on the pages it links to, without their 8-byte headers.
    std::vector<unsigned char> definition = page(definitionPage);
    for (quint32 next = le32(&definition[4]), pages = 1; next != 0 && pages < 256; ++pages) {
        const std::vector<unsigned char> more = page(next);
        if (more[0] != TableDefinitionPage)
            break;
        definition.insert(definition.end(), more.begin() + 8, more.end());
        next = le32(&more[4]);
    }
    constexpr int ColumnsAt = 63;
    constexpr int RealIndexSize = 12;
    constexpr int ColumnSize = 25;
    constexpr int RowColumnNumberAt = 9;
    constexpr int ExtendedFlagsAt = 16;
    constexpr unsigned char CalculatedFlags = 0xc0;
    const quint32 columns = le16(&definition[45]);
    const quint32 realIndexes = le32(&definition[51]);
    if (realIndexes > 1000)
        return calculated;
    const size_t first = ColumnsAt + size_t(realIndexes) * RealIndexSize;
    for (quint32 i = 0; i < columns; ++i) {
        const size_t entry = first + size_t(i) * ColumnSize;
        if (entry + ColumnSize > definition.size())
            break;
        if ((definition[entry + ExtendedFlagsAt] & CalculatedFlags) == CalculatedFlags)
            calculated.push_back(int(le16(&definition[entry + RowColumnNumberAt])));
    }
    return calculated;
}

bool JetFile::readAt(unsigned char* buffer, size_t size, qint64 offset) const
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_file.fd, buffer + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::optional<std::pair<int, int>> JetFile::rowBounds(const unsigned char* bytes, int version,
                                                      int pageSize, quint32 row)
{
    const int rowCountOffset = version == 0 ? 8 : 12;
    const quint32 rows = le16(&bytes[rowCountOffset]);
    const int tableEnd = rowCountOffset + 2 + 2 * int(rows);
    if (row >= rows || tableEnd > pageSize)
        return std::nullopt;
    const int start = int(le16(&bytes[rowCountOffset + 2 + 2 * row]) & RowOffsetMask);
    const int end =
        row == 0 ? pageSize : int(le16(&bytes[rowCountOffset + 2 * row]) & RowOffsetMask);
    if (start < tableEnd || start >= end || end > pageSize)
        return std::nullopt;
    return std::pair{start, end};
}

} // namespace Vesk::Jet
