/*
 * Collects a new expense and hands it as one NewDepense to the create function given by the
 * caller. The constructor builds the fields from the categories and registers it receives,
 * checkFields tests the amount and the reason, and write translates the widgets' state into the
 * record. The choice boxes hold only names, so write finds the chosen record again by its row; the
 * stored vectors must therefore keep the order in which the boxes were filled.
 */
#include "pages/expenses/depense_dialog.h"

#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/date_picker.h"
#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A choice of records by name with the "none" entry first; the first offered
// record is preselected.
template <typename Record>
QComboBox* recordChoice(const QString& objectName, const QString& noneText, const std::vector<Record>& records)
{
    // Row 0 is the "none" entry, so record i sits at row i + 1; write subtracts one to get back.
    auto* choice = new QComboBox;
    choice->setObjectName(objectName);
    choice->addItem(noneText);
    for (const Record& record : records)
        choice->addItem(QString::fromStdString(record.nom));
    // Without records row 0 is the only one, so it is selected instead of row 1.
    choice->setCurrentIndex(records.empty() ? 0 : 1);
    return choice;
}

// A tinted line: an icon, a bold title and a text under it; `trailing` at the right when given.
RoundedPanel* infoLine(LineIcon icon, const QString& title, QLabel* text, QWidget* trailing)
{
    auto* panel = new RoundedPanel;
    const QColor primary = ThemeColors::primary(panel);
    panel->setColors(ThemeColors::withOpacity(primary, 0.07), ThemeColors::withOpacity(primary, 0.2));
    auto* row = rowLayout(panel, {12, 10, 12, 10}, 10);
    row->addWidget(iconLabel(lineIcon(icon, primary), 20, primary, panel), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(title, 13, QFont::Bold, ThemeColors::onSurface(panel), panel));
    // Wrapping lets a long text use several lines within the width left by the icon and the
    // trailing widget.
    text->setWordWrap(true);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    if (trailing != nullptr)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    return panel;
}

} // namespace

DepenseDialog::DepenseDialog(std::vector<DepenseCategorie> categories, std::vector<Caisse> caisses, Create create,
                             QWidget* parent)
    : RecordDialog(QStringLiteral("Nouvelle depense"), parent)
    , m_categories(std::move(categories))
    , m_caisses(std::move(caisses))
    , m_create(std::move(create))
    , m_date(Clock::instance().now().toLocalTime())
{
    // From here on the members must be used, since the parameters of the same content have been
    // moved from.
    setObjectName(QStringLiteral("depenseDialog"));
    m_reference = new FormTextField(QStringLiteral("Reference"), QString(), LineIcon::receipt);
    m_reference->setObjectName(QStringLiteral("referenceField"));
    fields()->addWidget(m_reference);

    m_categorie = recordChoice(QStringLiteral("categorieChoice"), QStringLiteral("Sans categorie"), m_categories);
    addLabelled(QStringLiteral("Categorie depense"), m_categorie);
    m_caisse = recordChoice(QStringLiteral("caisseChoice"), QStringLiteral("Aucune caisse"), m_caisses);
    addLabelled(QStringLiteral("Caisse"), m_caisse);

    // The field receives the address of m_montant, and write later reads the amount from that
    // member rather than from the widget.
    m_amount = amountField(&m_montant, [] { return false; });
    fields()->addWidget(m_amount);
    m_motif = new FormTextArea(QStringLiteral("Motif / justification"));
    m_motif->setObjectName(QStringLiteral("motifField"));
    // The reason has a required check; reference, beneficiary and supporting document have none
    // and may be sent empty.
    m_motif->setCheck(FormField::required(QStringLiteral("Motif obligatoire")));
    fields()->addWidget(m_motif);
    m_beneficiaire = new FormTextField(QStringLiteral("Beneficiaire / fournisseur"), QString(), LineIcon::person);
    m_beneficiaire->setObjectName(QStringLiteral("beneficiaireField"));
    fields()->addWidget(m_beneficiaire);
    m_justificatif = new FormTextField(QStringLiteral("Justificatif / piece jointe"), QString(), LineIcon::longReceipt);
    m_justificatif->setObjectName(QStringLiteral("justificatifField"));
    fields()->addWidget(m_justificatif);

    const QColor muted = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7);
    QWidget* notice = infoLine(LineIcon::shield, QStringLiteral("Statut"),
                               plainLabel(QString::fromLatin1(kStatusNotice), 12, QFont::Normal, muted, nullptr), nullptr);
    notice->setObjectName(QStringLiteral("statusNotice"));
    fields()->addWidget(notice);
    m_dateText = plainLabel(dateString(m_date.date()), 12, QFont::Normal, muted, nullptr);
    m_dateText->setObjectName(QStringLiteral("dateText"));
    m_dateButton = new QPushButton(lineIcon(LineIcon::calendar, ThemeColors::primary(this)), QString());
    m_dateButton->setObjectName(QStringLiteral("dateButton"));
    m_dateButton->setToolTip(QStringLiteral("Choisir la date"));
    // Otherwise Enter in a text field of the dialog could press this button and open the date
    // picker.
    m_dateButton->setAutoDefault(false);
    // A click handler cannot await, so the picker coroutine runs detached.
    connect(m_dateButton, &QPushButton::clicked, this, [this] { launchDetached(pickDate()); });
    fields()->addWidget(infoLine(LineIcon::calendar, QStringLiteral("Date de depense"), m_dateText, m_dateButton));
    fields()->addStretch(1);
    m_reference->edit()->setFocus();
}

// Pads month and day to two digits, so 7 March 2024 gives "2024-03-07" whatever the user's locale.
QString DepenseDialog::dateString(const QDate& date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// The earliest day the picker offers.
QDate DepenseDialog::firstDate()
{
    return QDate(2020, 1, 1);
}

// Converts to local time before taking the date, as the UTC day can differ near midnight. It adds
// 365 days, not a calendar year: from 1 March 2023 the limit is 29 February 2024.
QDate DepenseDialog::lastDate(const QDateTime& now)
{
    return now.toLocalTime().addDays(365).date();
}

QCoro::Task<> DepenseDialog::pickDate()
{
    // The dialog can be destroyed while the picker is open. The guarded pointer then becomes null,
    // and it has to be tested before any member is used after the wait.
    QPointer<DepenseDialog> self(this);
    const std::optional<QDate> picked =
        co_await DatePicker::pick(this, m_date.date(), firstDate(), lastDate(Clock::instance().now()));
    if (!self || !picked)
        co_return;
    // Replaces the day and keeps the time. When nothing was picked this is not reached, so the
    // date and its label stay in step.
    m_date.setDate(*picked);
    m_dateText->setText(dateString(*picked));
}

bool DepenseDialog::checkFields()
{
    // Every field shows its message at once, not only the first failing one.
    const bool amountValid = m_amount->validate();
    // Runs even if the amount has failed; joining the two calls with && would skip it.
    const bool motifValid = m_motif->validate();
    return amountValid && motifValid;
}

QCoro::Task<> DepenseDialog::write()
{
    DepenseService::NewDepense fields;
    fields.beneficiaire = m_beneficiaire->text().trimmed();
    // Row 0 gives -1 and is skipped, leaving the register fields at their defaults; row 1 gives
    // index 0, the first register.
    if (const int index = m_caisse->currentIndex() - 1; index >= 0) {
        const Caisse& caisse = m_caisses.at(std::size_t(index));
        fields.caisseId = caisse.id;
        fields.caisseNom = QString::fromStdString(caisse.nom);
        // A register without a uuid is sent with an empty text.
        fields.caisseUuid = QString::fromStdString(caisse.caisseUuid.value_or(std::string()));
    }
    // Same row shift as for the register: "Sans categorie" leaves all category fields untouched.
    if (const int index = m_categorie->currentIndex() - 1; index >= 0) {
        const DepenseCategorie& categorie = m_categories.at(std::size_t(index));
        fields.categorieNom = QString::fromStdString(categorie.nom);
        fields.categorieId = categorie.id;
        // The uuid is dereferenced only after hasUuid confirms it; otherwise the category is
        // identified by its id and name.
        if (categorie.hasUuid())
            fields.categorieUuid = QString::fromStdString(*categorie.depenseCategorieUuid);
    }
    // Only the day is sent; the time held in m_date is dropped.
    fields.dateDepense = dateString(m_date.date());
    fields.montant = m_montant;
    fields.motif = m_motif->text().trimmed();
    fields.pieceJustificative = m_justificatif->text().trimmed();
    fields.reference = m_reference->text().trimmed();
    // An exception from the create function passes through this await to whoever awaits write.
    co_await m_create(std::move(fields));
}
