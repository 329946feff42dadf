#pragma once

#include <QString>

namespace lumivale {

class Json;

// A path as typed into a box: white space, then double quotes removed from both ends.
QString unquoted_path(const QString& text);

// An output directory as typed, made usable: unquoted, a leading "~" and %NAME%, $NAME and
// ${NAME} references expanded (unset ones stay as written). Not made absolute.
QString expanded_output(const QString& text);

// The checks a task passes before a run starts, in order: the document validates, it names at
// least one source, an output directory and an enabled field, and every web address among its
// sources normalises. Throws Error with the first failing check's message. Returns the validated
// document with `output` made absolute; the sources stay as written.
Json checked_task(const Json& document);

} // namespace lumivale
