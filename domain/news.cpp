/*
 * Implements the news item. The constructors set the id and, optionally, the content. Each setter
 * stores and signals only on an actual change, so updateFrom emits only for the fields that
 * differ.
 */
#include "domain/news.h"

#include <QList>
#include <QMetaType>

namespace {
// Registering the pointer and list types lets them travel through queued signals and QVariant; the
// stored ints exist only to run the registration at load time.
const int newsPtrType = qRegisterMetaType<News::Ptr>("News::Ptr");
const int newsListType = qRegisterMetaType<QList<News::Ptr>>("QList<News::Ptr>");
} // namespace

News::News(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
{ }

News::News(const QString &id, const QDateTime &date, const QString &text, const QString &url,
    QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_date(date)
    , m_text(text)
    , m_url(url)
{ }

void News::updateFrom(const News *fresh)
{
    setDate(fresh->date());
    setText(fresh->text());
    setUrl(fresh->url());
}

void News::setId(const QString &id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged(m_id);
}

void News::setDate(const QDateTime &date)
{
    if (m_date == date)
        return;
    m_date = date;
    emit dateChanged(m_date);
}

void News::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged(m_text);
}

void News::setUrl(const QString &url)
{
    if (m_url == url)
        return;
    m_url = url;
    emit urlChanged(m_url);
}
