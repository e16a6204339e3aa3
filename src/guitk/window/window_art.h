#pragma once
// The window's icon and the Interface tab's logo: taken from the working directory when the
// files are there, otherwise drawn by the program itself.
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace guitk {

// The absolute path of `name` in the current working directory.
QString resource_path(const QString& name);

QIcon load_window_icon();
// The logo file shown at 7/16 of its pixel size (nearest pixels, as a person designed it).
QPixmap load_logo();

QIcon drawn_icon();
QPixmap drawn_logo();

}  // namespace guitk
