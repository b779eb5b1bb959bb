#pragma once

#include <QRectF>
#include <QSize>
#include <QtGlobal>

// Points of the client's window a user clicks, as fractions of its (fixed) size: the page
// buttons of the footer, the account fields of the preferences page, the connect button, the
// location panel, and in the location selector its refresh button, the first region (America:
// the regions are sorted, and every American location is served by the second site) and the
// first locations under it once open; the advanced page's boxes and the selectors they open.
namespace WindowPoints {

struct Point
{
    double x;
    double y;
};
const Point footerConnect { 43.0 / 470, 684.0 / 720 };
const Point footerPreferences { 146.0 / 470, 684.0 / 720 };
const Point userNameField { 235.0 / 470, 112.0 / 720 };
const Point passwordField { 235.0 / 470, 190.0 / 720 };
const Point connectButton { 234.0 / 470, 249.0 / 720 };
const Point locationPanel { 235.0 / 470, 500.0 / 720 };
const Point selectorRefresh { 443.0 / 470, 69.0 / 720 };
const Point firstRegion { 73.0 / 470, 176.0 / 720 };
const Point firstLocationOfFirstRegion { 125.0 / 470, 226.0 / 720 };
const Point secondLocationOfFirstRegion { 125.0 / 470, 278.0 / 720 };
// The rest of the location selector: its back arrow and its "Favorites" tab.
const Point selectorBack { 26.0 / 470, 70.0 / 720 };
const Point favoritesTab { 344.0 / 470, 125.0 / 720 };
// The advanced page (its footer button) and the boxes on it that open the protocol, port,
// proxy and DNS-filtering selectors, and the kill switch's switch below them.
const Point footerAdvanced { 250.0 / 470, 684.0 / 720 };
const Point protocolBox { 125.0 / 470, 113.0 / 720 };
const Point portBox { 349.0 / 470, 113.0 / 720 };
const Point proxyBox { 235.0 / 470, 192.0 / 720 };
const Point dnsBox { 235.0 / 470, 271.0 / 720 };
const Point killSwitchSwitch { 424.0 / 470, 369.0 / 720 };
// The connect page's "Disable killswitch" button under the connect button, while shown.
const Point restoreButton { 235.0 / 470, 377.0 / 720 };
// The second row of any of those selectors (the first is the selected one).
const Point secondSelectorRow { 104.0 / 470, 170.0 / 720 };
// Regions whose pixels say what moved: the location list below its tabs, where the rows of an
// opened region move, and the connect page below its connect button (the location panel and
// the footer).
const QRectF locationRows { 0, 150.0 / 720, 1, 570.0 / 720 };
const QRectF belowConnectButton { 0, 460.0 / 720, 1, 260.0 / 720 };
// Page and selector transitions take up to 700 ms (ClientWindow waits for what the window
// shows instead).
constexpr int transitionMs = 1000;
// The X window's size as it is now (xdotool).
QSize windowSize(quint64 window);
// Clicks the point of the X window (xdotool), scaled to the window's size as it is now.
void click(quint64 window, Point point);
// Two clicks there `gapMs` apart (from the first release to the second press), as a double
// click of a user.
void doubleClick(quint64 window, Point point, int gapMs = 150);

} // namespace WindowPoints
