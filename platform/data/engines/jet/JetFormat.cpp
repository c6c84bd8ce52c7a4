/*
 * Helpers shared by the Jet code: damaged throws a Damage carrying its reason, printed formats a
 * printf-style message into a string, and rc4 runs the RC4 keystream over a buffer in place.
 */
#include "JetFormat.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace Vesk::Jet {

void damaged(std::string reason)
{
    throw Damage{std::move(reason)};
}

std::string printed(const char* format, ...)
{
    // Messages longer than 511 bytes are cut short, and vsnprintf always terminates the text.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

void rc4(const unsigned char* key, size_t keyLength, unsigned char* data, size_t length)
{
    unsigned char state[256];
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + state[i] + key[i % keyLength]) & 0xff;
        std::swap(state[i], state[j]);
    }
    unsigned i = 0;
    j = 0;
    // XOR in place means the same call both encrypts and decrypts.
    for (size_t n = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + state[i]) & 0xff;
        std::swap(state[i], state[j]);
        data[n] ^= state[(state[i] + state[j]) & 0xff];
    }
}

} // namespace Vesk::Jet
