#pragma once

#include <QString>

#include "notify/channel_secrets.h"

namespace lumivale {

class Json;

// A path as typed into a box: white space, then double quotes removed from both ends.
QString unquoted_path(const QString& text);

// An output directory as typed, made usable: unquoted, a leading "~" and %NAME%, $NAME and
// ${NAME} references expanded (unset ones stay as written). Not made absolute.
QString expanded_output(const QString& text);

// The checks a task passes before a run starts, in order: the document validates, it names at
// least one source, an output directory and an enabled field, every web address among its
// sources normalises, a task that loads pages in a browser finds one (browser_path, else an
// installed Edge or Chrome) and its profile not held by a login window, and every `${NAME}` of its
// enabled remote-notice channels is set in
// `lookup` (the process environment by default). Throws Error with the first failing check's
// message. Returns the validated document with `output` made absolute and the enabled channels'
// references expanded (so it holds their secrets: never write it); the sources stay as written.
Json checked_task(const Json& document, const VariableLookup& lookup = process_environment());

} // namespace lumivale
