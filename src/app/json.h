#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

namespace lumivale {

// An ordered JSON value. Integers keep every digit (held as their decimal text); numbers with
// a fraction or exponent are doubles; object members keep document order.
class Json final
{
public:
    enum class Type { Null, Bool, Integer, Double, String, Array, Object };
    using Member = std::pair<QString, Json>;

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool value) : type_(Type::Bool), bool_(value) {}
    Json(int value) : Json(static_cast<long long>(value)) {}
    Json(long value) : Json(static_cast<long long>(value)) {}
    Json(long long value);
    Json(unsigned value) : Json(static_cast<unsigned long long>(value)) {}
    Json(unsigned long value) : Json(static_cast<unsigned long long>(value)) {}
    Json(unsigned long long value);
    Json(double value) : type_(Type::Double), double_(value) {}
    Json(const char* text) : type_(Type::String), text_(QString::fromUtf8(text)) {}
    Json(const QString& text) : type_(Type::String), text_(text) {}
    Json(QString&& text) : type_(Type::String), text_(std::move(text)) {}
    Json(std::vector<Json> items) : type_(Type::Array), items_(std::move(items)) {}
    Json(const Json&) = default;
    Json(Json&&) noexcept = default;
    Json& operator=(const Json&) = default;
    Json& operator=(Json&&) noexcept = default;
    // Frees nested containers without recursion, so a deep value cannot exhaust the stack.
    ~Json();

    // An integer from its decimal text ("-12", "123456789012345678901234567890"); no validation.
    static Json integer(QString digits);
    static Json array(std::vector<Json> items = {}) { return Json(std::move(items)); }
    // An object with the members in the given order (a repeated key keeps its last value).
    static Json object(std::initializer_list<Member> members = {});

    Type type() const noexcept { return type_; }
    bool is_null() const noexcept { return type_ == Type::Null; }
    bool is_bool() const noexcept { return type_ == Type::Bool; }
    bool is_integer() const noexcept { return type_ == Type::Integer; }
    bool is_double() const noexcept { return type_ == Type::Double; }
    bool is_number() const noexcept { return type_ == Type::Integer || type_ == Type::Double; }
    bool is_string() const noexcept { return type_ == Type::String; }
    bool is_array() const noexcept { return type_ == Type::Array; }
    bool is_object() const noexcept { return type_ == Type::Object; }

    bool as_bool() const noexcept { return bool_; }
    // Integer: its digits; string: the text; anything else: empty.
    const QString& text() const noexcept { return text_; }
    const QString& as_string() const noexcept { return text_; }
    // Integer value when it fits in 64 bits (ok false otherwise, or when not an integer).
    long long as_int64(bool* ok = nullptr) const;
    // Number as a double (a huge integer becomes infinite); 0 for other types.
    double as_double() const;

    // Arrays.
    const std::vector<Json>& items() const noexcept { return items_; }
    std::vector<Json>& items() noexcept { return items_; }
    void append(Json value) { items_.push_back(std::move(value)); }

    // Objects. `insert` replaces the value of an existing key in its place, else appends.
    const std::vector<Member>& members() const noexcept { return members_; }
    std::vector<Member>& members() noexcept { return members_; }
    const Json* find(const QString& key) const;
    Json* find(const QString& key);
    bool contains(const QString& key) const { return find(key) != nullptr; }
    void insert(const QString& key, Json value);
    bool remove(const QString& key);
    // The member's value, or null when absent or when this is not an object.
    const Json& operator[](const QString& key) const;

    // Size of an array or object, 0 otherwise.
    int size() const noexcept;

    // Structural equality; an integer equals a double of the same value, member order does not
    // matter, and NaN equals NaN.
    bool operator==(const Json& other) const;
    bool operator!=(const Json& other) const { return !(*this == other); }

private:
    void detach_nested(std::vector<Json>& out);

    Type type_ = Type::Null;
    bool bool_ = false;
    double double_ = 0.0;
    QString text_;
    std::vector<Json> items_;
    std::vector<Member> members_;
};

// A string value for a present text, null for an absent one.
inline Json text_or_null(const std::optional<QString>& text)
{
    return text ? Json(*text) : Json();
}

// The text of a string member; the empty text when the member is missing or not a string.
QString member_text(const Json& object, const QString& key);

// Reads standard JSON (surrounding white space allowed) plus NaN, Infinity and -Infinity.
// Throws Error("JSON 格式错误：第 {line} 行第 {column} 列，{reason}") on malformed text or nesting
// deeper than 1000 levels. Lone-surrogate escapes survive as lone UTF-16 units.
Json parse_json(const QString& text);

// One line, ", " between items and ": " after keys, keys in the value's order, non-ASCII as itself.
// Non-finite doubles are written as NaN, Infinity and -Infinity.
QString json_line(const Json& value);
// No blanks, object keys sorted by code point. Throws Error on a non-finite double.
QString json_compact_sorted(const Json& value);
// Indented by 2 with ": " after keys, keys in the value's order, `newline` between lines,
// no line break at the end. Throws Error on a non-finite double.
QString json_indented(const Json& value, const QString& newline = QStringLiteral("\n"));

// A JSON string literal: quote, backslash, \b \f \n \r \t, other controls as \u00xx; the rest as is.
QString json_quote(const QString& text);
// Shortest text that reads back to the same double: 1000.0, 0.0001, 1e+16, 1e-05, -0.0, NaN, Infinity.
QString json_double_text(double value);

} // namespace lumivale
