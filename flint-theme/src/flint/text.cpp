/*
 * Strict UTF-8 handling, path strings, directory creation and bounded file reads, with no shared
 * state. decode_at is the one decoder: is_valid_utf8, trim_white_space and to_utf8_lossy all walk
 * text with it, and to_utf8_lossy asks maximal_subpart how many bytes one U+FFFD replaces when
 * decoding fails. read_file opens a path without blocking and hands the descriptor to
 * read_open_file, which enforces the size limit; read_text_file adds the UTF-8 check on top.
 */
#include "flint/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace flint {
namespace {

// Decodes one UTF-8 sequence at text[pos]. Returns its length, or 0 when the
// bytes there are not a well-formed sequence.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
    // Bytes are read as unsigned so they compare correctly against 0x80 and up. text[pos] is read
    // unchecked, so every caller keeps pos < text.size().
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    // C0 and C1 are left out because they could only start an overlong two-byte form, and F5 and
    // above because they would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed.
    if (pos + len > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms, such as E0 80 80, which decodes to 0, below 0x800. The second
    // test rejects UTF-16 surrogates such as ED A0 80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    out = cp;
    return len;
}

// What a lead byte starts: the sequence's length and the range its second
// byte must lie in (the Unicode standard's table of well-formed UTF-8:
// narrower after E0, ED, F0 and F4); length 0 for a byte that starts none.
struct Lead {
    std::size_t length;
    unsigned char lo;
    unsigned char hi;
};

Lead lead_of(unsigned char b0) {
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        return {3, static_cast<unsigned char>(b0 == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(b0 == 0xED ? 0x9F : 0xBF)};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        return {4, static_cast<unsigned char>(b0 == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(b0 == 0xF4 ? 0x8F : 0xBF)};
    }
    return {0, 0, 0};
}

// Length of the longest prefix of an ill-formed sequence that the WHATWG /
// Unicode "maximal subpart" rule replaces with one U+FFFD.
std::size_t maximal_subpart(std::string_view text, std::size_t pos) {
    const Lead lead = lead_of(static_cast<unsigned char>(text[pos]));
    // Bytes 80–C1 and F5–FF start no sequence, so each one is replaced on its own.
    if (lead.length == 0) {
        return 1;
    }
    unsigned char lo = lead.lo;
    unsigned char hi = lead.hi;
    std::size_t i = 1;
    // Only the first continuation byte uses the lead's narrowed range. For F0 90 80 41, 0x41
    // breaks the loop at i = 3, so three bytes become one U+FFFD. For E0 80, 0x80 < 0xA0 gives 1,
    // and 0x80 is then replaced separately.
    for (; i < lead.length && pos + i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (b < lo || b > hi) {
            break;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return i;
}

}  // namespace

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+2000 through U+200A are the typographic spaces.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        const std::size_t len = decode_at(text, pos, cp);
        if (len == 0) {
            return false;
        }
        pos += len;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    // Leading: decode forwards.
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        const std::size_t len = decode_at(text, begin, cp);
        if (len == 0 || !is_white_space(cp)) {
            break;
        }
        begin += len;
    }
    // Trailing: step back over continuation bytes to the start of the last
    // sequence, and accept it only when it decodes to exactly the tail.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // start walks back at most three continuation bytes and never below begin, so the trailing
        // scan cannot reach bytes the leading scan kept.
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        char32_t cp;
        const std::size_t len = decode_at(text, start, cp);
        // For "a\x80", start backs up to 'a', which decodes to length 1, and 0 + 1 != 2 stops the
        // strip. A stray continuation byte is therefore never treated as part of a space.
        if (len == 0 || start + len != end || !is_white_space(cp)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t cp;
        const std::size_t len = decode_at(bytes, pos, cp);
        if (len != 0) {
            out.append(bytes.substr(pos, len));
            pos += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // maximal_subpart returns at least 1, so the loop always advances.
            pos += maximal_subpart(bytes, pos);
        }
    }
    return out;
}

std::string join_path(std::string_view base, std::string_view name) {
    // An empty base returns name as given, not "/" + name.
    if (!name.empty() && name.front() == '/') {
        return std::string(name);
    }
    std::string out(base);
    if (!out.empty() && out.back() != '/') {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

std::string parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    std::size_t end = slash;
    // Repeated slashes before the last one are dropped: "a//b" gives "a", and "//x" gives "/".
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    return end == 0 ? std::string("/") : std::string(path.substr(0, end));
}

bool make_directories(const std::string& dir, mode_t mode, NewDirMode rule) {
    const auto make = [&](const std::string& at) {
        // mkdir subtracts the umask from mode. For Exact, chmod afterwards restores the full mode
        // on directories this call created, and only on those.
        if (::mkdir(at.c_str(), mode) == 0) {
            if (rule == NewDirMode::Exact) {
                ::chmod(at.c_str(), mode);
            }
            return true;
        }
        // EEXIST counts as success even for a non-directory. The final stat catches that case for
        // dir itself.
        return errno == EEXIST;
    };
    // Starting at 1 skips the root slash. Requiring a non-slash before each '/' makes "/x//y"
    // create "/x" only once before "/x/y".
    for (std::size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] == '/' && dir[i - 1] != '/' && !make(dir.substr(0, i))) {
            return false;
        }
    }
    if (!make(dir)) {
        return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> env_utf8(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(errnum, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::optional<std::string> read_open_file(int fd, std::size_t max_bytes) {
    // Only regular files are read: a FIFO or a device could block forever.
    struct stat st {};
    // The size from fstat is checked before any byte is read. The cast makes the comparison with
    // max_bytes unsigned.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        return std::nullopt;
    }
    std::string data;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Written as n > max_bytes - data.size() so the test cannot overflow: data.size() never
        // exceeds max_bytes, so the subtraction does not wrap.
        if (n < 0 || (n > 0 && static_cast<std::size_t>(n) > max_bytes - data.size())) {
            return std::nullopt;
        }
        if (n == 0) {
            return data;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes) {
    // An embedded NUL would cut the name short at c_str() and open a different path.
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    int fd;
    do {
        // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::nullopt;
    }
    auto data = read_open_file(fd, max_bytes);
    ::close(fd);
    return data;
}

std::optional<std::string> read_text_file(const std::string& path, std::size_t max_bytes) {
    auto data = read_file(path, max_bytes);
    // Invalid UTF-8 gives the same empty result as an unreadable file.
    if (!data || !is_valid_utf8(*data)) {
        return std::nullopt;
    }
    return data;
}

}  // namespace flint
