#pragma once

#include <QString>

// Path keys and the expansion of path references.
namespace lumivale {

// Absolute, links resolved as far as the path exists, . and .. removed; on Windows also
// lower-cased with backslashes (see path_key_windows).
QString path_key(const QString& path);
// `path_key` before its platform form: absolute, links resolved as far as the path exists, . and ..
// removed, "/" separators. The key of a resolved path is native_path_key of it.
QString resolved_path(const QString& path);
// The Windows form of an already absolute, resolved path: lower-cased, every "/" turned into "\".
// Pure text work, so it can be tested on any system.
QString path_key_windows(const QString& resolved);

// Expands a leading "~" and %NAME%, $NAME and ${NAME} references (unset ones stay as written).
QString expand_path(const QString& text);

} // namespace lumivale
