/*
 * Turns an icon name and a colour into a QIcon. shapeOf() gives the SVG elements of the icon,
 * lineIcon() puts them in a common frame that sets the stroke, renders them in black on a
 * transparent pixmap and then floods the drawn pixels with the colour. Shapes therefore carry no
 * theme colour, and only their coverage matters. Each call renders again, as nothing is cached
 * here.
 */
#include "widgets/line_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

constexpr int kRenderSize = 64;

// 24 × 24 shapes, stroked.
const char* shapeOf(LineIcon icon)
{
    // Each case returns bare elements, which inherit stroke, width, round ends and the missing
    // fill from the frame in lineIcon(). Adjacent string literals are joined without a separator,
    // so a path may continue from one literal into the next.
    switch (icon) {
    case LineIcon::sliders:
        // Each line stops at its knob, because an unfilled circle would let it show through: the
        // top one ends at 13 and resumes at 17, around a circle at 15 with radius 2.
        return R"(<path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1"/><circle cx="15" cy="6" r="2"/>)"
               R"(<circle cx="9" cy="12" r="2"/><circle cx="17" cy="18" r="2"/>)";
    case LineIcon::palette:
        return R"(<path d="M12 3a9 9 0 1 0 0 18c1.2 0 2-.8 2-1.8 0-1.2-1-1.6-1-2.7 0-1 .8-1.5 1.8-1.5H17a4 4 0 0 0 4-4c0-4.4-4-8-9-8z"/>)"
               R"(<circle cx="7.5" cy="11" r="1"/><circle cx="10" cy="7" r="1"/><circle cx="15" cy="7.5" r="1"/>)";
    case LineIcon::automatic:
        // The half disc sets its own fill, overriding the frame's none. Its arc runs clockwise
        // from (12, 4) to (12, 20), so the right half is the solid one. Black is fine here, as the
        // colour is replaced later.
        return R"(<circle cx="12" cy="12" r="8"/><path d="M12 4v16" /><path d="M12 4a8 8 0 0 1 0 16z" fill="black"/>)";
    case LineIcon::sun:
        // The path goes on in the second literal; the leading M there ends the last number of the
        // first, so no space is needed.
        return R"(<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4)"
               R"(M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/>)";
    case LineIcon::moon:
        // Two arcs of the same radius join (20, 14.5) and (9.5, 4): the short one cuts the inner
        // edge, the long one forms the outer.
        return R"(<path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"/>)";
    case LineIcon::check:
        return R"(<path d="M5 12.5l4.5 4.5L19 7.5"/>)";
    case LineIcon::money:
        return R"(<rect x="3" y="6" width="18" height="12" rx="2"/><circle cx="12" cy="12" r="2.5"/>)"
               R"(<path d="M6.5 9.5v5M17.5 9.5v5"/>)";
    case LineIcon::currency:
        // The space at the end of the first literal is part of the path: without it the 5 and the
        // 0 that follows would merge into 50 and break the curve.
        return R"(<circle cx="12" cy="12" r="9"/><path d="M15 8.5c-.6-.9-1.7-1.5-3-1.5-1.7 0-3 1-3 2.4 0 3.2 6 1.8 6 5 )"
               R"(0 1.4-1.3 2.6-3 2.6-1.4 0-2.6-.7-3.1-1.7M12 5.5v13"/>)";
    case LineIcon::receipt:
        // The lower edge zigzags in steps of 2 across and 1.5 up or down: from (18, 21) to (16,
        // 19.5), (14, 21) and so on to (6, 21).
        return R"(<path d="M6 3h12v18l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5L6 21z"/><path d="M9 8h6M9 12h6M9 16h4"/>)";
    case LineIcon::save:
        return R"(<path d="M5 4h11l3 3v13H5z"/><path d="M8 4v5h7V4M8 20v-6h8v6"/>)";
    case LineIcon::lock:
        return R"(<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>)"
               R"(<path d="M12 14.5v2.5"/>)";
    case LineIcon::shield:
        // verifiedUser repeats this outline with other content, so a change of the shield belongs
        // in both.
        return R"(<path d="M12 3l7 3v5.5c0 4.4-3 8-7 9.5-4-1.5-7-5.1-7-9.5V6z"/><path d="M9 12l2 2 4-4"/>)";
    case LineIcon::devices:
        return R"(<rect x="2.5" y="5" width="13" height="10" rx="1.5"/><path d="M5 19h8M9 15v4"/>)"
               R"(<rect x="17" y="8" width="5" height="11" rx="1"/>)";
    case LineIcon::house:
        return R"(<path d="M4 11l8-7 8 7v9h-5v-6H9v6H4z"/>)";
    case LineIcon::cart:
        return R"(<path d="M3 4h2.5l2.2 11h10.8L21 7.5H7"/><circle cx="9.5" cy="19" r="1.5"/><circle cx="17" cy="19" r="1.5"/>)";
    case LineIcon::longReceipt:
        return R"(<path d="M6 2.5h12v19l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5-2 1.5z"/><path d="M9 7h6M9 10.5h6M9 14h6M9 17.5h3"/>)";
    case LineIcon::menu:
        return R"(<path d="M4 7h16M4 12h16M4 17h16"/>)";
    case LineIcon::appsGrid:
        // Squares of 4 start at 4, 10 and 16 on both axes, which leaves 2 units between them and
        // spans 4 to 20.
        return R"(<rect x="4" y="4" width="4" height="4" rx="1"/><rect x="10" y="4" width="4" height="4" rx="1"/>)"
               R"(<rect x="16" y="4" width="4" height="4" rx="1"/><rect x="4" y="10" width="4" height="4" rx="1"/>)"
               R"(<rect x="10" y="10" width="4" height="4" rx="1"/><rect x="16" y="10" width="4" height="4" rx="1"/>)"
               R"(<rect x="4" y="16" width="4" height="4" rx="1"/><rect x="10" y="16" width="4" height="4" rx="1"/>)"
               R"(<rect x="16" y="16" width="4" height="4" rx="1"/>)";
    case LineIcon::dashboardGrid:
        // Both columns add up to 16 units, 9 + 2 + 5 on the left and 5 + 2 + 9 on the right, so
        // their outer edges line up.
        return R"(<rect x="4" y="4" width="7" height="9" rx="1.5"/><rect x="13" y="4" width="7" height="5" rx="1.5"/>)"
               R"(<rect x="4" y="15" width="7" height="5" rx="1.5"/><rect x="13" y="11" width="7" height="9" rx="1.5"/>)";
    case LineIcon::pointOfSale:
        return R"(<rect x="5" y="3" width="14" height="6" rx="1"/><path d="M8 6h8M4 11h16l1 9H3z"/><path d="M7 14h2M11 14h2M15 14h2M7 17h10"/>)";
    case LineIcon::box:
        return R"(<path d="M3.5 7.5L12 3l8.5 4.5v9L12 21l-8.5-4.5z"/><path d="M3.5 7.5L12 12l8.5-4.5M12 12v9"/>)";
    case LineIcon::warehouse:
        return R"(<path d="M3 20V8.5L12 4l9 4.5V20"/><path d="M7 20v-8h10v8M7 15h10"/>)";
    case LineIcon::people:
        return R"(<circle cx="9" cy="8.5" r="3"/><path d="M3.5 19c.5-3 2.7-5 5.5-5s5 2 5.5 5"/><circle cx="16.5" cy="9" r="2.5"/>)"
               R"(<path d="M16 14c2.5 0 4.2 1.8 4.6 4.5"/>)";
    case LineIcon::wallet:
        return R"(<path d="M4 7.5h15a1.5 1.5 0 0 1 1.5 1.5v9.5A1.5 1.5 0 0 1 19 20H5.5A1.5 1.5 0 0 1 4 18.5V6a2 2 0 0 1 2-2h11v3.5"/>)"
               R"(<path d="M20.5 11.5H16a2 2 0 0 0 0 4h4.5"/>)";
    case LineIcon::banknotes:
        return R"(<rect x="2.5" y="7" width="16" height="10" rx="1.5"/><circle cx="10.5" cy="12" r="2.2"/><path d="M6 20h15.5V10"/>)";
    case LineIcon::chart:
        return R"(<path d="M4 20h16"/><path d="M6 16l4-5 3.5 3L19 7"/><circle cx="19" cy="7" r="1"/>)";
    case LineIcon::lineChart:
        return R"(<path d="M4 4v16h16"/><path d="M7 15l3.5-4 3 2.5L19 8"/>)";
    case LineIcon::swapArrows:
        return R"(<path d="M4 8h14M14 4l4 4-4 4M20 16H6M10 12l-4 4 4 4"/>)";
    case LineIcon::tag:
        return R"(<path d="M3.5 12.5V4h8.5l8.5 8.5-8.5 8.5z"/><circle cx="8" cy="8.5" r="1.5"/>)";
    case LineIcon::book:
        return R"(<path d="M12 6.5c-2-1.7-5-2.2-8.5-2v13c3.5-.2 6.5.3 8.5 2 2-1.7 5-2.2 8.5-2v-13c-3.5-.2-6.5.3-8.5 2zM12 6.5v13"/>)";
    case LineIcon::flask:
        return R"(<path d="M9.5 3.5h5M10.5 3.5v6L5 19a1.5 1.5 0 0 0 1.3 2h11.4a1.5 1.5 0 0 0 1.3-2l-5.5-9.5v-6"/><path d="M7.5 15h9"/>)";
    case LineIcon::backup:
        return R"(<path d="M7 18.5a4.5 4.5 0 0 1-.5-9A6 6 0 0 1 18 8.5a4 4 0 0 1-.5 10"/><path d="M12 20v-8M9 14.5l3-3 3 3"/>)";
    case LineIcon::headset:
        return R"(<path d="M4.5 14v-2a7.5 7.5 0 0 1 15 0v2"/><rect x="3.5" y="13" width="4" height="6" rx="1.5"/>)"
               R"(<rect x="16.5" y="13" width="4" height="6" rx="1.5"/><path d="M18.5 19c0 1.5-2 2.5-5 2.5"/>)";
    case LineIcon::verifiedUser:
        return R"(<path d="M12 3l7 3v5.5c0 4.4-3 8-7 9.5-4-1.5-7-5.1-7-9.5V6z"/><circle cx="12" cy="10" r="2.3"/>)"
               R"(<path d="M8.3 16.5c.8-1.6 2.1-2.5 3.7-2.5s2.9.9 3.7 2.5"/>)";
    case LineIcon::gear:
        return R"(<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1)"
               R"(M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/><circle cx="12" cy="12" r="6.5"/>)";
    case LineIcon::rocket:
        return R"(<path d="M12 3c3 2 4.5 5.5 4 10l-2 3h-4l-2-3c-.5-4.5 1-8 4-10z"/><circle cx="12" cy="9.5" r="1.5"/>)"
               R"(<path d="M8.2 12.5L5 15.5l1 3.5 3-2.5M15.8 12.5l3.2 3-1 3.5-3-2.5M11 19.5l1 2 1-2"/>)";
    case LineIcon::cloudCheck:
        return R"(<path d="M7 19a4.5 4.5 0 0 1-.5-9A6 6 0 0 1 18 9a4.5 4.5 0 0 1-.5 10z"/><path d="M9 14l2 2 4-4"/>)";
    case LineIcon::cloudOff:
        // The second arc has no letter of its own: after an arc, further numbers repeat the
        // command. The outline breaks between (8.2, 7) and (10.5, 4.5), and the stroke across runs
        // from (3.5, 3.5) to (20.5, 20.5).
        return R"(<path d="M7 19a4.5 4.5 0 0 1-.5-9 6 6 0 0 1 1.7-3M10.5 4.5A6 6 0 0 1 18 9a4.5 4.5 0 0 1 2.5 8.2M17 19H7)"
               R"(M3.5 3.5l17 17"/>)";
    case LineIcon::sync:
        return R"(<path d="M19.5 9A8 8 0 0 0 5 7.5M4.5 15A8 8 0 0 0 19 16.5"/><path d="M5 3.5v4h4M19 20.5v-4h-4"/>)";
    case LineIcon::bell:
        return R"(<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15z"/><path d="M10 20.5a2 2 0 0 0 4 0"/>)";
    case LineIcon::person:
        return R"(<circle cx="12" cy="8" r="3.8"/><path d="M4.5 20.5c.8-4 3.7-6.5 7.5-6.5s6.7 2.5 7.5 6.5"/>)";
    case LineIcon::arrowBack:
        // The head's middle point, (4.5, 12), is also the end of the shaft, so the two meet in one
        // tip. The other three arrows are mirrored or turned copies of this one and keep the same
        // lengths.
        return R"(<path d="M19.5 12h-15M10.5 6l-6 6 6 6"/>)";
    case LineIcon::arrowForward:
        return R"(<path d="M4.5 12h15M13.5 6l6 6-6 6"/>)";
    case LineIcon::arrowUp:
        return R"(<path d="M12 19.5v-15M6 10.5l6-6 6 6"/>)";
    case LineIcon::arrowDown:
        return R"(<path d="M12 4.5v15M6 13.5l6 6 6-6"/>)";
    case LineIcon::plus:
        return R"(<path d="M12 5v14M5 12h14"/>)";
    case LineIcon::chevronRight:
        // After a relative l, further pairs are more line steps: (9.5, 6), (15.5, 12), (9.5, 18).
        return R"(<path d="M9.5 6l6 6-6 6"/>)";
    case LineIcon::chevronDown:
        return R"(<path d="M6 9.5l6 6 6-6"/>)";
    case LineIcon::login:
        return R"(<path d="M13.5 4H19a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1h-5.5M3.5 12h11M10.5 8l4 4-4 4"/>)";
    case LineIcon::logout:
        return R"(<path d="M10.5 4H5a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h5.5M9 12h11.5M16.5 8l4 4-4 4"/>)";
    case LineIcon::storefront:
        return R"(<path d="M4 9.5L5.5 4h13L20 9.5M4 9.5a2.7 2.7 0 0 0 5.3 0 2.7 2.7 0 0 0 5.4 0 2.7 2.7 0 0 0 5.3 0M5 11.5V20h14v-8.5)"
               R"(M10 20v-5h4v5"/>)";
    case LineIcon::warning:
        // The last segment is only half a unit long; with round caps and a 1.8 stroke it shows as
        // the dot of the exclamation mark. Other icons use even shorter ones the same way.
        return R"(<path d="M12 3.5l9.5 16.5h-19z"/><path d="M12 10v4.5M12 17.5v.5"/>)";
    case LineIcon::sparkle:
        return R"(<path d="M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM18.5 15.5l.7 2 2 .7-2 .7-.7 2-.7-2-2-.7 2-.7z"/>)";
    case LineIcon::trendingUp:
        return R"(<path d="M3.5 17l6-6 4 4 7-7.5"/><path d="M15 7.5h5.5V13"/>)";
    case LineIcon::calendar:
        return R"(<rect x="4" y="5.5" width="16" height="15" rx="2"/><path d="M4 10h16M8.5 3.5v4M15.5 3.5v4"/>)";
    case LineIcon::cloudUpload:
        // Unlike cloudCheck, the outline is not closed with z: its base stays open from 7 to 17.5,
        // where the arrow's shaft comes up at 12.
        return R"(<path d="M7 19a4.5 4.5 0 0 1-.5-9A6 6 0 0 1 18 9a4.5 4.5 0 0 1-.5 10"/><path d="M12 19.5v-7M9 15l3-3 3 3"/>)";
    case LineIcon::mail:
        return R"(<rect x="3" y="5.5" width="18" height="13" rx="2"/><path d="M3.5 7l8.5 6 8.5-6"/>)";
    case LineIcon::errorOutline:
        return R"(<circle cx="12" cy="12" r="9"/><path d="M12 7.5v5.5M12 16.2v.3"/>)";
    case LineIcon::checkCircle:
        return R"(<circle cx="12" cy="12" r="9"/><path d="M8 12.5l2.8 2.8L16.5 9.5"/>)";
    case LineIcon::refresh:
        return R"(<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4v4.5H15"/>)";
    case LineIcon::syncProblem:
        // Starts with the two arcs and arrow heads of sync, so the pair looks alike when one
        // replaces the other; keep them equal.
        return R"(<path d="M19.5 9A8 8 0 0 0 5 7.5M4.5 15A8 8 0 0 0 19 16.5"/><path d="M5 3.5v4h4M19 20.5v-4h-4M12 9v3.5M12 15v.3"/>)";
    case LineIcon::hourglass:
        // Both bulbs are open lines that meet at the neck, (12, 12).
        return R"(<path d="M6.5 3.5h11M6.5 20.5h11M8 3.5v2.8l4 5.7 4-5.7V3.5M8 20.5v-2.8l4-5.7 4 5.7v2.8"/>)";
    case LineIcon::outbox:
        return R"(<path d="M4 13.5v5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5v-5"/>)"
               R"(<path d="M4 13.5h4.5l1.5 2.5h4l1.5-2.5H20M12 11V3.5M8.8 6.7L12 3.5l3.2 3.2"/>)";
    case LineIcon::wrench:
        return R"(<path d="M15 3.5a5 5 0 0 0-4.7 6.6L3.8 16.6a1.9 1.9 0 0 0 2.7 2.7l6.5-6.5A5 5 0 0 0 19.6 8l-2.9 2.9-2.9-.7-.7-2.9z"/>)";
    case LineIcon::category:
        return R"(<path d="M12 3.5l4.5 7.5h-9z"/><circle cx="17" cy="17" r="3.5"/><rect x="3.5" y="13.5" width="7" height="7" rx="1"/>)";
    case LineIcon::broom:
        return R"(<path d="M19.5 3.5l-6 6"/><path d="M12.5 8.5l3 3-1.5 1.5-3-3z"/>)"
               R"(<path d="M11 10l3 3-4.5 7.5H4.5l-1-1z"/><path d="M7 15l2 2M5.5 17.5l1.5 1.5"/>)";
    case LineIcon::robot:
        return R"(<rect x="5" y="8" width="14" height="11" rx="3"/><path d="M12 8V5M12 3.8v.2M3 12.5v3M21 12.5v3M9.5 16h5"/>)"
               R"(<circle cx="9.5" cy="12.5" r="1"/><circle cx="14.5" cy="12.5" r="1"/>)";
    case LineIcon::doubleCheck:
        // The second tick has a short stroke of 1 unit instead of 4. A full one would start at (8,
        // 12.5) and cross the first tick.
        return R"(<path d="M2.5 12.5l4 4L14 9M11 15.5l1 1L21.5 7"/>)";
    }
    // Reached only by a value that matches no case. The switch has no default label, so a compiler
    // with switch warnings can name an enumerator that was left out.
    return "";
}

} // namespace

QIcon lineIcon(LineIcon icon, const QColor& color)
{
    // The view box sets the coordinates all shapes are drawn in; changing it or the stroke width
    // changes every icon at once.
    const QByteArray svg = QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" )"
                                             R"(stroke="black" stroke-width="1.8" stroke-linecap="round" )"
                                             R"(stroke-linejoin="round">)")
        + shapeOf(icon) + QByteArrayLiteral("</svg>");
    QSvgRenderer renderer(svg);
    QPixmap pixmap(kRenderSize, kRenderSize);
    // A new pixmap has undefined content, and leftover alpha would be coloured along with the
    // shape.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Without a target rectangle the drawing fills the whole pixmap; both are square, so nothing
    // is distorted.
    renderer.render(&painter);
    // From here on painting keeps the alpha already there and takes only the new colour, scaled by
    // it. Smooth edges survive, and a translucent colour stays so: an ink of 0.6 opacity gives
    // strokes of 0.6. Set before rendering, this mode would leave nothing, as the pixmap is still
    // transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    // Finishes painting before the icon takes its copy of the pixmap.
    painter.end();
    return QIcon(pixmap);
}
