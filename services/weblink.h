#pragma once

#include <QString>

// Whether a link taken from a downloaded document may be offered to the user
// (opened in the browser): an absolute http or https address with a host.
bool isWebLink(const QString &text);
