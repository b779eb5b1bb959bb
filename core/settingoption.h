/*
 * Declares a boolean option whose value, default, display flags and texts are Qt properties with
 * change signals. It is persisted under one settings key, unless it is built as a non-persistent
 * in-memory option.
 */
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

// One boolean user option bound to one key of the settings file, with a default,
// display flags and texts for the preference pages. Lives in the GUI thread;
// connect to beforValueChanged directly (a queued connection cannot veto). The
// ping threads may read value() concurrently: the booleans it reads are atomic.
class SettingOption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool defaultValue READ defaultValue WRITE setDefaultValue NOTIFY defaultValueChanged)
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool saveAsString READ saveAsString WRITE setSaveAsString NOTIFY saveAsStringChanged)
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(bool haveStoredValue READ haveStoredValue NOTIFY haveStoredValueChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)

public:
    typedef QSharedPointer<SettingOption> Ptr;

    SettingOption(bool defaultValue, const QString &key, bool saveAsString, bool visible,
        bool enabled, const QString &caption);
    // With persistent false there is no key and the store is never touched. value() then returns
    // the in-memory value, never the default.
    explicit SettingOption(bool value, bool persistent = false);

    // For a persistent option, the stored or set value when one exists, otherwise the default.
    bool value() const;
    bool defaultValue() const { return defaultValueField; }
    QString key() const { return keyField; }
    bool visible() const { return visibleField; }
    bool enabled() const { return enabledField; }
    bool saveAsString() const { return saveAsStringField; }
    QString caption() const { return captionField; }
    bool haveStoredValue() const { return haveStoredValueField; }
    QString description() const { return descriptionField; }
    bool persistent() const { return persistentField; }

    void load();
    void updateFrom(const SettingOption &other);

signals:
    // Raised before a change with the old and new values. Setting cancel to true stops the change.
    void beforValueChanged(bool oldValue, bool newValue, bool &cancel);
    void valueChanged(bool value);
    void visibleChanged(bool visible);
    void enabledChanged(bool enabled);
    void saveAsStringChanged(bool saveAsString);
    void captionChanged(QString value);
    void haveStoredValueChanged(bool haveStoredValue);
    void defaultValueChanged(bool defaultValue);
    void descriptionChanged(QString description);

public slots:
    void setValue(bool value);
    void setVisible(bool visible);
    void setEnabled(bool enabled);
    void setSaveAsString(bool saveAsString);
    void setCaption(QString caption);
    // Only flips the flag: it neither writes nor erases the stored key.
    void setHaveStoredValue(bool haveStoredValue);
    void setDefaultValue(bool defaultValue);
    void setDescription(QString description);

private:
    static void registerMetaTypes();

    // The four atomic fields are exactly the ones value() reads.
    std::atomic<bool> valueField { false };
    bool visibleField = true;
    bool enabledField = true;
    QString keyField;
    bool saveAsStringField = false;
    std::atomic<bool> defaultValueField { false };
    QString captionField;
    // True once the key existed at construction, a persistent setValue() stored a value, or the
    // flag was set directly.
    std::atomic<bool> haveStoredValueField { false };
    QString descriptionField;
    std::atomic<bool> persistentField { false };
};

Q_DECLARE_METATYPE(SettingOption::Ptr)
