/*
 * Builds the form for one stock movement and reports what the user does through signals, keeping
 * no chosen product or date of its own beyond what the widgets show. The texts passed in decide
 * the wording, colour and button style, so one class serves both kinds of card. The product box
 * and the uuid list are filled together and share their row numbers, which is how a chosen row
 * becomes a uuid and a uuid becomes a row again. The screen answers the signals by calling the
 * setters and reading the field texts.
 */
#include "pages/catalogue/stock_movement_card.h"

#include "ui/theme_colors.h"
#include "widgets/enter_key_click.h"
#include "widgets/form_text_field.h"
#include "widgets/label_factory.h"
#include "widgets/tiered_grid.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Two fields side by side from 560 wide, else one above the other.
TieredGrid* fieldPair(FormTextField* first, FormTextField* second, QWidget* parent)
{
    auto* pair = new TieredGrid({{StockMovementCard::kPairedFieldsWidth, 2}}, 10, parent);
    pair->addWidget(first);
    pair->addWidget(second);
    return pair;
}

QString productText(const Produit& product)
{
    // Trimmed only to test for emptiness: a code of spaces counts as none and the name stands
    // alone, while a real code is appended as stored.
    const QString code = QString::fromStdString(product.code()).trimmed();
    const QString name = QString::fromStdString(product.nom());
    return code.isEmpty() ? name : name + QStringLiteral("  ") + QString::fromStdString(product.code());
}

} // namespace

StockMovementCard::StockMovementCard(Texts texts, QWidget* parent)
    : RoundedPanel(parent)
{
    // The prefix keeps the object names of the two cards apart, for example "entreeCard" and
    // "ajustementCard".
    setObjectName(texts.name + QStringLiteral("Card"));
    setRadius(18);
    setColors(ThemeColors::card(this), ThemeColors::divider(this));
    const QColor onSurface = ThemeColors::onSurface(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(RoundedPanel::tile(iconLabel(lineIcon(texts.icon, texts.color), 22, texts.color, this), 42, 12,
                                          ThemeColors::withOpacity(texts.color, 0.12), this),
                       0, Qt::AlignTop);
    heading->addLayout(titleBlock(texts.title, 16, texts.subtitle, 0.65, 2, this), 1);
    column->addLayout(heading);
    column->addSpacing(8);

    auto* productColumn = new QVBoxLayout;
    productColumn->setSpacing(4);
    productColumn->addWidget(
        plainLabel(QStringLiteral("Produit"), 12, QFont::DemiBold, ThemeColors::withOpacity(onSurface, 0.75), this));
    m_product = new QComboBox(this);
    m_product->setObjectName(texts.name + QStringLiteral("ProductField"));
    m_product->setMinimumHeight(36);
    // Takes the width hint from 12 characters instead of the longest entry, so a long product name
    // does not force the card wider.
    m_product->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_product->setMinimumContentsLength(12);
    m_product->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_product->setPlaceholderText(QStringLiteral("Produit"));
    // activated fires only on a choice by the user, not when the index is set in code, so
    // showProduct does not echo back as a choice. The uuid is sent instead of the row, so
    // receivers do not depend on the order of the list.
    connect(m_product, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < m_uuids.size())
            emit productChosen(m_uuids[static_cast<std::size_t>(index)]);
    });
    productColumn->addWidget(m_product);
    column->addLayout(productColumn);

    m_quantity = new FormTextField(texts.quantityLabel, QString(), LineIcon::box, this);
    m_quantity->setObjectName(texts.name + QStringLiteral("QuantityField"));
    // Digits with "," or "." as the decimal mark, no sign; the screen reads the text itself.
    m_quantity->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_date = new FormTextField(QStringLiteral("Date"), QStringLiteral("Aujourdhui"), LineIcon::calendar, this);
    m_date->setObjectName(texts.name + QStringLiteral("DateField"));
    m_date->edit()->setReadOnly(true);
    // The filter sits on the inner line edit because that is the widget that receives the clicks
    // and keys.
    m_date->edit()->installEventFilter(this);
    column->addWidget(fieldPair(m_quantity, m_date, this));

    m_reference = new FormTextField(QStringLiteral("Reference"), texts.referenceHint, LineIcon::receipt, this);
    m_reference->setObjectName(texts.name + QStringLiteral("ReferenceField"));
    m_motif = new FormTextField(QStringLiteral("Motif"), texts.motifHint, LineIcon::tag, this);
    m_motif->setObjectName(texts.name + QStringLiteral("MotifField"));
    column->addWidget(fieldPair(m_reference, m_motif, this));
    column->addSpacing(6);

    // The icon is white on a filled button, to match its white text, and takes the card's colour
    // otherwise.
    m_submit = new QPushButton(lineIcon(texts.buttonIcon, texts.filledButton ? Qt::white : texts.color),
                               texts.buttonText, this);
    m_submit->setObjectName(texts.name + QStringLiteral("SubmitButton"));
    m_submit->setMinimumHeight(40);
    m_submit->setCursor(Qt::PointingHandCursor);
    // The translucent colours are written as HexArgb because the default name() drops the alpha
    // and would make them opaque. In the outlined style %2 serves as both text and border colour,
    // and arg() replaces both places at once.
    m_submit->setStyleSheet(
        texts.filledButton
            ? QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; "
                             "font-weight: bold; } QPushButton:disabled { background: %2; }")
                  .arg(texts.color.name(), ThemeColors::withOpacity(onSurface, 0.2).name(QColor::HexArgb))
            : QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %2; border-radius: 10px; "
                             "font-weight: bold; } QPushButton:disabled { color: %3; border-color: %3; }")
                  .arg(ThemeColors::withOpacity(texts.color, 0.08).name(QColor::HexArgb), texts.color.name(),
                       ThemeColors::withOpacity(onSurface, 0.35).name(QColor::HexArgb)));
    clickOnEnter(m_submit);
    connect(m_submit, &QPushButton::clicked, this, &StockMovementCard::submitRequested);
    // Enter in a text field submits the card as the button does.
    for (FormTextField* field : {m_quantity, m_reference, m_motif})
        connect(field, &FormTextField::submitted, this, &StockMovementCard::submitRequested);
    connect(m_date, &FormTextField::submitted, this, &StockMovementCard::dateRequested);
    column->addWidget(m_submit);
    // Starts the card with no products, so the box and button are disabled until some arrive. It
    // has to come after both widgets are created, since setProducts uses them.
    setProducts({});
}

// Rebuilds the box's entries and the uuid list in the same order, so row 2 of the box is always
// m_uuids[2]. The earlier choice is dropped; the caller has to call showProduct afterwards to
// bring it back.
void StockMovementCard::setProducts(const std::vector<Produit>& products)
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(products.size()));
    m_uuids.clear();
    m_uuids.reserve(products.size());
    for (const Produit& product : products) {
        texts << productText(product);
        m_uuids.push_back(QString::fromStdString(product.produitUuid()));
    }
    // Keeps the clearing and refilling from sending index changes to listeners while the entries
    // are only partly replaced.
    const QSignalBlocker blocker(m_product);
    m_product->clear();
    m_product->addItems(texts);
    // No product is preselected: at -1 the box shows its placeholder, and the user has to choose.
    m_product->setCurrentIndex(-1);
    m_product->setEnabled(!products.empty());
    m_submit->setEnabled(!products.empty());
}

// Looks the uuid up in m_uuids: with a, b and c offered, b gives row 1. No uuid, or one not
// offered, leaves -1 and so an empty choice. If a uuid occurs twice, the first row wins.
void StockMovementCard::showProduct(const std::optional<QString>& uuid)
{
    int index = -1;
    if (uuid) {
        const auto found = std::find(m_uuids.begin(), m_uuids.end(), *uuid);
        if (found != m_uuids.end())
            index = static_cast<int>(found - m_uuids.begin());
    }
    const QSignalBlocker blocker(m_product);
    m_product->setCurrentIndex(index);
}

void StockMovementCard::setDateText(const QString& text)
{
    m_date->setText(text);
}

// The product choice is left as it is; showProduct changes that separately.
void StockMovementCard::clearFields()
{
    for (FormTextField* field : {m_quantity, m_date, m_reference, m_motif})
        field->setText(QString());
}

QString StockMovementCard::quantityText() const
{
    return m_quantity->text();
}

QString StockMovementCard::referenceText() const
{
    return m_reference->text();
}

QString StockMovementCard::motifText() const
{
    return m_motif->text();
}

// Turns a left click or Space on the date edit into dateRequested and returns true, so the edit
// does not handle that event itself. Other events, and those of other watched objects, go on to
// the base class. Enter does not pass through here: it arrives by the field's submitted signal,
// connected in the constructor.
bool StockMovementCard::eventFilter(QObject* watched, QEvent* event)
{
    // The date field is read-only: a click, or Space on it, opens the pickers.
    if (watched == m_date->edit()) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            emit dateRequested();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
            emit dateRequested();
            return true;
        }
    }
    return RoundedPanel::eventFilter(watched, event);
}
