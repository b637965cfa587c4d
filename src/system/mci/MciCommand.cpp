/*
 * Turns a command string into a verb and its operands in an MciCommand, returning an MciError
 * code. parseMciCommand reads the first word. open goes to parseOpen, because its quoted path may
 * hold spaces. Every other verb is split into whitespace-separated words and must have an exact
 * word count.
 */
#include "MciCommand.h"

#include <cctype>
#include <vector>

namespace zet::mci {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t from = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > from) out.push_back(text.substr(from, i - from));
    }
    return out;
}

// An alias is one word without quotes or NULs.
bool validAlias(std::string_view a) {
    if (a.empty()) return false;
    for (char c : a)
        if (c == '"' || c == '\0' || isSpace(c)) return false;
    return true;
}

int parseNumber(std::string_view w, std::int64_t& out) {
    // Ten digits can still exceed 31 bits, so the check below decides: "2147483647" passes and
    // "2147483648" fails; more than ten digits, or any sign, is refused.
    if (w.empty() || w.size() > 10) return kMciBadNumber;
    std::int64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return kMciBadNumber;
        v = v * 10 + (c - '0');
    }
    if (v > 0x7fffffff) return kMciBadNumber;
    out = v;
    return kMciOk;
}

int parseOpen(std::string_view text, MciCommand& out) {
    // text is what follows the word "open" and its spaces.
    constexpr std::string_view kAlias = "\" alias ";
    if (text.empty() || text.front() != '"') return kMciBadKeyword;
    // rfind takes the last `" alias `, so `"a" alias b" alias c` gives the path `a" alias b` and
    // the alias `c`; cut == 0 would mean the opening quote starts the match, leaving no closing
    // quote.
    const std::size_t cut = text.rfind(kAlias);
    if (cut == std::string_view::npos || cut == 0) return kMciBadKeyword;
    // The alias is everything after the keyword, so a trailing space makes it invalid and the
    // whole open is refused.
    const std::string_view alias = text.substr(cut + kAlias.size());
    if (!validAlias(alias)) return kMciBadKeyword;
    out.verb = MciVerb::Open;
    out.path = std::string(text.substr(1, cut - 1));
    out.alias = std::string(alias);
    return kMciOk;
}

}  // namespace

int parseMciCommand(std::string_view text, MciCommand& out) {
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !isSpace(text[end])) ++end;
    const std::string_view verb = text.substr(start, end - start);

    if (sameWord(verb, "open")) {
        // Exactly one space after the word, then the quoted path.
        if (end >= text.size() || text[end] != ' ') return kMciBadKeyword;
        return parseOpen(text.substr(end + 1), out);
    }

    const auto w = words(text);
    if (w.empty()) return kMciUnknownCommand;
    struct Simple {
        std::string_view word;
        MciVerb verb;
    };
    // These three take just an alias: "play a extra" is refused with kMciBadKeyword, not ignored.
    static constexpr Simple kSimple[] = {
        {"play", MciVerb::Play}, {"stop", MciVerb::Stop}, {"close", MciVerb::Close}};
    for (const auto& s : kSimple) {
        if (!sameWord(w[0], s.word)) continue;
        if (w.size() != 2 || !validAlias(w[1])) return kMciBadKeyword;
        out.verb = s.verb;
        out.alias = std::string(w[1]);
        return kMciOk;
    }
    if (sameWord(w[0], "status")) {
        if (w.size() != 3 || !validAlias(w[1])) return kMciBadKeyword;
        if (sameWord(w[2], "mode"))
            out.verb = MciVerb::StatusMode;
        else if (sameWord(w[2], "length"))
            out.verb = MciVerb::StatusLength;
        else if (sameWord(w[2], "position"))
            out.verb = MciVerb::StatusPosition;
        else if (sameWord(w[2], "track"))
            out.verb = MciVerb::StatusTrack;
        else
            return kMciBadKeyword;
        out.alias = std::string(w[1]);
        return kMciOk;
    }
    if (sameWord(w[0], "rename")) {
        if (w.size() != 4 || !validAlias(w[1]) || !sameWord(w[2], "to") || !validAlias(w[3])) return kMciBadKeyword;
        out.verb = MciVerb::Rename;
        out.alias = std::string(w[1]);
        out.newAlias = std::string(w[3]);
        return kMciOk;
    }
    if (sameWord(w[0], "seek")) {
        if (w.size() != 4 || !validAlias(w[1]) || !sameWord(w[2], "to")) return kMciBadKeyword;
        // A bad number keeps its own code, so "seek a to -5" gives kMciBadNumber rather than
        // kMciBadKeyword; the track's length is not checked here.
        if (const int rc = parseNumber(w[3], out.to); rc != kMciOk) return rc;
        out.verb = MciVerb::Seek;
        out.alias = std::string(w[1]);
        return kMciOk;
    }
    // Any other first word ends here, including one that only begins with a verb, such as
    // "opening".
    return kMciUnknownCommand;
}

}  // namespace zet::mci
