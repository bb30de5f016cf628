#include "widgets/line_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

constexpr int kRenderSize = 64;

// 24 × 24 shapes, stroked.
const char* shapeOf(LineIcon icon)
{
    switch (icon) {
    case LineIcon::sliders:
        return R"(<path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1"/><circle cx="15" cy="6" r="2"/>)"
               R"(<circle cx="9" cy="12" r="2"/><circle cx="17" cy="18" r="2"/>)";
    case LineIcon::palette:
        return R"(<path d="M12 3a9 9 0 1 0 0 18c1.2 0 2-.8 2-1.8 0-1.2-1-1.6-1-2.7 0-1 .8-1.5 1.8-1.5H17a4 4 0 0 0 4-4c0-4.4-4-8-9-8z"/>)"
               R"(<circle cx="7.5" cy="11" r="1"/><circle cx="10" cy="7" r="1"/><circle cx="15" cy="7.5" r="1"/>)";
    case LineIcon::automatic:
        return R"(<circle cx="12" cy="12" r="8"/><path d="M12 4v16" /><path d="M12 4a8 8 0 0 1 0 16z" fill="black"/>)";
    case LineIcon::sun:
        return R"(<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4)"
               R"(M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/>)";
    case LineIcon::moon:
        return R"(<path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"/>)";
    case LineIcon::check:
        return R"(<path d="M5 12.5l4.5 4.5L19 7.5"/>)";
    case LineIcon::money:
        return R"(<rect x="3" y="6" width="18" height="12" rx="2"/><circle cx="12" cy="12" r="2.5"/>)"
               R"(<path d="M6.5 9.5v5M17.5 9.5v5"/>)";
    case LineIcon::currency:
        return R"(<circle cx="12" cy="12" r="9"/><path d="M15 8.5c-.6-.9-1.7-1.5-3-1.5-1.7 0-3 1-3 2.4 0 3.2 6 1.8 6 5 )"
               R"(0 1.4-1.3 2.6-3 2.6-1.4 0-2.6-.7-3.1-1.7M12 5.5v13"/>)";
    case LineIcon::receipt:
        return R"(<path d="M6 3h12v18l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5L6 21z"/><path d="M9 8h6M9 12h6M9 16h4"/>)";
    case LineIcon::save:
        return R"(<path d="M5 4h11l3 3v13H5z"/><path d="M8 4v5h7V4M8 20v-6h8v6"/>)";
    case LineIcon::lock:
        return R"(<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>)"
               R"(<path d="M12 14.5v2.5"/>)";
    case LineIcon::shield:
        return R"(<path d="M12 3l7 3v5.5c0 4.4-3 8-7 9.5-4-1.5-7-5.1-7-9.5V6z"/><path d="M9 12l2 2 4-4"/>)";
    case LineIcon::devices:
        return R"(<rect x="2.5" y="5" width="13" height="10" rx="1.5"/><path d="M5 19h8M9 15v4"/>)"
               R"(<rect x="17" y="8" width="5" height="11" rx="1"/>)";
    }
    return "";
}

} // namespace

QIcon lineIcon(LineIcon icon, const QColor& color)
{
    const QByteArray svg = QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" )"
                                             R"(stroke="black" stroke-width="1.8" stroke-linecap="round" )"
                                             R"(stroke-linejoin="round">)")
        + shapeOf(icon) + QByteArrayLiteral("</svg>");
    QSvgRenderer renderer(svg);
    QPixmap pixmap(kRenderSize, kRenderSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return QIcon(pixmap);
}
