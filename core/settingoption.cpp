/*
 * Binds a boolean option to one settings key. The persistent constructor notes whether the key
 * already exists and then loads it. value() returns the loaded value only when a stored value
 * exists and otherwise returns the default. setValue() first offers listeners a veto, then writes
 * the store, updates the field and signals. updateFrom() copies another option through the same
 * setters, so every change is signalled.
 */
#include "core/settingoption.h"

#include "core/settings.h"

#include <QMetaType>

void SettingOption::registerMetaTypes()
{
    static const bool registered = [] {
        // Runs once per process through the static initialiser, however many options are built.
        qRegisterMetaType<SettingOption::Ptr>("SettingOption::Ptr");
        return true;
    }();
    Q_UNUSED(registered)
}

SettingOption::SettingOption(bool defaultValue, const QString &key, bool saveAsString, bool visible,
    bool enabled, const QString &caption)
    : valueField(false)
    , visibleField(visible)
    , enabledField(enabled)
    , keyField(key)
    , saveAsStringField(saveAsString)
    , defaultValueField(defaultValue)
    , captionField(caption)
    , persistentField(true)
{
    registerMetaTypes();
    // Noted before loading: loading writes the default back when the key is
    // missing, and such a value does not count as stored.
    haveStoredValueField = Settings::instance()->contains(keyField);
    load();
}

SettingOption::SettingOption(bool value, bool persistent)
    : valueField(value)
    , persistentField(persistent)
{
    registerMetaTypes();
}

bool SettingOption::value() const
{
    if (!persistentField || haveStoredValueField)
        return valueField;
    return defaultValueField;
}

void SettingOption::load()
{
    if (!persistentField)
        return;
    // bool() reads the atomic, because QVariant cannot be built from std::atomic<bool>.
    const QVariant stored = Settings::instance()->valueOrInit(keyField, bool(defaultValueField));
    if (saveAsStringField)
        valueField = stored.toString() == QLatin1String("true");
    else
        valueField = stored.toBool();
}

void SettingOption::setValue(bool newValue)
{
    if (newValue == valueField)
        return;
    bool cancel = false;
    // A veto leaves both the store and the field untouched.
    emit beforValueChanged(valueField, newValue, cancel);
    if (cancel)
        return;
    // Non-persistent options change only in memory.
    if (persistentField) {
        if (saveAsStringField)
            Settings::instance()->setValue(
                keyField, newValue ? QStringLiteral("true") : QStringLiteral("false"));
        else
            Settings::instance()->setValue(keyField, newValue);
    }
    valueField = newValue;
    // Stored before anyone hears of the change: value() falls back to the default until then.
    const bool firstStore = persistentField && !haveStoredValueField;
    if (firstStore)
        haveStoredValueField = true;
    emit valueChanged(newValue);
    if (firstStore)
        emit haveStoredValueChanged(true);
}

void SettingOption::setVisible(bool visible)
{
    if (visibleField == visible)
        return;
    visibleField = visible;
    emit visibleChanged(visible);
}

void SettingOption::setEnabled(bool enabled)
{
    if (enabledField == enabled)
        return;
    enabledField = enabled;
    emit enabledChanged(enabled);
}

void SettingOption::setSaveAsString(bool saveAsString)
{
    if (saveAsStringField == saveAsString)
        return;
    saveAsStringField = saveAsString;
    emit saveAsStringChanged(saveAsString);
}

void SettingOption::setCaption(QString caption)
{
    if (captionField == caption)
        return;
    captionField = caption;
    emit captionChanged(caption);
}

void SettingOption::setHaveStoredValue(bool haveStoredValue)
{
    if (haveStoredValueField == haveStoredValue)
        return;
    haveStoredValueField = haveStoredValue;
    emit haveStoredValueChanged(haveStoredValue);
}

void SettingOption::setDefaultValue(bool defaultValue)
{
    if (defaultValueField == defaultValue)
        return;
    // value() may itself be the default. Example: with nothing stored, changing the default from
    // false to true also emits valueChanged(true).
    const bool before = value();
    defaultValueField = defaultValue;
    emit defaultValueChanged(defaultValue);
    const bool after = value();
    if (after != before)
        emit valueChanged(after);
}

void SettingOption::setDescription(QString description)
{
    if (descriptionField == description)
        return;
    descriptionField = description;
    emit descriptionChanged(description);
}

void SettingOption::updateFrom(const SettingOption &other)
{
    // Copies the other option's effective value, which handlers may still veto here.
    // setHaveStoredValue then overrides the flag that setValue may have just set.
    setValue(other.value());
    setVisible(other.visibleField);
    setEnabled(other.enabledField);
    setSaveAsString(other.saveAsStringField);
    setCaption(other.captionField);
    setHaveStoredValue(other.haveStoredValueField);
    setDefaultValue(other.defaultValueField);
    setDescription(other.descriptionField);
}
