#pragma once

#include <vector>

#include <QString>

#include "app/vocabulary.h"

namespace lumivale {

class Json;

// Most characters (code points) a field name may have.
constexpr int FIELD_NAME_LIMIT = 80;

// How a field is read from a document (Document::extract).
enum class ExtractionMode {
    Keyword,
    Between,
    Css,
    Json,
    Title,
    Text,
    Regex,
};

// One extraction mode: its selector entry, how it reads and what of the rule it uses.
struct ModeEntry : VocabularyEntry
{
    ExtractionMode kind;
    // The expression (keyword, start text, selector, path or pattern) must be filled in.
    bool needs_expression;
    // The end text must be filled in.
    bool needs_end;
    // An attribute may be read instead of the element text.
    bool takes_attribute;
};
// The extraction modes with what each uses, in the order of the mode selector.
const std::vector<ModeEntry>& MODE_TABLE();
// Their labels and keys alone, as the mode selector lists them.
const std::vector<VocabularyEntry>& MODES();
// The entry of a stored mode key; null when the key is unknown.
const ModeEntry* find_mode(const QString& key);
// The entry of a mode.
const ModeEntry& mode_entry(ExtractionMode kind);

// How a notification condition decides (condition_match): on any change, on presence, on the
// move of a number, or on a state of the new value reached from outside it.
enum class ConditionKind {
    Change,
    Appeared,
    Disappeared,
    Increase,
    Decrease,
    Delta,
    Percent,
    Contains,
    NotContains,
    Equals,
    Greater,
    GreaterOrEqual,
    Less,
    LessOrEqual,
    // The new value holds a line the old one did not (a new entry of a list).
    Added,
};

// One notification condition: its selector entry, how it decides, and what its operand must be.
struct ConditionEntry : VocabularyEntry
{
    ConditionKind kind;
    // The operand must be filled in.
    bool needs_operand;
    // The operand is a number (read as the values are).
    bool numeric;
};
// The notification conditions with how each decides, in the order of the condition selector.
const std::vector<ConditionEntry>& CONDITION_TABLE();
// Their labels and keys alone, as the condition selector lists them.
const std::vector<VocabularyEntry>& CONDITIONS();
// The entry of a stored condition key; null when the key is unknown.
const ConditionEntry* find_condition(const QString& key);

// Keys of a field record, in record order.
namespace field_key {
inline const QString NAME = QStringLiteral("name"), MODE = QStringLiteral("mode"),
                     EXPRESSION = QStringLiteral("expression"), END = QStringLiteral("end"),
                     ATTRIBUTE = QStringLiteral("attribute"), CONDITION = QStringLiteral("condition"),
                     OPERAND = QStringLiteral("operand"), NORMALIZE_SPACE = QStringLiteral("normalize_space"),
                     IGNORE_CASE = QStringLiteral("ignore_case"), ENABLED = QStringLiteral("enabled"),
                     ID = QStringLiteral("id");
} // namespace field_key

// What to read from every document and when a change of it deserves a notice. A plain value.
struct FieldRule
{
    QString name = QStringLiteral("页面标题");
    QString mode = QStringLiteral("title");
    QString expression;
    QString end;
    QString attribute;
    QString condition = QStringLiteral("change");
    QString operand;
    bool normalize_space = true;
    bool ignore_case = false;
    bool enabled = true;
    QString id;

    // A default rule with a fresh id.
    FieldRule();

    // Builds a rule from its record (any subset of the eleven keys; others take defaults), then
    // gives it a fresh id when its id is empty. Throws Error on a foreign key or a value of the wrong type.
    static FieldRule from_record(const Json& record);
    // The record: the eleven keys in order.
    Json to_record() const;

    // 64 hex digits over the eight settings that change what is read or how it is judged.
    QString signature() const;
    // Throws Error with the first failing check's message (compile_rule's checks).
    void validate() const;
};

// 32 lower-case hex digits of a random version-4 UUID.
QString fresh_rule_id();

} // namespace lumivale
