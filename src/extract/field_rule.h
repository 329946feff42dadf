#pragma once

#include <vector>

#include <QString>

namespace lumivale {

class Json;

// One vocabulary entry: what the user sees and what is stored.
struct VocabularyEntry
{
    QString label;
    QString key;
};

// The extraction modes, in the order of the mode selector.
const std::vector<VocabularyEntry>& MODES();
// The notification conditions, in the order of the condition selector.
const std::vector<VocabularyEntry>& CONDITIONS();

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
