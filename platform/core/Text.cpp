/*
 * Converts between UTF-16 and UTF-8, replacing each broken sequence with U+FFFD, and formats wide
 * text printf-style. WFormatNV walks the format, ParseSpec reads each conversion into a Spec,
 * KindOf picks the argument type to pull, and numbers go through a narrow snprintf spec rebuilt
 * from the same Spec. FormatArgKinds reuses ParseSpec without arguments to list the kinds
 * WFormatNV would consume. Also holds a cut that keeps surrogate pairs whole, ASCII
 * case-insensitive comparison and overflow-checked decimal parsing.
 */
#include "platform/core/Text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace plat {

namespace {

// Encodes one code point in 1 to 4 bytes chosen by range; U+00E9 takes the two-byte branch: 0xE9
// >> 6 = 3 gives C3, and 0xE9 & 0x3F = 0x29 gives A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Code points above U+FFFF become a pair: U+1F600 less 0x10000 is 0xF600, whose top ten bits give
// D83D and low ten bits DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate combines only with a following low one: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600. Otherwise it becomes U+FFFD and the next unit is read on its
        // own.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string ToUtf8(const char16_t* text) { return text ? ToUtf8(std::u16string_view(text)) : std::string(); }

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // The lead byte sets the length and carries its payload bits: C3 gives 3 and length 2, and
        // with A9 following the code point becomes (3 << 6) | 0x29 = 0xE9.
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        // Refuses a sequence cut off by the end of the text before any continuation byte is read.
        bool ok = i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cb & 0x3F);
        }
        // Reject overlong forms, surrogates and values beyond Unicode.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        // Only one byte is skipped, so the following bytes are examined again as lead bytes and a
        // valid character right after a truncated sequence is kept.
        if (!ok) {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return out;
}

std::u16string ToUtf16(const char* text) { return text ? ToUtf16(std::string_view(text)) : std::u16string(); }

size_t WLen(const char16_t* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

namespace {

struct Spec {
    // At most 7 flags are stored so a zero always follows them, which strchr in AppendPadded and
    // %s in NarrowSpec rely on.
    char flags[8] = {};  // at most one of each of "-+0 #"
    size_t flagCount = 0;
    // -1 means absent, so NarrowSpec leaves the field out.
    int width = -1;
    int precision = -1;
    const char* lengthMod = "";  // "", "h", "l", "ll"
    char16_t conv = 0;
};

// Parses one conversion starting after '%'; returns the index after it, or npos
// when the text ends before a conversion character.
size_t ParseSpec(const char16_t* f, size_t i, Spec& s, va_list* args) {
    // Every test fails on the terminating zero, so parsing never moves past it.
    while (f[i] == u'-' || f[i] == u'+' || f[i] == u'0' || f[i] == u' ' || f[i] == u'#') {
        if (s.flagCount + 1 < sizeof s.flags) s.flags[s.flagCount++] = static_cast<char>(f[i]);
        ++i;
    }
    if (f[i] == u'*') {
        // A star width takes the next int argument now, before the value, in printf's order;
        // without arguments it stays 0.
        if (args) s.width = va_arg(*args, int);
        else s.width = 0;
        ++i;
    } else {
        while (f[i] >= u'0' && f[i] <= u'9') {
            s.width = (s.width < 0 ? 0 : s.width) * 10 + (f[i] - u'0');
            // Written widths and precisions are capped at 100000.
            if (s.width > 100000) s.width = 100000;
            ++i;
        }
    }
    if (f[i] == u'.') {
        ++i;
        s.precision = 0;
        if (f[i] == u'*') {
            if (args) s.precision = va_arg(*args, int);
            ++i;
        } else {
            while (f[i] >= u'0' && f[i] <= u'9') {
                s.precision = s.precision * 10 + (f[i] - u'0');
                if (s.precision > 100000) s.precision = 100000;
                ++i;
            }
        }
    }
    if (f[i] == u'h') {
        s.lengthMod = "h";
        ++i;
        // hh is read as h, which KindOf treats as 32-bit for numbers.
        if (f[i] == u'h') ++i;
    } else if (f[i] == u'l') {
        ++i;
        if (f[i] == u'l') {
            s.lengthMod = "ll";
            ++i;
        } else {
            s.lengthMod = "l";
        }
    } else if (f[i] == u'I' && f[i + 1] == u'6' && f[i + 2] == u'4') {
        s.lengthMod = "ll";
        i += 3;
    } else if (f[i] == u'z') {
        s.lengthMod = "ll";
        ++i;
    }
    // The text ended before a conversion character; WFormatNV then copies the rest as it stands.
    if (f[i] == 0) return std::u16string::npos;
    s.conv = f[i];
    return i + 1;
}

// Maps a conversion to the letter of the argument it consumes: a plain l stays 32-bit 'i', only ll
// gives 'l', and an unknown conversion gives 0.
char KindOf(const Spec& s) {
    switch (s.conv) {
        case u's': return std::strcmp(s.lengthMod, "h") == 0 ? 'a' : 's';
        case u'S': return 'a';
        case u'c':
        case u'C': return 'c';
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': return std::strcmp(s.lengthMod, "ll") == 0 ? 'l' : 'i';
        case u'p': return 'p';
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'e':
        case u'E': return 'f';
        default: return 0;
    }
}

// Pads with spaces only, right or left by the '-' flag; a zero, negative or absent width adds
// nothing.
void AppendPadded(std::u16string& out, std::u16string_view body, const Spec& s) {
    size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
    bool left = std::strchr(s.flags, '-') != nullptr;
    if (body.size() >= width) {
        out.append(body);
        return;
    }
    size_t pad = width - body.size();
    if (left) {
        out.append(body);
        out.append(pad, u' ');
    } else {
        out.append(pad, u' ');
        out.append(body);
    }
}

// Rebuilds the conversion in narrow printf form with the given length modifier: flags "0", width
// 8, ll and x yield "%08llx".
std::string NarrowSpec(const Spec& s, const char* lengthMod, char conv) {
    char buf[64];
    char width[16] = "", precision[16] = "";
    if (s.width >= 0) std::snprintf(width, sizeof width, "%d", s.width);
    if (s.precision >= 0) std::snprintf(precision, sizeof precision, ".%d", s.precision);
    std::snprintf(buf, sizeof buf, "%%%s%s%s%s%c", s.flags, width, precision, lengthMod, conv);
    return buf;
}

template <typename T>
void AppendNumber(std::u16string& out, const Spec& s, const char* lengthMod, T value) {
    std::string f = NarrowSpec(s, lengthMod, static_cast<char>(s.conv));
    // This call only measures; the buffer is then sized to n plus the terminator, and an error or
    // empty output appends nothing.
    int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n <= 0) return;
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), f.c_str(), value);
    // The output is ASCII, so each byte widens to one unit unchanged.
    for (int k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[k])));
}

}  // namespace

std::u16string WFormatNV(size_t maxUnits, const char16_t* f, va_list argsIn) {
    std::u16string out;
    if (!f) return out;
    va_list args;
    // The copy gives a local va_list whose address ParseSpec can take to read star arguments, and
    // leaves the caller's list untouched.
    va_copy(args, argsIn);
    size_t i = 0;
    // The limit is checked only between pieces, so one conversion may pass it: with maxUnits 5 and
    // %s of "abcdefg" the loop stops at 7 units and the final cut leaves "abcde".
    while (f[i] && out.size() < maxUnits) {
        if (f[i] != u'%') {
            out.push_back(f[i++]);
            continue;
        }
        // Safe to read: f[i] is '%', not the terminator.
        if (f[i + 1] == u'%') {
            out.push_back(u'%');
            i += 2;
            continue;
        }
        Spec s;
        size_t start = i;
        size_t next = ParseSpec(f, i + 1, s, &args);
        if (next == std::u16string::npos) {
            // Copies from the '%' to the end of the format.
            out.append(f + start);
            break;
        }
        i = next;
        switch (KindOf(s)) {
            case 's': {
                const char16_t* t = va_arg(args, const char16_t*);
                std::u16string_view v = t ? std::u16string_view(t) : std::u16string_view(u"(null)");
                // Precision counts code units, so it may stop inside a surrogate pair.
                if (s.precision >= 0 && static_cast<size_t>(s.precision) < v.size()) v = v.substr(0, s.precision);
                AppendPadded(out, v, s);
                break;
            }
            case 'a': {
                const char* t = va_arg(args, const char*);
                std::u16string w = ToUtf16(t ? t : "(null)");
                std::u16string_view v = w;
                if (s.precision >= 0 && static_cast<size_t>(s.precision) < v.size()) v = v.substr(0, s.precision);
                AppendPadded(out, v, s);
                break;
            }
            case 'c': {
                char16_t c = static_cast<char16_t>(va_arg(args, int));
                AppendPadded(out, std::u16string_view(&c, 1), s);
                break;
            }
            case 'i': {
                // The length modifier passed is "" or "ll" to match the type read with va_arg, so
                // h, z or I64 from the format never reach snprintf.
                if (s.conv == u'd' || s.conv == u'i') AppendNumber(out, s, "", va_arg(args, int));
                else AppendNumber(out, s, "", va_arg(args, unsigned int));
                break;
            }
            case 'l': {
                if (s.conv == u'd' || s.conv == u'i') AppendNumber(out, s, "ll", va_arg(args, long long));
                else AppendNumber(out, s, "ll", va_arg(args, unsigned long long));
                break;
            }
            case 'p': {
                // As the message texts expect: the address's hex digits in capitals,
                // zero-filled to the pointer's width and without "0x" (the texts
                // write "0x%p" themselves).
                char digits[2 * sizeof(void*) + 1];
                // Two hex digits per byte: 16 on a 64-bit platform, so 0x1234 prints as
                // 0000000000001234; the buffer holds exactly those plus the terminator.
                std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
                AppendPadded(out, ToUtf16(digits), s);
                break;
            }
            case 'f': AppendNumber(out, s, "", va_arg(args, double)); break;
            default:
                // Unknown conversion: copy it as it stands and consume nothing.
                out.append(f + start, i - start);
                break;
        }
    }
    va_end(args);
    CutAtCharacter(out, maxUnits);
    return out;
}

// With maxUnits 3, "ab" followed by a surrogate pair is cut to "ab" plus the high half, which is
// then dropped to leave "ab".
void CutAtCharacter(std::u16string& text, size_t maxUnits) {
    if (text.size() <= maxUnits) return;
    text.resize(maxUnits);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
}

std::u16string WFormatV(const char16_t* format, va_list args) {
    return WFormatNV(static_cast<size_t>(-1) / 4, format, args);
}

std::u16string WFormat(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string r = WFormatV(format, args);
    va_end(args);
    return r;
}

std::u16string WFormatN(size_t maxUnits, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string r = WFormatNV(maxUnits, format, args);
    va_end(args);
    return r;
}

// Must consume exactly what WFormatNV does: one 'i' per star width or precision, then the
// conversion's own kind, so "%-*.*s" gives "iis" and an unknown conversion adds only its stars.
std::string FormatArgKinds(const char16_t* f) {
    std::string kinds;
    if (!f) return kinds;
    size_t i = 0;
    while (f[i]) {
        if (f[i] != u'%') {
            ++i;
            continue;
        }
        if (f[i + 1] == u'%') {
            i += 2;
            continue;
        }
        Spec s;
        // Star widths consume integer arguments.
        size_t j = i + 1;
        while (f[j] == u'-' || f[j] == u'+' || f[j] == u'0' || f[j] == u' ' || f[j] == u'#') ++j;
        if (f[j] == u'*') kinds.push_back('i');
        while ((f[j] >= u'0' && f[j] <= u'9') || f[j] == u'*') ++j;
        if (f[j] == u'.' && f[j + 1] == u'*') kinds.push_back('i');
        // Without arguments nothing is read; star fields are only stepped over.
        size_t next = ParseSpec(f, i + 1, s, nullptr);
        // An unfinished conversion ends the list, as WFormatNV stops there too.
        if (next == std::u16string::npos) break;
        char k = KindOf(s);
        if (k) kinds.push_back(k);
        i = next;
    }
    return kinds;
}

int WCompareNoCase(std::u16string_view a, std::u16string_view b) {
    // Only ASCII A to Z fold; other units compare by their UTF-16 value.
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = lower(a[i]), y = lower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // With an equal common part the shorter text sorts first, so "abc" comes before "ABCD".
    return a.size() < b.size() ? -1 : 1;
}

bool WParseInt(std::u16string_view text, int64_t* value, size_t* used) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        neg = text[i] == u'-';
        ++i;
    }
    size_t digitsStart = i;
    // The magnitude may reach 2^63 only for a negative number.
    const uint64_t limit = neg ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t v = 0;
    bool tooLarge = false;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        const uint64_t digit = static_cast<uint64_t>(text[i] - u'0');
        // Tests v * 10 + digit <= limit without computing it: with limit INT64_MAX and v =
        // 922337203685477580, digit 7 passes and gives INT64_MAX, while digit 8 gives (limit - 8)
        // / 10 = 922337203685477579, below v, and is refused.
        if (v > (limit - digit) / 10) tooLarge = true;  // never wraps: refused instead
        // Later digits are still consumed but no longer added.
        if (!tooLarge) v = v * 10 + digit;
        ++i;
    }
    if (i == digitsStart || tooLarge) return false;
    // 0 - v wraps in unsigned arithmetic, so the cast yields -v and v = 2^63 gives INT64_MIN. used
    // counts from the start of text, blanks and sign included; neither output is written on
    // failure.
    if (value) *value = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    if (used) *used = i;
    return true;
}

}  // namespace plat
