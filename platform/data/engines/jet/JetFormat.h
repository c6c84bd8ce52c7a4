#pragma once

#include <QtGlobal>

#include <cstddef>
#include <string>

// The byte-level vocabulary of the Jet and ACE file formats, shared by the file checks, the
// reader and the value conversion.
namespace Vesk::Jet {

// A fault found in the file, worded to end a sentence: "... cannot be read: <reason>".
struct Damage
{
    std::string reason;
};

[[noreturn]] void damaged(std::string reason);

// The file is encrypted with Office's encryption, whose password this program does not take.
struct Encrypted
{
};

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline quint32 le16(const unsigned char* bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8;
}

inline quint32 le32(const unsigned char* bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
           quint32(bytes[3]) << 24;
}

inline qint64 le64(const unsigned char* bytes)
{
    return qint64(quint64(le32(bytes)) | quint64(le32(bytes + 4)) << 32);
}

// RC4, with which Jet obfuscates most of its header page and encrypts the other pages of an
// encrypted database.
void rc4(const unsigned char* key, size_t keyLength, unsigned char* data, size_t length);

// Page types and layout constants of the Jet formats.
constexpr unsigned char DataPage = 0x01;
constexpr unsigned char TableDefinitionPage = 0x02;
constexpr unsigned char UsageBitmapPage = 0x05;
constexpr int RowOffsetMask = 0x1fff;
// The catalog (MSysObjects) is always defined on page 2.
constexpr quint32 CatalogDefinitionPage = 2;
// The part of the header page that Jet obfuscates, and the key it uses.
constexpr int ObfuscatedHeaderStart = 0x18;
constexpr unsigned char HeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};

} // namespace Vesk::Jet
