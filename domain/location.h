#pragma once

#include "core/constants.h"
#include "domain/region.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

// One VPN server of the catalogue as the client shows and dials it.
//
// Threads: built and given its images in a worker thread, then moved to the
// GUI thread, where everything else happens except setPingMs, which ping
// threads also call. The latency is therefore stored atomically, and its
// change signal is always emitted in the item's own thread.
class Location : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(Constants::LocationType locationType READ locationType WRITE setLocationType NOTIFY
            locationTypeChanged)
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(QString remoteIdentifier READ remoteIdentifier WRITE setRemoteIdentifier NOTIFY
            remoteIdentifierChanged)
    Q_PROPERTY(QString country READ country WRITE setCountry NOTIFY countryChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString city READ city WRITE setCity NOTIFY cityChanged)
    Q_PROPERTY(Region::Ptr region READ region WRITE setRegion NOTIFY regionChanged)
    Q_PROPERTY(Region *regionRaw READ regionRaw NOTIFY regionRawChanged)
    Q_PROPERTY(QIcon icon1 READ icon1 NOTIFY icon1Changed)
    Q_PROPERTY(QIcon icon2 READ icon2 NOTIFY icon2Changed)
    Q_PROPERTY(QImage image1 READ image1 NOTIFY image1Changed)
    Q_PROPERTY(QImage image2 READ image2 NOTIFY image2Changed)
    Q_PROPERTY(int pingMs READ pingMs WRITE setPingMs NOTIFY pingMsChanged)
    Q_PROPERTY(bool favorite READ favorite WRITE setFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(Constants::ProtocolType favoriteProtocolType READ favoriteProtocolType WRITE
            setFavoriteProtocolType NOTIFY favoriteProtocolTypeChanged)
    Q_PROPERTY(QString favoritePortId READ favoritePortId WRITE setFavoritePortId NOTIFY
            favoritePortIdChanged)
    Q_PROPERTY(QString favoriteProtocolAndPortString READ favoriteProtocolAndPortString WRITE
            setFavoriteProtocolAndPortString NOTIFY favoriteProtocolAndPortStringChanged)

public:
    typedef QSharedPointer<Location> Ptr;

    explicit Location(QObject *parent = nullptr);
    explicit Location(const QString &id, QObject *parent = nullptr);
    Location(const Location &other, QObject *parent = nullptr);
    Location(
        const QString &id, const QString &host, const QString &code, QObject *parent = nullptr);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    Constants::LocationType locationType() const { return m_locationType; }
    QString caption() const { return m_caption; }
    QString host() const { return m_host; }
    QString remoteIdentifier() const { return m_remoteIdentifier; }
    QString country() const { return m_country; }
    QString code() const { return m_code; }
    QString city() const { return m_city; }
    Region::Ptr region() const { return m_region; }
    Region *regionRaw() const { return m_region.data(); }
    QIcon icon1() const { return m_icon1; }
    QIcon icon2() const { return m_icon2; }
    QImage image1() const { return m_image1; }
    QImage image2() const { return m_image2; }
    int pingMs() const { return m_pingMs.load(std::memory_order_acquire); }
    bool favorite() const { return m_favorite; }
    Constants::ProtocolType favoriteProtocolType() const { return m_favoriteProtocolType; }
    QString favoritePortId() const { return m_favoritePortId; }
    QString favoriteProtocolAndPortString() const { return m_favoriteProtocolAndPortString; }

    // Flag codes: letters 1-2 and 3-4 of the code, empty where a digit stands.
    Q_INVOKABLE QString firstCountryCode() const;
    Q_INVOKABLE QString secondCountryCode() const;
    // The address to dial: the remote identifier for IKEv2 locations, the host
    // otherwise, without falling back to the other field.
    Q_INVOKABLE QString connectionHost() const;

    // The caption text the builders store as the id.
    QString makeCaption() const;
    // This location's entry in the stored favourites: the code alone, or
    // code|protocol name|port id. "%", "/" and "|" inside the code or port id
    // are percent-encoded so that one entry cannot break the "/"-joined list.
    QString favoriteEntry() const;

    // Refresh merge: copies the catalogue fields and keeps id, latency and
    // the favourite marks.
    void updateFrom(const Location *fresh);

signals:
    void idChanged(QString id);
    void nameChanged(QString name);
    void locationTypeChanged(Constants::LocationType locationType);
    void captionChanged(QString caption);
    void hostChanged(QString host);
    void remoteIdentifierChanged(QString remoteIdentifier);
    void countryChanged(QString country);
    void codeChanged(QString code);
    void cityChanged(QString city);
    void icon1Changed(QIcon icon1);
    void icon2Changed(QIcon icon2);
    void image1Changed(QImage image1);
    void image2Changed(QImage image2);
    void regionChanged(Region::Ptr region);
    void regionRawChanged(Region *regionRaw);
    void pingMsChanged(int pingMs);
    void favoriteChanged(bool favorite);
    void favoriteProtocolTypeChanged(Constants::ProtocolType favoriteProtocolType);
    void favoritePortIdChanged(QString favoritePortId);
    void favoriteProtocolAndPortStringChanged(QString favoriteProtocolAndPortString);

public slots:
    void setId(const QString &id);
    void setName(const QString &name);
    void setLocationType(Constants::LocationType locationType);
    void setCaption(const QString &caption);
    void setHost(const QString &host);
    void setRemoteIdentifier(const QString &remoteIdentifier);
    void setCountry(const QString &country);
    void setCode(const QString &code);
    void setCity(const QString &city);
    void setRegion(Region::Ptr region);
    void initImages();
    void setPingMs(int pingMs);
    void setFavorite(bool favorite);
    void setFavoriteProtocolType(Constants::ProtocolType favoriteProtocolType);
    void setFavoritePortId(const QString &favoritePortId);
    void setFavoriteProtocolAndPortString(const QString &favoriteProtocolAndPortString);
    void updateFavoriteProtocolAndPortString();
    int pingMsNoValue() { return -1; }

private:
    Constants::LocationType m_locationType = Constants::LocationType_Common;
    QString m_id;
    QString m_name;
    QString m_caption;
    QString m_host;
    QString m_remoteIdentifier;
    QString m_country;
    QString m_code;
    QString m_city;
    QIcon m_icon1;
    QIcon m_icon2;
    QImage m_image1;
    QImage m_image2;
    Region::Ptr m_region;
    std::atomic<int> m_pingMs { -1 };
    bool m_favorite = false;
    Constants::ProtocolType m_favoriteProtocolType = Constants::ProtocolType_UNKNOWN;
    QString m_favoritePortId;
    QString m_favoriteProtocolAndPortString;

    // The code the images were last loaded for.
    bool m_imagesLoaded = false;
    QString m_imagesCode;
};

// Reads one favourite entry back. type and portId are written as soon as
// their parts exist, also when the result is false; absent parts leave the
// caller's values. Returns whether the code is not empty.
bool parseFavoriteEntry(
    const QString &entry, QString &code, Constants::ProtocolType &type, QString &portId);
