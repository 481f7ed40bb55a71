#pragma once

#include <QIcon>

// The application icon from the compiled-in PNGs, for the window and the About box's owner.
namespace appdata {

// The icon with its images from 16 to 256 px, so that a screen of twice the density gets each
// size drawn for it rather than enlarged. Built from PNGs rather than the SVG so that no SVG
// image plugin is needed at run time. Safe to call before or after QGuiApplication exists, but the
// icon can only be drawn once it does.
QIcon appIcon();

} // namespace appdata
