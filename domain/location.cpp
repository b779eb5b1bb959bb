#include "domain/location.h"

#include "domain/flagcode.h"
#include "domain/flagimagecache.h"
#include "domain/protocoltypename.h"

#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QThread>

#include <cstring>

namespace {

const int locationPtrType = qRegisterMetaType<Location::Ptr>("Location::Ptr");
const int locationListType = qRegisterMetaType<QList<Location::Ptr>>("QList<Location::Ptr>");
// Enumerations carried by change signals that may cross threads.
const int locationTypeType = qRegisterMetaType<Constants::LocationType>();
const int protocolTypeType = qRegisterMetaType<Constants::ProtocolType>();

// Equality of two texts without a call into the library: a refresh compares
// seven texts per location, and most of them are short and equal.
inline bool sameText(const QString &a, const QString &b)
{
    const int size = a.size();
    if (size != b.size())
        return false;
    const QChar *left = a.constData();
    const QChar *right = b.constData();
    return left == right || std::memcmp(left, right, std::size_t(size) * sizeof(QChar)) == 0;
}

// Entries are joined by "/" in the settings and split into parts at "|".
QString escapeEntryPart(const QString &part)
{
    QString escaped = part;
    escaped.replace(QLatin1Char('%'), QLatin1String("%25"));
    escaped.replace(QLatin1Char('/'), QLatin1String("%2F"));
    escaped.replace(QLatin1Char('|'), QLatin1String("%7C"));
    return escaped;
}

// Decodes exactly the three sequences escapeEntryPart writes; any other "%"
// stays as it is, so entries written before the escaping read unchanged.
QString unescapeEntryPart(const QString &part)
{
    if (!part.contains(QLatin1Char('%')))
        return part;
    QString result;
    result.reserve(part.size());
    for (int i = 0; i < part.size(); ++i) {
        if (part.at(i) == QLatin1Char('%') && i + 2 < part.size()) {
            const QString hex = part.mid(i + 1, 2).toUpper();
            if (hex == QLatin1String("25") || hex == QLatin1String("2F")
                || hex == QLatin1String("7C")) {
                result.append(QChar(hex.toInt(nullptr, 16)));
                i += 2;
                continue;
            }
        }
        result.append(part.at(i));
    }
    return result;
}

} // namespace

Location::Location(QObject *parent)
    : QObject(parent)
{ }

Location::Location(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_name(id)
    , m_caption(id)
{
    updateFavoriteProtocolAndPortString();
}

Location::Location(const Location &other, QObject *parent)
    : QObject(parent)
    , m_locationType(other.m_locationType)
    , m_id(other.m_id)
    , m_name(other.m_name)
    , m_caption(other.m_caption)
    , m_host(other.m_host)
    , m_remoteIdentifier(other.m_remoteIdentifier)
    , m_country(other.m_country)
    , m_code(other.m_code)
    , m_city(other.m_city)
    , m_icon1(other.m_icon1)
    , m_icon2(other.m_icon2)
    , m_image1(other.m_image1)
    , m_image2(other.m_image2)
    , m_region(other.m_region)
    , m_favorite(other.m_favorite)
    , m_favoriteProtocolType(other.m_favoriteProtocolType)
    , m_favoritePortId(other.m_favoritePortId)
    , m_imagesLoaded(other.m_imagesLoaded)
    , m_imagesCode(other.m_imagesCode)
{
    updateFavoriteProtocolAndPortString();
}

Location::Location(const QString &id, const QString &host, const QString &code, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_name(id)
    , m_caption(id)
    , m_host(host)
    , m_code(code)
{
    updateFavoriteProtocolAndPortString();
}

QString Location::firstCountryCode() const
{
    return Domain::flagCode(m_code, 0);
}

QString Location::secondCountryCode() const
{
    return Domain::flagCode(m_code, 2);
}

QString Location::connectionHost() const
{
    return m_locationType == Constants::LocationType_Ike ? m_remoteIdentifier : m_host;
}

QString Location::makeCaption() const
{
    if (m_locationType == Constants::LocationType_Ike)
        return QStringLiteral("[IKE]") + m_country + QStringLiteral(" - ") + m_city;
    if (m_region)
        return m_caption + QStringLiteral(" - ") + m_region->caption();
    return m_caption;
}

QString Location::favoriteEntry() const
{
    const QString code = escapeEntryPart(m_code);
    if (m_favoriteProtocolType == Constants::ProtocolType_UNKNOWN && m_favoritePortId.isEmpty())
        return code;
    return code + QLatin1Char('|') + escapeEntryPart(protocolTypeName(m_favoriteProtocolType))
        + QLatin1Char('|') + escapeEntryPart(m_favoritePortId);
}

// A catalogue refresh brings almost every location back unchanged, so each
// field is compared in place first: no text or region pointer is copied and
// no setter runs for a field that stays the same.
void Location::updateFrom(const Location *fresh)
{
    if (!sameText(m_name, fresh->m_name))
        setName(fresh->m_name);
    if (m_locationType != fresh->m_locationType)
        setLocationType(fresh->m_locationType);
    if (!sameText(m_caption, fresh->m_caption))
        setCaption(fresh->m_caption);
    if (!sameText(m_host, fresh->m_host))
        setHost(fresh->m_host);
    if (!sameText(m_remoteIdentifier, fresh->m_remoteIdentifier))
        setRemoteIdentifier(fresh->m_remoteIdentifier);
    if (!sameText(m_country, fresh->m_country))
        setCountry(fresh->m_country);
    if (!sameText(m_code, fresh->m_code))
        setCode(fresh->m_code);
    if (!sameText(m_city, fresh->m_city))
        setCity(fresh->m_city);
    if (m_region.data() != fresh->m_region.data())
        setRegion(fresh->m_region);
    initImages();
}

void Location::setId(const QString &id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged(m_id);
}

void Location::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged(m_name);
}

void Location::setLocationType(Constants::LocationType locationType)
{
    if (m_locationType == locationType)
        return;
    m_locationType = locationType;
    emit locationTypeChanged(m_locationType);
}

void Location::setCaption(const QString &caption)
{
    if (m_caption == caption)
        return;
    m_caption = caption;
    emit captionChanged(m_caption);
}

void Location::setHost(const QString &host)
{
    if (m_host == host)
        return;
    m_host = host;
    emit hostChanged(m_host);
}

void Location::setRemoteIdentifier(const QString &remoteIdentifier)
{
    if (m_remoteIdentifier == remoteIdentifier)
        return;
    m_remoteIdentifier = remoteIdentifier;
    emit remoteIdentifierChanged(m_remoteIdentifier);
}

void Location::setCountry(const QString &country)
{
    if (m_country == country)
        return;
    m_country = country;
    emit countryChanged(m_country);
}

void Location::setCode(const QString &code)
{
    if (m_code == code)
        return;
    m_code = code;
    emit codeChanged(m_code);
}

void Location::setCity(const QString &city)
{
    if (m_city == city)
        return;
    m_city = city;
    emit cityChanged(m_city);
}

void Location::setRegion(Region::Ptr region)
{
    if (m_region.data() == region.data())
        return;
    m_region = region;
    emit regionChanged(m_region);
    emit regionRawChanged(m_region.data());
}

// The images are replaced without a signal. An empty code gives a path that
// names no image, and the loads then give a null icon and image.
void Location::initImages()
{
    // The flag codes follow from the code alone: a refresh that keeps the
    // code would load the very same four images again.
    if (m_imagesLoaded && m_code == m_imagesCode)
        return;
    // A catalogue names the same few flags thousands of times: each is decoded
    // once in the process and shared.
    const FlagImageCache::Flag first = FlagImageCache::flag(firstCountryCode());
    const FlagImageCache::Flag second = FlagImageCache::flag(secondCountryCode());
    m_icon1 = first.icon;
    m_icon2 = second.icon;
    m_image1 = first.image;
    m_image2 = second.image;
    m_imagesLoaded = true;
    m_imagesCode = m_code;
}

// Ping threads and the GUI thread may store at the same time: the exchange
// makes compare-and-store one step, so exactly the stores that really change
// the value announce it, and the last store wins.
//
// The announcement is made in the item's own thread: QML bindings and direct
// receivers run in the thread that emits, and they belong to the GUI thread.
// A change stored elsewhere is announced from that thread's event loop with
// the value current then, so a later store made there is never overtaken.
void Location::setPingMs(int pingMs)
{
    if (m_pingMs.exchange(pingMs, std::memory_order_acq_rel) == pingMs)
        return;
    if (QThread::currentThread() == thread()) {
        emit pingMsChanged(pingMs);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { emit pingMsChanged(this->pingMs()); }, Qt::QueuedConnection);
}

void Location::setFavorite(bool favorite)
{
    if (m_favorite == favorite)
        return;
    m_favorite = favorite;
    emit favoriteChanged(m_favorite);
}

void Location::setFavoriteProtocolType(Constants::ProtocolType favoriteProtocolType)
{
    if (m_favoriteProtocolType == favoriteProtocolType)
        return;
    m_favoriteProtocolType = favoriteProtocolType;
    emit favoriteProtocolTypeChanged(m_favoriteProtocolType);
    updateFavoriteProtocolAndPortString();
}

void Location::setFavoritePortId(const QString &favoritePortId)
{
    if (m_favoritePortId == favoritePortId)
        return;
    m_favoritePortId = favoritePortId;
    emit favoritePortIdChanged(m_favoritePortId);
    updateFavoriteProtocolAndPortString();
}

void Location::setFavoriteProtocolAndPortString(const QString &favoriteProtocolAndPortString)
{
    if (m_favoriteProtocolAndPortString == favoriteProtocolAndPortString)
        return;
    m_favoriteProtocolAndPortString = favoriteProtocolAndPortString;
    emit favoriteProtocolAndPortStringChanged(m_favoriteProtocolAndPortString);
}

void Location::updateFavoriteProtocolAndPortString()
{
    QString text;
    if (m_favoriteProtocolType != Constants::ProtocolType_UNKNOWN)
        text = protocolTypeName(m_favoriteProtocolType);
    if (!m_favoritePortId.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral(" - ");
        text += m_favoritePortId;
    }
    setFavoriteProtocolAndPortString(text);
}

bool parseFavoriteEntry(
    const QString &entry, QString &code, Constants::ProtocolType &type, QString &portId)
{
    const QStringList parts = entry.split(QLatin1Char('|'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    code = unescapeEntryPart(parts.at(0).trimmed());
    if (parts.size() >= 2) {
        const QString name = unescapeEntryPart(parts.at(1).trimmed()).toLower();
        type = Constants::ProtocolType_UNKNOWN;
        for (int value = Constants::ProtocolType_UNKNOWN; value <= Constants::ProtocolType_PPTP;
             ++value) {
            const auto candidate = static_cast<Constants::ProtocolType>(value);
            if (protocolTypeName(candidate).toLower() == name) {
                type = candidate;
                break;
            }
        }
    }
    if (parts.size() >= 3)
        portId = unescapeEntryPart(parts.at(2).trimmed());
    return !code.isEmpty();
}

// The flag images are compiled into this static library; their resource is
// registered with the first use of the Location module, since nothing else
// would pull the resource's initialiser into the program.
static int initFlagResources()
{
    Q_INIT_RESOURCE(flags);
    return 0;
}
static const int flagResourcesInitialised = initFlagResources();
