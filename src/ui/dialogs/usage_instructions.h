#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace lumivale {

// The guide's rich text: a level-2 title, an introduction and six level-3 sections.
const QString& USAGE_HTML();

// Side of the square the guide's pictures are scaled into: 100 pixels on a screen whose
// available height is under 700 pixels, else 120.
int guide_image_size(int available_height);

// Shows the picture at `path` in `label`, scaled into a `size` square with its aspect ratio kept;
// a file that cannot be loaded shows "未找到 " and the file's name instead.
void show_guide_image(QLabel* label, const QString& path, int size);

// The built-in usage guide; the caller runs it modally. Closed by its close button or Escape.
// The two pictures below the text stay in place however far the text is scrolled.
class UsageInstructions final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageInstructions)

public:
    explicit UsageInstructions(QWidget* parent = nullptr);
    ~UsageInstructions() override;
};

} // namespace lumivale
