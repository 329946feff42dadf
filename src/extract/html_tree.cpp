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
    return QStringView(chars_).mid(n.data_offset, n.data_length);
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
    return QStringView(chars_).mid(a.value_offset, a.value_length);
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

const HtmlEntity* find_entity(const QChar* name, int length, bool semicolon)
{
    int low = 0;
    int high = HTML_ENTITY_COUNT;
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
        t_.chars_.reserve(n_ + 16);
        t_.nodes_.reserve(std::size_t(n_ / 24 + 16));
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
    int text_start_ = -1;
    QString scratch_;

    ushort at(int i) const { return i < n_ ? s_[i].unicode() : 0; }

    int current() const { return open_.empty() ? 0 : open_.back(); }

    int intern(const QChar* name, int length)
    {
        scratch_.resize(length);
        QChar* out = scratch_.data();
        for (int i = 0; i < length; ++i)
            out[i] = QChar(ascii_lower(name[i].unicode()));
        const auto it = t_.name_index_.constFind(scratch_);
        if (it != t_.name_index_.constEnd())
            return it.value();
        const int id = int(t_.names_.size());
        const QString stored(scratch_.constData(), length);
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
        const int offset = t_.chars_.size();
        t_.chars_.append(s_ + from, to - from);
        const int index = append_node(kind);
        t_.nodes_[std::size_t(index)].data_offset = offset;
        t_.nodes_[std::size_t(index)].data_length = to - from;
    }

    void begin_text()
    {
        if (text_start_ < 0)
            text_start_ = t_.chars_.size();
    }

    void flush_text()
    {
        if (text_start_ < 0)
            return;
        const int start = text_start_;
        text_start_ = -1;
        const int length = t_.chars_.size() - start;
        if (length == 0)
            return;
        // Text split only by an ignored tag stays one piece, as it reads.
        const int last = t_.nodes_[std::size_t(current())].last_child;
        if (last >= 0) {
            HtmlTree::Node& prev = t_.nodes_[std::size_t(last)];
            if (prev.kind == HtmlNodeKind::Text && prev.data_offset + prev.data_length == start) {
                prev.data_length += length;
                return;
            }
        }
        const int index = append_node(HtmlNodeKind::Text);
        t_.nodes_[std::size_t(index)].data_offset = start;
        t_.nodes_[std::size_t(index)].data_length = length;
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

    // Appends the text from `from` to `to`, decoding character references when asked.
    void append_text(int from, int to, bool decode, bool in_attribute)
    {
        QString& out = t_.chars_;
        int i = from;
        while (i < to) {
            int j = i;
            if (decode) {
                while (j < to && s_[j].unicode() != '&')
                    ++j;
            } else {
                j = to;
            }
            out.append(s_ + i, j - i);
            if (j >= to)
                break;
            i = decode_reference(j, to, in_attribute, out);
        }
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
            while (pos_ < n_) {
                const ushort c = s_[pos_].unicode();
                if (c == '<' || c == '&')
                    break;
                ++pos_;
            }
            if (pos_ > start) {
                begin_text();
                t_.chars_.append(s_ + start, pos_ - start);
            }
            if (pos_ >= n_)
                break;
            if (s_[pos_].unicode() == '&') {
                begin_text();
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
        begin_text();
        t_.chars_.append(QLatin1Char('<'));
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
            attribute.value_offset = t_.chars_.size();
            if (has_value)
                append_text(value_from, value_to, true, true);
            attribute.value_length = t_.chars_.size() - attribute.value_offset;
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
            begin_text();
            t_.chars_.append(s_ + pos_, n_ - pos_);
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
        if (end > pos_) {
            begin_text();
            append_text(pos_, end, escapable, false);
        }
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
        scratch_.resize(name_end - name_start);
        for (int i = name_start; i < name_end; ++i)
            scratch_[i - name_start] = QChar(ascii_lower(s_[i].unicode()));
        const auto it = t_.name_index_.constFind(scratch_);
        if (it == t_.name_index_.constEnd() || open_by_name_[std::size_t(it.value())] == 0)
            return; // nothing of that name is open: ignored
        flush_text();
        const int name = it.value();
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
            const QChar* d = chars_.constData() + n.data_offset;
            int from = 0;
            int to = n.data_length;
            while (from < to && is_space(d[from]))
                ++from;
            while (to > from && is_space(d[to - 1]))
                --to;
            if (to > from) {
                if (!out.isEmpty())
                    out.append(QLatin1Char(' '));
                out.append(d + from, to - from);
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
