#pragma once
// The program's icon: the packaged SVG, drawn at the sizes task bars and
// title bars ask for.
#include <QIcon>

namespace app {

QIcon AppIcon();

}  // namespace app
