#pragma once

#include <map>

#include <QColor>
#include <QObject>
#include <QString>

namespace lumivale {

// Arrow image name ("down", "up") to its PNG file, written with forward slashes.
using ArrowPaths = std::map<QString, QString>;

// Draws the 12 x 12 spin box and combo box arrows with the application style's own arrow
// primitive into "down.png" and "up.png" in `folder` (created with its parents). Returns the
// files that were saved; a folder or file that cannot be written is left out without a message.
ArrowPaths draw_arrow_images(const QString& folder);

// draw_arrow_images into the cache folder "TamsoPellory/ui", once per process; the result is kept
// for the rest of the process even when empty. Needs the application object.
const ArrowPaths& ui_arrow_paths();

// The style sheet every window shares, for regular, compact or tight (always also compact)
// screens; the arrow rules appear only for the images in `arrows`.
QString stylesheet_text(bool compact, bool tight, const ArrowPaths& arrows);
// stylesheet_text with ui_arrow_paths.
QString app_stylesheet(bool compact = false, bool tight = false);

// The colour of placeholder text in line and text edits: lighter than typed text, still readable on
// the inputs' pale background.
inline QColor placeholder_color()
{
    return QColor(0x80, 0x8d, 0xa2);
}

// Style sheets that set a text colour give placeholder text that same colour, so an empty field
// with a hint looks filled in. Installed on the application, this filter gives every line and text
// edit placeholder_color() again whenever a style sheet has set its palette.
class PlaceholderTone final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderTone)

public:
    explicit PlaceholderTone(QObject* parent = nullptr);
    // Applies the colour to `widget` when it is a line or text edit and its palette lacks it.
    static void apply(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace lumivale
