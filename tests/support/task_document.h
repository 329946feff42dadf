/*
 * Assembles a version 1 extraction task from a test's paths, fields and options, and returns what
 * validate_config makes of it, not the assembled object itself.
 */
#pragma once

#include <QStringList>

#include <vector>

#include "app/json.h"
#include "extract/task_config.h"

namespace lumivale::test {

// A validated task document over `inputs` and `output`; `options` override the defaults.
inline Json task_document(const QStringList& inputs, const QString& output, std::vector<Json> fields,
                          const Json& options = Json::object(), bool recursive = false, bool preserve = false)
{
    Json input_list = Json::array();
    for (const QString& input : inputs)
        input_list.append(input);
    // The by-value field list is moved in because it is not needed afterwards. Options go in as
    // given, so the default empty object leaves the choice of every option to validate_config.
    return validate_config(Json::object({{QStringLiteral("version"), 1},
                                         {QStringLiteral("inputs"), input_list},
                                         {QStringLiteral("output"), output},
                                         {QStringLiteral("recursive"), recursive},
                                         {QStringLiteral("preserve"), preserve},
                                         {QStringLiteral("options"), options},
                                         {QStringLiteral("fields"), Json(std::move(fields))}}));
}

} // namespace lumivale::test
