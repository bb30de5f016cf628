#include "pages/cash/mouvements_caisse_page.h"

#include "core/utils/async_task.h"
#include "core/utils/money.h"
#include "services/caisse_service.h"
#include "services/mouvement_caisse_service.h"
#include "ui/app_feedback_service.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/empty_state_card.h"
#include "widgets/initial_loader.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
#include "widgets/metric_chip.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/responsive_row.h"
#include "widgets/screen_frame.h"
#include "widgets/status_pill.h"
#include "widgets/sync_badge.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

namespace {

const QColor kExitColor(0xC6, 0x28, 0x28);
constexpr std::chrono::milliseconds kNoCaisseDuration{4000};

// Stored amounts have at most two decimals: those read exactly as cents here,
// as Money::parse reads them, without its pattern match per movement (the
// header sums a hundred thousand of them). Anything else goes to Money::parse.
std::optional<Money> plainCents(const std::string& text)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++i;
    std::int64_t cents = 0;
    int digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits)
        cents = cents * 10 + (text[i] - '0');
    if (digits == 0 || digits > 13)
        return std::nullopt;
    int decimals = 0;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && decimals < 3; ++i, ++decimals)
            cents = cents * 10 + (text[i] - '0');
        if (decimals > 2)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    for (; decimals < 2; ++decimals)
        cents *= 10;
    return Money::fromCents(negative ? -cents : cents);
}

Money mouvementAmount(const MouvementCaisse& mouvement)
{
    if (const std::optional<Money> plain = plainCents(mouvement.montant))
        return *plain;
    return Money::parse(mouvement.montant).value_or(Money());
}

// The exit rule of MouvementCaisse::isSortie without a QString per movement for
// plain ASCII types, which every type written by this system is.
bool isExit(const MouvementCaisse& mouvement)
{
    const std::string& type = mouvement.type;
    if (!std::all_of(type.begin(), type.end(), [](unsigned char c) { return c < 0x80; }))
        return mouvement.isSortie();
    const auto same = [&type](std::string_view upper) {
        return type.size() == upper.size()
            && std::equal(type.begin(), type.end(), upper.begin(),
                          [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    };
    return same("SORTIE") || same("DECAISSEMENT_DEPENSE") || same("FERMETURE");
}

} // namespace

MouvementsCaissePage::Sources MouvementsCaissePage::Sources::defaults()
{
    Sources s;
    s.caissesLocal = []() -> QCoro::Task<std::vector<Caisse>> { co_return co_await CaisseService().fetchCaissesLocalFirst(); };
    s.caisses = []() -> QCoro::Task<std::vector<Caisse>> { co_return co_await CaisseService().fetchCaisses(); };
    s.mouvementsLocal = []() -> QCoro::Task<std::vector<MouvementCaisse>> {
        co_return co_await MouvementCaisseService().fetchMouvementsLocalFirst();
    };
    s.mouvements = []() -> QCoro::Task<std::vector<MouvementCaisse>> {
        co_return co_await MouvementCaisseService().fetchMouvements();
    };
    s.create = [](MouvementDialog::NewMouvement m) -> QCoro::Task<MouvementCaisse> {
        co_return co_await MouvementCaisseService().createMouvement(m.caisseId, m.caisseNom, m.caisseUuid, m.libelle,
                                                                    m.montant, m.motif, m.observation, m.reference,
                                                                    m.type);
    };
    return s;
}

MouvementsCaissePage::MouvementsCaissePage(QWidget* parent)
    : MouvementsCaissePage(Sources::defaults(), parent)
{
}

MouvementsCaissePage::MouvementsCaissePage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("mouvementsCaissePage"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("mouvementsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(12);
    column->addWidget(buildHeader());
    auto* grid = new CardGridView({}, 142);
    m_body = new ListScreenBody(new InitialLoader(QStringLiteral("Chargement des mouvements...")), grid, content);
    connect(m_body->messageCard(), &EmptyStateCard::actionTriggered, this, [this] { launchDetached(load()); });
    column->addWidget(m_body, 1);
    column->addSpacing(32);
    installScreenFrame(this, content, QStringLiteral("Mouvements de caisse"), QStringLiteral("mouvements-caisse"), true);

    auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] {
        if (!m_refreshing)
            launchDetached(load());
    });
    showLists();
    refresh();
    QTimer::singleShot(0, this, [this] { launchDetached(openFast()); });
}

MouvementsCaissePage::~MouvementsCaissePage() = default;

QWidget* MouvementsCaissePage::buildHeader()
{
    auto* header = new ListScreenHeader(QStringLiteral("Mouvements de caisse"),
                                        QStringLiteral("Entrees, sorties, depenses, ouvertures et ajustements."),
                                        kHeaderRowWidth);
    header->statusPill()->hide();
    m_headerRow = header->row();
    m_entrees = new MetricChip(QStringLiteral("Entrees"), QStringLiteral("0.00 FC"), header);
    m_entrees->setObjectName(QStringLiteral("entreesChip"));
    m_sorties = new MetricChip(QStringLiteral("Sorties"), QStringLiteral("0.00 FC"), header);
    m_sorties->setObjectName(QStringLiteral("sortiesChip"));
    m_syncBadge = new SyncBadge(header);
    m_refreshButton = new AppButton(QStringLiteral("Actualiser"), header);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setType(AppButtonType::secondary);
    m_refreshButton->setAction([this] { launchDetached(load()); });
    auto* createButton = new AppButton(QStringLiteral("Nouveau mouvement"), header);
    createButton->setObjectName(QStringLiteral("createButton"));
    createButton->setAction([this] { launchDetached(openCreateDialog()); });
    m_entrees->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_sorties->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (QWidget* action : {static_cast<QWidget*>(m_entrees), static_cast<QWidget*>(m_sorties),
                            static_cast<QWidget*>(m_syncBadge), static_cast<QWidget*>(m_refreshButton),
                            static_cast<QWidget*>(createButton)})
        header->actions()->addWidget(action);
    return header;
}

double MouvementsCaissePage::amount(const MouvementCaisse& mouvement)
{
    return mouvementAmount(mouvement).toDouble();
}

MouvementsCaissePage::CaisseNames::CaisseNames(const std::vector<Caisse>& caisses)
    : m_caisses(&caisses)
{
    // The first register of a key wins: try_emplace keeps the earlier one.
    for (std::size_t i = 0; i < caisses.size(); ++i) {
        const std::string uuid = ListText::trimmedLower(caisses[i].caisseUuid.value_or(std::string()));
        if (!uuid.empty())
            m_byUuid.try_emplace(uuid, i);
        m_byId.try_emplace(caisses[i].id, i);
    }
}

QString MouvementsCaissePage::CaisseNames::labelOf(const MouvementCaisse& mouvement) const
{
    std::size_t best = m_caisses->size();
    const std::string uuid = ListText::trimmedLower(mouvement.caisseUuid.value_or(std::string()));
    if (!uuid.empty()) {
        if (const auto it = m_byUuid.find(uuid); it != m_byUuid.end())
            best = it->second;
    }
    if (mouvement.caisseId && *mouvement.caisseId > 0) {
        if (const auto it = m_byId.find(*mouvement.caisseId); it != m_byId.end())
            best = std::min(best, it->second);
    }
    if (best == m_caisses->size())
        return QStringLiteral("Caisse");
    return QString::fromStdString((*m_caisses)[best].nom);
}

MouvementsCaissePage::Sums MouvementsCaissePage::sums(const std::vector<MouvementCaisse>& mouvements)
{
    Money entrees;
    Money sorties;
    for (const MouvementCaisse& mouvement : mouvements)
        (isExit(mouvement) ? sorties : entrees) += mouvementAmount(mouvement);
    return {QString::fromStdString(entrees.toText()), QString::fromStdString(sorties.toText())};
}

QCoro::Task<> MouvementsCaissePage::openFast()
{
    QPointer<MouvementsCaissePage> self(this);
    m_loading = m_mouvements.empty();
    m_refreshing = !m_mouvements.empty();
    m_error.reset();
    refresh();
    // A failure here is silent: the refresh that follows reports its own.
    try {
        std::vector<Caisse> caisses = co_await m_sources.caissesLocal();
        if (!self)
            co_return;
        std::vector<MouvementCaisse> mouvements = co_await m_sources.mouvementsLocal();
        if (!self)
            co_return;
        if (!caisses.empty() || !mouvements.empty()) {
            if (!caisses.empty())
                m_caisses = std::move(caisses);
            if (!mouvements.empty())
                m_mouvements = std::move(mouvements);
            showLists();
            m_loading = false;
            m_refreshing = true;
            m_error.reset();
            refresh();
        }
    } catch (const std::exception&) {
        if (!self)
            co_return;
    }
    co_await load();
}

QCoro::Task<> MouvementsCaissePage::load()
{
    QPointer<MouvementsCaissePage> self(this);
    const bool shown = !m_mouvements.empty() || !m_caisses.empty();
    m_loading = !shown;
    m_refreshing = shown;
    if (!shown)
        m_error.reset();
    refresh();
    try {
        std::vector<Caisse> caisses = co_await m_sources.caisses();
        if (!self)
            co_return;
        std::vector<MouvementCaisse> mouvements = co_await m_sources.mouvements();
        if (!self)
            co_return;
        m_caisses = std::move(caisses);
        m_mouvements = std::move(mouvements);
        m_error.reset();
        showLists();
    } catch (const std::exception&) {
        if (!self)
            co_return;
        if (m_mouvements.empty())
            m_error = QString::fromLatin1(kLoadError);
    }
    m_loading = false;
    m_refreshing = false;
    refresh();
    emit loadFinished();
}

QCoro::Task<> MouvementsCaissePage::openCreateDialog()
{
    if (m_caisses.empty()) {
        FeedbackCardOptions options;
        options.duration = kNoCaisseDuration;
        AppFeedbackService::instance().showToast(this, QString::fromLatin1(kNoCaisse), FeedbackType::warning, options);
        co_return;
    }
    QPointer<MouvementsCaissePage> self(this);
    auto* dialog = new MouvementDialog(m_caisses, m_sources.create, this);
    const std::optional<bool> saved = co_await dialog->run();
    if (!self)
        co_return;
    if (saved == true)
        co_await load();
}

void MouvementsCaissePage::refresh()
{
    m_syncBadge->setVisible(m_refreshing && !m_mouvements.empty());
    m_refreshButton->setEnabled(!m_refreshing);

    const ListScreenBody::State state = ListScreenBody::resolve({.loading = m_loading,
                                                                 .hasRecords = !m_mouvements.empty(),
                                                                 .hasError = m_error.has_value(),
                                                                 .hasFilteredRecords = !m_mouvements.empty()});
    EmptyStateCard* card = m_body->messageCard();
    const QColor primary = ThemeColors::primary(this);
    if (state == ListScreenBody::State::error)
        card->setContent(lineIcon(LineIcon::wallet, primary), QString(), *m_error, QStringLiteral("Reessayer"));
    else if (state == ListScreenBody::State::empty)
        card->setContent(lineIcon(LineIcon::wallet, primary), QString(), QString::fromLatin1(kEmpty), QString());
    m_body->setState(state);
}

void MouvementsCaissePage::showLists()
{
    const Sums totals = sums(m_mouvements);
    m_entrees->setValue(totals.entrees + QStringLiteral(" FC"));
    m_sorties->setValue(totals.sorties + QStringLiteral(" FC"));
    m_names = std::make_unique<CaisseNames>(m_caisses);
    // Cards are built as they are painted: the list may hold a hundred thousand movements.
    m_body->grid()->cards()->setCardSource(int(m_mouvements.size()), [this](int row) {
        return cardOf(m_mouvements[std::size_t(row)]);
    });
}

CardData MouvementsCaissePage::cardOf(const MouvementCaisse& mouvement) const
{
    const bool sortie = isExit(mouvement);
    const Money value = mouvementAmount(mouvement);
    CardData card;
    card.icon = sortie ? LineIcon::arrowDown : LineIcon::arrowUp;
    card.title = QString::fromStdString(mouvement.title());
    card.subtitle = m_names->labelOf(mouvement) + QStringLiteral("  ") + QString::fromStdString(mouvement.dateMouvement);
    // A negative adjustment carries its own sign.
    const QString sign = sortie ? QStringLiteral("-") : (value.cents() < 0 ? QString() : QStringLiteral("+"));
    card.value = sign + QString::fromStdString(value.toText()) + QStringLiteral(" FC");
    card.valueColor = sortie ? kExitColor : ThemeColors::primary(this);
    const std::string observation = mouvement.observation.value_or(std::string());
    const std::string note = !observation.empty() ? observation : mouvement.motif.value_or(std::string());
    if (!note.empty())
        card.chips = {QString::fromStdString(note)};
    card.opens = false;
    return card;
}
