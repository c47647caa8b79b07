#include "codepage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace mirvale {

namespace {

std::mutex g_ansiMutex;
std::string g_ansiCodePage = kCodePage936;

// Runs iconv over the whole input; `onInvalid` decides what replaces an input byte that
// cannot be converted (it is given the output so far and returns how many input bytes to skip).
template <typename OnInvalid>
std::string convert(std::string_view input, const char* to, const char* from, OnInvalid onInvalid)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out;
    out.reserve(input.size() * 2 + 4);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): replace and move on.
        const size_t skip = onInvalid(out, std::string_view(in, inLeft));
        in += skip;
        inLeft -= skip;
    }
    iconv_close(cd);
    return out;
}

size_t utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

}  // namespace

std::string decodeCodePage(std::string_view bytes, const char* codePage)
{
    return convert(bytes, "UTF-8", codePage, [](std::string& out, std::string_view) {
        out += "\xEF\xBF\xBD";
        return size_t{1};
    });
}

std::string encodeCodePage(std::string_view utf8, const char* codePage)
{
    return convert(utf8, codePage, "UTF-8", [](std::string& out, std::string_view rest) {
        const size_t len = utf8SequenceLength(static_cast<unsigned char>(rest.front()));
        const bool wellFormed = len <= rest.size();
        if (wellFormed)
            out += '?';  // a real character the code page lacks
        return wellFormed ? len : size_t{1};
    });
}

std::string ansiCodePage()
{
    std::lock_guard lock(g_ansiMutex);
    return g_ansiCodePage;
}

void setAnsiCodePage(std::string codePage)
{
    std::lock_guard lock(g_ansiMutex);
    g_ansiCodePage = std::move(codePage);
}

}  // namespace mirvale
