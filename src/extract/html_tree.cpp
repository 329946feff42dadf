#include "extract/html_tree.h"

#include "app/text.h"
#include "extract/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#define LUMIVALE_HTML_SSE2 1
#endif

namespace lumivale {

HtmlTree::HtmlTree()
{
    nodes_.emplace_back();
    nodes_.back().subtree_end = 1;
}

int HtmlTree::parent_element(int index) const
{
    const int p = node(index).parent;
    return p >= 0 && nodes_[std::size_t(p)].kind == HtmlNodeKind::Element ? p : -1;
}

int HtmlTree::first_element_child(int index) const
{
    int c = first_child(index);
    while (c >= 0 && !is_element(c))
        c = next_sibling(c);
    return c;
}

int HtmlTree::last_element_child(int index) const
{
    int c = node(index).last_child;
    while (c >= 0 && !is_element(c))
        c = node(c).prev_sibling;
    return c;
}

int HtmlTree::next_element_sibling(int index) const
{
    int c = next_sibling(index);
    while (c >= 0 && !is_element(c))
        c = next_sibling(c);
    return c;
}

int HtmlTree::prev_element_sibling(int index) const
{
    int c = node(index).prev_sibling;
    while (c >= 0 && !is_element(c))
        c = node(c).prev_sibling;
    return c;
}

int HtmlTree::find_name(QStringView lower_case_name) const
{
    const auto it = name_index_.constFind(lower_case_name.toString());
    return it == name_index_.constEnd() ? -1 : it.value();
}

int HtmlTree::first_element_named(QStringView tag) const
{
    const int name = find_name(tag);
    if (name < 0)
        return -1;
    for (int i = 1; i < size(); ++i) {
        if (nodes_[std::size_t(i)].kind == HtmlNodeKind::Element && nodes_[std::size_t(i)].name == name)
            return i;
    }
    return -1;
}

QString HtmlTree::tag_name(int index) const
{
    const Node& n = node(index);
    return n.kind == HtmlNodeKind::Element ? names_[std::size_t(n.name)] : QString();
}

bool HtmlTree::has_tag(int index, QStringView lower_case_tag) const
{
    const Node& n = node(index);
    return n.kind == HtmlNodeKind::Element && QStringView(names_[std::size_t(n.name)]) == lower_case_tag;
}

QStringView HtmlTree::data(int index) const
{
    const Node& n = node(index);
    // An element's range names its attributes.
    if (n.kind == HtmlNodeKind::Element)
        return QStringView(chars_).mid(0, 0);
    return QStringView(n.data_in_source ? source_ : chars_).mid(n.data_offset, n.data_length);
}

QStringView HtmlTree::attribute_name(int element, int i) const
{
    return names_[std::size_t(attribute_at(element, i).name)];
}

std::optional<QStringView> HtmlTree::attribute_view(int element, QStringView lower_case_name) const
{
    const Node& n = node(element);
    const int count = n.kind == HtmlNodeKind::Element ? n.attribute_count : 0;
    for (int i = 0; i < count; ++i) {
        if (QStringView(names_[std::size_t(attributes_[std::size_t(n.first_attribute + i)].name)]) == lower_case_name)
            return attribute_value(element, i);
    }
    return std::nullopt;
}

bool HtmlTree::has_attribute(int element, QStringView lower_case_name) const
{
    return attribute_view(element, lower_case_name).has_value();
}

std::size_t HtmlTree::memory_size() const
{
    std::size_t bytes = nodes_.capacity() * sizeof(Node) + attributes_.capacity() * sizeof(Attribute) +
                        std::size_t(chars_.capacity()) * sizeof(QChar) + name_flags_.capacity();
    // The parsed text is shared with the caller and not counted.
    for (const QString& name : names_)
        bytes += sizeof(QString) + std::size_t(name.capacity()) * sizeof(QChar) * 2; // table and index
    return bytes;
}

bool HtmlTree::is_token_list_attribute(QStringView name)
{
    static const char* const LISTS[] = {"class", "rel", "rev", "headers", "accesskey", "dropzone", "accept-charset"};
    for (const char* list : LISTS) {
        if (name == QLatin1String(list))
            return true;
    }
    return false;
}

QStringList HtmlTree::attribute_tokens(int element, QStringView name) const
{
    QStringList tokens;
    const auto value = attribute_view(element, name);
    if (!value)
        return tokens;
    const int n = int(value->size());
    int i = 0;
    while (i < n) {
        while (i < n && is_ascii_space((*value)[i]))
            ++i;
        const int start = i;
        while (i < n && !is_ascii_space((*value)[i]))
            ++i;
        if (i > start)
            tokens.append(value->mid(start, i - start).toString());
    }
    return tokens;
}

std::optional<QString> HtmlTree::attribute(int element, QStringView name) const
{
    const auto value = attribute_view(element, name);
    if (!value)
        return std::nullopt;
    if (is_token_list_attribute(name))
        return attribute_tokens(element, name).join(QLatin1Char(' '));
    return value->toString();
}

namespace {

bool is_ascii_alpha(ushort c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_alnum(ushort c)
{
    return is_ascii_alpha(c) || (c >= '0' && c <= '9');
}

ushort ascii_lower(ushort c)
{
    return c >= 'A' && c <= 'Z' ? ushort(c + 32) : c;
}

// What ends a run inside a tag, by ASCII unit: one table lookup instead of a chain of tests.
enum TagClass : std::uint8_t {
    TagSpace = 1,      // tab, LF, FF, CR, blank
    TagNameEnd = 2,    // white space, "/", ">"
    AttrNameEnd = 4,   // white space, "/", ">", "="
    UnquotedEnd = 8,   // white space, ">"
    SpaceOrSlash = 16, // white space, "/": skipped between attributes
};

struct TagClasses
{
    std::uint8_t of[128] = {};
    constexpr TagClasses()
    {
        for (const char c : {' ', '\t', '\n', '\f', '\r'})
            of[int(c)] = TagSpace | TagNameEnd | AttrNameEnd | UnquotedEnd | SpaceOrSlash;
        of[int('/')] = TagNameEnd | AttrNameEnd | SpaceOrSlash;
        of[int('>')] = TagNameEnd | AttrNameEnd | UnquotedEnd;
        of[int('=')] = AttrNameEnd;
    }
};
constexpr TagClasses TAG_CLASSES;

bool in_class(ushort c, std::uint8_t mask)
{
    return c < 128 && (TAG_CLASSES.of[c] & mask) != 0;
}

bool is_tag_space(ushort c)
{
    return in_class(c, TagSpace);
}

// FNV-1a. Names hash their units with bit 5 set, so names that differ only in ASCII case (or in
// nothing) hash alike; equality is decided by comparing.
constexpr std::uint32_t HASH_BASIS = 2166136261u;
constexpr std::uint32_t HASH_PRIME = 16777619u;

std::uint32_t hash_step(std::uint32_t h, ushort c)
{
    return (h ^ c) * HASH_PRIME;
}

// The longest reference name (31 letters and digits before its ";").
constexpr int MAX_ENTITY_NAME = 31;
// The longest name of a reference that may be written without ";".
constexpr int MAX_LEGACY_NAME = 6;

// Every reference name (with its ";" where it has one) in an open-addressing table, built once.
class EntityTable
{
public:
    EntityTable()
    {
        std::fill(std::begin(slots_), std::end(slots_), std::int16_t(-1));
        for (int i = 0; i < HTML_ENTITY_COUNT; ++i) {
            const char* name = HTML_ENTITIES[i].name;
            std::uint32_t h = HASH_BASIS;
            for (const char* c = name; *c; ++c)
                h = hash_step(h, static_cast<unsigned char>(*c));
            std::uint32_t slot = h & MASK;
            while (slots_[slot] >= 0)
                slot = (slot + 1) & MASK;
            slots_[slot] = std::int16_t(i);
        }
    }

    // The reference whose name is `name` (plus ";" when `semicolon`), `hash` being the hash of
    // exactly that text, or nullptr.
    const HtmlEntity* find(const QChar* name, int length, bool semicolon, std::uint32_t hash) const
    {
        for (std::uint32_t slot = hash & MASK;; slot = (slot + 1) & MASK) {
            const int i = slots_[slot];
            if (i < 0)
                return nullptr;
            if (same(HTML_ENTITIES[i].name, name, length, semicolon))
                return &HTML_ENTITIES[i];
        }
    }

private:
    static constexpr std::uint32_t SIZE = 4096; // a power of two, over one and a half times the names
    static constexpr std::uint32_t MASK = SIZE - 1;
    std::int16_t slots_[SIZE];

    static bool same(const char* entity, const QChar* name, int length, bool semicolon)
    {
        for (int i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(entity[i]) != name[i].unicode())
                return false;
        }
        return semicolon ? entity[length] == ';' && entity[length + 1] == 0 : entity[length] == 0;
    }

public:
    static const EntityTable& instance()
    {
        static const EntityTable table;
        return table;
    }
};

// What a numeric reference stands for: C1 numbers as windows-1252 read them, invalid ones U+FFFD.
char32_t numeric_reference_value(char32_t value)
{
    static const char16_t C1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F)
        return C1[value - 0x80];
    return value;
}

enum BuilderFlag : std::uint8_t {
    Void = 1,
    RawText = 2,   // contents up to the end tag are text as written
    Escapable = 4, // like RawText, but character references are decoded
    Foreign = 8,   // svg, math: a self-closing slash closes elements inside them
    UntilEnd = 16, // plaintext: everything after it is text
};

// Searching runs of UTF-16 units eight at a time: markup is mostly runs between a few delimiters.
#if defined(LUMIVALE_HTML_SSE2)
// The index of the first unit in [i, n) equal to `a` or `b`, or n.
// Eight copies of `c`, built from a register: a 16-bit spill read back as 32 bits stalls.
__m128i splat(ushort c)
{
    return _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_cvtsi32_si128(int(c)), 0), 0);
}

int find_either(const QChar* s, int i, int n, ushort a, ushort b)
{
    const __m128i va = splat(a);
    const __m128i vb = splat(b);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
        if (mask != 0)
            return i + (__builtin_ctz(unsigned(mask)) >> 1);
    }
    for (; i < n; ++i) {
        const ushort c = s[i].unicode();
        if (c == a || c == b)
            return i;
    }
    return n;
}

// How many units of [0, n) are "<" and how many "=".
void count_tags(const QChar* s, int n, int& tags, int& equals)
{
    const __m128i lt = _mm_set1_epi16('<');
    const __m128i eq = _mm_set1_epi16('=');
    const __m128i ones = _mm_set1_epi16(1);
    tags = 0;
    equals = 0;
    int i = 0;
    while (i + 8 <= n) {
        // 16-bit lane counters: at most 0x7FFF steps before they are added up.
        __m128i count_lt = _mm_setzero_si128();
        __m128i count_eq = _mm_setzero_si128();
        const int block_end = i + 8 * 0x7FFF < n - 7 ? i + 8 * 0x7FFF : n - 7;
        for (; i < block_end; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            count_lt = _mm_sub_epi16(count_lt, _mm_cmpeq_epi16(v, lt));
            count_eq = _mm_sub_epi16(count_eq, _mm_cmpeq_epi16(v, eq));
        }
        alignas(16) std::int32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(count_lt, ones));
        tags += sums[0] + sums[1] + sums[2] + sums[3];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(count_eq, ones));
        equals += sums[0] + sums[1] + sums[2] + sums[3];
    }
    for (; i < n; ++i) {
        tags += s[i].unicode() == '<';
        equals += s[i].unicode() == '=';
    }
}
#else
int find_either(const QChar* s, int i, int n, ushort a, ushort b)
{
    for (; i < n; ++i) {
        const ushort c = s[i].unicode();
        if (c == a || c == b)
            return i;
    }
    return n;
}

void count_tags(const QChar* s, int n, int& tags, int& equals)
{
    tags = 0;
    equals = 0;
    for (int i = 0; i < n; ++i) {
        tags += s[i].unicode() == '<';
        equals += s[i].unicode() == '=';
    }
}
#endif

} // namespace

// One pass over the text: tokenizes and builds at once, keeping the open elements on a stack.
class HtmlTreeBuilder
{
public:
    explicit HtmlTreeBuilder(const QString& text) : s_(text.constData()), n_(text.size())
    {
        t_.source_ = text;
        // Nodes are about as many as tags: one element per start tag, one text between tags; an
        // attribute with a value has an '='. Reserved once, the arenas never copy themselves while
        // growing, and the unused rest of a reservation is never touched.
        int tags = 0;
        int equals = 0;
        count_tags(s_, n_, tags, equals);
        t_.nodes_.reserve(std::size_t(tags) + std::size_t(tags) / 2 + 16);
        t_.attributes_.reserve(std::size_t(equals) + 16);
        open_.reserve(64);
        open_.push_back({0, -1, 0}); // the document: never closed by an end tag
    }

    HtmlTree build()
    {
        run();
        flush_text();
        while (!open_.empty())
            pop();
        if (t_.chars_.size() != chars_used_)
            t_.chars_.resize(chars_used_);
        return std::move(t_);
    }

private:
    const QChar* s_;
    int n_;
    int pos_ = 0;
    HtmlTree t_;
    struct Open
    {
        int index;
        int last_child;
        int element_count;
    };
    std::vector<Open> open_;        // open elements, innermost last, above the document
    std::vector<int> open_by_name_; // how many open elements carry each name
    std::vector<std::uint8_t> flags_;
    int foreign_open_ = 0;
    // Text read but not yet made a node: a range of the source while nothing needed decoding,
    // else from text_start_ to the end of the char buffer.
    enum class Pending { None, Source, Chars } pending_ = Pending::None;
    int text_start_ = 0;
    int text_end_ = 0;
    // The char buffer is written past its used part; it is cut to size once built.
    int chars_used_ = 0;
    // A name and its hash side by side, the lower-case units in one flat buffer: a lookup reads
    // no string header.
    struct Slot
    {
        int id = -1; // -1: free
        std::uint32_t hash = 0;
    };
    struct NameRef
    {
        int offset;
        int length;
    };
    struct Spelling
    {
        std::uint64_t low = 0;  // units 0..3
        std::uint64_t high = 0; // units 4..7
        int length = -1;        // -1: free
        int id = -1;
    };
    static constexpr int SPELLING_UNITS = 8;
    std::vector<Spelling> spellings_ = std::vector<Spelling>(128);
    int spelling_count_ = 0;
    std::vector<Slot> slots_ = std::vector<Slot>(256); // name hash table
    std::vector<NameRef> name_refs_;                   // by id
    std::vector<char16_t> name_units_;

    ushort at(int i) const { return i < n_ ? s_[i].unicode() : 0; }

    // --- the char buffer ---

    QChar* reserve_chars(int extra)
    {
        // The room already allocated first; past it the string grows as appending would.
        if (chars_used_ + extra > t_.chars_.size())
            t_.chars_.resize(std::max(chars_used_ + extra, t_.chars_.capacity()));
        return t_.chars_.data() + chars_used_;
    }

    void put_chars(const QChar* from, int length)
    {
        std::memcpy(static_cast<void*>(reserve_chars(length)), from, std::size_t(length) * sizeof(QChar));
        chars_used_ += length;
    }

    void put_code_point(char32_t c)
    {
        QChar* out = reserve_chars(2);
        if (c > 0xFFFF) {
            out[0] = QChar(QChar::highSurrogate(c));
            out[1] = QChar(QChar::lowSurrogate(c));
            chars_used_ += 2;
        } else {
            out[0] = QChar(ushort(c));
            ++chars_used_;
        }
    }

    // --- names ---

    bool same_name(int id, const QChar* name, int length) const
    {
        const NameRef ref = name_refs_[std::size_t(id)];
        if (ref.length != length)
            return false;
        const char16_t* k = name_units_.data() + ref.offset;
        for (int i = 0; i < length; ++i) {
            // Markup is mostly written in lower case already.
            const ushort c = name[i].unicode();
            if (k[i] != c && k[i] != ascii_lower(c))
                return false;
        }
        return true;
    }

    // The id of a name in any letter case, or -1. Open addressing over a power-of-two table.
    int lookup(const QChar* name, int length, std::uint32_t hash) const
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.id < 0 || (slot.hash == hash && same_name(slot.id, name, length)))
                return slot.id;
        }
    }

    void place(int id, std::uint32_t hash)
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].id >= 0)
            i = (i + 1) & mask;
        slots_[i] = {id, hash};
    }

    int intern(const QChar* name, int length, std::uint32_t hash)
    {
        const int found = lookup(name, length, hash);
        if (found >= 0)
            return found;
        const int id = int(t_.names_.size());
        QString stored(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            stored[i] = QChar(ascii_lower(name[i].unicode()));
        if ((t_.names_.size() + 1) * 2 > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            for (const Slot& slot : old) {
                if (slot.id >= 0)
                    place(slot.id, slot.hash);
            }
        }
        place(id, hash);
        name_refs_.push_back({int(name_units_.size()), length});
        name_units_.insert(name_units_.end(), reinterpret_cast<const char16_t*>(stored.constData()),
                           reinterpret_cast<const char16_t*>(stored.constData()) + length);
        t_.names_.push_back(stored);
        t_.name_index_.insert(stored, id);
        flags_.push_back(builder_flags(stored));
        t_.name_flags_.push_back(text_flags(stored));
        open_by_name_.push_back(0);
        return id;
    }

    // Reads a name from `p` up to a unit of `end_class` (the first unit is always taken when
    // `first_taken`); returns where it stops.
    int read_name(int p, std::uint8_t end_class, bool first_taken) const
    {
        if (first_taken && p < n_)
            ++p;
        while (p < n_ && !in_class(s_[p].unicode(), end_class))
            ++p;
        return p;
    }

    // The id of the name written from `start`, `length` units long, in any letter case; a new
    // name is added when `add`, else -1. Names of up to eight units go first through a table of
    // spellings as written: a page spells each name one way, so the case-blind table is asked
    // once per spelling.
    int name_id(int start, int length, bool add)
    {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        if (length <= SPELLING_UNITS) {
            spelling_key(start, length, low, high);
            const int id = find_spelling(low, high, length);
            if (id >= 0)
                return id;
        }
        return new_spelling(start, length, add, low, high);
    }

    Q_NEVER_INLINE int new_spelling(int start, int length, bool add, std::uint64_t low, std::uint64_t high)
    {
        std::uint32_t hash = HASH_BASIS;
        for (int i = start; i < start + length; ++i)
            hash = hash_step(hash, s_[i].unicode() | 0x20);
        const int id = add ? intern(s_ + start, length, hash) : lookup(s_ + start, length, hash);
        if (id >= 0 && length <= SPELLING_UNITS)
            add_spelling(low, high, length, id);
        return id;
    }

    void spelling_key(int start, int length, std::uint64_t& low, std::uint64_t& high) const
    {
        static_assert(sizeof(QChar) == 2, "QChar is one UTF-16 unit");
        if (start + SPELLING_UNITS <= n_) {
            std::memcpy(&low, s_ + start, 8);
            std::memcpy(&high, s_ + start + 4, 8);
            if (length < 4) {
                low &= (std::uint64_t(1) << (16 * length)) - 1;
                high = 0;
            } else if (length < 8) {
                high &= (std::uint64_t(1) << (16 * (length - 4))) - 1;
            }
            return;
        }
        low = 0;
        high = 0;
        for (int i = 0; i < length; ++i) {
            const std::uint64_t unit = s_[start + i].unicode();
            if (i < 4)
                low |= unit << (16 * i);
            else
                high |= unit << (16 * (i - 4));
        }
    }

    static std::size_t spelling_slot(std::uint64_t low, std::uint64_t high, int length, std::size_t mask)
    {
        const std::uint64_t h = low * 0x9E3779B97F4A7C15ull ^ high * 0xC2B2AE3D27D4EB4Full ^ std::uint64_t(length);
        return std::size_t(h >> 32) & mask;
    }

    int find_spelling(std::uint64_t low, std::uint64_t high, int length) const
    {
        const std::size_t mask = spellings_.size() - 1;
        for (std::size_t i = spelling_slot(low, high, length, mask);; i = (i + 1) & mask) {
            const Spelling& s = spellings_[i];
            if (s.length < 0)
                return -1;
            if (s.low == low && s.high == high && s.length == length)
                return s.id;
        }
    }

    void add_spelling(std::uint64_t low, std::uint64_t high, int length, int id)
    {
        if (std::size_t(spelling_count_ + 1) * 2 > spellings_.size()) {
            std::vector<Spelling> old(spellings_.size() * 2);
            old.swap(spellings_);
            spelling_count_ = 0;
            for (const Spelling& s : old) {
                if (s.length >= 0)
                    add_spelling(s.low, s.high, s.length, s.id);
            }
        }
        const std::size_t mask = spellings_.size() - 1;
        std::size_t i = spelling_slot(low, high, length, mask);
        while (spellings_[i].length >= 0)
            i = (i + 1) & mask;
        spellings_[i] = {low, high, length, id};
        ++spelling_count_;
    }

    static std::uint8_t builder_flags(const QString& name)
    {
        static const char* const VOIDS[] = {"area",  "base",  "br",      "col",      "embed",    "hr",
                                            "img",   "input", "link",    "meta",     "param",    "source",
                                            "track", "wbr",   "keygen",  "command",  "basefont", "bgsound",
                                            "frame", "image", "isindex", "menuitem", "nextid",   "spacer"};
        for (const char* v : VOIDS) {
            if (name == QLatin1String(v))
                return Void;
        }
        static const char* const RAW[] = {"script", "style", "xmp", "iframe", "noembed", "noframes"};
        for (const char* r : RAW) {
            if (name == QLatin1String(r))
                return RawText;
        }
        if (name == QLatin1String("title") || name == QLatin1String("textarea"))
            return Escapable;
        if (name == QLatin1String("svg") || name == QLatin1String("math"))
            return Foreign;
        if (name == QLatin1String("plaintext"))
            return UntilEnd;
        return 0;
    }

    static std::uint8_t text_flags(const QString& name)
    {
        static const char* const NO_TEXT[] = {"script", "style", "template", "rt", "rp"};
        for (const char* x : NO_TEXT) {
            if (name == QLatin1String(x))
                return HtmlTree::NoText;
        }
        return 0;
    }

    // --- nodes ---

    // Fields are written in place: a node built aside and copied in stalls on the copy. The
    // parent's last child and element count are kept on the stack and written when it closes.
    HtmlTree::Node& append_node(HtmlNodeKind kind)
    {
        Open& parent = open_.back();
        const int index = int(t_.nodes_.size());
        HtmlTree::Node& node = t_.nodes_.emplace_back();
        node.kind = kind;
        node.parent = parent.index;
        node.prev_sibling = parent.last_child;
        node.subtree_end = index + 1;
        parent.last_child = index;
        if (kind == HtmlNodeKind::Element)
            node.element_position = ++parent.element_count;
        return node;
    }

    void append_data_node(HtmlNodeKind kind, int from, int to)
    {
        flush_text();
        HtmlTree::Node& node = append_node(kind);
        node.data_in_source = true;
        node.data_offset = from;
        node.data_length = to - from;
    }

    // Text exactly as written from `from` to `to`.
    void add_text(int from, int to)
    {
        if (from >= to)
            return;
        if (pending_ == Pending::None) {
            pending_ = Pending::Source;
            text_start_ = from;
            text_end_ = to;
        } else if (pending_ == Pending::Source && text_end_ == from) {
            text_end_ = to;
        } else {
            to_chars();
            put_chars(s_ + from, to - from);
        }
    }

    // Moves the pending text into the char buffer, where decoded text can follow it.
    void to_chars()
    {
        if (pending_ == Pending::Chars)
            return;
        const int start = chars_used_;
        if (pending_ == Pending::Source)
            put_chars(s_ + text_start_, text_end_ - text_start_);
        pending_ = Pending::Chars;
        text_start_ = start;
    }

    // Text from `from` to `to` with its character references decoded.
    void add_decoded_text(int from, int to, bool in_attribute)
    {
        int i = from;
        while (i < to) {
            const int j = find_either(s_, i, to, '&', '&');
            add_text(i, j);
            if (j >= to)
                break;
            to_chars();
            i = decode_reference(j, to, in_attribute);
        }
    }

    void flush_text()
    {
        if (pending_ == Pending::None)
            return;
        const bool in_source = pending_ == Pending::Source;
        const int start = text_start_;
        const int length = (in_source ? text_end_ : chars_used_) - start;
        pending_ = Pending::None;
        if (length == 0)
            return;
        HtmlTree::Node& node = append_node(HtmlNodeKind::Text);
        node.data_in_source = in_source;
        node.data_offset = start;
        node.data_length = length;
    }

    void pop()
    {
        const Open open = open_.back();
        open_.pop_back();
        HtmlTree::Node& node = t_.nodes_[std::size_t(open.index)];
        node.subtree_end = int(t_.nodes_.size());
        node.last_child = open.last_child;
        node.element_count = open.element_count;
        if (open.index == 0)
            return;
        --open_by_name_[std::size_t(node.name)];
        if (flags_[std::size_t(node.name)] & Foreign)
            --foreign_open_;
    }

    // --- references ---

    // At an "&": puts what the reference stands for (or the "&" itself) in the char buffer and
    // returns where to continue. References never reach past `end`.
    int decode_reference(int p, int end, bool in_attribute)
    {
        const auto ch = [&](int i) -> ushort { return i < end ? s_[i].unicode() : 0; };
        if (ch(p + 1) == '#') {
            int q = p + 2;
            const bool hex = ch(q) == 'x' || ch(q) == 'X';
            if (hex)
                ++q;
            const int digits_start = q;
            char32_t value = 0;
            for (;; ++q) {
                const ushort c = ch(q);
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else
                    break;
                value = value * (hex ? 16 : 10) + char32_t(digit);
                if (value > 0x10FFFF)
                    value = 0x110000;
            }
            if (q == digits_start) {
                put_code_point('&');
                return p + 1;
            }
            if (ch(q) == ';')
                ++q;
            put_code_point(numeric_reference_value(value));
            return q;
        }
        // The hashes of the name's first 1..MAX_LEGACY_NAME units, for the forms without ";".
        std::uint32_t prefix[MAX_LEGACY_NAME + 1];
        std::uint32_t h = HASH_BASIS;
        int q = p + 1;
        while (q < end && q - p - 1 <= MAX_ENTITY_NAME && is_ascii_alnum(s_[q].unicode())) {
            h = hash_step(h, s_[q].unicode());
            ++q;
            if (q - p - 1 <= MAX_LEGACY_NAME)
                prefix[q - p - 1] = h;
        }
        const int length = q - p - 1;
        const EntityTable& entities = EntityTable::instance();
        if (length > 0 && length <= MAX_ENTITY_NAME && ch(q) == ';') {
            if (const HtmlEntity* e = entities.find(s_ + p + 1, length, true, hash_step(h, ';'))) {
                put_code_point(e->first);
                if (e->second)
                    put_code_point(e->second);
                return q + 1;
            }
        }
        for (int l = std::min(length, MAX_LEGACY_NAME); l >= 2; --l) {
            const HtmlEntity* e = entities.find(s_ + p + 1, l, false, prefix[l]);
            if (!e)
                continue;
            const ushort next = ch(p + 1 + l);
            // In attribute values "&copy=" and "&copyx" stay as written: they are usually query strings.
            if (in_attribute && (next == '=' || is_ascii_alnum(next)))
                break;
            put_code_point(e->first);
            if (e->second)
                put_code_point(e->second);
            return p + 1 + l;
        }
        put_code_point('&');
        return p + 1;
    }

    // --- the tokenizer ---

    void run()
    {
        while (pos_ < n_) {
            const int start = pos_;
            pos_ = find_either(s_, pos_, n_, '<', '&');
            add_text(start, pos_);
            if (pos_ >= n_)
                break;
            if (s_[pos_].unicode() == '&') {
                to_chars();
                pos_ = decode_reference(pos_, n_, false);
                continue;
            }
            markup();
        }
    }

    // At a "<".
    void markup()
    {
        const ushort next = at(pos_ + 1);
        if (is_ascii_alpha(next)) {
            start_tag();
        } else if (next == '/') {
            const ushort after = at(pos_ + 2);
            if (is_ascii_alpha(after)) {
                end_tag();
            } else if (after == '>') {
                pos_ += 3;
            } else if (pos_ + 2 >= n_) {
                literal_less_than();
            } else {
                bogus_comment(pos_ + 2);
            }
        } else if (next == '!') {
            declaration();
        } else if (next == '?') {
            const int close = find_char('>', pos_ + 2);
            append_data_node(HtmlNodeKind::ProcessingInstruction, pos_ + 2, close);
            pos_ = close < n_ ? close + 1 : n_;
        } else {
            literal_less_than();
        }
    }

    void literal_less_than()
    {
        add_text(pos_, pos_ + 1);
        ++pos_;
    }

    int find_char(ushort c, int from) const { return find_either(s_, from, n_, c, c); }

    void bogus_comment(int from)
    {
        const int close = find_char('>', from);
        append_data_node(HtmlNodeKind::Comment, from, close);
        pos_ = close < n_ ? close + 1 : n_;
    }

    bool starts_with(int at_pos, const char* ascii, bool ignore_case) const
    {
        const int length = int(std::strlen(ascii));
        if (at_pos + length > n_)
            return false;
        for (int i = 0; i < length; ++i) {
            ushort c = s_[at_pos + i].unicode();
            if (ignore_case)
                c = ascii_lower(c);
            if (c != static_cast<unsigned char>(ascii[i]))
                return false;
        }
        return true;
    }

    // At "<!".
    void declaration()
    {
        const int p = pos_ + 2;
        if (starts_with(p, "--", false)) {
            const int body = p + 2;
            if (at(body) == '>') {
                append_data_node(HtmlNodeKind::Comment, body, body);
                pos_ = body + 1;
                return;
            }
            if (at(body) == '-' && at(body + 1) == '>') {
                append_data_node(HtmlNodeKind::Comment, body, body);
                pos_ = body + 2;
                return;
            }
            for (int i = find_char('-', body); i < n_; i = find_char('-', i + 1)) {
                if (at(i + 1) != '-')
                    continue;
                if (at(i + 2) == '>') {
                    append_data_node(HtmlNodeKind::Comment, body, i);
                    pos_ = i + 3;
                    return;
                }
                if (at(i + 2) == '!' && at(i + 3) == '>') {
                    append_data_node(HtmlNodeKind::Comment, body, i);
                    pos_ = i + 4;
                    return;
                }
            }
            append_data_node(HtmlNodeKind::Comment, body, n_);
            pos_ = n_;
            return;
        }
        if (starts_with(p, "doctype", true)) {
            const int close = find_char('>', p + 7);
            int from = p + 7;
            int to = close;
            while (from < to && is_tag_space(s_[from].unicode()))
                ++from;
            while (to > from && is_tag_space(s_[to - 1].unicode()))
                --to;
            append_data_node(HtmlNodeKind::Doctype, from, to);
            pos_ = close < n_ ? close + 1 : n_;
            return;
        }
        if (starts_with(p, "[CDATA[", false)) {
            const int body = p + 7;
            int i = find_char(']', body);
            while (i < n_ && !(at(i + 1) == ']' && at(i + 2) == '>'))
                i = find_char(']', i + 1);
            append_data_node(HtmlNodeKind::CData, body, i);
            pos_ = i < n_ ? i + 3 : n_;
            return;
        }
        bogus_comment(p);
    }

    // Reads the attributes of a tag from `p`. Sets `close` just past the ">", or returns false
    // when the text ends inside the tag. Attributes are stored only when `keep`.
    bool read_attributes(int p, bool keep, int& close, bool& self_closing, int first_attribute)
    {
        self_closing = false;
        for (;;) {
            while (p < n_ && in_class(s_[p].unicode(), SpaceOrSlash) && !(s_[p].unicode() == '/' && at(p + 1) == '>'))
                ++p;
            if (p >= n_)
                return false;
            const ushort c = s_[p].unicode();
            if (c == '>') {
                close = p + 1;
                return true;
            }
            if (c == '/') {
                self_closing = true;
                close = p + 2;
                return true;
            }
            const int name_start = p;
            // A leading "=" belongs to the name.
            p = read_name(p, AttrNameEnd, true);
            const int name_end = p;
            while (p < n_ && is_tag_space(s_[p].unicode()))
                ++p;
            int value_from = 0;
            int value_to = 0;
            bool has_reference = false;
            if (at(p) == '=') {
                ++p;
                while (p < n_ && is_tag_space(s_[p].unicode()))
                    ++p;
                const ushort q = at(p);
                if (q == '"' || q == '\'') {
                    int end = find_either(s_, p + 1, n_, q, '&');
                    if (end < n_ && s_[end].unicode() == '&') {
                        has_reference = true;
                        end = find_char(q, end + 1);
                    }
                    if (end >= n_)
                        return false;
                    value_from = p + 1;
                    value_to = end;
                    p = end + 1;
                } else if (q != '>') {
                    value_from = p;
                    while (p < n_ && !in_class(s_[p].unicode(), UnquotedEnd)) {
                        has_reference |= s_[p].unicode() == '&';
                        ++p;
                    }
                    value_to = p;
                }
            }
            if (!keep)
                continue;
            const int name = name_id(name_start, name_end - name_start, true);
            bool repeated = false;
            const HtmlTree::Attribute* stored = t_.attributes_.data();
            for (std::size_t i = std::size_t(first_attribute); i < t_.attributes_.size(); ++i) {
                if (stored[i].name == name) {
                    repeated = true;
                    break;
                }
            }
            if (repeated)
                continue;
            HtmlTree::Attribute& attribute = t_.attributes_.emplace_back();
            attribute.name = name;
            if (has_reference) {
                attribute.value_offset = chars_used_;
                int i = value_from;
                while (i < value_to) {
                    const int j = find_char_in('&', i, value_to);
                    put_chars(s_ + i, j - i);
                    if (j >= value_to)
                        break;
                    i = decode_reference(j, value_to, true);
                }
                attribute.value_length = chars_used_ - attribute.value_offset;
            } else {
                attribute.value_in_source = true;
                attribute.value_offset = value_from;
                attribute.value_length = value_to - value_from;
            }
        }
    }

    int find_char_in(ushort c, int from, int to) const { return find_either(s_, from, to, c, c); }

    void start_tag()
    {
        const int name_start = pos_ + 1;
        const int name_end = read_name(name_start, TagNameEnd, false);
        flush_text();
        const int name = name_id(name_start, name_end - name_start, true);
        const int first_attribute = int(t_.attributes_.size());
        int close = 0;
        bool self_closing = false;
        if (at(name_end) == '>') {
            close = name_end + 1;
        } else if (!read_attributes(name_end, true, close, self_closing, first_attribute)) {
            // A tag cut off by the end of the text is dropped, as browsers do.
            t_.attributes_.resize(std::size_t(first_attribute));
            pos_ = n_;
            return;
        }
        pos_ = close;
        const int index = int(t_.nodes_.size());
        HtmlTree::Node& node = append_node(HtmlNodeKind::Element);
        node.name = name;
        node.first_attribute = first_attribute;
        node.attribute_count = int(t_.attributes_.size()) - first_attribute;
        const std::uint8_t flags = flags_[std::size_t(name)];
        if (flags & Void)
            return;
        // The self-closing slash counts only in svg and math, as in browsers.
        if (self_closing && (foreign_open_ > 0 || (flags & Foreign)))
            return;
        open_.push_back({index, -1, 0});
        ++open_by_name_[std::size_t(name)];
        if (flags & Foreign)
            ++foreign_open_;
        if (flags & UntilEnd) {
            add_text(pos_, n_);
            pos_ = n_;
        } else if (flags & (RawText | Escapable)) {
            raw_text(name, (flags & Escapable) != 0);
        }
    }

    // Contents of a raw-text element: everything up to its own end tag.
    void raw_text(int name, bool escapable)
    {
        const QString& tag = t_.names_[std::size_t(name)];
        const int length = tag.size();
        int end = n_;
        for (int i = find_char('<', pos_); i + 1 < n_; i = find_char('<', i + 1)) {
            if (s_[i + 1].unicode() != '/')
                continue;
            if (i + 2 + length > n_)
                break;
            bool same = true;
            for (int k = 0; k < length && same; ++k)
                same = ascii_lower(s_[i + 2 + k].unicode()) == tag[k].unicode();
            if (!same)
                continue;
            const ushort after = at(i + 2 + length);
            if (is_tag_space(after) || after == '/' || after == '>') {
                end = i;
                break;
            }
        }
        if (escapable)
            add_decoded_text(pos_, end, false);
        else
            add_text(pos_, end);
        pos_ = end;
    }

    void end_tag()
    {
        const int name_start = pos_ + 2;
        const int name_end = read_name(name_start, TagNameEnd, false);
        int close = 0;
        bool self_closing = false;
        if (at(name_end) == '>') {
            close = name_end + 1;
        } else if (!read_attributes(name_end, false, close, self_closing, 0)) {
            pos_ = n_;
            return;
        }
        pos_ = close;
        const int name = name_id(name_start, name_end - name_start, false);
        if (name < 0 || open_by_name_[std::size_t(name)] == 0)
            return; // nothing of that name is open: ignored
        flush_text();
        for (;;) {
            const bool found = t_.nodes_[std::size_t(open_.back().index)].name == name;
            pop();
            if (found)
                break;
        }
    }
};

QString HtmlTree::element_text(int element) const
{
    QString out;
    const int end = node(element).subtree_end;
    int i = element + 1;
    while (i < end) {
        const Node& n = nodes_[std::size_t(i)];
        if (n.kind == HtmlNodeKind::Element) {
            if (name_flags_[std::size_t(n.name)] & NoText) {
                i = n.subtree_end;
                continue;
            }
        } else if (n.kind == HtmlNodeKind::Text || n.kind == HtmlNodeKind::CData) {
            const QChar* d = (n.data_in_source ? source_ : chars_).constData() + n.data_offset;
            const QStringView piece = trimmed_view(QStringView(d, n.data_length));
            if (!piece.isEmpty()) {
                if (!out.isEmpty())
                    out.append(QLatin1Char(' '));
                out.append(piece.data(), int(piece.size()));
            }
        }
        ++i;
    }
    return out;
}

HtmlTree parse_html(const QString& text)
{
    return HtmlTreeBuilder(text).build();
}

} // namespace lumivale
