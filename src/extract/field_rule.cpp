#include "extract/field_rule.h"

#include <QUuid>

#include "app/error.h"
#include "app/names.h"
#include "app/json.h"
#include "extract/compiled_rule.h"

namespace lumivale {

namespace {

// The record's text and switch members; the keys are referred to, not copied, so the order in
// which statics start up never matters.
struct TextMember
{
    const QString* key;
    QString FieldRule::*member;
};
struct SwitchMember
{
    const QString* key;
    bool FieldRule::*member;
};
const TextMember TEXTS[] = {
    {&field_key::NAME, &FieldRule::name},
    {&field_key::MODE, &FieldRule::mode},
    {&field_key::EXPRESSION, &FieldRule::expression},
    {&field_key::END, &FieldRule::end},
    {&field_key::ATTRIBUTE, &FieldRule::attribute},
    {&field_key::CONDITION, &FieldRule::condition},
    {&field_key::OPERAND, &FieldRule::operand},
    {&field_key::ID, &FieldRule::id},
};
const SwitchMember SWITCHES[] = {
    {&field_key::NORMALIZE_SPACE, &FieldRule::normalize_space},
    {&field_key::IGNORE_CASE, &FieldRule::ignore_case},
    {&field_key::ENABLED, &FieldRule::enabled},
};

bool is_rule_key(const QString& key)
{
    for (const TextMember& text : TEXTS)
        if (*text.key == key)
            return true;
    for (const SwitchMember& flag : SWITCHES)
        if (*flag.key == key)
            return true;
    return false;
}

} // namespace

const std::vector<ModeEntry>& MODE_TABLE()
{
    using M = ExtractionMode;
    // label, key, kind, needs an expression, needs an end text, takes an attribute
    static const std::vector<ModeEntry> table = {
        {{QStringLiteral("关键词所在行"), QStringLiteral("keyword")}, M::Keyword, true, false, false},
        {{QStringLiteral("两段文字之间"), QStringLiteral("between")}, M::Between, true, true, false},
        {{QStringLiteral("CSS 选择器"), QStringLiteral("css")}, M::Css, true, false, true},
        {{QStringLiteral("JSON 字段路径"), QStringLiteral("json")}, M::Json, true, false, false},
        {{QStringLiteral("页面标题"), QStringLiteral("title")}, M::Title, false, false, false},
        {{QStringLiteral("整页正文"), QStringLiteral("text")}, M::Text, false, false, false},
        {{QStringLiteral("正则表达式"), QStringLiteral("regex")}, M::Regex, true, false, false},
    };
    return table;
}

const std::vector<VocabularyEntry>& MODES()
{
    static const std::vector<VocabularyEntry> entries(MODE_TABLE().begin(), MODE_TABLE().end());
    return entries;
}

const ModeEntry* find_mode(const QString& key)
{
    for (const ModeEntry& entry : MODE_TABLE()) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

const ModeEntry& mode_entry(ExtractionMode kind)
{
    for (const ModeEntry& entry : MODE_TABLE()) {
        if (entry.kind == kind)
            return entry;
    }
    // Every kind has its row; reaching here means the table lost one.
    throw Error(QStringLiteral("不支持的取值方式"));
}

const std::vector<ConditionEntry>& CONDITION_TABLE()
{
    using K = ConditionKind;
    // label, key, kind, needs an operand, numeric operand
    static const std::vector<ConditionEntry> table = {
        {{QStringLiteral("任何变化"), QStringLiteral("change")}, K::Change, false, false},
        {{QStringLiteral("包含文字"), QStringLiteral("contains")}, K::Contains, true, false},
        {{QStringLiteral("不包含文字"), QStringLiteral("not_contains")}, K::NotContains, true, false},
        {{QStringLiteral("等于文字"), QStringLiteral("equals")}, K::Equals, true, false},
        {{QStringLiteral("数值大于"), QStringLiteral("gt")}, K::Greater, true, true},
        {{QStringLiteral("数值大于等于"), QStringLiteral("ge")}, K::GreaterOrEqual, true, true},
        {{QStringLiteral("数值小于"), QStringLiteral("lt")}, K::Less, true, true},
        {{QStringLiteral("数值小于等于"), QStringLiteral("le")}, K::LessOrEqual, true, true},
        {{QStringLiteral("数值上涨"), QStringLiteral("increase")}, K::Increase, false, false},
        {{QStringLiteral("数值下跌"), QStringLiteral("decrease")}, K::Decrease, false, false},
        {{QStringLiteral("变化量至少"), QStringLiteral("delta")}, K::Delta, true, true},
        {{QStringLiteral("变化百分比至少"), QStringLiteral("percent")}, K::Percent, true, true},
        {{QStringLiteral("字段出现"), QStringLiteral("appeared")}, K::Appeared, false, false},
        {{QStringLiteral("字段消失"), QStringLiteral("disappeared")}, K::Disappeared, false, false},
        {{QStringLiteral("出现新条目"), QStringLiteral("added")}, K::Added, false, false},
    };
    return table;
}

const std::vector<VocabularyEntry>& CONDITIONS()
{
    static const std::vector<VocabularyEntry> entries(CONDITION_TABLE().begin(), CONDITION_TABLE().end());
    return entries;
}

const ConditionEntry* find_condition(const QString& key)
{
    for (const ConditionEntry& entry : CONDITION_TABLE()) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

QString fresh_rule_id()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

FieldRule::FieldRule() : id(fresh_rule_id()) {}

FieldRule FieldRule::from_record(const Json& record)
{
    if (!record.is_object())
        throw Error(QStringLiteral("字段记录格式无效：每个字段必须是一个对象"));
    for (const Json::Member& member : record.members()) {
        if (!is_rule_key(member.first))
            throw Error(QStringLiteral("字段记录含有不支持的键“%1”").arg(member.first));
    }
    for (const TextMember& text : TEXTS) {
        const Json* value = record.find(*text.key);
        if (value && !value->is_string())
            throw Error(QStringLiteral("字段内容应为文字"));
    }
    for (const SwitchMember& flag : SWITCHES) {
        const Json* value = record.find(*flag.key);
        if (value && !value->is_bool())
            throw Error(QStringLiteral("字段开关格式无效"));
    }

    FieldRule rule;
    const QString fresh = rule.id;
    for (const TextMember& text : TEXTS) {
        if (const Json* value = record.find(*text.key))
            rule.*text.member = value->as_string();
    }
    for (const SwitchMember& flag : SWITCHES) {
        if (const Json* value = record.find(*flag.key))
            rule.*flag.member = value->as_bool();
    }
    if (rule.id.isEmpty())
        rule.id = fresh;
    return rule;
}

Json FieldRule::to_record() const
{
    return Json::object({
        {field_key::NAME, name},
        {field_key::MODE, mode},
        {field_key::EXPRESSION, expression},
        {field_key::END, end},
        {field_key::ATTRIBUTE, attribute},
        {field_key::CONDITION, condition},
        {field_key::OPERAND, operand},
        {field_key::NORMALIZE_SPACE, normalize_space},
        {field_key::IGNORE_CASE, ignore_case},
        {field_key::ENABLED, enabled},
        {field_key::ID, id},
    });
}

QString FieldRule::signature() const
{
    // Stored baselines are keyed by this text's hash: its bytes must never change.
    const Json settings = Json::object({
        {field_key::ATTRIBUTE, attribute},
        {field_key::CONDITION, condition},
        {field_key::END, end},
        {field_key::EXPRESSION, expression},
        {field_key::IGNORE_CASE, ignore_case},
        {field_key::MODE, mode},
        {field_key::NORMALIZE_SPACE, normalize_space},
        {field_key::OPERAND, operand},
    });
    return stable_id(json_line(settings));
}

void FieldRule::validate() const
{
    compile_rule(*this);
}

} // namespace lumivale
