/*
 * Shows the form that creates a product or edits a given one, checks it and sends it to
 * ProduitService as a JSON map. The constructor builds the widgets, fills them from m_produit when
 * there is one, then places the fields and refreshes the barcode hint. The texts live in the
 * fields until productMap() validates and normalizes them; the chosen icon lives in m_icon.
 * _submit() saves that map and closes the page with true, while leaving without saving gives no
 * result. _scanCodeBarres() opens the scanner page and writes its result into the form.
 */
#include "pages/catalogue/produit_create_page.h"

#include "core/utils/async_task.h"
#include "core/utils/money.h"
#include "pages/catalogue/produit_barcode_scanner_page.h"
#include "services/produit_service.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/form_page_header.h"
#include "widgets/form_section_card.h"
#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/loader_guard.h"
#include "widgets/responsive_row.h"
#include "widgets/screen_frame.h"
#include "widgets/wrap_layout.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Maps a stored icon name to the nearest drawing of the line icon set, so coffee is drawn as an
// hourglass and print as a receipt. An unknown name gets the box, so an option added to
// iconOptions() needs an entry here to have its own picture.
LineIcon iconPicture(const QString& name)
{
    static const std::map<QString, LineIcon> pictures = {
        {QStringLiteral("box"), LineIcon::box},           {QStringLiteral("tag"), LineIcon::tag},
        {QStringLiteral("bottleWater"), LineIcon::flask}, {QStringLiteral("breadSlice"), LineIcon::storefront},
        {QStringLiteral("coffee"), LineIcon::hourglass},  {QStringLiteral("print"), LineIcon::receipt},
        {QStringLiteral("file"), LineIcon::longReceipt},  {QStringLiteral("cart"), LineIcon::cart},
    };
    const auto found = pictures.find(name);
    return found != pictures.end() ? found->second : LineIcon::box;
}

// An absent value becomes an empty field.
QString produitText(const std::optional<std::string>& value)
{
    return value ? QString::fromStdString(*value) : QString();
}

std::optional<double> parsedAmount(const QString& text)
{
    bool ok = false;
    const double value = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// The names are saved with the product, so renaming one cuts the link to products that already
// carry it; the labels are just shown. Both are read with fromLatin1(), so they should stay plain
// ASCII.
const std::vector<ProduitCreatePage::IconOption>& ProduitCreatePage::iconOptions()
{
    static const std::vector<IconOption> options = {
        {"box", "Produit"}, {"tag", "Service"},       {"bottleWater", "Boisson"}, {"breadSlice", "Pain"},
        {"coffee", "Cafe"}, {"print", "Impression"}, {"file", "Document"},       {"cart", "Vente"},
    };
    return options;
}

std::optional<QString> ProduitCreatePage::_required(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Champ obligatoire");
    return std::nullopt;
}

// Returns the message to show, or nothing when the amount is good. The order matters: a blank text
// is reported as missing, not as invalid, and the sign is tested before the size, so a negative
// amount gets its own message. Zero is accepted.
std::optional<QString> ProduitCreatePage::_amount(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Champ obligatoire");
    const std::optional<double> value = parsedAmount(text);
    if (!value)
        return QStringLiteral("Montant invalide");
    if (*value < 0)
        return QStringLiteral("Le montant ne peut pas etre negatif");
    // Beyond the limit the amount could not be kept to the cent and would sell at 0.
    if (!Money::fromDouble(*value))
        return QStringLiteral("Montant trop eleve");
    return std::nullopt;
}

// Gives amounts one written form with a point and two decimals: "12,5" becomes "12.50" and "3"
// becomes "3.00". Further decimals are rounded. A text that does not read comes back trimmed, but
// productMap() validates the fields first.
QString ProduitCreatePage::normalizedAmount(const QString& text)
{
    const std::optional<double> value = parsedAmount(text);
    return value ? QString::number(*value, 'f', 2) : text.trimmed();
}

// "123 456" becomes "123456". A blank text gives nullopt, which lets productMap() send null
// instead of an empty code.
std::optional<QString> ProduitCreatePage::_normalizeBarcode(const QString& text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QString code = QString(text).remove(spaces).trimmed();
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

// Takes the product to edit, or nullopt for a new one. The steps depend on each other: the
// builders create the fields, the fill needs the fields, and the chips and the hint need the
// filled values.
ProduitCreatePage::ProduitCreatePage(std::optional<Produit> produit, QWidget* parent)
    : QWidget(parent)
    , m_produit(std::move(produit))
{
    setObjectName(QStringLiteral("produitCreatePage"));
    const QString title = isEditing() ? QStringLiteral("Modifier le produit") : QStringLiteral("Nouveau produit");
    auto* content = new QWidget;
    auto* column = columnLayout(content, {6, 6, 6, 6}, 8);
    auto* header = new FormPageHeader(title,
                                      isEditing() ? QStringLiteral("Mettez a jour les informations visibles dans le POS.")
                                                  : QStringLiteral("Creez un article utilisable dans le POS et le stock."),
                                      QString(), QIcon());
    connect(header, &FormPageHeader::backRequested, this, [this] { close(std::nullopt); });
    column->addWidget(header);
    // C++ does not fix which of the two builders runs first, so neither may use widgets made by
    // the other while it builds. The lambdas they connect may, as they run later.
    m_row = new ResponsiveRow(buildInformations(), buildPresentation(), kWideWidth, 8, kPresentationWidth);
    m_row->setObjectName(QStringLiteral("formRow"));
    connect(m_row, &ResponsiveRow::arrangementChanged, this, &ProduitCreatePage::arrange);
    column->addWidget(m_row);
    column->addSpacing(32);
    column->addStretch();
    auto* scroll = framelessScroll(content);

    if (m_produit) {
        m_nom->setText(QString::fromStdString(m_produit->nom()));
        m_code->setText(QString::fromStdString(m_produit->code()));
        m_codeBarres->setText(produitText(m_produit->codeBarres()));
        m_prixVente->setText(QString::fromStdString(m_produit->prixVente()));
        m_prixAchat->setText(produitText(m_produit->prixAchat()));
        m_stockMinimum->setText(QString::fromStdString(m_produit->stockMinimum()));
        m_description->setText(produitText(m_produit->description()));
        m_actif->setChecked(m_produit->actif());
        // A product saved without an icon is shown, and saved again, with the box.
        m_icon = m_produit->icon() ? QString::fromStdString(*m_produit->icon()) : QStringLiteral("box");
    }
    // setChecked() does not emit buttonClicked, so m_icon stays as it is. A name outside
    // iconOptions() checks no chip, yet it is kept and sent back unless the user clicks one.
    for (QAbstractButton* chip : m_icons->buttons())
        chip->setChecked(chip->property("iconName").toString() == m_icon);
    // The name, code and price fields have no place in the grid until arrange() runs. This gives
    // them the narrow one, and later changes of the row move them.
    arrange(false);
    rebuild();

    installScreenFrame(this, scroll, title, QStringLiteral("produits"), true);
}

// Creates the text fields and fixes the grid rows whose layout does not depend on the width:
// barcode, minimum stock and description. arrange() places the others around them.
QWidget* ProduitCreatePage::buildInformations()
{
    auto* card = new FormSectionCard(QStringLiteral("Informations"), QStringLiteral("Informations utiles."));
    m_nom = new FormTextField(QStringLiteral("Nom du produit *"), QString(), LineIcon::box, card);
    m_nom->setObjectName(QStringLiteral("nomField"));
    m_nom->setCheck(&ProduitCreatePage::_required);
    m_code = new FormTextField(QStringLiteral("Code *"), QString(), LineIcon::tag, card);
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setCheck(&ProduitCreatePage::_required);
    m_prixVente = new FormTextField(QStringLiteral("Prix de vente *"), QString(), LineIcon::money, card);
    m_prixVente->setObjectName(QStringLiteral("prixVenteField"));
    m_prixVente->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_prixVente->setCheck(&ProduitCreatePage::_amount);
    m_prixAchat = new FormTextField(QStringLiteral("Prix dachat"), QString(), LineIcon::wallet, card);
    m_prixAchat->setObjectName(QStringLiteral("prixAchatField"));
    m_prixAchat->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Optional, but a typed purchase price must be an amount like the others.
    m_prixAchat->setCheck([](const QString& value) -> std::optional<QString> {
        return value.trimmed().isEmpty() ? std::nullopt : _amount(value);
    });
    m_stockMinimum = new FormTextField(QStringLiteral("Stock minimum"), QString(), LineIcon::warning, card);
    m_stockMinimum->setObjectName(QStringLiteral("stockMinimumField"));
    m_stockMinimum->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_stockMinimum->setCheck(&ProduitCreatePage::_amount);
    // The minimum stock goes through _amount(), which refuses a blank text, so a new product
    // starts with a valid zero. Editing replaces it with the stored value.
    m_stockMinimum->setText(QStringLiteral("0.00"));
    m_description = new FormTextArea(QStringLiteral("Description"), card);
    m_description->setObjectName(QStringLiteral("descriptionField"));
    m_description->edit()->setPlaceholderText(QStringLiteral("Details utiles pour lequipe..."));

    m_fields = new QGridLayout;
    m_fields->setHorizontalSpacing(8);
    m_fields->setVerticalSpacing(8);
    card->content()->addLayout(m_fields);
    QWidget* barcode = buildBarcodeBlock(card);
    barcode->setObjectName(QStringLiteral("barcodeBlock"));
    m_fields->addWidget(barcode, 2, 0, 1, 2);
    m_fields->addWidget(m_stockMinimum, 5, 0, 1, 2);
    m_fields->addWidget(m_description, 6, 0, 1, 2);
    // Submitting one of these fields saves the form, as the submit button does. The barcode field
    // is left out because it has its own handler in buildBarcodeBlock().
    for (FormTextField* field : {m_nom, m_code, m_prixVente, m_prixAchat, m_stockMinimum})
        connect(field, &FormTextField::submitted, this, [this] { launchDetached(_submit()); });
    return card;
}

// Groups the barcode field with two ways to start the same scan, the icon inside the field and the
// button below it. Both run _scanCodeBarres().
QWidget* ProduitCreatePage::buildBarcodeBlock(QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = columnLayout(block, {0, 0, 0, 0}, 6);
    const QColor primary = ThemeColors::primary(this);
    auto* strip = new QFrame(block);
    strip->setObjectName(QStringLiteral("barcodeStrip"));
    strip->setStyleSheet(QStringLiteral("QFrame#barcodeStrip { background: %1; border-radius: 10px; }")
                             .arg(ThemeColors::withOpacity(primary, 0.08).name(QColor::HexArgb)));
    auto* stripRow = new QHBoxLayout(strip);
    auto* drawing = plainLabel(QStringLiteral("|||| |||"), 16, QFont::Bold, primary, strip);
    stripRow->addWidget(drawing);
    auto* explanation = plainLabel(
        QStringLiteral("Scannez le code imprime sur lemballage. Il servira a retrouver vite le produit au POS."), 12,
        QFont::Normal, ThemeColors::onSurface(this), strip);
    explanation->setWordWrap(true);
    stripRow->addWidget(explanation, 1);
    column->addWidget(strip);

    m_codeBarres = new FormTextField(QStringLiteral("Code-barres"), QStringLiteral("Scanner ou saisir le numero"), LineIcon::tag, block);
    m_codeBarres->setObjectName(QStringLiteral("codeBarresField"));
    auto* scan = m_codeBarres->edit()->addAction(lineIcon(LineIcon::pointOfSale, primary), QLineEdit::TrailingPosition);
    scan->setObjectName(QStringLiteral("scanAction"));
    scan->setToolTip(QStringLiteral("Scanner le code-barres"));
    connect(scan, &QAction::triggered, this, [this] { launchDetached(_scanCodeBarres()); });
    auto* clear = m_codeBarres->edit()->addAction(lineIcon(LineIcon::broom, primary), QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("clearBarcodeAction"));
    clear->setToolTip(QStringLiteral("Effacer"));
    // Empties the barcode alone; a product code that a scan filled in stays. The hint has to be
    // refreshed by hand, since changes of the field's text are not connected to rebuild().
    connect(clear, &QAction::triggered, this, [this] {
        m_codeBarres->setText(QString());
        rebuild();
    });
    // Submitting the barcode moves on to the sale price instead of saving, so a code can be
    // entered in the middle of filling the form.
    connect(m_codeBarres, &FormTextField::submitted, this, [this] { m_prixVente->edit()->setFocus(Qt::TabFocusReason); });
    column->addWidget(m_codeBarres);
    m_barcodeHelp = plainLabel(QString(), 12, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7), block);
    m_barcodeHelp->setObjectName(QStringLiteral("barcodeHelp"));
    // The hint repeats the barcode as it stands in the field, so characters such as angle brackets
    // must not be read as rich text.
    m_barcodeHelp->setTextFormat(Qt::PlainText);
    column->addWidget(m_barcodeHelp);
    auto* scanButton = new QPushButton(lineIcon(LineIcon::pointOfSale, primary), QStringLiteral("Scanner le code-barres"), block);
    scanButton->setObjectName(QStringLiteral("scanButton"));
    scanButton->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 12px; color: %1; "
                                             "background: transparent; }")
                                  .arg(primary.name()));
    connect(scanButton, &QPushButton::clicked, this, [this] { launchDetached(_scanCodeBarres()); });
    column->addWidget(scanButton, 0, Qt::AlignLeft);
    return block;
}

// Builds the icon chips, the active switch and the form's buttons. Each chip carries its icon name
// in the "iconName" property, which the click handler and the constructor both read, so the
// property name must match in all three places.
QWidget* ProduitCreatePage::buildPresentation()
{
    auto* card = new FormSectionCard(QStringLiteral("Presentation"),
                                     QStringLiteral("Choisissez une icone et la disponibilite du produit."));
    auto* chips = new QWidget(card);
    auto* wrap = new WrapLayout(6, chips);
    m_icons = new QButtonGroup(this);
    m_icons->setExclusive(true);
    const QColor primary = ThemeColors::primary(this);
    for (const IconOption& option : iconOptions()) {
        const QString name = QString::fromLatin1(option.name);
        auto* chip = new QPushButton(lineIcon(iconPicture(name), primary), QString::fromLatin1(option.label), chips);
        chip->setObjectName(QStringLiteral("iconChip_") + name);
        chip->setProperty("iconName", name);
        chip->setCheckable(true);
        chip->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 4px 10px; "
                                           "background: transparent; } QPushButton:checked { background: %2; border-color: %3; }")
                                .arg(ThemeColors::divider(this).name(), ThemeColors::withOpacity(primary, 0.18).name(QColor::HexArgb), primary.name()));
        m_icons->addButton(chip);
        wrap->addWidget(chip);
    }
    // buttonClicked reports the user's clicks and not setChecked(), so choosing the chip from code
    // does not come through here. The group is exclusive and unchecks the former chip itself.
    connect(m_icons, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* chip) {
        m_icon = chip->property("iconName").toString();
        rebuild();
    });
    card->content()->addWidget(chips);
    m_actif = new QCheckBox(QStringLiteral("Produit actif"), card);
    m_actif->setObjectName(QStringLiteral("activeSwitch"));
    // Checked before toggled is connected: rebuild() reads the barcode field, which may not exist
    // yet while the two builders are running.
    m_actif->setChecked(true);
    connect(m_actif, &QCheckBox::toggled, this, [this] { rebuild(); });
    card->content()->addWidget(m_actif);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* cancel = new AppButton(QStringLiteral("Annuler"), card);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setType(AppButtonType::secondary);
    cancel->setAction([this] { close(std::nullopt); });
    auto* submit = new AppButton(isEditing() ? QStringLiteral("Enregistrer") : QStringLiteral("Creer"), card);
    submit->setObjectName(QStringLiteral("submitButton"));
    submit->setAction([this] { launchDetached(_submit()); });
    buttons->addWidget(cancel);
    buttons->addWidget(submit);
    card->content()->addLayout(buttons);
    return card;
}

// Wide puts name and code side by side in row 0 and the two prices in row 3, one column each.
// Narrow gives each of the four both columns and a row of its own: 0, 1, 3 and 4. Row 2 stays with
// the barcode in both cases, so the rows set in buildInformations() need no change.
void ProduitCreatePage::arrange(bool wide)
{
    // The fields leave their old cells before they get new ones. On the first call they are not in
    // the grid yet, and removing them has no effect.
    for (QWidget* field : {static_cast<QWidget*>(m_nom), static_cast<QWidget*>(m_code), static_cast<QWidget*>(m_prixVente),
                           static_cast<QWidget*>(m_prixAchat)})
        m_fields->removeWidget(field);
    // Rows 0-1: name and code; 2: barcode; 3-4: prices; 5: minimum; 6: description.
    // Top-aligned, so that a message under one field of a row does not move the other.
    m_fields->addWidget(m_nom, 0, 0, 1, wide ? 1 : 2, Qt::AlignTop);
    m_fields->addWidget(m_code, wide ? 0 : 1, wide ? 1 : 0, 1, wide ? 1 : 2, Qt::AlignTop);
    m_fields->addWidget(m_prixVente, 3, 0, 1, wide ? 1 : 2, Qt::AlignTop);
    m_fields->addWidget(m_prixAchat, wide ? 3 : 4, wide ? 1 : 0, 1, wide ? 1 : 2, Qt::AlignTop);
}

// Refreshes the barcode hint, the one text here that follows the form's state. Code that sets the
// barcode has to call it afterwards.
void ProduitCreatePage::rebuild()
{
    const QString barcode = m_codeBarres->text().trimmed();
    m_barcodeHelp->setText(barcode.isEmpty() ? QStringLiteral("Vous pouvez aussi saisir le code manuellement.")
                                             : QStringLiteral("Code detecte : ") + barcode);
}

// Closes with true after a save, or with an invalid QVariant for nullopt, which tells the opener
// that nothing was saved. It does nothing unless this page is on top, because the pop would
// otherwise hit another page.
void ProduitCreatePage::close(std::optional<bool> result)
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr || stack->currentPage() != this)
        return;
    stack->maybePop(result ? QVariant(*result) : QVariant());
}

// Opens the scanner above this page and waits for its result. Leaving the scanner by the back
// button gives an empty result, and the form stays untouched.
QCoro::Task<> ProduitCreatePage::_scanCodeBarres()
{
    QPointer<ProduitCreatePage> self(this);
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr)
        co_return;
    const QVariant result = co_await stack->push(new ProduitBarcodeScannerPage, QStringLiteral("ProduitBarcodeScannerPage"));
    // self is tested first, because the form may have been deleted during the wait and the lines
    // below use its fields.
    if (!self || result.toString().trimmed().isEmpty())
        co_return;
    const std::optional<QString> code = _normalizeBarcode(result.toString());
    if (!code)
        co_return;
    m_codeBarres->setText(*code);
    // The scanned code also serves as product code when none was typed; a code already there is
    // never overwritten. With an empty code field, scanning 123456 fills both fields with it.
    if (m_code->text().trimmed().isEmpty())
        m_code->setText(*code);
    rebuild();
    AppFeedbackService::instance().showToast(this, QStringLiteral("Code-barres scanne : ") + *code, FeedbackType::success);
}

// Returns the map to send, or nullopt when a field is refused. Amounts travel as strings with two
// decimals, so the server gets "12.50" and not a floating-point number.
std::optional<Json> ProduitCreatePage::productMap()
{
    bool valid = true;
    // validate() stands left of && so that it runs for each field even after one has failed. The
    // other way round, the first bad field would keep the later ones from being checked.
    for (FormTextField* field : {m_nom, m_code, m_prixVente, m_prixAchat, m_stockMinimum})
        valid = field->validate() && valid;
    if (!valid)
        return std::nullopt;
    const auto trimmed = [](const QString& value) { return value.trimmed().toStdString(); };
    Json map = Json::object();
    map["code"] = trimmed(m_code->text());
    // The key is present in both cases, so an emptied barcode is sent as null rather than left out
    // of the map.
    if (const std::optional<QString> barcode = _normalizeBarcode(m_codeBarres->text()))
        map["code_barres"] = barcode->toStdString();
    else
        map["code_barres"] = nullptr;
    map["nom"] = trimmed(m_nom->text());
    map["description"] = trimmed(m_description->text());
    map["prix_vente"] = normalizedAmount(m_prixVente->text()).toStdString();
    const QString prixAchat = m_prixAchat->text().trimmed();
    // An empty purchase price stays an empty string and does not become "0.00", which keeps "not
    // given" apart from a price of zero.
    map["prix_achat"] = prixAchat.isEmpty() ? std::string() : normalizedAmount(prixAchat).toStdString();
    map["stock_minimum"] = normalizedAmount(m_stockMinimum->text()).toStdString();
    map["actif"] = m_actif->isChecked();
    map["icon"] = m_icon.toStdString();
    return map;
}

// The buttons and fields launch this detached, with nobody waiting for its result, so the outcome
// is reported to the user from here. An invalid form ends it before the loader appears or the
// service is called.
QCoro::Task<> ProduitCreatePage::_submit()
{
    const std::optional<Json> map = productMap();
    if (!map)
        co_return;
    QPointer<ProduitCreatePage> self(this);
    const bool editing = isEditing();
    // Zero stands for a product that does not exist yet, as ids below 1 take the create path. The
    // id, the mode and the map are locals of the coroutine, so they do not depend on the page
    // during the wait.
    const qint64 id = m_produit ? m_produit->id() : 0;
    LoaderGuard loader(this, editing ? QStringLiteral("Mise a jour du produit...") : QStringLiteral("Creation du produit..."));
    std::optional<Produit> saved;
    try {
        // The temporary service lives until its whole co_await expression is done. Storing the
        // task and awaiting it in a later statement would destroy the service before the work has
        // finished.
        if (id < 1)
            saved = co_await ProduitService().createProduit(*map);
        else
            saved = co_await ProduitService().updateProduit(id, *map);
    } catch (const std::exception& error) { // shown to the user
        // Released before self is tested, here and on the normal path, so the loader does not
        // depend on the page still being there.
        loader.release();
        if (self)
            AppFeedbackService::instance().showError(self, error);
        co_return;
    }
    loader.release();
    // The product may already be saved at this point; without the page there is just nobody left
    // to tell.
    if (!self)
        co_return;
    // The service can end without an error and without a product. The form then stays open with
    // its texts, so the user can try again.
    if (!saved) {
        AppFeedbackService::instance().showToast(this,
                                                 editing ? QStringLiteral("Modification non disponible pour le moment")
                                                         : QStringLiteral("Impossible de creer le produit"),
                                                 FeedbackType::warning);
        co_return;
    }
    // Shown before close(), while this page is still the current one and can serve as the
    // message's widget.
    AppFeedbackService::instance().showSuccess(this, editing ? QStringLiteral("Produit mis a jour") : QStringLiteral("Produit cree"));
    close(true);
}
