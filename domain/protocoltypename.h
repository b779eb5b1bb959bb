#pragma once

#include "core/constants.h"

#include <QString>

// Display name of a protocol type: "UNKNOWN" for 0, the protocol's name for 1
// to 7 and "unknown" for every other value. Stored in the settings file and in
// the favourites, so the texts are kept letter for letter.
QString protocolTypeName(Constants::ProtocolType type);
