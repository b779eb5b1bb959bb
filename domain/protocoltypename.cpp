/*
 * Maps each protocol type to a fixed display text. Protocol takes it as its initial name.
 */
#include "domain/protocoltypename.h"

QString protocolTypeName(Constants::ProtocolType type)
{
    // Switching on the plain int lets any value, also one outside the enumeration, fall to the
    // default.
    switch (static_cast<int>(type)) {
    case Constants::ProtocolType_UNKNOWN:
        return QStringLiteral("UNKNOWN");
    case Constants::ProtocolType_OPENVPN_ECC:
        return QStringLiteral("OpenVPN ECC");
    case Constants::ProtocolType_IKEv2:
        return QStringLiteral("IKEv2/IPsec");
    case Constants::ProtocolType_L2TP:
        return QStringLiteral("L2TP/IPSec");
    case Constants::ProtocolType_OPENVPN256:
        return QStringLiteral("OpenVPN 256-bit");
    case Constants::ProtocolType_OPENVPN_XOR:
        return QStringLiteral("OpenVPN XOR");
    case Constants::ProtocolType_OPENVPN128:
        return QStringLiteral("OpenVPN 128-bit");
    case Constants::ProtocolType_PPTP:
        return QStringLiteral("PPTP (insecure)");
    // Lower case, unlike the "UNKNOWN" of the unknown type, so the two texts stay distinct.
    default:
        return QStringLiteral("unknown");
    }
}
