#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The flag images of the catalogue, decoded once per flag and shared by every
// location that shows it: a catalogue of thousands of locations names only a
// few dozen flags.
//
// Threads: any thread may ask at any time (the catalogue is built in pool
// threads, refreshes and tests in the GUI thread); one lock guards the table.
// A flag is made in the thread that first asks for it, as the locations made
// their own before: Qt's icon from a file path reads the file and makes its
// pixmap at once, which threads other than the GUI thread may do on the
// platforms the client runs on (Windows, xcb and offscreen all have threaded
// pixmaps). Icon and image are implicitly shared values whose copies count
// references atomically, so the same flag may be handed to several threads;
// the icons are painted in the GUI thread only (the tray menu).
class FlagImageCache
{
public:
    struct Flag
    {
        QIcon icon;
        QImage image;
    };

    // The icon and image of the flag resource named by code (":/Images/flags/"
    // + code + ".png"), made exactly as a direct load makes them: the icon from
    // the path, the image decoded from the file. A code that names no resource
    // gives an icon without images and a null image.
    static Flag flag(const QString &code);

    // The resource path of a flag code.
    static QString path(const QString &code);
};
