#include "app/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include <QHash>

#include "app/error.h"
#include "app/text.h"

namespace lumivale {

namespace {

constexpr int MAX_DEPTH = 1000;
// Objects with more members than this look keys up in a hash while they are read.
constexpr int LINEAR_KEY_LIMIT = 8;
constexpr int MAX_SHARED_KEY = 32;
constexpr size_t KEY_SLOTS = 1024;

bool is_digit(ushort c) noexcept
{
    return c >= '0' && c <= '9';
}

// Decimal exponent of the leading significant digit of a JSON number text; huge exponents saturate.
long long leading_exponent(const char* first, const char* last)
{
    const char* p = first;
    if (p != last && *p == '-')
        ++p;
    long long int_digits = 0;
    long long first_nonzero = -1; // position of the first significant digit, counted from the point
    long long position = 0;
    bool after_point = false;
    for (; p != last && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        if (!after_point)
            ++int_digits;
        if (*p != '0' && first_nonzero < 0)
            first_nonzero = position;
        ++position;
    }
    if (first_nonzero < 0)
        return 0;
    long long exponent = 0;
    if (p != last) {
        ++p;
        bool negative = false;
        if (p != last && (*p == '+' || *p == '-'))
            negative = *p++ == '-';
        for (; p != last; ++p) {
            if (exponent < 1000000000LL)
                exponent = exponent * 10 + (*p - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    return int_digits - 1 - first_nonzero + exponent;
}

// Reads ASCII number text as the nearest double; beyond the range it gives ±infinity or ±0.
double text_to_double(const char* first, const char* last)
{
    double value = 0.0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        const bool negative = first != last && *first == '-';
        if (leading_exponent(first, last) > 0)
            value = std::numeric_limits<double>::infinity();
        else
            value = 0.0;
        if (negative)
            value = -value;
    }
    return value;
}

double digits_to_double(const QString& digits)
{
    const QByteArray ascii = digits.toLatin1();
    return text_to_double(ascii.constData(), ascii.constData() + ascii.size());
}

class Parser final
{
public:
    explicit Parser(const QString& text) : data_(text.utf16()), size_(text.size()) {}

    Json run()
    {
        skip_space();
        for (;;) {
            Json value;
            if (!read_value(value))
                continue; // a container was opened: read its first item
            for (;;) {
                if (stack_.empty()) {
                    skip_space();
                    if (pos_ != size_)
                        fail(pos_, QStringLiteral("多余的内容"));
                    return value;
                }
                Frame& top = stack_.back();
                attach(top, std::move(value));
                skip_space();
                const ushort c = peek();
                if (c == ',') {
                    ++pos_;
                    skip_space();
                    if (top.object)
                        read_key(top);
                    break;
                }
                if (c == (top.object ? '}' : ']')) {
                    ++pos_;
                    value = std::move(top.value);
                    stack_.pop_back();
                    // Growth slack adds up over many small records.
                    value.items().shrink_to_fit();
                    value.members().shrink_to_fit();
                    continue;
                }
                fail(pos_, QStringLiteral("缺少逗号或右括号"));
            }
        }
    }

private:
    struct Frame
    {
        Json value;
        bool object = false;
        QString key;
        std::unique_ptr<QHash<QString, int>> index;
    };

    ushort peek() const noexcept { return pos_ < size_ ? data_[pos_] : 0; }

    void skip_space() noexcept
    {
        while (pos_ < size_) {
            const ushort c = data_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++pos_;
        }
    }

    [[noreturn]] void fail(int at, const QString& reason) const
    {
        int line = 1;
        int line_start = 0;
        for (int i = 0; i < at; ++i) {
            if (data_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        int column = 1;
        for (int i = line_start; i < at; ++i) {
            // The second half of a surrogate pair belongs to the same character.
            if (!(QChar::isLowSurrogate(data_[i]) && i > line_start && QChar::isHighSurrogate(data_[i - 1])))
                ++column;
        }
        throw Error(QStringLiteral("JSON 格式错误：第 %1 行第 %2 列，%3").arg(line).arg(column).arg(reason));
    }

    // Reads the value at pos_. Returns false when it opened a non-empty container, whose first
    // item (or key) comes next.
    bool read_value(Json& value)
    {
        const ushort c = peek();
        switch (c) {
        case '{':
        case '[': {
            if (stack_.size() >= size_t(MAX_DEPTH))
                fail(pos_, QStringLiteral("嵌套层级过深"));
            ++pos_;
            skip_space();
            const bool object = c == '{';
            if (peek() == (object ? '}' : ']')) {
                ++pos_;
                value = object ? Json::object() : Json::array();
                return true;
            }
            stack_.emplace_back();
            Frame& frame = stack_.back();
            frame.object = object;
            frame.value = object ? Json::object() : Json::array();
            // Skips the first steps of growth; the container is trimmed when it closes.
            if (object)
                frame.value.members().reserve(4);
            else
                frame.value.items().reserve(4);
            if (object)
                read_key(frame);
            return false;
        }
        case '"':
            value = Json(read_string());
            return true;
        case 't':
            return read_literal("true", Json(true), value);
        case 'f':
            return read_literal("false", Json(false), value);
        case 'n':
            return read_literal("null", Json(), value);
        case 'N':
            return read_literal("NaN", Json(std::numeric_limits<double>::quiet_NaN()), value);
        case 'I':
            return read_literal("Infinity", Json(std::numeric_limits<double>::infinity()), value);
        default:
            if (c == '-' || is_digit(c)) {
                value = read_number();
                return true;
            }
            fail(pos_, QStringLiteral("缺少值"));
        }
    }

    bool read_literal(const char* literal, Json result, Json& value)
    {
        if (!match_at(pos_, literal))
            fail(pos_, QStringLiteral("缺少值"));
        pos_ += int(std::strlen(literal));
        value = std::move(result);
        return true;
    }

    void read_key(Frame& frame)
    {
        if (peek() != '"')
            fail(pos_, QStringLiteral("缺少用双引号括起的键名"));
        frame.key = read_string(true);
        skip_space();
        if (peek() != ':')
            fail(pos_, QStringLiteral("缺少冒号"));
        ++pos_;
        skip_space();
    }

    void attach(Frame& frame, Json&& value)
    {
        if (!frame.object) {
            frame.value.items().push_back(std::move(value));
            return;
        }
        auto& members = frame.value.members();
        if (frame.index) {
            const auto found = frame.index->constFind(frame.key);
            if (found != frame.index->constEnd()) {
                members[size_t(*found)].second = std::move(value);
            } else {
                frame.index->insert(frame.key, int(members.size()));
                members.emplace_back(std::move(frame.key), std::move(value));
            }
            return;
        }
        for (auto& member : members) {
            if (member.first == frame.key) {
                member.second = std::move(value);
                return;
            }
        }
        members.emplace_back(std::move(frame.key), std::move(value));
        if (members.size() > size_t(LINEAR_KEY_LIMIT)) {
            frame.index = std::make_unique<QHash<QString, int>>();
            frame.index->reserve(LINEAR_KEY_LIMIT * 4);
            for (size_t i = 0; i < members.size(); ++i)
                frame.index->insert(members[i].first, int(i));
        }
    }

    // Records repeat the same keys: short ones share one copy instead of allocating each time.
    QString shared_key(int start, int length)
    {
        if (length > MAX_SHARED_KEY)
            return QString(reinterpret_cast<const QChar*>(data_ + start), length);
        if (keys_.empty())
            keys_.resize(KEY_SLOTS);
        const QStringView view(data_ + start, length);
        QString& slot = keys_[qHash(view) & (KEY_SLOTS - 1)];
        if (slot.size() != length || QStringView(slot) != view)
            slot = view.toString();
        return slot;
    }

    QString read_string(bool key = false)
    {
        const int quote = pos_;
        const int start = pos_ + 1;
        int i = start;
        // Most strings hold no escape: take them in one piece.
        while (i < size_) {
            const ushort c = data_[i];
            if (c == '"') {
                pos_ = i + 1;
                if (key)
                    return shared_key(start, i - start);
                return QString(reinterpret_cast<const QChar*>(data_ + start), i - start);
            }
            if (c == '\\' || c < 0x20)
                break;
            ++i;
        }
        if (i >= size_)
            fail(quote, QStringLiteral("字符串未结束"));

        QString out;
        out.reserve(i - start + 16);
        out.append(reinterpret_cast<const QChar*>(data_ + start), i - start);
        for (;;) {
            if (i >= size_)
                fail(quote, QStringLiteral("字符串未结束"));
            const ushort c = data_[i];
            if (c == '"') {
                pos_ = i + 1;
                return out;
            }
            if (c < 0x20)
                fail(i, QStringLiteral("字符串中含有控制字符"));
            if (c != '\\') {
                const int run = i;
                while (i < size_ && data_[i] != '"' && data_[i] != '\\' && data_[i] >= 0x20)
                    ++i;
                out.append(reinterpret_cast<const QChar*>(data_ + run), i - run);
                continue;
            }
            if (i + 1 >= size_)
                fail(quote, QStringLiteral("字符串未结束"));
            ushort unit = 0;
            int length = 2;
            switch (data_[i + 1]) {
            case '"':
                unit = '"';
                break;
            case '\\':
                unit = '\\';
                break;
            case '/':
                unit = '/';
                break;
            case 'b':
                unit = '\b';
                break;
            case 'f':
                unit = '\f';
                break;
            case 'n':
                unit = '\n';
                break;
            case 'r':
                unit = '\r';
                break;
            case 't':
                unit = '\t';
                break;
            case 'u': {
                if (size_ - i < 6)
                    fail(i, QStringLiteral("无效的转义"));
                int code = 0;
                for (int k = 2; k < 6; ++k) {
                    const int digit = hex_value(data_[i + k]);
                    if (digit < 0)
                        fail(i, QStringLiteral("无效的转义"));
                    code = code * 16 + digit;
                }
                // Surrogate halves are kept as units: a pair reassembles itself, a lone one survives.
                unit = ushort(code);
                length = 6;
                break;
            }
            default:
                fail(i, QStringLiteral("无效的转义"));
            }
            out.append(QChar(unit));
            i += length;
        }
    }

    Json read_number()
    {
        const int start = pos_;
        int i = pos_;
        if (data_[i] == '-') {
            ++i;
            if (match_at(i, "Infinity")) {
                pos_ = i + 8;
                return Json(-std::numeric_limits<double>::infinity());
            }
        }
        if (i < size_ && data_[i] == '0') {
            ++i;
            if (i < size_ && is_digit(data_[i]))
                fail(i, QStringLiteral("数字格式无效"));
        } else if (i < size_ && is_digit(data_[i])) {
            while (i < size_ && is_digit(data_[i]))
                ++i;
        } else {
            fail(i, QStringLiteral("数字格式无效"));
        }
        bool integer = true;
        if (i < size_ && data_[i] == '.') {
            integer = false;
            ++i;
            if (i >= size_ || !is_digit(data_[i]))
                fail(i, QStringLiteral("数字格式无效"));
            while (i < size_ && is_digit(data_[i]))
                ++i;
        }
        if (i < size_ && (data_[i] == 'e' || data_[i] == 'E')) {
            integer = false;
            ++i;
            if (i < size_ && (data_[i] == '+' || data_[i] == '-'))
                ++i;
            if (i >= size_ || !is_digit(data_[i]))
                fail(i, QStringLiteral("数字格式无效"));
            while (i < size_ && is_digit(data_[i]))
                ++i;
        }
        pos_ = i;
        const int length = i - start;
        if (integer) {
            if (length == 2 && data_[start] == '-' && data_[start + 1] == '0')
                return Json::integer(QStringLiteral("0"));
            return Json::integer(QString(reinterpret_cast<const QChar*>(data_ + start), length));
        }
        char small[64];
        std::string large;
        char* ascii = small;
        if (length > int(sizeof small)) {
            large.resize(size_t(length));
            ascii = &large[0];
        }
        for (int k = 0; k < length; ++k)
            ascii[k] = char(data_[start + k]);
        return Json(text_to_double(ascii, ascii + length));
    }

    bool match_at(int at, const char* literal) const noexcept
    {
        const int length = int(std::strlen(literal));
        if (size_ - at < length)
            return false;
        for (int k = 0; k < length; ++k) {
            if (data_[at + k] != ushort(literal[k]))
                return false;
        }
        return true;
    }

    const ushort* data_;
    int size_;
    int pos_ = 0;
    std::vector<Frame> stack_;
    std::vector<QString> keys_;
};

// Code point of the character at `i` (a valid pair as one), advancing `i` past it.
uint next_code_point(const QString& text, int& i) noexcept
{
    const ushort unit = text.at(i++).unicode();
    if (QChar::isHighSurrogate(unit) && i < text.size() && QChar::isLowSurrogate(text.at(i).unicode()))
        return QChar::surrogateToUcs4(unit, text.at(i++).unicode());
    return unit;
}

bool code_point_less(const QString& a, const QString& b) noexcept
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i) == b.at(j) && !a.at(i).isSurrogate()) {
            ++i;
            ++j;
            continue;
        }
        const uint x = next_code_point(a, i);
        const uint y = next_code_point(b, j);
        if (x != y)
            return x < y;
    }
    return i == a.size() && j < b.size();
}

void append_spaces(QString& out, int count)
{
    const int old = out.size();
    out.resize(old + count);
    std::fill(out.data() + old, out.data() + old + count, QChar(u' '));
}

void append_quoted(QString& out, const QString& text)
{
    static const char HEX[] = "0123456789abcdef";
    out.append(QChar(u'"'));
    const QChar* data = text.constData();
    const int size = text.size();
    int run = 0;
    for (int i = 0; i < size; ++i) {
        const ushort c = data[i].unicode();
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out.append(QLatin1String("\\\""));
            break;
        case '\\':
            out.append(QLatin1String("\\\\"));
            break;
        case '\b':
            out.append(QLatin1String("\\b"));
            break;
        case '\f':
            out.append(QLatin1String("\\f"));
            break;
        case '\n':
            out.append(QLatin1String("\\n"));
            break;
        case '\r':
            out.append(QLatin1String("\\r"));
            break;
        case '\t':
            out.append(QLatin1String("\\t"));
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
            out.append(QLatin1String(escape, 6));
        }
        }
    }
    out.append(data + run, size - run);
    out.append(QChar(u'"'));
}

struct Style
{
    bool sorted = false;
    bool spaced = false; // ", " and ": "
    bool allow_non_finite = false;
    const QString* newline = nullptr; // indented by 2 when set
};

class Writer final
{
public:
    explicit Writer(const Style& style) : style_(style) {}

    QString write(const Json& value)
    {
        write_value(value, 0);
        return std::move(out_);
    }

private:
    void line_break(int depth)
    {
        out_.append(*style_.newline);
        append_spaces(out_, depth * 2);
    }

    void separator()
    {
        out_.append(QChar(u','));
        if (style_.spaced && !style_.newline)
            out_.append(QChar(u' '));
    }

    void write_value(const Json& value, int depth)
    {
        switch (value.type()) {
        case Json::Type::Null:
            out_.append(QLatin1String("null"));
            break;
        case Json::Type::Bool:
            out_.append(value.as_bool() ? QLatin1String("true") : QLatin1String("false"));
            break;
        case Json::Type::Integer:
            out_.append(value.text());
            break;
        case Json::Type::Double: {
            const double number = value.as_double();
            if (!std::isfinite(number) && !style_.allow_non_finite)
                throw Error(QStringLiteral("数值无法写成 JSON：") + json_double_text(number));
            out_.append(json_double_text(number));
            break;
        }
        case Json::Type::String:
            append_quoted(out_, value.as_string());
            break;
        case Json::Type::Array: {
            const auto& items = value.items();
            if (items.empty()) {
                out_.append(QLatin1String("[]"));
                break;
            }
            out_.append(QChar(u'['));
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0)
                    separator();
                if (style_.newline)
                    line_break(depth + 1);
                write_value(items[i], depth + 1);
            }
            if (style_.newline)
                line_break(depth);
            out_.append(QChar(u']'));
            break;
        }
        case Json::Type::Object: {
            const auto& members = value.members();
            if (members.empty()) {
                out_.append(QLatin1String("{}"));
                break;
            }
            std::vector<const Json::Member*> order;
            order.reserve(members.size());
            for (const auto& member : members)
                order.push_back(&member);
            if (style_.sorted) {
                std::stable_sort(order.begin(), order.end(), [](const Json::Member* a, const Json::Member* b) {
                    return code_point_less(a->first, b->first);
                });
            }
            out_.append(QChar(u'{'));
            for (size_t i = 0; i < order.size(); ++i) {
                if (i > 0)
                    separator();
                if (style_.newline)
                    line_break(depth + 1);
                append_quoted(out_, order[i]->first);
                out_.append(style_.spaced ? QLatin1String(": ") : QLatin1String(":"));
                write_value(order[i]->second, depth + 1);
            }
            if (style_.newline)
                line_break(depth);
            out_.append(QChar(u'}'));
            break;
        }
        }
    }

    const Style& style_;
    QString out_;
};

bool is_zero_digits(const QString& digits)
{
    for (const QChar c : digits) {
        if (c != u'0' && c != u'-')
            return false;
    }
    return true;
}

bool integer_equals_double(const QString& digits, double value)
{
    if (!std::isfinite(value) || value != std::trunc(value))
        return false;
    if (value == 0.0)
        return is_zero_digits(digits);
    // An integral double has an exact decimal form of at most 309 digits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    return digits == QLatin1String(buffer, int(result.ptr - buffer));
}

} // namespace

Json::Json(long long value) : type_(Type::Integer), text_(QString::number(value)) {}

Json::Json(unsigned long long value) : type_(Type::Integer), text_(QString::number(value)) {}

Json::~Json()
{
    if (items_.empty() && members_.empty())
        return;
    std::vector<Json> nested;
    detach_nested(nested);
    while (!nested.empty()) {
        Json node = std::move(nested.back());
        nested.pop_back();
        node.detach_nested(nested);
    }
}

void Json::detach_nested(std::vector<Json>& out)
{
    for (Json& item : items_) {
        if (!item.items_.empty() || !item.members_.empty())
            out.push_back(std::move(item));
    }
    for (Member& member : members_) {
        if (!member.second.items_.empty() || !member.second.members_.empty())
            out.push_back(std::move(member.second));
    }
}

Json Json::integer(QString digits)
{
    Json value;
    value.type_ = Type::Integer;
    value.text_ = digits == QLatin1String("-0") ? QStringLiteral("0") : std::move(digits);
    return value;
}

Json Json::object(std::initializer_list<Member> members)
{
    Json value;
    value.type_ = Type::Object;
    value.members_.reserve(members.size());
    for (const Member& member : members)
        value.insert(member.first, member.second);
    return value;
}

long long Json::as_int64(bool* ok) const
{
    if (ok)
        *ok = false;
    if (type_ != Type::Integer || text_.isEmpty())
        return 0;
    const bool negative = text_.at(0) == u'-';
    const int first = negative ? 1 : 0;
    if (first >= text_.size())
        return 0;
    // Accumulate negatively: the negative range is one larger.
    const long long limit = std::numeric_limits<long long>::min();
    long long value = 0;
    for (int i = first; i < text_.size(); ++i) {
        const ushort c = text_.at(i).unicode();
        if (!is_digit(c))
            return 0;
        const int digit = c - '0';
        if (value < (limit + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == limit)
            return 0;
        value = -value;
    }
    if (ok)
        *ok = true;
    return value;
}

double Json::as_double() const
{
    if (type_ == Type::Double)
        return double_;
    if (type_ == Type::Integer)
        return digits_to_double(text_);
    return 0.0;
}

const Json* Json::find(const QString& key) const
{
    for (const Member& member : members_) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

Json* Json::find(const QString& key)
{
    for (Member& member : members_) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

void Json::insert(const QString& key, Json value)
{
    if (Json* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(key, std::move(value));
}

bool Json::remove(const QString& key)
{
    const auto found =
        std::find_if(members_.begin(), members_.end(), [&key](const Member& member) { return member.first == key; });
    if (found == members_.end())
        return false;
    members_.erase(found);
    return true;
}

const Json& Json::operator[](const QString& key) const
{
    static const Json NONE;
    if (type_ == Type::Object) {
        if (const Json* value = find(key))
            return *value;
    }
    return NONE;
}

QString member_text(const Json& object, const QString& key)
{
    const Json& value = object[key];
    return value.is_string() ? value.as_string() : QString();
}

int Json::size() const noexcept
{
    if (type_ == Type::Array)
        return int(items_.size());
    if (type_ == Type::Object)
        return int(members_.size());
    return 0;
}

bool Json::operator==(const Json& other) const
{
    if (type_ != other.type_) {
        if (type_ == Type::Integer && other.type_ == Type::Double)
            return integer_equals_double(text_, other.double_);
        if (type_ == Type::Double && other.type_ == Type::Integer)
            return integer_equals_double(other.text_, double_);
        return false;
    }
    switch (type_) {
    case Type::Null:
        return true;
    case Type::Bool:
        return bool_ == other.bool_;
    case Type::Integer:
    case Type::String:
        return text_ == other.text_;
    case Type::Double:
        return double_ == other.double_ || (std::isnan(double_) && std::isnan(other.double_));
    case Type::Array:
        return items_ == other.items_;
    case Type::Object: {
        if (members_.size() != other.members_.size())
            return false;
        if (members_.size() <= size_t(LINEAR_KEY_LIMIT)) {
            for (const Member& member : members_) {
                const Json* match = other.find(member.first);
                if (!match || *match != member.second)
                    return false;
            }
            return true;
        }
        QHash<QString, const Json*> index;
        index.reserve(int(other.members_.size()));
        for (const Member& member : other.members_)
            index.insert(member.first, &member.second);
        for (const Member& member : members_) {
            const Json* match = index.value(member.first, nullptr);
            if (!match || *match != member.second)
                return false;
        }
        return true;
    }
    }
    return false;
}

Json parse_json(const QString& text)
{
    return Parser(text).run();
}

QString json_line(const Json& value)
{
    Style style;
    style.spaced = true;
    style.allow_non_finite = true;
    return Writer(style).write(value);
}

QString json_compact_sorted(const Json& value)
{
    Style style;
    style.sorted = true;
    return Writer(style).write(value);
}

QString json_indented(const Json& value, const QString& newline)
{
    Style style;
    style.spaced = true;
    style.newline = &newline;
    return Writer(style).write(value);
}

QString json_quote(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

QString json_double_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");

    // The shortest digits that read back to the same double, then laid out the way Python's repr does.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const char* p = buffer;
    const char* end = result.ptr;
    std::string digits;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.')
            digits.push_back(*p);
    }
    int exponent = 0;
    std::from_chars(p + (*(p + 1) == '+' ? 2 : 1), end, exponent);

    std::string out;
    if (negative)
        out.push_back('-');
    const int count = int(digits.size());
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            out.append(size_t(-exponent - 1), '0');
            out += digits;
        } else if (count <= exponent + 1) {
            out += digits;
            out.append(size_t(exponent + 1 - count), '0');
            out += ".0";
        } else {
            out.append(digits, 0, size_t(exponent + 1));
            out.push_back('.');
            out.append(digits, size_t(exponent + 1), std::string::npos);
        }
    } else {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            out.push_back('0');
        out += std::to_string(magnitude);
    }
    return QString::fromLatin1(out.data(), int(out.size()));
}

} // namespace lumivale
