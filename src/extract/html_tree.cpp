#include "extract/html_tree.h"

#include "app/text.h"
#include "extract/html_entities.h"

#include <algorithm>
#include <cstring>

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
    int c = node(index).first_child;
    while (c >= 0 && !is_element(c))
        c = node(c).next_sibling;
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
    int c = node(index).next_sibling;
    while (c >= 0 && !is_element(c))
        c = node(c).next_sibling;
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
    return QStringView(n.data_in_source ? source_ : chars_).mid(n.data_offset, n.data_length);
}

const HtmlTree::Attribute& HtmlTree::attribute_at(int element, int i) const
{
    return attributes_[std::size_t(node(element).first_attribute + i)];
}

QStringView HtmlTree::attribute_name(int element, int i) const
{
    return names_[std::size_t(attribute_at(element, i).name)];
}

QStringView HtmlTree::attribute_value(int element, int i) const
{
    const Attribute& a = attribute_at(element, i);
    return QStringView(a.value_in_source ? source_ : chars_).mid(a.value_offset, a.value_length);
}

std::optional<QStringView> HtmlTree::attribute_view(int element, QStringView lower_case_name) const
{
    const Node& n = node(element);
    for (int i = 0; i < n.attribute_count; ++i) {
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

bool is_tag_space(ushort c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

ushort ascii_lower(ushort c)
{
    return c >= 'A' && c <= 'Z' ? ushort(c + 32) : c;
}

// Compares `name` (plus a ";" when `semicolon`) with an ASCII reference name, as strcmp does.
int compare_entity(const QChar* name, int length, bool semicolon, const char* entity)
{
    int i = 0;
    for (; i < length; ++i) {
        const ushort a = name[i].unicode();
        const auto b = static_cast<unsigned char>(entity[i]);
        if (b == 0 || a > b)
            return 1;
        if (a < b)
            return -1;
    }
    const auto b = static_cast<unsigned char>(entity[i]);
    if (semicolon) {
        if (b == 0 || ';' > b)
            return 1;
        if (';' < b)
            return -1;
        return entity[i + 1] == 0 ? 0 : -1;
    }
    return b == 0 ? 0 : -1;
}

// Where the names starting with each ASCII letter lie in the sorted table.
struct EntityIndex
{
    int begin[128] = {};
    int end[128] = {};
    EntityIndex()
    {
        for (int i = HTML_ENTITY_COUNT - 1; i >= 0; --i)
            begin[static_cast<unsigned char>(HTML_ENTITIES[i].name[0]) & 127] = i;
        for (int i = 0; i < HTML_ENTITY_COUNT; ++i)
            end[static_cast<unsigned char>(HTML_ENTITIES[i].name[0]) & 127] = i + 1;
    }
};

const HtmlEntity* find_entity(const QChar* name, int length, bool semicolon)
{
    static const EntityIndex index;
    const ushort first = name[0].unicode();
    if (length <= 0 || first >= 128)
        return nullptr;
    int low = index.begin[first];
    int high = index.end[first];
    while (low < high) {
        const int mid = (low + high) / 2;
        const int c = compare_entity(name, length, semicolon, HTML_ENTITIES[mid].name);
        if (c == 0)
            return &HTML_ENTITIES[mid];
        if (c < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return nullptr;
}

// The longest reference name (31 letters and digits before its ";").
constexpr int MAX_ENTITY_NAME = 31;
// The longest name of a reference that may be written without ";".
constexpr int MAX_LEGACY_NAME = 6;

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

void append_code_point(QString& out, char32_t c)
{
    if (c > 0xFFFF) {
        out.append(QChar::highSurrogate(c));
        out.append(QChar::lowSurrogate(c));
    } else {
        out.append(QChar(ushort(c)));
    }
}

enum BuilderFlag : std::uint8_t {
    Void = 1,
    RawText = 2,   // contents up to the end tag are text as written
    Escapable = 4, // like RawText, but character references are decoded
    Foreign = 8,   // svg, math: a self-closing slash closes elements inside them
    UntilEnd = 16, // plaintext: everything after it is text
};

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
        for (int i = 0; i < n_; ++i) {
            const ushort c = s_[i].unicode();
            tags += c == '<';
            equals += c == '=';
        }
        t_.nodes_.reserve(std::size_t(tags) + std::size_t(tags) / 2 + 16);
        t_.attributes_.reserve(std::size_t(equals) + 16);
    }

    HtmlTree build()
    {
        run();
        flush_text();
        while (!open_.empty())
            pop();
        t_.nodes_[0].subtree_end = int(t_.nodes_.size());
        return std::move(t_);
    }

private:
    const QChar* s_;
    int n_;
    int pos_ = 0;
    HtmlTree t_;
    std::vector<int> open_;
    std::vector<int> open_by_name_; // how many open elements carry each name
    std::vector<std::uint8_t> flags_;
    int foreign_open_ = 0;
    // Text read but not yet made a node: a range of the source while nothing needed decoding,
    // else from text_start_ to the end of the char buffer.
    enum class Pending { None, Source, Chars } pending_ = Pending::None;
    int text_start_ = 0;
    int text_end_ = 0;
    std::vector<int> slots_ = std::vector<int>(256, -1); // name hash table: ids, -1 for free

    ushort at(int i) const { return i < n_ ? s_[i].unicode() : 0; }

    int current() const { return open_.empty() ? 0 : open_.back(); }

    // The next "<" or "&" from `i`, or the end. Tests four UTF-16 units at a time.
    int find_markup(int i) const
    {
        constexpr std::uint64_t ONES = 0x0001000100010001ull;
        constexpr std::uint64_t HIGHS = 0x8000800080008000ull;
        constexpr std::uint64_t LT = ONES * '<';
        constexpr std::uint64_t AMP = ONES * '&';
        static_assert(sizeof(QChar) == 2, "QChar is one UTF-16 unit");
        while (i + 4 <= n_) {
            std::uint64_t word;
            std::memcpy(&word, s_ + i, sizeof word);
            const std::uint64_t a = word ^ LT;
            const std::uint64_t b = word ^ AMP;
            // A unit is zero in `a` or `b` exactly where the text holds "<" or "&".
            if (((a - ONES) & ~a & HIGHS) | ((b - ONES) & ~b & HIGHS))
                break;
            i += 4;
        }
        while (i < n_ && s_[i].unicode() != '<' && s_[i].unicode() != '&')
            ++i;
        return i;
    }

    static std::uint32_t name_hash(const QChar* name, int length)
    {
        std::uint32_t h = 2166136261u;
        for (int i = 0; i < length; ++i)
            h = (h ^ ascii_lower(name[i].unicode())) * 16777619u;
        return h;
    }

    bool same_name(int id, const QChar* name, int length) const
    {
        const QString& known = t_.names_[std::size_t(id)];
        if (known.size() != length)
            return false;
        const QChar* k = known.constData();
        for (int i = 0; i < length; ++i) {
            if (k[i].unicode() != ascii_lower(name[i].unicode()))
                return false;
        }
        return true;
    }

    // The id of a name in any letter case, or -1. Open addressing over a power-of-two table.
    int lookup(const QChar* name, int length, std::uint32_t hash) const
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const int id = slots_[i];
            if (id < 0 || same_name(id, name, length))
                return id;
        }
    }

    int intern(const QChar* name, int length)
    {
        const std::uint32_t hash = name_hash(name, length);
        const int found = lookup(name, length, hash);
        if (found >= 0)
            return found;
        const int id = int(t_.names_.size());
        QString stored(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            stored[i] = QChar(ascii_lower(name[i].unicode()));
        if ((t_.names_.size() + 1) * 2 > slots_.size()) {
            slots_.assign(slots_.size() * 2, -1);
            for (std::size_t k = 0; k < t_.names_.size(); ++k) {
                const QString& n = t_.names_[k];
                const std::size_t mask = slots_.size() - 1;
                std::size_t i = name_hash(n.constData(), n.size()) & mask;
                while (slots_[i] >= 0)
                    i = (i + 1) & mask;
                slots_[i] = int(k);
            }
        }
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i] >= 0)
            i = (i + 1) & mask;
        slots_[i] = id;
        t_.names_.push_back(stored);
        t_.name_index_.insert(stored, id);
        flags_.push_back(builder_flags(stored));
        t_.name_flags_.push_back(text_flags(stored));
        open_by_name_.push_back(0);
        return id;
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

    int append_node(HtmlNodeKind kind)
    {
        const int parent = current();
        const int index = int(t_.nodes_.size());
        t_.nodes_.emplace_back();
        HtmlTree::Node& node = t_.nodes_.back();
        node.kind = kind;
        node.parent = parent;
        node.subtree_end = index + 1;
        HtmlTree::Node& p = t_.nodes_[std::size_t(parent)];
        node.prev_sibling = p.last_child;
        if (p.last_child >= 0)
            t_.nodes_[std::size_t(p.last_child)].next_sibling = index;
        else
            p.first_child = index;
        p.last_child = index;
        if (kind == HtmlNodeKind::Element)
            node.element_position = ++p.element_count;
        return index;
    }

    void append_data_node(HtmlNodeKind kind, int from, int to)
    {
        flush_text();
        const int index = append_node(kind);
        HtmlTree::Node& node = t_.nodes_[std::size_t(index)];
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
            t_.chars_.append(s_ + from, to - from);
        }
    }

    // Moves the pending text into the char buffer, where decoded text can follow it.
    void to_chars()
    {
        if (pending_ == Pending::Chars)
            return;
        const int start = t_.chars_.size();
        if (pending_ == Pending::Source)
            t_.chars_.append(s_ + text_start_, text_end_ - text_start_);
        pending_ = Pending::Chars;
        text_start_ = start;
    }

    // Text from `from` to `to` with its character references decoded.
    void add_decoded_text(int from, int to, bool in_attribute)
    {
        int i = from;
        while (i < to) {
            int j = i;
            while (j < to && s_[j].unicode() != '&')
                ++j;
            add_text(i, j);
            if (j >= to)
                break;
            to_chars();
            i = decode_reference(j, to, in_attribute, t_.chars_);
        }
    }

    void flush_text()
    {
        if (pending_ == Pending::None)
            return;
        const bool in_source = pending_ == Pending::Source;
        const int start = text_start_;
        const int length = (in_source ? text_end_ : t_.chars_.size()) - start;
        pending_ = Pending::None;
        if (length == 0)
            return;
        const int index = append_node(HtmlNodeKind::Text);
        HtmlTree::Node& node = t_.nodes_[std::size_t(index)];
        node.data_in_source = in_source;
        node.data_offset = start;
        node.data_length = length;
    }

    void pop()
    {
        const int index = open_.back();
        open_.pop_back();
        HtmlTree::Node& node = t_.nodes_[std::size_t(index)];
        node.subtree_end = int(t_.nodes_.size());
        --open_by_name_[std::size_t(node.name)];
        if (flags_[std::size_t(node.name)] & Foreign)
            --foreign_open_;
    }

    // At an "&": appends what the reference stands for (or the "&" itself) and returns where to
    // continue. References never reach past `end`.
    int decode_reference(int p, int end, bool in_attribute, QString& out)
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
                out.append(QLatin1Char('&'));
                return p + 1;
            }
            if (ch(q) == ';')
                ++q;
            append_code_point(out, numeric_reference_value(value));
            return q;
        }
        int q = p + 1;
        while (q < end && q - p - 1 <= MAX_ENTITY_NAME && is_ascii_alnum(s_[q].unicode()))
            ++q;
        const int length = q - p - 1;
        if (length > 0 && length <= MAX_ENTITY_NAME && ch(q) == ';') {
            if (const HtmlEntity* e = find_entity(s_ + p + 1, length, true)) {
                append_code_point(out, e->first);
                if (e->second)
                    append_code_point(out, e->second);
                return q + 1;
            }
        }
        for (int l = std::min(length, MAX_LEGACY_NAME); l >= 2; --l) {
            const HtmlEntity* e = find_entity(s_ + p + 1, l, false);
            if (!e)
                continue;
            const ushort next = ch(p + 1 + l);
            // In attribute values "&copy=" and "&copyx" stay as written: they are usually query strings.
            if (in_attribute && (next == '=' || is_ascii_alnum(next)))
                break;
            append_code_point(out, e->first);
            if (e->second)
                append_code_point(out, e->second);
            return p + 1 + l;
        }
        out.append(QLatin1Char('&'));
        return p + 1;
    }

    void run()
    {
        while (pos_ < n_) {
            const int start = pos_;
            pos_ = find_markup(pos_);
            add_text(start, pos_);
            if (pos_ >= n_)
                break;
            if (s_[pos_].unicode() == '&') {
                to_chars();
                pos_ = decode_reference(pos_, n_, false, t_.chars_);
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

    int find_char(ushort c, int from) const
    {
        int i = from;
        while (i < n_ && s_[i].unicode() != c)
            ++i;
        return i;
    }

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
            for (int i = body; i < n_; ++i) {
                if (s_[i].unicode() != '-' || at(i + 1) != '-')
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
            int i = body;
            while (i < n_ && !(s_[i].unicode() == ']' && at(i + 1) == ']' && at(i + 2) == '>'))
                ++i;
            append_data_node(HtmlNodeKind::CData, body, i);
            pos_ = i < n_ ? i + 3 : n_;
            return;
        }
        bogus_comment(p);
    }

    int read_name(int p) const
    {
        while (p < n_) {
            const ushort c = s_[p].unicode();
            if (is_tag_space(c) || c == '/' || c == '>')
                break;
            ++p;
        }
        return p;
    }

    // Reads the attributes of a tag from `p`. Sets `close` just past the ">", or returns false
    // when the text ends inside the tag. Attributes are stored only when `keep`.
    bool read_attributes(int p, bool keep, int& close, bool& self_closing, int first_attribute)
    {
        self_closing = false;
        for (;;) {
            while (p < n_ && (is_tag_space(s_[p].unicode()) || (s_[p].unicode() == '/' && at(p + 1) != '>')))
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
            ++p; // a leading "=" belongs to the name
            while (p < n_) {
                const ushort d = s_[p].unicode();
                if (is_tag_space(d) || d == '/' || d == '>' || d == '=')
                    break;
                ++p;
            }
            const int name_end = p;
            while (p < n_ && is_tag_space(s_[p].unicode()))
                ++p;
            int value_from = 0;
            int value_to = 0;
            bool has_value = false;
            if (at(p) == '=') {
                ++p;
                while (p < n_ && is_tag_space(s_[p].unicode()))
                    ++p;
                const ushort q = at(p);
                if (q == '"' || q == '\'') {
                    const int end = find_char(q, p + 1);
                    if (end >= n_)
                        return false;
                    value_from = p + 1;
                    value_to = end;
                    has_value = true;
                    p = end + 1;
                } else if (q != '>') {
                    value_from = p;
                    while (p < n_ && !is_tag_space(s_[p].unicode()) && s_[p].unicode() != '>')
                        ++p;
                    value_to = p;
                    has_value = true;
                }
            }
            if (!keep)
                continue;
            const int name = intern(s_ + name_start, name_end - name_start);
            bool repeated = false;
            for (std::size_t i = std::size_t(first_attribute); i < t_.attributes_.size(); ++i) {
                if (t_.attributes_[i].name == name) {
                    repeated = true;
                    break;
                }
            }
            if (repeated)
                continue;
            HtmlTree::Attribute attribute;
            attribute.name = name;
            if (has_value && std::find(s_ + value_from, s_ + value_to, QLatin1Char('&')) != s_ + value_to) {
                attribute.value_offset = t_.chars_.size();
                int i = value_from;
                while (i < value_to) {
                    if (s_[i].unicode() == '&') {
                        i = decode_reference(i, value_to, true, t_.chars_);
                    } else {
                        t_.chars_.append(s_[i]);
                        ++i;
                    }
                }
                attribute.value_length = t_.chars_.size() - attribute.value_offset;
            } else {
                attribute.value_in_source = true;
                attribute.value_offset = value_from;
                attribute.value_length = value_to - value_from;
            }
            t_.attributes_.push_back(attribute);
        }
    }

    void start_tag()
    {
        const int name_start = pos_ + 1;
        const int name_end = read_name(name_start);
        flush_text();
        const int name = intern(s_ + name_start, name_end - name_start);
        const int first_attribute = int(t_.attributes_.size());
        int close = 0;
        bool self_closing = false;
        if (!read_attributes(name_end, true, close, self_closing, first_attribute)) {
            // A tag cut off by the end of the text is dropped, as browsers do.
            t_.attributes_.resize(std::size_t(first_attribute));
            pos_ = n_;
            return;
        }
        pos_ = close;
        const int index = append_node(HtmlNodeKind::Element);
        HtmlTree::Node& node = t_.nodes_[std::size_t(index)];
        node.name = name;
        node.first_attribute = first_attribute;
        node.attribute_count = int(t_.attributes_.size()) - first_attribute;
        const std::uint8_t flags = flags_[std::size_t(name)];
        if (flags & Void)
            return;
        // The self-closing slash counts only in svg and math, as in browsers.
        if (self_closing && (foreign_open_ > 0 || (flags & Foreign)))
            return;
        open_.push_back(index);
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
        int i = pos_;
        int end = n_;
        for (; i + 1 < n_; ++i) {
            if (s_[i].unicode() != '<' || s_[i + 1].unicode() != '/')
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
        const int name_end = read_name(name_start);
        int close = 0;
        bool self_closing = false;
        if (!read_attributes(name_end, false, close, self_closing, 0)) {
            pos_ = n_;
            return;
        }
        pos_ = close;
        const int length = name_end - name_start;
        const int name = lookup(s_ + name_start, length, name_hash(s_ + name_start, length));
        if (name < 0 || open_by_name_[std::size_t(name)] == 0)
            return; // nothing of that name is open: ignored
        flush_text();
        for (;;) {
            const bool found = t_.nodes_[std::size_t(open_.back())].name == name;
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
