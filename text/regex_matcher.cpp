#include "text/regex_matcher.h"

#include "text/text_helpers.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace zendra {

namespace {

// Backtracking steps allowed per start position: a catastrophic pattern such as (a+)+b gives up
// after some tens of milliseconds instead of running for years.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
// Kept small on purpose: deep recursion such as |(?R) costs the JIT time that grows with the square
// of its stack, and the match limit does not stop it. A search too deep for this stack goes to the
// interpreter, which the depth and heap limits bound.
constexpr std::size_t kJitStackStart = std::size_t{32} * 1024;
constexpr std::size_t kJitStackMax = std::size_t{128} * 1024;
// An empty or one-character pattern over a huge text would record a match per character; past
// this many offsets the run fails instead of exhausting memory. Counting stops at the same point,
// so a count always equals what a matcher would record.
constexpr std::size_t kMaxRecordedOffsets = std::size_t{1} << 23;

constexpr std::string_view kQuoteMarker = "#引号";

struct CodeFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context, CompileContextFree>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, MatchContextFree>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataFree>;
using JitStackPtr = std::unique_ptr<pcre2_jit_stack, JitStackFree>;

PCRE2_SPTR units(std::string_view text)
{
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

bool isUtfError(int rc)
{
    return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21;
}

std::string escapeLiteral(std::string_view text)
{
    std::string pattern(text);
    for (const EscapePair& pair : PatternEscapeTable) {
        pattern = ReplaceAll(pattern, pair.find, pair.replacement);
    }
    return pattern;
}

// The limits bound backtracking at one start position, not the number of positions: a pattern
// whose every attempt scans the rest of the line, such as (?=(\w*))\1x, is quadratic in the
// subject. A time budget ends such a run.
struct Deadline {
    std::chrono::steady_clock::time_point end;
    std::uint32_t calls = 0;
};

int checkDeadline(pcre2_callout_block*, void* data)
{
    auto* deadline = static_cast<Deadline*>(data);
    // Reading the clock costs more than most attempts; every 16th one is checked.
    if ((++deadline->calls & 15u) != 0) {
        return 0;
    }
    return std::chrono::steady_clock::now() > deadline->end ? PCRE2_ERROR_CALLOUT : 0;
}

// The pattern with a callout in front, after the start-of-pattern settings such as (*UTF) that
// must stay first.
std::string withStartCallout(std::string_view pattern)
{
    std::size_t at = 0;
    while (pattern.substr(at).starts_with("(*")) {
        const std::size_t close = pattern.find(')', at);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view name = pattern.substr(at + 2, close - at - 2);
        const bool setting =
            !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_=") == std::string_view::npos;
        if (!setting) {
            break;
        }
        at = close + 1;
    }
    std::string source(pattern.substr(0, at));
    source += "(?C1)";
    source += pattern.substr(at);
    return source;
}

// One compiled expression with everything needed to run it under the limits.
class CompiledPattern {
public:
    CompiledPattern(std::string_view pattern, bool caseSensitive, bool multiline,
                    std::optional<std::chrono::milliseconds> timeBudget = std::nullopt);

    bool valid() const { return m_code != nullptr; }
    std::size_t captureCount() const { return m_captureCount; }

    // Calls onMatch(code, ovector) for every match left to right without overlap, or for the first
    // only when not global; onMatch returns false to stop with a failure. False when matching stopped
    // on a limit or an error.
    template <typename OnMatch> bool forEachMatch(std::string_view subject, bool global, OnMatch&& onMatch);

    std::optional<std::string> substitute(std::string_view subject, std::string_view replacement, bool global);

private:
    // Which engine and code serve the searches of one run.
    struct Run {
        bool jit;
        const pcre2_code* interpreterCode = nullptr;
        bool utfChecked = false;
    };

    int search(Run& run, std::string_view subject, std::size_t start, bool afterEmpty, const pcre2_code*& used);
    CodePtr compile(std::uint32_t options) const;
    const pcre2_code* anchoredCode();
    const pcre2_code* strictCode();
    std::size_t nextCharacter(std::string_view subject, std::size_t pos) const;

    std::string m_source;
    std::uint32_t m_options = 0;
    // With a time budget, a callout at the start of the pattern runs at every start position the
    // engine tries and ends the run once the budget is spent.
    std::optional<std::chrono::milliseconds> m_timeBudget;
    Deadline m_deadline;
    // Takes any subject, also invalid UTF-8; JIT-compiled when the platform allows.
    CodePtr m_code;
    // For the JIT: it cannot anchor a search at match time (PCRE2 would quietly use the
    // interpreter), so the search for a non-empty match after an empty one gets its own code.
    CodePtr m_anchoredCode;
    // For the interpreter: when invalid UTF-8 is allowed it re-checks the rest of the subject on
    // every call, which makes many matches over a long text quadratic. A subject that passes one
    // check runs on this code instead.
    CodePtr m_strictCode;
    bool m_strictTried = false;
    bool m_jit = false;
    JitStackPtr m_jitStack;
    MatchContextPtr m_context;
    MatchDataPtr m_data;
    std::size_t m_captureCount = 0;
    bool m_crlfIsNewline = false;
};

CompiledPattern::CompiledPattern(std::string_view pattern, bool caseSensitive, bool multiline,
                                 std::optional<std::chrono::milliseconds> timeBudget)
    : m_source(timeBudget ? withStartCallout(pattern) : std::string(pattern)), m_timeBudget(timeBudget)
{
    m_options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
    if (!caseSensitive) {
        m_options |= PCRE2_CASELESS;
    }
    if (multiline) {
        m_options |= PCRE2_MULTILINE;
    }
    CodePtr code = compile(m_options);
    if (!code) {
        return;
    }

    m_context.reset(pcre2_match_context_create(nullptr));
    m_data.reset(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!m_context || !m_data) {
        return;
    }
    pcre2_set_match_limit(m_context.get(), kMatchLimit);
    pcre2_set_depth_limit(m_context.get(), kDepthLimit);
    pcre2_set_heap_limit(m_context.get(), kHeapLimitKiB);
    if (m_timeBudget) {
        pcre2_set_callout(m_context.get(), checkDeadline, &m_deadline);
    }

    std::uint32_t captures = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    m_captureCount = captures;
    std::uint32_t newline = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_NEWLINE, &newline);
    m_crlfIsNewline = newline == PCRE2_NEWLINE_CRLF || newline == PCRE2_NEWLINE_ANY || newline == PCRE2_NEWLINE_ANYCRLF;

    // The pattern may refuse JIT with (*NO_JIT); only code that was really generated counts.
    std::size_t jitSize = 0;
    m_jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0 &&
            pcre2_pattern_info(code.get(), PCRE2_INFO_JITSIZE, &jitSize) == 0 && jitSize > 0;
    if (m_jit) {
        m_jitStack.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
        if (m_jitStack) {
            pcre2_jit_stack_assign(m_context.get(), nullptr, m_jitStack.get());
        }
    }
    m_code = std::move(code);
}

CodePtr CompiledPattern::compile(std::uint32_t options) const
{
    const CompileContextPtr context(pcre2_compile_context_create(nullptr));
    if (!context) {
        return nullptr;
    }
    // CR, LF and CR LF all end a line, so "." matches none of them.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    return CodePtr(pcre2_compile(units(m_source), m_source.size(), options, &error, &errorOffset, context.get()));
}

const pcre2_code* CompiledPattern::anchoredCode()
{
    if (!m_anchoredCode) {
        m_anchoredCode = compile(m_options | PCRE2_ANCHORED);
        if (m_anchoredCode) {
            pcre2_jit_compile(m_anchoredCode.get(), PCRE2_JIT_COMPLETE);
        }
    }
    return m_anchoredCode.get();
}

const pcre2_code* CompiledPattern::strictCode()
{
    if (!m_strictTried) {
        m_strictTried = true;
        m_strictCode = compile(m_options & ~PCRE2_MATCH_INVALID_UTF);
    }
    return m_strictCode.get();
}

// One search from start; after an empty match, only a non-empty match right at start counts.
// used receives the code that ran, which is the one the match data belongs to.
int CompiledPattern::search(Run& run, std::string_view subject, std::size_t start, bool afterEmpty,
                            const pcre2_code*& used)
{
    const std::uint32_t notEmpty = afterEmpty ? PCRE2_NOTEMPTY_ATSTART : 0;
    if (run.jit) {
        used = afterEmpty ? anchoredCode() : m_code.get();
        if (used != nullptr) {
            const int rc =
                pcre2_match(used, units(subject), subject.size(), start, notEmpty, m_data.get(), m_context.get());
            if (rc != PCRE2_ERROR_JIT_STACKLIMIT) {
                return rc;
            }
        }
        run.jit = false;
    }
    if (run.interpreterCode == nullptr) {
        run.interpreterCode = strictCode() != nullptr ? strictCode() : m_code.get();
    }
    for (;;) {
        used = run.interpreterCode;
        const bool strict = used == m_strictCode.get();
        std::uint32_t options = PCRE2_NO_JIT | notEmpty | (afterEmpty ? PCRE2_ANCHORED : 0);
        if (strict && run.utfChecked) {
            options |= PCRE2_NO_UTF_CHECK;
        }
        const int rc = pcre2_match(used, units(subject), subject.size(), start, options, m_data.get(), m_context.get());
        if (strict && !run.utfChecked) {
            if (isUtfError(rc)) {
                run.interpreterCode = m_code.get();
                continue;
            }
            run.utfChecked = true;
        }
        return rc;
    }
}

template <typename OnMatch> bool CompiledPattern::forEachMatch(std::string_view subject, bool global, OnMatch&& onMatch)
{
    const std::size_t maxMatches = kMaxRecordedOffsets / (2 * (m_captureCount + 1));
    std::size_t matches = 0;
    if (m_timeBudget) {
        m_deadline.end = std::chrono::steady_clock::now() + *m_timeBudget;
        m_deadline.calls = 0;
    }
    Run run{m_jit};
    std::size_t start = 0;
    bool afterEmpty = false;
    for (;;) {
        // After an empty match, first look for a non-empty one at the same place; only when there
        // is none does the search move on by one character.
        const pcre2_code* used = nullptr;
        const int rc = search(run, subject, start, afterEmpty, used);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (!afterEmpty) {
                return true;
            }
            start = nextCharacter(subject, start);
            afterEmpty = false;
            continue;
        }
        if (rc < 0) {
            return false;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data.get());
        // A match reported before its search start, or ending before it begins (possible only with
        // \K tricks), would stall the scan.
        if (ovector[0] < start || ovector[1] < ovector[0] || ++matches > maxMatches) {
            return false;
        }
        if (!onMatch(used, ovector)) {
            return false;
        }
        if (!global) {
            return true;
        }
        start = ovector[1];
        afterEmpty = ovector[0] == ovector[1];
        if (afterEmpty && start == subject.size()) {
            return true;
        }
    }
}

// One whole character on, so no match can start inside a character; CR LF counts as one when it
// is a line break.
std::size_t CompiledPattern::nextCharacter(std::string_view subject, std::size_t pos) const
{
    if (m_crlfIsNewline && pos + 1 < subject.size() && subject[pos] == '\r' && subject[pos + 1] == '\n') {
        return pos + 2;
    }
    std::size_t next = pos + 1;
    while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) {
        ++next;
    }
    return next;
}

// The replacement is expanded by PCRE2 for each match the scan finds, so Replace sees exactly the
// matches Create records (pcre2_substitute's own loop would also anchor at match time, off the JIT).
std::optional<std::string> CompiledPattern::substitute(std::string_view subject, std::string_view replacement,
                                                       bool global)
{
    constexpr std::uint32_t options = PCRE2_SUBSTITUTE_MATCHED | PCRE2_SUBSTITUTE_REPLACEMENT_ONLY |
                                      PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    std::string result;
    std::string expansion(replacement.size() + 64, '\0');
    std::size_t copied = 0;
    const bool ran = forEachMatch(subject, global, [&](const pcre2_code* code, const PCRE2_SIZE* ovector) {
        result.append(subject, copied, ovector[0] - copied);
        copied = ovector[1];
        // At most one retry, with the room PCRE2 asked for (terminating zero included).
        for (int attempt = 0; attempt < 2; ++attempt) {
            PCRE2_SIZE length = expansion.size();
            const int rc = pcre2_substitute(code, units(subject), subject.size(), 0, options, m_data.get(),
                                            m_context.get(), units(replacement), replacement.size(),
                                            reinterpret_cast<PCRE2_UCHAR*>(expansion.data()), &length);
            if (rc >= 0) {
                result.append(expansion, 0, length);
                return true;
            }
            if (rc != PCRE2_ERROR_NOMEMORY) {
                return false;
            }
            expansion.assign(length, '\0');
        }
        return false;
    });
    if (!ran) {
        return std::nullopt;
    }
    result.append(subject, copied);
    return result;
}

} // namespace

struct RegexMatcher::Compiled : CompiledPattern {
    using CompiledPattern::CompiledPattern;
};

RegexMatcher::RegexMatcher() = default;

RegexMatcher::~RegexMatcher() = default;

bool RegexMatcher::Create(std::string_view pattern, std::string_view subject, bool caseSensitive, bool multiline,
                          bool global, bool quoteMarker)
{
    m_compiled.reset();
    m_offsets.clear();
    m_captureCount = 0;
    m_global = global;
    m_pattern = quoteMarker ? ReplaceAll(pattern, kQuoteMarker, "\"") : std::string(pattern);
    m_subject.assign(subject);

    auto compiled = std::make_unique<Compiled>(m_pattern, caseSensitive, multiline, m_timeBudget);
    if (!compiled->valid()) {
        return false;
    }
    m_captureCount = compiled->captureCount();
    const std::size_t perMatch = offsetsPerMatch();
    const bool ran =
        compiled->forEachMatch(m_subject, global, [this, perMatch](const pcre2_code*, const PCRE2_SIZE* ovector) {
            m_offsets.insert(m_offsets.end(), ovector, ovector + perMatch);
            return true;
        });
    m_compiled = std::move(compiled);
    if (!ran) {
        m_offsets = {};
    }
    return ran;
}

std::string RegexMatcher::GetPattern() const
{
    return m_pattern;
}

std::string RegexMatcher::Replace(std::string_view replacement) const
{
    if (!m_compiled) {
        return m_subject;
    }
    std::optional<std::string> replaced = m_compiled->substitute(m_subject, replacement, m_global);
    if (!replaced) {
        return m_subject;
    }
    return std::move(*replaced);
}

int RegexMatcher::MatchCount() const
{
    return static_cast<int>(m_offsets.size() / offsetsPerMatch());
}

std::string RegexMatcher::MatchText(int index, std::size_t* position) const
{
    return groupText(index, 0, position);
}

std::string RegexMatcher::SubmatchText(int matchIndex, int groupIndex, std::size_t* position) const
{
    if (groupIndex < 1) {
        return {};
    }
    return groupText(matchIndex, static_cast<std::size_t>(groupIndex), position);
}

std::string RegexMatcher::groupText(int matchIndex, std::size_t group, std::size_t* position) const
{
    if (matchIndex < 1 || matchIndex > MatchCount() || group > m_captureCount) {
        return {};
    }
    const std::size_t at = (static_cast<std::size_t>(matchIndex) - 1) * offsetsPerMatch() + 2 * group;
    const std::size_t begin = m_offsets[at];
    const std::size_t end = m_offsets[at + 1];
    if (begin == PCRE2_UNSET) {
        return {};
    }
    if (position != nullptr) {
        *position = begin;
    }
    return m_subject.substr(begin, end - begin);
}

int RegexMatcher::SubmatchCount() const
{
    return MatchCount() > 0 ? static_cast<int>(m_captureCount) : 0;
}

int CountOccurrences(std::string_view text, std::string_view searchText, bool caseSensitive)
{
    // The same expression, engine and limits that RegexMatcher::Create(escaped, text, caseSensitive)
    // runs, without copying the text or recording offsets.
    CompiledPattern pattern(escapeLiteral(searchText), caseSensitive, true);
    if (!pattern.valid()) {
        return 0;
    }
    int count = 0;
    const bool ran = pattern.forEachMatch(text, true, [&count](const pcre2_code*, const PCRE2_SIZE*) {
        ++count;
        return true;
    });
    return ran ? count : 0;
}

} // namespace zendra
