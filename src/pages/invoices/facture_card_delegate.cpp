/*
 * Paints the sale cards of the history grid and tells a click on a card's share button from a
 * click on the card. `FactureCardText::of` turns a sale into finished strings, and `paint` gets
 * them by row through the `m_text` callback, so no formatting happens while scrolling. Painting,
 * click test and tooltip take the share button's place from `shareRect`, so what is drawn is also
 * what reacts. A hit is kept in `m_shareClick` until `takeShareClick` consumes it.
 */
#include "pages/invoices/facture_card_delegate.h"

#include "pages/invoices/facture_screen_text.h"
#include "services/facture_text_format.h"
#include "ui/theme_colors.h"
#include "widgets/card_delegate.h"
#include "widgets/card_grid_view.h"
#include "widgets/line_icons.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int kFactureCardPadding = 14;
constexpr int kButton = 32;
// The sync screen's colours for the same two states.
const QColor kSentGreen(0x1E, 0x8E, 0x3E);
const QColor kToSendBlue(0x25, 0x63, 0xEB);

// Anchored to the card's bottom right corner. `bottom()` is the last row inside the rectangle,
// hence the + 1: with `bottom()` at 199 the button covers rows 154 to 185 and leaves 14 below it.
QRect voirRect(const QRect& card)
{
    return QRect(card.right() - kFactureCardPadding - 84, card.bottom() - kFactureCardPadding - kButton + 1, 84, kButton);
}

} // namespace

FactureCardText FactureCardText::of(const Facture& facture)
{
    FactureCardText text;
    const QString numero = QString::fromStdString(facture.numero);
    text.title = numero.isEmpty() ? QStringLiteral("Ticket local") : QStringLiteral("N ") + numero;
    const QString client = QString::fromStdString(facture.clientNom);
    text.client = client.isEmpty() ? QStringLiteral("Client occasionnel") : client;
    text.date = FactureScreenText::date(QString::fromStdString(facture.dateFacture));
    text.amount = FactureTextFormat::amount(QString::fromStdString(facture.total));
    text.statut = QString::fromStdString(facture.statut);
    text.status = FactureTextFormat::status(text.statut, true);
    text.awaitingSend = facture.awaitingSend;
    text.sendState = facture.awaitingSend ? QStringLiteral("A envoyer") : QStringLiteral("Envoyee");
    return text;
}

// The view is also the QObject parent, so it deletes the delegate and `m_view` stays usable for
// the delegate's whole life.
FactureCardDelegate::FactureCardDelegate(CardGridView* view, std::function<const FactureCardText*(int)> text)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_text(std::move(text))
{
}

const QIcon& FactureCardDelegate::icon(LineIcon icon, const QColor& color) const
{
    // The colour is part of the key, so a theme change adds an entry instead of returning an icon
    // in the old colour. References into a `std::map` survive later insertions, which makes
    // returning one sound.
    const auto key = std::make_pair(int(icon), color.rgba());
    auto found = m_icons.find(key);
    if (found == m_icons.end())
        found = m_icons.emplace(key, lineIcon(icon, color)).first;
    return found->second;
}

QSize FactureCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Cells have one size whatever their text, which is why `paint` has to shorten long values to
    // fit.
    return m_view->gridSize();
}

QRect FactureCardDelegate::shareRect(const QRect& cell) const
{
    // Takes the whole cell and applies `cardRect` itself. With "Voir" starting at x = 201, the
    // button covers 161 to 192, leaving a gap of 8.
    const QRect voir = voirRect(m_view->cardRect(cell));
    return QRect(voir.left() - 8 - kButton, voir.top(), kButton, kButton);
}

bool FactureCardDelegate::takeShareClick(int row)
{
    // The mark is cleared whichever row asks, so a share click nobody consumed cannot swallow a
    // later click on that card.
    const bool hit = m_shareClick == row;
    m_shareClick = -1;
    return hit;
}

bool FactureCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    // Only a left release over the share button is handled; for other events false leaves them to
    // the view.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !shareRect(option.rect).contains(mouse->position().toPoint()))
        return false;
    // The view reports the same release as a click on the card next.
    m_shareClick = index.row();
    // The row is stored before the signal goes out, so a slot calling `takeShareClick` at once
    // already finds it.
    emit shareRequested(index.row());
    return true;
}

bool FactureCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && shareRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Partager WhatsApp"), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void FactureCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // A row without text stays blank; returning before `save()` keeps the painter's save and
    // restore calls paired.
    const FactureCardText* text = m_text(index.row());
    if (text == nullptr)
        return;
    const QRect rect = m_view->cardRect(option.rect);
    const QWidget* themed = m_view->window();
    const QColor primary = ThemeColors::primary(themed);
    const QColor onSurface = ThemeColors::onSurface(themed);
    const QColor muted = ThemeColors::withOpacity(onSurface, 0.65);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    CardDelegate::paintCardFace(*painter, option, rect, themed);

    const int left = rect.left() + kFactureCardPadding;
    const int right = rect.right() - kFactureCardPadding;
    QFont font = m_view->font();

    // Status chip at the right of the title: the label in its colour on 12 % of it.
    const QColor chipColor = FactureScreenText::statusColor(text->statut, primary);
    font.setPixelSize(11);
    font.setBold(true);
    QFontMetrics metrics(font);
    const QString& label = text->status;
    // 10 px of room on each side of the label, but at most half the inner width, so the title
    // keeps its share. With 272 px inside, a 60 px label gives an 80 px chip, while a 150 px label
    // is held to 136 and shortened to 124.
    const int chipWidth = std::min(metrics.horizontalAdvance(label) + 20, (right - left) / 2);
    const QRect chip(right - chipWidth + 1, rect.top() + kFactureCardPadding, chipWidth, 22);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ThemeColors::withOpacity(chipColor, 0.12));
    painter->drawRoundedRect(chip, 11, 11);
    painter->setFont(font);
    painter->setPen(chipColor);
    painter->drawText(chip, Qt::AlignCenter, metrics.elidedText(label, Qt::ElideRight, chipWidth - 12));

    const QString& title = text->title;
    font.setPixelSize(15);
    painter->setFont(font);
    painter->setPen(onSurface);
    metrics = QFontMetrics(font);
    const int titleWidth = std::max(0, chip.left() - 8 - left);
    painter->drawText(QRect(left, chip.top(), titleWidth, 22), Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(title, Qt::ElideRight, titleWidth));

    font.setPixelSize(12);
    font.setBold(false);
    painter->setFont(font);
    metrics = QFontMetrics(font);
    const std::pair<LineIcon, const QString*> rows[] = {{LineIcon::person, &text->client},
                                                        {LineIcon::calendar, &text->date}};
    // The send state sits at the right of the date row, in the sync screen's words.
    const QColor sendColor = text->awaitingSend ? kToSendBlue : kSentGreen;
    // The extra 14 px hold the 6 px dot and the gap before the text.
    const int sendWidth = metrics.horizontalAdvance(text->sendState) + 14;
    int y = chip.bottom() + 8;
    for (const auto& [glyph, value] : rows) {
        // Only the date row gives up room for the send state. It is recognised by address, since
        // client and date could hold equal text.
        const int width = right - left - 20 - (value == &text->date ? sendWidth + 8 : 0);
        icon(glyph, muted).paint(painter, QRect(left, y + 2, 14, 14));
        painter->setPen(muted);
        painter->drawText(QRect(left + 20, y, std::max(0, width), 18), Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(*value, Qt::ElideRight, std::max(0, width)));
        y += 20;
    }
    // The loop leaves `y` one step past the last row, so going back 20 finds the date row. The
    // date must therefore stay last in `rows`.
    const int dateY = y - 20;
    painter->setPen(Qt::NoPen);
    painter->setBrush(sendColor);
    painter->drawEllipse(QRect(right - sendWidth + 1, dateY + 6, 6, 6));
    painter->setPen(sendColor);
    painter->drawText(QRect(right - sendWidth + 15, dateY, sendWidth - 14, 18), Qt::AlignVCenter | Qt::AlignLeft,
                      text->sendState);

    const QRect voir = voirRect(rect);
    // Gets the cell, not `rect`: passing the card would apply `cardRect` twice and move the
    // drawing away from the area that takes clicks.
    const QRect share = shareRect(option.rect);
    font.setPixelSize(17);
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(primary);
    metrics = QFontMetrics(font);
    const int amountWidth = std::max(0, share.left() - 8 - left);
    painter->drawText(QRect(left, voir.top(), amountWidth, kButton), Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(text->amount, Qt::ElideRight, amountWidth));

    painter->setPen(Qt::NoPen);
    painter->setBrush(ThemeColors::withOpacity(primary, 0.08));
    painter->drawEllipse(share);
    icon(LineIcon::arrowUp, primary).paint(painter, share.adjusted(8, 8, -8, -8));
    painter->setBrush(ThemeColors::withOpacity(primary, 0.14));
    painter->drawRoundedRect(voir, kButton / 2.0, kButton / 2.0);
    icon(LineIcon::receipt, primary).paint(painter, QRect(voir.left() + 12, voir.center().y() - 8, 16, 16));
    font.setPixelSize(13);
    painter->setFont(font);
    painter->setPen(primary);
    painter->drawText(voir.adjusted(32, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Voir"));
    painter->restore();
}
