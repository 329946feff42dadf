#include "extract/css_selector.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "app/error.h"
#include "extract/html_tree.h"

namespace lumivale {

namespace {

enum class Combinator : std::uint8_t { None, Descendant, Child, Next, Subsequent };

enum class AttributeOp : std::uint8_t { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

enum class SimpleKind : std::uint8_t {
    Type,
    Id,
    Class,
    Attribute,
    Root,
    Empty,
    Nth,
    Disabled,
    Enabled,
    Checked,
    Anchor, // the element a :has() argument is relative to
    Not,
    Is,
    Has,
};

struct Simple
{
    SimpleKind kind = SimpleKind::Type;
    AttributeOp op = AttributeOp::Exists;
    bool ignore_case = false;
    bool last = false;    // Nth: counted from the end
    bool of_type = false; // Nth: among siblings of the same type
    int name = -1;        // Type, Attribute: slot of the name, resolved against each tree
    QString text;         // Id, Class: the name; Attribute: the value
    qint64 a = 0;         // Nth: An+B
    qint64 b = 0;
    int list = -1; // Not, Is, Has, Nth "of S": nested selector list
    int memo = -1; // Nth "of S", Has: memo slot
};

struct Compound
{
    Combinator combinator = Combinator::None; // relation to the compound on its left
    int memo = -1;                            // Descendant, Subsequent: memo slot
    std::vector<Simple> simples;
};

// Compounds left to right. A relative selector (an argument of :has) starts with an Anchor compound.
struct Complex
{
    std::vector<Compound> compounds;
};

struct SelectorList
{
    std::vector<Complex> items;
    bool relative = false;
};

constexpr int MAX_NESTING = 32;
constexpr int MAX_COMPOUNDS = 64;

} // namespace

struct CompiledSelectorList
{
    std::vector<SelectorList> lists; // lists[0] is the selector itself
    std::vector<QString> names;      // lower-case names of the name slots
    int memo_count = 0;
};

namespace {

QString css_error(int position, const QString& problem)
{
    return QStringLiteral("CSS 选择器无效：第 ") + QString::number(position) + QStringLiteral(" 个字符处") + problem;
}

bool is_css_space(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool is_hex(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    return int(c - 'A' + 10);
}

bool is_name_start(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool is_name_char(char32_t c)
{
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-';
}

QString ascii_lower(const QString& s)
{
    QString out = s;
    for (QChar& c : out) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(ushort(c.unicode() + 32));
    }
    return out;
}

QString describe(char32_t c)
{
    if (c == 0)
        return QStringLiteral("选择器意外结束");
    QString s;
    if (c > 0xFFFF) {
        s.append(QChar::highSurrogate(c));
        s.append(QChar::lowSurrogate(c));
    } else {
        s.append(QChar(ushort(c)));
    }
    return QStringLiteral("出现意外的字符“") + s + QStringLiteral("”");
}

// jQuery's :contains() is no CSS: text is found by the modes made for it.
const QString CONTAINS_ADVICE =
    QStringLiteral("不支持伪类“:contains”：按文字查找请改用取值方式“关键词所在行”或“两段文字之间”");

// Where one compound of a top-level selector lies among the parser's code points.
struct CompoundSpan
{
    int start = 0;
    int end = 0;
    bool tbody = false; // its type is tbody
    bool bare = false;  // ...and it is nothing else
};

// Recursive descent over code points; nesting is capped, so the depth stays small.
class SelectorParser
{
public:
    SelectorParser(const QString& text, CompiledSelectorList& out) : out_(out)
    {
        // Code points with their 1-based positions in the original text; comments dropped,
        // line breaks normalised, NUL and lone surrogates replaced.
        std::vector<char32_t> raw;
        const int n = text.size();
        for (int i = 0; i < n; ++i) {
            char32_t c = text[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
                ++i;
            } else if (QChar::isSurrogate(c) || c == 0) {
                c = 0xFFFD;
            }
            raw.push_back(c);
        }
        const int m = int(raw.size());
        char32_t quote = 0;
        for (int i = 0; i < m; ++i) {
            char32_t c = raw[std::size_t(i)];
            if (c == '\r' || c == '\f') {
                if (c == '\r' && i + 1 < m && raw[std::size_t(i + 1)] == '\n')
                    continue;
                c = '\n';
            }
            if (quote == 0 && c == '/' && i + 1 < m && raw[std::size_t(i + 1)] == '*') {
                int j = i + 2;
                while (j + 1 < m && !(raw[std::size_t(j)] == '*' && raw[std::size_t(j + 1)] == '/'))
                    ++j;
                if (j + 1 >= m)
                    throw Error(css_error(i + 1, QStringLiteral("注释没有结束")));
                i = j + 1;
                continue;
            }
            if (c == '\\' && i + 1 < m) {
                chars_.push_back(c);
                at_.push_back(i + 1);
                ++i;
                c = raw[std::size_t(i)];
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && (c == quote || c == '\n')) {
                quote = 0;
            }
            chars_.push_back(c);
            at_.push_back(i + 1);
        }
        end_position_ = m + 1;
    }

    // The compounds of each top-level selector, in order, as parsed.
    const std::vector<std::vector<CompoundSpan>>& spans() const { return spans_; }
    // The parser's code points that are not `removed`, as text (comments gone, escapes as written).
    QString text_of(const std::vector<bool>& removed) const
    {
        QString out;
        for (std::size_t i = 0; i < chars_.size(); ++i) {
            if (!removed[i])
                append(out, chars_[i]);
        }
        return out;
    }
    int size() const { return int(chars_.size()); }

    void parse()
    {
        skip_space();
        if (p_ >= int(chars_.size()))
            fail(p_, QStringLiteral("缺少选择器"));
        out_.lists.emplace_back();
        SelectorList top = parse_list(false, false);
        out_.lists[0] = std::move(top);
    }

private:
    CompiledSelectorList& out_;
    std::vector<std::vector<CompoundSpan>> spans_;
    std::vector<char32_t> chars_;
    std::vector<int> at_;
    int end_position_ = 1;
    int p_ = 0;
    int depth_ = 0;

    char32_t peek(int k = 0) const
    {
        const int i = p_ + k;
        return i < int(chars_.size()) ? chars_[std::size_t(i)] : 0;
    }

    [[noreturn]] void fail(int index, const QString& problem) const
    {
        const int position = index < int(at_.size()) ? at_[std::size_t(index)] : end_position_;
        throw Error(css_error(position, problem));
    }

    bool skip_space()
    {
        const int start = p_;
        while (is_css_space(peek()))
            ++p_;
        return p_ > start;
    }

    bool valid_escape(int k) const { return peek(k) == '\\' && peek(k + 1) != '\n'; }

    bool ident_start(int k = 0) const
    {
        const char32_t c = peek(k);
        if (c == '-') {
            const char32_t d = peek(k + 1);
            return is_name_start(d) || d == '-' || valid_escape(k + 1);
        }
        return is_name_start(c) || valid_escape(k);
    }

    bool name_char_at(int k = 0) const { return is_name_char(peek(k)) || valid_escape(k); }

    static void append(QString& out, char32_t c)
    {
        if (c > 0xFFFF) {
            out.append(QChar::highSurrogate(c));
            out.append(QChar::lowSurrogate(c));
        } else {
            out.append(QChar(ushort(c)));
        }
    }

    // At a backslash that starts a valid escape.
    char32_t escaped()
    {
        ++p_;
        const char32_t c = peek();
        if (c == 0)
            return 0xFFFD;
        if (!is_hex(c)) {
            ++p_;
            return c;
        }
        char32_t value = 0;
        for (int k = 0; k < 6 && is_hex(peek()); ++k) {
            value = value * 16 + char32_t(hex_value(peek()));
            ++p_;
        }
        if (is_css_space(peek()))
            ++p_;
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return 0xFFFD;
        return value;
    }

    // A run of name characters and escapes (an identifier when ident_start() held).
    QString parse_name()
    {
        QString out;
        while (name_char_at()) {
            if (peek() == '\\')
                append(out, escaped());
            else
                append(out, chars_[std::size_t(p_++)]);
        }
        return out;
    }

    QString parse_string()
    {
        const char32_t quote = peek();
        const int start = p_;
        ++p_;
        QString out;
        for (;;) {
            const char32_t c = peek();
            if (c == quote) {
                ++p_;
                return out;
            }
            if (c == 0 || c == '\n')
                fail(start, QStringLiteral("字符串没有结束"));
            if (c == '\\') {
                if (peek(1) == '\n') {
                    p_ += 2;
                    continue;
                }
                append(out, escaped());
                continue;
            }
            append(out, c);
            ++p_;
        }
    }

    int add_list(bool relative)
    {
        SelectorList list = parse_list(relative, true);
        out_.lists.push_back(std::move(list));
        return int(out_.lists.size()) - 1;
    }

    SelectorList parse_list(bool relative, bool nested)
    {
        if (++depth_ > MAX_NESTING)
            fail(p_, QStringLiteral("嵌套过深"));
        SelectorList list;
        list.relative = relative;
        for (;;) {
            skip_space();
            list.items.push_back(parse_complex(relative));
            skip_space();
            const char32_t c = peek();
            if (c == ',') {
                ++p_;
                continue;
            }
            if (nested ? c == ')' : c == 0)
                break;
            fail(p_, nested && c == 0 ? QStringLiteral("缺少“)”") : describe(c));
        }
        --depth_;
        return list;
    }

    bool compound_start() const
    {
        const char32_t c = peek();
        return c == '*' || c == '#' || c == '.' || c == '[' || c == ':' || ident_start();
    }

    static Combinator combinator_of(char32_t c)
    {
        switch (c) {
        case '>':
            return Combinator::Child;
        case '+':
            return Combinator::Next;
        case '~':
            return Combinator::Subsequent;
        default:
            return Combinator::None;
        }
    }

    void add_compound(Complex& complex, Combinator combinator)
    {
        const int start = p_;
        if (!compound_start()) {
            if (combinator != Combinator::Descendant && combinator != Combinator::None)
                fail(p_, QStringLiteral("组合符后缺少选择器"));
            fail(p_, peek() == 0 || peek() == ',' || peek() == ')' ? QStringLiteral("缺少选择器") : describe(peek()));
        }
        if (int(complex.compounds.size()) >= MAX_COMPOUNDS)
            fail(start, QStringLiteral("选择器过长"));
        Compound compound = parse_compound();
        if (depth_ == 1 && !spans_.empty()) {
            CompoundSpan span;
            span.start = start;
            span.end = p_;
            for (const Simple& simple : compound.simples) {
                if (simple.kind == SimpleKind::Type && out_.names[std::size_t(simple.name)] == QLatin1String("tbody"))
                    span.tbody = true;
            }
            span.bare = span.tbody && compound.simples.size() == 1;
            spans_.back().push_back(span);
        }
        compound.combinator = combinator;
        if (combinator == Combinator::Descendant || combinator == Combinator::Subsequent)
            compound.memo = out_.memo_count++;
        complex.compounds.push_back(std::move(compound));
    }

    Complex parse_complex(bool relative)
    {
        Complex complex;
        if (depth_ == 1)
            spans_.emplace_back();
        if (relative) {
            Compound anchor;
            Simple simple;
            simple.kind = SimpleKind::Anchor;
            anchor.simples.push_back(simple);
            complex.compounds.push_back(std::move(anchor));
            Combinator leading = combinator_of(peek());
            if (leading != Combinator::None) {
                ++p_;
                skip_space();
            } else {
                leading = Combinator::Descendant;
            }
            add_compound(complex, leading);
        } else {
            add_compound(complex, Combinator::None);
        }
        for (;;) {
            const bool space = skip_space();
            const Combinator combinator = combinator_of(peek());
            if (combinator != Combinator::None) {
                ++p_;
                skip_space();
                add_compound(complex, combinator);
            } else if (space && compound_start()) {
                add_compound(complex, Combinator::Descendant);
            } else {
                break;
            }
        }
        return complex;
    }

    int name_slot(const QString& lower)
    {
        for (std::size_t i = 0; i < out_.names.size(); ++i) {
            if (out_.names[i] == lower)
                return int(i);
        }
        out_.names.push_back(lower);
        return int(out_.names.size()) - 1;
    }

    static int cost(const Simple& s)
    {
        switch (s.kind) {
        case SimpleKind::Type:
        case SimpleKind::Anchor:
            return 0;
        case SimpleKind::Id:
            return 1;
        case SimpleKind::Class:
            return 2;
        case SimpleKind::Attribute:
            return 3;
        case SimpleKind::Root:
        case SimpleKind::Empty:
        case SimpleKind::Nth:
        case SimpleKind::Disabled:
        case SimpleKind::Enabled:
        case SimpleKind::Checked:
            return 4;
        case SimpleKind::Not:
        case SimpleKind::Is:
            return 5;
        case SimpleKind::Has:
            return 6;
        }
        return 6;
    }

    Compound parse_compound()
    {
        Compound compound;
        if (peek() == '*') {
            ++p_;
            if (peek() == '|')
                fail(p_, QStringLiteral("不支持命名空间"));
        } else if (ident_start()) {
            Simple simple;
            simple.kind = SimpleKind::Type;
            simple.name = name_slot(ascii_lower(parse_name()));
            compound.simples.push_back(simple);
            if (peek() == '|')
                fail(p_, QStringLiteral("不支持命名空间"));
        }
        for (;;) {
            const char32_t c = peek();
            if (c == '#' || c == '.') {
                ++p_;
                if (!name_char_at())
                    fail(p_, c == '#' ? QStringLiteral("“#”后缺少 id") : QStringLiteral("“.”后缺少类名"));
                Simple simple;
                simple.kind = c == '#' ? SimpleKind::Id : SimpleKind::Class;
                simple.text = parse_name();
                compound.simples.push_back(simple);
            } else if (c == '[') {
                compound.simples.push_back(parse_attribute());
            } else if (c == ':') {
                parse_pseudo(compound);
            } else {
                break;
            }
        }
        std::stable_sort(compound.simples.begin(), compound.simples.end(),
                         [](const Simple& x, const Simple& y) { return cost(x) < cost(y); });
        return compound;
    }

    Simple parse_attribute()
    {
        const int open = p_;
        ++p_;
        skip_space();
        if (!ident_start())
            fail(p_, peek() == '|' || (peek() == '*' && peek(1) == '|') ? QStringLiteral("不支持命名空间")
                                                                        : QStringLiteral("属性选择器缺少属性名"));
        Simple simple;
        simple.kind = SimpleKind::Attribute;
        simple.name = name_slot(ascii_lower(parse_name()));
        const QString& name = out_.names[std::size_t(simple.name)];
        skip_space();
        if (peek() == ']') {
            ++p_;
            return simple;
        }
        const char32_t c = peek();
        if (c == '=') {
            simple.op = AttributeOp::Equals;
            ++p_;
        } else if ((c == '~' || c == '|' || c == '^' || c == '$' || c == '*') && peek(1) == '=') {
            simple.op = c == '~'   ? AttributeOp::Includes
                        : c == '|' ? AttributeOp::DashMatch
                        : c == '^' ? AttributeOp::Prefix
                        : c == '$' ? AttributeOp::Suffix
                                   : AttributeOp::Substring;
            p_ += 2;
        } else if (c == 0) {
            fail(open, QStringLiteral("缺少“]”"));
        } else {
            fail(p_, QStringLiteral("属性选择器的运算符无效"));
        }
        skip_space();
        const bool quoted = peek() == '"' || peek() == '\'';
        if (quoted)
            simple.text = parse_string();
        else if (name_char_at())
            simple.text = parse_name();
        else
            fail(p_, QStringLiteral("属性选择器缺少属性值"));
        simple.ignore_case = value_ignores_case_by_default(name);
        const bool space = skip_space();
        if ((space || quoted) && (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') &&
            !name_char_at(1)) {
            simple.ignore_case = peek() == 'i' || peek() == 'I';
            ++p_;
            skip_space();
        }
        if (peek() != ']')
            fail(peek() == 0 ? open : p_, peek() == 0 ? QStringLiteral("缺少“]”") : describe(peek()));
        ++p_;
        return simple;
    }

    // HTML compares the values of these attributes without regard to case.
    static bool value_ignores_case_by_default(const QString& name)
    {
        static const char* const NAMES[] = {
            "accept",     "accept-charset", "align",     "alink",    "axis",     "bgcolor", "charset",
            "checked",    "clear",          "codetype",  "color",    "compact",  "declare", "defer",
            "dir",        "direction",      "disabled",  "enctype",  "face",     "frame",   "hreflang",
            "http-equiv", "lang",           "language",  "link",     "media",    "method",  "multiple",
            "nohref",     "noresize",       "noshade",   "nowrap",   "readonly", "rel",     "rev",
            "rules",      "scope",          "scrolling", "selected", "shape",    "target",  "text",
            "type",       "valign",         "valuetype", "vlink"};
        for (const char* n : NAMES) {
            if (name == QLatin1String(n))
                return true;
        }
        return false;
    }

    void parse_pseudo(Compound& compound)
    {
        const int colon = p_;
        ++p_;
        if (peek() == ':')
            fail(colon, QStringLiteral("不支持伪元素"));
        if (!ident_start())
            fail(p_, QStringLiteral("“:”后缺少伪类名称"));
        const QString name = ascii_lower(parse_name());
        const QString shown = QStringLiteral("“:") + name + QStringLiteral("”");
        Simple simple;
        if (peek() != '(') {
            if (name == QLatin1String("first-child") || name == QLatin1String("last-child") ||
                name == QLatin1String("first-of-type") || name == QLatin1String("last-of-type")) {
                simple.kind = SimpleKind::Nth;
                simple.b = 1;
                simple.last = name.startsWith(QLatin1String("last"));
                simple.of_type = name.endsWith(QLatin1String("of-type"));
                compound.simples.push_back(simple);
            } else if (name == QLatin1String("only-child") || name == QLatin1String("only-of-type")) {
                simple.kind = SimpleKind::Nth;
                simple.b = 1;
                simple.of_type = name == QLatin1String("only-of-type");
                compound.simples.push_back(simple);
                simple.last = true;
                compound.simples.push_back(simple);
            } else if (name == QLatin1String("empty")) {
                simple.kind = SimpleKind::Empty;
                compound.simples.push_back(simple);
            } else if (name == QLatin1String("root") || name == QLatin1String("scope")) {
                simple.kind = SimpleKind::Root;
                compound.simples.push_back(simple);
            } else if (name == QLatin1String("disabled") || name == QLatin1String("enabled") ||
                       name == QLatin1String("checked")) {
                simple.kind = name == QLatin1String("disabled")  ? SimpleKind::Disabled
                              : name == QLatin1String("enabled") ? SimpleKind::Enabled
                                                                 : SimpleKind::Checked;
                compound.simples.push_back(simple);
            } else if (name == QLatin1String("contains")) {
                fail(colon, CONTAINS_ADVICE);
            } else if (is_functional(name)) {
                fail(colon, QStringLiteral("伪类") + shown + QStringLiteral("缺少括号中的参数"));
            } else {
                fail(colon, QStringLiteral("不支持伪类") + shown);
            }
            return;
        }
        if (name == QLatin1String("contains"))
            fail(colon, CONTAINS_ADVICE);
        ++p_;
        skip_space();
        if (name == QLatin1String("not") || name == QLatin1String("is") || name == QLatin1String("where") ||
            name == QLatin1String("matches") || name == QLatin1String("any")) {
            simple.kind = name == QLatin1String("not") ? SimpleKind::Not : SimpleKind::Is;
            simple.list = add_list(false);
        } else if (name == QLatin1String("has")) {
            simple.kind = SimpleKind::Has;
            simple.list = add_list(true);
            // One memo slot per item of the argument list.
            simple.memo = out_.memo_count;
            out_.memo_count += int(out_.lists[std::size_t(simple.list)].items.size());
        } else if (name.startsWith(QLatin1String("nth-"))) {
            simple.kind = SimpleKind::Nth;
            simple.last = name == QLatin1String("nth-last-child") || name == QLatin1String("nth-last-of-type");
            simple.of_type = name.endsWith(QLatin1String("-of-type"));
            if (!simple.last && !simple.of_type && name != QLatin1String("nth-child"))
                fail(colon, QStringLiteral("不支持伪类") + shown);
            parse_nth(simple, shown);
            if (!simple.of_type && skip_space() && (peek() == 'o' || peek() == 'O') &&
                (peek(1) == 'f' || peek(1) == 'F') && !name_char_at(2)) {
                p_ += 2;
                skip_space();
                simple.list = add_list(false);
                simple.memo = out_.memo_count++;
            }
        } else {
            fail(colon, QStringLiteral("不支持伪类") + shown);
        }
        skip_space();
        if (peek() != ')')
            fail(p_, peek() == 0 ? QStringLiteral("缺少“)”") : describe(peek()));
        ++p_;
        compound.simples.push_back(simple);
    }

    static bool is_functional(const QString& name)
    {
        static const char* const NAMES[] = {"not", "is",        "where",          "matches",     "any",
                                            "has", "nth-child", "nth-last-child", "nth-of-type", "nth-last-of-type"};
        for (const char* n : NAMES) {
            if (name == QLatin1String(n))
                return true;
        }
        return false;
    }

    bool read_integer(qint64& value)
    {
        if (!(peek() >= '0' && peek() <= '9'))
            return false;
        value = 0;
        while (peek() >= '0' && peek() <= '9') {
            if (value < 1000000000)
                value = value * 10 + qint64(peek() - '0');
            ++p_;
        }
        return true;
    }

    // An+B, "odd" or "even".
    void parse_nth(Simple& simple, const QString& shown)
    {
        const int start = p_;
        const QString problem = QStringLiteral("伪类") + shown + QStringLiteral("的参数无效");
        const auto word = [&](const char* w) {
            const int length = int(std::strlen(w));
            for (int k = 0; k < length; ++k) {
                char32_t c = peek(k);
                if (c >= 'A' && c <= 'Z')
                    c += 32;
                if (c != char32_t(static_cast<unsigned char>(w[k])))
                    return false;
            }
            return !name_char_at(length);
        };
        if (word("odd")) {
            simple.a = 2;
            simple.b = 1;
            p_ += 3;
            return;
        }
        if (word("even")) {
            simple.a = 2;
            simple.b = 0;
            p_ += 4;
            return;
        }
        qint64 sign = 1;
        if (peek() == '+' || peek() == '-') {
            sign = peek() == '-' ? -1 : 1;
            ++p_;
        }
        qint64 number = 0;
        const bool has_number = read_integer(number);
        if (peek() == 'n' || peek() == 'N') {
            ++p_;
            simple.a = sign * (has_number ? number : 1);
            const int after_n = p_;
            skip_space();
            if (peek() == '+' || peek() == '-') {
                const qint64 b_sign = peek() == '-' ? -1 : 1;
                ++p_;
                skip_space();
                qint64 b = 0;
                if (!read_integer(b))
                    fail(p_, problem);
                simple.b = b_sign * b;
            } else {
                p_ = after_n;
            }
        } else if (has_number) {
            simple.a = 0;
            simple.b = sign * number;
        } else {
            fail(start, problem);
        }
        if (name_char_at())
            fail(p_, problem);
    }
};

// ---------------------------------------------------------------------------------------------
// Matching

// Answers remembered during one selection, per memo slot and node; -1 means not known yet.
struct Memo
{
    std::vector<std::int32_t> value;
};

bool equals_text(QStringView a, QStringView b, bool ignore_case)
{
    if (!ignore_case)
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Matches right to left. Walks along ancestors and siblings remember what they found, so every
// walk over a node happens once per slot: deep or wide documents stay linear, not quadratic.
// Recursion follows the selector's structure only (its length and nesting are capped).
class Matcher
{
public:
    Matcher(const HtmlTree& tree, const CompiledSelectorList& compiled) : t_(tree), c_(compiled)
    {
        names_.reserve(c_.names.size());
        for (const QString& name : c_.names)
            names_.push_back(t_.find_name(name));
        id_name_ = t_.find_name(u"id");
        class_name_ = t_.find_name(u"class");
        memos_.resize(std::size_t(c_.memo_count));
    }

    bool matches_list(int list, int element)
    {
        for (const Complex& complex : c_.lists[std::size_t(list)].items) {
            if (match_at(complex, int(complex.compounds.size()) - 1, element))
                return true;
        }
        return false;
    }

    // The elements the top selector list matches, in document order, at most `limit`, in one
    // walk down the tree that keeps the open ancestors on a stack. Each selector's compounds are
    // bits, and what an element is known to match is remembered on its stack frame, so no element
    // is judged twice for the same compound and no ancestor chain is scanned twice. Lists of more
    // than 64 compounds are matched right to left instead.
    std::vector<int> select_all(int limit)
    {
        std::vector<int> out;
        if (!plan_walk(c_.lists[0], plan_)) {
            for (int i = 1; i < t_.size(); ++i) {
                if (t_.is_element(i) && matches_list(0, i)) {
                    out.push_back(i);
                    if (int(out.size()) >= limit)
                        break;
                }
            }
            return out;
        }
        if ((plan_.after_next | plan_.after_subsequent) != 0)
            select_forward(limit, out);
        else
            select_on_demand(limit, out);
        return out;
    }

private:
    // The compounds of a selector list as bits, left to right per selector: bit k+1 follows bit k
    // over the combinator of compound k+1.
    struct Plan
    {
        std::vector<const Compound*> compounds;
        std::uint64_t first = 0; // the first compound of each selector
        std::uint64_t last = 0;  // the last compound of each selector
        std::uint64_t after_descendant = 0;
        std::uint64_t after_child = 0;
        std::uint64_t after_next = 0;
        std::uint64_t after_subsequent = 0;
    };

    // Which of the `wanted` compounds an element of each name can match at all: most compounds
    // name a type, and comparing names is far cheaper than matching.
    struct TypeFilter
    {
        std::uint64_t untyped = 0;
        std::vector<std::uint64_t> by_name;
        std::uint64_t of(int name) const
        {
            return untyped | (std::size_t(name) < by_name.size() ? by_name[std::size_t(name)] : 0);
        }
    };

    TypeFilter type_filter(std::uint64_t wanted) const
    {
        TypeFilter filter;
        for (std::size_t bit = 0; bit < plan_.compounds.size(); ++bit) {
            const std::uint64_t mask = std::uint64_t(1) << bit;
            if (!(wanted & mask))
                continue;
            const std::vector<Simple>& simples = plan_.compounds[bit]->simples;
            if (simples.empty() || simples.front().kind != SimpleKind::Type) {
                filter.untyped |= mask;
                continue;
            }
            const int name = names_[std::size_t(simples.front().name)];
            if (name < 0)
                continue; // no element of the page has that name
            if (filter.by_name.size() <= std::size_t(name))
                filter.by_name.resize(std::size_t(name) + 1, 0);
            filter.by_name[std::size_t(name)] |= mask;
        }
        return filter;
    }

    // Descendant and child combinators only. An element is tried against the last compounds
    // first; what it needs from its ancestors is then worked out on their frames and kept there.
    struct Frame
    {
        int element;
        int end; // subtree end: the frame closes there
    };
    // What is known at a depth of the stack, for the element that last had a frame there: written
    // only when asked, so an element nobody asks about costs one small frame.
    struct FrameMemo
    {
        int element = -1;
        std::uint64_t known = 0;    // compounds decided at this element
        std::uint64_t here = 0;     // of those, the ones whose selector prefix ends matching here
        std::uint64_t up_known = 0; // compounds decided for this element and its ancestors
        std::uint64_t above = 0;    // of those, the ones that end matching here or at an ancestor
    };

    void select_on_demand(int limit, std::vector<int>& out)
    {
        const TypeFilter filter = type_filter(plan_.last);
        const std::uint64_t last = plan_.last;
        const std::uint64_t untyped = filter.untyped;
        const std::uint64_t* by_name = filter.by_name.data();
        const std::size_t named = filter.by_name.size();
        const HtmlTree::Node* nodes = &t_.node(0);
        const int size = t_.size();
        // Without combinators no element needs its ancestors: no frames at all.
        if (plan_.first == last) {
            for (int e = 1; e < size; ++e) {
                const HtmlTree::Node& node = nodes[e];
                if (node.kind != HtmlNodeKind::Element)
                    continue;
                const std::uint64_t candidates =
                    last & (untyped | (std::size_t(node.name) < named ? by_name[node.name] : 0));
                if (candidates != 0 && matches_any(candidates, e)) {
                    out.push_back(e);
                    if (int(out.size()) >= limit)
                        return;
                }
            }
            return;
        }
        const std::uint64_t all = ~std::uint64_t(0);
        frames_.resize(64);
        frame_memos_.assign(64, FrameMemo());
        frames_[0] = {0, size};
        frame_memos_[0] = {0, all, 0, all, 0}; // the document matches nothing
        Frame* frames = frames_.data();
        std::size_t room = frames_.size();
        std::size_t top = 0;
        for (int e = 1; e < size; ++e) {
            const HtmlTree::Node& node = nodes[e];
            if (node.kind != HtmlNodeKind::Element)
                continue;
            while (frames[top].end <= e)
                --top;
            const std::uint64_t candidates =
                last & (untyped | (std::size_t(node.name) < named ? by_name[node.name] : 0));
            const int end = node.subtree_end;
            // A childless element that cannot match is nobody's ancestor either.
            if (candidates == 0 && end == e + 1)
                continue;
            if (top + 1 == room) {
                room *= 2;
                frames_.resize(room);
                frame_memos_.resize(room);
                frames = frames_.data();
            }
            frames[top + 1] = {e, end};
            const std::size_t d = top + 1;
            if (end > e + 1)
                top = d;
            if (candidates != 0 && ends_any(candidates, d)) {
                out.push_back(e);
                if (int(out.size()) >= limit)
                    return;
            }
        }
    }

    Q_NEVER_INLINE bool matches_any(std::uint64_t compounds, int element)
    {
        for (std::uint64_t r = compounds; r != 0; r &= r - 1) {
            if (match_compound(*plan_.compounds[std::size_t(__builtin_ctzll(r))], element))
                return true;
        }
        return false;
    }

    Q_NEVER_INLINE bool ends_any(std::uint64_t compounds, std::size_t d)
    {
        for (std::uint64_t r = compounds; r != 0; r &= r - 1) {
            if (here(d, __builtin_ctzll(r)))
                return true;
        }
        return false;
    }

    FrameMemo& memo_at(std::size_t d)
    {
        FrameMemo& memo = frame_memos_[d];
        const int element = frames_[d].element;
        if (memo.element != element)
            memo = {element, 0, 0, 0, 0};
        return memo;
    }

    // Whether compounds up to `k` of its selector match with compound `k` at the frame's element.
    // Recursion goes one compound to the left each time, so its depth is bounded by their count.
    bool here(std::size_t d, int k)
    {
        const std::uint64_t bit = std::uint64_t(1) << k;
        FrameMemo& memo = memo_at(d);
        if (memo.known & bit)
            return (memo.here & bit) != 0;
        bool result = match_compound(*plan_.compounds[std::size_t(k)], memo.element);
        if (result && !(plan_.first & bit))
            result = (plan_.after_child & (bit >> 1)) ? here(d - 1, k - 1) : above(d - 1, k - 1);
        memo.known |= bit;
        if (result)
            memo.here |= bit;
        return result;
    }

    // Whether `here(j, k)` holds for some frame j from `d` down to the first element.
    bool above(std::size_t d, int k)
    {
        const std::uint64_t bit = std::uint64_t(1) << k;
        std::size_t j = d;
        bool result = false;
        for (;; --j) {
            const FrameMemo& memo = memo_at(j);
            if (memo.up_known & bit) {
                result = (memo.above & bit) != 0;
                break;
            }
            if (here(j, k)) {
                result = true;
                break;
            }
        }
        // Every frame passed has the same answer: none of them matched on its own.
        for (std::size_t i = j; i <= d; ++i) {
            FrameMemo& memo = memo_at(i);
            memo.up_known |= bit;
            if (result)
                memo.above |= bit;
        }
        return result;
    }

    // With sibling combinators: every element carries, as bits, which selector prefixes end at it,
    // and is judged from its parent's, its ancestors' and its earlier siblings' bits.
    void select_forward(int limit, std::vector<int>& out)
    {
        const TypeFilter filter = type_filter(~std::uint64_t(0));
        struct Open
        {
            int end;                 // subtree end
            std::uint64_t here;      // prefixes ending at this element
            std::uint64_t inherited; // prefixes ending at this element or an ancestor
            std::uint64_t earlier;   // prefixes ending at an element child seen so far
            std::uint64_t previous;  // prefixes ending at the last element child seen so far
        };
        std::vector<Open> open(64);
        std::size_t top = 0;
        open[0] = {t_.size(), 0, 0, 0, 0};
        const int size = t_.size();
        for (int e = 1; e < size; ++e) {
            const HtmlTree::Node& node = t_.node(e);
            if (node.kind != HtmlNodeKind::Element)
                continue;
            while (open[top].end <= e)
                --top;
            Open& parent = open[top];
            const std::uint64_t ready = plan_.first | ((parent.inherited & plan_.after_descendant) << 1) |
                                        ((parent.here & plan_.after_child) << 1) |
                                        ((parent.previous & plan_.after_next) << 1) |
                                        ((parent.earlier & plan_.after_subsequent) << 1);
            std::uint64_t here = 0;
            for (std::uint64_t r = ready & filter.of(node.name); r != 0; r &= r - 1) {
                const int bit = __builtin_ctzll(r);
                if (match_compound(*plan_.compounds[std::size_t(bit)], e))
                    here |= std::uint64_t(1) << bit;
            }
            parent.earlier |= here;
            parent.previous = here;
            const std::uint64_t inherited = parent.inherited | here;
            if (here & plan_.last) {
                out.push_back(e);
                if (int(out.size()) >= limit)
                    break;
            }
            if (node.subtree_end > e + 1) {
                if (++top == open.size())
                    open.resize(open.size() * 2);
                open[top] = {node.subtree_end, here, inherited, 0, 0};
            }
        }
    }

    static bool plan_walk(const SelectorList& list, Plan& plan)
    {
        for (const Complex& complex : list.items) {
            const std::size_t base = plan.compounds.size();
            if (base + complex.compounds.size() > 64)
                return false;
            for (std::size_t k = 0; k < complex.compounds.size(); ++k) {
                const Compound& compound = complex.compounds[k];
                const std::uint64_t bit = std::uint64_t(1) << (base + k);
                plan.compounds.push_back(&compound);
                if (k == 0)
                    plan.first |= bit;
                if (k + 1 == complex.compounds.size())
                    plan.last |= bit;
                if (k == 0)
                    continue;
                const std::uint64_t before = bit >> 1;
                switch (compound.combinator) {
                case Combinator::Descendant:
                    plan.after_descendant |= before;
                    break;
                case Combinator::Child:
                    plan.after_child |= before;
                    break;
                case Combinator::Next:
                    plan.after_next |= before;
                    break;
                case Combinator::Subsequent:
                    plan.after_subsequent |= before;
                    break;
                case Combinator::None:
                    return false;
                }
            }
        }
        return true;
    }

    // The names the form states depend on, looked up in the tree once (-1 when it has none).
    struct FormNames
    {
        int button, input, select, textarea, optgroup, option, fieldset, legend;
        int disabled, checked, selected, type, multiple, size;
    };

    const HtmlTree& t_;
    const CompiledSelectorList& c_;
    std::optional<FormNames> form_;
    std::unordered_map<int, int> chosen_options_;
    std::vector<int> names_;
    int id_name_ = -1;
    int class_name_ = -1;
    std::vector<Memo> memos_;
    std::vector<int> chain_;
    std::vector<int> type_position_;
    std::vector<int> type_position_last_;
    Plan plan_;
    std::vector<Frame> frames_;
    std::vector<FrameMemo> frame_memos_; // by depth, beside frames_

    static constexpr std::size_t MEMO_AFTER = 32; // shorter walks are not worth remembering

    std::int32_t known(int slot, int node) const
    {
        const Memo& m = memos_[std::size_t(slot)];
        return m.value.empty() ? -1 : m.value[std::size_t(node)];
    }

    void remember(int slot, int node, std::int32_t value)
    {
        Memo& m = memos_[std::size_t(slot)];
        if (m.value.empty())
            m.value.assign(std::size_t(t_.size()), -1);
        m.value[std::size_t(node)] = value;
    }

    // `element` matches compounds 0..k of `complex`, compound k at `element`.
    bool match_at(const Complex& complex, int k, int element)
    {
        const Compound& compound = complex.compounds[std::size_t(k)];
        if (!match_compound(compound, element))
            return false;
        if (k == 0)
            return true;
        switch (compound.combinator) {
        case Combinator::Child: {
            const int parent = t_.parent_element(element);
            return parent >= 0 && match_at(complex, k - 1, parent);
        }
        case Combinator::Next: {
            const int previous = t_.prev_element_sibling(element);
            return previous >= 0 && match_at(complex, k - 1, previous);
        }
        case Combinator::Descendant:
        case Combinator::Subsequent:
            return related_exists(complex, k, element);
        case Combinator::None:
            break;
        }
        return true;
    }

    // Whether some ancestor (Descendant) or earlier sibling (Subsequent) matches compounds 0..k-1.
    bool related_exists(const Complex& complex, int k, int element)
    {
        const Compound& compound = complex.compounds[std::size_t(k)];
        const bool ancestors = compound.combinator == Combinator::Descendant;
        const std::size_t chain_start = chain_.size();
        int node = element;
        bool result = false;
        for (;;) {
            const std::int32_t memo = known(compound.memo, node);
            if (memo >= 0) {
                result = memo != 0;
                break;
            }
            chain_.push_back(node);
            const int next = ancestors ? t_.parent_element(node) : t_.prev_element_sibling(node);
            if (next < 0)
                break;
            if (match_at(complex, k - 1, next)) {
                result = true;
                break;
            }
            node = next;
        }
        // Every node passed has the same answer: nothing between matched.
        if (!memos_[std::size_t(compound.memo)].value.empty() || chain_.size() - chain_start >= MEMO_AFTER) {
            for (std::size_t i = chain_start; i < chain_.size(); ++i)
                remember(compound.memo, chain_[i], result ? 1 : 0);
        }
        chain_.resize(chain_start);
        return result;
    }

    bool match_compound(const Compound& compound, int element)
    {
        for (const Simple& simple : compound.simples) {
            if (!match_simple(simple, element))
                return false;
        }
        return true;
    }

    std::optional<QStringView> attribute(int element, int name) const
    {
        if (name < 0)
            return std::nullopt;
        const HtmlTree::Node& node = t_.node(element);
        for (int i = 0; i < node.attribute_count; ++i) {
            if (t_.attribute_at(element, i).name == name)
                return t_.attribute_value(element, i);
        }
        return std::nullopt;
    }

    static bool has_token(QStringView list, QStringView token, bool ignore_case)
    {
        if (token.isEmpty())
            return false;
        const int n = int(list.size());
        const int length = int(token.size());
        const QChar* units = list.data();
        int i = 0;
        while (i < n) {
            while (i < n && HtmlTree::is_ascii_space(units[i]))
                ++i;
            const int start = i;
            while (i < n && !HtmlTree::is_ascii_space(units[i]))
                ++i;
            if ((ignore_case || i - start == length) && i > start &&
                equals_text(list.mid(start, i - start), token, ignore_case))
                return true;
        }
        return false;
    }

    bool match_attribute(const Simple& s, int element) const
    {
        const auto value = attribute(element, names_[std::size_t(s.name)]);
        if (!value)
            return false;
        const QStringView v = *value;
        const QStringView x = s.text;
        const Qt::CaseSensitivity cs = s.ignore_case ? Qt::CaseInsensitive : Qt::CaseSensitive;
        switch (s.op) {
        case AttributeOp::Exists:
            return true;
        case AttributeOp::Equals:
            return equals_text(v, x, s.ignore_case);
        case AttributeOp::Includes:
            for (const QChar c : x) {
                if (HtmlTree::is_ascii_space(c))
                    return false;
            }
            return has_token(v, x, s.ignore_case);
        case AttributeOp::DashMatch:
            return equals_text(v, x, s.ignore_case) ||
                   (v.size() > x.size() && v[x.size()] == QLatin1Char('-') && v.startsWith(x, cs));
        case AttributeOp::Prefix:
            return !x.isEmpty() && v.startsWith(x, cs);
        case AttributeOp::Suffix:
            return !x.isEmpty() && v.endsWith(x, cs);
        case AttributeOp::Substring:
            return !x.isEmpty() && v.indexOf(x, 0, cs) >= 0;
        }
        return false;
    }

    static bool nth_matches(qint64 a, qint64 b, qint64 position)
    {
        if (a == 0)
            return position == b;
        const qint64 diff = position - b;
        return diff % a == 0 && diff / a >= 0;
    }

    void compute_type_positions()
    {
        const std::size_t n = std::size_t(t_.size());
        type_position_.assign(n, 0);
        type_position_last_.assign(n, 0);
        int max_name = 0;
        for (int i = 0; i < t_.size(); ++i) {
            if (t_.is_element(i))
                max_name = std::max(max_name, t_.node(i).name + 1);
        }
        std::vector<int> counts(std::size_t(max_name), 0);
        for (int parent = 0; parent < t_.size(); ++parent) {
            if (t_.node(parent).element_count == 0)
                continue;
            for (int c = t_.first_element_child(parent); c >= 0; c = t_.next_element_sibling(c))
                type_position_[std::size_t(c)] = ++counts[std::size_t(t_.node(c).name)];
            for (int c = t_.first_element_child(parent); c >= 0; c = t_.next_element_sibling(c)) {
                const int total = counts[std::size_t(t_.node(c).name)];
                type_position_last_[std::size_t(c)] = total - type_position_[std::size_t(c)] + 1;
            }
            for (int c = t_.first_element_child(parent); c >= 0; c = t_.next_element_sibling(c))
                counts[std::size_t(t_.node(c).name)] = 0;
        }
    }

    // Position of `element` among its element siblings that match the "of S" list (from the
    // end when `last`), or 0 when it does not match the list itself. The memo holds, per node,
    // how many siblings from the counting end up to and including it match.
    qint64 position_of(const Simple& s, int element)
    {
        if (!matches_list(s.list, element))
            return 0;
        const std::size_t chain_start = chain_.size();
        int node = element;
        std::int32_t count = 0;
        for (;;) {
            const int next = s.last ? t_.next_element_sibling(node) : t_.prev_element_sibling(node);
            if (next < 0)
                break;
            const std::int32_t memo = known(s.memo, next);
            if (memo >= 0) {
                count = memo;
                break;
            }
            chain_.push_back(next);
            node = next;
        }
        const bool keep = !memos_[std::size_t(s.memo)].value.empty() || chain_.size() - chain_start >= MEMO_AFTER;
        for (std::size_t i = chain_.size(); i > chain_start; --i) {
            const int sibling = chain_[i - 1];
            if (matches_list(s.list, sibling))
                ++count;
            if (keep)
                remember(s.memo, sibling, count);
        }
        chain_.resize(chain_start);
        ++count;
        if (keep)
            remember(s.memo, element, count);
        return count;
    }

    bool match_nth(const Simple& s, int element)
    {
        qint64 position;
        if (s.list >= 0) {
            position = position_of(s, element);
            if (position == 0)
                return false;
        } else if (s.of_type) {
            if (type_position_.empty())
                compute_type_positions();
            position = s.last ? type_position_last_[std::size_t(element)] : type_position_[std::size_t(element)];
        } else {
            const HtmlTree::Node& node = t_.node(element);
            position = s.last ? t_.node(node.parent).element_count - node.element_position + 1 : node.element_position;
        }
        return nth_matches(s.a, s.b, position);
    }

    bool is_empty(int element) const
    {
        for (int c = t_.first_child(element); c >= 0; c = t_.next_sibling(c)) {
            const HtmlNodeKind kind = t_.kind(c);
            if (kind == HtmlNodeKind::Element || kind == HtmlNodeKind::Text || kind == HtmlNodeKind::CData)
                return false;
        }
        return true;
    }

    const FormNames& form()
    {
        if (!form_) {
            const auto n = [this](const char16_t* name) { return t_.find_name(name); };
            form_ = FormNames{n(u"button"),   n(u"input"),    n(u"select"),   n(u"textarea"), n(u"optgroup"),
                              n(u"option"),   n(u"fieldset"), n(u"legend"),   n(u"disabled"), n(u"checked"),
                              n(u"selected"), n(u"type"),     n(u"multiple"), n(u"size")};
        }
        return *form_;
    }

    bool named(int element, int name) const { return name >= 0 && t_.node(element).name == name; }
    bool has(int element, int name) const { return attribute(element, name).has_value(); }

    bool is_form_element(int element)
    {
        const FormNames& f = form();
        for (const int name : {f.button, f.input, f.select, f.textarea, f.optgroup, f.option, f.fieldset}) {
            if (named(element, name))
                return true;
        }
        return false;
    }

    // Inside a fieldset with the disabled attribute, except within that fieldset's first legend.
    bool in_disabled_fieldset(int element)
    {
        const FormNames& f = form();
        int below = element;
        for (int up = t_.parent(element); up > 0; below = up, up = t_.parent(up)) {
            if (!named(up, f.fieldset) || !has(up, f.disabled))
                continue;
            int legend = t_.first_element_child(up);
            while (legend >= 0 && !named(legend, f.legend))
                legend = t_.next_element_sibling(legend);
            if (below != legend)
                return true;
        }
        return false;
    }

    // As a browser shows the markup before any script runs: the disabled attribute, a disabled
    // optgroup around an option, a disabled fieldset around a control.
    bool is_disabled(int element)
    {
        const FormNames& f = form();
        if (named(element, f.button) || named(element, f.input) || named(element, f.select) ||
            named(element, f.textarea) || named(element, f.fieldset))
            return has(element, f.disabled) || in_disabled_fieldset(element);
        if (named(element, f.optgroup))
            return has(element, f.disabled);
        if (named(element, f.option)) {
            const int parent = t_.parent(element);
            return has(element, f.disabled) || (parent > 0 && named(parent, f.optgroup) && has(parent, f.disabled));
        }
        return false;
    }

    // A checkbox or radio button with the checked attribute, or the option a select shows as chosen.
    bool is_checked(int element)
    {
        const FormNames& f = form();
        if (named(element, f.input)) {
            const auto type = attribute(element, f.type);
            return type && has(element, f.checked) &&
                   (type->compare(QLatin1String("checkbox"), Qt::CaseInsensitive) == 0 ||
                    type->compare(QLatin1String("radio"), Qt::CaseInsensitive) == 0);
        }
        if (!named(element, f.option))
            return false;
        int select = t_.parent(element);
        if (select > 0 && named(select, f.optgroup))
            select = t_.parent(select);
        if (select <= 0 || !named(select, f.select) || has(select, f.multiple))
            return has(element, f.selected);
        auto known = chosen_options_.find(select);
        if (known == chosen_options_.end())
            known = chosen_options_.emplace(select, chosen_option(select)).first;
        return known->second == element;
    }

    // The option a single-choice select starts with: the last one marked selected, else (in a
    // drop-down) the first one that is not disabled; -1 for none.
    int chosen_option(int select)
    {
        const FormNames& f = form();
        int marked = -1;
        int first_enabled = -1;
        const auto visit = [&](int option) {
            if (has(option, f.selected))
                marked = option;
            if (first_enabled < 0 && !is_disabled(option))
                first_enabled = option;
        };
        for (int child = t_.first_element_child(select); child >= 0; child = t_.next_element_sibling(child)) {
            if (named(child, f.option)) {
                visit(child);
            } else if (named(child, f.optgroup)) {
                for (int option = t_.first_element_child(child); option >= 0;
                     option = t_.next_element_sibling(option)) {
                    if (named(option, f.option))
                        visit(option);
                }
            }
        }
        if (marked >= 0)
            return marked;
        return display_size(select) == 1 ? first_enabled : -1;
    }

    // The rows a select shows: its size attribute as a non-negative integer, 1 when that is
    // missing, unreadable or 0 (browsers draw a drop-down then).
    int display_size(int select)
    {
        const auto size = attribute(select, form().size);
        if (!size)
            return 1;
        int i = 0;
        const int n = int(size->size());
        while (i < n && HtmlTree::is_ascii_space(size->at(i)))
            ++i;
        bool negative = false;
        if (i < n && (size->at(i) == QLatin1Char('+') || size->at(i) == QLatin1Char('-')))
            negative = size->at(i++) == QLatin1Char('-');
        qint64 value = 0;
        const int digits = i;
        while (i < n && size->at(i) >= QLatin1Char('0') && size->at(i) <= QLatin1Char('9') && value < 1000000)
            value = value * 10 + (size->at(i++).unicode() - '0');
        if (i == digits || (negative && value > 0) || value == 0)
            return 1;
        return int(value);
    }

    bool match_simple(const Simple& s, int element)
    {
        switch (s.kind) {
        case SimpleKind::Type:
            return t_.node(element).name == names_[std::size_t(s.name)];
        case SimpleKind::Id: {
            const auto id = attribute(element, id_name_);
            return id && *id == QStringView(s.text);
        }
        case SimpleKind::Class: {
            const auto classes = attribute(element, class_name_);
            return classes && has_token(*classes, s.text, false);
        }
        case SimpleKind::Attribute:
            return match_attribute(s, element);
        case SimpleKind::Root:
            return t_.parent(element) == 0;
        case SimpleKind::Empty:
            return is_empty(element);
        case SimpleKind::Nth:
            return match_nth(s, element);
        case SimpleKind::Disabled:
            return is_disabled(element);
        case SimpleKind::Enabled:
            return is_form_element(element) && !is_disabled(element);
        case SimpleKind::Checked:
            return is_checked(element);
        case SimpleKind::Anchor:
            return true;
        case SimpleKind::Not:
            return !matches_list(s.list, element);
        case SimpleKind::Is:
            return matches_list(s.list, element);
        case SimpleKind::Has: {
            const SelectorList& list = c_.lists[std::size_t(s.list)];
            for (std::size_t i = 0; i < list.items.size(); ++i) {
                const int slot = s.memo + int(i);
                if (memos_[std::size_t(slot)].value.empty())
                    answer_relative(list.items[i], slot);
                if (memos_[std::size_t(slot)].value[std::size_t(element)] != 0)
                    return true;
            }
            return false;
        }
        }
        return false;
    }

    // For every node: whether the relative selector finds something from it. Left to right, one
    // compound at a time from the rightmost: `reach` marks the elements from which the rest of
    // the selector can be completed, then each level is carried back over its combinator in one
    // pass (children and later siblings follow their node in document order).
    void answer_relative(const Complex& complex, int slot)
    {
        const std::size_t n = std::size_t(t_.size());
        const int last = int(complex.compounds.size()) - 1;
        std::vector<std::uint8_t> reach(n, 0);
        for (int x = 1; x < t_.size(); ++x)
            reach[std::size_t(x)] = t_.is_element(x) && match_compound(complex.compounds[std::size_t(last)], x);
        std::vector<std::uint8_t> from(n, 0);
        for (int k = last; k >= 1; --k) {
            std::fill(from.begin(), from.end(), std::uint8_t(0));
            const Combinator combinator = complex.compounds[std::size_t(k)].combinator;
            for (int x = t_.size() - 1; x >= 1; --x) {
                if (!t_.is_element(x))
                    continue;
                const std::uint8_t here = reach[std::size_t(x)];
                switch (combinator) {
                case Combinator::Descendant:
                    if (here || from[std::size_t(x)])
                        from[std::size_t(t_.parent(x))] = 1;
                    break;
                case Combinator::Child:
                    if (here)
                        from[std::size_t(t_.parent(x))] = 1;
                    break;
                case Combinator::Next: {
                    const int previous = t_.prev_element_sibling(x);
                    if (previous >= 0 && here)
                        from[std::size_t(previous)] = 1;
                    break;
                }
                case Combinator::Subsequent: {
                    const int previous = t_.prev_element_sibling(x);
                    if (previous >= 0 && (here || from[std::size_t(x)]))
                        from[std::size_t(previous)] = 1;
                    break;
                }
                case Combinator::None:
                    break;
                }
            }
            if (k == 1)
                break;
            const Compound& left = complex.compounds[std::size_t(k - 1)];
            for (int x = 1; x < t_.size(); ++x)
                reach[std::size_t(x)] = from[std::size_t(x)] && t_.is_element(x) && match_compound(left, x);
        }
        Memo& m = memos_[std::size_t(slot)];
        m.value.assign(n, 0);
        for (std::size_t x = 0; x < n; ++x)
            m.value[x] = from[x];
    }
};

} // namespace

CssSelector::CssSelector() : list_(std::make_shared<CompiledSelectorList>()) {}

CssSelector compile_selector(const QString& text)
{
    auto compiled = std::make_shared<CompiledSelectorList>();
    SelectorParser parser(text, *compiled);
    parser.parse();
    CssSelector selector;
    selector.text_ = text;
    selector.list_ = std::move(compiled);
    return selector;
}

TbodySteps tbody_steps(const QString& text)
{
    CompiledSelectorList compiled;
    SelectorParser parser(text, compiled);
    parser.parse();
    TbodySteps steps;
    std::vector<bool> removed(std::size_t(parser.size()), false);
    bool stripped = false;
    // A selector made only of tbody steps would leave nothing: then there is nothing to offer.
    bool emptied = false;
    const auto remove = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            removed[std::size_t(i)] = true;
        stripped = true;
    };
    for (const std::vector<CompoundSpan>& complex : parser.spans()) {
        if (complex.size() == 1) {
            steps.any = steps.any || complex[0].tbody;
            continue;
        }
        std::size_t bare = 0;
        for (std::size_t k = 0; k < complex.size(); ++k) {
            steps.any = steps.any || complex[k].tbody;
            if (!complex[k].bare)
                continue;
            ++bare;
            // The combinator before it goes with it; a leading tbody takes the one after it.
            if (k == 0)
                remove(complex[0].start, complex[1].start);
            else
                remove(complex[k - 1].end, complex[k].end);
        }
        emptied = emptied || bare == complex.size();
    }
    if (stripped && !emptied) {
        const QString without = parser.text_of(removed).trimmed();
        compile_selector(without);
        steps.without = without;
    }
    return steps;
}

std::vector<int> select(const HtmlTree& tree, const CssSelector& selector, int limit)
{
    std::vector<int> out;
    if (limit <= 0 || selector.list_->lists.empty())
        return out;
    Matcher matcher(tree, *selector.list_);
    return matcher.select_all(limit);
}

bool matches(const HtmlTree& tree, const CssSelector& selector, int element)
{
    if (selector.list_->lists.empty() || element <= 0 || element >= tree.size() || !tree.is_element(element))
        return false;
    Matcher matcher(tree, *selector.list_);
    return matcher.matches_list(0, element);
}

QString css_escape_identifier(const QString& identifier)
{
    QString out;
    const int n = identifier.size();
    out.reserve(n + 8);
    const auto hex_escape = [&out](uint c) {
        out.append(QLatin1Char('\\'));
        out.append(QString::number(c, 16));
        out.append(QLatin1Char(' '));
    };
    for (int i = 0; i < n; ++i) {
        const ushort c = identifier[i].unicode();
        if (c == 0) {
            out.append(QChar(0xFFFD));
        } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
            hex_escape(c);
        } else if (i == 0 && c >= '0' && c <= '9') {
            hex_escape(c);
        } else if (i == 1 && c >= '0' && c <= '9' && identifier[0] == QLatin1Char('-')) {
            hex_escape(c);
        } else if (i == 0 && c == '-' && n == 1) {
            out.append(QStringLiteral("\\-"));
        } else if (c >= 0x80 || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                   (c >= 'A' && c <= 'Z')) {
            out.append(QChar(c));
        } else {
            out.append(QLatin1Char('\\'));
            out.append(QChar(c));
        }
    }
    return out;
}

} // namespace lumivale
