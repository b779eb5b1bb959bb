#pragma once

#include <QString>

// Checks of host texts that come from the service's documents, made where
// they enter: such a text later becomes a ping argument, an address OpenVPN
// dials, the IKEv2 dial target or a value shown to the user.

// An IPv4 or IPv6 address in its plain literal form: no scope ("%eth0"), no
// brackets, no blanks or other characters around it.
bool isAddressLiteral(const QString &text);

// A DNS host name: dot-separated labels of 1 to 63 letters, digits and
// hyphens that neither begin nor end with a hyphen; 253 characters at most.
bool isHostName(const QString &text);
