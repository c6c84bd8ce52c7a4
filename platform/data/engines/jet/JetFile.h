#pragma once

#include "JetFormat.h"

#include <QByteArray>

#include <optional>
#include <utility>
#include <vector>

namespace Vesk::Jet {

// A file descriptor, closed with its owner, also when the owner's constructor throws.
struct Descriptor
{
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
};

// The database file as this engine checks it, independently of libmdb: the header, the page
// size, and the page maps of tables, so that what the library is handed has the structure it
// relies on. Every check throws Damage.
class JetFile
{
public:
    explicit JetFile(const QByteArray& path);
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    int version() const { return m_version; }
    int pageSize() const { return m_pageSize; }
    quint32 pageCount() const { return m_pageCount; }
    const char* formatName() const;

    // The page's bytes, decrypted when the database is RC4-encrypted.
    std::vector<unsigned char> page(quint32 number) const;
    bool isDataPageOf(quint32 number, quint32 definitionPage) const;
    // False when the page is a data page of the table but fails the checks the reader makes
    // before it uses a page's rows: its rows must lie within the page.
    bool isSoundIfDataPageOf(quint32 number, quint32 definitionPage) const;

    // The pages that the page map of the table defined on definitionPage marks as the table's,
    // or nothing when the map is of a kind not known here (libmdb then searches every page).
    // Throws Damage, naming the table as `what`, when the definition or its map is broken or
    // marks a page past the end of the file.
    std::optional<std::vector<quint32>> tablePages(quint32 definitionPage, const char* what) const;

    // The columns of the table defined on definitionPage whose values a calculation stores,
    // by the number under which rows hold them (libmdb's row_col_num). Empty before ACE.
    std::vector<int> calculatedColumns(quint32 definitionPage) const;

    // Where a row lies on a data page: [first, second) byte offsets, when its entry is sound.
    static std::optional<std::pair<int, int>> rowBounds(const unsigned char* bytes, int version,
                                                        int pageSize, quint32 row);

private:
    bool readAt(unsigned char* buffer, size_t size, qint64 offset) const;

    Descriptor m_file;
    int m_version = 0;
    int m_pageSize = 0;
    quint32 m_pageCount = 0;
    quint32 m_key = 0;
};

} // namespace Vesk::Jet
