// Where a file name breaks when it is wrapped under a large icon.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>

namespace pelmora {

// The width a piece of text takes on screen.
using TextWidth = std::function<int(QStringView)>;

// The name in lines no wider than `width`, joined again they give the name whole. Lines break
// after '_', '-' and ' ' and before the final ".extension", which is never split; a piece that
// alone is wider than the line is the only thing broken inside a word. Spaces that end a line
// stay in it but take no room.
QStringList wrap_file_name(const QString& name, int width, const TextWidth& text_width);

}  // namespace pelmora
