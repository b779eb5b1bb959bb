#include "clientwindow.h"

#include "localservice.h"
#include "platform/win/winsim.h"
#include "programfolder.h"
#include "runstate.h"
#include "xserver.h"
#include "zavixprocess.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

using WindowPoints::Point;

namespace {

const QString windowTitle = QStringLiteral("ZAVIX");

// Where the probes look, as fractions of the window (470 x 720 as designed).
// The logo, over which only a selector's shade or a message box is ever drawn.
const QRectF logoArea { 150.0 / 470, 18.0 / 720, 170.0 / 470, 28.0 / 720 };
// Beside the logo: the page's background, or the shade of something over the page.
const Point backgroundPoint { 12.0 / 470, 30.0 / 720 };
// Near the top of the page area: the preferences page has its user name field across both,
// the advanced page its protocol box at the first and the gap before the port box at the
// second, the connect page nothing (the ring is lower).
const Point pageProbeA { 125.0 / 470, 97.0 / 720 };
const Point pageProbeB { 233.0 / 470, 97.0 / 720 };
// The left edges of the footer buttons of those pages, beside their icons.
const Point footerEdge[]
    = { { 6.0 / 470, 655.0 / 720 }, { 94.0 / 470, 655.0 / 720 }, { 212.0 / 470, 655.0 / 720 } };
// The pages' content below the connect button: still once a page is drawn in full.
const QRectF pageArea { 0, 420.0 / 720, 1, 190.0 / 720 };
// A selector's header: its top edge once the selector is in place, at the left of its back
// arrow; the selector's shade covers the page above it.
constexpr double selectorTop = 40.0 / 720;
constexpr double headerProbeX = 8.0 / 470;
constexpr double headerDepth = 30.0 / 720;
// A line down across the top of the connect button's ring, where it is and where it moves
// when the button to lift the kill switch shows below it.
const Point ringTop { 234.0 / 470, 100.0 / 720 };
constexpr double ringStrip = 60.0 / 720;
// An option row's switch: 40 wide as designed.
constexpr double switchWidth = 40.0 / 470;
// A selector row's mark (a bar at its left edge) and the row beside it.
constexpr double rowMarkX = 1.0 / 470;
constexpr double rowBesideMarkX = 12.0 / 470;
// The page's background and its panels' colour in either colour set of the standard skin.
struct Colours
{
    QRgb background;
    QRgb panel;
};
const Colours skinColours[] = { { 0x0c101a, 0x181c26 }, { 0xf1f4f7, 0xffffff } };
// Still: drawn alike in every grab over this long by the clock (some ten frames; a grab takes
// its own time, so the grabs' count alone would say nothing), in at least this many grabs.
constexpr int stillForMs = 150;
constexpr int stillGrabs = 3;
constexpr int grabGapMs = 30;

int footerIndex(ClientWindow::Page page)
{
    return int(page);
}

Point footerButton(ClientWindow::Page page)
{
    switch (page) {
    case ClientWindow::Page::Connect:
        return WindowPoints::footerConnect;
    case ClientWindow::Page::Preferences:
        return WindowPoints::footerPreferences;
    case ClientWindow::Page::Advanced:
        return WindowPoints::footerAdvanced;
    }
    return WindowPoints::footerConnect;
}

const char *pageName(ClientWindow::Page page)
{
    switch (page) {
    case ClientWindow::Page::Connect:
        return "connect";
    case ClientWindow::Page::Preferences:
        return "preferences";
    case ClientWindow::Page::Advanced:
        return "advanced";
    }
    return "?";
}

int channelDistance(QRgb a, QRgb b)
{
    return qMax(
        qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
}

bool sameArea(const QImage &a, const QImage &b, const QRect &area, int tolerance)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return false;
    const QRect inside = area.intersected(a.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (channelDistance(a.pixel(x, y), b.pixel(x, y)) > tolerance)
                return false;
        }
    }
    return true;
}

bool bluish(QRgb c)
{
    return qBlue(c) > 150 && qBlue(c) - qRed(c) > 80;
}

// Grabs of an area (the whole image for a null one) in turn: still once they have been alike
// for stillForMs by the clock, in stillGrabs grabs at least.
class Stillness
{
public:
    bool after(const QImage &image, const QRect &area)
    {
        if (image.isNull() || !sameArea(image, last, area.isNull() ? image.rect() : area, 0)) {
            alike = 0;
            since.start();
        } else {
            ++alike;
        }
        last = image;
        if (alike + 1 >= stillGrabs && since.elapsed() >= stillForMs)
            return true;
        QThread::msleep(grabGapMs);
        return false;
    }
    void reset()
    {
        last = QImage();
        alike = 0;
    }

private:
    QImage last;
    int alike = 0;
    QElapsedTimer since;
};

} // namespace

ClientWindow::ClientWindow(
    XServer *xserver, const LocalService *localService, const ProgramFolder *programFolder)
    : x(xserver)
    , service(localService)
    , folder(programFolder)
{ }

ClientWindow::~ClientWindow()
{
    if (connection)
        xcb_disconnect(connection);
}

bool ClientWindow::start(int timeoutMs, const QRectF &still)
{
    zavix.reset(new ZavixProcess(*folder, service->value(QStringLiteral("ZAVIX_SERVICE_RUN"))));
    zavix->start({ folder->program() });
    id = x->waitForShownWindow(zavix->pid(), windowTitle, timeoutMs);
    if (!id) {
        qWarning().noquote() << "no window;" << diagnostics();
        return false;
    }
    if (!connection) {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            qWarning() << "cannot connect to the X server";
            return false;
        }
    }
    // The single-instance server comes last (its line comes once it listens).
    if (!waitForLogCount("] [D] ipcServer listens on", 1, timeoutMs))
        return false;
    // The first page shows at once, without a transition: the window standing still is the
    // page drawn (a message box may be over it already; the probes learn the page's colours
    // once nothing is).
    Stillness stillness;
    return waitFor([this, &still, &stillness] { return stillness.after(grab(), scaled(still)); },
        timeoutMs, "the first page");
}

int ClientWindow::quit(int *questions)
{
    x->close(id);
    // A question ("Kill switch will be disabled on exit") is a box of its own: the user
    // agrees (its default button).
    int asked = 0;
    const QDeadlineTimer deadline(30000);
    while (zavix->exitCode(100) == -1 && !deadline.hasExpired()) {
        const QList<quint32> windows = x->windows(zavix->pid());
        for (quint32 box : windows) {
            if (box == id || !x->isShown(box))
                continue;
            ++asked;
            QProcess::execute(QStringLiteral("xdotool"),
                { QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(box),
                    QStringLiteral("10"), QStringLiteral("10"), QStringLiteral("key"),
                    QStringLiteral("Return") });
            // The box goes before the next look.
            const QDeadlineTimer gone(10000);
            while (x->isShown(box) && !gone.hasExpired())
                QThread::msleep(20);
        }
    }
    if (questions)
        *questions = asked;
    const int code = zavix->exitCode(0);
    if (code != 0)
        qWarning().noquote() << "exit code" << code << diagnostics();
    return code;
}

bool ClientWindow::isRunning() const
{
    return zavix && zavix->isRunning();
}

void ClientWindow::kill()
{
    if (!zavix)
        return;
    if (zavix->isRunning()) {
        qWarning().noquote() << diagnostics();
        zavix->kill();
    }
}

QSize ClientWindow::size() const
{
    return WindowPoints::windowSize(id);
}

void ClientWindow::click(Point point) const
{
    WindowPoints::click(id, point);
}

void ClientWindow::doubleClick(Point point, int gapMs) const
{
    WindowPoints::doubleClick(id, point, gapMs);
}

void ClientWindow::type(const QString &text) const
{
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text });
}

void ClientWindow::movePointerAway() const
{
    const QSize now = size();
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(id),
            QString::number(int(backgroundPoint.x * now.width())),
            QString::number(int(backgroundPoint.y * now.height())) });
}

QImage ClientWindow::grab() const
{
    if (!connection || !id)
        return QImage();
    xcb_get_geometry_reply_t *geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry)
        return QImage();
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    xcb_get_image_reply_t *reply = xcb_get_image_reply(connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, uint16_t(width),
            uint16_t(height), ~0u),
        nullptr);
    if (!reply)
        return QImage();
    QImage image;
    // 24 bits of colour in 32-bit pixels, as Xvfb's screens have them: QImage's RGB32.
    if (xcb_get_image_data_length(reply) == width * height * 4) {
        image = QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32)
                    .copy();
    }
    std::free(reply);
    return image;
}

QRgb ClientWindow::pixel(const QImage &image, Point point)
{
    if (image.isNull())
        return 0;
    const int px = qBound(0, int(point.x * image.width()), image.width() - 1);
    const int py = qBound(0, int(point.y * image.height()), image.height() - 1);
    return image.pixel(px, py) & RGB_MASK;
}

bool ClientWindow::near(QRgb a, QRgb b, int tolerance)
{
    return channelDistance(a, b) <= tolerance;
}

QRect ClientWindow::scaled(const QRectF &area) const
{
    const QSize now = size();
    return QRect(int(area.x() * now.width()), int(area.y() * now.height()),
        qMax(1, int(area.width() * now.width())), qMax(1, int(area.height() * now.height())));
}

template<typename Test> bool ClientWindow::waitFor(Test test, int timeoutMs, const char *what) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (test())
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    qWarning().noquote() << "not shown in time:" << what << diagnostics();
    return false;
}

bool ClientWindow::pageShown(Page page) const
{
    const QImage image = grab();
    if (image.isNull() || !pageClear(image))
        return false;
    // The selected footer button, in full (its colour changes in a short animation).
    const QRgb selected = pixel(image, footerEdge[footerIndex(page)]);
    for (int i = 0; i < 3; ++i) {
        if (i == footerIndex(page))
            continue;
        const QRgb other = pixel(image, footerEdge[i]);
        if (near(other, selected, 30))
            return false;
    }
    if (!bluish(selected))
        return false;
    // The page's content with no cross-fade left: each probe in its own colour exactly.
    const QRgb background = skinColours[skin].background;
    const QRgb panel = skinColours[skin].panel;
    const QRgb a = pixel(image, pageProbeA);
    const QRgb b = pixel(image, pageProbeB);
    switch (page) {
    case Page::Connect:
        return near(a, background, 0) && near(b, background, 0);
    case Page::Preferences:
        return near(a, panel, 0) && near(b, panel, 0);
    case Page::Advanced:
        return near(a, panel, 0) && near(b, background, 0);
    }
    return false;
}

bool ClientWindow::waitForPage(Page page, int timeoutMs) const
{
    // Shown, and drawn alike in the grabs that follow: the last step of a cross-fade can draw
    // a probe's colour exactly while the rest of the page still changes.
    Stillness still;
    return waitFor(
        [this, page, &still] {
            if (!pageShown(page)) {
                still.reset();
                return false;
            }
            return still.after(grab(), scaled(pageArea));
        },
        timeoutMs, pageName(page));
}

bool ClientWindow::showPage(Page page, int timeoutMs)
{
    click(footerButton(page));
    return waitForPage(page, timeoutMs);
}

bool ClientWindow::selectorShown(const QImage &image) const
{
    if (image.isNull())
        return false;
    const int px = int(headerProbeX * image.width());
    const int top = int(selectorTop * image.height());
    const int depth = int(headerDepth * image.height());
    if (top < 4 || top + depth >= image.height())
        return false;
    const QRgb header = image.pixel(px, top + 3) & RGB_MASK;
    for (int y = top + 3; y <= top + depth; ++y) {
        if (!near(image.pixel(px, y) & RGB_MASK, header, 0))
            return false;
    }
    // Above its top edge the shaded page: the header is in place, not on its way up (the
    // shaded page below it would be one colour too).
    return !near(image.pixel(px, top - 3) & RGB_MASK, header, 8);
}

bool ClientWindow::pageClear(const QImage &image) const
{
    if (image.isNull())
        return false;
    // Beside the logo the page's own background, not shaded: the first time, what the logo
    // looks like with nothing over it.
    const QRgb corner = pixel(image, backgroundPoint);
    const auto known = std::find_if(std::begin(skinColours), std::end(skinColours),
        [corner](const Colours &colours) { return near(corner, colours.background, 0); });
    if (known == std::end(skinColours))
        return false;
    const QImage strip = image.copy(scaled(logoArea));
    if (logoStrip.isNull() || skin != int(known - std::begin(skinColours))) {
        skin = int(known - std::begin(skinColours));
        logoStrip = strip;
    }
    return strip.size() == logoStrip.size() && sameArea(strip, logoStrip, strip.rect(), 1);
}

bool ClientWindow::waitForSelectorShown(int timeoutMs) const
{
    return waitFor([this] { return selectorShown(grab()); }, timeoutMs, "a selector");
}

bool ClientWindow::waitForSelectorHidden(int timeoutMs) const
{
    return waitFor([this] { return pageClear(grab()); }, timeoutMs, "the page, selector gone");
}

bool ClientWindow::openSelector(Point box, int timeoutMs)
{
    click(box);
    return waitForSelectorShown(timeoutMs);
}

bool ClientWindow::waitForStill(const QRectF &area, int timeoutMs) const
{
    Stillness still;
    return waitFor([this, &area, &still] { return still.after(grab(), scaled(area)); }, timeoutMs,
        "a still list");
}

bool ClientWindow::rowMarked(const QImage &image, Point row) const
{
    const QRgb mark = pixel(image, { rowMarkX, row.y });
    const QRgb beside = pixel(image, { rowBesideMarkX, row.y });
    return channelDistance(mark, beside) > 40;
}

QChar ClientWindow::ring() const
{
    const QImage image = grab();
    if (image.isNull())
        return QChar('?');
    const int px = int(ringTop.x * image.width());
    const int top = int(ringTop.y * image.height());
    const int bottom = qMin(image.height() - 1, top + int(ringStrip * image.height()));
    int greener = 0;
    int redder = 0;
    for (int y = top; y <= bottom; ++y) {
        const QRgb c = image.pixel(px, y);
        const int r = qRed(c);
        const int g = qGreen(c);
        const int b = qBlue(c);
        if (g > b)
            greener = qMax(greener, g - r);
        if (r > b)
            redder = qMax(redder, r - g);
    }
    return greener > 60 ? QChar('g') : redder > 60 ? QChar('r') : QChar('?');
}

bool ClientWindow::waitForRing(QChar colour, int timeoutMs) const
{
    return waitFor([this, colour] { return ring() == colour; }, timeoutMs,
        colour == QChar('g') ? "a green ring" : "a red ring");
}

ClientWindow::Switch ClientWindow::switchState(Point point) const
{
    const QImage image = grab();
    // The knob's place when off, and when on.
    const QRgb left = pixel(image, { point.x - switchWidth / 4, point.y });
    const QRgb right = pixel(image, { point.x + switchWidth / 4, point.y });
    const bool knobOnRight = qRed(right) >= 250 && qGreen(right) >= 250 && qBlue(right) >= 250;
    if (bluish(left) && knobOnRight)
        return Switch::On;
    if (!bluish(left) && !bluish(right) && !near(left, right, 8))
        return Switch::Off;
    return Switch::Unknown;
}

bool ClientWindow::waitForSwitch(Point point, Switch state, int timeoutMs) const
{
    return waitFor([this, point, state] { return switchState(point) == state; }, timeoutMs,
        state == Switch::On ? "a switch on" : "a switch off");
}

bool ClientWindow::clickSwitch(Point point, Switch state, int timeoutMs)
{
    // The switch as it stands before the click: on or off, the same in grabs a few frames
    // apart (not on its way from a click before).
    Switch before = Switch::Unknown;
    Stillness still;
    const QRectF knob(
        point.x - switchWidth / 2, point.y - switchWidth / 4, switchWidth, switchWidth / 2);
    if (!waitFor(
            [this, point, &before, &still, &knob] {
                before = switchState(point);
                if (before == Switch::Unknown) {
                    still.reset();
                    return false;
                }
                return still.after(grab(), scaled(knob)) && switchState(point) == before;
            },
            timeoutMs, "a switch standing on or off"))
        return false;
    if (before == state) {
        qWarning().noquote() << "the switch shows" << (state == Switch::On ? "on" : "off")
                             << "before the click that asks for it;" << diagnostics();
        return false;
    }
    click(point);
    return waitForSwitch(point, state, timeoutMs);
}

bool ClientWindow::waitForRestoreButton(bool shown, int timeoutMs) const
{
    // The connect button moves up to make room for it: the strip where it shows, below the
    // ring (whose arc turns while a tunnel comes up), drawn still first.
    const QRectF strip(0, 366.0 / 720, 1, 34.0 / 720);
    Stillness still;
    return waitFor(
        [this, shown, &still, &strip] {
            const QImage image = grab();
            if (!pageShown(Page::Connect)) {
                still.reset();
                return false;
            }
            if (!still.after(image, scaled(strip)))
                return false;
            const bool drawn
                = !near(pixel(image, WindowPoints::restoreButton), skinColours[skin].background, 8);
            return drawn == shown;
        },
        timeoutMs, shown ? "the button to disable the kill switch" : "no button under the ring");
}

bool ClientWindow::backToConnectPage(int timeoutMs)
{
    // A selector on its way in or out is waited for: shown, or gone.
    bool selector = false;
    if (!waitFor(
            [this, &selector] {
                const QImage image = grab();
                selector = selectorShown(image);
                return selector || pageClear(image);
            },
            timeoutMs, "a selector in place, or none"))
        return false;
    if (selector) {
        click(WindowPoints::selectorBack);
        if (!waitForSelectorHidden(timeoutMs))
            return false;
    }
    return pageShown(Page::Connect) || showPage(Page::Connect, timeoutMs);
}

bool ClientWindow::signIn()
{
    if (!showPage(Page::Preferences))
        return false;
    click(WindowPoints::userNameField);
    type(service->value(QStringLiteral("ZAVIX_SERVICE_USER")));
    click(WindowPoints::passwordField);
    type(service->value(QStringLiteral("ZAVIX_SERVICE_PASSWORD")));
    return showPage(Page::Connect);
}

QByteArray ClientWindow::log() const
{
    return folder->read(QStringLiteral("log.txt"));
}

int ClientWindow::logCount(const QByteArray &text) const
{
    return log().count(text);
}

bool ClientWindow::waitForLogCount(const QByteArray &text, int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (logCount(text) >= count)
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    qWarning().noquote() << "not" << count << "times in the log:" << text << diagnostics();
    return false;
}

QChar ClientWindow::lastStateInLog() const
{
    const QByteArray text = log();
    return text.lastIndexOf("] [D] onConnected()") > text.lastIndexOf("] [D] onDisconnected()")
        ? QChar('g')
        : QChar('r');
}

QString ClientWindow::shownAddress() const
{
    // "IP10 <the document on one line>"
    const QRegularExpression answer(
        QStringLiteral(R"re(IP10 .*"ip": "([^"]*)".*"countryName": "([^"]*)")re"));
    QString last;
    for (const QByteArray &line : log().split('\n')) {
        const QRegularExpressionMatch m = answer.match(QString::fromUtf8(line));
        if (m.hasMatch())
            last = m.captured(1) + QLatin1Char('|') + m.captured(2);
    }
    return last;
}

QString ClientWindow::expectedAddress(int site) const
{
    const QString address = site < 0
        ? service->value(QStringLiteral("ZAVIX_SERVICE_HOME"))
        : service->list(QStringLiteral("ZAVIX_SERVICE_EXITS")).value(site);
    return address + QLatin1Char('|')
        + service->value(QStringLiteral("ZAVIX_SERVICE_COUNTRIES"))
              .section(QLatin1Char('|'), site + 1, site + 1);
}

QByteArray ClientWindow::lastRemote() const
{
    return folder->read(QStringLiteral("config.ovpn")).split('\r').first();
}

QStringList ClientWindow::pickedLocations() const
{
    QStringList codes;
    const QByteArray mark = "] [D] SELECTED: ";
    for (const QByteArray &line : log().split('\n')) {
        const int at = line.indexOf(mark);
        if (at < 0)
            continue;
        // The other selectors log their picks the same way, by ids that are no location's.
        const QString code = QString::fromUtf8(line.mid(at + mark.size())).trimmed();
        if (!locationAddress(code).isEmpty())
            codes << code;
    }
    return codes;
}

QString ClientWindow::locationAddress(const QString &code)
{
    // code|city|country|region|site|latency; the location of line n answers at 198.18.n.1.
    QFile file(QFileInfo(QStringLiteral(ZAVIX_LOCAL_SERVICE))
                   .dir()
                   .filePath(QStringLiteral("fixture/locations.txt")));
    if (code.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    int n = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        ++n;
        if (QString::fromUtf8(line.split('|').value(0)) == code)
            return QStringLiteral("198.18.%1.1").arg(n);
    }
    return QString();
}

bool ClientWindow::waitForNoProcesses(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (processesOf(folder->path()).isEmpty())
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    qWarning() << "left running:" << processesOf(folder->path());
    return false;
}

QString ClientWindow::diagnostics() const
{
    const QByteArray text = log();
    QString page;
    const QImage image = grab();
    if (!image.isNull()) {
        page = QStringLiteral("\nwindow %1x%2: beside the logo %3, colour set %4, probes %5 %6, "
                              "footer %7 %8 %9, clear %10, selector %11, ring %12")
                   .arg(image.width())
                   .arg(image.height())
                   .arg(pixel(image, backgroundPoint), 6, 16, QLatin1Char('0'))
                   .arg(skin)
                   .arg(pixel(image, pageProbeA), 6, 16, QLatin1Char('0'))
                   .arg(pixel(image, pageProbeB), 6, 16, QLatin1Char('0'))
                   .arg(pixel(image, footerEdge[0]), 6, 16, QLatin1Char('0'))
                   .arg(pixel(image, footerEdge[1]), 6, 16, QLatin1Char('0'))
                   .arg(pixel(image, footerEdge[2]), 6, 16, QLatin1Char('0'))
                   .arg(pageClear(image))
                   .arg(selectorShown(image))
                   .arg(ring());
    }
    return QStringLiteral("log:\n")
        + QString::fromLocal8Bit((text.isEmpty() && zavix ? zavix->console() : text).right(4000))
        + QStringLiteral("\nlocations picked: ") + pickedLocations().join(QLatin1Char(' ')) + page;
}

bool prepareClientFolder(ProgramFolder *folder, const LocalService &service,
    const QList<QPair<QString, QString>> &settings, QString *error)
{
    if (!folder->prepare(error, QStringLiteral("zavix")))
        return false;
    folder->setSetting(QStringLiteral("minimizeOnClose2"), QStringLiteral("false"));
    folder->setSetting(QStringLiteral("useOpenVPNInsteadOpenSSL"), QStringLiteral("true"));
    for (const auto &setting : settings)
        folder->setSetting(setting.first, setting.second);
    folder->setState(routesWithDefaultGateway(WinSim::readStateFrom(folder->path("winsim")),
        service.value(QStringLiteral("ZAVIX_SERVICE_GATEWAY"))));
    return true;
}

bool endClientRun(ClientWindow *client, LocalService *service)
{
    if (client)
        client->kill();
    service->stop();
    return !client || client->waitForNoProcesses(10000);
}
