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
// Icon and image are implicitly shared values whose copies count references
// atomically, so handing the same flag to several threads is safe as long as
// only the GUI thread paints the icons, which is where icons are painted.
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
